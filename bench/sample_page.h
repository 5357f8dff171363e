#pragma once
// A large Russian page for the benchmarks, the same in every run: cards of Russian
// words written as references, some Latin markup and CR LF breaks.

#include <random>
#include <string>

#include "wmlcore/convert.h"

namespace wml::bench {

// The page in file form, cut to `bytes` at a line end.
inline std::string make_page(std::size_t bytes) {
  std::mt19937 rng(1251);
  std::string text = "<?xml version=\"1.0\"?>\r\n<wml>\r\n";
  std::size_t wapBytes = text.size();
  for (int card = 0; wapBytes < bytes; ++card) {
    std::string line = "<card id=\"c" + std::to_string(card) + "\"><p>";
    for (int word = 0; word < 10; ++word) {
      const int letters = 2 + static_cast<int>(rng() % 8);
      for (int i = 0; i < letters; ++i) line += static_cast<char>(0xE0 + rng() % 32);
      line += word % 4 == 3 ? ", " : " ";
    }
    line += "<br/></p></card>\r\n";
    wapBytes += wap_length_from_ansi(line);
    text += line;
  }
  std::string page = convert_ansi_to_wap(text);
  page.resize(page.rfind("\r\n", bytes) + 2);
  return page;
}

}  // namespace wml::bench
