#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "wmlcore/codepage.h"

namespace {

// A page may hold any byte but zero; each must come back out unchanged after the
// window has shown it as Unicode, and after wmlconv has written it as UTF-8.
TEST(Cp1251, EveryByteSurvivesARoundTripThroughUnicode) {
  std::string all;
  for (int b = 1; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    const char32_t c = wml::cp1251_to_unicode(byte);
    EXPECT_EQ(wml::unicode_to_cp1251(c), b) << "byte " << b;
    all += static_cast<char>(byte);
  }
  EXPECT_EQ(wml::utf8_to_cp1251(wml::cp1251_to_utf8(all)), all);
}

struct Row {
  const char* name;
  unsigned char byte;
  char32_t code;
  std::string_view utf8;
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class Cp1251Rows : public testing::TestWithParam<Row> {};

// Rows where code pages disagree or a careless table goes wrong: the letters
// outside А..я, the euro sign, the one unassigned byte, the no-break space.
TEST_P(Cp1251Rows, MapsTheByteToItsCharacterAndBack) {
  const Row& r = GetParam();
  EXPECT_EQ(wml::cp1251_to_unicode(r.byte), r.code);
  EXPECT_EQ(wml::unicode_to_cp1251(r.code), r.byte);
  const std::string one(1, static_cast<char>(r.byte));
  EXPECT_EQ(wml::cp1251_to_utf8(one), r.utf8);
  EXPECT_EQ(wml::utf8_to_cp1251(r.utf8), one);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Cp1251Rows,
    testing::Values(Row{"capital_yo", 0xA8, 0x0401, "\xD0\x81"}, Row{"small_yo", 0xB8, 0x0451, "\xD1\x91"},
                    Row{"euro", 0x88, 0x20AC, "\xE2\x82\xAC"}, Row{"numero", 0xB9, 0x2116, "\xE2\x84\x96"},
                    Row{"unassigned_0x98", 0x98, 0x0098, "\xC2\x98"}, Row{"no_break_space", 0xA0, 0x00A0, "\xC2\xA0"},
                    Row{"first_capital", 0xC0, 0x0410, "\xD0\x90"}, Row{"last_small", 0xFF, 0x044F, "\xD1\x8F"},
                    Row{"ukrainian_ghe", 0xA5, 0x0490, "\xD2\x90"}, Row{"ascii", 0x7E, U'~', "~"}),
    [](const auto& p) { return std::string(p.param.name); });

// Characters next to the table's ranges must not be taken for a byte.
TEST(Cp1251, CharactersOutsideTheCodePageHaveNoByte) {
  for (const char32_t c : {U'\u0400', U'\u0450', U'\u00A1', U'\u2699', U'\u4E2D', U'\U0001F600', char32_t{0x110000}}) {
    EXPECT_EQ(wml::unicode_to_cp1251(c), -1) << "U+" << std::hex << static_cast<unsigned>(c);
  }
}

struct RefCase {
  const char* name;
  char32_t code;
  std::string_view ref;
};
void PrintTo(const RefCase& r, std::ostream* os) { *os << r.name; }

class HexReference : public testing::TestWithParam<RefCase> {};

// At least four digits, capitals, and as many as a character beyond the BMP needs.
TEST_P(HexReference, WritesTheCodePoint) { EXPECT_EQ(wml::hex_reference(GetParam().code), GetParam().ref); }

INSTANTIATE_TEST_SUITE_P(Cases, HexReference,
                         testing::Values(RefCase{"ascii_padded", U'A', "&#x0041;"},
                                         RefCase{"letter", U'\u043A', "&#x043A;"},
                                         RefCase{"cjk", U'\u4E2D', "&#x4E2D;"},
                                         RefCase{"emoji", U'\U0001F600', "&#x1F600;"},
                                         RefCase{"last_code_point", U'\U0010FFFF', "&#x10FFFF;"}),
                         [](const auto& p) { return std::string(p.param.name); });

// Nothing a terminal sends is lost: what the code page cannot hold is kept as a reference.
// The letters are the 66 bytes whose characters are А to я, Ё and ё.
TEST(Cp1251, TheRussianLettersAreTheBytesOfCyrillicCapitalsAndSmallsWithYo) {
  int letters = 0;
  for (unsigned b = 0; b < 256; ++b) {
    const char32_t c = wml::cp1251_to_unicode(static_cast<unsigned char>(b));
    const bool expected = (c >= 0x410 && c <= 0x44F) || c == 0x401 || c == 0x451;
    EXPECT_EQ(wml::is_russian_letter(static_cast<unsigned char>(b)), expected) << b;
    letters += expected;
  }
  EXPECT_EQ(letters, 66);
}

TEST(Cp1251, HexDigitsAreWrittenInCapitalsAndReadInEitherCase) {
  const std::string_view digits = "0123456789ABCDEF";
  for (unsigned v = 0; v < 16; ++v) EXPECT_EQ(wml::hex_digit(v), digits[v]);
  const struct {
    char32_t c;
    int value;
  } cases[] = {{U'0', 0},  {U'9', 9},  {U'a', 10}, {U'f', 15}, {U'A', 10},  {U'F', 15},  {U'g', -1},   {U'G', -1},
               {U'/', -1}, {U':', -1}, {U'@', -1}, {U'`', -1}, {U'\0', -1}, {0x430, -1}, {0xFF10, -1}, {0x1F600, -1}};
  for (const auto& c : cases) EXPECT_EQ(wml::hex_digit_value(c.c), c.value) << static_cast<unsigned>(c.c);
}

TEST(Utf8ToCp1251, KeepsCharactersOutsideTheCodePageAsReferences) {
  EXPECT_EQ(wml::utf8_to_cp1251("\xD0\x9F\xD1\x80\xD0\xB8"), "\xCF\xF0\xE8");  // При
  EXPECT_EQ(wml::utf8_to_cp1251("\xE2\x9A\x99 \xD0\xAF"), "&#x2699; \xDF");    // ⚙ Я
  EXPECT_EQ(wml::utf8_to_cp1251("a\xF0\x9F\x98\x80"
                                "b"),
            "a&#x1F600;b");                                                    // a😀b
  EXPECT_EQ(wml::utf8_to_cp1251("\xE4\xB8\xAD\xE2\x80\x94"), "&#x4E2D;\x97");  // 中—
  EXPECT_EQ(wml::utf8_to_cp1251(""), "");
}

// UTF-8 fed to a Utf8ToCp1251 cut at `cuts` (ascending offsets into `utf8`).
std::string utf8_in_pieces(std::string_view utf8, const std::vector<std::size_t>& cuts) {
  wml::Utf8ToCp1251 decoder;
  std::string out;
  std::size_t from = 0;
  for (std::size_t k = 0; k <= cuts.size(); ++k) {
    const std::size_t to = k < cuts.size() ? cuts[k] : utf8.size();
    const std::string_view piece = utf8.substr(from, to - from);
    std::string room(wml::Utf8ToCp1251::max_output(piece.size()), '\0');
    out.append(room.data(), decoder.convert(piece, room.data(), k == cuts.size()));
    from = to;
  }
  return out;
}

// A character cut between two chunks, at any of its bytes, comes out as one.
TEST(Utf8ToCp1251, GivesTheSameTextWhereverTheInputIsCut) {
  const std::string_view utf8 = "a\xD0\x9F\xD1\x80\xE2\x9A\x99\xF0\x9F\x98\x80z\xC2\xA0\xD1\x91";  // aПр⚙😀z ё
  const std::string whole = wml::utf8_to_cp1251(utf8);
  ASSERT_EQ(whole, "a\xCF\xF0&#x2699;&#x1F600;z\xA0\xB8");
  for (std::size_t i = 0; i <= utf8.size(); ++i) {
    for (std::size_t j = i; j <= utf8.size(); ++j) ASSERT_EQ(utf8_in_pieces(utf8, {i, j}), whole) << i << " " << j;
  }
  std::vector<std::size_t> every_byte(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) every_byte[i] = i;
  EXPECT_EQ(utf8_in_pieces(utf8, every_byte), whole);
}

// A byte order mark opens the text and is dropped, however it arrives; anywhere
// else U+FEFF is a character like any other and is kept as its reference.
TEST(Utf8ToCp1251, DropsAByteOrderMarkAtTheStartOnly) {
  EXPECT_EQ(wml::utf8_to_cp1251("\xEF\xBB\xBF<?xml"), "<?xml");
  EXPECT_EQ(wml::utf8_to_cp1251("\xEF\xBB\xBF"), "");
  EXPECT_EQ(wml::utf8_to_cp1251("a\xEF\xBB\xBF"), "a&#xFEFF;");
  EXPECT_EQ(wml::utf8_to_cp1251("\xEF\xBB\xBF\xEF\xBB\xBF"), "&#xFEFF;");
  EXPECT_EQ(utf8_in_pieces("\xEF\xBB\xBF<?xml", {1, 2, 3}), "<?xml");
  EXPECT_EQ(utf8_in_pieces("a\xEF\xBB\xBF", {1, 2}), "a&#xFEFF;");
}

struct BadUtf8 {
  const char* name;
  std::string_view in;
  std::size_t offset;
};
void PrintTo(const BadUtf8& r, std::ostream* os) { *os << r.name; }

class InvalidUtf8 : public testing::TestWithParam<BadUtf8> {};

// A bad sequence is refused, never guessed at, and the message says where it starts.
TEST_P(InvalidUtf8, IsRefusedAtTheOffsetOfTheBadSequence) {
  const BadUtf8& c = GetParam();
  try {
    (void)wml::utf8_to_cp1251(c.in);
    FAIL() << "accepted";
  } catch (const wml::Utf8Error& e) {
    EXPECT_EQ(e.offset, c.offset);
    EXPECT_NE(std::string(e.what()).find("byte " + std::to_string(c.offset)), std::string::npos) << e.what();
  }
  // Fed a byte at a time, the same sequence is refused at the same offset.
  std::vector<std::size_t> every_byte(c.in.size());
  for (std::size_t i = 0; i < c.in.size(); ++i) every_byte[i] = i;
  try {
    (void)utf8_in_pieces(c.in, every_byte);
    FAIL() << "accepted in pieces";
  } catch (const wml::Utf8Error& e) {
    EXPECT_EQ(e.offset, c.offset);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InvalidUtf8,
    testing::Values(BadUtf8{"lone_continuation", "ab\x80", 2}, BadUtf8{"truncated_at_end", "a\xD0", 1},
                    BadUtf8{"truncated_by_ascii",
                            "\xE2\x9A"
                            "a",
                            0},
                    BadUtf8{"truncated_four_byte", "xy\xF0\x9F\x98", 2}, BadUtf8{"overlong_two_bytes", "\xC0\xAF", 0},
                    BadUtf8{"overlong_c1", "z\xC1\xBF", 1}, BadUtf8{"overlong_three_bytes", "\xE0\x80\xAF", 0},
                    BadUtf8{"overlong_four_bytes", "\xF0\x82\x82\xAC", 0}, BadUtf8{"surrogate", "x\xED\xA0\x80", 1},
                    BadUtf8{"above_10ffff", "\xF4\x90\x80\x80", 0}, BadUtf8{"lead_f5", "\xF5\x80\x80\x80", 0},
                    BadUtf8{"byte_ff", "\xFF", 0}, BadUtf8{"after_letters", "\xD0\x9F\xD1\x80\xFE", 4}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
