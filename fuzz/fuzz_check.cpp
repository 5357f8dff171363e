// The checker on whatever bytes the fuzzer makes up, taken as page text as the editor
// holds it, with the compile step on and other page files never read: it must report,
// never crash, hang or leak, and both renderings of any report must be whole lines.
//   fuzz_check [corpus dir] -max_total_time=60

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "wmldeck/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  wml::deck::CheckOptions options;
  options.page_path = "fuzz/page.wml";
  options.read_page = [](const std::string& path, std::size_t) -> std::optional<wml::deck::PageStart> {
    if (path.size() % 2 == 0) return std::nullopt;
    return wml::deck::PageStart{"<wml><card id=\"a\"><p/></card></wml>"};
  };
  const wml::deck::Report report = wml::deck::check(text, options);
  for (const std::string& lines : {wml::deck::render_text("p.wml", report), wml::deck::render_json("p.wml", report)}) {
    if (lines.empty() || lines.back() != '\n') std::abort();
  }
  if (report.errors() + report.warnings() != report.diagnostics.size()) std::abort();
  return 0;
}
