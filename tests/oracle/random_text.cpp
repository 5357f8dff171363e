#include "oracle/random_text.h"

#include <cstdio>
#include <string>
#include <vector>

namespace oracle {

std::string random_text(std::mt19937_64& rng) {
  static const std::vector<std::string> near_misses = {
      "&#x043a;", "&#X0430;", "&#x430;",  "&#1072;", "&#x04", "&", "&#",     "&#x",
      "&#x0400;", "&#x0452;", "&#x04G0;", "&#x0430", "&amp;", ";", "&#x04;", "&#x0"};
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<int> letter(0, 65);
  std::uniform_int_distribution<int> any_byte(1, 255);
  std::uniform_int_distribution<int> ascii(32, 126);
  std::uniform_int_distribution<std::size_t> count(0, 40);
  std::string s;
  const std::size_t pieces = count(rng);
  for (std::size_t p = 0; p < pieces; ++p) {
    switch (kind(rng)) {
      case 0:
      case 1:
        for (std::size_t k = count(rng); k > 0; --k) s += static_cast<char>(ascii(rng));
        break;
      case 2:
        for (std::size_t k = count(rng) / 4; k > 0; --k) s += static_cast<char>(any_byte(rng));
        break;
      case 3:
      case 4: {  // a word: references back to back
        for (std::size_t k = count(rng) / 4 + 1; k > 0; --k) {
          const int l = letter(rng);
          const unsigned cp = l < 64 ? 0x410 + static_cast<unsigned>(l) : l == 64 ? 0x401 : 0x451;
          char ref[16];
          std::snprintf(ref, sizeof ref, "&#x%04X;", cp);
          s += ref;
        }
        break;
      }
      case 5:
        s += near_misses[std::uniform_int_distribution<std::size_t>(0, near_misses.size() - 1)(rng)];
        break;
      case 6:  // letters as bytes
        for (std::size_t k = count(rng) / 4 + 1; k > 0; --k) {
          const int l = letter(rng);
          s += static_cast<char>(l < 64 ? 0xC0 + l : l == 64 ? 0xA8 : 0xB8);
        }
        break;
      case 7:
        s += std::uniform_int_distribution<int>(0, 3)(rng) == 0 ? "\r" : "\r\n";
        break;
      case 8:
        s += std::uniform_int_distribution<int>(0, 1)(rng) == 0 ? "\n" : "\n\r";
        break;
      default:
        s += ' ';
        break;
    }
  }
  if (kind(rng) == 0) s += "&#x04";
  return s;
}

}  // namespace oracle
