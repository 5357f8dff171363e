#include "oracle/literal_conversion.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace oracle {
namespace {

struct Step {
  std::string letter;
  std::string reference;
};

std::string reference(unsigned code_point) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "&#x%04X;", code_point);
  return buf;
}

// Built here from the code points themselves, not from the product's tables.
const std::vector<Step>& steps() {
  static const std::vector<Step> all = [] {
    std::vector<Step> s;
    for (unsigned b = 0xE0; b <= 0xFF; ++b)
      s.push_back({std::string(1, static_cast<char>(b)), reference(0x430 + b - 0xE0)});
    for (unsigned b = 0xC0; b <= 0xDF; ++b)
      s.push_back({std::string(1, static_cast<char>(b)), reference(0x410 + b - 0xC0)});
    s.push_back({"\xA8", reference(0x401)});
    s.push_back({"\xB8", reference(0x451)});
    return s;
  }();
  return all;
}

}  // namespace

std::string replace_all(const std::string& text, const std::string& pattern, const std::string& replacement) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(pattern, from)) != std::string::npos; from = at + pattern.size()) {
    out.append(text, from, at - from);
    out += replacement;
  }
  out.append(text, from, std::string::npos);
  return out;
}

std::string literal_ansi_to_wap(std::string text) {
  for (const Step& s : steps()) text = replace_all(text, s.letter, s.reference);
  return text;
}

std::string literal_wap_to_ansi(std::string text) {
  for (const Step& s : steps()) text = replace_all(text, s.reference, s.letter);
  return text;
}

}  // namespace oracle
