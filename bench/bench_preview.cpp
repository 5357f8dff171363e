// The preview's keys over a long card: a card of 2000 links and two pictures on a
// 128x160 screen, the focus moved down and back up a key at a time, beside one
// layout of the same card in the same run, which is what every such key cost when
// the agent laid the card out to move the focus.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "wmlpreview/layout.h"
#include "wmlpreview/screen.h"

namespace {

using namespace wml::preview;

constexpr int kLinks = 2000;
constexpr int kMoves = 50;  // keys down, then as many up

std::shared_ptr<const LoadedDeck> long_card() {
  std::string text =
      "<?xml version=\"1.0\"?>\n<wml><card id=\"one\" title=\"Links\">\n"
      "<p align=\"center\"><img src=\"logo.wbmp\" alt=\"logo\"/></p>\n<p>";
  for (int i = 0; i < kLinks; ++i) text += "<a href=\"#two\">Link " + std::to_string(i) + "</a> ";
  text += "</p>\n<p><img src=\"logo.wbmp\" alt=\"again\"/></p></card>\n<card id=\"two\"><p>x</p></card></wml>\n";
  auto deck = load_deck("/nonexistent/a.wml", text);
  if (deck->error) std::abort();
  return deck;
}

// Pictures of 16 by 8 pixels, without a file.
std::optional<Pixels> picture(const std::string&) { return Pixels{16, 8}; }

void BM_FocusMovesOverALongCard(benchmark::State& state) {
  UserAgent agent(
      {128, 160}, [](const std::string&) { return std::nullopt; }, picture);
  agent.load(long_card());
  for (auto _ : state) {
    for (int i = 0; i < kMoves; ++i) agent.press(Key::Down);
    for (int i = 0; i < kMoves; ++i) agent.press(Key::Up);
    benchmark::DoNotOptimize(agent.screen().focus);
  }
  state.SetItemsProcessed(state.iterations() * 2 * kMoves);
}

// The baseline: the same card laid out once for each key.
void BM_LayOutTheLongCard(benchmark::State& state) {
  UserAgent agent(
      {128, 160}, [](const std::string&) { return std::nullopt; }, picture);
  agent.load(long_card());
  for (auto _ : state) {
    for (int i = 0; i < 2 * kMoves; ++i) benchmark::DoNotOptimize(layout(agent.agent(), agent.size()));
  }
  state.SetItemsProcessed(state.iterations() * 2 * kMoves);
}

BENCHMARK(BM_FocusMovesOverALongCard)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LayOutTheLongCard)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
