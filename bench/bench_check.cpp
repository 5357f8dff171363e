// The deck checker on a 10 MiB page as the editor holds it, without and with the
// compile step, beside a bare Expat parse of the same text with no handlers at all in
// the same run; and a phone-sized deck, where the compile step runs libwbxml2 through.
// Rates are in bytes of the page text per second.

#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstdlib>
#include <string>

#include "sample_page.h"
#include "wmlcore/convert.h"
#include "wmldeck/check.h"

namespace {

constexpr std::size_t kPageBytes = std::size_t{10} << 20;

const std::string kProlog =
    "<?xml version=\"1.0\"?>\r\n"
    "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">\r\n";

// The sample page as the editor holds it, with a document type and its end tag.
std::string deck_text(std::size_t page_bytes) {
  std::string text = wml::convert_wap_to_ansi(wml::bench::make_page(page_bytes));
  text.replace(0, text.find("<wml>"), kProlog);
  return text + "</wml>\r\n";
}

const std::string& large_deck() {
  static const std::string text = deck_text(kPageBytes);
  return text;
}

const std::string& phone_deck() {
  static const std::string text = deck_text(1800);
  return text;
}

void BM_BareExpatParse(benchmark::State& state) {
  const std::string& text = large_deck();
  for (auto _ : state) {
    // A byte a character, as the checker reads Windows-1251, without its table.
    XML_Parser parser = XML_ParserCreate("ISO-8859-1");
    if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE) != XML_STATUS_OK) std::abort();
    XML_ParserFree(parser);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void check_deck(benchmark::State& state, const std::string& text, bool compile) {
  wml::deck::CheckOptions options;
  options.compile = compile;
  for (auto _ : state) {
    const wml::deck::Report report = wml::deck::check(text, options);
    benchmark::DoNotOptimize(report.diagnostics.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Check10MiB(benchmark::State& state) { check_deck(state, large_deck(), false); }
void BM_Check10MiBWithCompile(benchmark::State& state) { check_deck(state, large_deck(), true); }
void BM_CheckPhoneDeck(benchmark::State& state) { check_deck(state, phone_deck(), false); }
void BM_CheckPhoneDeckWithCompile(benchmark::State& state) { check_deck(state, phone_deck(), true); }

BENCHMARK(BM_BareExpatParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Check10MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Check10MiBWithCompile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckPhoneDeck)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CheckPhoneDeckWithCompile)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
