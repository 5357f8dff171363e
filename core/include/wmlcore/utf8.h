#pragma once
// UTF-8, the one decoder of the programs: the code page reads the terminal's text
// with it, the checker its paths, the preview the deck's text. A character is valid
// when it is in its shortest form, no surrogate and at most U+10FFFF.

#include <cstddef>
#include <string>
#include <string_view>

namespace wml {

// Why no valid character starts at a place.
enum class Utf8Fault : unsigned char {
  None,                    // a valid character starts there
  Cut,                     // the text ends inside a character that is sound so far
  UnexpectedContinuation,  // a byte that only continues a character
  NeverOccurs,             // 0xF8..0xFF
  Truncated,               // a lead byte without all its continuation bytes
  Overlong,                // a longer form than the character needs
  Surrogate,               // U+D800..U+DFFF
  AboveMax,                // above U+10FFFF
};

struct Utf8Char {
  char32_t code = 0;
  std::size_t length = 0;  // the bytes of the sequence, as its lead byte says (1 for UnexpectedContinuation, NeverOccurs)
  Utf8Fault fault = Utf8Fault::None;
};

// The character at p[0..n), n > 0. Cut says more bytes could still make it valid;
// a caller at the end of its text takes that as Truncated.
constexpr Utf8Char read_utf8(const char* p, std::size_t n) {
  const auto lead = static_cast<unsigned char>(p[0]);
  if (lead < 0x80) return {lead, 1, Utf8Fault::None};
  if (lead < 0xC0) return {0, 1, Utf8Fault::UnexpectedContinuation};
  if (lead >= 0xF8) return {0, 1, Utf8Fault::NeverOccurs};
  const std::size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t c = lead & (0x7Fu >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if (k >= n) return {0, length, Utf8Fault::Cut};
    const auto next = static_cast<unsigned char>(p[k]);
    if ((next & 0xC0) != 0x80) return {0, length, Utf8Fault::Truncated};
    c = (c << 6) | (next & 0x3Fu);
  }
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};  // the smallest each length may carry
  if (c < kLeast[length]) return {c, length, Utf8Fault::Overlong};
  if (c >= 0xD800 && c <= 0xDFFF) return {c, length, Utf8Fault::Surrogate};
  if (c > 0x10FFFF) return {c, length, Utf8Fault::AboveMax};
  return {c, length, Utf8Fault::None};
}

// Whether `bytes` are UTF-8 throughout.
bool valid_utf8(std::string_view bytes);

// What an error message says of a fault ("overlong encoding").
const char* describe(Utf8Fault fault);

// Writes the UTF-8 form of `c` (at most U+10FFFF) at `out`, at most four bytes, and
// returns its length.
constexpr std::size_t write_utf8(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// A text as characters, one a cell on the preview's screen: a byte that starts no
// valid character stands for itself (as U+0080..U+00FF), so nothing is lost.
std::u32string utf8_decode(std::string_view text);
std::string utf8_encode(std::u32string_view text);

}  // namespace wml
