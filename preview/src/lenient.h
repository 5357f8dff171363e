#pragma once
// The deck as a lenient phone shows one with faults in its content model.

#include "wmldeck/deck.h"

namespace wml::preview {

// `deck` with each run of a card's content that belongs in a paragraph but stands
// outside one (text, <br/>, a link, an <anchor>, ...) put in a paragraph of its own,
// as if the author had written the <p>. Everything else is as it was, in document
// order, each node at its place in the text.
deck::Deck as_lenient(const deck::Deck& deck);

}  // namespace wml::preview
