// Decks read as a phone reads them, beside what the same deck cost in the same run
// before: a deck of twenty Russian cards as published in UTF-8, read, checked and
// compiled, beside the same deck as a page file's text loaded as the editor holds
// it; the same deck with a fault in every card, shown leniently, beside it without
// them; and the compiled deck shared out among its cards beside memcpy of its bytes.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "wmlcore/codepage.h"
#include "wmlpreview/compiled.h"
#include "wmlpreview/published.h"

namespace {

using namespace wml::preview;

constexpr int kCards = 20;

// The deck in UTF-8; `stray`: each card's last line stands outside its paragraph.
std::string deck(bool stray) {
  std::string text =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
      "\"http://www.wapforum.org/DTD/wml_1.1.xml\">\n<wml>\n";
  for (int c = 0; c < kCards; ++c) {
    const std::string n = std::to_string(c);
    text += "<card id=\"c" + n + "\" title=\"Карточка " + n + "\"><p>Привет, мир! Это карточка номер " + n +
            ".<br/><a href=\"#c" + std::to_string((c + 1) % kCards) + "\">Дальше</a>";
    text += stray ? "</p>Ещё строка</card>\n" : "<br/>Ещё строка</p></card>\n";
  }
  return text + "</wml>\n";
}

void BM_ReadThePublishedDeck(benchmark::State& state) {
  const std::string bytes = deck(false);
  for (auto _ : state) benchmark::DoNotOptimize(load_bytes("/nonexistent/a.wml", bytes, {}));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

// The baseline: the same deck as the editor holds it, loaded as the preview loaded every page before.
void BM_LoadTheEditorText(benchmark::State& state) {
  const std::string text = wml::utf8_to_cp1251(deck(false));
  for (auto _ : state) benchmark::DoNotOptimize(load_deck("/nonexistent/a.wml", text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_ReadTheDeckWithAFaultInEveryCard(benchmark::State& state) {
  const std::string bytes = deck(true);
  if (load_bytes("/nonexistent/a.wml", bytes, {})->faults.size() != kCards) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(load_bytes("/nonexistent/a.wml", bytes, {}));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

void BM_ShareTheCompiledDeckOut(benchmark::State& state) {
  const auto loaded = load_bytes("/nonexistent/a.wml", deck(false), {});
  if (loaded->wbxml.empty() || !card_sizes(loaded->wbxml)) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(card_sizes(loaded->wbxml));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(loaded->wbxml.size()));
}

// The baseline: a copy of the compiled bytes.
void BM_CopyTheCompiledDeck(benchmark::State& state) {
  const std::string wbxml = load_bytes("/nonexistent/a.wml", deck(false), {})->wbxml;
  std::string copy(wbxml.size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), wbxml.data(), wbxml.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(wbxml.size()));
}

BENCHMARK(BM_ReadThePublishedDeck)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadTheEditorText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadTheDeckWithAFaultInEveryCard)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShareTheCompiledDeckOut);
BENCHMARK(BM_CopyTheCompiledDeck);

}  // namespace

BENCHMARK_MAIN();
