#pragma once
// The compile step in its three parts, for a caller that hands many decks to the
// gateway's compiler at once (see gateway::compile_each): the deck written out, the
// compiler's answer, and what that answer makes of the compile.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "gateway.h"
#include "wmldeck/compile.h"

namespace wml::deck {

// Why the compile step refuses the deck before the compiler sees it, or nothing (its
// length written out aside: see too_long).
std::optional<CompileError> refused_for_gateway(const Deck& deck);

// The deck written out as the compiler is handed it.
std::string written_for_gateway(const Deck& deck);

// Why `text` is too long to be handed to the compiler, or nothing.
std::optional<CompileError> too_long(std::string_view text);

// The compiled bytes, or the refusal, of the compiler's answer.
std::variant<std::string, CompileError> compiled(gateway::Outcome outcome);

}  // namespace wml::deck
