#pragma once
// Small decks made at random for checking a compiler against another: well-formed XML
// in UTF-8, of no concern for WML's rules, crowded with what a compiler of WBXML gets
// wrong (white space at the edges of texts, repeated words, variables of every form,
// attribute values that start with a token's text or hold one, unknown names, deep
// nesting). The same seed always makes the same deck.

#include <cstdint>
#include <string>

namespace wml::deck::generator {

std::string generated_deck(std::uint32_t seed);

}  // namespace wml::deck::generator
