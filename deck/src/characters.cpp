#include "characters.h"

#include <unicode/uchar.h>

#include <cstdio>

namespace wml::deck {

bool is_invisible(char32_t c) {
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return false;
  const auto u = static_cast<UChar32>(c);
  switch (u_charType(u)) {
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
      return true;
    default:
      return u_hasBinaryProperty(u, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) != 0;
  }
}

std::string character_name(char32_t c) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
  char name[128];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_charName(static_cast<UChar32>(c), U_UNICODE_CHAR_NAME, name, sizeof name, &status);
  if (U_FAILURE(status) || n <= 0 || n >= static_cast<int32_t>(sizeof name)) return code;
  return std::string(code) + " " + std::string(name, static_cast<std::size_t>(n));
}

}  // namespace wml::deck
