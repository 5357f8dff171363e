// The form data a request carries, in the charset it is sent in, and the names of
// schemes and charsets the agent decides by.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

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
  EXPECT_TRUE(wml::preview::is_web_address("http://127.0.0.1:8080/index.wml"));
  EXPECT_TRUE(wml::preview::is_web_address("https://host"));
  EXPECT_FALSE(wml::preview::is_web_address("http:relative"));
  EXPECT_FALSE(wml::preview::is_web_address("file:///x.wml"));
  EXPECT_FALSE(wml::preview::is_web_address("index.wml"));
}

}  // namespace
