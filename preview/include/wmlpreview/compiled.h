#pragma once
// The compiled form of the deck shown: its WBXML bytes against the phones' limits,
// and what each card takes of them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wmlpreview/agent.h"

namespace wml::preview {

// Compiles the deck of `loaded` as the gateway compiles it: its WBXML and its size,
// or why it does not compile.
void compile_into(LoadedDeck& loaded);

// The bytes of each card of a compiled deck, from its tag to its end, in order; the
// rest of the deck's bytes are its header, its string table (which the cards share),
// its head and its template. nullopt when `wbxml` does not read as a WBXML deck.
std::optional<std::vector<std::size_t>> card_sizes(std::string_view wbxml);

// One line a card: "#main 142 bytes, 49%", the cards named by their ids in the deck
// shown, then the rest: "header, strings and template 40 bytes, 14%". Empty when
// the deck did not compile.
std::vector<std::string> card_shares(const LoadedDeck& deck);

}  // namespace wml::preview
