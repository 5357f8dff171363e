// Hostile pages: each gets its report, with the first fault where it stands, in
// bounded time and memory, and neither the checker nor the compile step crashes.

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>

#include "wmldeck/check.h"
#include "wmldeck/variables.h"

namespace wml::deck {
namespace {

const std::string kProlog =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">\n";

std::string repeated(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::string nested(std::size_t levels) {
  return kProlog + "<wml><card><p>" + repeated("<b>", levels) + "x" + repeated("</b>", levels) + "</p></card></wml>";
}

std::string long_attribute(std::size_t bytes) {
  return kProlog + "<wml><card id=\"c\" title=\"" + std::string(bytes, 't') + "\"><p>x</p></card></wml>";
}

// A paragraph of random bytes from a control character on.
std::string binary(std::size_t bytes) {
  std::mt19937 rng(5);
  std::string out(bytes, '\x01');
  for (std::size_t i = 1; i < bytes; ++i) out[i] = static_cast<char>(rng());
  return kProlog + "<wml><card><p>" + out + "</p></card></wml>";
}

// Each entity ten of the one before: expanded, ten levels make 10^10 characters.
std::string entity_bomb() {
  std::string subset = "<!ENTITY e0 \"lol\">";
  for (int i = 1; i <= 10; ++i) {
    subset += "<!ENTITY e" + std::to_string(i) + " \"" + repeated("&e" + std::to_string(i - 1) + ";", 10) + "\">";
  }
  return "<?xml version=\"1.0\"?>\n<!DOCTYPE wml [" + subset + "]>\n<wml><card><p>&e10;</p></card></wml>";
}

std::string many_cards(std::size_t cards) {
  std::string out = kProlog + "<wml>\n";
  for (std::size_t i = 0; i < cards; ++i) out += "<card id=\"c" + std::to_string(i) + "\"><p>card</p></card>\n";
  return out + "</wml>\n";
}

struct Hostile {
  const char* name;
  std::string text;
  DiagId first;
  Position at;
  const char* message;  // a part of the first diagnostic's message
};
void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }

class HostilePage : public testing::TestWithParam<Hostile> {};

TEST_P(HostilePage, GetsItsReportWithTheFirstFaultInPlace) {
  const Hostile& h = GetParam();
  const Report report = check(h.text);
  ASSERT_FALSE(report.diagnostics.empty());
  const Diagnostic& first = report.diagnostics.front();
  EXPECT_EQ(first.id, h.first) << first.message;
  EXPECT_EQ(first.at.line, h.at.line) << first.message;
  EXPECT_EQ(first.at.column, h.at.column) << first.message;
  EXPECT_NE(first.message.find(h.message), std::string::npos) << first.message;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostilePage,
    testing::Values(
        Hostile{"nested_200000_deep", nested(200000), DiagId::CompileSkipped, {3, 1, 0}, "nested 200003 deep"},
        Hostile{"attribute_of_10_mb",
                long_attribute(10'000'000),
                DiagId::CompileSkipped,
                {3, 1, 0},
                "bytes of distinct names, text and values"},
        Hostile{"binary_bytes", binary(1 << 20), DiagId::NotWellFormed, {3, 15, 0}, "control character"},
        Hostile{"entity_expansion_bomb", entity_bomb(), DiagId::NotWellFormed, {2, 1, 0}, "internal subset"},
        Hostile{"deck_of_100000_cards",
                many_cards(100000),
                DiagId::CompiledTooLarge,
                {3, 1, 0},
                "the deck compiles to at least 400005 bytes, more than phones take"}),
    [](const auto& p) { return std::string(p.param.name); });

// A ring of 100000 cards, each entering the next by itself, under a template of
// as many events: the ring is found in one pass over the cards, not one per card.
TEST(HostileRing, ARingOfManyCardsIsFoundInOnePass) {
  constexpr std::size_t kCards = 100000;
  std::string text = kProlog + "<wml><template>" +
                     repeated("<onevent type=\"ontimer\"><go href=\"#c0\"/></onevent>", kCards) + "</template>\n";
  for (std::size_t i = 0; i < kCards; ++i)
    text += "<card id=\"c" + std::to_string(i) + "\"><onevent type=\"onenterforward\"><go href=\"#c" +
            std::to_string((i + 1) % kCards) + "\">" + (i == 0 ? "<setvar name=\"x\" value=\"$(x)$(x)\"/>" : "") +
            "</go></onevent><timer value=\"9\"/><p>c</p></card>\n";
  text += "</wml>\n";
  CheckOptions options;
  options.compile = false;
  std::size_t runaways = 0;
  for (const Diagnostic& d : check(text, options).diagnostics) runaways += d.id == DiagId::VariableRunaway;
  EXPECT_EQ(runaways, 1u);
}

// Each "$(" of a run starts no variable, and each is read once: a run of ten
// megabytes is checked and substituted in a moment (read up to the next ")" each
// time, it took minutes).
TEST(HostileVariables, RunsOfDollarParenAreReadOnce) {
  const std::string run = repeated("$(", 5'000'000);
  CheckOptions options;
  options.compile = false;
  const Report report = check(kProlog + "<wml><card><p>" + run + "</p></card></wml>", options);
  ASSERT_FALSE(report.diagnostics.empty());
  EXPECT_EQ(report.diagnostics.front().id, DiagId::VariableInvalid);
  EXPECT_EQ(report.diagnostics.front().at.column, 15u);
  EXPECT_EQ(report.diagnostics.back().message, std::to_string(5'000'000 - 10000) + " more diagnostics not shown");
  EXPECT_EQ(substitute(
                run + "$(x)", [](std::string_view) { return std::string("v"); }, Conversion::NoEscape),
            run + "v");
}

}  // namespace
}  // namespace wml::deck
