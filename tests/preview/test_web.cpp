// The form data a request carries, in the charset it is sent in, and the names of
// schemes and charsets the agent decides by.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wmlpreview/agent.h"
#include "wmlpreview/layout.h"
#include "wmlpreview/picture_budget.h"
#include "wmlpreview/screen.h"
#include "wmlpreview/web.h"

namespace {

using wml::preview::encode_form;
using Fields = std::vector<std::pair<std::string, std::string>>;

struct FormCase {
  Fields fields;
  const char* charset;
  const char* sent;
};

TEST(FormData, IsEachCharactersBytesInTheCharsetGiven) {
  const FormCase cases[] = {
      {{{"q", "ц"}}, "windows-1251", "q=%F6"},
      {{{"q", "ц"}}, "utf-8", "q=%D1%86"},
      {{{"q", "ц"}}, "ISO-8859-5", "q=%E6"},
      {{{"имя", "Да нет"}, {"b", "a&b=c+d"}}, "windows-1251", "%E8%EC%FF=%C4%E0+%ED%E5%F2&b=a%26b%3Dc%2Bd"},
      // A character the charset lacks goes as the reference a browser sends for it.
      {{{"q", "ц中"}}, "windows-1251", "q=%F6%26%2320013%3B"},
      // A charset this system cannot write: UTF-8.
      {{{"q", "ц"}}, "x-no-such-charset", "q=%D1%86"},
      {{{"safe", "Az09-._*~"}}, "utf-8", "safe=Az09-._*%7E"},
      {{}, "utf-8", ""},
  };
  for (const FormCase& c : cases) EXPECT_EQ(encode_form(c.fields, c.charset), c.sent) << c.charset;
}

TEST(FormData, AnInvalidByteInAValueIsSentAsAQuestionMark) {
  EXPECT_EQ(encode_form({{"q",
                          "a\xFF"
                          "b"}},
                        "windows-1251"),
            "q=a%3Fb");
}

TEST(FormData, TakesTheFirstCharsetOfTheListThatCanBeWritten) {
  EXPECT_EQ(wml::preview::first_readable_charset("x-bogus, windows-1251 utf-8"), "windows-1251");
  EXPECT_EQ(wml::preview::first_readable_charset(" UTF-8"), "UTF-8");
  EXPECT_EQ(wml::preview::first_readable_charset("x-bogus"), "");
  EXPECT_EQ(wml::preview::first_readable_charset(""), "");
}

TEST(WebAddress, IsAnHttpSchemeWithAHost) {
  const std::pair<const char*, const char*> schemes[] = {
      {"http://host/x", "http"}, {"HTTPS://h", "https"}, {"tel:123", "tel"}, {"file:///etc", "file"},
      {"page.php?a=b:c", ""},    {"/x:y", ""},           {"#card", ""},      {"1http://x", ""},
  };
  for (const auto& [href, scheme] : schemes) EXPECT_EQ(wml::preview::scheme_of(href), scheme) << href;
  EXPECT_EQ(wml::preview::card_of("http://h/a.wml#two"), "two");
  EXPECT_EQ(wml::preview::card_of("b.php?x=1"), "");
  EXPECT_TRUE(wml::preview::is_web_address("http://127.0.0.1:8080/index.wml"));
  EXPECT_TRUE(wml::preview::is_web_address("https://host"));
  EXPECT_FALSE(wml::preview::is_web_address("http:relative"));
  EXPECT_FALSE(wml::preview::is_web_address("file:///x.wml"));
  EXPECT_FALSE(wml::preview::is_web_address("index.wml"));
}

// A server that answers every request with the same deck at "http://h/next.wml",
// and keeps what it was asked.
class FakeWeb : public wml::preview::Web {
public:
  std::vector<wml::preview::WebRequest> asked;
  wml::preview::WebPage fetch(const wml::preview::WebRequest& request) override {
    asked.push_back(request);
    return {deck_at("http://h/next.wml",
                    "<wml><card id=\"first\"><p>First</p></card><card id=\"c\"><p>Card c</p></card></wml>"),
            {}};
  }
  std::optional<std::string> picture(const std::string&, const std::string&) override { return std::nullopt; }

  static std::shared_ptr<const wml::preview::LoadedDeck> deck_at(const std::string& address, const std::string& text,
                                                                 const std::string& encoding = "utf-8") {
    auto deck = std::make_shared<wml::preview::LoadedDeck>(*wml::preview::load_deck({}, text));
    deck->path = address;
    deck->encoding = encoding;
    return deck;
  }
};

const char* const kServed =
    "<wml><card id=\"a\"><p>"
    "<a href=\"#other\">Here</a>"
    "<a href=\"b.php?x=1#c\">There</a>"
    "<anchor>Post<go href=\"p.php\" method=\"post\" accept-charset=\"x-bogus, koi8-r\" sendreferer=\"true\">"
    "<postfield name=\"q\" value=\"$(q)\"/></go></anchor>"
    "<a href=\"tel:123\">Call</a>"
    "<a href=\"calc.wmls#f()\">Script</a>"
    "</p></card><card id=\"other\" ontimer=\"http://elsewhere/t.wml\"><timer value=\"1\"/><p>Other</p></card></wml>";

// Which links of a deck from a server become requests, and what each asks for.
TEST(WebAgent, AsksTheWebForWhatLeavesTheDeckAndNothingElse) {
  const struct {
    const char* keys;
    const char* screen;  // a line the screen then shows
    const char* href;    // asked for; empty: nothing asked
    const char* method;
    const char* charset;
    bool followed;
  } cases[] = {
      {"select", "First", "http://elsewhere/t.wml", "GET", "utf-8", false},  // the timer of #other
      {"down select", "Card c", "b.php?x=1#c", "GET", "utf-8", true},
      {"down down select", "First", "p.php", "POST", "koi8-r", true},
      {"down down down select", "Call 123?", "", "", "", false},
      {"down down down down select", "WMLScript is not run here: calc.wmls#f()", "", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    FakeWeb web;
    wml::preview::UserAgent agent({240, 320}, wml::preview::read_page_text);
    agent.set_web(&web);
    agent.load(FakeWeb::deck_at("http://h/a/index.wml", kServed), {}, {{"q", "ц"}});
    wml::preview::play(agent, wml::preview::parse_keys(c.keys));
    EXPECT_NE(wml::preview::dump(agent.screen()).find(c.screen), std::string::npos)
        << wml::preview::dump(agent.screen());
    if (!*c.href) {
      EXPECT_TRUE(web.asked.empty());
      continue;
    }
    ASSERT_FALSE(web.asked.empty());
    const wml::preview::WebRequest& r = web.asked.back();
    EXPECT_EQ(r.href, c.href);
    EXPECT_EQ(r.base, "http://h/a/index.wml");
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.charset, c.charset);
    EXPECT_EQ(r.followed, c.followed);
  }
}

TEST(WebAgent, APostSendsItsFieldsAndTheReferer) {
  FakeWeb web;
  wml::preview::UserAgent agent({240, 320}, wml::preview::read_page_text);
  agent.set_web(&web);
  agent.load(FakeWeb::deck_at("http://h/a/index.wml", kServed, "windows-1251"), {}, {{"q", "ц"}});
  wml::preview::play(agent, wml::preview::parse_keys("down down select back"));
  ASSERT_EQ(web.asked.size(), 1u);
  const Fields fields = {{"q", "ц"}};
  EXPECT_EQ(web.asked[0].fields, fields);
  EXPECT_EQ(web.asked[0].referer, "http://h/a/index.wml");
  // Back shows the deck as it came, asking nothing again.
  EXPECT_EQ(agent.state().deck->path, "http://h/a/index.wml");
  EXPECT_EQ(web.asked.size(), 1u);
}

TEST(WebAgent, APageFileGoesToTheWebOnlyWithABase) {
  const char* const page = "<wml><card id=\"a\"><p><a href=\"b.php\">On</a></p></card></wml>";
  for (const std::string base : {"", "http://h/site/index.wml"}) {
    SCOPED_TRACE(base);
    FakeWeb web;
    wml::preview::UserAgent agent({240, 320}, wml::preview::read_page_text);
    agent.set_web(&web, base);
    agent.load(FakeWeb::deck_at("/nowhere/a.wml", page, {}));
    wml::preview::play(agent, wml::preview::parse_keys("select"));
    ASSERT_EQ(web.asked.size(), base.empty() ? 0u : 1u);
    if (base.empty()) continue;
    EXPECT_EQ(web.asked[0].base, base);
    EXPECT_EQ(web.asked[0].charset, "windows-1251");  // a page file's
  }
}

}  // namespace

// The pictures of one deck share one deadline: what one slow picture took, the next
// has not; a deck that comes starts it afresh.
TEST(PictureBudget, ThePicturesOfADeckShareOneDeadline) {
  using namespace std::chrono_literals;
  using wml::preview::kPicturesDeadlineMs;
  const auto t0 = wml::preview::PictureBudget::Clock::now();
  wml::preview::PictureBudget budget;
  EXPECT_EQ(budget.left_ms(t0), 0);  // no deck yet
  budget.start(t0);
  const struct {
    std::chrono::milliseconds after;
    int left;
  } cases[] = {
      {0ms, kPicturesDeadlineMs},
      {25000ms, kPicturesDeadlineMs - 25000},
      {std::chrono::milliseconds(kPicturesDeadlineMs - 1), 1},
      {std::chrono::milliseconds(kPicturesDeadlineMs), 0},
      {std::chrono::milliseconds(kPicturesDeadlineMs) * 60, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(budget.left_ms(t0 + c.after), c.left) << c.after.count();
  budget.start(t0 + 90s);
  EXPECT_EQ(budget.left_ms(t0 + 90s), kPicturesDeadlineMs);
}
