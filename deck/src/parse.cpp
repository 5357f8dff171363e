// The deck model read by Expat from the page text as the editor holds it.
//
// Expat is told the text is Windows-1251 whatever the prolog declares, since that
// is what the editor holds; whether the stored bytes suit the declared encoding is
// the checker's question, not the parser's. Expat's byte index then counts bytes of
// the text itself, so every place is a plain offset into it.

#include <expat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "characters.h"
#include "huge_pages.h"
#include "space.h"
#include "syntax.h"
#include "wmlcore/codepage.h"
#include "wmldeck/deck.h"
#include "wmldeck/schema.h"
#include "wmli18n/messages.h"

namespace wml::deck {

namespace {

// The entities WML has beyond XML's five, given to Expat as the document type's
// external subset in place of whatever the deck names: nothing is read from outside.
constexpr char kEntityDeclarations[] = "<!ENTITY nbsp \"&#160;\"><!ENTITY shy \"&#173;\">";

bool is_name_char(char c) {
  return !is_space(c) && c != '=' && c != '>' && c != '/' && c != '"' && c != '\'' && c != '<';
}

// The character at `p` for a message: itself when printable, else its code point.
std::string describe_character(std::string_view text, std::size_t at) {
  if (at >= text.size()) return translated("the end of the page");
  const auto byte = static_cast<unsigned char>(text[at]);
  const char32_t cp = cp1251_to_unicode(byte);
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
    return fill_in(translated("the control character {0}"), {buf});
  }
  if (is_invisible(cp)) return character_name(cp);
  return "\"" + cp1251_to_utf8(text.substr(at, 1)) + "\"";
}

// Windows-1251, which Expat does not know itself.
int XMLCALL on_encoding(void*, const XML_Char*, XML_Encoding* info) {
  for (int b = 0; b < 256; ++b) info->map[b] = static_cast<int>(cp1251_to_unicode(static_cast<unsigned char>(b)));
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

// Expat's input in slices, since its lengths are ints and a page may be larger:
// false when it stopped at a fatal error.
bool feed(XML_Parser parser, std::string_view text) {
  constexpr std::size_t kSlice = std::size_t{1} << 30;
  std::size_t at = 0;
  XML_Status status = XML_STATUS_OK;
  do {
    const std::size_t n = std::min(kSlice, text.size() - at);
    const bool last = at + n == text.size();
    status = XML_Parse(parser, text.data() + at, static_cast<int>(n), last);
    at += n;
    if (last) break;
  } while (status == XML_STATUS_OK);
  return status == XML_STATUS_OK;
}

class Builder {
public:
  explicit Builder(std::string_view text) : text_(text), lines_(line_starts(text)) {}
  ~Builder() {
    if (parser_) XML_ParserFree(parser_);
  }

  Parsed run() {
    // Each tag makes at most an element and a text: one reservation, no regrowth.
    const auto tags = static_cast<std::size_t>(std::count(text_.begin(), text_.end(), '<'));
    result_.deck.nodes.reserve(std::min<std::size_t>(2 * tags + 1, kNoNode));
    last_child_.reserve(result_.deck.nodes.capacity());
    prefer_huge_pages(result_.deck.nodes.data(), result_.deck.nodes.capacity() * sizeof(Node));
    prefer_huge_pages(last_child_.data(), last_child_.capacity() * sizeof(NodeId));
    parser_ = XML_ParserCreate("windows-1251");
    if (!parser_) throw std::bad_alloc();
    XML_SetUserData(parser_, this);
    XML_SetUnknownEncodingHandler(parser_, &on_encoding, nullptr);
    XML_SetXmlDeclHandler(parser_, &Builder::on_xml_decl);
    XML_SetStartDoctypeDeclHandler(parser_, &Builder::on_doctype);
    XML_SetEntityDeclHandler(parser_, &Builder::on_entity_decl);
    XML_SetExternalEntityRefHandler(parser_, &Builder::on_external_entity);
    XML_SetSkippedEntityHandler(parser_, &Builder::on_skipped_entity);
    XML_SetElementHandler(parser_, &Builder::on_start, &Builder::on_end);
    XML_SetCharacterDataHandler(parser_, &Builder::on_text);
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_ALWAYS);
    XML_UseForeignDTD(parser_, XML_TRUE);

    if (!feed(parser_, text_) && !result_.fatal) record_expat_error();
    result_.lines = std::move(lines_);
    return std::move(result_);
  }

private:
  static Builder& self(void* data) { return *static_cast<Builder*>(data); }

  std::size_t declaration_start(std::size_t from) const {
    const std::size_t start = text_.rfind("<!DOCTYPE", from);
    return start == std::string_view::npos ? from : start;
  }

  std::size_t here() const { return static_cast<std::size_t>(XML_GetCurrentByteIndex(parser_)); }
  // Places mostly come in order, so the line of the last one is the place to start.
  Position at(std::size_t offset) {
    offset = std::min(offset, text_.size());
    if (offset < lines_[line_]) return position_of(lines_, offset);
    while (line_ + 1 < lines_.size() && lines_[line_ + 1] <= offset) ++line_;
    return {static_cast<std::uint32_t>(line_ + 1), static_cast<std::uint32_t>(offset - lines_[line_] + 1), offset};
  }

  void stop(std::size_t offset, std::string message) {
    if (!result_.fatal) result_.fatal = FatalError{at(offset), std::move(message)};
    XML_StopParser(parser_, XML_FALSE);
  }

  static void XMLCALL on_xml_decl(void* data, const XML_Char*, const XML_Char* encoding, int) {
    Builder& b = self(data);
    b.result_.deck.prolog.has_declaration = true;
    b.result_.deck.prolog.encoding_at = b.at(b.here());
    if (encoding) b.result_.deck.prolog.encoding = encoding;
  }

  static void XMLCALL on_doctype(void* data, const XML_Char* name, const XML_Char* system_id, const XML_Char* public_id,
                                 int has_internal_subset) {
    Builder& b = self(data);
    // Expat calls this at the end of the external id; the place is the declaration's start.
    const std::size_t offset = b.declaration_start(b.here());
    if (has_internal_subset) {
      b.stop(offset,
             translated("a document type with an internal subset is refused: a deck declares no entities of its own"));
      return;
    }
    Prolog& p = b.result_.deck.prolog;
    p.has_doctype = true;
    p.doctype_at = b.at(offset);
    p.doctype_name = name ? name : "";
    p.system_id = system_id ? system_id : "";
    p.public_id = public_id ? public_id : "";
    p.version = version_of_public_id(p.public_id).value_or(Version::Wml10);
  }

  static void XMLCALL on_entity_decl(void* data, const XML_Char* name, int, const XML_Char*, int, const XML_Char*,
                                     const XML_Char*, const XML_Char*, const XML_Char*) {
    Builder& b = self(data);
    if (b.reading_entities_) return;
    b.stop(b.here(),
           fill_in(translated("the entity \"{0}\" is declared: decks declare no entities"), {name ? name : ""}));
  }

  // The document type's external subset, whatever it names, is the built-in one;
  // any other external entity is refused.
  static int XMLCALL on_external_entity(XML_Parser parser, const XML_Char* context, const XML_Char*, const XML_Char*,
                                        const XML_Char*) {
    Builder& b = self(XML_GetUserData(parser));
    if (context != nullptr || b.reading_entities_) return XML_STATUS_ERROR;
    XML_Parser child = XML_ExternalEntityParserCreate(parser, nullptr, nullptr);
    if (!child) return XML_STATUS_ERROR;
    b.reading_entities_ = true;
    const XML_Status status =
        XML_Parse(child, kEntityDeclarations, static_cast<int>(sizeof kEntityDeclarations - 1), XML_TRUE);
    b.reading_entities_ = false;
    XML_ParserFree(child);
    return status;
  }

  static void XMLCALL on_skipped_entity(void* data, const XML_Char* name, int is_parameter) {
    Builder& b = self(data);
    if (is_parameter) return;
    b.result_.unknown_entities.push_back({b.at(b.here()), name ? name : ""});
  }

  static void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** atts) {
    Builder& b = self(data);
    const std::size_t offset = b.here();
    const auto count = static_cast<std::size_t>(XML_GetCurrentByteCount(b.parser_));
    Deck& deck = b.result_.deck;
    if (deck.nodes.size() >= kNoNode - 1) {
      b.stop(offset, translated("the page holds too many elements"));
      return;
    }
    Node element;
    element.name = name;
    element.at = b.at(offset);
    const NodeId id = b.append(std::move(element));
    Node& node = deck.nodes[id];
    std::size_t n = 0;
    while (atts[2 * n]) ++n;
    node.attributes.reserve(n);
    for (const XML_Char** a = atts; *a; a += 2) node.attributes.push_back(Attribute{a[0], a[1], {}, {}});
    b.place_attributes(node, offset, count);
    b.open_.push_back(id);
  }

  static void XMLCALL on_end(void* data, const XML_Char*) {
    Builder& b = self(data);
    const std::size_t end = b.here() + static_cast<std::size_t>(XML_GetCurrentByteCount(b.parser_));
    b.result_.deck.nodes[b.open_.back()].end = b.at(end);
    b.open_.pop_back();
  }

  static void XMLCALL on_text(void* data, const XML_Char* s, int len) {
    Builder& b = self(data);
    if (b.open_.empty()) return;
    const std::size_t offset = b.here();
    const std::size_t end = offset + static_cast<std::size_t>(XML_GetCurrentByteCount(b.parser_));
    Deck& deck = b.result_.deck;
    const NodeId last = b.last_child_[b.open_.back()];
    if (last != kNoNode && deck.nodes[last].kind == NodeKind::Text) {
      deck.nodes[last].text.append(s, static_cast<std::size_t>(len));
      deck.nodes[last].end = b.at(std::max(end, deck.nodes[last].end.offset));
      return;
    }
    Node text;
    text.kind = NodeKind::Text;
    text.text.assign(s, static_cast<std::size_t>(len));
    text.at = b.at(offset);
    text.end = b.at(end);
    b.append(std::move(text));
  }

  // Appends a node as the last child of the open element.
  NodeId append(Node node) {
    Deck& deck = result_.deck;
    const auto id = static_cast<NodeId>(deck.nodes.size());
    node.parent = open_.empty() ? kNoNode : open_.back();
    deck.nodes.push_back(std::move(node));
    last_child_.push_back(kNoNode);
    const NodeId parent = deck.nodes[id].parent;
    if (parent != kNoNode) {
      if (last_child_[parent] == kNoNode) {
        deck.nodes[parent].first_child = id;
      } else {
        deck.nodes[last_child_[parent]].next_sibling = id;
      }
      last_child_[parent] = id;
    }
    return id;
  }

  // Expat gives attributes in the order written but not where; the start tag, known
  // to be well-formed here, is read again for their places. A named entity WML does
  // not have is noted too, since Expat drops it from a value without a word.
  void place_attributes(Node& node, std::size_t from, std::size_t count) {
    const std::size_t to = std::min(text_.size(), from + count);
    std::size_t p = from + 1;
    while (p < to && is_name_char(text_[p])) ++p;  // the element's name
    for (Attribute& a : node.attributes) {
      while (p < to && is_space(text_[p])) ++p;
      a.at = at(p);
      while (p < to && is_name_char(text_[p])) ++p;
      while (p < to && text_[p] != '"' && text_[p] != '\'') ++p;
      if (p >= to) break;
      const char quote = text_[p++];
      a.value_at = at(p);
      const std::size_t value_end = std::min(to, text_.find(quote, p));
      note_entities(p, value_end);
      p = value_end + 1;
    }
  }

  void note_entities(std::size_t from, std::size_t to) {
    const std::string_view value = text_.substr(from, to - from);
    for (std::size_t p = value.find('&'); p != std::string_view::npos; p = value.find('&', p + 1)) {
      const std::size_t semi = value.find(';', p);
      if (semi == std::string_view::npos) break;
      const std::string_view name = value.substr(p + 1, semi - p - 1);
      if (name.starts_with('#')) continue;
      if (std::find(std::begin(kEntities), std::end(kEntities), name) == std::end(kEntities)) {
        result_.unknown_entities.push_back({at(from + p), std::string(name)});
      }
    }
  }

  void record_expat_error() {
    const XML_Error code = XML_GetErrorCode(parser_);
    auto offset = static_cast<std::size_t>(std::max<XML_Index>(0, XML_GetCurrentByteIndex(parser_)));
    std::string message;
    switch (code) {
      case XML_ERROR_INVALID_TOKEN:
        if (offset > 0 && offset <= text_.size() && (text_[offset - 1] == '<' || text_[offset - 1] == '&')) {
          // A bare "<" or "&": the fault is that character, not the one after it.
          --offset;
          message = fill_in(translated("not well-formed: \"{0}\" starts no tag or reference (write \"{1}\")"),
                            {text_.substr(offset, 1), text_[offset] == '<' ? "&lt;" : "&amp;"});
        } else {
          message = fill_in(translated("not well-formed: {0} cannot stand here"), {describe_character(text_, offset)});
        }
        break;
      case XML_ERROR_TAG_MISMATCH:
        message = fill_in(translated("</{0}> does not match the open <{1}>"), {name_at(offset), open_name()});
        break;
      case XML_ERROR_NO_ELEMENTS:
        message = open_.empty() ? std::string(translated("the page holds no element"))
                                : fill_in(translated("the page ends before </{0}>"), {open_name()});
        break;
      case XML_ERROR_UNCLOSED_TOKEN:
      case XML_ERROR_PARTIAL_CHAR:
        message = open_.empty() ? std::string(translated("the page ends inside a tag"))
                                : fill_in(translated("the page ends inside a tag, before </{0}>"), {open_name()});
        break;
      case XML_ERROR_UNDEFINED_ENTITY:
        message = translated("an entity WML does not have: only quot, amp, apos, lt, gt, nbsp and shy are named");
        break;
      case XML_ERROR_JUNK_AFTER_DOC_ELEMENT:
        message = translated("nothing but comments may follow the end of the root element");
        break;
      case XML_ERROR_SYNTAX:
        message = explain_syntax_error(text_, offset);
        break;
      case XML_ERROR_DUPLICATE_ATTRIBUTE:
        message = translated("an attribute is given twice in this tag");
        break;
      default:
        message = XML_ErrorString(code);
        break;
    }
    result_.fatal = FatalError{at(offset), std::move(message)};
  }

  std::string name_at(std::size_t offset) const {
    std::size_t end = offset;
    while (end < text_.size() && end - offset < 64 && is_name_char(text_[end])) ++end;
    return cp1251_to_utf8(text_.substr(offset, end - offset));
  }

  std::string open_name() const { return open_.empty() ? std::string() : result_.deck.nodes[open_.back()].name; }

  std::string_view text_;
  std::vector<std::size_t> lines_;
  std::size_t line_ = 0;  // index in lines_ of the last place asked for
  XML_Parser parser_ = nullptr;
  Parsed result_;
  std::vector<NodeId> open_;        // the elements open at the parser's place, outermost first
  std::vector<NodeId> last_child_;  // of each node, so appending is constant time
  bool reading_entities_ = false;
};

// The card ids of a page, and nothing else: a document type with an internal subset
// and any entity declaration stop it as they stop the Builder, the entities WML
// names are known, and no other external entity is read.
class CardIds {
public:
  std::vector<std::string> run(std::string_view text) {
    parser_ = XML_ParserCreate("windows-1251");
    if (!parser_) throw std::bad_alloc();
    const std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> owner(parser_, XML_ParserFree);
    XML_SetUserData(parser_, this);
    XML_SetUnknownEncodingHandler(parser_, &on_encoding, nullptr);
    XML_SetStartDoctypeDeclHandler(
        parser_, [](void* data, const XML_Char*, const XML_Char*, const XML_Char*, int has_internal_subset) {
          if (has_internal_subset) XML_StopParser(self(data).parser_, XML_FALSE);
        });
    XML_SetEntityDeclHandler(parser_, [](void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                         const XML_Char*, const XML_Char*, const XML_Char*) {
      if (!self(data).reading_entities_) XML_StopParser(self(data).parser_, XML_FALSE);
    });
    XML_SetExternalEntityRefHandler(parser_, &CardIds::on_external_entity);
    XML_SetStartElementHandler(parser_, [](void* data, const XML_Char* name, const XML_Char** atts) {
      if (std::string_view(name) != "card") return;
      for (const XML_Char** a = atts; *a; a += 2)
        if (std::string_view(a[0]) == "id") self(data).ids_.emplace_back(a[1]);
    });
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_ALWAYS);
    XML_UseForeignDTD(parser_, XML_TRUE);
    feed(parser_, text);
    return std::move(ids_);
  }

private:
  static CardIds& self(void* data) { return *static_cast<CardIds*>(data); }

  static int XMLCALL on_external_entity(XML_Parser parser, const XML_Char* context, const XML_Char*, const XML_Char*,
                                        const XML_Char*) {
    CardIds& c = self(XML_GetUserData(parser));
    if (context != nullptr || c.reading_entities_) return XML_STATUS_ERROR;
    XML_Parser child = XML_ExternalEntityParserCreate(parser, nullptr, nullptr);
    if (!child) return XML_STATUS_ERROR;
    c.reading_entities_ = true;
    const XML_Status status =
        XML_Parse(child, kEntityDeclarations, static_cast<int>(sizeof kEntityDeclarations - 1), XML_TRUE);
    c.reading_entities_ = false;
    XML_ParserFree(child);
    return status;
  }

  XML_Parser parser_ = nullptr;
  std::vector<std::string> ids_;
  bool reading_entities_ = false;
};

}  // namespace

std::vector<std::string> card_ids(std::string_view text) { return CardIds().run(text); }

const Attribute* Node::attribute(std::string_view n) const {
  for (const Attribute& a : attributes) {
    if (a.name == n) return &a;
  }
  return nullptr;
}

NodeId Deck::card(std::string_view id) const {
  for (NodeId c : elements(root())) {
    if (!nodes[c].is_element("card")) continue;
    const Attribute* a = nodes[c].attribute("id");
    if (a && a->value == id) return c;
  }
  return kNoNode;
}

std::vector<std::size_t> line_starts(std::string_view text) {
  std::vector<std::size_t> starts{0};
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  for (const char* p = begin; p < end; ++p) {
    if (*p != '\n' && *p != '\r') continue;
    if (*p == '\r' && p + 1 < end && p[1] == '\n') ++p;
    starts.push_back(static_cast<std::size_t>(p + 1 - begin));
  }
  return starts;
}

Position position_of(const std::vector<std::size_t>& lines, std::size_t offset) {
  const auto it = std::upper_bound(lines.begin(), lines.end(), offset);
  const auto line = static_cast<std::size_t>(it - lines.begin());  // 1-based, since lines[0] is 0
  return {static_cast<std::uint32_t>(line), static_cast<std::uint32_t>(offset - lines[line - 1] + 1), offset};
}

Parsed parse(std::string_view text) { return Builder(text).run(); }

}  // namespace wml::deck
