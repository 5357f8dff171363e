// The WMLScript headers and calls on whatever bytes the fuzzer makes up: each header
// found is a name of the language on a line of the source, the functions come in the
// order of their lines, and a call counts no more arguments than it has commas and one.
//   fuzz_wmlscript [corpus dir] -max_total_time=60

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "wmlscript/functions.h"

namespace {

bool is_name(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  const auto lines = static_cast<std::size_t>(std::count(source.begin(), source.end(), '\n')) + 1;
  std::uint32_t last = 1;
  for (const wml::script::Function& f : wml::script::declared_functions(source)) {
    if (!is_name(f.name) || f.line < last || f.line > lines) std::abort();
    last = f.line;
  }
  if (const auto call = wml::script::parse_call(source)) {
    const auto commas = static_cast<std::size_t>(std::count(source.begin(), source.end(), ','));
    if (!is_name(call->function) || call->arguments > commas + 1) std::abort();
  }
  return 0;
}
