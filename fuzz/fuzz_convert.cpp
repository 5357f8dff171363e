// The single-pass conversions against the literal 66 replace-all steps, on whatever
// bytes the fuzzer makes up: both directions, into a separate buffer and in place,
// on every set of loops the processor has.
//   fuzz_convert [corpus dir] -max_total_time=60

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "kernels.h"
#include "oracle/literal_conversion.h"
#include "wmlcore/convert.h"
#include "wmlcore/editor.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_conversions(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Exactly sized heap blocks, so the sanitizer sees any access past an end.
  const auto in = std::make_unique<char[]>(size);
  std::memcpy(in.get(), text.data(), size);
  const std::string_view view(in.get(), size);

  const std::string wap = oracle::literal_ansi_to_wap(text);
  check(wml::wap_length_from_ansi(view) == wap.size());
  const auto out = std::make_unique<char[]>(wap.size());
  check(wml::convert_ansi_to_wap(view, out.get()) == wap.size());
  check(std::string_view(out.get(), wap.size()) == wap);

  const std::string ansi = oracle::literal_wap_to_ansi(text);
  const auto back = std::make_unique<char[]>(size);
  check(std::string_view(back.get(), wml::convert_wap_to_ansi(view, back.get())) == ansi);
  check(wml::convert_wap_to_ansi(text) == ansi);
  check(std::string_view(in.get(), wml::convert_wap_to_ansi(view, in.get())) == ansi);

  check(wml::convert_wap_to_ansi(wap) == oracle::literal_wap_to_ansi(wap));

  // Fed in chunks, as wmlconv reads a page, of a size the input picks.
  const std::size_t chunk = 1 + size % 11;
  wml::WapToAnsi letters;
  std::string chunked;
  for (std::size_t at = 0;; at += chunk) {
    const std::string_view piece = std::string_view(text).substr(std::min(at, size), chunk);
    const auto room = std::make_unique<char[]>(wml::WapToAnsi::max_output(piece.size()));
    const bool last = at + chunk >= size;
    chunked.append(room.get(), letters.convert(piece, room.get(), last));
    if (last) break;
  }
  check(chunked == ansi);

  // Editor text to a page in one pass, cut in two where the input says: the line-break
  // rule, then the 66 steps.
  const std::string page = oracle::literal_ansi_to_wap(wml::crlf_breaks(text));
  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  const auto first = std::make_unique<char[]>(cut);
  const auto second = std::make_unique<char[]>(size - cut);
  std::memcpy(first.get(), data, cut);
  std::memcpy(second.get(), data + cut, size - cut);
  const auto page_out = std::make_unique<char[]>(wml::TextToWap::max_output(size));
  wml::TextToWap to_page;
  std::size_t made = to_page.convert({first.get(), cut}, page_out.get());
  made += to_page.convert({second.get(), size - cut}, page_out.get() + made);
  check(std::string_view(page_out.get(), made) == page);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const wml::ConversionKernels* kernels : wml::supported_kernels()) {
    wml::use_kernels(*kernels);
    check_conversions(data, size);
  }
  return 0;
}
