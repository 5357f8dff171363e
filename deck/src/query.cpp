#include "wmldeck/query.h"

namespace wml::deck {

std::u32string collapse(std::u32string_view text) {
  std::u32string out;
  for (char32_t c : text) {
    if (c == U'\u00AD') continue;
    if (is_space(c)) {
      if (!out.empty() && out.back() != U' ') out.push_back(U' ');
    } else {
      out.push_back(c);
    }
  }
  if (!out.empty() && out.back() == U' ') out.pop_back();
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace wml::deck
