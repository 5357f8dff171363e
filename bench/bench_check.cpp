// The checker over a 10 MiB Russian page as the editor holds it (letters as bytes), beside the parse
// alone and a bare Expat parse with no handlers on the same text in the same run: with and without
// the compile step. And a phone-sized deck, where the compile step runs libwbxml2 through.

#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstdlib>

#include <string>

#include "sample_page.h"
#include "wmlcore/convert.h"
#include "wmldeck/check.h"

namespace {

constexpr std::size_t kPageBytes = std::size_t{10} << 20;

const std::string& letters() {
  static const std::string text = [] {
    // The letters take a fifth of their references' bytes.
    std::string t = wml::convert_wap_to_ansi(wml::bench::make_page(6 * kPageBytes));
    t.resize(t.rfind("\r\n", kPageBytes - 8) + 2);
    return t + "</wml>\r\n";
  }();
  return text;
}

void BM_Parse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(wml::deck::parse(letters()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * letters().size()));
}

// A byte a character, as the parse reads Windows-1251, without its table.
void BM_BareExpat(benchmark::State& state) {
  for (auto _ : state) {
    XML_Parser parser = XML_ParserCreate("ISO-8859-1");
    if (XML_Parse(parser, letters().data(), static_cast<int>(letters().size()), XML_TRUE) != XML_STATUS_OK) {
      std::abort();
    }
    XML_ParserFree(parser);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * letters().size()));
}

// About 1800 bytes of the same page, with a document type: its compiled size is near the phones' limits.
const std::string& phone_deck() {
  static const std::string text = [] {
    std::string t = wml::convert_wap_to_ansi(wml::bench::make_page(1800));
    t.replace(0, t.find("<wml>"),
              "<?xml version=\"1.0\"?>\r\n<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
              "\"http://www.wapforum.org/DTD/wml_1.1.xml\">\r\n");
    return t + "</wml>\r\n";
  }();
  return text;
}

void BM_CheckPhoneDeck(benchmark::State& state) {
  wml::deck::CheckOptions options;
  options.compile = state.range(0) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(wml::deck::check(phone_deck(), options));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * phone_deck().size()));
}

void BM_Check(benchmark::State& state) {
  wml::deck::CheckOptions options;
  options.compile = state.range(0) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(wml::deck::check(letters(), options));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * letters().size()));
}

BENCHMARK(BM_BareExpat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Check)->Arg(0)->Arg(1)->ArgName("compile")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckPhoneDeck)->Arg(0)->Arg(1)->ArgName("compile")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
