// The deck library's own encoder of the gateway's compiled form against the gateway's
// compiler itself: for every deck the encoder vouches for, its bytes are the ones the
// gateway compiles the deck written out to, on the real decks, the tests' own and a few
// thousand decks made at random from fixed seeds. A deck the gateway refuses is one it
// never vouches for, and the public compile still gives the gateway's refusal of it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "generated_decks.h"
#include "wmlcore/codepage.h"
#include "wmldeck/compile.h"
#include "wmldeck/reader.h"

namespace wml::deck {
namespace {

namespace fs = std::filesystem;

constexpr char kGatewayTester[] = "/usr/lib/kannel/test/wml_tester";

// Why the comparison cannot be made here, or nothing.
std::optional<std::string> cannot_compare() {
  if (access(kGatewayTester, X_OK) != 0) return std::string("no ") + kGatewayTester + " (kannel-extras)";
  const Parsed trivial = parse("<?xml version=\"1.0\"?><wml><card><p>a</p></card></wml>");
  if (!gateway_encoded(trivial.deck)) return std::string("the encoder vouches for nothing yet");
  return std::nullopt;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Bytes in hex, 16 a line after the offset of the line's first.
std::string hex(std::string_view bytes) {
  std::string out;
  char cell[24];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) {
      std::snprintf(cell, sizeof cell, "%s%04zx:", i ? "\n" : "", i);
      out += cell;
    }
    std::snprintf(cell, sizeof cell, " %02x", static_cast<unsigned char>(bytes[i]));
    out += cell;
  }
  return out + "\n";
}

struct Verdict {
  bool vouched = false;
  std::optional<std::string> fault;  // how the encoder and the gateway differ, both in hex
};

Verdict compare(const Deck& deck) {
  Verdict v;
  const std::optional<std::string> ours = gateway_encoded(deck);
  if (!ours) return v;
  v.vouched = true;
  const auto theirs = compile_by_gateway(deck);
  if (const auto* refused = std::get_if<CompileError>(&theirs)) {
    v.fault = "the encoder vouches for a deck the gateway refuses (" + refused->message + "); the encoder gives\n" +
              hex(*ours);
    return v;
  }
  const std::string& expected = std::get<std::string>(theirs);
  if (*ours == expected) return v;
  const auto differ = std::mismatch(ours->begin(), ours->end(), expected.begin(), expected.end());
  std::ostringstream fault;
  fault << "the encoder gives " << ours->size() << " bytes, the gateway " << expected.size()
        << "; they differ first at byte " << (differ.first - ours->begin()) << "\nencoder:\n"
        << hex(*ours) << "gateway:\n"
        << hex(expected);
  v.fault = fault.str();
  return v;
}

const std::string kProlog =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">\n";

std::string nested(std::size_t depth) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += "<b>";
  s += "x";
  for (std::size_t i = 0; i < depth; ++i) s += "</b>";
  return s;
}

// `count` distinct words of 10 bytes: a text of them said twice is one string of the
// table, 11 bytes of it a word with its spaces and its end.
std::string words(std::size_t count) {
  std::string s;
  for (std::size_t i = 0; i < count; ++i) s += "wordnr" + std::to_string(1000 + i) + " ";
  return s;
}

// Every deck file of the real decks and of the tests' own, but the one that crashes
// the gateway's compiler.
std::vector<fs::path> deck_files() {
  std::vector<fs::path> files;
  for (const fs::path& folder : {fs::path(WML_SHARED_PAGES), fs::path(WML_TEST_DATA)}) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() == ".wml" && it->path().filename() != "entity-variable.wml")
        files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool among_real_decks(const fs::path& file) {
  const std::string folder = fs::path(WML_SHARED_PAGES).lexically_normal().string();
  return file.lexically_normal().string().rfind(folder + "/", 0) == 0;
}

// The real decks and the tests' own, each read as the checker reads its file; the
// real ones are all vouched for.
TEST(Encoder, EveryDeckWeHaveGivesTheGatewaysBytes) {
  if (auto why = cannot_compare()) GTEST_SKIP() << *why;
  const std::vector<fs::path> files = deck_files();
  ASSERT_FALSE(files.empty());
  for (const fs::path& file : files) {
    // The file as a phone reads it, in the encoding it declares.
    const std::string bytes = read_file(file);
    const Parsed parsed = parse(read_deck(bytes).text);
    if (parsed.fatal) continue;
    const Verdict v = compare(parsed.deck);
    if (v.fault) ADD_FAILURE() << file.string() << ":\n" << bytes << "\n" << *v.fault;
    if (among_real_decks(file)) {
      EXPECT_TRUE(v.vouched) << "the encoder does not vouch for the real deck " << file.string();
    }
  }
}

// Decks made from fixed seeds, each compared as the files are: the first few decks that
// differ are shown whole with both compiled forms, the rest only counted.
TEST(Encoder, GeneratedDecksGiveTheGatewaysBytes) {
  if (auto why = cannot_compare()) GTEST_SKIP() << *why;
  constexpr std::uint32_t kDecks = 5000;
  constexpr std::size_t kShown = 5;
  std::size_t vouched = 0, faults = 0;
  for (std::uint32_t seed = 0; seed < kDecks; ++seed) {
    const std::string xml = generator::generated_deck(seed);
    const Parsed parsed = parse(utf8_to_cp1251(xml));
    if (parsed.fatal) {
      ADD_FAILURE() << "the deck of seed " << seed << " is not well-formed: " << parsed.fatal->message << "\n" << xml;
      continue;
    }
    const Verdict v = compare(parsed.deck);
    vouched += v.vouched;
    if (v.fault && ++faults <= kShown) ADD_FAILURE() << "the deck of seed " << seed << ":\n" << xml << "\n" << *v.fault;
  }
  EXPECT_EQ(faults, 0u) << "decks the encoder and the gateway compile differently (the first " << kShown
                        << " shown above)";
  std::cout << "the encoder vouches for " << vouched << " of the " << kDecks << " decks made\n";
}

// Small decks, each of one corner where an encoder of the gateway's compiler may go
// its own way, compared as the files are.
TEST(Encoder, EachCornerGivesTheGatewaysBytes) {
  if (auto why = cannot_compare()) GTEST_SKIP() << *why;
  const struct {
    const char* name;
    std::string body;
  } rows[] = {
      {"space_beside_emphasis", "<card><p> a \t\n b <b> c </b> d&#13; <i>e</i>f <br/> g </p></card>"},
      {"only_white_space", "<card><p> <b> </b> &#13;&#10;</p><p>\t</p></card>"},
      {"a_whole_text_said_again",
       "<card><p>Hello world</p><p>Hello world</p><p><a title=\"Hello world\">x</a></p></card>"},
      {"a_long_word_in_texts_and_values", "<card title=\"newsletter\"><p>the newsletter</p><p>newsletter!</p></card>"},
      {"words_of_four_and_five_bytes", "<card><p>abcd abcde да</p><p>abcde abcd да</p></card>"},
      {"a_word_inside_another", "<card><p>привет приветствие</p><p>приветствие привет</p></card>"},
      {"a_word_twice_in_one_text", "<card><p>hello hello</p><p>hello</p></card>"},
      {"letters_of_two_bytes_at_the_ends", "<card><p>«ёлка» мир</p><p>мир «ёлка»</p></card>"},
      {"variables_in_every_form",
       "<card><p>$a $(b) $(c:e) $(d:n) $(e:u) $(f:E) $$ $(x:zz) $ z $1abc $(a-b) $(:x) $(name ) $ёж end$</p>"
       "</card>"},
      {"a_variable_named_as_a_word", "<card><p>homepage here</p><p>$(homepage)</p><p>homepage there</p></card>"},
      {"variables_in_values",
       "<card><p><a href=\"http://$(host)/x?q=$(q)\">a</a><input name=\"q\" value=\"$(q:n) $\"/></p></card>"},
      {"tokens_of_addresses",
       "<card><p><a href=\"http://www.a.com/b.net/c.org/\">x</a><a href=\"www.x.edu/\">y</a>"
       "<img alt=\"p\" src=\"https://b.com/x.com/\"/></p></card>"},
      {"tokens_inside_values", "<card title=\"bottom accept text\"><p align=\"centre\">x</p></card>"},
      {"values_without_a_token",
       "<card ordered=\"yes\" newcontext=\"truer\"><p><input emptyok=\"\" name=\"a\"/></p></card>"},
      // The name of an attribute whose value has no token is a string table offset of
      // one byte, past 127 too.
      {"a_value_without_a_token_past_127_bytes_of_string_table",
       "<card ordered=\"yes\"><p>" + words(12) + "</p><p>" + words(12) + "</p></card>"},
      {"unknown_elements_and_attributes",
       "<card><p><blink foo=\"bar\">a</blink><blink foo=\"baz\">b</blink><B>c</B></p></card>"},
      {"meta",
       "<head><meta http-equiv=\"Content-Type\" content=\"application/vnd.wap.wmlc;charset=utf-8\"/>"
       "<meta http-equiv=\"content-type\" content=\"text/vnd.wap.wml\"/>"
       "<meta http-equiv=\"Expires\" content=\"0\" forua=\"true\"/></head><card><p>a</p></card>"},
      {"setvar_names",
       "<card><onevent type=\"onenterforward\"><refresh><setvar name=\"ok\" value=\"1\"/>"
       "<setvar name=\"1x\" value=\"2\"/><setvar name=\"x:zz\" value=\"3\"/><setvar value=\"4\"/></refresh>"
       "</onevent><p>a</p></card>"},
      {"two_do_of_one_name",
       "<card><do type=\"accept\" name=\"n\"><prev/></do><do type=\"prev\" name=\"n\"><prev/></do><p>a</p></card>"},
      {"a_do_without_name_or_type", "<card><do><prev/></do><p>a</p></card>"},
      // In a value, a "$(" not closed or "$()" ends the value; the deck compiles.
      {"a_variable_not_closed_in_values",
       "<card title=\"$()\" id=\"c\"><p><a href=\"/q?x=$(x\" title=\"t\">a $(y) b</a></p></card>"},
      {"empty_elements", "<card><p/><p></p><p> </p></card>"},
      {"cdata_and_comments", "<card><p>a<![CDATA[ <b> & $(x) ]]>b<!-- c -->d</p></card>"},
      {"nested_fifty_deep", "<card><p>" + nested(50) + "</p></card>"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string xml = kProlog + "<wml>" + row.body + "</wml>";
    const Parsed parsed = parse(utf8_to_cp1251(xml));
    ASSERT_FALSE(parsed.fatal) << parsed.fatal->message;
    const Verdict v = compare(parsed.deck);
    EXPECT_TRUE(v.vouched) << "the encoder leaves it to the gateway";
    if (v.fault) ADD_FAILURE() << xml << "\n" << *v.fault;
  }
}

// Decks the gateway refuses are left to it: the encoder gives nothing for them, and
// compiling one gives the gateway's own refusal.
TEST(Encoder, DecksTheGatewayRefusesAreNotVouchedFor) {
  if (access(kGatewayTester, X_OK) != 0) GTEST_SKIP() << "no " << kGatewayTester << " (kannel-extras)";
  const struct {
    const char* name;
    std::string card;
  } rows[] = {
      {"unclosed_variable", "<card><p>a $(x b</p></card>"},
      {"unclosed_variable_in_a_link", "<card><p><a href=\"#c\">$(x</a></p></card>"},
      {"empty_variable", "<card><p>a $() b</p></card>"},
      {"empty_variable_in_an_option", "<card><p><select><option value=\"1\">$()</option></select></p></card>"},
      {"nested_deeper_than_its_xml_parser_takes", "<card><p>" + nested(300) + "</p></card>"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Parsed parsed = parse(kProlog + "<wml>" + row.card + "</wml>");
    ASSERT_FALSE(parsed.fatal) << parsed.fatal->message;
    EXPECT_FALSE(gateway_encoded(parsed.deck));
    const auto by_gateway = compile_by_gateway(parsed.deck);
    const auto* refusal = std::get_if<CompileError>(&by_gateway);
    ASSERT_TRUE(refusal) << "the gateway compiles it";
    EXPECT_FALSE(refusal->beyond_bounds) << refusal->message;
    const auto compiled = compile(parsed.deck);
    const auto* error = std::get_if<CompileError>(&compiled);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, refusal->message);
    EXPECT_FALSE(error->beyond_bounds);
  }
}

// The gateway's compiler ends itself on a deck whose string table is past 255 bytes
// before the name of an attribute whose value has no token: no size is known for it,
// so the encoder gives none either.
TEST(Encoder, ADeckTheGatewaysCompilerEndsOnIsNotVouchedFor) {
  if (access(kGatewayTester, X_OK) != 0) GTEST_SKIP() << "no " << kGatewayTester << " (kannel-extras)";
  const Parsed parsed =
      parse(kProlog + "<wml><card ordered=\"yes\"><p>" + words(24) + "</p><p>" + words(24) + "</p></card></wml>");
  ASSERT_FALSE(parsed.fatal) << parsed.fatal->message;
  EXPECT_FALSE(gateway_encoded(parsed.deck));
  const auto compiled = compile(parsed.deck);
  const auto* error = std::get_if<CompileError>(&compiled);
  ASSERT_TRUE(error) << "it compiles";
  EXPECT_TRUE(error->beyond_bounds) << error->message;
  EXPECT_FALSE(error->at_least);
}

}  // namespace
}  // namespace wml::deck
