// The deck compiled by libwbxml2: written out as UTF-8 XML with its document type,
// its text folded as a browser shows it, then handed to the library's XML to WBXML
// converter with white space kept.
//
// The library is a black box, and this step works around what it does. It takes the
// WML version from the document type's public id alone. It reads UTF-8, ASCII and
// Latin-1 only, and drops named entities it has no definition of ("&nbsp;"), so the
// deck goes to it in UTF-8 with every character as itself. Its own white space
// handling trims every text node and so glues words together across tags, so white
// space is folded here and the library told to keep what it gets. And it is not safe
// on every input: it recurses once a level of nesting (a deck nested deep enough
// overflows the stack), it appends each child by walking its siblings, and its string
// table grows in about the cube of the words it holds (a page of two thousand distinct
// words takes seconds, a page of 10 MiB would take days). A deck beyond the bounds
// below is refused before the library sees it; no deck within a phone's limits comes
// near them.

#include "wmldeck/compile.h"

#include <wbxml.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "space.h"
#include "wmldeck/diagnostics.h"
#include "wmldeck/schema.h"

namespace wml::deck {
namespace {

// The bounds the library is given decks within: each keeps its time to a fraction of
// a second and its stack to a few hundred KiB. Its strings are the texts, attribute
// values and the names of elements and attributes, each counted once.
constexpr std::size_t kMaxDepth = 1000;       // elements nested in each other
constexpr std::size_t kMaxNodes = 5000;       // elements and texts
constexpr std::size_t kMaxWords = 1000;       // words of its strings
constexpr std::size_t kMaxStrings = 1 << 20;  // bytes of its strings

// Where a line starts on the phone's screen: white space at the start and the end of
// one is not shown.
bool starts_line(std::string_view element) {
  return element == "p" || element == "td" || element == "option" || element == "pre" || element == "br";
}

// Writes the deck as XML with its text folded, and counts what the library's cost
// depends on.
class Writer {
public:
  explicit Writer(const Deck& deck) : deck_(deck) {}

  std::string run() {
    out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const Prolog& prolog = deck_.prolog;
    // The library knows the version by the public id alone, and one it does not know
    // gives WML 1.0, as no document type does.
    if (prolog.has_doctype && prolog.version != Version::Wml10) {
      out_ += "<!DOCTYPE wml PUBLIC \"" + prolog.public_id + "\" \"" + prolog.system_id + "\">\n";
    }
    // Nodes stand in document order: before each one, the elements it is not inside
    // are closed, so no depth of nesting recurses.
    std::vector<NodeId> open;
    for (NodeId id = 0; id < deck_.nodes.size(); ++id) {
      const Node& node = deck_[id];
      while (!open.empty() && open.back() != node.parent) close(deck_[pop(open)]);
      if (node.kind == NodeKind::Text) {
        text(node);
        continue;
      }
      start(node);
      if (node.first_child == kNoNode) {
        out_ += "/>";
        after_space_ = false;  // an image or a field stands between it and what follows
      } else {
        out_ += '>';
        open.push_back(id);
        if (node.name == "pre") ++preformatted_;
      }
    }
    while (!open.empty()) close(deck_[pop(open)]);
    return std::move(out_);
  }

  std::size_t words() const { return words_; }
  std::size_t string_bytes() const { return string_bytes_; }
  // A size the compiled deck reaches for certain: a byte for every element, text and
  // attribute, and one for every distinct word of text, whose characters stand in the
  // deck or its string table at least once.
  std::size_t floor() const { return 4 + nodes_ + attributes_ + distinct_words_.size(); }

private:
  static NodeId pop(std::vector<NodeId>& open) {
    const NodeId id = open.back();
    open.pop_back();
    return id;
  }

  void start(const Node& node) {
    tag(node.name);
    ++nodes_;
    out_ += '<';
    out_ += node.name;
    // A name the library has no token for goes into its string table like a text.
    count_string(node.name, false);
    for (const Attribute& a : node.attributes) {
      ++attributes_;
      out_ += ' ';
      out_ += a.name;
      count_string(a.name, false);
      out_ += "=\"";
      for (const char c : a.value) escape(c, true);
      out_ += '"';
      count_string(a.value, false);
    }
  }

  void close(const Node& node) {
    if (node.name == "pre") --preformatted_;
    tag(node.name);
    out_ += "</";
    out_ += node.name;
    out_ += '>';
  }

  // Before a tag: a space still pending is shown unless a line starts or ends here.
  void tag(std::string_view name) {
    if (starts_line(name)) {
      pending_space_ = false;
      at_line_start_ = true;
      after_space_ = false;
    } else if (pending_space_) {
      put(' ');
    }
    end_text();
  }

  // Runs of white space become one space, shown only between other characters of a
  // line; white space alone where the element holds no text is dropped. Preformatted
  // text keeps all of it.
  void text(const Node& node) {
    if (preformatted_ > 0) {
      for (const char c : node.text) put(c);
      return;
    }
    const ElementRule* rule = element_rule(deck_[node.parent].name, deck_.prolog.version);
    if (!(rule && rule->text) && all_space(node.text)) return;
    for (const char c : node.text) {
      if (is_space(c)) {
        pending_space_ = !at_line_start_ && !after_space_;
      } else {
        if (pending_space_) put(' ');
        put(c);
      }
    }
  }

  void put(char c) {
    if (text_start_ == std::string::npos) text_start_ = out_.size();
    escape(c, false);
    pending_space_ = false;
    at_line_start_ = false;
    after_space_ = c == ' ';
  }

  // The text written since the last tag is one text node of the XML.
  void end_text() {
    if (text_start_ == std::string::npos) return;
    count_string(std::string_view(out_).substr(text_start_), true);
    text_start_ = std::string::npos;
    ++nodes_;
  }

  // The words of a text, or of a name or an attribute value, which may be a token of
  // its own.
  void count_string(std::string_view s, bool text) {
    if (string_bytes_ > kMaxStrings || !strings_.emplace(s).second) return;  // refused already, or known
    string_bytes_ += s.size();
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i) {
      if (i < s.size() && !is_space(s[i])) continue;
      if (i > start) {
        ++words_;
        if (text) distinct_words_.emplace(s.substr(start, i - start));
      }
      start = i + 1;
    }
  }

  void escape(char c, bool attribute) {
    switch (c) {
      case '&':
        out_ += "&amp;";
        break;
      case '<':
        out_ += "&lt;";
        break;
      case '>':
        out_ += "&gt;";
        break;
      case '"':
        out_ += attribute ? "&quot;" : "\"";
        break;
      case '\t':
        out_ += attribute ? "&#9;" : "\t";
        break;
      case '\n':
        out_ += attribute ? "&#10;" : "\n";
        break;
      case '\r':
        out_ += attribute ? "&#13;" : "\r";
        break;
      default:
        out_ += c;
    }
  }

  const Deck& deck_;
  std::string out_;
  bool pending_space_ = false;
  bool at_line_start_ = true;
  bool after_space_ = false;  // the last character written is a space
  std::size_t preformatted_ = 0;
  std::size_t text_start_ = std::string::npos;
  std::size_t nodes_ = 0, attributes_ = 0, words_ = 0, string_bytes_ = 0;
  std::unordered_set<std::string> strings_;
  std::unordered_set<std::string> distinct_words_;
};

// What the deck holds, counted without writing it out.
struct Shape {
  std::size_t depth = 0;  // of the deepest element
  std::size_t nodes = 0;  // elements, and texts that show a character
  std::size_t attributes = 0;
  // A size the compiled deck reaches for certain: a byte for each of these.
  std::size_t floor() const { return 4 + nodes + attributes; }
};

Shape shape_of(const Deck& deck) {
  Shape shape;
  // A parent stands before its children, so each depth is known when it is needed.
  std::vector<std::uint32_t> depth(deck.nodes.size());
  for (NodeId id = 0; id < deck.nodes.size(); ++id) {
    const Node& node = deck[id];
    depth[id] = node.parent == kNoNode ? 1 : depth[node.parent] + 1;
    if (node.kind == NodeKind::Element) {
      ++shape.nodes;
      shape.attributes += node.attributes.size();
      shape.depth = std::max<std::size_t>(shape.depth, depth[id]);
    } else if (!all_space(node.text)) {
      ++shape.nodes;
    }
  }
  return shape;
}

// The refusal of a deck too large for the library: `what` it holds too much of, and
// over every phone's limit when `floor` shows it.
CompileError too_large(std::size_t floor, const std::string& what) {
  if (floor > kPhoneLimits[std::size(kPhoneLimits) - 1]) {
    return {"too large: at least " + std::to_string(floor) + " bytes, over every phone's limit (" + what + ")", floor,
            true};
  }
  return {"too large for the compile step: " + what, std::nullopt, true};
}

// Why a deck is refused before it is written out for the library, or nothing.
std::optional<CompileError> refusal(const Shape& shape) {
  if (shape.depth > kMaxDepth) {
    return CompileError{"elements nested " + std::to_string(shape.depth) + " deep, more than the " +
                            std::to_string(kMaxDepth) + " the compile step takes",
                        std::nullopt, true};
  }
  if (shape.nodes > kMaxNodes) {
    return too_large(shape.floor(),
                     std::to_string(shape.nodes) + " elements and texts, more than " + std::to_string(kMaxNodes));
  }
  return std::nullopt;
}

// Why a deck written out is refused before the library sees it, or nothing.
std::optional<CompileError> refusal(const Writer& w) {
  if (w.string_bytes() > kMaxStrings) {
    return too_large(w.floor(),
                     "more than " + std::to_string(kMaxStrings) + " bytes of distinct names, text and values");
  }
  if (w.words() > kMaxWords) {
    return too_large(w.floor(), std::to_string(w.words()) + " words of distinct names, text and values, more than " +
                                    std::to_string(kMaxWords));
  }
  return std::nullopt;
}

WBXMLVersion wbxml_version(Version v) {
  switch (v) {
    case Version::Wml10:
      return WBXML_VERSION_10;
    case Version::Wml11:
      return WBXML_VERSION_11;
    case Version::Wml12:
      return WBXML_VERSION_12;
    case Version::Wml13:
      return WBXML_VERSION_13;
  }
  return WBXML_VERSION_13;
}

}  // namespace

std::variant<std::string, CompileError> compile(const Deck& deck) {
  if (deck.root() == kNoNode) return CompileError{"the deck has no root element", std::nullopt};
  if (auto why = refusal(shape_of(deck))) return std::move(*why);
  Writer writer(deck);
  std::string xml = writer.run();
  if (auto why = refusal(writer)) return std::move(*why);

  WBXMLConvXML2WBXML* conv = nullptr;
  if (wbxml_conv_xml2wbxml_create(&conv) != WBXML_OK) throw std::bad_alloc();
  const std::unique_ptr<WBXMLConvXML2WBXML, void (*)(WBXMLConvXML2WBXML*)> owner(conv, wbxml_conv_xml2wbxml_destroy);
  wbxml_conv_xml2wbxml_enable_preserve_whitespaces(conv);
  // The WBXML version of the WML version: the header byte differs, the size does not.
  wbxml_conv_xml2wbxml_set_version(conv, wbxml_version(deck.prolog.version));
  WB_UTINY* bytes = nullptr;
  WB_ULONG length = 0;
  const WBXMLError error = wbxml_conv_xml2wbxml_run(conv, reinterpret_cast<WB_UTINY*>(xml.data()),
                                                    static_cast<WB_ULONG>(xml.size()), &bytes, &length);
  const std::unique_ptr<WB_UTINY, void (*)(void*)> output(bytes, std::free);
  if (error != WBXML_OK) {
    return CompileError{reinterpret_cast<const char*>(wbxml_errors_string(error)), std::nullopt};
  }
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

}  // namespace wml::deck
