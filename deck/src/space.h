#pragma once
// White space as XML reads it, for the parser, the checker and the compile step.

#include <algorithm>
#include <string_view>

namespace wml::deck {

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

inline bool all_space(std::string_view s) { return std::all_of(s.begin(), s.end(), is_space); }

}  // namespace wml::deck
