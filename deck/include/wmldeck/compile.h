#pragma once
// The deck compiled to WBXML as a WAP gateway would send it to the phone, by libwbxml2.

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "wmldeck/deck.h"

namespace wml::deck {

struct CompileError {
  std::string message;
  // Set when the deck is refused as too large and is sure to be over every phone's
  // limit: the size in bytes it reaches at least.
  std::optional<std::size_t> at_least;
  // Set when the deck is refused for the compile step's own bounds rather than by the
  // library: nothing is wrong with the deck, its size is only not known.
  bool beyond_bounds = false;
};

// The WBXML bytes of a well-formed deck: text folded as a browser shows it, the
// WML version from the document type. A deck nested too deep or too large for the
// library to compile in bounded time and stack is refused; the message says why, and
// when the deck is sure to be over every phone's limit, the size it reaches at least.
std::variant<std::string, CompileError> compile(const Deck& deck);

}  // namespace wml::deck
