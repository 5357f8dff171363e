#pragma once
// Places in a document as the client holds it: its UTF-8 text, byte offsets in it,
// and the protocol's line and character, the character counted in UTF-16 units or
// in bytes as the client and the server agreed. Every conversion between the two
// happens here.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace wml::lsp {

enum class PositionEncoding : std::uint8_t { Utf16, Utf8 };

// Line and character from 0, as the protocol counts them.
struct LinePosition {
  std::uint32_t line = 0;
  std::uint32_t character = 0;
  friend bool operator==(const LinePosition&, const LinePosition&) = default;
};

struct Range {
  LinePosition start, end;
  friend bool operator==(const Range&, const Range&) = default;
};

// The lines of a text: a CR LF ends a line, and so does a lone CR or LF, as the
// protocol and the deck reader both count them.
class LineIndex {
public:
  explicit LineIndex(std::string_view text);

  // The place of byte `offset` (at most the text's size); inside a character, the
  // place of that character.
  LinePosition position(std::string_view text, std::size_t offset, PositionEncoding encoding) const;
  // The byte offset of `p`: a character past its line's end is the end of the line,
  // a line past the last the end of the text.
  std::size_t offset(std::string_view text, LinePosition p, PositionEncoding encoding) const;
  // The byte where line `line` (from 0) starts, the text's end past the last.
  std::size_t line_start(std::string_view text, std::uint32_t line) const;

private:
  std::size_t line_end(std::string_view text, std::size_t line) const;  // before its break
  std::vector<std::size_t> starts_;
};

}  // namespace wml::lsp
