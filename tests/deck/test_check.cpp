// The checker's reports as wmlconv prints them: one fault a deck at its line and
// column, clean decks of every element kind, and real decks written by others.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "page_dir.h"
#include "wmlcore/codepage.h"
#include "wmldeck/check.h"
#include "wmldeck/reader.h"
#include "wmldeck/schema.h"

namespace wml::deck {
namespace {

// Two lines, so the body of each deck below starts on line 3.
const std::string k11 =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">\n";
const std::string k12 =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.2//EN\" \"http://www.wapforum.org/DTD/wml_1.2.xml\">\n";
const std::string k13 =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.3//EN\" \"http://www.wapforum.org/DTD/wml13.dtd\">\n";
std::string with_encoding(const std::string& prolog, const std::string& encoding) {
  return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>" + prolog.substr(prolog.find('\n'));
}

// Other page files beside the page checked, "dir/t.wml", as the editor would hold them.
using Pages = std::map<std::string, std::string>;

CheckOptions options_for() {
  CheckOptions options;
  options.compile = false;  // the compiled size has tests of its own, beside the compile step
  return options;
}

// The deck is written in UTF-8 here and checked as the editor holds it, the pages
// beside it in a folder of their own, each held as the editor holds it.
std::string report_of(const std::string& utf8, const Pages& pages = {}) {
  CheckOptions options = options_for();
  std::optional<pagetest::PageDir> dir;
  if (!pages.empty()) {
    dir.emplace();
    std::filesystem::create_directory(*dir / "dir");
    for (const auto& [path, text] : pages) pagetest::put(*dir / path, utf8_to_cp1251(text));
    options.page_path = *dir / "dir/t.wml";
    options.read_page = [](const std::string& path, std::size_t) -> std::optional<PageStart> {
      return PageStart{pagetest::bytes_of(path)};
    };
  }
  return render_text("t.wml", check(utf8_to_cp1251(utf8), options));
}

struct Case {
  const char* name;
  std::string deck;
  std::string report;
  Pages pages = {};
};

struct CleanCase {
  const char* name;
  std::string deck;
  Pages pages = {};
};

const std::string kClean = "t.wml: 0 errors, 0 warnings\n";

// Every element and the attributes of each, set as a real deck would set them.
const CleanCase kCleanDecks[] = {
    {"head_and_template", k11 + R"d(<wml xml:lang="ru">
<head><access domain="example.com" path="/wap"/><meta http-equiv="Cache-Control" content="max-age=0" forua="true"/></head>
<template onenterbackward="#a"><do type="prev" name="back" label="Back"><prev/></do>
<onevent type="ontimer"><noop/></onevent></template>
<card id="a" title="A" newcontext="false" ordered="true"><p>a</p></card>
</wml>)d"},
    {"events_timer_and_tasks", k11 + R"d(<wml><card id="a" ontimer="#b" onenterforward="#a">
<onevent type="onenterbackward"><refresh><setvar name="n" value="1"/></refresh></onevent>
<timer name="t" value="100"/>
<do type="accept" optional="true"><go href="#b" method="post" sendreferer="false" accept-charset="utf-8">
<postfield name="n" value="$(n:e)"/><setvar name="m" value="$t"/></go></do>
<p>$n $(m) $$</p></card>
<card id="b"><do type="options"><go href="#a"/></do></card></wml>)d"},
    {"text_styles_links_images_and_tables", k11 + R"d(<wml><card id="a"><p align="center" mode="nowrap">
<em>e</em> <strong>s</strong> <b>b <i>i <u>u</u></i></b> <big>B</big> <small>s<br/></small>
<a href="#a" title="self">a<br/><img src="a.wbmp" alt="*"/></a>
<anchor title="back">back<prev/></anchor>
<img src="b.wbmp" alt="b" localsrc="x" align="middle" height="8" width="8" vspace="1" hspace="1"/>
<table columns="2" align="LC" title="t"><tr><td>1</td><td><b>2</b> <a href="#a">a</a></td></tr></table>
</p></card></wml>)d"},
    {"forms", k11 + R"d(<wml><card id="a"><p>
<fieldset title="f"><input name="q" type="password" value="x" format="*M" emptyok="true" size="4" maxlength="9"
 tabindex="1" title="Q"/></fieldset>
<select name="s" iname="i" value="1" ivalue="1" multiple="true" title="S" tabindex="2">
<optgroup title="g"><option value="1" onpick="#a">one</option></optgroup>
<option value="2"><onevent type="onpick"><go href="#a"/></onevent>two</option></select>
<do type="accept" name="ok"><go href="#a"><postfield name="q" value="$q $(s) $(i)"/></go></do>
</p></card></wml>)d"},
    {"the_seven_entities_and_references",
     k11 + R"d(<wml><card id="a"><p>&quot;&amp;&apos;&lt;&gt;&nbsp;&shy;&#x2116;</p></card></wml>)d"},
    {"windows_1251_declared", with_encoding(k11, "windows-1251") + R"d(<wml><card id="a"><p>№ «—»</p></card></wml>)d"},
    {"latin1_declared_with_bytes_that_read_the_same",
     with_encoding(k11, "ISO-8859-1") + R"d(<wml><card id="a"><p>«©»</p></card></wml>)d"},
    {"pre_and_accesskey_in_wml_1_2", k12 + R"d(<wml><card id="a"><pre>  x <a href="#a" accesskey="1">a</a></pre>
</card></wml>)d"},
    {"enctype_in_wml_1_2",
     k12 + R"d(<wml><card id="a"><p><anchor>x<go href="#a" enctype="multipart/form-data"/></anchor>
</p></card></wml>)d"},
    {"cache_control_in_wml_1_3",
     k13 + R"d(<wml><card id="a"><p><anchor>x<go href="#a" cache-control="no-cache"/></anchor>
</p></card></wml>)d"},
    {"links_to_other_pages_beside_it",
     k11 + R"d(<wml><card id="a"><p><a href="b.wml">b</a> <a href="b.wml#c">c</a>
<a href="http://example.com/x.wml">x</a> <a href="/abs.wml">y</a></p></card></wml>)d",
     {{"dir/b.wml", k11 + "<wml><card id=\"c\"><p>c</p></card></wml>"}}},
    // A setvar that reads itself where no ring of events runs it again: a link the
    // user follows, and events that lead on without coming back.
    {"variable_grown_by_the_user_or_once",
     k11 + R"d(<wml><card id="a"><onevent type="onenterforward"><go href="#b"><setvar name="x" value="$(x)."/>
</go></onevent><p>a</p></card><card id="b"><onevent type="onenterbackward"><go href="#a"/></onevent>
<p><anchor>more<go href="#b"><setvar name="x" value="$(x)$(x)"/></go></anchor></p></card></wml>)d"},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
void PrintTo(const CleanCase& c, std::ostream* os) { *os << c.name; }

class CleanDeck : public testing::TestWithParam<CleanCase> {};

// Decks that break no rule get no diagnostic, whatever element they use.
TEST_P(CleanDeck, GetsNoDiagnostic) {
  const CleanCase& c = GetParam();
  EXPECT_EQ(report_of(c.deck, c.pages), kClean);
}

INSTANTIATE_TEST_SUITE_P(Check, CleanDeck, testing::ValuesIn(kCleanDecks),
                         [](const auto& row) { return std::string(row.param.name); });

std::string error(int line, int column, const std::string& message) {
  return "t.wml:" + std::to_string(line) + ":" + std::to_string(column) + ": error: " + message + "\n";
}
std::string warning(int line, int column, const std::string& message) {
  return "t.wml:" + std::to_string(line) + ":" + std::to_string(column) + ": warning: " + message + "\n";
}
// The report of a deck with this one fault.
std::string only_error(int line, int column, const std::string& message) {
  return error(line, column, message) + "t.wml: 1 error, 0 warnings\n";
}
std::string only_warning(int line, int column, const std::string& message) {
  return warning(line, column, message) + "t.wml: 0 errors, 1 warning\n";
}
std::string card(const std::string& body) { return "<wml><card id=\"a\">" + body + "</card></wml>"; }

// One fault each, where it stands. A card body starts at column 19 of line 3.
const Case kFaultyDecks[] = {
    // Expat places a mismatched end tag at its name.
    {"not_well_formed", k11 + card("<p>x"), only_error(3, 25, "</card> does not match the open <p>")},
    {"raw_character_undeclared", k11 + card("<p>№ 5</p>"),
     only_error(3, 22,
                "\"№\" (byte 0xB9) is not UTF-8 in the stored page: write &#x2116;, declare encoding=\"windows-1251\", "
                "or serve "
                "the page with charset=windows-1251 in its HTTP header")},
    {"raw_character_utf8", with_encoding(k11, "UTF-8") + card("<p>a—b</p>"),
     only_error(3, 23,
                "\"—\" (byte 0x97) is not UTF-8 in the stored page: write &#x2014;, declare encoding=\"windows-1251\", "
                "or serve "
                "the page with charset=windows-1251 in its HTTP header")},
    {"raw_character_latin1", with_encoding(k11, "ISO-8859-1") + card("<p>№</p>"),
     only_error(3, 22,
                "\"№\" (byte 0xB9) reads as \"¹\" in ISO-8859-1, which the page declares: write &#x2116;, declare "
                "encoding=\"windows-1251\", or serve the page with charset=windows-1251 in its HTTP header")},
    {"raw_character_ascii", with_encoding(k11, "US-ASCII") + card("<p>«</p>"),
     only_error(3, 22,
                "\"«\" (byte 0xAB) is not US-ASCII, which the page declares: write &#x00AB;, declare "
                "encoding=\"windows-1251\", or serve the page with charset=windows-1251 in its HTTP header")},
    {"byte_of_no_character", with_encoding(k11, "windows-1251") + card("<p>\u0098</p>"),
     only_error(3, 22, "byte 0x98 is no character of Windows-1251: delete it")},
    {"unknown_encoding", with_encoding(k11, "KOI8-R") + card("<p>a</p>"),
     only_warning(1, 1, "encoding \"KOI8-R\" is none the checker knows: the stored bytes are left unchecked")},
    {"root_not_wml", k11 + "<card id=\"a\"><p>a</p></card>", only_error(3, 1, "the root element is <card>, not <wml>")},
    {"doctype_missing", "<?xml version=\"1.0\"?>\n" + card("<p>a</p>"),
     only_warning(2, 1, "no WML document type: the gateway compiles the deck as WML 1.1")},
    {"doctype_unknown",
     "<?xml version=\"1.0\"?>\n<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 2.0//EN\" \"x.dtd\">\n" + card("<p>a</p>"),
     only_warning(2, 1,
                  "\"-//WAPFORUM//DTD WML 2.0//EN\" is no WAP Forum public id of WML: the gateway compiles the deck as "
                  "WML 1.1")},
    {"doctype_of_a_phone_maker",
     "<?xml version=\"1.0\"?>\n<!DOCTYPE wml PUBLIC \"-//PHONE.COM//DTD WML 1.1//EN\" \"x.dtd\">\n" + card("<p>a</p>"),
     only_warning(2, 1,
                  "\"-//PHONE.COM//DTD WML 1.1//EN\" is no WAP Forum public id of WML: the gateway compiles the deck "
                  "as WML 1.1")},
    {"pre_in_wml_1_1", k11 + card("<pre>x</pre>"), only_error(3, 19, "<pre> is no element of WML 1.1")},
    {"input_in_card", k11 + card("<input name=\"q\"/>"), only_error(3, 19, "<input> may not stand in <card>")},
    {"anchor_in_card", k11 + card("<anchor>x<prev/></anchor>"), only_error(3, 19, "<anchor> may not stand in <card>")},
    {"onevent_after_p", k11 + card("<p>a</p><onevent type=\"onpick\"><noop/></onevent>"),
     only_error(3, 27, "<onevent> may not follow <p> in <card>")},
    {"template_after_card", k11 + card("<p>a</p>").insert(card("<p>a</p>").size() - 6, "<template/>"),
     only_error(3, 34, "<template> may not follow <card> in <wml>")},
    {"second_task_in_do", k11 + card("<do type=\"accept\"><prev/><noop/></do>"),
     only_error(3, 44, "<noop> may not follow <prev> in <do>")},
    {"do_without_task", k11 + card("<do type=\"accept\"></do>"),
     only_error(3, 19, "<do> must hold one of <go>, <prev>, <noop>, <refresh>")},
    {"wml_without_card", k11 + "<wml><head><meta content=\"x\"/></head></wml>",
     only_error(3, 1, "<wml> must hold <card>")},
    {"text_in_card", k11 + card("\n  hello <p>a</p>"), only_error(4, 3, "text may not stand in <card>")},
    {"text_after_a_comment_in_card", k11 + card("<!-- $ -->  hello<p>a</p>"),
     only_error(3, 31, "text may not stand in <card>")},
    // A run of what belongs in a <p> is one fault at its start, whatever it holds;
    // space, comments and unknown elements do not end it, an element the card holds does.
    {"run_outside_p",
     k11 + card("\n  Hello, <b>world</b>!<br/>\n<a href=\"#a\">a</a> <!-- c --> <blink>x</blink><img src=\"i\" "
                "alt=\"\"/>"),
     error(4, 3, "6 elements and text stand directly in <card>: WML wants them in <p>") +
         error(5, 31, "<blink> is no element of WML 1.1") + "t.wml: 2 errors, 0 warnings\n"},
    {"run_of_elements_outside_p", k11 + card("<br/> <input name=\"q\"/><p>a</p>"),
     only_error(3, 19, "2 elements stand directly in <card>: WML wants them in <p>")},
    {"runs_split_by_what_the_card_holds", k11 + card("a<br/><do type=\"x\"><noop/></do>b<p>c</p>\n<b>d</b>"),
     error(3, 19, "2 elements and text stand directly in <card>: WML wants them in <p>") +
         error(3, 50, "text may not stand in <card>") + error(4, 1, "<b> may not stand in <card>") +
         "t.wml: 3 errors, 0 warnings\n"},
    {"run_broken_by_what_no_p_holds", k11 + card("a<option>o</option>b"),
     error(3, 19, "text may not stand in <card>") + error(3, 20, "<option> may not stand in <card>") +
         error(3, 38, "text may not stand in <card>") + "t.wml: 3 errors, 0 warnings\n"},
    // Text that shows nothing is named by its first character.
    {"ideographic_space_in_card", k11 + card(" &#x3000; <p>a</p>"),
     only_error(3, 20, "U+3000 IDEOGRAPHIC SPACE stands directly in <card>")},
    {"zero_width_space_in_table", k11 + card("<p><table columns=\"1\">&#x200B;&nbsp;<tr><td>a</td></tr></table></p>"),
     only_error(3, 41, "U+200B ZERO WIDTH SPACE stands directly in <table>")},
    {"entity_wml_lacks", k11 + card("<p>&copy;</p>"),
     only_error(3, 22, "&copy; is no entity of WML: only quot, amp, apos, lt, gt, nbsp and shy are named")},
    {"attribute_unknown", k11 + card("<p style=\"x\">a</p>"),
     only_error(3, 22, "<p> has no attribute \"style\" in WML 1.1")},
    {"attribute_missing", k11 + card("<p><img src=\"a.wbmp\"/></p>"),
     only_error(3, 22, "<img> needs the attribute \"alt\"")},
    {"enumerated_value", k11 + card("<p align=\"middle\">a</p>"),
     only_error(3, 29, "\"middle\" is no value of \"align\" on <p>: one of left, right, center")},
    {"boolean_value", k11 + "<wml><card id=\"a\" newcontext=\"yes\"><p>a</p></card></wml>",
     only_error(3, 31, "\"yes\" is no value of \"newcontext\" on <card>: one of true, false")},
    {"enctype_in_wml_1_1", k11 + card("<p><anchor>x<go href=\"#a\" enctype=\"multipart/form-data\"/></anchor></p>"),
     only_error(3, 45, "<go> has no attribute \"enctype\" in WML 1.1")},
    {"cache_control_in_wml_1_2", k12 + card("<p><anchor>x<go href=\"#a\" cache-control=\"no-cache\"/></anchor></p>"),
     only_error(3, 45, "<go> has no attribute \"cache-control\" in WML 1.2")},
    {"id_twice", k11 + "<wml><card id=\"a\"><p>a</p></card>\n<card id=\"a\"><p>b</p></card></wml>",
     only_error(4, 11, "id \"a\" is given already on line 3")},
    {"link_to_no_card", k11 + card("<p><a href=\"#b\">b</a></p>"), only_error(3, 31, "no card \"b\" in this deck")},
    {"link_to_no_page",
     k11 + card("<p><a href=\"c.wml\">c</a></p>"),
     only_warning(3, 31, "\"c.wml\" does not exist beside this page"),
     {{"dir/b.wml", k11 + card("<p>b</p>")}}},
    {"link_to_no_card_of_a_page",
     k11 + card("<p><a href=\"b.wml#x\">c</a></p>"),
     only_error(3, 31, "no card \"x\" in \"b.wml\""),
     {{"dir/b.wml", k11 + card("<p>b</p>")}}},
    {"second_timer", k11 + card("<timer value=\"1\"/><timer value=\"2\"/><p>a</p>"),
     only_error(3, 37, "a second <timer> in this card: a card holds one")},
    {"do_name_twice", k11 + card("<do type=\"accept\"><prev/></do>\n<p><do type=\"accept\"><noop/></do></p>"),
     only_error(4, 4, "a <do> named \"accept\" stands already on line 3 in this card")},
    {"event_by_attribute_and_onevent",
     k11 + "<wml><card id=\"a\" onenterforward=\"#a\">\n<onevent "
           "type=\"onenterforward\"><noop/></onevent><p>a</p></card></wml>",
     only_error(
         4, 1,
         "\"onenterforward\" is bound already by the attribute on line 3: an event is bound once in each <card>")},
    {"event_of_the_template_by_attribute_and_onevent",
     k11 +
         "<wml><template ontimer=\"#a\"><onevent type=\"onenterforward\"><noop/></onevent>\n<onevent "
         "type=\"ontimer\"><prev/></onevent></template>" +
         card("<p>a</p>").substr(5),
     only_error(4, 1,
                "\"ontimer\" is bound already by the attribute on line 3: an event is bound once in each <template>")},
    {"event_type_that_is_none", k11 + card("<onevent type=\"id\"><noop/></onevent><p>a</p>"),
     only_error(
         3, 34,
         "\"id\" is no value of \"type\" on <onevent>: one of onpick, onenterforward, onenterbackward, ontimer")},
    {"event_of_an_option",
     k11 + card("<p><select name=\"s\"><option onpick=\"#a\"><onevent type=\"onpick\"><noop/></onevent>x</option>"
                "</select></p>"),
     only_error(3, 59,
                "\"onpick\" is bound already by the attribute on line 3: an event is bound once in each <option>")},
    {"anchor_without_task", k11 + card("<p><anchor>x</anchor></p>"),
     only_error(3, 22, "<anchor> must hold exactly one task (<go>, <prev> or <refresh>): it holds none")},
    {"anchor_with_two_tasks", k11 + card("<p><anchor>x<prev/><refresh/></anchor></p>"),
     only_error(3, 22, "<anchor> must hold exactly one task (<go>, <prev> or <refresh>): it holds 2")},
    {"dollar_in_text", k11 + card("<p>cost 5$ a</p>"),
     only_error(3, 28, "\"$\" starts no variable: write $name, $(name) or $(name:conv), or $$ for a \"$\"")},
    {"dollar_after_a_comment", k11 + card("<p><!-- $ --> 5$</p>"),
     only_error(3, 34, "\"$\" starts no variable: write $name, $(name) or $(name:conv), or $$ for a \"$\"")},
    {"dollar_in_attribute", k11 + card("<p><a href=\"#a\" title=\"5$\">x</a></p>"),
     only_error(3, 43, "\"$\" starts no variable: write $name, $(name) or $(name:conv), or $$ for a \"$\"")},
    {"variable_set_nowhere", k11 + card("<p>$(who)</p>"),
     only_warning(3, 22, "variable \"who\" is read but set nowhere in the deck (setvar, input, select)")},
    {"variable_grown_in_a_ring_of_events",
     k11 + R"d(<wml><card id="a"><onevent type="onenterforward"><go href="#b"/></onevent><p>a</p></card>
<card id="b"><onevent type="onenterforward"><go href="#a"><setvar name="x" value="$(x)$(x)B"/></go></onevent>
<p>b</p></card></wml>)d",
     only_warning(4, 83,
                  "\"x\" is set from itself in events that lead round in a ring: it grows every time round until the "
                  "phone stops the deck")},
    {"variable_grown_by_a_timer_of_the_template",
     k11 + R"d(<wml><template><onevent type="ontimer"><refresh><setvar name="n" value="1$(n)"/></refresh>
</onevent></template><card id="a"><timer value="5"/><p>a</p></card></wml>)d",
     only_warning(3, 73,
                  "\"n\" is set from itself in events that lead round in a ring: it grows every time round until the "
                  "phone stops the deck")},
};

class FaultyDeck : public testing::TestWithParam<Case> {};

// Each fault is told once, at the character where it stands.
TEST_P(FaultyDeck, ReportsTheFaultWhereItStands) {
  const Case& c = GetParam();
  EXPECT_EQ(report_of(c.deck, c.pages), c.report);
}

INSTANTIATE_TEST_SUITE_P(Check, FaultyDeck, testing::ValuesIn(kFaultyDecks),
                         [](const auto& row) { return std::string(row.param.name); });

// Real decks, as the editor holds them once loaded and as published (read from their
// files as a phone reads them, in UTF-8 since they name no encoding), each with the
// report a WML 1.1 checker gives (a 1.3 deck checked as 1.3), their links looked up
// beside them: the same report both ways, and no byte the reader does not read.
struct RealDeck {
  const char* file;
  const char* report;  // "@" stands for the page's path
};
void PrintTo(const RealDeck& deck, std::ostream* os) { *os << deck.file; }
const RealDeck kRealDecks[] = {
    {"button-phone-server.wml",
     "@:11:9: error: <anchor> may not stand in <card>\n"
     "@:13:23: warning: \"upload.wml\" does not exist beside this page\n"
     "@:13:49: error: <go> has no attribute \"enctype\" in WML 1.1\n"
     "@:14:48: warning: variable \"photo\" is read but set nowhere in the deck (setvar, input, select)\n"
     "@: 2 errors, 2 warnings\n"},
    {"jars-wml13.wml",
     "@:8:9: error: <anchor> may not stand in <card>\n"
     "@:8:9: error: <anchor> must hold exactly one task (<go>, <prev> or <refresh>): it holds none\n"
     "@:8:17: error: <anchor> has no attribute \"href\" in WML 1.3\n"
     "@: 3 errors, 0 warnings\n"},
    {"lubitel-site.wml", "@: 0 errors, 0 warnings\n"},
    {"moja-nokia.wml",
     "@:7:10: warning: \"space.jar\" does not exist beside this page\n"
     "@: 0 errors, 1 warning\n"},
    // Its "⚙" is held as a reference, which every encoding takes.
    {"question-bot.wml", "@: 0 errors, 0 warnings\n"},
};

class RealDeckReport : public testing::TestWithParam<RealDeck> {};

TEST_P(RealDeckReport, IsWhatAWmlCheckerGives) {
  const std::string path = std::string(WML_SHARED_PAGES) + "/" + GetParam().file;
  std::ifstream in(path, std::ios::binary);
  if (!in) GTEST_SKIP() << "no real decks at " << WML_SHARED_PAGES;
  std::stringstream utf8;
  utf8 << in.rdbuf();
  CheckOptions options;
  options.page_path = path;
  options.compile = false;
  std::string expected = GetParam().report;
  for (std::size_t at = expected.find('@'); at != std::string::npos; at = expected.find('@', at + path.size()))
    expected.replace(at, 1, path);
  EXPECT_EQ(render_text(path, check(utf8_to_cp1251(utf8.str()), options)), expected);
  const Reading published = read_deck(utf8.str());
  EXPECT_EQ(published.encoding, "UTF-8");
  EXPECT_TRUE(published.faults.empty()) << published.faults.size() << " bytes not UTF-8";
  options.reading = &published;
  EXPECT_EQ(render_text(path, check(published.text, options)), expected);
}

INSTANTIATE_TEST_SUITE_P(Check, RealDeckReport, testing::ValuesIn(kRealDecks), [](const auto& row) {
  std::string name = row.param.file;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

// The summary line: counts in words, the compiled size with the limits it is over.
struct Summary {
  const char* name;
  std::optional<std::size_t> compiled_size;
  std::string text;
};
// The two diagnostics of each report below.
const std::string kTwoLines = "p.wml:3:5: error: e\np.wml:4:1: warning: w\n";
const Summary kSummaries[] = {
    {"not_compiled", std::nullopt, kTwoLines + "p.wml: 1 error, 1 warning\n"},
    {"small", 412, kTwoLines + "p.wml: 1 error, 1 warning, 412 bytes compiled\n"},
    {"at_the_smallest_limit", 1397, kTwoLines + "p.wml: 1 error, 1 warning, 1397 bytes compiled\n"},
    {"over_two_limits", 1534, kTwoLines + "p.wml: 1 error, 1 warning, 1534 bytes compiled (over 1397 and 1492)\n"},
    {"over_every_limit", 3000,
     kTwoLines + "p.wml: 1 error, 1 warning, 3000 bytes compiled (over 1397, 1492 and 2048)\n"},
};

class SummaryLine : public testing::TestWithParam<Summary> {};

TEST_P(SummaryLine, CountsInWordsAndNamesTheLimitsExceeded) {
  Report report;
  report.diagnostics = {{DiagId::NotWellFormed, Severity::Error, {3, 5, 40}, "e"},
                        {DiagId::DoctypeMissing, Severity::Warning, {4, 1, 50}, "w"}};
  report.compiled_size = GetParam().compiled_size;
  EXPECT_EQ(render_text("p.wml", report), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Render, SummaryLine, testing::ValuesIn(kSummaries),
                         [](const auto& row) { return std::string(row.param.name); });

// JSON lines take any message and path: quotes, backslashes and control characters
// escaped, UTF-8 as it is, a byte that is no UTF-8 (a path may hold one) as U+FFFD,
// and such a path also as its bytes, so the file can be found again.
TEST(Render, JsonEscapesWhatJsonMustAndKeepsUtf8) {
  Report report;
  report.diagnostics = {{DiagId::AttributeValue, Severity::Error, {2, 7, 30}, "\"№\" \\ a\tb\nc\x01 \x7f"}};
  report.compiled_size = 1500;
  EXPECT_EQ(render_json("d\xff/p.wml", report),
            "{\"path\":\"d\\ufffd/p.wml\",\"path_bytes\":[100,255,47,112,46,119,109,108],\"line\":2,\"column\":7,"
            "\"byte_column\":7,\"display_column\":7,\"severity\":\"error\",\"id\":\"attribute-value\","
            "\"message\":\"\\\"№\\\" \\\\ a\\tb\\nc\\u0001 \x7f\"}\n"
            "{\"path\":\"d\\ufffd/p.wml\",\"path_bytes\":[100,255,47,112,46,119,109,108],\"errors\":1,\"warnings\":0,"
            "\"compiled_size\":1500,\"over_limits\":[1397,1492]}\n");
  report.compiled_size.reset();
  report.diagnostics.clear();
  EXPECT_EQ(render_json("p.wml", report), "{\"path\":\"p.wml\",\"errors\":0,\"warnings\":0,\"compiled_size\":null}\n");
}

// A message is the table's text with its arguments in place; each id has a name.
TEST(Render, DiagnosticsFillTheTablesText) {
  const Diagnostic d = diagnose(DiagId::ElementOutOfOrder, {3, 4, 20}, {"timer", "p", "card"});
  EXPECT_EQ(d.message, "<timer> may not follow <p> in <card>");
  EXPECT_EQ(d.severity, Severity::Error);
  EXPECT_EQ(diag_name(DiagId::ElementOutOfOrder), "element-out-of-order");
  EXPECT_EQ(diagnose(DiagId::VariableUnset, {}, {"x"}).severity, Severity::Warning);
}

// A page of more faults than a report holds gets the first ones in order of place,
// and a count of the rest, so a hostile page cannot fill memory with messages.
TEST(Check, AVeryLongReportKeepsTheFirstFaultsAndCountsTheRest) {
  std::string body;
  for (int i = 0; i < 30000; ++i) body += "№\n";
  const Report report = check(utf8_to_cp1251(k11 + card("<p>" + body + "</p>")), options_for());
  ASSERT_EQ(report.diagnostics.size(), 10001u);
  EXPECT_EQ(report.diagnostics[0].at.line, 3u);
  EXPECT_EQ(report.diagnostics[0].at.column, 22u);
  EXPECT_EQ(report.diagnostics[9999].at.line, 10002u);
  EXPECT_EQ(report.diagnostics.back().message, "20000 more diagnostics not shown");

  // Stopped at an error among those it keeps, it counts the dropped ones as what they are.
  CheckOptions capped = options_for();
  capped.max_errors = 3;
  const Report three = check(utf8_to_cp1251(k11 + card("<p>" + body + "</p>")), capped);
  ASSERT_EQ(three.diagnostics.size(), 4u);
  EXPECT_EQ(three.diagnostics.back().message, "29997 more errors left out: -fmax-errors=3 stops the report here");
  EXPECT_EQ(three.diagnostics.back().at.line, 5u);
}

// A deck of many cards, each with the same faults for many passes, gets each card's
// report in turn, as a deck of that card alone gets it: the passes of a large deck
// may run side by side, and their diagnostics still come in order of place, those at
// one place in the order of the passes, the first ones kept and the rest counted,
// with or without a stop at an error.
TEST(Check, ALargeDeckGetsEachCardsFaultsInOrderWhicheverWayThePassesRun) {
  const std::string faulty =
      "<card><timer value=\"1\"/><timer value=\"2\"/><p><foo/><anchor>t</anchor>"
      "<a href=\"#nowhere\">n</a> $(</p></card>";
  CheckOptions options = options_for();
  const Report one = check(k11 + "<wml>\n" + faulty + "\n</wml>\n", options);
  ASSERT_EQ(one.diagnostics.size(), 5u);
  for (const Diagnostic& d : one.diagnostics) ASSERT_EQ(d.at.line, 4u) << d.message;
  std::string cards;
  constexpr std::size_t kCards = 6000;
  for (std::size_t i = 0; i < kCards; ++i) cards += faulty + "\n";
  const std::string deck = k11 + "<wml>\n" + cards + "</wml>\n";
  for (const std::size_t max_errors : {std::size_t{0}, std::size_t{4000}}) {
    SCOPED_TRACE(max_errors);
    options.max_errors = max_errors;
    const Report many = check(deck, options);
    ASSERT_GE(many.diagnostics.size(), 2u);
    std::size_t errors = 0;
    for (std::size_t i = 0; i + 1 < many.diagnostics.size(); ++i) {
      const Diagnostic& got = many.diagnostics[i];
      const Diagnostic& want = one.diagnostics[i % one.diagnostics.size()];
      ASSERT_EQ(got.at.line, 4 + i / one.diagnostics.size()) << i;
      ASSERT_EQ(got.at.column, want.at.column) << i;
      ASSERT_EQ(got.message, want.message) << i;
      errors += got.severity == Severity::Error;
    }
    const std::size_t total = kCards * one.diagnostics.size(), kept = many.diagnostics.size() - 1;
    if (max_errors == 0) {
      EXPECT_EQ(kept, 10000u);
      EXPECT_EQ(many.diagnostics.back().message, std::to_string(total - kept) + " more diagnostics not shown");
    } else {
      EXPECT_EQ(errors, max_errors);
      EXPECT_EQ(many.diagnostics.back().id, DiagId::ErrorsLeftOut);
    }
  }
}

// Nesting as deep as a hostile page makes it is walked, not recursed into.
TEST(Check, DeepNestingIsCheckedWithoutRecursion) {
  constexpr int kDepth = 200000;
  std::string body = "<p>";
  for (int i = 0; i < kDepth; ++i) body += "<b>";
  body += "$x";
  for (int i = 0; i < kDepth; ++i) body += "</b>";
  const Report report = check(k11 + card(body + "</p>"), options_for());
  ASSERT_EQ(report.diagnostics.size(), 1u);
  EXPECT_EQ(report.diagnostics[0].id, DiagId::VariableUnset);
  EXPECT_EQ(report.diagnostics[0].at.column, 22u + 3u * kDepth);
}

// Unsaved pages and pages read by the editor aside, other page files are read from
// disk as loading reads them: references made letters, a "#card" looked up in them.
TEST(Check, LinksToPageFilesAreFollowedOnDisk) {
  pagetest::PageDir dir;
  {
    std::ofstream other(dir / "b.wml", std::ios::binary);
    other << k11 << "<wml><card id=\"&#x0434;\"><p>b</p></card></wml>";  // the card "д"
  }
  CheckOptions options;
  options.compile = false;
  options.page_path = dir / "t.wml";
  const std::string deck =
      k11 + card("<p><a href=\"b.wml#д\">1</a> <a href=\"b.wml#x\">2</a> <a href=\"c.wml\">3</a></p>");
  EXPECT_EQ(render_text("t.wml", check(utf8_to_cp1251(deck), options)),
            error(3, 55, "no card \"x\" in \"b.wml\"") + warning(3, 79, "\"c.wml\" does not exist beside this page") +
                "t.wml: 1 error, 1 warning\n");
  options.page_path.clear();  // a page not yet saved: its links to other files are left alone
  EXPECT_EQ(render_text("t.wml", check(utf8_to_cp1251(deck), options)), kClean);
}

// The messages of a report in order, each with its id's name.
std::vector<std::string> messages_of(const Report& report) {
  std::vector<std::string> out;
  for (const Diagnostic& d : report.diagnostics) out.push_back(std::string(diag_name(d.id)) + ": " + d.message);
  return out;
}

// A report that stops at its Nth error, as -fmax-errors stops a compiler: the
// diagnostics up to that error by place, then a note of what it left out, which
// counts as neither; no note when nothing was left out.
struct ErrorCap {
  std::size_t max_errors;
  std::vector<std::string> messages;
};
void PrintTo(const ErrorCap& c, std::ostream* os) { *os << c.max_errors; }

class MaxErrors : public testing::TestWithParam<ErrorCap> {};

TEST_P(MaxErrors, StopTheReportAtTheNthErrorAndCountTheRest) {
  // By place: an error, a warning, two errors, a warning, an error.
  const std::string deck =
      k11 + card("<p><a href=\"#x\">1</a> $(u) <a href=\"#y\">2</a> <br a=\"\"/> $(v) <b c=\"\"/></p>");
  CheckOptions options = options_for();
  options.max_errors = GetParam().max_errors;
  const Report report = check(deck, options);
  EXPECT_EQ(messages_of(report), GetParam().messages);
  if (!report.diagnostics.empty() && report.diagnostics.back().id == DiagId::ErrorsLeftOut) {
    EXPECT_EQ(report.diagnostics.back().severity, Severity::Note);
    EXPECT_EQ(report.errors() + report.warnings() + 1, report.diagnostics.size());
  }
}

const std::string kX = "card-missing: no card \"x\" in this deck";
const std::string kU = "variable-unset: variable \"u\" is read but set nowhere in the deck (setvar, input, select)";
const std::string kY = "card-missing: no card \"y\" in this deck";
const std::string kA = "attribute-unknown: <br> has no attribute \"a\" in WML 1.1";
const std::string kV = "variable-unset: variable \"v\" is read but set nowhere in the deck (setvar, input, select)";
const std::string kC = "attribute-unknown: <b> has no attribute \"c\" in WML 1.1";
const ErrorCap kErrorCaps[] = {
    {0, {kX, kU, kY, kA, kV, kC}},
    {1, {kX, "errors-left-out: 3 more errors and 2 warnings left out: -fmax-errors=1 stops the report here"}},
    {2, {kX, kU, kY, "errors-left-out: 2 more errors and 1 warning left out: -fmax-errors=2 stops the report here"}},
    {3, {kX, kU, kY, kA, "errors-left-out: 1 more error and 1 warning left out: -fmax-errors=3 stops the report here"}},
    {4, {kX, kU, kY, kA, kV, kC}},
    {9, {kX, kU, kY, kA, kV, kC}},
};
INSTANTIATE_TEST_SUITE_P(Check, MaxErrors, testing::ValuesIn(kErrorCaps),
                         [](const auto& row) { return "max_" + std::to_string(row.param.max_errors); });

// A page whose links are each in an anchor of their own.
std::string linking(const std::vector<std::string>& hrefs) {
  std::string body = "<p>";
  for (const std::string& href : hrefs) body += "<a href=\"" + href + "\">x</a>";
  return k11 + card(body + "</p>");
}

// A site beside a folder it does not hold: "secret/s.wml" and "/etc" are outside
// it, reached by "..", by a symbolic link to a folder outside, and by an absolute
// one. Inside, one page under five spellings and two names is read once, a link to a
// symbolic link that names itself is missing, and a link that leaves the root is
// told with the root's name whether its target exists or not.
TEST(Check, LinksStayInsideTheSiteRootAndEachPageIsReadOnce) {
  namespace fs = std::filesystem;
  pagetest::PageDir dir;
  const std::string base = fs::canonical(dir.path()).string();
  fs::create_directories(base + "/site/sub");
  fs::create_directories(base + "/secret");
  pagetest::put(base + "/site/in.wml", k11 + "<wml><card id=\"a\"><p/></card><card id=\"b\"><p/></card></wml>");
  pagetest::put(base + "/secret/s.wml", k11 + "<wml><card id=\"c\"><p/></card></wml>");
  fs::create_symlink("in.wml", base + "/site/alias.wml");
  fs::create_hard_link(base + "/site/in.wml", base + "/site/hard.wml");
  fs::create_symlink("../secret", base + "/site/out");
  fs::create_symlink("/etc", base + "/site/abs");
  fs::create_symlink(base + "/site/sub", base + "/site/absin");
  fs::create_symlink("loop.wml", base + "/site/loop.wml");

  std::vector<std::string> reads;
  CheckOptions options = options_for();
  options.page_path = base + "/site/t.wml";
  options.read_page = [&](const std::string& path, std::size_t) -> std::optional<PageStart> {
    reads.push_back(path);
    return PageStart{pagetest::bytes_of(path)};
  };
  const std::string deck =
      linking({"../secret/s.wml#c", "../../../../etc/shadow", "../../../../etc/no-such", "out/s.wml#c", "abs/passwd",
               "missing.wml", "in.wml#a", "./in.wml#b", "sub/../in.wml#a", "alias.wml#a", "hard.wml#b",
               "absin/../in.wml#a", "in.wml#zz", "loop.wml#a"});
  const std::string site = "the site's root folder \"" + base + "/site\": it is not followed";
  EXPECT_EQ(messages_of(check(deck, options)),
            (std::vector<std::string>{
                "link-outside-root: \"../secret/s.wml\" leads outside " + site,
                "link-outside-root: \"../../../../etc/shadow\" leads outside " + site,
                "link-outside-root: \"../../../../etc/no-such\" leads outside " + site,
                "link-outside-root: \"out/s.wml\" leads outside " + site,
                "link-outside-root: \"abs/passwd\" leads outside " + site,
                "page-missing: \"missing.wml\" does not exist beside this page",
                "page-card-missing: no card \"zz\" in \"in.wml\"",
                "page-missing: \"loop.wml\" does not exist beside this page",
            }));
  EXPECT_EQ(reads, std::vector<std::string>{base + "/site/in.wml"});

  // A wider root takes the folder beside in; the links out of it are still told.
  reads.clear();
  options.root = dir.path();
  EXPECT_EQ(
      messages_of(check(linking({"../secret/s.wml#c", "out/s.wml#c", "out/s.wml#x", "abs/passwd"}), options)),
      (std::vector<std::string>{
          "page-card-missing: no card \"x\" in \"out/s.wml\"",
          "link-outside-root: \"abs/passwd\" leads outside the site's root folder \"" + base + "\": it is not followed",
      }));
  EXPECT_EQ(reads, std::vector<std::string>{base + "/secret/s.wml"});

  // The checks of a run share what they have read: another page of the run that
  // links to the same file reads nothing more.
  reads.clear();
  LinkedPages linked;
  options.linked = &linked;
  EXPECT_EQ(check(linking({"../secret/s.wml#c"}), options).diagnostics.size(), 0u);
  options.page_path = base + "/site/sub/u.wml";
  EXPECT_EQ(messages_of(check(linking({"../../secret/s.wml#c", "../../secret/s.wml#x"}), options)),
            std::vector<std::string>{"page-card-missing: no card \"x\" in \"../../secret/s.wml\""});
  EXPECT_EQ(reads, std::vector<std::string>{base + "/secret/s.wml"});
}

// A linked page is read from disk by its path however long, but only as far as a
// bound: a card named beyond it is a warning, not an error.
TEST(Check, LinkedPagesAreReadByLongPathsAndOnlyAsFarAsTheBound) {
  pagetest::PageDir dir;
  const std::string folders = std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(100, 'c');
  std::filesystem::create_directories(dir / folders);
  pagetest::put(dir / (folders + "/p.wml"), k11 + "<wml><card id=\"x\"><p/></card></wml>");
  std::string big = k11 + "<wml><card id=\"a\"><p>";
  while (big.size() <= kLinkedPageBytes) big += "word word word word word word word word word word word word\n";
  pagetest::put(dir / "big.wml", big + "</p></card><card id=\"late\"><p/></card></wml>");

  CheckOptions options = options_for();
  options.page_path = dir / "t.wml";
  const std::string deck =
      linking({folders + "/p.wml#x", folders + "/p.wml#y", "big.wml#a", "big.wml#late", "big.wml#none"});
  ASSERT_GT(options.page_path.size() + folders.size(), 300u);
  EXPECT_EQ(
      messages_of(check(deck, options)),
      (std::vector<std::string>{
          "page-card-missing: no card \"y\" in \"" + folders + "/p.wml\"",
          "page-cut: no card \"late\" in the first 8 MiB of \"big.wml\", which is all the checker reads of a page",
          "page-cut: no card \"none\" in the first 8 MiB of \"big.wml\", which is all the checker reads of a page",
      }));
}

}  // namespace
}  // namespace wml::deck
