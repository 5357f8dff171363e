// The agent's state as the user edits it from the window: variables set and unset
// within their bounds, and entries taken out of the history.

#include <gtest/gtest.h>

#include <string>

#include "wmlpreview/layout.h"
#include "wmlpreview/published.h"
#include "wmlpreview/screen.h"

namespace {

using namespace wml::preview;

const std::string kDeck =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">\n"
    "<wml><card id=\"a\"><p>[$(v)] <a href=\"#b\">B</a></p></card>"
    "<card id=\"b\"><p><a href=\"#c\">C</a></p></card><card id=\"c\"><p>c</p></card></wml>\n";

UserAgent loaded() {
  UserAgent agent({128, 160}, published_reader({}));
  agent.load(load_bytes("/nonexistent/a.wml", kDeck, {}));
  return agent;
}

// The first row of the card on the screen.
std::string first_row(const UserAgent& agent) {
  const std::string screen = dump(agent.screen());
  const std::size_t from = screen.find('\n', screen.find('\n') + 1) + 1;
  return screen.substr(from, screen.find('\n', from) - from);
}

struct Edit {
  const char* name;
  std::string variable, value;
  bool taken;
  const char* row;  // the card's first row after it
};

const Edit kEdits[] = {
    {"AValueShowsOnTheCard", "v", "Да", true, "[Да] >B<"},
    {"AnEmptyValueUnsetsIt", "v", "", true, "[] >B<"},
    {"ANameOfNoVariableIsRefused", "1v", "x", false, "[old] >B<"},
    {"AValuePastItsBoundIsRefused", "v", std::string(kMaxVariableBytes + 1, 'x'), false, "[old] >B<"},
};

class Edits : public testing::TestWithParam<Edit> {};

// An edit the deck could not make itself is refused, and leaves the deck running.
TEST_P(Edits, SetTheVariableOrAreRefused) {
  UserAgent agent = loaded();
  ASSERT_TRUE(agent.edit_variable("v", "old"));
  EXPECT_EQ(agent.edit_variable(GetParam().variable, GetParam().value), GetParam().taken);
  EXPECT_EQ(agent.state().stopped, "");
  EXPECT_EQ(first_row(agent), GetParam().row);
}

INSTANTIATE_TEST_SUITE_P(State, Edits, testing::ValuesIn(kEdits), [](const auto& row) { return row.param.name; });

// An entry taken out of the history is one that back no longer goes to; the card
// shown stays in it.
TEST(History, AnEntryTakenOutIsSkippedByBack) {
  UserAgent agent = loaded();
  play(agent, parse_keys("select select"));
  ASSERT_EQ(agent.state().history.size(), 3u);
  EXPECT_FALSE(agent.drop_history(2));
  EXPECT_FALSE(agent.drop_history(7));
  EXPECT_TRUE(agent.drop_history(1));
  agent.press(Key::Back);
  EXPECT_EQ(agent.state().history.back().second, "a");
}

}  // namespace
