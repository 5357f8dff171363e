// A deck as the preview reads one from a file or a server, on whatever bytes the
// fuzzer makes up: the first line is the charset given from outside the bytes (empty:
// none) and the first byte of it a switch between the lenient and the strict reading;
// the rest is the deck's bytes. Each is read, checked, compiled and shared out among
// its cards; it must stand as a deck or as its error, never crash, hang or leak.
//   fuzz_published [corpus dir] -max_total_time=60

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "wmlpreview/compiled.h"
#include "wmlpreview/published.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.empty()) return 0;
  wml::preview::ReadOptions options;
  options.strict = bytes[0] % 2 != 0;
  bytes.remove_prefix(1);
  const std::size_t line = bytes.find('\n');
  if (line != std::string_view::npos) {
    options.charset = std::string(bytes.substr(0, line));
    options.given_by = "the server";
    bytes.remove_prefix(line + 1);
  }
  // No page beside it: the links it names are never there.
  const auto deck = wml::preview::load_bytes("/nonexistent/fuzz/page.wml", bytes, options);
  if (!deck || deck->read_as.empty()) std::abort();
  if (deck->error && (deck->error->message.empty() || !deck->faults.empty())) std::abort();
  if (options.strict && !deck->faults.empty()) std::abort();
  if (deck->faults_cut && deck->faults.empty()) std::abort();
  if (deck->compiled_size && *deck->compiled_size != deck->wbxml.size()) std::abort();
  (void)wml::preview::fault_mark(*deck);
  (void)wml::preview::card_shares(*deck);
  return 0;
}
