#pragma once
// Characters as messages name them: one that shows as nothing or as a mere blank is
// named by its code point and its Unicode name, which ICU holds.

#include <string>

namespace wml::deck {

// A character that shows as nothing or as a blank, XML's own white space aside:
// other spaces, format and control characters, line and paragraph separators, and
// whatever Unicode says a font may leave out.
bool is_invisible(char32_t c);

// "U+3000 IDEOGRAPHIC SPACE"; a character of no name, "U+E000".
std::string character_name(char32_t c);

}  // namespace wml::deck
