// What a deck can make the user agent hold: variables, history, the card laid out
// and the page read, each within what a phone had; a deck that goes past one stops
// with a message on the screen.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "page_dir.h"
#include "wmlpreview/agent.h"
#include "wmlpreview/layout.h"

namespace {

using namespace wml::preview;

std::string wml11(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n"
         "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">\n"
         "<wml>\n" +
         body + "\n</wml>\n";
}

std::size_t variable_bytes(const UserAgent& agent) {
  std::size_t n = 0;
  for (const auto& [name, value] : agent.state().variables) n += name.size() + value.size();
  return n;
}

std::string setvars(int count, const std::string& value) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "<setvar name=\"v" + std::to_string(i) + "\" value=\"" + value + "\"/>";
  return out;
}

struct Runaway {
  const char* name;
  std::string deck;
  const char* keys;
  const char* message;  // what the screen says, its words on one line
};

const Runaway kRunaways[] = {
    // Each entry doubles the value, and the ring of events runs 16 tasks deep.
    {"ARingOfEventsThatDoublesAVariable",
     wml11(R"~(<card id="a"><onevent type="onenterforward"><go href="#b"><setvar name="x" value="$(x)$(x)B"/></go>
</onevent><p>a</p></card>
<card id="b"><onevent type="onenterforward"><go href="#a"><setvar name="x" value="$(x)$(x)B"/></go></onevent>
<p>b</p></card>)~"),
     "", "Stopped: a setvar makes $(x) longer than 4096 bytes"},
    // A card whose timer comes back to it, adding to the value at every firing.
    {"ATimerThatGrowsAVariable", wml11(R"~(<card id="a"><onevent type="ontimer"><go href="#a">
<setvar name="x" value="$(x)0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"/>
</go></onevent><timer value="1"/><p>a</p></card>)~"),
     "", "Stopped: a setvar makes $(x) longer than 4096 bytes"},
    {"ManyVariablesTogether",
     wml11("<card id=\"a\"><p><a href=\"#b\">b</a></p></card><card id=\"b\"><onevent type=\"onenterforward\">"
           "<refresh>" +
           setvars(40, std::string(1000, 'x')) + "</refresh></onevent><p>b</p></card>"),
     "select", "Stopped: the variables would take more than 32768 bytes"},
    // Variables within their bounds, laid out a hundred times over.
    {"ACardTooLongToLayOut",
     wml11("<card id=\"a\"><onevent type=\"onenterforward\"><go href=\"#b\"><setvar name=\"x\" value=\"" +
           std::string(1000, 'x') + "\"/></go></onevent><p>a</p></card><card id=\"b\"><p>" +
           [] {
             std::string refs;
             for (int i = 0; i < 100; ++i) refs += "$(x) ";
             return refs;
           }() +
           "</p></card>"),
     "", "Stopped: the card is longer than 65536 characters"},
};

void PrintTo(const Runaway& r, std::ostream* os) { *os << r.name; }

class Runaways : public testing::TestWithParam<Runaway> {};

TEST_P(Runaways, StopWithAMessageWithinTheBounds) {
  pagetest::PageDir dir;
  const std::string path = dir / "a.wml";
  pagetest::put(path, GetParam().deck);
  UserAgent agent({128, 160}, read_page_text);
  agent.load(load_deck(path, read_page_text(path).value()));
  play(agent, parse_keys(GetParam().keys));
  const Screen screen = layout(agent);
  std::string words;
  for (std::size_t i = 2; i < screen.lines.size() + 2; ++i) {
    for (const Cell& c : screen.lines[i - 2]) words += static_cast<char>(c.ch);
    words += ' ';
  }
  EXPECT_EQ(screen.title, "Stopped");
  EXPECT_NE(words.find(GetParam().message), std::string::npos) << words;
  EXPECT_EQ(screen.soft1, "");
  EXPECT_LE(variable_bytes(agent), kMaxVariablesBytes);
  for (const auto& [name, value] : agent.state().variables) EXPECT_LE(value.size(), kMaxVariableBytes) << name;

  // Stopped, the deck takes no key; loaded again, it starts over.
  const auto before = agent.state().history;
  agent.press(Key::Back);
  agent.press(Key::Soft1);
  EXPECT_EQ(agent.state().history, before);
  agent.reload(load_deck(path, wml11("<card id=\"a\" title=\"Mended\"><p>a</p></card>")));
  EXPECT_EQ(agent.state().stopped, "");
  EXPECT_EQ(agent.title(), "Mended");
}

INSTANTIATE_TEST_SUITE_P(Decks, Runaways, testing::ValuesIn(kRunaways), [](const auto& row) { return row.param.name; });

// A phone's history is short: the oldest entries go, and back still returns
// through those kept.
TEST(History, KeepsTheLatestEntriesOnly) {
  pagetest::PageDir dir;
  const std::string path = dir / "a.wml";
  pagetest::put(path, wml11(R"~(<card id="a"><p><a href="#b">b</a></p></card>
<card id="b"><p><a href="#a">a</a></p></card>)~"));
  UserAgent agent({128, 160}, read_page_text);
  agent.load(load_deck(path, read_page_text(path).value()));
  for (int i = 0; i < 3 * static_cast<int>(kMaxHistory); ++i) agent.press(Key::Select);
  ASSERT_EQ(agent.state().history.size(), kMaxHistory);
  for (std::size_t i = 1; i < kMaxHistory; ++i) agent.press(Key::Back);
  EXPECT_EQ(agent.state().history.size(), 1u);
  EXPECT_EQ(agent.state().stopped, "");
}

// A field takes no more than a variable holds; what is typed past that is left out,
// a character never cut in half.
TEST(Typing, AFieldHoldsAVariablesWorth) {
  pagetest::PageDir dir;
  const std::string path = dir / "a.wml";
  pagetest::put(path, wml11(R"~(<card id="a"><p><input name="v"/></p></card>)~"));
  UserAgent agent({128, 160}, read_page_text);
  agent.load(load_deck(path, read_page_text(path).value()));
  std::string typed = "a";
  for (std::size_t i = 0; i < kMaxVariableBytes; ++i) typed += "Я";
  agent.type(typed);
  EXPECT_EQ(agent.variable("v"), typed.substr(0, kMaxVariableBytes - 1));
  EXPECT_EQ(agent.state().stopped, "");
}

// A page far larger than any phone takes is not read: a sparse file of 1 GiB costs
// nothing, and its size is named wherever it would have been shown.
TEST(Pages, APageLargerThanAnyPhoneTakesIsRefusedByItsSize) {
  pagetest::PageDir dir;
  const std::string huge = dir / "huge.wml";
  const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
  ::close(fd);
  EXPECT_EQ(read_page_text(huge), std::nullopt);
  const auto why = page_refusal(huge);
  ASSERT_TRUE(why);
  EXPECT_NE(why->find("1073741824 bytes"), std::string::npos) << *why;

  const auto refused = read_deck(huge);
  ASSERT_TRUE(refused->error);
  EXPECT_EQ(refused->error->message, *why);
  UserAgent agent({240, 320}, read_page_text);
  agent.load(refused);
  EXPECT_NE(dump(layout(agent)).find("The page is 1073741824 bytes"), std::string::npos) << dump(layout(agent));

  const std::string path = dir / "a.wml";
  pagetest::put(path, wml11(R"~(<card id="a"><p><a href="huge.wml">huge</a></p></card>)~"));
  agent.load(read_deck(path));
  agent.press(Key::Select);
  EXPECT_EQ(agent.state().status, *why);

  pagetest::put(path, std::string(kMaxPageBytes, ' '));
  EXPECT_EQ(page_refusal(path), std::nullopt);
}

}  // namespace
