// The lexer on whatever text the fuzzer makes up, read as UTF-16 code units two bytes
// at a time and cut into lines at line feeds, the state carried from line to line:
// its spans stay in their line, in order, never overlapping, and a window of a line
// gives the spans of the whole line cut at the window's ends, in the same end state.
//   fuzz_lexer [corpus dir] -max_total_time=60

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "wmllexer/lexer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose a window; the rest is the text.
  const std::size_t a = data[0], b = data[1];
  std::u16string text;
  for (std::size_t i = 2; i + 1 < size; i += 2) text += static_cast<char16_t>(data[i] | data[i + 1] << 8);
  // Short inputs are also read byte by byte, so that plain markup reaches the lexer.
  if (size < 512)
    for (std::size_t i = 2; i < size; ++i) text += static_cast<char16_t>(data[i]);

  wml::lexer::State state = wml::lexer::State::Text;
  const std::u16string_view all = text;
  for (std::size_t at = 0; at <= all.size();) {
    const std::size_t end = std::min(all.find(u'\n', at), all.size());
    const std::u16string_view line = all.substr(at, end - at);
    std::vector<wml::lexer::Span> whole;
    const wml::lexer::State next = wml::lexer::highlight_line(line, state, whole);
    std::size_t last = 0;
    for (const wml::lexer::Span& s : whole) {
      if (s.length == 0 || s.start < last || s.start + s.length > line.size()) std::abort();
      last = s.start + s.length;
    }
    const std::size_t from = std::min(a * line.size() / 255, line.size());
    const std::size_t to = std::min(from + b * 64, line.size());
    std::vector<wml::lexer::Span> window, cut;
    if (wml::lexer::highlight_line(line, state, window, from, to) != next) std::abort();
    for (const wml::lexer::Span& s : whole) {
      const std::size_t x = std::max(s.start, from), y = std::min(s.start + s.length, to);
      if (x < y) cut.push_back({x, y - x, s.kind});
    }
    if (window != cut) std::abort();
    state = next;
    at = end + 1;
  }
  return 0;
}
