// The checker over a 10 MiB Russian page as the editor holds it (letters as bytes), beside the parse
// alone on the same text in the same run: with and without the compile step.

#include <benchmark/benchmark.h>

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

void BM_Check(benchmark::State& state) {
  wml::deck::CheckOptions options;
  options.compile = state.range(0) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(wml::deck::check(letters(), options));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * letters().size()));
}

BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Check)->Arg(0)->Arg(1)->ArgName("compile")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
