#include <gtest/gtest.h>

#include "wmlcore/editor.h"
#include "wmlcore/templates.h"

namespace {

struct TemplateCase {
  const char* name;
  wml::Template tmpl;
  std::size_t length;
  std::string_view before_caret_ends_with;  // what the caret stands right after
};

class Templates : public testing::TestWithParam<TemplateCase> {};

// The skeletons are part of what users type into and of what pages hold: their
// lengths and caret places are fixed.
TEST_P(Templates, HaveTheirLengthAndCaretPlace) {
  const auto& c = GetParam();
  EXPECT_EQ(c.tmpl.text.size(), c.length);
  ASSERT_LE(c.tmpl.caret, c.tmpl.text.size());
  EXPECT_TRUE(c.tmpl.text.substr(0, c.tmpl.caret).ends_with(c.before_caret_ends_with));
}

INSTANTIATE_TEST_SUITE_P(Cases, Templates,
                         testing::Values(TemplateCase{"prolog", wml::kPrologTemplate, 134, "<wml>\r\n"},
                                         TemplateCase{"card", wml::kCardTemplate, 34, "title=\"\">\r\n"},
                                         TemplateCase{"par", wml::kParTemplate, 24, "\"left\">\r\n"},
                                         TemplateCase{"input", wml::kInputTemplate, 45, "name=\""},
                                         TemplateCase{"br", wml::kBreakTemplate, 7, "<br/>\r\n"},
                                         TemplateCase{"href", wml::kHrefTemplate, 17, "href=\""}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Templates, PrologDeclaresWml11) {
  EXPECT_EQ(wml::kPrologTemplate.text.substr(23, 94),
            "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">");
}

TEST(InsText, IntoAnEmptyEditorGivesTheTemplateWithTheCaretInside) {
  wml::StringEditor editor;
  int changes = 0;
  editor.setChangeHandler([&] { ++changes; });
  wml::ins_text(editor, wml::kPrologTemplate);
  EXPECT_EQ(editor.text(), wml::kPrologTemplate.text);
  EXPECT_EQ(editor.selStart(), 126u);
  EXPECT_EQ(changes, 1);
}

TEST(InsText, SplitsTheLineAtTheCaret) {
  wml::StringEditor editor("ab", 1);
  wml::ins_text(editor, wml::kBreakTemplate);
  EXPECT_EQ(editor.text(), "a<br/>\r\nb");
  EXPECT_EQ(editor.selStart(), 8u);  // before "b"
}

TEST(InsText, AtTheEndAppends) {
  wml::StringEditor editor("x\r\n", 3);
  wml::ins_text(editor, wml::kCardTemplate);
  EXPECT_EQ(editor.text(), "x\r\n<card id=\"\" title=\"\">\r\n\r\n</card>\r\n");
  EXPECT_EQ(editor.selStart(), 3u + 23u);
}

// A selection is not replaced: the template goes in front of it and the
// selection is dropped.
TEST(InsText, GoesInFrontOfASelectionAndDropsIt) {
  wml::StringEditor editor("abc");
  editor.select(1, 1);
  wml::ins_text(editor, wml::kHrefTemplate);
  EXPECT_EQ(editor.text(), "a<a href=\"\"></a>\r\nbc");
  EXPECT_EQ(editor.selStart(), 1u + 9u);
  EXPECT_EQ(editor.selLength(), 0u);
}

}  // namespace
