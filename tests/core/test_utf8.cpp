#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "wmlcore/utf8.h"

namespace {

using wml::Utf8Fault;

struct Read {
  const char* name;
  std::string_view bytes;
  char32_t code;
  std::size_t length;
  Utf8Fault fault;
};
void PrintTo(const Read& r, std::ostream* os) { *os << r.name; }

class ReadsUtf8 : public testing::TestWithParam<Read> {};

// Each length at its edges, and each way a sequence can be wrong: the code page's
// messages, the checker's JSON and the preview's screen all go by these answers.
TEST_P(ReadsUtf8, GivesTheCharacterOrWhyThereIsNone) {
  const Read& r = GetParam();
  const wml::Utf8Char c = wml::read_utf8(r.bytes.data(), r.bytes.size());
  EXPECT_EQ(c.fault, r.fault);
  EXPECT_EQ(c.length, r.length);
  if (r.fault == Utf8Fault::None) {
    EXPECT_EQ(c.code, r.code);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadsUtf8,
                         testing::Values(Read{"ascii", "A?", U'A', 1, Utf8Fault::None},
                                         Read{"two_bytes_smallest", "\xC2\x80", 0x80, 2, Utf8Fault::None},
                                         Read{"russian_letter", "\xD0\x96", 0x416, 2, Utf8Fault::None},
                                         Read{"three_bytes", "\xE2\x82\xAC", 0x20AC, 3, Utf8Fault::None},
                                         Read{"four_bytes", "\xF0\x9F\x98\x80", 0x1F600, 4, Utf8Fault::None},
                                         Read{"largest", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, Utf8Fault::None},
                                         Read{"lone_continuation", "\x80", 0, 1, Utf8Fault::UnexpectedContinuation},
                                         Read{"byte_f8", "\xF8\x80\x80\x80", 0, 1, Utf8Fault::NeverOccurs},
                                         Read{"cut_by_the_end", "\xE2\x82", 0, 3, Utf8Fault::Cut},
                                         Read{"cut_by_ascii",
                                              "\xE2\x82"
                                              "a",
                                              0, 3, Utf8Fault::Truncated},
                                         Read{"overlong_slash", "\xC0\xAF", 0, 2, Utf8Fault::Overlong},
                                         Read{"overlong_three_bytes", "\xE0\x80\xAF", 0, 3, Utf8Fault::Overlong},
                                         Read{"overlong_four_bytes", "\xF0\x82\x82\xAC", 0, 4, Utf8Fault::Overlong},
                                         Read{"surrogate", "\xED\xA0\x80", 0, 3, Utf8Fault::Surrogate},
                                         Read{"above_10ffff", "\xF4\x90\x80\x80", 0, 4, Utf8Fault::AboveMax},
                                         Read{"lead_f5", "\xF5\x80\x80\x80", 0, 4, Utf8Fault::AboveMax}),
                         [](const auto& p) { return std::string(p.param.name); });

struct Decoded {
  const char* name;
  std::string_view bytes;
  std::u32string_view characters;
};
void PrintTo(const Decoded& d, std::ostream* os) { *os << d.name; }

class DecodesForTheScreen : public testing::TestWithParam<Decoded> {};

// The preview lays out what utf8_decode gives: a sequence that is no valid character
// (an overlong "/" above all) is its bytes, one a cell, never a character it hides.
TEST_P(DecodesForTheScreen, KeepsEachByteOfAnInvalidSequence) {
  EXPECT_EQ(wml::utf8_decode(GetParam().bytes), GetParam().characters);
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodesForTheScreen,
                         testing::Values(Decoded{"valid", "a\xD0\x96\xE2\x82\xAC\xF0\x9F\x98\x80",
                                                 U"a\u0416\u20AC\U0001F600"},
                                         Decoded{"overlong_slash", "\xC0\xAF", U"\u00C0\u00AF"},
                                         Decoded{"overlong_three_bytes",
                                                 "\xE0\x80\xAF"
                                                 "b",
                                                 U"\u00E0\u0080\u00AF"
                                                 "b"},
                                         Decoded{"surrogate", "\xED\xA0\x80", U"\u00ED\u00A0\u0080"},
                                         Decoded{"above_10ffff", "\xF4\x90\x80\x80", U"\u00F4\u0090\u0080\u0080"},
                                         Decoded{"cut_at_the_end", "x\xE2\x82", U"x\u00E2\u0082"}),
                         [](const auto& p) { return std::string(p.param.name); });

// Valid text comes back byte for byte, at every length of sequence.
TEST(Utf8Encode, GivesBackTheBytesOfValidText) {
  const std::string text =
      "<p>\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x80\x94 \xF0\x9F\x98\x80 \xC2\xA0</p>";
  EXPECT_EQ(wml::utf8_encode(wml::utf8_decode(text)), text);
}

}  // namespace
