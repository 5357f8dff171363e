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

// UTF-8 on the terminal side of wmlconv. Characters outside Windows-1251 become
// their hex reference; invalid UTF-8 throws Utf8Error with the offending offset.
struct Utf8Error : std::runtime_error {
  Utf8Error(std::size_t at, const std::string& what) : std::runtime_error(what), offset(at) {}
  std::size_t offset;
};
std::string utf8_to_cp1251(std::string_view utf8);
std::string cp1251_to_utf8(std::string_view text);

}  // namespace wml
