#pragma once
// Windows-1251, the code page of the editor's text, and the way characters it cannot
// hold are kept: as their hexadecimal character reference ("&#x4E2D;").

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace wml {

// The Unicode character of each byte (the WHATWG "windows-1251" index: every byte
// maps, 0x98 to U+0098), so any byte survives a round trip through Unicode.
char32_t cp1251_to_unicode(unsigned char byte);

// The byte of `c`, or -1 when Windows-1251 cannot hold it.
int unicode_to_cp1251(char32_t c);

// "&#x" + at least four upper-case hex digits + ";".
std::string hex_reference(char32_t c);

// Whether `byte` is one of the 66 Russian letters, the only bytes above ASCII that
// the stored form writes as references.
bool is_russian_letter(unsigned char byte);

// The upper-case hex digit of `value` (0 to 15), as references write it.
char hex_digit(unsigned value);
// The value of the hex digit `c` in either case, as a reader of XML references or URL
// escapes takes it, or -1.
int hex_digit_value(char32_t c);

// UTF-8 on the terminal side of wmlconv. Characters outside Windows-1251 become
// their hex reference; invalid UTF-8 throws Utf8Error with the offending offset. A
// byte order mark at the very start is dropped: it names the encoding, and kept it
// would stand as "&#xFEFF;" in front of a page's XML prolog.
struct Utf8Error : std::runtime_error {
  Utf8Error(std::size_t at, const std::string& what) : std::runtime_error(what), offset(at) {}
  std::size_t offset;
};
std::string utf8_to_cp1251(std::string_view utf8);
std::string cp1251_to_utf8(std::string_view text);

// UTF-8 that comes in chunks: a character cut between two chunks is held until the
// next, and offsets count from the start of the whole input. utf8_to_cp1251 is its
// one-chunk case.
class Utf8ToCp1251 {
public:
  // The most a chunk of `n` bytes can become: two bytes can make an 8-byte reference.
  static constexpr std::size_t max_output(std::size_t n) { return 4 * (n + kHeldMax); }

  // Writes the Windows-1251 form of `chunk` at `out` and returns the bytes written;
  // `last` says the input ends with it.
  std::size_t convert(std::string_view chunk, char* out, bool last);

private:
  static constexpr std::size_t kHeldMax = 3;  // the start of a 4-byte character
  char held_[kHeldMax + 1] = {};
  std::size_t held_size_ = 0;
  std::size_t offset_ = 0;  // of the chunk's first byte (or of the held bytes) in the input
};

// The UTF-8 form of a Windows-1251 text at `out`, at most three bytes a byte;
// returns the bytes written. Each byte stands alone, so a text cut anywhere
// converts piece by piece.
inline constexpr std::size_t kUtf8PerByte = 3;
std::size_t convert_cp1251_to_utf8(std::string_view text, char* out);

}  // namespace wml
