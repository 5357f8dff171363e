#pragma once
// The gateway's WML compiler, run in child processes of its own (wml-gateway-compile):
// a deck's text in, its compiled bytes or the reason it is refused out.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wml::deck::gateway {

struct Outcome {
  enum class Kind { Compiled, Refused, Failed } kind;
  // The compiled bytes; the compiler's refusal; or why the child gave no answer
  // (it crashed, ran out of time or memory, or could not be started).
  std::string bytes;
};

// Compiles `text` (an XML document in the encoding it declares) as the gateway
// does, given no charset from outside. Safe from any thread: each compiles in a child
// of its own, which is kept for the next deck while it behaves.
Outcome compile(std::string_view text);

// Compiles each of `texts` as compile() does, in order, sent to one child together:
// the child and this process then wake once for the lot, not once a deck.
std::vector<Outcome> compile_each(std::span<const std::string_view> texts);

}  // namespace wml::deck::gateway
