// Seeded random trials: decks put together from the elements the user agent knows,
// in odd combinations, and random keys. Whatever the deck does, the screen keeps to
// its width and height and the user agent to a state it can show.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "page_dir.h"
#include "wmlcore/utf8.h"
#include "wmlpreview/agent.h"
#include "wmlpreview/layout.h"

namespace {

using namespace wml::preview;

class DeckMaker {
public:
  explicit DeckMaker(unsigned seed) : rng_(seed) {}

  std::string deck() {
    std::string d =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
        "\"http://www.wapforum.org/DTD/wml_1.1.xml\">\n<wml>";
    if (pick(2)) d += "<template>" + dos() + "</template>";
    for (int c = 0; c < kCards; ++c) {
      d += "<card id=\"c" + std::to_string(c) + "\" title=\"" + words() + "\"";
      if (pick(4) == 0) d += " newcontext=\"true\"";
      if (pick(4) == 0) d += " onenterforward=\"" + href() + "\"";
      if (pick(4) == 0) d += " onenterbackward=\"" + href() + "\"";
      d += ">";
      if (pick(3) == 0) d += "<onevent type=\"ontimer\">" + task() + "</onevent>";
      if (pick(3) == 0) d += "<timer name=\"t\" value=\"" + std::to_string(pick(40)) + "\"/>";
      d += dos();
      for (int p = pick(3) + 1; p > 0; --p) d += paragraph();
      d += "</card>";
    }
    return d + "</wml>\n";
  }

  std::vector<Step> keys() {
    static const Key all[] = {Key::Up,     Key::Down,  Key::Left,  Key::Right,
                              Key::Select, Key::Soft1, Key::Soft2, Key::Back};
    std::vector<Step> steps;
    for (int i = pick(30); i > 0; --i) {
      if (pick(6) == 0)
        steps.push_back({std::nullopt, words()});
      else
        steps.push_back({all[pick(8)], {}});
    }
    return steps;
  }

private:
  static constexpr int kCards = 4;

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string words() {
    static const char* const w[] = {"a",
                                    "phone",
                                    "&#x041F;&#x0440;&#x0438;&#x0432;&#x0435;&#x0442;",
                                    "$(v)",
                                    "$$",
                                    "$t",
                                    "averyveryverylongwordthatwillnotfit",
                                    "&amp;",
                                    "&nbsp;",
                                    "x y"};
    std::string s;
    for (int i = pick(6); i > 0; --i) s += std::string(w[pick(10)]) + " ";
    return s;
  }

  std::string href() {
    switch (pick(5)) {
      case 0:
        return "http://example.com/?q=$(v)";
      case 1:
        return "other.wml#c1";
      case 2:
        return "#c$(v)";
      default:
        return "#c" + std::to_string(pick(kCards));
    }
  }

  std::string setvars() {
    std::string s;
    for (int i = pick(3); i > 0; --i) s += "<setvar name=\"v\" value=\"" + std::to_string(pick(kCards)) + "\"/>";
    return s;
  }

  std::string task() {
    switch (pick(5)) {
      case 0:
        return "<prev>" + setvars() + "</prev>";
      case 1:
        return "<refresh>" + setvars() + "</refresh>";
      case 2:
        return "<noop/>";
      case 3:
        return "<go href=\"" + href() + "\" method=\"post\"><postfield name=\"f\" value=\"$(v)\"/>" + setvars() +
               "</go>";
      default:
        return "<go href=\"" + href() + "\">" + setvars() + "</go>";
    }
  }

  std::string dos() {
    static const char* const types[] = {"accept", "prev", "options", "help", "x-more"};
    std::string s;
    for (int i = pick(4); i > 0; --i) {
      s += std::string("<do type=\"") + types[pick(5)] + "\"";
      if (pick(2)) s += " label=\"" + words() + "\"";
      if (pick(3) == 0) s += " name=\"n" + std::to_string(pick(3)) + "\"";
      s += ">" + task() + "</do>";
    }
    return s;
  }

  std::string inline_content(int depth) {
    std::string s;
    for (int i = pick(5); i > 0; --i) {
      switch (depth > 3 ? 0 : pick(10)) {
        case 0:
          s += words();
          break;
        case 1:
          s += "<br/>";
          break;
        case 2:
          s += "<b>" + inline_content(depth + 1) + "</b>";
          break;
        case 3:
          s += "<a href=\"" + href() + "\">" + words() + "</a>";
          break;
        case 4:
          s += "<anchor>" + words() + task() + "</anchor>";
          break;
        case 5: {
          static const char* const formats[] = {"", "NNN", "*A", "2a\\-N", "\\(*N", "X"};
          s += std::string("<input name=\"v\" format=\"") + formats[pick(6)] + "\" maxlength=\"" +
               std::to_string(pick(6)) + "\"" + (pick(2) ? " type=\"password\"" : "") + "/>";
          break;
        }
        case 6: {
          s += std::string("<select name=\"s\" iname=\"si\"") + (pick(2) ? " multiple=\"true\"" : "") + ">";
          for (int o = pick(4) + 1; o > 0; --o)
            s += "<option value=\"" + std::to_string(o) + "\"" + (pick(3) == 0 ? " onpick=\"" + href() + "\"" : "") +
                 ">" + words() + "</option>";
          s += "</select>";
          break;
        }
        case 7:
          s += "<img src=\"none.png\" alt=\"" + words() + "\"/>";
          break;
        case 8:
          s += "<table columns=\"" + std::to_string(pick(4) + 1) + "\"><tr><td>" + words() + "</td><td>" + words() +
               "</td></tr></table>";
          break;
        default:
          s += "<i>" + inline_content(depth + 1) + "</i>";
          break;
      }
    }
    return s;
  }

  std::string paragraph() {
    static const char* const attrs[] = {"", " align=\"center\"", " align=\"right\"", " mode=\"nowrap\"",
                                        " mode=\"wrap\""};
    return std::string("<p") + attrs[pick(5)] + ">" + inline_content(0) + "</p>";
  }

  std::mt19937 rng_;
};

// Writes the two decks of a trial, a.wml and the other.wml it may link to, and gives
// the path of the first.
std::string put_trial_decks(const pagetest::PageDir& dir, DeckMaker& maker) {
  const std::string path = dir / "a.wml";
  pagetest::put(path, maker.deck());
  pagetest::put(dir / "other.wml", maker.deck());
  return path;
}

TEST(Trials, TheScreenKeepsToItsSizeWhateverTheDeckDoes) {
  pagetest::PageDir dir;
  for (unsigned seed = 1; seed <= 300; ++seed) {
    DeckMaker maker(seed);
    const std::string path = put_trial_decks(dir, maker);
    const ScreenSize size = kPresets[seed % std::size(kPresets)];
    UserAgent agent(size, read_page_text);
    // Parsed but not checked: the checker would refuse many of these decks, and the
    // user agent is to cope with whatever a deck holds.
    auto deck = std::make_shared<LoadedDeck>();
    deck->path = path;
    deck->text = read_page_text(path).value();
    deck->parsed = wml::deck::parse(deck->text);
    ASSERT_FALSE(deck->parsed.fatal) << deck->parsed.fatal->message;
    agent.load(deck);
    const auto steps = maker.keys();
    for (std::size_t i = 0; i <= steps.size(); ++i) {
      if (i > 0) agent.step(steps[i - 1]);
      agent.run_timers();
      const Screen screen = layout(agent);
      ASSERT_FALSE(agent.state().history.empty()) << "seed " << seed;
      if (screen.focus) {
        ASSERT_LT(*screen.focus, screen.focusables.size()) << "seed " << seed;
      }
      const std::string text = dump(screen);
      std::vector<std::u32string> lines;
      for (std::size_t from = 0, nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
        lines.push_back(wml::utf8_decode(text.substr(from, nl - from)));
      ASSERT_GE(lines.size(), 4u) << text;
      const std::u32string rule(static_cast<std::size_t>(screen.columns), U'-');
      ASSERT_EQ(lines[1], rule) << "seed " << seed << "\n" << text;
      std::size_t second_rule = 2;
      while (second_rule < lines.size() && lines[second_rule] != rule) ++second_rule;
      ASSERT_LT(second_rule, lines.size()) << text;
      EXPECT_LE(static_cast<int>(second_rule - 2), screen.rows) << "seed " << seed << "\n" << text;
      for (std::size_t l = 0; l < second_rule; ++l)
        ASSERT_LE(lines[l].size(), rule.size()) << "seed " << seed << " line " << l << "\n" << text;
    }
  }
}

}  // namespace

namespace {

// The deck at `path` parsed but not checked, as the trials take it.
std::shared_ptr<LoadedDeck> parsed_only(const std::string& path) {
  auto deck = std::make_shared<LoadedDeck>();
  deck->path = path;
  deck->text = read_page_text(path).value();
  deck->parsed = wml::deck::parse(deck->text);
  return deck;
}

// The screen the user agent keeps, moved over by the keys between layouts, is the one
// its state laid out afresh gives, whatever the deck, the keys and the screen sizes.
TEST(Trials, TheScreenKeptIsTheScreenLaidOutAfresh) {
  pagetest::PageDir dir;
  for (unsigned seed = 1; seed <= 300; ++seed) {
    DeckMaker maker(seed);
    const std::string path = put_trial_decks(dir, maker);
    std::mt19937 rng(seed);
    const auto preset = [&] { return kPresets[rng() % std::size(kPresets)]; };
    UserAgent agent(preset(), read_page_text);
    agent.load(parsed_only(path));
    const auto steps = maker.keys();
    for (std::size_t i = 0; i <= steps.size(); ++i) {
      if (i > 0) agent.step(steps[i - 1]);
      if (rng() % 8 == 0) agent.resize(preset());
      agent.run_timers();
      const Screen fresh = layout(agent);
      const Screen& kept = agent.screen();
      ASSERT_EQ(dump(kept), dump(fresh)) << "seed " << seed << " step " << i;
      ASSERT_EQ(kept.focus, fresh.focus) << "seed " << seed << " step " << i;
      ASSERT_EQ(kept.top, fresh.top) << "seed " << seed << " step " << i;
      ASSERT_EQ(kept.lines.size(), fresh.lines.size()) << "seed " << seed << " step " << i;
    }
  }
}

}  // namespace
