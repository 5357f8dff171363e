#pragma once
// UTF-8, the deck model's text, as the characters the screen lays out one a cell.

#include <string>
#include <string_view>

namespace wml::preview {

// The characters of `text`; a byte that starts no valid character stands for itself.
std::u32string utf8_decode(std::string_view text);
std::string utf8_encode(std::u32string_view text);

}  // namespace wml::preview
