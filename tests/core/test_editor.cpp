#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "wmlcore/editor.h"

namespace {

struct BreakCase {
  const char* name;
  std::string_view in;
  std::string_view out;
};

class CrLfBreaks : public testing::TestWithParam<BreakCase> {};

// Every kind of line break a file may hold reaches the editor as CR LF, and a
// CR LF stays one break.
TEST_P(CrLfBreaks, MakesEveryBreakCrLf) { EXPECT_EQ(wml::crlf_breaks(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(Cases, CrLfBreaks,
                         testing::Values(BreakCase{"empty", "", ""}, BreakCase{"no_break", "abc", "abc"},
                                         BreakCase{"crlf_stays", "a\r\nb", "a\r\nb"},
                                         BreakCase{"lone_lf", "a\nb\n", "a\r\nb\r\n"},
                                         BreakCase{"lone_cr", "a\rb\r", "a\r\nb\r\n"},
                                         BreakCase{"lf_cr_is_two", "a\n\rb", "a\r\n\r\nb"},
                                         BreakCase{"cr_cr_lf_is_two", "a\r\r\nb", "a\r\n\r\nb"},
                                         BreakCase{"only_breaks", "\n\n\r", "\r\n\r\n\r\n"},
                                         BreakCase{"long_lines", "0123456789abcdef\r\n0123456789abcdef\n\r",
                                                   "0123456789abcdef\r\n0123456789abcdef\r\n\r\n"}),
                         [](const auto& p) { return std::string(p.param.name); });

// A text cut anywhere, between the CR and the LF of a break too, gets the breaks
// of the whole text.
TEST_P(CrLfBreaks, GivesTheSameBreaksWhereverTheTextIsCut) {
  const std::string_view in = GetParam().in;
  for (std::size_t cut = 0; cut <= in.size(); ++cut) {
    wml::CrLfBreaks breaks;
    std::string out(wml::CrLfBreaks::max_output(in.size()), '\0');
    std::size_t n = breaks.convert(in.substr(0, cut), out.data());
    n += breaks.convert(in.substr(cut), out.data() + n);
    EXPECT_EQ(out.substr(0, n), GetParam().out) << "cut at " << cut;
  }
}

struct CountingEditor : testing::Test {
  wml::StringEditor editor;
  int changes = 0;
  void SetUp() override {
    editor.setChangeHandler([this] { ++changes; });
  }
};

// Setting the same text again is no change, so a reload of an identical page
// must not mark anything modified.
TEST_F(CountingEditor, SetTextNotifiesOnceAndOnlyWhenTheTextDiffers) {
  editor.setText("abc");
  EXPECT_EQ(changes, 1);
  editor.setText("abc");
  EXPECT_EQ(changes, 1);
  editor.setTextCrLf("ab\nc");
  EXPECT_EQ(editor.text(), "ab\r\nc");
  EXPECT_EQ(changes, 2);
  editor.setTextCrLf("ab\rc");
  EXPECT_EQ(changes, 2);
}

// Loading clears the editor first; that clear is not an edit.
TEST_F(CountingEditor, ClearRaisesNoNotification) {
  editor.setText("abc");
  editor.clear();
  EXPECT_EQ(editor.text(), "");
  EXPECT_EQ(changes, 1);
}

}  // namespace
