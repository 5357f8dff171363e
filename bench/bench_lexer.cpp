// The lexer over a page in the editor's form, line by line with the state carried
// on, beside a copy of the same UTF-16 text: the least any pass over it costs.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "sample_page.h"
#include "wmlcore/codepage.h"
#include "wmlcore/convert.h"
#include "wmllexer/lexer.h"

namespace {

constexpr std::size_t kPageBytes = std::size_t{1} << 20;

// The page as the editor's text holds it: letters as themselves, in UTF-16.
const std::u16string& page() {
  static const std::u16string text = [] {
    const std::string ansi = wml::convert_wap_to_ansi(wml::bench::make_page(kPageBytes));
    std::u16string out;
    out.reserve(ansi.size());
    for (const char c : ansi) out += static_cast<char16_t>(wml::cp1251_to_unicode(static_cast<unsigned char>(c)));
    return out;
  }();
  return text;
}

// Its lines, without their breaks.
const std::vector<std::u16string_view>& lines() {
  static const std::vector<std::u16string_view> split = [] {
    std::vector<std::u16string_view> out;
    const std::u16string_view text = page();
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = std::min(text.find(u"\r\n", at), text.size());
      out.push_back(text.substr(at, end - at));
      at = end + 2;
    }
    return out;
  }();
  return split;
}

void BM_LexPageByLines(benchmark::State& state) {
  std::vector<wml::lexer::Span> spans;
  for (auto _ : state) {
    wml::lexer::State s = wml::lexer::State::Text;
    for (const std::u16string_view line : lines()) {
      spans.clear();
      s = wml::lexer::highlight_line(line, s, spans);
    }
    benchmark::DoNotOptimize(spans.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page().size() * 2));
}

// The page on one line, as generated pages come.
void BM_LexOneLinePage(benchmark::State& state) {
  std::u16string line;
  for (const std::u16string_view l : lines()) line += l;
  std::vector<wml::lexer::Span> spans;
  for (auto _ : state) {
    spans.clear();
    benchmark::DoNotOptimize(wml::lexer::highlight_line(line, wml::lexer::State::Text, spans));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size() * 2));
}

void BM_Baseline_CopyPage(benchmark::State& state) {
  std::u16string copy(page().size(), u' ');
  for (auto _ : state) {
    std::memcpy(copy.data(), page().data(), page().size() * 2);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page().size() * 2));
}

}  // namespace

BENCHMARK(BM_LexPageByLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LexOneLinePage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_CopyPage)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
