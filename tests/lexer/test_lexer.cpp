// The lexer over lines and the states they begin in, over a window of a long line,
// and its variables against the checker's.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "wmlcore/codepage.h"
#include "wmldeck/check.h"
#include "wmllexer/lexer.h"

namespace wml::lexer {
namespace {

// `line` with each span bracketed and named by a letter of its kind: "{N:card}".
std::u16string render(std::u16string_view line, const std::vector<Span>& spans) {
  static constexpr char16_t kLetters[] = u"PDTNAVRC$";
  std::u16string out;
  std::size_t at = 0;
  for (const Span& s : spans) {
    out.append(line.substr(at, s.start - at));
    out += u'{';
    out += kLetters[static_cast<int>(s.kind)];
    out += u':';
    out.append(line.substr(s.start, s.length));
    out += u'}';
    at = s.start + s.length;
  }
  out.append(line.substr(at));
  return out;
}

std::string utf8(std::u16string_view s) {
  std::string out;
  for (const char16_t c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

TEST(Lexer, MarksEachKindOverItsCharactersAndCarriesTheStateOn) {
  const struct {
    State in;
    std::u16string_view line;
    std::u16string_view marked;
    State out;
  } cases[] = {
      {State::Text, u"<?xml version=\"1.0\"?>", u"{P:<?xml version=\"1.0\"?>}", State::Text},
      {State::Text, u"<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\"",
       u"{D:<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\"}", State::Doctype},
      {State::Doctype, u" \"http://x/wml_1.1.xml\" [ <!ENTITY a \"b\"> ]>x",
       u"{D: \"http://x/wml_1.1.xml\" [ <!ENTITY a \"b\"> ]>}x", State::Text},
      {State::Text, u"<!DOCTYPE wml 'a", u"{D:<!DOCTYPE wml 'a}", State::DoctypeSingle},
      {State::Text, u"<!DOCTYPE wml [", u"{D:<!DOCTYPE wml [}", State::Subset},
      {State::Text, u"<!-- the first card", u"{C:<!-- the first card}", State::Comment},
      {State::Comment, u"  holds <b> -->x", u"{C:  holds <b> -->}x", State::Text},
      {State::Text, u"<?xml", u"{P:<?xml}", State::Prolog},
      {State::Text, u"<card id=\"main\" title='$(title:e)'>",
       u"{T:<}{N:card} {A:id}={V:\"main\"} {A:title}={V:'}{$:$(title:e)}{V:'}{T:>}", State::Text},
      {State::Text, u"<p align=\"center\">&#x263A; &amp; $name $$ costs</p>",
       u"{T:<}{N:p} {A:align}={V:\"center\"}{T:>}{R:&#x263A;} {R:&amp;} {$:$name} {$:$$} costs{T:</}{N:p}{T:>}",
       State::Text},
      {State::Text, u"&#x4e2d; &#1072; &#xZZ; &#; &amp &1;", u"{R:&#x4e2d;} {R:&#1072;} &#xZZ; &#; &amp &1;",
       State::Text},
      {State::Text, u"5 < 6 <", u"5 < 6 <", State::Text},
      {State::Text, u"<br/><go href=x1 />", u"{T:<}{N:br}{T:/><}{N:go} {A:href}={V:x1} {T:/>}", State::Text},
      {State::Text, u"<go href=#x>", u"{T:<}{N:go} {A:href}=#{A:x}{T:>}", State::Text},
      {State::Text, u"<a title = x", u"{T:<}{N:a} {A:title} = {V:x}", State::InTag},
      {State::Text, u"<a title", u"{T:<}{N:a} {A:title}", State::AfterName},
      {State::Text, u"<a title=", u"{T:<}{N:a} {A:title}=", State::AfterEquals},
      {State::Text, u"<a <b>", u"{T:<}{N:a} {T:<}{N:b}{T:>}", State::Text},
      {State::Text, u"<a title=\"one $x", u"{T:<}{N:a} {A:title}={V:\"one }{$:$x}", State::ValueDouble},
      {State::ValueDouble, u"two' $$\">", u"{V:two' }{$:$$}{V:\"}{T:>}", State::Text},
      {State::ValueSingle, u"two\" '/>", u"{V:two\" '}{T:/>}", State::Text},
      {State::InTag, u"id=\"c\">", u"{A:id}={V:\"c\"}{T:>}", State::Text},
      {State::Text, u"<![CDATA[a<b $x]]>&amp;", u"{T:<![CDATA[}a<b $x{T:]]>}{R:&amp;}", State::Text},
      {State::Cdata, u"a <b>", u"a <b>", State::Cdata},
      {State::Text, u"<карта имя=\"д\">\u00a0", u"{T:<}{N:карта} {A:имя}={V:\"д\"}{T:>}\u00a0", State::Text},
      {State::Text, u"<a\u00a0b=\"\">", u"{T:<}{N:a}\u00a0{A:b}={V:\"\"}{T:>}", State::Text},
      {State::Text, u"<№>", u"<№>", State::Text},
      {State::Text, u"", u"", State::Text},
      {State::Comment, u"", u"", State::Comment},
  };
  for (const auto& c : cases) {
    std::vector<Span> spans;
    const State out = highlight_line(c.line, c.in, spans);
    EXPECT_EQ(utf8(render(c.line, spans)), utf8(c.marked)) << utf8(c.line);
    EXPECT_EQ(out, c.out) << utf8(c.line);
  }
}

// The spans of a window are those of the whole line cut at its ends, and the state
// is the same however little is asked for.
TEST(Lexer, AWindowOfALongLineHoldsTheWholeLinesSpansCutAtItsEnds) {
  std::u16string line = u"<wml>";
  for (int card = 0; card < 2000; ++card) {
    line += u"<card id=\"c" + std::u16string(1, static_cast<char16_t>(u'0' + card % 10)) +
            u"\" title='$(t:e) &amp;'><p>$x &#x0430; $$<!-- a --></p></card>";
  }
  line += u"<p title=\"open";
  std::vector<Span> whole;
  ASSERT_EQ(highlight_line(line, State::Text, whole), State::ValueDouble);
  const std::size_t n = line.size();
  for (const auto& [from, to] : {std::pair<std::size_t, std::size_t>{0, 0},
                                 {1, 2},
                                 {7, 4103},
                                 {n / 2 + 3, n / 2 + 5000},
                                 {n - 10, n},
                                 {n, n},
                                 {40, 40}}) {
    std::vector<Span> expected;
    for (const Span& s : whole) {
      const std::size_t a = std::max(s.start, from);
      const std::size_t b = std::min(s.start + s.length, to);
      if (a < b) expected.push_back({a, b - a, s.kind});
    }
    std::vector<Span> window{{0, 1, Kind::Tag}};  // the caller's own, which stays apart
    EXPECT_EQ(highlight_line(line, State::Text, window, from, to), State::ValueDouble) << from;
    expected.insert(expected.begin(), Span{0, 1, Kind::Tag});
    EXPECT_EQ(window, expected) << from << ".." << to;
  }
}

// Every form of "$" is a variable to the lexer exactly where the checker takes it
// as one, in text and in an attribute value.
TEST(Lexer, ColoursAVariableWhereAndOnlyWhereTheCheckerReadsOne) {
  const struct {
    std::u16string_view form;
    bool variable;
  } cases[] = {
      {u"$(x)", true},         {u"$x", true},          {u"$(x:e)", true},    {u"$(x:escape)", true},
      {u"$(x:noesc)", true},   {u"$(x:unesc)", true},  {u"$(x:n)", true},    {u"$(x:u)", true},
      {u"$(X_1)", true},       {u"$_a9", true},        {u"$$", true},        {u"$(x:E)", false},
      {u"$(x:Escape)", false}, {u"$(x:NOESC)", false}, {u"$(x:abc)", false}, {u"$(x:)", false},
      {u"$(x:e:n)", false},    {u"$(1x)", false},      {u"$1", false},       {u"$(x", false},
      {u"$(:e)", false},       {u"$(x y)", false},     {u"$", false},        {u"$(x:e", false},
  };
  const std::u16string head =
      u"<?xml version=\"1.0\"?><!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
      u"\"http://www.wapforum.org/DTD/wml_1.1.xml\"><wml><card id=\"c\" title=\"";
  for (const auto& c : cases) {
    const std::u16string deck =
        head + std::u16string(c.form) + u"\"><p>" + std::u16string(c.form) + u"</p></card></wml>";
    deck::CheckOptions options;
    options.compile = false;
    const deck::Report report = deck::check(utf8_to_cp1251(utf8(deck)), options);
    const auto invalid = std::count_if(report.diagnostics.begin(), report.diagnostics.end(),
                                       [](const deck::Diagnostic& d) { return d.id == deck::DiagId::VariableInvalid; });
    ASSERT_EQ(invalid, c.variable ? 0 : 2) << utf8(c.form);

    std::vector<Span> spans;
    highlight_line(deck, State::Text, spans);
    std::vector<std::size_t> variables;
    for (const Span& s : spans) {
      if (s.kind != Kind::Variable) continue;
      EXPECT_EQ(s.length, c.form.size()) << utf8(c.form);
      variables.push_back(s.start);
    }
    const std::vector<std::size_t> expected =
        c.variable ? std::vector{head.size(), head.size() + c.form.size() + 5} : std::vector<std::size_t>{};
    EXPECT_EQ(variables, expected) << utf8(c.form);
  }
}

// Runs that make a "$", "&" or "<" read ahead, half pairs of surrogates and zero
// characters: each character costs a bounded number of steps, and nothing is marked
// beyond the line.
TEST(Lexer, HostileLinesCostEachCharacterOnce) {
  const auto times = [](std::u16string_view piece, std::size_t n) {
    std::u16string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  const std::u16string lines[] = {
      times(u"$(", 500000),
      times(u"$(a", 300000),
      u"$(" + times(u"a", 1000000),
      u"$(a:" + times(u"e", 1000000),
      times(u"&#x", 300000),
      u"&" + times(u"a", 1000000),
      times(u"<a b='$(", 200000),
      times(u"<!", 500000),
      u"<a " + times(std::u16string(1, u'\0') + u"\xd800\xdc00\xdfff=", 200000),
  };
  for (const std::u16string& line : lines) {
    for (const State in : {State::Text, State::InTag, State::ValueSingle}) {
      std::vector<Span> spans;
      highlight_line(line, in, spans);
      for (const Span& span : spans) ASSERT_LE(span.start + span.length, line.size());
    }
  }
}

}  // namespace
}  // namespace wml::lexer
