// Decks read from their bytes as a phone reads them: each encoding a page may come
// in, a deck with faults shown as a lenient phone shows it or strictly, and the
// pages it links to read the same way.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "page_dir.h"
#include "wmlpreview/layout.h"
#include "wmlpreview/published.h"
#include "wmlpreview/screen.h"

namespace {

using namespace wml::preview;

const std::string kDoctype =
    "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">\n";

// The screen the deck in `bytes` shows after `keys`, read as `options` say.
std::string shown(std::string_view bytes, const ReadOptions& options = {}, const std::string& keys = {},
                  const std::string& path = "/nonexistent/a.wml") {
  UserAgent agent({128, 160}, published_reader(options));
  agent.load(load_bytes(path, bytes, options));
  play(agent, parse_keys(keys));
  return dump(agent.screen());
}

std::string utf16le(std::string_view ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

struct Encoded {
  const char* name;
  std::string bytes;
  std::string charset;  // given from outside
  const char* text;     // the card's one row
};

const Encoded kEncodings[] = {
    {"Utf8WithAPoundSign",
     "<?xml version=\"1.0\"?>\n" + kDoctype +
         "<wml><card><p>\xC2\xA3"
         "5 \xD0\xB4\xD0\xB0</p></card></wml>",
     "", "£5 да"},
    {"Utf8AfterAByteOrderMark",
     "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n" + kDoctype + "<wml><card><p>\xC2\xBB \xD0\xB4\xD0\xB0</p></card></wml>",
     "", "» да"},
    {"Latin1Declared",
     "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n" + kDoctype + "<wml><card><p>p\xE5 m\xF8te</p></card></wml>",
     "", "på møte"},
    {"Windows1251Declared",
     "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n" + kDoctype +
         "<wml><card><p>\xCF\xF0\xE8\xE2\xE5\xF2</p></card></wml>",
     "", "Привет"},
    {"APageFileOfReferences",
     "<?xml version=\"1.0\"?>\r\n" + kDoctype +
         "<wml><card><p>&#x041F;&#x0440;&#x0438;&#x0432;&#x0435;&#x0442;</p></card></wml>\r\n",
     "", "Привет"},
    {"APageFileStopsAtItsFirstZeroByte",
     "<?xml version=\"1.0\"?>\n" + kDoctype + "<wml><card><p>ok</p></card></wml>\n" + std::string(1, '\0') + "<junk",
     "", "ok"},
    {"Utf16AfterAByteOrderMark",
     "\xFF\xFE" + utf16le("<?xml version=\"1.0\"?>\n" + kDoctype + "<wml><card><p>wide</p></card></wml>"), "", "wide"},
    {"ACharsetGivenFromOutside",
     "<?xml version=\"1.0\"?>\n" + kDoctype + "<wml><card><p>\xF0\xD2\xC9\xD7\xC5\xD4</p></card></wml>", "KOI8-R",
     "Привет"},
    {"ACharsetGivenOverTheDeclaration",
     "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n" + kDoctype + "<wml><card><p>\xE4\xE0</p></card></wml>",
     "windows-1251", "да"},
};

class Encodings : public testing::TestWithParam<Encoded> {};

// Each deck shows its letters as they were written, whatever it was written in.
TEST_P(Encodings, ShowTheLettersAsWritten) {
  ReadOptions options;
  options.charset = GetParam().charset;
  EXPECT_EQ(shown(GetParam().bytes, options),
            "\n---------------------\n" + std::string(GetParam().text) + "\n---------------------\n\n");
}

INSTANTIATE_TEST_SUITE_P(Published, Encodings, testing::ValuesIn(kEncodings),
                         [](const auto& row) { return row.param.name; });

struct Faulty {
  const char* name;
  std::string deck;
  const char* keys;
  const char* lenient;  // the screen by default
  const char* strict;   // the error that stands in place of the card with strict
};

std::string wml11(const std::string& cards) {
  return "<?xml version=\"1.0\"?>\n" + kDoctype + "<wml>" + cards + "</wml>\n";
}

const Faulty kFaulty[] = {
    {"ContentOutsideAParagraphShowsInItsPlace",
     wml11("<card id=\"a\" title=\"T\">Top<br/>line<p>middle</p><anchor>Go<go href=\"#b\"/></anchor>\n"
           "<do type=\"accept\" label=\"Ok\"><go href=\"#b\"/></do></card><card id=\"b\"><p>B</p></card>"),
     "", "          T\n---------------------\nTop\nline\nmiddle\n>Go<\n---------------------\nOk\n",
     "3:29: 3 elements and text stand directly in <card>: WML wants them in <p>"},
    {"AnUnknownAttributeIsIgnored", wml11("<card id=\"a\"><p colour=\"red\">Red</p></card>"), "",
     "\n---------------------\nRed\n---------------------\n\n", "3:22: <p> has no attribute \"colour\" in WML 1.1"},
    {"ALinkToACardNotYetWrittenSaysSoWhenFollowed", wml11("<card id=\"a\"><p><a href=\"#later\">Later</a></p></card>"),
     "select", "\n---------------------\n>Later<\n---------------------\n\nNo card #later\n",
     "3:31: no card \"later\" in this deck"},
};

class Faults : public testing::TestWithParam<Faulty> {};

// By default a deck with faults shows as a lenient phone shows it; strictly, its
// first error stands in place of the card, with its place in the file.
TEST_P(Faults, ShowLenientlyOrStrictly) {
  EXPECT_EQ(shown(GetParam().deck, {}, GetParam().keys), GetParam().lenient);
  ReadOptions strict;
  strict.strict = true;
  const auto deck = load_bytes("/nonexistent/a.wml", GetParam().deck, strict);
  ASSERT_TRUE(deck->error);
  EXPECT_EQ(
      std::to_string(deck->error->at.line) + ":" + std::to_string(deck->error->at.column) + ": " + deck->error->message,
      GetParam().strict);
  EXPECT_TRUE(shown(GetParam().deck, strict, GetParam().keys).starts_with("        Error\n"));
}

INSTANTIATE_TEST_SUITE_P(Published, Faults, testing::ValuesIn(kFaulty), [](const auto& row) { return row.param.name; });

// A deck that is not well-formed shows where it breaks, in the file's characters (a
// Russian letter of two bytes is one), in either mode.
TEST(Faults, ADeckNotWellFormedShowsWhereItBreaksInEitherMode) {
  const std::string deck = wml11("<card id=\"a\"><p>\xD0\x94\xD0\xB0</card>");
  for (const bool strict : {false, true}) {
    ReadOptions options;
    options.strict = strict;
    EXPECT_EQ(shown(deck, options),
              "        Error\n---------------------\nLine 3, column 26:\n</card> does not\nmatch the open "
              "<p>\n---------------------\n\n");
  }
}

// The faults shown past are kept with their places in the file, in order; a deck
// read strictly, or one without faults, has none.
TEST(Faults, AreKeptWithTheirPlacesInTheFile) {
  const std::string deck = wml11("<card id=\"a\">\xD0\x94\xD0\xB0<p x=\"1\">b</p></card>");
  const auto lenient = load_bytes("/nonexistent/a.wml", deck, {});
  ASSERT_FALSE(lenient->error);
  ASSERT_EQ(lenient->faults.size(), 2u);
  EXPECT_EQ(lenient->faults[0].at.line, 3u);
  EXPECT_EQ(lenient->faults[0].at.column, 19u);  // in the file's characters: a Russian letter is one
  EXPECT_EQ(lenient->faults[1].at.column, 24u);
  EXPECT_EQ(load_bytes("/nonexistent/a.wml", deck, {"", "--charset", "", true})->faults.size(), 0u);
  EXPECT_TRUE(load_bytes("/nonexistent/a.wml", wml11("<card><p>b</p></card>"), {})->faults.empty());
}

// The mark counts the faults: one, many, and more than the check lists, whose last
// entry then says how many more there are.
TEST(Faults, AreCountedByTheMark) {
  std::string attributes;
  for (int i = 0; i < 20000; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
  const struct {
    std::string cards;
    const char* mark;
  } rows[] = {
      {"<card><p>fine</p></card>", ""},
      {"<card>x<p y=\"1\">b</p></card>", "2 faults"},
      {"<card><p" + attributes + ">b</p></card>", "more than 10000 faults"},
  };
  for (const auto& row : rows) {
    const auto deck = load_bytes("/nonexistent/a.wml", wml11(row.cards), {});
    EXPECT_EQ(fault_mark(*deck), row.mark);
    if (deck->faults_cut) {
      EXPECT_NE(deck->faults.back().message.find("more diagnostics not shown"), std::string::npos);
    }
  }
}

// A page linked to is read as the deck was, in the charset given from outside too.
TEST(LinkedPages, AreReadAsTheDeckWas) {
  pagetest::PageDir dir;
  pagetest::put(dir / "b.wml",
                "<?xml version=\"1.0\"?>\n" + kDoctype + "<wml><card><p>\xD0\x94\xD0\xB0</p></card></wml>");
  pagetest::put(dir / "c.wml", "<?xml version=\"1.0\"?>\n" + kDoctype + "<wml><card><p>\xE4\xE0</p></card></wml>");
  const std::string a = wml11("<card><p><a href=\"b.wml\">B</a> <a href=\"c.wml\">C</a></p></card>");
  EXPECT_EQ(shown(a, {}, "select", dir / "a.wml"), "\n---------------------\nДа\n---------------------\n\n");
  ReadOptions cp1251;
  cp1251.charset = "windows-1251";
  EXPECT_EQ(shown(a, cp1251, "down select", dir / "a.wml"), "\n---------------------\nда\n---------------------\n\n");
}

}  // namespace
