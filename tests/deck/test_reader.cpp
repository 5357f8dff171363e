// The deck reader: one small deck written in each encoding, with and without a mark
// or a declaration, served with a charset or not, read as a phone reads it. Each has
// the same fault after its letters (an unclosed <b>), so its place tells that the
// columns count the file's characters whatever the bytes.

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "wmlcore/utf8.h"
#include "wmldeck/check.h"
#include "wmldeck/reader.h"

namespace wml::deck {
namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(WML_TEST_DATA) + "/encodings/" + name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// "LINE:COLUMN id" of each diagnostic, in order.
std::vector<std::string> places(const Reading& reading) {
  CheckOptions options;
  options.compile = false;
  options.reading = &reading;
  std::vector<std::string> out;
  for (const Diagnostic& d : check(reading.text, options).diagnostics)
    out.push_back(std::to_string(d.at.line) + ":" + std::to_string(d.at.column) + " " + std::string(diag_name(d.id)));
  return out;
}

const std::string kDeclared = "declared in the XML declaration";
const std::string kUnclosedRu = "3:54 not-well-formed";   // after "Привет, мир! <b>x"
const std::string kUnclosedCjk = "3:53 not-well-formed";  // after "Привет, 中文! <b>x", or "Café, déjà! <b>x"

struct Row {
  const char* file;
  const char* charset;  // from outside; "" for none
  std::string encoding;
  std::string why;
  std::string title;  // the card's title as the deck model holds it
  std::vector<std::string> places;
};
void PrintTo(const Row& row, std::ostream* os) { *os << row.file << " " << row.charset; }

const Row kRows[] = {
    {"utf8.wml", "", "UTF-8", "no encoding declared, so UTF-8", "Ёлка", {kUnclosedCjk}},
    {"utf8-bom.wml", "", "UTF-8", "named by its byte-order mark", "Ёлка", {kUnclosedCjk}},
    {"windows-1251.wml", "", "windows-1251", kDeclared, "Ёлка", {kUnclosedRu}},
    {"koi8-r.wml", "", "KOI8-R", kDeclared, "Ёлка", {kUnclosedRu}},
    {"iso-8859-1.wml", "", "ISO-8859-1", kDeclared, "Noël", {kUnclosedCjk}},
    // A page file: its letters are references, its bytes ASCII.
    {"us-ascii.wml", "", "US-ASCII", kDeclared, "Ёлка", {"3:129 not-well-formed"}},
    {"utf-16le-bom.wml", "", "UTF-16LE", "named by its byte-order mark", "Ёлка", {kUnclosedCjk}},
    {"utf-16be-bom.wml", "", "UTF-16BE", "named by its byte-order mark", "Ёлка", {kUnclosedCjk}},
    // No mark: its "<?" in two bytes a character tells the order.
    {"utf-16le-declared.wml", "", "UTF-16LE", kDeclared, "Ёлка", {kUnclosedCjk}},
    // Raw Windows-1251 that says nothing: each run of bytes UTF-8 does not read, once.
    {"windows-1251-undeclared.wml",
     "",
     "UTF-8",
     "no encoding declared, so UTF-8",
     "\uFFFD\uFFFD\uFFFD\uFFFD",
     {"3:26 not-in-encoding", "3:35 not-in-encoding", "3:43 not-in-encoding", kUnclosedRu}},
    // The server's charset says what the deck does not, or overrides what it does.
    {"windows-1251-undeclared.wml", "windows-1251", "windows-1251", "given by --charset", "Ёлка", {kUnclosedRu}},
    {"windows-1251.wml", "KOI8-R", "KOI8-R", "given by --charset", "╗КЙЮ", {kUnclosedRu}},
    {"utf8-bom.wml", "UTF-8", "UTF-8", "given by --charset", "Ёлка", {kUnclosedCjk}},
    {"utf8.wml",
     "US-ASCII",
     "US-ASCII",
     "given by --charset",
     "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD",
     // Each byte of a letter is a character of its own, one U+FFFD each.
     {"3:26 not-in-encoding", "3:39 not-in-encoding", "3:53 not-in-encoding", "3:67 not-well-formed"}},
    {"us-ascii-raw.wml",
     "",
     "US-ASCII",
     kDeclared,
     "No\uFFFDl",
     {"3:28 not-in-encoding", "3:38 not-in-encoding", "3:42 not-in-encoding", "3:44 not-in-encoding", kUnclosedCjk}},
    // An encoding the system does not know: said, and read as UTF-8.
    {"unknown.wml", "", "UTF-8", kDeclared, "Ёлка", {"1:1 encoding-unreadable", kUnclosedRu}},
};

class ReadDeck : public testing::TestWithParam<Row> {};

TEST_P(ReadDeck, ChoosesTheEncodingAPhoneWouldAndPlacesFaultsInTheFile) {
  const Row& row = GetParam();
  const std::string bytes = fixture(row.file);
  ASSERT_FALSE(bytes.empty()) << row.file;
  const Reading reading = read_deck(bytes, row.charset);
  EXPECT_EQ(reading.encoding, row.encoding);
  EXPECT_EQ(reading.why(), row.why);
  const Parsed parsed = parse(reading.text);
  ASSERT_NE(parsed.deck.card("a"), kNoNode) << reading.text;
  const Attribute* title = parsed.deck[parsed.deck.card("a")].attribute("title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->value, row.title);
  EXPECT_EQ(places(reading), row.places);
  // Each fault names the byte that stands at its offset in the file.
  for (const ByteFault& f : reading.faults) EXPECT_EQ(static_cast<unsigned char>(bytes[f.byte_offset]), f.byte);
}

INSTANTIATE_TEST_SUITE_P(Reader, ReadDeck, testing::ValuesIn(kRows), [](const auto& row) {
  std::string name = std::string(row.param.file) + (*row.param.charset ? "_as_" : "") + row.param.charset;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

// The message names the byte, the encoding and why, and the three fixes.
TEST(ReadDeckMessage, NamesTheByteTheEncodingWhyAndTheFixes) {
  const Reading reading = read_deck(fixture("windows-1251-undeclared.wml"));
  CheckOptions options;
  options.compile = false;
  options.reading = &reading;
  const std::string report = render_text("t.wml", check(reading.text, options));
  EXPECT_EQ(report.substr(0, report.find('\n') + 1),
            "t.wml:3:26: error: byte 0xA8 is not UTF-8 (no encoding declared, so UTF-8): declare the encoding the "
            "deck is written in (such as encoding=\"windows-1251\"), serve it with that charset in its HTTP header, "
            "or write the character as a reference (\"&#x0430;\")\n");
}

// The map from the text back to the file: a letter of two bytes, a character held
// as an eight-byte reference, and a mark of three bytes that the text drops.
TEST(OffsetMapOfAReading, LeadsEveryPlaceBackToItsByteAndCharacter) {
  const std::string bytes = "\xEF\xBB\xBF<p>\xD0\x96\xE4\xB8\xAD!</p>";  // mark, "<p>Ж中!</p>"
  const Reading reading = read_deck(bytes);
  EXPECT_EQ(reading.text, "<p>\xC6&#x4E2D;!</p>");
  const struct {
    std::size_t text, byte, character;
  } places[] = {{0, 3, 0}, {3, 6, 3}, {4, 8, 4}, {7, 8, 4}, {12, 11, 5}, {13, 12, 6}, {17, 16, 10}};
  for (const auto& p : places) {
    SCOPED_TRACE(p.text);
    EXPECT_EQ(reading.map.at(p.text).byte, p.byte);
    EXPECT_EQ(reading.map.at(p.text).character, p.character);
  }
}

// A page file's letter reference is read as its letter, one byte of text for eight
// of the file; other references stay as they are.
TEST(OffsetMapOfAReading, ReadsAPageFilesLetterReferencesAsTheirLetters) {
  const Reading reading = read_deck("<p>&#x0416;&#x4E2D;&#x0416</p>");
  EXPECT_EQ(reading.text, "<p>\xC6&#x4E2D;&#x0416</p>");
  EXPECT_EQ(reading.map.at(4).byte, 11u);
  EXPECT_EQ(reading.map.at(4).character, 11u);
  EXPECT_EQ(reading.map.at(reading.text.size()).byte, 30u);
}

// Far into a long text, past many of the map's blocks, every character is still
// placed: "aЖ中" over and over, one, two and three bytes; one, one and eight bytes of
// text; one, one and two cells.
TEST(OffsetMapOfAReading, PlacesEveryCharacterOfALongText) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += "a\xD0\x96\xE4\xB8\xAD";
  const Reading reading = read_deck(bytes);
  std::size_t text = 0;
  for (std::size_t k = 0; k < 3000; ++k) {
    const std::size_t unit = k % 3, round = k / 3;
    const OffsetMap::Place at = reading.map.at(text);
    ASSERT_EQ(at.byte, round * 6 + (unit == 0 ? 0 : unit == 1 ? 1 : 3)) << k;
    ASSERT_EQ(at.character, k) << k;
    ASSERT_EQ(at.cells, round * 4 + unit) << k;
    text += unit == 2 ? 8 : 1;
  }
  EXPECT_EQ(reading.map.at(reading.text.size()).byte, bytes.size());
}

// A long UTF-16 text, read in blocks, is the text its UTF-8 gives, and each place in
// it leads to the byte of its character: two bytes for each before it, four beyond
// the Basic Multilingual Plane. Seeded trials over letters, CJK, an emoji, a
// combining accent and a zero-width no-break space inside the text.
TEST(OffsetMapOfAReading, PlacesEveryCharacterOfUtf16ReadInBlocks) {
  const char32_t pool[] = {U'<', U'p', U'>',  U' ',      U'\n',     U'\t',     U'Ж',
                           U'ё', U'é', U'中', U'\u3000', U'\u0301', U'\uFEFF', U'😀'};
  std::mt19937 random(18);
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    std::u32string chars;
    const std::size_t n = trial == 0 ? 300000 : random() % 2000;  // the first of more than one block
    for (std::size_t k = 0; k < n; ++k) chars += pool[random() % std::size(pool)];
    if (!chars.empty() && chars[0] == U'\uFEFF') chars[0] = U'a';  // a mark the text drops
    const std::string utf8 = utf8_encode(chars);
    std::string utf16;
    std::vector<std::size_t> byte_of_character{0};
    for (const char32_t c : chars) {
      if (c >= 0x10000) {
        const char32_t v = c - 0x10000;
        for (const char32_t unit : {0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF)}) {
          utf16 += static_cast<char>(unit & 0xFF);
          utf16 += static_cast<char>(unit >> 8);
        }
      } else {
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
      }
      byte_of_character.push_back(utf16.size());
    }
    const Reading from8 = read_deck(utf8), from16 = read_deck(utf16, "UTF-16LE");
    ASSERT_EQ(from16.text, from8.text);
    EXPECT_TRUE(from16.faults.empty());
    for (std::size_t t = 0; t <= from8.text.size(); ++t) {
      const OffsetMap::Place want = from8.map.at(t), got = from16.map.at(t);
      ASSERT_EQ(got.character, want.character) << t;
      ASSERT_EQ(got.cells, want.cells) << t;
      ASSERT_EQ(got.byte, byte_of_character[want.character]) << t;
    }
  }
}

// Hostile bytes: bounded. A run of bad bytes is one fault however long, and past the
// first ten thousand faults the rest are only counted; input cut inside a UTF-16
// character, and a shifting encoding given from outside, end without a hang.
TEST(ReadDeckOfHostileBytes, StaysBoundedAndSaysWhatItLeftOut) {
  EXPECT_EQ(read_deck(std::string(1 << 20, '\xFF')).faults.size(), 1u);
  std::string alternating;
  for (int i = 0; i < 100000; ++i) alternating += "\xFF.";
  const Reading many = read_deck(alternating);
  EXPECT_EQ(many.faults.size(), kMaxByteFaults);
  EXPECT_EQ(many.faults_left_out, 100000 - kMaxByteFaults);
  EXPECT_LE(many.text.size(), 8 * alternating.size());

  // A lone half of a surrogate pair: a fault at its byte.
  const Reading lone = read_deck(std::string("\xFF\xFE<\0\x00\xD8w\0", 8));
  ASSERT_FALSE(lone.faults.empty());
  EXPECT_EQ(lone.faults[0].byte_offset, 4u);

  const Reading cut = read_deck(std::string("\xFF\xFE<\0w\0", 6) + "m");
  EXPECT_EQ(cut.encoding, "UTF-16LE");
  EXPECT_EQ(cut.faults.size(), 1u);
  EXPECT_EQ(cut.text.substr(0, 2), "<w");

  const Reading shifted = read_deck("<p>\x1B$B$3$s\x1B(B!</p>", "ISO-2022-JP");  // "<p>こん!</p>"
  EXPECT_TRUE(shifted.faults.empty());
  EXPECT_EQ(shifted.text, "<p>&#x3053;&#x3093;!</p>");
  EXPECT_EQ(shifted.map.at(shifted.text.find('!')).character, 5u);
  EXPECT_EQ(shifted.map.at(shifted.text.find('!')).byte, 10u);  // with the shift before it
}

}  // namespace
}  // namespace wml::deck
