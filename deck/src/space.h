#pragma once
// Runs of white space, for the parser, the checker and the compile step.

#include <algorithm>
#include <string_view>

#include "wmldeck/query.h"

namespace wml::deck {

inline bool all_space(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return is_space(c); });
}

}  // namespace wml::deck
