// Places in the client's text: UTF-16 units by default, bytes when agreed, lines
// broken as the protocol breaks them.

#include <gtest/gtest.h>

#include <string>

#include "wmllsp/positions.h"

namespace {

using wml::lsp::LineIndex;
using wml::lsp::LinePosition;
using wml::lsp::PositionEncoding;

struct PlaceCase {
  const char* name;
  std::string text;
  std::size_t offset;
  LinePosition utf16, utf8;
};

class Places : public ::testing::TestWithParam<PlaceCase> {};

// Each byte offset gives the protocol's place in both encodings, and each place
// gives the offset back.
TEST_P(Places, OffsetsAndPlacesAgreeInBothEncodings) {
  const PlaceCase& c = GetParam();
  const LineIndex lines(c.text);
  EXPECT_EQ(lines.position(c.text, c.offset, PositionEncoding::Utf16), c.utf16);
  EXPECT_EQ(lines.position(c.text, c.offset, PositionEncoding::Utf8), c.utf8);
  EXPECT_EQ(lines.offset(c.text, c.utf16, PositionEncoding::Utf16), c.offset);
  EXPECT_EQ(lines.offset(c.text, c.utf8, PositionEncoding::Utf8), c.offset);
}

INSTANTIATE_TEST_SUITE_P(Lsp, Places,
                         ::testing::Values(PlaceCase{"start", "abc", 0, {0, 0}, {0, 0}},
                                           PlaceCase{"cyrillic_is_one_unit_two_bytes", "Привет x", 13, {0, 7}, {0, 13}},
                                           PlaceCase{
                                               "above_ffff_is_two_units", "a\xF0\x9F\x98\x80z", 5, {0, 3}, {0, 5}},
                                           PlaceCase{"after_crlf", "ab\r\nЖc", 6, {1, 1}, {1, 2}},
                                           PlaceCase{"after_lone_cr", "ab\rc", 4, {1, 1}, {1, 1}},
                                           PlaceCase{"empty_last_line", "ab\n", 3, {1, 0}, {1, 0}}),
                         [](const auto& row) { return std::string(row.param.name); });

// A place past its line's end is the end of that line, before its break; a line
// past the last is the end of the text; an offset inside a character is its start.
TEST(Lsp, PlacesOutsideTheTextAreClampedToIt) {
  const std::string text = "Жa\r\nb";
  const LineIndex lines(text);
  EXPECT_EQ(lines.offset(text, {0, 99}, PositionEncoding::Utf16), 3u);
  EXPECT_EQ(lines.offset(text, {7, 0}, PositionEncoding::Utf16), text.size());
  EXPECT_EQ(lines.position(text, 1, PositionEncoding::Utf16), (LinePosition{0, 0}));
  EXPECT_EQ(lines.position(text, 99, PositionEncoding::Utf8), (LinePosition{1, 1}));
}

}  // namespace
