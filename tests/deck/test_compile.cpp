// The compile step against the gateway's own compiler, as Debian's kannel-extras
// installs it for testing (wml_tester): every real deck and every deck of the tests'
// own corpus compiles to the very bytes the gateway gives for the file, both from the
// file's bytes and from the deck written out, and libwbxml2's wbxml2xml decodes them.
// A deck that crashes the compiler costs that deck only, and a deck it could not
// compile in bounded time is refused before it gets there. Decks checked together
// are compiled together, and get the reports each gets alone.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "wmlcore/codepage.h"
#include "wmlcore/convert.h"
#include "wmldeck/check.h"
#include "wmldeck/compile.h"

namespace wml::deck {
namespace {

namespace fs = std::filesystem;

constexpr char kGatewayTester[] = "/usr/lib/kannel/test/wml_tester";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file of this process's own: the tests run as many processes at once.
fs::path own_file(const std::string& name) {
  return fs::path(testing::TempDir()) / ("compile-" + std::to_string(getpid()) + "-" + name);
}

// The exit status of `cmd` run by the shell.
int shell(const std::string& cmd) { return std::system(cmd.c_str()); }

// What the gateway's test program writes for the file at `deck`, or nothing when it
// refuses it.
std::optional<std::string> gateway_compiled(const fs::path& deck) {
  const fs::path out = own_file("gateway.wmlc");
  fs::remove(out);  // it writes over a file without shortening it
  const int status =
      shell(std::string(kGatewayTester) + " -b -f '" + out.string() + "' '" + deck.string() + "' >/dev/null 2>&1");
  std::optional<std::string> bytes;
  if (status == 0) bytes = read_file(out);
  fs::remove(out);
  return bytes;
}

// The public id the gateway writes for PHONE.COM's WML 1.1, as a multi-byte integer.
const std::string kPhoneComId = "\xA2\x08";

// What wbxml2xml decodes `bytes` to, or nothing when it cannot. It knows no PHONE.COM
// public id, so it is told that such a deck is WML 1.1.
std::optional<std::string> decoded(const std::string& bytes) {
  const fs::path in = own_file("decode.wmlc"), out = own_file("decode.xml");
  std::ofstream(in, std::ios::binary) << bytes;
  const std::string language = bytes.substr(1, 2) == kPhoneComId ? "-l WML11 " : "";
  const int status = shell("wbxml2xml " + language + "-o '" + out.string() + "' '" + in.string() + "' >/dev/null 2>&1");
  std::optional<std::string> xml;
  if (status == 0) xml = read_file(out);
  fs::remove(in);
  fs::remove(out);
  return xml;
}

bool have(const char* command) { return shell(std::string("command -v ") + command + " >/dev/null 2>&1") == 0; }

std::string bytes_of(const std::variant<std::string, CompileError>& c) {
  if (const auto* e = std::get_if<CompileError>(&c)) {
    ADD_FAILURE() << "does not compile: " << e->message;
    return {};
  }
  return std::get<std::string>(c);
}

// The deck, written in UTF-8 here, compiled from the text the editor would hold.
std::variant<std::string, CompileError> compiled(const std::string& utf8) {
  const Parsed parsed = parse(utf8_to_cp1251(utf8));
  EXPECT_FALSE(parsed.fatal) << parsed.fatal->message;
  return compile(parsed.deck);
}

const std::string kProlog11 =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">\n";

// The real decks, then the tests' own: variables in every form, no document type, an
// unknown public id and PHONE.COM's.
std::vector<fs::path> corpus() {
  std::vector<fs::path> decks;
  for (const fs::path& folder : {fs::path(WML_SHARED_PAGES), fs::path(WML_TEST_DATA) / "gateway"}) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
      if (entry.path().extension() == ".wml" && entry.path().filename() != "entity-variable.wml")
        decks.push_back(entry.path());
  }
  std::sort(decks.begin(), decks.end());
  return decks;
}

TEST(Compile, EveryDeckGivesTheGatewaysOwnBytes) {
  if (!have(kGatewayTester)) GTEST_SKIP() << "no " << kGatewayTester << " (kannel-extras)";
  const std::vector<fs::path> decks = corpus();
  ASSERT_GE(decks.size(), 4u);
  for (const fs::path& path : decks) {
    SCOPED_TRACE(path.string());
    const std::string file = read_file(path);
    const std::optional<std::string> expected = gateway_compiled(path);
    ASSERT_TRUE(expected);
    // The file's bytes, read as UTF-8 the way a phone reads a deck that declares nothing.
    const Parsed parsed = parse(utf8_to_cp1251(file));
    ASSERT_FALSE(parsed.fatal) << parsed.fatal->message;
    EXPECT_TRUE(bytes_of(compile(parsed.deck, file)) == *expected);
    // The deck written out compiles the same: the size the checker gives is this one.
    EXPECT_TRUE(bytes_of(compile(parsed.deck)) == *expected);
    if (have("wbxml2xml")) {
      EXPECT_TRUE(decoded(*expected)) << "wbxml2xml cannot decode it";
    }
  }
}

// Variables are the gateway's variable tokens, never their text, and wbxml2xml reads
// them back with their escaping; "$$" is one dollar.
TEST(Compile, VariablesAreTokens) {
  const std::string bytes =
      bytes_of(compiled(kProlog11 + "<wml><card><p>$(question) $n $(n:e) $$ <a href=\"/q?a=$(a:u)\">a</a>"
                                    "</p></card></wml>"));
  EXPECT_EQ(bytes.find("$("), std::string::npos);
  EXPECT_EQ(bytes.find("question"), bytes.rfind("question"));  // once, in the string table
  if (!have("wbxml2xml")) return;
  const std::optional<std::string> xml = decoded(bytes);
  ASSERT_TRUE(xml);
  for (const char* v : {"$(question:noesc)", "$(n:noesc)", "$(n:escape)", "$(a:unesc)"})
    EXPECT_NE(xml->find(v), std::string::npos) << v << " in " << *xml;
}

// The header: WBXML 1.1, the public id of the deck's WML version, UTF-8. A deck without
// a document type, or with a public id the gateway does not know, is WML 1.1. The
// deck written out for the gateway's compiler keeps its document type, a system id
// with a double quote in single quotes.
TEST(Compile, HeaderNamesTheVersionOfTheDocumentType) {
  const struct {
    std::string prolog;
    std::string public_id;
  } rows[] = {
      {kProlog11, "\x04"},
      {"<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.2//EN\" \"http://www.wapforum.org/DTD/wml12.dtd\">", "\x09"},
      {"<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.3//EN\" \"http://www.wapforum.org/DTD/wml13.dtd\">", "\x0A"},
      {"<?xml version=\"1.0\"?>", "\x04"},
      {"<!DOCTYPE wml PUBLIC \"-//EXAMPLE//DTD WML//EN\" \"x.dtd\">", "\x04"},
      {"<!DOCTYPE wml PUBLIC \"-//PHONE.COM//DTD WML 1.1//EN\" \"http://www.phone.com/dtd/wml11.dtd\">", kPhoneComId},
      {"<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.3//EN\" 'wml\"13\".dtd'>", "\x0A"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.prolog);
    const std::string xml = row.prolog + "<wml><card><p>a</p></card></wml>";
    const std::string bytes = bytes_of(compiled(xml));
    EXPECT_EQ(bytes.substr(0, 1), "\x01");
    EXPECT_EQ(bytes.substr(1, row.public_id.size()), row.public_id);
    EXPECT_EQ(bytes.substr(1 + row.public_id.size(), 1), "\x6A");
    if (have(kGatewayTester)) {
      EXPECT_TRUE(bytes_of(compile_by_gateway(parse(xml).deck)) == bytes);
    }
  }
}

// A deck that crashes the gateway's compiler is a compile error of that deck, and the
// next deck compiles as before.
TEST(Compile, ACrashOfTheCompilerCostsOneDeck) {
  const std::string crash = read_file(fs::path(WML_TEST_DATA) / "gateway" / "entity-variable.wml");
  const Parsed small = parse(kProlog11 + "<wml><card><p>a</p></card></wml>");
  ASSERT_FALSE(small.fatal);
  const auto result = compile(small.deck, crash);
  const auto* error = std::get_if<CompileError>(&result);
  ASSERT_TRUE(error);
  EXPECT_NE(error->message.find("crashed on this deck"), std::string::npos) << error->message;
  EXPECT_TRUE(error->beyond_bounds);
  EXPECT_FALSE(error->at_least);
  EXPECT_EQ(bytes_of(compile(small.deck)).size(), 13u);
}

// A deck the gateway refuses is refused in its words: a fault of the deck, not of the
// compile step's bounds.
TEST(Compile, ARefusalIsInTheGatewaysWords) {
  const auto result = compiled(kProlog11 + "<wml><card><p>$(x</p></card></wml>");
  const auto* error = std::get_if<CompileError>(&result);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "WML compiler: braces opened, but not closed for a variable.");
  EXPECT_FALSE(error->beyond_bounds);
}

// Without the gateway's compiler the size is not known, which the message says; the
// deck is not faulty for it. (CTest runs each test in a process of its own, so no
// child of an earlier test is waiting to be used.)
// A deck that the library's own encoder leaves to the gateway's compiler: its root
// declares a namespace, which the compiler's XML parser reads as no attribute.
const std::string kForTheGateway = "<wml xmlns:w=\"urn:w\">";

TEST(Compile, WithoutTheCompilerTheSizeIsNotKnown) {
  const fs::path missing = own_file("no-such-helper");
  ASSERT_EQ(setenv("WML_GATEWAY_COMPILE", missing.c_str(), 1), 0);
  const auto result = compiled(kProlog11 + kForTheGateway + "<card><p>a</p></card></wml>");
  unsetenv("WML_GATEWAY_COMPILE");
  const auto* error = std::get_if<CompileError>(&result);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "the gateway's compiler is not there: it could not be started: " + missing.string());
  EXPECT_TRUE(error->beyond_bounds);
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

// Decks the compiler would stall on are refused with a message that says why;
// one over every phone's limit says so with the size it is sure to reach.
TEST(Compile, DecksBeyondTheCompilersReachAreRefused) {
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
  // A file of a small deck and a comment of 64 MiB is not handed over either.
  const std::string small = kProlog11 + "<wml><card><p>a</p></card></wml>";
  const auto huge = compile(parse(small).deck, small + "<!--" + std::string(std::size_t{1} << 26, 'x') + "-->");
  const auto* error = std::get_if<CompileError>(&huge);
  ASSERT_TRUE(error);
  EXPECT_NE(error->message.find("more than the 67108864 the compile step takes"), std::string::npos) << error->message;
  EXPECT_TRUE(error->beyond_bounds);
}

// Repeated text costs the compiler little, so a deck of many equal paragraphs within
// the limits compiles.
TEST(Compile, RepeatedTextWithinTheLimitsCompiles) {
  const std::string body = "<card>" + repeated("<p>" + numbered_words(20) + "</p>", 200) + "</card>";
  const std::string bytes = bytes_of(compiled(kProlog11 + "<wml>" + body + "</wml>"));
  EXPECT_LT(bytes.size(), 1397u);
}

// Decks checked together, their compiles sent to one child at once, get the very
// reports each gets checked alone: the real decks and the corpus, and a deck refused
// by the compiler among them.
TEST(CheckEach, DecksCheckedTogetherGetTheReportsEachGetsAlone) {
  std::vector<std::string> texts;
  for (const fs::path& path : corpus()) texts.push_back(utf8_to_cp1251(read_file(path)));
  texts.insert(texts.begin() + 2, kProlog11 + "<wml><card><p>$(x</p></card></wml>");
  std::vector<Parsed> parsed;
  for (const std::string& t : texts) parsed.push_back(parse(t));
  const CheckOptions options;
  std::vector<PageToCheck> pages;
  for (std::size_t i = 0; i < texts.size(); ++i) pages.push_back({texts[i], &parsed[i], &options});
  const std::vector<Report> together = check_each(pages);
  ASSERT_EQ(together.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(render_text("p.wml", together[i]), render_text("p.wml", check_parsed(texts[i], parsed[i], options)));
  }
  EXPECT_FALSE(together[2].compiled_size);
  EXPECT_TRUE(together[0].compiled_size);
}

// A stand-in for the compiler that answers only once it has no more input, as the
// real one does, and crashes on a deck that says "crash": the decks before the crash
// are answered in the same exchange and lost with it. Only the deck it crashes on
// alone is failed; the rest are compiled.
TEST(CheckEach, ACrashAmongDecksSentTogetherCostsOnlyTheDeckItCrashesOn) {
  const fs::path stand_in = own_file("crashing-compiler");
  std::ofstream(stand_in) << R"(#!/usr/bin/env python3
import os, select, signal, struct
held = b""
def take(n):
    got = b""
    while len(got) < n:
        part = os.read(0, n - len(got))
        if not part:
            return None
        got += part
    return got
while True:
    if held and not select.select([0], [], [], 0)[0]:
        os.write(1, held)
        held = b""
    head = take(4)
    if head is None:
        break
    deck = take(struct.unpack("<I", head)[0])
    if b"crash" in deck:
        os.kill(os.getpid(), signal.SIGSEGV)
    answer = b"x" * deck.count(b"<p>")
    held += b"\0" + struct.pack("<I", len(answer)) + answer
)";
  fs::permissions(stand_in, fs::perms::owner_all);
  ASSERT_EQ(setenv("WML_GATEWAY_COMPILE", stand_in.c_str(), 1), 0);
  const char* const bodies[] = {"<p>a</p>", "<p>crash</p>", "<p>b</p><p>c</p>", "<p>d</p>"};
  std::vector<std::string> texts;
  for (const char* body : bodies) texts.push_back(kProlog11 + kForTheGateway + "<card>" + body + "</card></wml>");
  std::vector<Parsed> parsed;
  for (const std::string& t : texts) parsed.push_back(parse(t));
  const CheckOptions options;
  std::vector<PageToCheck> pages;
  for (std::size_t i = 0; i < texts.size(); ++i) pages.push_back({texts[i], &parsed[i], &options});
  const std::vector<Report> reports = check_each(pages);
  unsetenv("WML_GATEWAY_COMPILE");
  fs::remove(stand_in);
  ASSERT_EQ(reports.size(), 4u);
  // The stand-in's compiled deck is a byte a paragraph.
  EXPECT_EQ(reports[0].compiled_size, std::optional<std::size_t>(1));
  EXPECT_FALSE(reports[1].compiled_size);
  EXPECT_TRUE(std::any_of(reports[1].diagnostics.begin(), reports[1].diagnostics.end(), [](const Diagnostic& d) {
    return d.message.find("crashed on this deck") != std::string::npos;
  }));
  EXPECT_EQ(reports[2].compiled_size, std::optional<std::size_t>(2));
  EXPECT_EQ(reports[3].compiled_size, std::optional<std::size_t>(1));
}

}  // namespace
}  // namespace wml::deck
