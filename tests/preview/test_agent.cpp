// The user agent and its screen: small decks, a list of keys, and the screen as text
// after them, as `wmlview --dump` prints it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "page_dir.h"
#include "wmlcore/codepage.h"
#include "wmlcore/convert.h"
#include "wmlpreview/agent.h"
#include "wmlpreview/layout.h"

namespace {

using namespace wml::preview;

// A deck of WML 1.1 around `body`.
std::string wml11(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n"
         "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">\n"
         "<wml>\n" +
         body + "\n</wml>\n";
}

// Writes `utf8` as a page file is stored: Windows-1251, Russian letters as references.
void put_page(const std::string& path, const std::string& utf8) {
  pagetest::put(path, wml::convert_ansi_to_wap(wml::utf8_to_cp1251(utf8)));
}

// A picture file of the table holds its size as "WxH" in place of an image.
std::optional<Pixels> fake_image(const std::string& path) {
  std::ifstream in(path);
  Pixels p;
  char x = 0;
  if (!(in >> p.width >> x >> p.height) || x != 'x') return std::nullopt;
  return p;
}

struct Case {
  const char* name;
  std::map<std::string, std::string> pages;  // file name to its text; "a.wml" is loaded
  const char* keys;
  const char* screen;
  std::map<std::string, std::string, std::less<>> variables = {};
  ScreenSize size = {128, 160};
};

std::string run(const Case& c) {
  pagetest::PageDir dir;
  for (const auto& [name, text] : c.pages) {
    std::filesystem::create_directories(std::filesystem::path(dir / name).parent_path());
    put_page(dir / name, text);
  }
  UserAgent agent(c.size, read_page_text, fake_image);
  const std::string path = dir / "a.wml";
  agent.load(load_deck(path, read_page_text(path).value()), {}, c.variables);
  play(agent, parse_keys(c.keys));
  return dump(layout(agent));
}

const std::string kTwoCards = wml11(R"~(<card id="one" title="Start">
<p>Welcome! <a href="#two">Next</a> <a href="#three">Third</a></p>
</card>
<card id="two" title="Two"><p>Card two</p></card>
<card id="three" title="Three"><p>Card three</p></card>)~");

// A PIN its format asks four digits for, a field that may stay empty though it has a
// format, and one that may not stay empty though it has none.
const std::string kRequired = wml11(R"~(<card id="ask" title="Form">
<do type="accept"><go href="#done"/></do>
<p><input name="pin" title="PIN" format="NNNN"/> <input name="opt" format="NN" emptyok="true"/>
<input name="note" emptyok="false"/></p></card>
<card id="done" title="Done"><p>$pin $note$opt</p></card>)~");

// Three dos: the second soft key opens a list of the last two.
const std::string kThreeActions = wml11(R"~(<card id="one" title="Menu">
<do type="accept" label="Ok"><go href="#one"/></do>
<do type="options" label="Help"><go href="#help"/></do>
<do type="x-info" label="About"><go href="#about"/></do>
<p>Three actions</p></card>
<card id="help" title="Help"><p>Helping</p></card>
<card id="about" title="About"><p>About us</p></card>)~");

// A name typed on one card and substituted into the next.
const std::string kAskName = wml11(R"~(<card id="ask" title="Name">
<do type="accept"><go href="#hello"/></do>
<p>Your name: <input name="who" maxlength="8"/></p></card>
<card id="hello" title="Hi $(who)"><p>Hello, $who! $$5</p></card>)~");

// A field of six characters with a title, and a password field after it.
const std::string kSizedField = wml11(R"~(<card id="ask" title="Form">
<p>Name: <input name="a" title="Your name" size="6"/> <input name="b" type="password"/></p></card>)~");

// Fields whose variables may be preset: each field's own value, one its format
// refuses, and formats of a fixed and of a bounded length.
const std::string kPresets = wml11(R"~(<card id="ask" title="Presets">
<p><input name="a" format="NNNN" value="0000"/> <input name="b" format="NNNN" value="12ab"/><br/>
<input name="c" format="2N"/> <input name="d" format="AA"/></p><p>$a $b $c $d.</p></card>)~");

// Lines that do not wrap, wider than the screen, under one that is not.
const std::string kWide = wml11(R"~(<card id="one" title="Wide"><p>Short</p>
<p mode="nowrap">A line much too long for the screen, and <br/>A line that is longer and longer still</p></card>)~");

const Case kCases[] = {
    {"TheFirstCardWithItsFirstLinkSelected",
     {{"a.wml", kTwoCards}},
     "",
     "        Start\n"
     "---------------------\n"
     "Welcome! >Next<\n"
     "[Third]\n"
     "---------------------\n"
     "\n"},
    {"ALinkIsFollowed",
     {{"a.wml", kTwoCards}},
     "down select",
     "        Three\n"
     "---------------------\n"
     "Card three\n"
     "---------------------\n"
     "\n"},
    {"BackReturnsToTheCardBefore",
     {{"a.wml", kTwoCards}},
     "select back",
     "        Start\n"
     "---------------------\n"
     "Welcome! >Next<\n"
     "[Third]\n"
     "---------------------\n"
     "\n"},
    {"BackPutsTheFocusOnTheLinkFollowed",
     {{"a.wml", kTwoCards}},
     "down select back",
     "        Start\n"
     "---------------------\n"
     "Welcome! [Next]\n"
     ">Third<\n"
     "---------------------\n"
     "\n"},
    {"ADoOnTheFirstSoftKey",
     {{"a.wml", wml11(R"~(<card id="one" title="Do">
<do type="accept" label="Onward"><go href="#two"/></do>
<p>Press the key</p></card>
<card id="two" title="Two"><p>Arrived</p></card>)~")}},
     "soft1",
     "         Two\n"
     "---------------------\n"
     "Arrived\n"
     "---------------------\n"
     "\n"},
    {"ACardDoOverridesTheTemplateDoOfItsName",
     {{"a.wml", wml11(R"~(<template>
<do type="accept" label="Home"><go href="#one"/></do>
<do type="prev" label="Back"><prev/></do>
</template>
<card id="one" title="One">
<do type="accept" label="Ahead"><go href="#two"/></do>
<p>First</p></card>
<card id="two" title="Two">
<do type="prev"><noop/></do>
<p>Second</p></card>)~")}},
     "soft1",
     "         Two\n"
     "---------------------\n"
     "Second\n"
     "---------------------\n"
     "Home\n"},
    {"TheTemplateDoStandsWhereNoCardDoOverridesIt",
     {{"a.wml", wml11(R"~(<template>
<do type="accept" label="Home"><go href="#one"/></do>
<do type="prev" label="Back"><prev/></do>
</template>
<card id="one" title="One">
<do type="accept" label="Ahead"><go href="#two"/></do>
<p>First</p></card>
<card id="two" title="Two"><p>Second</p></card>)~")}},
     "",
     "         One\n"
     "---------------------\n"
     "First\n"
     "---------------------\n"
     "Ahead            Back\n"},
    {"MoreThanTwoDosOpenAListOnTheSecondKey",
     {{"a.wml", kThreeActions}},
     "soft2 down select",
     "        About\n"
     "---------------------\n"
     "About us\n"
     "---------------------\n"
     "\n"},
    {"TheListOfTheSecondKey",
     {{"a.wml", kThreeActions}},
     "soft2 down",
     "       Options\n"
     "---------------------\n"
     " Help\n"
     ">About<\n"
     "---------------------\n"
     "Select           Back\n"},
    {"AnInputsValueIsSubstitutedIntoTheNextCard",
     {{"a.wml", kAskName}},
     "text:Иван",
     "        Name\n"
     "---------------------\n"
     "Your name: >Иван<\n"
     "---------------------\n"
     "OK\n"},
    {"AnInputsValueIsSubstitutedIntoTheNextCardAfterTheKey",
     {{"a.wml", kAskName}},
     "text:Иван soft1",
     "       Hi Иван\n"
     "---------------------\n"
     "Hello, Иван! $5\n"
     "---------------------\n"
     "\n"},
    {"TextInQuotesTypesItsSpaces",
     {{"a.wml", kAskName}},
     "text:\"Иван Петров\"",
     "        Name\n"
     "---------------------\n"
     "Your name: >Иван Пет<\n"
     "---------------------\n"
     "OK\n"},
    {"BackInAFieldWithTextErasesItsLastCharacter",
     {{"a.wml", kAskName}},
     "text:Иван soft1 back back",
     "        Name\n"
     "---------------------\n"
     "Your name: >Ива<\n"
     "---------------------\n"
     "OK\n"},
    {"AnInputKeepsToItsFormatAndLength",
     {{"a.wml", wml11(R"~(<card id="ask" title="PIN">
<p><input name="pin" format="*N" maxlength="4" type="password"/> $pin</p></card>)~")}},
     "text:12a345",
     "         PIN\n"
     "---------------------\n"
     ">****< 1234\n"
     "---------------------\n"
     "\n"},
    {"AnInputWritesItsFormatsLiteralsAndShowsWhatItStillAsks",
     {{"a.wml", wml11(R"~(<card id="ask" title="Date">
<p><input name="d" format="NN\-NN"/> <input name="e" format="NNN"/> $d</p></card>)~")}},
     "text:1234x down text:7",
     "        Date\n"
     "---------------------\n"
     "[12-34] >7__< 12-34\n"
     "---------------------\n"
     "\n"},
    {"AFieldShowsItsFormatsLiteralsBeforeTypingStarts",
     {{"a.wml", wml11(R"~(<card id="ask" title="Phone">
<p><input name="t" format="\+NNN"/> <input name="d" format="NN\-NN"/></p></card>)~")}},
     "down text:1",
     "        Phone\n"
     "---------------------\n"
     "[+___] >1_-__<\n"
     "---------------------\n"
     "\n"},
    {"APresetValueTheFormatRefusesIsUnsetAndTheFieldsValueUsed",
     {{"a.wml", kPresets}},
     "",
     "       Presets\n"
     "---------------------\n"
     ">0000< [____]\n"
     "[12] [__]\n"
     "0000 12 .\n"
     "---------------------\n"
     "\n",
     {{"a", "12ab"}, {"b", "123"}, {"c", "12"}, {"d", "1"}}},
    {"ASelectSetsItsVariable",
     {{"a.wml", wml11(R"~(<card id="pick" title="Colour">
<do type="accept"><go href="#show"/></do>
<p><select name="c" iname="ci"><option value="r">Red</option><option value="g">Green</option></select></p></card>
<card id="show" title="Chosen"><p>$c as $ci</p></card>)~")}},
     "select down select soft1",
     "       Chosen\n"
     "---------------------\n"
     "g as 2\n"
     "---------------------\n"
     "\n"},
    {"ASelectsListShowsItsChoice",
     {{"a.wml", wml11(R"~(<card id="pick" title="Colour">
<p><select name="c" title="Colours" multiple="true" value="g;b"><option value="r">Red</option>
<option value="g">Green</option><option value="b">Blue</option></select></p></card>)~")}},
     "select up select",
     "       Colours\n"
     "---------------------\n"
     ">* Red<\n"
     " * Green\n"
     " * Blue\n"
     "---------------------\n"
     "OK               Back\n"},
    {"AnOptionsOnpickRuns",
     {{"a.wml", wml11(R"~(<card id="pick" title="Go to">
<p><select><option onpick="#far">Far</option><option onpick="#near">Near</option></select></p></card>
<card id="far" title="Far"><p>Far away</p></card>
<card id="near" title="Near"><p>Close by</p></card>)~")}},
     "select down select",
     "        Near\n"
     "---------------------\n"
     "Close by\n"
     "---------------------\n"
     "\n"},
    {"ATimerFires",
     {{"a.wml", wml11(R"~(<card id="splash" title="Splash" ontimer="#main">
<timer value="30"/><p>Loading</p></card>
<card id="main" title="Main"><p>Ready</p></card>)~")}},
     "",
     "        Main\n"
     "---------------------\n"
     "Ready\n"
     "---------------------\n"
     "\n"},
    {"ATimerKeepsItsTimeInItsVariable",
     {{"a.wml", wml11(R"~(<card id="wait" title="Wait">
<onevent type="ontimer"><go href="#done"/></onevent>
<timer name="t" value="$(start)"/><p>Waiting</p></card>
<card id="done" title="Done"><p>t=$t</p></card>)~")}},
     "",
     "        Done\n"
     "---------------------\n"
     "t=0\n"
     "---------------------\n"
     "\n",
     {{"start", "5"}}},
    {"ALinkToAnotherPageFile",
     {{"a.wml", wml11(R"~(<card id="one" title="Here"><p><a href="sub/b.wml#deep">Over there</a></p></card>)~")},
      {"sub/b.wml", wml11(R"~(<card id="top" title="B top"><p>Top</p></card>
<card id="deep" title="B deep"><p>Deep in <a href="../a.wml">a</a></p></card>)~")}},
     "select",
     "       B deep\n"
     "---------------------\n"
     "Deep in >a<\n"
     "---------------------\n"
     "\n"},
    {"BackAcrossPageFiles",
     {{"a.wml", wml11(R"~(<card id="one" title="Here"><p><a href="b.wml">Over there</a></p></card>)~")},
      {"b.wml", wml11(R"~(<card id="top" title="B top"><p>Top</p></card>)~")}},
     "select back",
     "        Here\n"
     "---------------------\n"
     ">Over there<\n"
     "---------------------\n"
     "\n"},
    {"AMissingPageFileIsNamedOnTheStatusLine",
     {{"a.wml", wml11(R"~(<card id="one" title="Here"><p><a href="gone.wml">Gone</a></p></card>)~")}},
     "select",
     "        Here\n"
     "---------------------\n"
     ">Gone<\n"
     "---------------------\n"
     "\n"
     "Not found: gone.wml\n"},
    {"ACallToAScriptIsNamedAndNotRun",
     {{"a.wml", wml11(R"~(<card id="one" title="Here"><p><a href="calc.wmls#add($(x),2)">Add</a></p></card>)~")},
      {"calc.wmls", "extern function add(a, b) { return a + b; }"}},
     "select",
     "        Here\n"
     "---------------------\n"
     ">Add<\n"
     "---------------------\n"
     "\n"
     "WMLScript is not run here: calc.wmls#add(5,2)\n",
     {{"x", "5"}}},
    {"ARequestElsewhereIsOnlyDescribed",
     {{"a.wml", wml11(R"~(<card id="one" title="Form">
<do type="accept"><go href="http://example.com/send" method="post">
<postfield name="name" value="$(n:noesc)"/><postfield name="q" value="a b"/></go></do>
<p><a href="http://example.com/find?x=$(n)">Find</a> <a href="tel:+12345">Call</a></p></card>)~")}},
     "soft1",
     "        Form\n"
     "---------------------\n"
     ">Find< [Call]\n"
     "---------------------\n"
     "OK\n"
     "POST http://example.com/send name=%D0%AF%20%D1%8F&q=a%20b\n",
     {{"n", "Я я"}}},
    {"ACallLinkAsksToCallAndRequestsNothing",
     {{"a.wml", wml11(R"~(<card id="one" title="Call"><p><a href="tel:%2B7$(n)">Shop</a>
<a href="wtai://wp/mc;112">Help</a></p></card>)~")}},
     "select",
     "        Call\n"
     "---------------------\n"
     ">Shop< [Help]\n"
     "---------------------\n"
     "\n"
     "Call +7495?\n",
     {{"n", "495"}}},
    {"AWtaiCallAsksToo",
     {{"a.wml", wml11(R"~(<card id="one" title="Call"><p><a href="WTAI://wp/mc;112">Help</a></p></card>)~")}},
     "select",
     "        Call\n"
     "---------------------\n"
     ">Help<\n"
     "---------------------\n"
     "\n"
     "Call 112?\n"},
    {"AGetElsewhereCarriesItsEscapedVariable",
     {{"a.wml",
       wml11(R"~(<card id="one" title="Form"><p><a href="http://example.com/find?x=$(n)">Find</a></p></card>)~")}},
     "select",
     "        Form\n"
     "---------------------\n"
     ">Find<\n"
     "---------------------\n"
     "\n"
     "GET http://example.com/find?x=a%26b\n",
     {{"n", "a&b"}}},
    {"OnEnterForwardRunsAndSetsItsVariables",
     {{"a.wml", wml11(R"~(<card id="one" title="One"><p><a href="#two">Two</a></p></card>
<card id="two" title="Two">
<onevent type="onenterforward"><refresh><setvar name="seen" value="yes"/></refresh></onevent>
<onevent type="onenterbackward"><go href="#one"/></onevent>
<p>Seen: $seen</p></card>)~")}},
     "select",
     "         Two\n"
     "---------------------\n"
     "Seen: yes\n"
     "---------------------\n"
     "\n"},
    {"NewcontextEmptiesTheVariablesAndTheHistory",
     {{"a.wml", wml11(R"~(<card id="one" title="One"><p><a href="#two">Two $x</a></p></card>
<card id="two" title="Two" newcontext="true"><p>x=$x.</p></card>)~")}},
     "select back",
     "         Two\n"
     "---------------------\n"
     "x=.\n"
     "---------------------\n"
     "\n",
     {{"x", "1"}}},
    {"EventsInARingStop",
     {{"a.wml", wml11(R"~(<card id="one" title="One" onenterforward="#two"><p>One</p></card>
<card id="two" title="Two" onenterforward="#one"><p>Two</p></card>)~")}},
     "",
     "         One\n"
     "---------------------\n"
     "One\n"
     "---------------------\n"
     "\n"
     "Stopped: the deck's events lead round in a ring\n"},
    {"LinesAreAlignedAndNowrapIsCut",
     {{"a.wml", wml11(R"~(<card id="one" title="Layout">
<p align="center">Middle</p><p align="right">Right</p>
<p mode="nowrap">A line much too long for the screen</p>
<p>still not wrapped, as before</p><p mode="wrap">wrapped again because asked to</p></card>)~")}},
     "",
     "       Layout\n"
     "---------------------\n"
     "       Middle\n"
     "                Right\n"
     "A line much too long\n"
     "still not wrapped, as\n"
     "wrapped again because\n"
     "asked to\n"
     "---------------------\n"
     "\n"},
    {"RightScrollsALineThatDoesNotWrapSideways",
     {{"a.wml", kWide}},
     "right",
     "        Wide\n"
     "---------------------\n"
     "Short\n"
     "h too long for the sc\n"
     "t is longer and longe\n"
     "---------------------\n"
     "\n"},
    {"RightStopsAtTheEndOfTheWidestLine",
     {{"a.wml", kWide}},
     "right right right",
     "        Wide\n"
     "---------------------\n"
     "Short\n"
     "g for the screen, and\n"
     "nger and longer still\n"
     "---------------------\n"
     "\n"},
    {"LeftScrollsBack",
     {{"a.wml", kWide}},
     "right left",
     "        Wide\n"
     "---------------------\n"
     "Short\n"
     "A line much too long\n"
     "A line that is longer\n"
     "---------------------\n"
     "\n"},
    {"RightPagesACardWhoseLinesFit",
     {{"a.wml",
       wml11(R"~(<card id="one" title="Long"><p>1<br/>2<br/>3<br/>4<br/>5<br/>6<br/>7<br/>8<br/>9</p></card>)~")}},
     "right",
     "      Long\n"
     "----------------\n"
     "3\n"
     "4\n"
     "5\n"
     "6\n"
     "7\n"
     "8\n"
     "9\n"
     "----------------\n"
     "\n",
     {},
     {96, 90}},
    {"ATableInItsColumnsAndAnImageByItsAlt",
     {{"a.wml", wml11(R"~(<card id="one" title="Table">
<p><table columns="2"><tr><td>Name</td><td>Телефон</td></tr>
<tr><td>Иван Петрович</td><td>12345</td></tr></table>
<img src="missing.png" alt="[logo]"/> <b>bold</b><br/><br/>end</p></card>)~")}},
     "",
     "        Table\n"
     "---------------------\n"
     "Name       Телефон\n"
     "Иван Петр… 12345\n"
     "[logo] bold\n"
     "\n"
     "end\n"
     "---------------------\n"
     "\n"},
    {"ATablesColumnsAlignAsItsAlignSays",
     {{"a.wml", wml11(R"~(<card id="one" title="Prices">
<p><table columns="3" align="LCR"><tr><td>Tea</td><td>hot</td><td>5</td></tr>
<tr><td>Coffee</td><td>cold</td><td>120</td></tr><tr><td>Juice</td><td>x</td></tr></table></p></card>)~")}},
     "",
     "       Prices\n"
     "---------------------\n"
     "Tea     hot        5\n"
     "Coffee  cold     120\n"
     "Juice    x\n"
     "---------------------\n"
     "\n"},
    {"ImagesTakeTheRowsOfTheirWrittenSizeAndSpace",
     {{"a.wml", wml11(R"~(<card id="one" title="Images">
<p align="center"><img src="logo.png" alt="A" width="50%"/></p>
<p><img src="logo.png" alt="B" height="11" hspace="12" vspace="5"/></p>
<p><img localsrc="phone" src="none.png" alt="C"/> <img localsrc="unknown" src="logo.png" alt="D"/></p></card>)~")},
      {"logo.png", "40x22"},
      {"phone.gif", "12x11"}},
     "",
     "       Images\n"
     "---------------------\n"
     "     {A}\n"
     "\n"
     "\n"
     "\n"
     "\n"
     "  {B}\n"
     "\n"
     "{C}\n"
     "D\n"
     "---------------------\n"
     "\n"},
    // A picture's header may claim any size: one as tall as an int holds takes more
    // rows than a card has, drawn as it is or at a width written.
    {"APictureTallerThanAnyCardStopsTheDeck",
     {{"a.wml", wml11(R"~(<card id="one" title="Tall"><p><img src="tall.png" alt="T"/></p></card>)~")},
      {"tall.png", "1x2147483647"}},
     "",
     "       Stopped\n"
     "---------------------\n"
     "Stopped: the card is\n"
     "longer than 65536\n"
     "characters\n"
     "---------------------\n"
     "\n"},
    {"APictureTallerThanAnyCardAtAWrittenWidthStopsTheDeck",
     {{"a.wml", wml11(R"~(<card id="one" title="Tall"><p><img src="tall.png" alt="T" width="100"/></p></card>)~")},
      {"tall.png", "1x2147483647"}},
     "",
     "       Stopped\n"
     "---------------------\n"
     "Stopped: the card is\n"
     "longer than 65536\n"
     "characters\n"
     "---------------------\n"
     "\n"},
    {"APictureInALinkIsShownAndMarkedAsTheLink",
     {{"a.wml", wml11(R"~(<card id="one" title="Pictures">
<p><a href="#two"><img src="logo.png" alt="The logo of the shop in Moscow"/></a></p>
<p><a href="#two"><img src="none.png" alt="No"/></a> <a href="#two"><img src="dot.png" alt="D"/> Home</a>
<a href="#two">Top <img src="dot.png" alt="E"/></a></p></card>
<card id="two" title="Two"><p>Two</p></card>)~")},
      {"logo.png", "40x22"},
      {"dot.png", "12x11"}},
     "down",
     "      Pictures\n"
     "---------------------\n"
     "[{The logo of the sh…\n"
     "\n"
     ">No<\n"
     "[{D}]\n"
     "[Home] [Top]\n"
     "[{E}]\n"
     "---------------------\n"
     "\n"},
    {"AnImageShowsTheFileItsVariablesNameOnceTyped",
     {{"a.wml", wml11(R"~(<card id="one" title="Pick">
<p><input name="p"/></p><p><img src="$(p).png" alt="pic"/> <img localsrc="$(p)" src="none.png" alt="own"/></p></card>)~")},
      {"dot.png", "12x11"}},
     "text:dot",
     "        Pick\n"
     "---------------------\n"
     ">dot<\n"
     "{pic}\n"
     "{own}\n"
     "---------------------\n"
     "\n"},
    {"AFieldShowsItsSizeAndIsNamedInTheTitleBarWhileTyped",
     {{"a.wml", kSizedField}},
     "text:Ив",
     "      Your name\n"
     "---------------------\n"
     "Name: >Ив    < [_]\n"
     "---------------------\n"
     "\n"},
    {"AnEmptyFieldShowsWhereTypingStarts",
     {{"a.wml", kSizedField}},
     "text:Иванович down",
     "        Form\n"
     "---------------------\n"
     "Name: [анович] >_<\n"
     "---------------------\n"
     "\n"},
    {"AGoWaitsForAFieldItsFormatAsksFor",
     {{"a.wml", kRequired}},
     "text:12 soft1",
     "         PIN\n"
     "---------------------\n"
     ">12__< [__] [_]\n"
     "---------------------\n"
     "OK\n"
     "Entry incomplete: PIN\n"},
    {"AGoWaitsForAFieldThatMayNotBeEmpty",
     {{"a.wml", kRequired}},
     "text:1234 soft1",
     "         PIN\n"
     "---------------------\n"
     ">1234< [__] [_]\n"
     "---------------------\n"
     "OK\n"
     "Entry required: note\n"},
    {"AGoLeavesOnceTheFieldsAreFilledIn",
     {{"a.wml", kRequired}},
     "text:1234 down down text:x soft1",
     "        Done\n"
     "---------------------\n"
     "1234 x\n"
     "---------------------\n"
     "\n"},
    {"AFieldsetsTitleStandsBeforeIt",
     {{"a.wml", wml11(R"~(<card id="one" title="Post">
<p>Top<fieldset title="Address">Street <input name="s"/></fieldset>after</p></card>)~")}},
     "",
     "        Post\n"
     "---------------------\n"
     "Top\n"
     "Address\n"
     "Street >_<\n"
     "after\n"
     "---------------------\n"
     "\n"},
    {"OptgroupsTitleTheirOptionsInTheList",
     {{"a.wml", wml11(R"~(<card id="one" title="Order">
<p><select name="d" title="Drinks"><optgroup title="Hot"><option value="t">Tea</option>
<option value="c">Coffee</option></optgroup><optgroup title="Cold"><option value="j">Juice</option></optgroup>
</select></p></card>)~")}},
     "select down",
     "       Drinks\n"
     "---------------------\n"
     " Hot\n"
     "  * Tea\n"
     ">   Coffee<\n"
     " Cold\n"
     "    Juice\n"
     "---------------------\n"
     "Select           Back\n"},
    {"ALongTitleAndSoftKeysAreShortenedToFit",
     {{"a.wml", wml11(R"~(<card id="one" title="Очень длинное название">
<do type="accept" label="Continue"><go href="#one"/></do><do type="prev" label="Cancel it"><prev/></do>
<p>Text</p></card>)~")}},
     "",
     "Очень длинное н…\n"
     "----------------\n"
     "Text\n"
     "----------------\n"
     "Contin…  Cancel…\n",
     {},
     {96, 65}},
    {"ALongOptionIsShortenedInItsList",
     {{"a.wml", wml11(R"~(<card id="one" title="Pick">
<p><select name="s"><option value="a">A choice far too long to fit</option><option value="b">B</option></select></p></card>)~")}},
     "select",
     "      Pick\n"
     "----------------\n"
     ">* A choice fa…<\n"
     "   B\n"
     "----------------\n"
     "Select      Back\n",
     {},
     {96, 65}},
    {"DownScrollsWhereNoLinkIsNear",
     {{"a.wml", wml11(R"~(<card id="one" title="Long"><p>1<br/>2<br/>3<br/>4<br/>5<br/>6<br/>7<br/>8<br/>
<a href="#one">link</a></p></card>)~")}},
     "down down down",
     "      Long\n"
     "----------------\n"
     "3\n"
     "4\n"
     "5\n"
     "6\n"
     "7\n"
     "8\n"
     ">link<\n"
     "----------------\n"
     "\n",
     {},
     {96, 90}},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Screens : public testing::TestWithParam<Case> {};

TEST_P(Screens, AfterTheKeys) { EXPECT_EQ(run(GetParam()), GetParam().screen); }

// A deck that is not well-formed shows where it breaks instead of a card, and
// comes back as soon as the page is mended.
TEST(BrokenDeck, ShowsItsFirstErrorWithLineAndColumnUntilMended) {
  pagetest::PageDir dir;
  const std::string path = dir / "a.wml";
  put_page(path, wml11("<card id=\"one\" title=\"Один\"><p>Текст</card>"));
  UserAgent agent({128, 160}, read_page_text);
  agent.load(load_deck(path, read_page_text(path).value()));
  const std::string screen = dump(layout(agent));
  EXPECT_TRUE(screen.starts_with("        Error\n---------------------\nLine 4, column "));
  EXPECT_EQ(agent.soft_keys().first, std::nullopt);

  put_page(path, wml11("<card id=\"one\" title=\"Один\"><p>Текст</p></card>"));
  agent.reload(load_deck(path, read_page_text(path).value()));
  EXPECT_EQ(dump(layout(agent)), "        Один\n---------------------\nТекст\n---------------------\n\n");
}

// A save that keeps the card keeps the variables and where the user is; one that
// drops the card starts the deck over.
TEST(Reload, KeepsTheCardAndItsVariablesWhileTheCardIsThere) {
  pagetest::PageDir dir;
  const std::string path = dir / "a.wml";
  const auto deck = [](const std::string& second) {
    return wml11(R"~(<card id="one" title="One"><p><input name="v"/> <a href="#two">Two</a></p></card>)~" + second);
  };
  put_page(path, deck(R"~(<card id="two" title="Two"><p>v is $v</p></card>)~"));
  UserAgent agent({128, 160}, read_page_text);
  agent.load(load_deck(path, read_page_text(path).value()));
  play(agent, parse_keys("text:kept down select"));
  ASSERT_EQ(agent.state().history.back().second, "two");

  put_page(path, deck(R"~(<card id="two" title="Two again"><p>v still $v</p></card>)~"));
  agent.reload(load_deck(path, read_page_text(path).value()));
  EXPECT_EQ(dump(layout(agent)), "      Two again\n---------------------\nv still kept\n---------------------\n\n");
  EXPECT_EQ(agent.state().history.size(), 2u);

  put_page(path, wml11(R"~(<card id="one" title="One"><p><input name="v"/></p></card>)~"));
  agent.reload(load_deck(path, read_page_text(path).value()));
  EXPECT_EQ(agent.state().history.back().second, "one");
  EXPECT_EQ(agent.variable("v"), "");
}

// A card asked for that the deck lacks is named on the status line over the first card.
TEST(Start, ACardTheDeckLacksIsNamedOnTheStatusLine) {
  pagetest::PageDir dir;
  const std::string path = dir / "a.wml";
  put_page(path, kTwoCards);
  for (const auto& [card, title, status] :
       {std::tuple{"three", "Three", ""}, {"nosuch", "Start", "No card #nosuch"}, {"", "Start", ""}}) {
    UserAgent agent({128, 160}, read_page_text);
    agent.load(load_deck(path, read_page_text(path).value()), card);
    EXPECT_EQ(agent.title(), title) << card;
    EXPECT_EQ(agent.state().status, status) << card;
  }
}

// A click on a field of a line scrolled sideways keeps the line where it is.
TEST(Screen, AClickKeepsALineScrolledSideways) {
  pagetest::PageDir dir;
  const std::string path = dir / "a.wml";
  put_page(
      path,
      wml11(R"~(<card id="one"><p mode="nowrap">A line much too long for the screen <input name="v"/></p></card>)~"));
  UserAgent agent({128, 160}, read_page_text);
  agent.load(load_deck(path, read_page_text(path).value()));
  agent.press(Key::Right);
  ASSERT_GT(agent.screen().left, 0);
  const int left = agent.screen().left;
  agent.activate(0);
  EXPECT_EQ(agent.screen().left, left);
  EXPECT_EQ(agent.state().focus, std::optional<std::size_t>(0));
}

// A picture lower than its rows stands at their top, middle or bottom as its align says.
TEST(Images, AlignPlacesAPictureInTheHeightOfItsRows) {
  pagetest::PageDir dir;
  pagetest::put(dir / "dot.png", "12x5");
  const std::string path = dir / "a.wml";
  for (const auto& [align, y] :
       {std::pair{" align=\"top\"", 0}, {" align=\"middle\"", 3}, {" align=\"bottom\"", 6}, {"", 6}}) {
    put_page(path, wml11(std::string(R"~(<card id="one"><p><img src="dot.png" alt=".")~") + align + "/></p></card>"));
    UserAgent agent({128, 160}, read_page_text, fake_image);
    agent.load(load_deck(path, read_page_text(path).value()));
    const Screen screen = layout(agent);
    ASSERT_EQ(screen.pictures.size(), 1u) << align;
    EXPECT_EQ(screen.pictures[0].y, y) << align;
  }
}

// The screen kept between keys names the focused field in its title bar, and the
// card again once the focus has moved off it, as the screen laid out afresh does.
TEST(Screen, TheTitleBarFollowsTheFocusOntoAFieldAndOff) {
  pagetest::PageDir dir;
  const std::string path = dir / "a.wml";
  put_page(path, kSizedField);
  UserAgent agent({128, 160}, read_page_text);
  agent.load(load_deck(path, read_page_text(path).value()));
  EXPECT_EQ(agent.screen().title, "Your name");
  for (const auto& [key, title] : {std::pair{Key::Down, "Form"}, {Key::Up, "Your name"}}) {
    agent.press(key);
    EXPECT_EQ(agent.screen().title, title);
    EXPECT_EQ(agent.screen().title, layout(agent).title);
  }
}

TEST(Keys, AListOfKeysIsReadAndAnUnknownWordRefused) {
  const auto steps = parse_keys("up  down select text:Да soft2 back");
  ASSERT_EQ(steps.size(), 6u);
  EXPECT_EQ(steps[0].key, Key::Up);
  EXPECT_EQ(steps[2].key, Key::Select);
  EXPECT_EQ(steps[3].key, std::nullopt);
  EXPECT_EQ(steps[3].text, "Да");
  EXPECT_EQ(steps[5].key, Key::Back);
  EXPECT_THROW(parse_keys("down enter"), std::invalid_argument);

  const auto quoted = parse_keys("text:\"Да и нет\" select text:\" \"");
  ASSERT_EQ(quoted.size(), 3u);
  EXPECT_EQ(quoted[0].text, "Да и нет");
  EXPECT_EQ(quoted[1].key, Key::Select);
  EXPECT_EQ(quoted[2].text, " ");
  EXPECT_THROW(parse_keys("text:\"no end"), std::invalid_argument);
}

// Labels are shortened only as far as they must be: a short one stays whole.
TEST(SoftKeys, AShortLabelStaysWholeBesideALongOne) {
  const struct {
    std::u32string first, second;
    std::size_t cells;
    std::u32string fitted_first, fitted_second;
  } cases[] = {
      {U"OK", U"Back", 16, U"OK", U"Back"},
      {U"OK", U"Cancel the order", 16, U"OK", U"Cancel the o…"},
      {U"Send the order", U"Back", 16, U"Send the o…", U"Back"},
      {U"Continue", U"Cancel it", 16, U"Contin…", U"Cancel…"},
      {U"A label far too long", U"", 16, U"A label far too…", U""},
  };
  for (const auto& c : cases) {
    const auto [first, second] = fit_soft_keys(c.first, c.second, c.cells);
    EXPECT_EQ(first, c.fitted_first);
    EXPECT_EQ(second, c.fitted_second);
  }
}

TEST(Sizes, WxHWithinBoundsIsASize) {
  EXPECT_EQ(parse_size("96x65"), (ScreenSize{96, 65}));
  EXPECT_EQ(parse_size("240x320"), (ScreenSize{240, 320}));
  for (const char* bad : {"96", "x65", "96x", "96X65", "8x8", "96x65x1", "2000x100", "-96x65"})
    EXPECT_EQ(parse_size(bad), std::nullopt) << bad;
}

INSTANTIATE_TEST_SUITE_P(Decks, Screens, testing::ValuesIn(kCases), [](const auto& row) { return row.param.name; });

}  // namespace
