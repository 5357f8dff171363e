// The compile step against libwbxml2's own command-line tool: a deck compiles to the
// bytes xml2wbxml gives for that deck written out by hand as a phone shows it (white
// space folded), the header names the deck's WML version, and a deck the library
// could not compile safely is refused before it gets there.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <variant>

#include "wmlcore/codepage.h"
#include "wmlcore/convert.h"
#include "wmldeck/compile.h"

namespace wml::deck {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What xml2wbxml writes for `xml` with white space kept, or nothing when the tool is
// not installed or fails.
std::optional<std::string> xml2wbxml(const std::string& xml, const char* version) {
  // A name of this process's own: the tests run as many processes at once.
  const fs::path file = fs::path(testing::TempDir()) / ("compile-oracle-" + std::to_string(getpid()) + ".xml");
  std::ofstream(file, std::ios::binary) << xml;
  const std::string cmd = std::string("xml2wbxml -k -v ") + version + " -o - '" + file.string() + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = pclose(p);
  fs::remove(file);
  if (status != 0) return std::nullopt;
  return out;
}

bool have_xml2wbxml() { return std::system("command -v xml2wbxml >/dev/null 2>&1") == 0; }

// The deck, written in UTF-8 here, compiled from the text the editor would hold.
std::variant<std::string, CompileError> compiled(const std::string& utf8) {
  const Parsed parsed = parse(utf8_to_cp1251(utf8));
  EXPECT_FALSE(parsed.fatal) << parsed.fatal->message;
  return compile(parsed.deck);
}

std::string bytes_of(const std::variant<std::string, CompileError>& c) {
  if (const auto* e = std::get_if<CompileError>(&c)) {
    ADD_FAILURE() << "does not compile: " << e->message;
    return {};
  }
  return std::get<std::string>(c);
}

const std::string kProlog11 =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">\n";
const std::string kProlog13 =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.3//EN\" \"http://www.wapforum.org/DTD/wml13.dtd\">\n";

// The stored sample deck, loaded as the editor loads it, compiles to exactly what the
// library's tool makes of the same deck folded by hand: 372 bytes.
TEST(Compile, SampleDeckGivesTheBytesOfTheLibrarysOwnTool) {
  if (!have_xml2wbxml()) GTEST_SKIP() << "no xml2wbxml (libwbxml2-utils)";
  const fs::path data = WML_TEST_DATA;
  const Parsed parsed = parse(convert_wap_to_ansi(read_file(data / "sample-deck.wml")));
  ASSERT_FALSE(parsed.fatal);
  const std::string bytes = bytes_of(compile(parsed.deck));
  const std::optional<std::string> expected = xml2wbxml(read_file(data / "sample-deck.folded.xml"), "1.1");
  ASSERT_TRUE(expected);
  EXPECT_EQ(bytes.size(), 372u);
  EXPECT_TRUE(bytes == *expected) << bytes.size() << " bytes against " << expected->size();
}

struct Folding {
  const char* name;
  std::string prolog;
  std::string deck;    // as written
  std::string folded;  // as a phone shows it: what the library is to be given
};
void PrintTo(const Folding& f, std::ostream* os) { *os << f.name; }

// A WML 1.1 deck that is already as a phone shows it.
Folding kept(const char* name, const std::string& deck) { return {name, kProlog11, deck, deck}; }

class Folds : public testing::TestWithParam<Folding> {};

// White space is folded as a browser shows it before the library sees the deck, since
// the library's own folding glues words together across tags.
TEST_P(Folds, LikeTheDeckWrittenAsShown) {
  if (!have_xml2wbxml()) GTEST_SKIP() << "no xml2wbxml (libwbxml2-utils)";
  const Folding& f = GetParam();
  const std::optional<std::string> expected =
      xml2wbxml(f.prolog + "<wml>" + f.folded + "</wml>", f.prolog == kProlog13 ? "1.3" : "1.1");
  ASSERT_TRUE(expected);
  EXPECT_TRUE(bytes_of(compiled(f.prolog + "<wml>" + f.deck + "</wml>")) == *expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Folds,
    testing::Values(
        Folding{"runs_become_one_space", kProlog11, "<card><p>a \t\r\n  b</p></card>", "<card><p>a b</p></card>"},
        Folding{"line_start_and_end_dropped", kProlog11, "<card><p>\n  a  \n</p></card>", "<card><p>a</p></card>"},
        kept("space_beside_tags_kept", "<card><p>a <b>b</b> <i>c </i>d</p></card>"),
        Folding{"space_around_image_kept", kProlog11, "<card><p>a\n<img src=\"i.wbmp\" alt=\"i\"/>\nb</p></card>",
                "<card><p>a <img src=\"i.wbmp\" alt=\"i\"/> b</p></card>"},
        Folding{"space_across_tags_shown_once", kProlog11, "<card><p>a <b> b</b></p></card>",
                "<card><p>a <b>b</b></p></card>"},
        Folding{"space_after_break_dropped", kProlog11, "<card><p>a <br/>\n\tb</p></card>",
                "<card><p>a<br/>b</p></card>"},
        Folding{"white_space_between_elements_dropped", kProlog11,
                "<card id=\"c\">\n  <do type=\"accept\">\n    <go href=\"#c\"/>\n  </do>\n  <p>a</p>\n</card>\n",
                "<card id=\"c\"><do type=\"accept\"><go href=\"#c\"/></do><p>a</p></card>"},
        Folding{"options_are_lines", kProlog11,
                "<card><p><select name=\"s\">\n <option value=\"1\"> one </option>\n</select></p></card>",
                "<card><p><select name=\"s\"><option value=\"1\">one</option></select></p></card>"},
        kept("attribute_values_as_written", "<card title=\" a  b \"><p>x</p></card>"),
        Folding{"no_break_spaces_are_characters", kProlog11, "<card><p>a&nbsp; &nbsp;b&shy;c</p></card>",
                "<card><p>a&#160; &#160;b&#173;c</p></card>"},
        kept("markup_characters_escaped", "<card title=\"&quot;&lt;&amp;\"><p>&lt;&amp;&gt;</p></card>"),
        Folding{"preformatted_text_kept", kProlog13, "<card><pre> a\n   b </pre>\n<p> c </p></card>",
                "<card><pre> a\n   b </pre><p>c</p></card>"}),
    [](const auto& p) { return std::string(p.param.name); });

// The WBXML version and the public id in the header follow the deck's WML version,
// WML 1.0 when the document type names none.
TEST(Compile, HeaderNamesTheVersionOfTheDocumentType) {
  const struct {
    std::string prolog;
    char version, public_id;
  } rows[] = {
      {kProlog11, 0x01, 0x04},
      {"<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.2//EN\" \"http://www.wapforum.org/DTD/wml12.dtd\">", 0x02, 0x09},
      {kProlog13, 0x03, 0x0A},
      {"<?xml version=\"1.0\"?>", 0x00, 0x02},
      {"<!DOCTYPE wml PUBLIC \"-//EXAMPLE//DTD WML//EN\" \"x.dtd\">", 0x00, 0x02},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.prolog);
    const std::string bytes = bytes_of(compiled(row.prolog + "<wml><card><p>a</p></card></wml>"));
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], row.version);
    EXPECT_EQ(bytes[1], row.public_id);
  }
}

std::string repeated(const std::string& s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::string numbered_words(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "w" + std::to_string(i) + " ";
  return out;
}

std::string numbered_attributes(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += " a" + std::to_string(i) + "=\"v\"";
  return out;
}

// Decks the library would crash or stall on are refused with a message that says why;
// one over every phone's limit says so with the size it is sure to reach.
TEST(Compile, DecksBeyondTheLibrarysReachAreRefused) {
  const struct {
    const char* name;
    std::string body;
    const char* message;
    std::optional<std::size_t> at_least = std::nullopt;
  } rows[] = {
      {"nested_deep", "<card><p>" + repeated("<b>", 1200) + "x" + repeated("</b>", 1200) + "</p></card>",
       "elements nested 1203 deep, more than the 1000 the compile step takes"},
      {"many_cards", repeated("<card><p>x</p></card>", 3000),
       "too large: at least 9005 bytes, over every phone's limit", 9005},
      {"many_words", "<card><p>" + numbered_words(1500) + "</p></card>",
       "too large for the compile step: 1503 words of distinct names, text and values, more than 1000"},
      {"many_attribute_names", "<card" + numbered_attributes(1500) + "><p>x</p></card>",
       "words of distinct names, text and values, more than 1000"},
      {"long_values", "<card title=\"" + std::string(1 << 20, 't') + "\"><p>x</p></card>",
       "more than 1048576 bytes of distinct names, text and values"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto result = compiled(kProlog11 + "<wml>" + row.body + "</wml>");
    const auto* error = std::get_if<CompileError>(&result);
    ASSERT_TRUE(error);
    EXPECT_NE(error->message.find(row.message), std::string::npos) << error->message;
    EXPECT_EQ(error->at_least, row.at_least);
  }
  const auto empty = compile(parse("").deck);
  EXPECT_TRUE(std::holds_alternative<CompileError>(empty));
}

// Repeated text costs the library little, so a deck of many equal paragraphs within
// the limits compiles.
TEST(Compile, RepeatedTextWithinTheLimitsCompiles) {
  const std::string body = "<card>" + repeated("<p>" + numbered_words(20) + "</p>", 200) + "</card>";
  const std::string bytes = bytes_of(compiled(kProlog11 + "<wml>" + body + "</wml>"));
  EXPECT_LT(bytes.size(), 1397u);
}

}  // namespace
}  // namespace wml::deck
