#pragma once
// The deck compiled to WBXML as a WAP gateway sends it to the phone, by the gateway's
// own WML compiler.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "wmldeck/deck.h"

namespace wml::deck {

struct CompileError {
  std::string message;
  // Set when the deck is refused as too large and is sure to be over every phone's
  // limit: the size in bytes it reaches at least.
  std::optional<std::size_t> at_least;
  // Set when the deck is refused for the compile step's own bounds, or the compiler
  // gave no answer, rather than refused by it: its size is only not known.
  bool beyond_bounds = false;
};

// The WBXML bytes of a well-formed deck, as the gateway compiles it: written out as
// UTF-8 with its document type, or, given `published`, the deck's bytes as they are
// served (which the deck was read from). A deck nested too deep or too large for the
// compiler in bounded time is refused before it sees it; the message says why, and
// when the deck is sure to be over every phone's limit, the size it reaches at least.
std::variant<std::string, CompileError> compile(const Deck& deck);
std::variant<std::string, CompileError> compile(const Deck& deck, std::optional<std::string_view> published);

// The deck written out compiled by this library's own encoder of the gateway's WML
// compiler, byte for byte what the gateway gives (compile_by_gateway is its oracle):
// nothing when the deck holds what the encoder does not vouch for (a deck the gateway
// refuses, nests too deep for its XML parser, or names with a colon, among others),
// which the gateway's own compiler is then asked for.
std::optional<std::string> gateway_encoded(const Deck& deck);

// The deck written out, compiled by the gateway's own compiler in its child process,
// never by the encoder above.
std::variant<std::string, CompileError> compile_by_gateway(const Deck& deck);

}  // namespace wml::deck
