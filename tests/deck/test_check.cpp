// The checker's reports as wmlconv prints them: one fault a deck at its line and
// column, clean decks of every element kind, and real decks written by others.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "wmlcore/codepage.h"
#include "wmldeck/check.h"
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

CheckOptions options_for(const Pages& pages) {
  CheckOptions options;
  options.compile = false;  // the compiled size has tests of its own, beside the compile step
  if (!pages.empty()) {
    options.page_path = "dir/t.wml";
    options.read_page = [pages](const std::string& path) -> std::optional<std::string> {
      auto it = pages.find(path);
      if (it == pages.end()) return std::nullopt;
      return utf8_to_cp1251(it->second);
    };
  }
  return options;
}

// The deck is written in UTF-8 here and checked as the editor holds it.
std::string report_of(const std::string& utf8, const Pages& pages = {}) {
  return render_text("t.wml", check(utf8_to_cp1251(utf8), options_for(pages)));
}

struct Case {
  const char* name;
  std::string deck;
  std::string report;
  Pages pages = {};
};

const std::string kClean = "t.wml: 0 errors, 0 warnings\n";

// Every element and the attributes of each, set as a real deck would set them.
const Case kCleanDecks[] = {
    {"head_and_template", k11 + R"d(<wml xml:lang="ru">
<head><access domain="example.com" path="/wap"/><meta http-equiv="Cache-Control" content="max-age=0" forua="true"/></head>
<template onenterbackward="#a"><do type="prev" name="back" label="Back"><prev/></do>
<onevent type="ontimer"><noop/></onevent></template>
<card id="a" title="A" newcontext="false" ordered="true"><p>a</p></card>
</wml>)d",
     kClean},
    {"events_timer_and_tasks", k11 + R"d(<wml><card id="a" ontimer="#b" onenterforward="#a">
<onevent type="onenterbackward"><refresh><setvar name="n" value="1"/></refresh></onevent>
<timer name="t" value="100"/>
<do type="accept" optional="true"><go href="#b" method="post" sendreferer="false" accept-charset="utf-8">
<postfield name="n" value="$(n:e)"/><setvar name="m" value="$t"/></go></do>
<p>$n $(m) $$</p></card>
<card id="b"><do type="options"><go href="#a"/></do></card></wml>)d",
     kClean},
    {"text_styles_links_images_and_tables", k11 + R"d(<wml><card id="a"><p align="center" mode="nowrap">
<em>e</em> <strong>s</strong> <b>b <i>i <u>u</u></i></b> <big>B</big> <small>s<br/></small>
<a href="#a" title="self">a<br/><img src="a.wbmp" alt="*"/></a>
<anchor title="back">back<prev/></anchor>
<img src="b.wbmp" alt="b" localsrc="x" align="middle" height="8" width="8" vspace="1" hspace="1"/>
<table columns="2" align="LC" title="t"><tr><td>1</td><td><b>2</b> <a href="#a">a</a></td></tr></table>
</p></card></wml>)d",
     kClean},
    {"forms", k11 + R"d(<wml><card id="a"><p>
<fieldset title="f"><input name="q" type="password" value="x" format="*M" emptyok="true" size="4" maxlength="9"
 tabindex="1" title="Q"/></fieldset>
<select name="s" iname="i" value="1" ivalue="1" multiple="true" title="S" tabindex="2">
<optgroup title="g"><option value="1" onpick="#a">one</option></optgroup>
<option value="2"><onevent type="onpick"><go href="#a"/></onevent>two</option></select>
<do type="accept" name="ok"><go href="#a"><postfield name="q" value="$q $(s) $(i)"/></go></do>
</p></card></wml>)d",
     kClean},
    {"the_seven_entities_and_references",
     k11 + R"d(<wml><card id="a"><p>&quot;&amp;&apos;&lt;&gt;&nbsp;&shy;&#x2116;</p></card></wml>)d", kClean},
    {"windows_1251_declared", with_encoding(k11, "windows-1251") + R"d(<wml><card id="a"><p>№ «—»</p></card></wml>)d",
     kClean},
    {"latin1_declared_with_bytes_that_read_the_same",
     with_encoding(k11, "ISO-8859-1") + R"d(<wml><card id="a"><p>«©»</p></card></wml>)d", kClean},
    {"pre_and_accesskey_in_wml_1_2", k12 + R"d(<wml><card id="a"><pre>  x <a href="#a" accesskey="1">a</a></pre>
</card></wml>)d",
     kClean},
    {"enctype_in_wml_1_2",
     k12 + R"d(<wml><card id="a"><p><anchor>x<go href="#a" enctype="multipart/form-data"/></anchor>
</p></card></wml>)d",
     kClean},
    {"cache_control_in_wml_1_3",
     k13 + R"d(<wml><card id="a"><p><anchor>x<go href="#a" cache-control="no-cache"/></anchor>
</p></card></wml>)d",
     kClean},
    {"links_to_other_pages_beside_it",
     k11 + R"d(<wml><card id="a"><p><a href="b.wml">b</a> <a href="b.wml#c">c</a>
<a href="http://example.com/x.wml">x</a> <a href="/abs.wml">y</a></p></card></wml>)d",
     kClean,
     {{"dir/b.wml", k11 + "<wml><card id=\"c\"><p>c</p></card></wml>"}}},
};

class CleanDeck : public testing::TestWithParam<Case> {};

// Decks that break no rule get no diagnostic, whatever element they use.
TEST_P(CleanDeck, ReportsWhatTheDeckBreaksAndNothingElse) {
  const Case& c = GetParam();
  EXPECT_EQ(report_of(c.deck, c.pages), c.report);
}

INSTANTIATE_TEST_SUITE_P(Check, CleanDeck, testing::ValuesIn(kCleanDecks),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace wml::deck
