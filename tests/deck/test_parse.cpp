// The deck model: what Expat reads and where each piece stands in the page text.

#include <gtest/gtest.h>

#include <string>

#include "wmldeck/deck.h"

namespace wml::deck {
namespace {

constexpr char kDoctype[] =
    "<?xml version=\"1.0\"?>\r\n"
    "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">\r\n";

void expect_at(const Position& got, std::uint32_t line, std::uint32_t column) {
  EXPECT_EQ(got.line, line);
  EXPECT_EQ(got.column, column);
}

TEST(Parse, PlacesElementsAttributesAndTextWhereTheEditorShowsThem) {
  // "Привет" is six Windows-1251 bytes, one character each.
  const std::string text = std::string(kDoctype) +
                           "<wml>\r\n"
                           "<card id=\"a\"  title='\xcf\xf0\xe8'>\r\n"
                           "<p>\xcf\xf0\xe8\xe2\xe5\xf2 &amp; <br/>x</p></card></wml>";
  const Parsed parsed = parse(text);
  ASSERT_FALSE(parsed.fatal) << parsed.fatal->message;
  const Deck& d = parsed.deck;
  EXPECT_EQ(d.prolog.version, Version::Wml11);
  EXPECT_TRUE(d.prolog.has_declaration);
  expect_at(d.prolog.doctype_at, 2, 1);

  const NodeId card = d.card("a");
  ASSERT_NE(card, kNoNode);
  expect_at(d[card].at, 4, 1);
  ASSERT_EQ(d[card].attributes.size(), 2u);
  expect_at(d[card].attributes[1].at, 4, 15);
  expect_at(d[card].attributes[1].value_at, 4, 22);
  EXPECT_EQ(d[card].attribute("title")->value, "\xd0\x9f\xd1\x80\xd0\xb8");  // UTF-8

  const NodeId p = d[card].first_child + 1;  // after the line break's text
  ASSERT_TRUE(d[p].is_element("p"));
  const Node& words = d[d[p].first_child];
  EXPECT_EQ(words.kind, NodeKind::Text);
  EXPECT_EQ(words.text, "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 & ");
  expect_at(words.at, 5, 4);
  expect_at(words.end, 5, 17);
  const Node& br = d[words.next_sibling];
  EXPECT_TRUE(br.is_element("br"));
  expect_at(br.end, 5, 22);
  expect_at(d[d.root()].end, 5, 40);
}

TEST(Parse, KnowsWhichVersionTheDocumentTypeNames) {
  const struct {
    const char* public_id;
    Version version;
  } cases[] = {
      {"-//WAPFORUM//DTD WML 1.1//EN", Version::Wml11},
      {"-//WAPFORUM//DTD WML 1.2//EN", Version::Wml12},
      {"-//WAPFORUM//DTD WML 1.3//EN", Version::Wml13},
      {"-//SOMEONE//DTD OTHER//EN", Version::Wml10},
  };
  for (const auto& c : cases) {
    const std::string text = std::string("<!DOCTYPE wml PUBLIC \"") + c.public_id + "\" \"x.dtd\"><wml/>";
    EXPECT_EQ(parse(text).deck.prolog.version, c.version) << c.public_id;
  }
  EXPECT_EQ(parse("<wml/>").deck.prolog.version, Version::Wml10);
  // The declared encoding is noted, not obeyed: the text is the editor's Windows-1251.
  const Parsed declared = parse("<?xml version=\"1.0\" encoding=\"UTF-8\"?><wml>\xcf</wml>");
  ASSERT_FALSE(declared.fatal) << declared.fatal->message;
  EXPECT_EQ(declared.deck.prolog.encoding, "UTF-8");
  EXPECT_EQ(declared.deck[1].text, "\xd0\x9f");
  EXPECT_FALSE(parse("<wml/>").deck.prolog.has_doctype);
}

TEST(Parse, ReadsWmlEntitiesWithOrWithoutDocumentTypeAndNotesOthers) {
  for (const std::string& prolog : {std::string(kDoctype), std::string()}) {
    const Parsed parsed = parse(prolog + "<wml><card><p title=\"&copy;\">a&nbsp;b&shy;c &bogus;</p></card></wml>");
    ASSERT_FALSE(parsed.fatal) << parsed.fatal->message;
    const Deck& d = parsed.deck;
    NodeId p = d[d[d.root()].first_child].first_child;
    EXPECT_EQ(d[d[p].first_child].text,
              "a\xc2\xa0"
              "b\xc2\xad"
              "c ");
    ASSERT_EQ(parsed.unknown_entities.size(), 2u);
    EXPECT_EQ(parsed.unknown_entities[0].name, "copy");
    EXPECT_EQ(parsed.unknown_entities[1].name, "bogus");
    const std::uint32_t line = prolog.empty() ? 1 : 3;
    expect_at(parsed.unknown_entities[1].at, line, 45);
  }
}

TEST(Parse, RefusesDeclaredEntitiesBeforeExpandingAny) {
  const char* const hostile[] = {
      // A bomb: each entity ten of the one before.
      "<!DOCTYPE wml [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><wml>&c;</wml>",
      // An external entity naming a file.
      "<!DOCTYPE wml [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><wml>&x;</wml>",
      "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"x\" [ ]><wml/>",
  };
  for (const char* text : hostile) {
    const Parsed parsed = parse(text);
    ASSERT_TRUE(parsed.fatal) << text;
    EXPECT_NE(parsed.fatal->message.find("internal subset"), std::string::npos) << parsed.fatal->message;
    expect_at(parsed.fatal->at, 1, 1);
    EXPECT_TRUE(parsed.deck.nodes.empty());
  }
}

TEST(Parse, GivesTheFirstFatalErrorWhereItStandsAndNamesWhatIsThere) {
  const struct {
    const char* text;
    std::uint32_t line, column;
    const char* says;
  } cases[] = {
      {"<wml>\r\n<card><p>a</b></card></wml>", 2, 13, "</b> does not match the open <p>"},
      {"<wml>\r\n<card>", 2, 7, "before </card>"},
      {"<wml><card><p>a < b</p></card></wml>", 1, 17, "\"<\" starts no tag"},
      {"<wml><card><p>a & b</p></card></wml>", 1, 17, "\"&amp;\""},
      {"<wml><card><p>\x01</p></card></wml>", 1, 15, "U+0001"},
      {"<wml/><wml/>", 1, 7, "root element"},
      {"<wml><card id=\"a\" id=\"b\"/></wml>", 1, 19, "twice"},
      {"", 1, 1, "no element"},
      {"<wml><card\xA0id=\"a\"/></wml>", 1, 11, "U+00A0 NO-BREAK SPACE cannot stand here"},
      // A bare syntax error says what was found and what the prolog wanted there.
      {"<!doctype wml><wml/>", 1, 1,
       "not well-formed: \"<!doctype\" found where the document type <!DOCTYPE wml PUBLIC ...> or the root element "
       "<wml> is wanted: XML writes <!DOCTYPE in capitals"},
      {"<!DOCTYPE wml PUBLIC><wml/>", 1, 21, "\">\" found where the public id in quotes"},
      {"<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\"><wml/>", 1, 52,
       "\">\" found where the system id in quotes (\"http://www.wapforum.org/DTD/wml_1.1.xml\") is wanted"},
      {"<!DOCTYPE wml PUBLIC \"a\" \"b\" \"c\"><wml/>", 1, 30,
       "not well-formed: \"c\" found where the \">\" that ends the document type is wanted"},
      {"<!DOCTYPE wml PUBLIC \"a\" \"b\"\r\n<wml/>", 2, 1,
       "\"<wml\" found where the \">\" that ends the document type"},
      {"<!DOCTYPE wml SYSTEM \"b\"><!DOCTYPE wml SYSTEM \"b\"><wml/>", 1, 26,
       "\"<!DOCTYPE\" found where the root element <wml> is wanted: a page has one document type"},
      {"<![CDATA[x]]><wml/>", 1, 1, "a CDATA section stands only inside an element"},
      {"<!ELEMENT x ANY><wml/>", 1, 1, "\"<!ELEMENT\" found where the document type"},
  };
  for (const auto& c : cases) {
    const Parsed parsed = parse(c.text);
    ASSERT_TRUE(parsed.fatal) << c.text;
    expect_at(parsed.fatal->at, c.line, c.column);
    EXPECT_NE(parsed.fatal->message.find(c.says), std::string::npos) << parsed.fatal->message;
  }
}

TEST(Parse, HoldsDeepNestingWithoutRecursing) {
  constexpr int kDepth = 200000;
  std::string text;
  for (int i = 0; i < kDepth; ++i) text += "<b>";
  for (int i = 0; i < kDepth; ++i) text += "</b>";
  const Parsed parsed = parse(text);
  ASSERT_FALSE(parsed.fatal) << parsed.fatal->message;
  ASSERT_EQ(parsed.deck.nodes.size(), std::size_t{kDepth});
  EXPECT_EQ(parsed.deck.nodes.back().parent, NodeId{kDepth - 2});
}

TEST(LineStarts, CountsCrLfAsOneBreakAndLoneCrOrLfAsOne) {
  const std::string text = "a\r\nb\rc\nd\n\re";
  const auto lines = line_starts(text);
  EXPECT_EQ(lines, (std::vector<std::size_t>{0, 3, 5, 7, 9, 10}));
  const Position e = position_of(lines, text.size() - 1);
  EXPECT_EQ(e, (Position{6, 1, text.size() - 1}));
  EXPECT_EQ(position_of(lines, 1), (Position{1, 2, 1}));
}

}  // namespace
}  // namespace wml::deck
