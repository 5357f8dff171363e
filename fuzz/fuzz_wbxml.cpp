// The walk over a compiled deck on whatever bytes the fuzzer makes up: it must read
// them as a deck, each card's bytes within them, or say they are none, never crash,
// hang or leak.
//   fuzz_wbxml [corpus dir] -max_total_time=60

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "wmlpreview/compiled.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto cards = wml::preview::card_sizes(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!cards) return 0;
  std::size_t total = 0;
  for (const std::size_t bytes : *cards) {
    if (bytes == 0) std::abort();
    total += bytes;
  }
  if (total > size) std::abort();
  return 0;
}
