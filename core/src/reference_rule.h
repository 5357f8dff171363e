#pragma once
// The reference rule, private to the core: which bytes are the 66 Russian letters of
// Windows-1251 with their code points, and how a character is written as a
// hexadecimal reference. The conversion builds every table of its kernels from it,
// and the code page writes the references of other characters by it.

#include <cstddef>

namespace wml::reference {

// The digits of a reference, A to F in capitals: only this form is read back.
inline constexpr char kHexDigits[] = "0123456789ABCDEF";

// "&#x", the digits, ";". A letter's code point takes exactly four digits; a larger
// code point takes as many as it needs.
inline constexpr char kOpen[] = "&#x";
inline constexpr char kClose = ';';
inline constexpr std::size_t kMinDigits = 4;
inline constexpr std::size_t kMaxLength = sizeof kOpen - 1 + 8 + 1;  // any 32-bit code point

// The value of a digit as references write it, or -1 ("a".."f" are no digits here).
constexpr int hex_value(unsigned char c) {
  for (int v = 0; v < 16; ++v) {
    if (kHexDigits[v] == static_cast<char>(c)) return v;
  }
  return -1;
}

// The code point of each of the 66 letters, 0 for a byte that stays itself.
constexpr char32_t letter_code_point(unsigned byte) {
  if (byte >= 0xC0 && byte <= 0xFF) return 0x410 + (byte - 0xC0);  // А..Я, а..я
  if (byte == 0xA8) return 0x401;                                  // Ё
  if (byte == 0xB8) return 0x451;                                  // ё
  return 0;
}

// Writes the reference of `cp` at `out` (at most kMaxLength bytes) and returns its length.
constexpr std::size_t write_reference(char32_t cp, char* out) {
  std::size_t digits = kMinDigits;
  while (digits < 8 && (cp >> (4 * digits)) != 0) ++digits;
  std::size_t n = 0;
  for (const char* p = kOpen; *p != '\0'; ++p) out[n++] = *p;
  for (std::size_t d = digits; d > 0; --d) out[n++] = kHexDigits[(cp >> (4 * (d - 1))) & 15];
  out[n++] = kClose;
  return n;
}

}  // namespace wml::reference
