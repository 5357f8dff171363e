// The compiled deck's bytes shared out among its cards.

#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "wmlpreview/compiled.h"
#include "wmlpreview/published.h"

namespace {

using namespace wml::preview;

// WBXML 1.1 of WML 1.1 in UTF-8, with no string table, then `body`.
std::string wbxml(const std::string& body) { return std::string("\x01\x04\x6A\x00", 4) + body; }

struct Walked {
  const char* name;
  std::string bytes;
  std::optional<std::vector<std::size_t>> cards;
};

const Walked kWalks[] = {
    // <wml><card><p>hi</p></card><card/></wml>
    {"ACardWithContentAndAnEmptyOne", wbxml(std::string("\x7F\x67\x60\x03hi\x00\x01\x01\x27\x01", 12)),
     std::vector<std::size_t>{8, 1}},
    // <wml><template>...</template><card id="x"><p>..</p></card></wml>, with a string table
    {"AttributesAndTheTemplateAndTheStringTable",
     std::string("\x01\x04\x6A\x03"
                 "ab\x00"
                 "\x7F\x7B\x68\x01\x01"
                 "\xE7\x55\x03x\x00\x01\x60\x83\x00\x01\x01\x01",
                 24),
     std::vector<std::size_t>{11}},
    {"ABodyCutShort", wbxml(std::string("\x7F\x67\x60\x03hi", 6)), std::nullopt},
    {"AStringTableLongerThanTheDeck", std::string("\x01\x04\x6A\x7F", 4), std::nullopt},
};

class Walks : public testing::TestWithParam<Walked> {};

TEST_P(Walks, GiveEachCardsBytes) { EXPECT_EQ(card_sizes(GetParam().bytes), GetParam().cards); }

INSTANTIATE_TEST_SUITE_P(Compiled, Walks, testing::ValuesIn(kWalks), [](const auto& row) { return row.param.name; });

// The gateway's compiled deck: each card by its id, its bytes and share, and the rest
// after them, all adding up to the deck's size.
TEST(Compiled, EachCardsShareOfTheDeckAddsUpToItsSize) {
  const auto deck = load_bytes("/nonexistent/a.wml",
                               "<?xml version=\"1.0\"?>\n<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
                               "\"http://www.wapforum.org/DTD/wml_1.1.xml\">\n"
                               "<wml><card id=\"one\"><p>A first card, somewhat longer</p></card>"
                               "<card id=\"two\"><p>B</p></card></wml>\n",
                               {});
  ASSERT_TRUE(deck->compiled_size) << deck->compile_message;
  const auto sizes = card_sizes(deck->wbxml);
  ASSERT_TRUE(sizes);
  ASSERT_EQ(sizes->size(), 2u);
  EXPECT_GT((*sizes)[0], (*sizes)[1]);
  const std::vector<std::string> lines = card_shares(*deck);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("#one " + std::to_string((*sizes)[0]) + " bytes, ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("#two ")) << lines[1];
  const std::size_t rest = *deck->compiled_size - std::accumulate(sizes->begin(), sizes->end(), std::size_t{0});
  EXPECT_TRUE(lines[2].starts_with("header, strings and the rest " + std::to_string(rest) + " bytes, ")) << lines[2];
}

}  // namespace
