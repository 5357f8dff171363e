// Variable references and links as the checker and the preview read them.

#include <gtest/gtest.h>

#include <map>

#include "wmldeck/links.h"
#include "wmldeck/variables.h"

namespace wml::deck {
namespace {

TEST(Variables, ScanReadsEveryFormAndMarksWhatIsNoReference) {
  const struct {
    const char* value;
    std::size_t offset, length;
    bool valid;
    const char* name;
    Conversion conversion;
  } cases[] = {
      {"a $name b", 2, 5, true, "name", Conversion::Default}, {"$(name)", 0, 7, true, "name", Conversion::Default},
      {"$(x_1:e)", 0, 8, true, "x_1", Conversion::Escape},    {"$(x:unesc)", 0, 10, true, "x", Conversion::Unescape},
      {"$(x:noesc)", 0, 10, true, "x", Conversion::NoEscape}, {"$_a9.", 0, 4, true, "_a9", Conversion::Default},
      {"cost $$", 5, 2, true, "", Conversion::Default},       {"$1", 0, 1, false, "", Conversion::Default},
      {"$(x:bogus)", 0, 1, false, "", Conversion::Default},   {"$(1x)", 0, 1, false, "", Conversion::Default},
      {"$(x", 0, 1, false, "", Conversion::Default},          {"end $", 4, 1, false, "", Conversion::Default},
      {"$(x:e:n)", 0, 1, false, "", Conversion::Default},     {"$(x y)", 0, 1, false, "", Conversion::Default},
      {"$(x:e", 0, 1, false, "", Conversion::Default},        {"$(:e)", 0, 1, false, "", Conversion::Default},
  };
  for (const auto& c : cases) {
    const auto uses = scan_variables(c.value);
    ASSERT_EQ(uses.size(), 1u) << c.value;
    EXPECT_EQ(uses[0].offset, c.offset) << c.value;
    EXPECT_EQ(uses[0].length, c.length) << c.value;
    EXPECT_EQ(uses[0].valid, c.valid) << c.value;
    EXPECT_EQ(uses[0].name, c.name) << c.value;
    EXPECT_EQ(uses[0].conversion, c.conversion) << c.value;
  }
}

TEST(Variables, SubstituteConvertsAsAskedOrAsTheContextSays) {
  const std::map<std::string, std::string, std::less<>> vars{{"q", "a b&c"}, {"e", "a%20b"}};
  const VariableLookup lookup = [&](std::string_view n) -> std::optional<std::string> {
    const auto it = vars.find(n);
    return it == vars.end() ? std::nullopt : std::optional(it->second);
  };
  EXPECT_EQ(substitute("[$q] [$(q)] $$ [$none] $1", lookup, Conversion::NoEscape), "[a b&c] [a b&c] $ [] $1");
  EXPECT_EQ(substitute("s?q=$(q)", lookup, Conversion::Escape), "s?q=a%20b%26c");
  EXPECT_EQ(substitute("$(q:n) $(e:u) $(q:escape)", lookup, Conversion::Escape), "a b&c a b a%20b%26c");
  EXPECT_EQ(url_escape("\xd0\xb0-_.!~*'()"), "%D0%B0-_.!~*'()");
  EXPECT_EQ(url_unescape("%D0%B0%zz%4"), "\xd0\xb0%zz%4");
}

TEST(Links, TellCardsPageFilesAndElsewhereApart) {
  const struct {
    const char* href;
    Link::Kind kind;
    const char* file;
    const char* card;
  } cases[] = {
      {"#main", Link::Kind::Card, "", "main"},
      {"other.wml", Link::Kind::PageFile, "other.wml", ""},
      {"dir/other%20page.wml#c2", Link::Kind::PageFile, "dir/other page.wml", "c2"},
      {"http://example.org/#x", Link::Kind::Elsewhere, "", ""},
      {"tel:+7123", Link::Kind::Elsewhere, "", ""},
      {"/abs.wml", Link::Kind::Elsewhere, "", ""},
      {"script.php?x=1", Link::Kind::Elsewhere, "", ""},
      {"$(next)", Link::Kind::Elsewhere, "", ""},
      {"", Link::Kind::Elsewhere, "", ""},
      {"lib/calc.WMLS#add(%271%27,$(x))", Link::Kind::Script, "lib/calc.WMLS", "add('1',$(x))"},
      {"calc.wmls", Link::Kind::Script, "calc.wmls", ""},
      {"$(dir)/calc.wmls#add(1,2)", Link::Kind::Elsewhere, "", ""},
      {"http://example.org/calc.wmls#add(1,2)", Link::Kind::Elsewhere, "", ""},
      {"calc.wmls?v=2#add(1,2)", Link::Kind::Elsewhere, "", ""},
  };
  for (const auto& c : cases) {
    const Link link = parse_link(c.href);
    EXPECT_EQ(link.kind, c.kind) << c.href;
    EXPECT_EQ(link.file, c.file) << c.href;
    EXPECT_EQ(link.card, c.card) << c.href;
  }
}

}  // namespace
}  // namespace wml::deck
