// The compile step on every deck the parser reads from whatever bytes the fuzzer makes
// up: the gateway's compiler is only ever given decks within its bounds, so each one compiles
// or is refused with a message, the same way every time; and where the library's own
// encoder vouches for a deck, the gateway's compiler, asked too, gives the very same bytes.
//   fuzz_compile [corpus dir] -max_total_time=60

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "wmldeck/compile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const wml::deck::Parsed parsed = wml::deck::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (parsed.fatal) return 0;
  if (const auto mine = wml::deck::gateway_encoded(parsed.deck)) {
    const auto theirs = wml::deck::compile_by_gateway(parsed.deck);
    if (const auto* bytes = std::get_if<std::string>(&theirs)) {
      if (*bytes != *mine) std::abort();
    } else if (!std::get<wml::deck::CompileError>(theirs).beyond_bounds) {
      std::abort();  // the gateway refuses what the encoder vouched for
    }
  }
  const auto first = wml::deck::compile(parsed.deck);
  if (const auto* error = std::get_if<wml::deck::CompileError>(&first)) {
    if (error->message.empty()) std::abort();
    return 0;
  }
  // A WBXML header (version, public id, charset, string table) and a body.
  const std::string& bytes = std::get<std::string>(first);
  if (bytes.size() < 5) std::abort();
  if (std::get<std::string>(wml::deck::compile(parsed.deck)) != bytes) std::abort();
  return 0;
}
