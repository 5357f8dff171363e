// A compiled deck walked token by token, as a phone's parser reads WBXML: the header
// and string table, then the elements, their attributes and their content, each
// element ended by END. Only the sizes of the cards are kept.
#include "wmlpreview/compiled.h"

#include <cstdint>
#include <utility>
#include <variant>

#include "wmldeck/compile.h"
#include "wmldeck/query.h"
#include "wmli18n/messages.h"

namespace wml::preview {

void compile_into(LoadedDeck& loaded) {
  auto compiled = deck::compile(loaded.parsed.deck);
  if (auto* bytes = std::get_if<std::string>(&compiled)) {
    loaded.compiled_size = bytes->size();
    loaded.wbxml = std::move(*bytes);
  } else {
    loaded.compile_message = std::get<deck::CompileError>(compiled).message;
  }
}

namespace {

// Global tokens, the same in every code page.
constexpr std::uint8_t kSwitchPage = 0x00, kEnd = 0x01, kEntity = 0x02, kStrI = 0x03, kLiteral = 0x04, kExtI0 = 0x40,
                       kExtI2 = 0x42, kPi = 0x43, kLiteralC = 0x44, kExtT0 = 0x80, kExtT2 = 0x82, kStrT = 0x83,
                       kLiteralA = 0x84, kExt0 = 0xC0, kExt2 = 0xC2, kOpaque = 0xC3, kLiteralAc = 0xC4;
constexpr std::uint8_t kCardTag = 0x27;  // <card> in WML's tag code page
constexpr std::uint8_t kHasAttributes = 0x80, kHasContent = 0x40;

class Walk {
public:
  explicit Walk(std::string_view bytes) : b_(bytes) {}

  bool more() const { return at_ < b_.size(); }
  std::size_t at() const { return at_; }
  std::uint8_t byte() { return more() ? static_cast<std::uint8_t>(b_[at_++]) : fail(); }
  std::uint32_t mb() {  // a multi-byte integer, seven bits a byte, at most five bytes
    std::uint32_t v = 0;
    for (int i = 0; i < 5; ++i) {
      const std::uint8_t c = byte();
      v = v << 7 | (c & 0x7Fu);
      if (!(c & 0x80)) return v;
    }
    return fail();
  }
  void skip(std::size_t n) {
    if (n > b_.size() - at_) fail();
    at_ += n;
  }
  void cstring() {
    const std::size_t zero = b_.find('\0', at_);
    if (zero == std::string_view::npos) fail();
    at_ = zero + 1;
  }
  // The operand of a global token other than END and those of tags; false for none.
  bool global(std::uint8_t t) {
    switch (t) {
      case kSwitchPage:
        byte();
        return true;
      case kEntity:
      case kStrT:
      case kExtT0:
      case kExtT0 + 1:
      case kExtT2:
        mb();
        return true;
      case kStrI:
      case kExtI0:
      case kExtI0 + 1:
      case kExtI2:
        cstring();
        return true;
      case kOpaque:
        skip(mb());
        return true;
      case kExt0:
      case kExt0 + 1:
      case kExt2:
        return true;
      default:
        return false;
    }
  }
  bool failed() const { return failed_; }

private:
  std::uint8_t fail() {
    failed_ = true;
    at_ = b_.size();
    return kEnd;
  }
  std::string_view b_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

}  // namespace

std::optional<std::vector<std::size_t>> card_sizes(std::string_view wbxml) {
  Walk w(wbxml);
  const std::uint8_t version = w.byte();
  if (w.mb() == 0) w.mb();   // a public id in the string table
  if (version >= 1) w.mb();  // the charset
  w.skip(w.mb());            // the string table
  std::vector<std::size_t> cards;
  // Each element open, by whether it is a card of the root's; its content ends at END.
  struct Open {
    bool card;
    std::size_t from;
  };
  std::vector<Open> open;
  while (w.more() && !w.failed()) {
    const std::size_t from = w.at();
    const std::uint8_t t = w.byte();
    if (t == kEnd) {
      if (open.empty()) return std::nullopt;
      if (open.back().card) cards.push_back(w.at() - open.back().from);
      open.pop_back();
      if (open.empty()) break;  // the root ended
      continue;
    }
    if (t == kPi) {
      while (!w.failed() && w.byte() != kEnd) {
      }
      continue;
    }
    if (w.global(t)) continue;
    // A tag: its code, or a literal name; its attributes up to END.
    const std::uint8_t code = t & 0x3F;
    if (code == kLiteral) w.mb();
    if (t & kHasAttributes)
      for (std::uint8_t a = w.byte(); a != kEnd && !w.failed(); a = w.byte())
        if (!w.global(a) && (a == kLiteral || a == kLiteralA || a == kLiteralC || a == kLiteralAc)) w.mb();
    if (t & kHasContent) {
      open.push_back({open.size() == 1 && code == kCardTag, from});
    } else if (open.size() == 1 && code == kCardTag) {
      cards.push_back(w.at() - from);
    }
    if (open.empty()) break;  // a root with no content
  }
  if (w.failed() || !open.empty()) return std::nullopt;
  return cards;
}

std::vector<std::string> card_shares(const LoadedDeck& deck) {
  std::vector<std::string> lines;
  if (deck.wbxml.empty()) return lines;
  const auto sizes = card_sizes(deck.wbxml);
  if (!sizes) return lines;
  const deck::Deck& d = deck.parsed.deck;
  std::vector<std::string> ids;
  if (d.root() != deck::kNoNode)
    for (deck::NodeId c : d.elements(d.root()))
      if (d[c].is_element("card")) ids.push_back(deck::attr(d, c, "id"));
  const std::size_t total = deck.wbxml.size();
  const auto line = [&](const std::string& name, std::size_t bytes) {
    lines.push_back(wml::fill_in(wml::translated("{0} {1} bytes, {2}%"),
                                 {name, std::to_string(bytes), std::to_string(bytes * 100 / total)}));
  };
  std::size_t rest = total;
  for (std::size_t i = 0; i < sizes->size(); ++i) {
    const std::string id = sizes->size() == ids.size() && !ids[i].empty()
                               ? "#" + ids[i]
                               : wml::fill_in(wml::translated("card {0}"), {std::to_string(i + 1)});
    line(id, (*sizes)[i]);
    rest -= (*sizes)[i];
  }
  line(wml::translated("header, strings and the rest"), rest);
  return lines;
}

}  // namespace wml::preview
