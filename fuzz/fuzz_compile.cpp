// The compile step on every deck the parser reads from whatever bytes the fuzzer makes
// up: the gateway's compiler is only ever given decks within its bounds, so each one compiles
// or is refused with a message, the same way every time.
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
