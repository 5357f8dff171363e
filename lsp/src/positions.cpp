#include "wmllsp/positions.h"

#include <algorithm>

#include "wmlcore/utf8.h"

namespace wml::lsp {
namespace {

// The units the protocol counts for the character at p[0..n): a character above
// U+FFFF is two in UTF-16; a byte that starts no character counts alone.
std::size_t units(const char* p, std::size_t n, PositionEncoding encoding, std::size_t& bytes) {
  const Utf8Char c = read_utf8(p, n);
  bytes = c.fault == Utf8Fault::None ? c.length : 1;
  if (encoding == PositionEncoding::Utf8) return bytes;
  return c.fault == Utf8Fault::None && c.code > 0xFFFF ? 2 : 1;
}

}  // namespace

LineIndex::LineIndex(std::string_view text) {
  starts_.push_back(0);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      starts_.push_back(i + 1);
    } else if (text[i] == '\n') {
      starts_.push_back(i + 1);
    }
  }
}

std::size_t LineIndex::line_start(std::string_view text, std::uint32_t line) const {
  return line < starts_.size() ? starts_[line] : text.size();
}

std::size_t LineIndex::line_end(std::string_view text, std::size_t line) const {
  std::size_t end = line + 1 < starts_.size() ? starts_[line + 1] : text.size();
  if (end > starts_[line] && text[end - 1] == '\n') --end;
  if (end > starts_[line] && text[end - 1] == '\r') --end;
  return end;
}

LinePosition LineIndex::position(std::string_view text, std::size_t offset, PositionEncoding encoding) const {
  offset = std::min(offset, text.size());
  const auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
  const auto line = static_cast<std::size_t>(it - starts_.begin()) - 1;
  const std::size_t end = std::min(offset, line_end(text, line));
  std::size_t character = 0;
  for (std::size_t i = starts_[line]; i < end;) {
    std::size_t bytes = 1;
    const std::size_t u = units(text.data() + i, text.size() - i, encoding, bytes);
    if (i + bytes > end) break;  // `offset` inside this character
    character += u;
    i += bytes;
  }
  return {static_cast<std::uint32_t>(line), static_cast<std::uint32_t>(character)};
}

std::size_t LineIndex::offset(std::string_view text, LinePosition p, PositionEncoding encoding) const {
  if (p.line >= starts_.size()) return text.size();
  const std::size_t end = line_end(text, p.line);
  std::size_t i = starts_[p.line];
  for (std::size_t character = 0; i < end;) {
    std::size_t bytes = 1;
    const std::size_t u = units(text.data() + i, end - i, encoding, bytes);
    if (character + u > p.character) break;
    character += u;
    i += bytes;
  }
  return i;
}

}  // namespace wml::lsp
