// The deck compiled by the gateway's own WML compiler (see gateway.h): written out as
// UTF-8 XML with the document type it came with, its text as it stands, and handed to
// the compiler, which folds white space, finds variables and builds its string table
// its own way. The deck written out is compiled by the library's own encoder of that
// compiler (encoder.cpp) where it vouches for the deck, and by the compiler otherwise.
//
// The compiler is not cheap on every input: its string table grows faster than the
// words it holds (two thousand distinct words take a sixth of a second, twenty
// thousand nine seconds), and a deck of thousands of cards takes seconds. A deck
// beyond the bounds below is refused before the compiler sees it; no deck within a
// phone's limits comes near them.

#include "wmldeck/compile.h"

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
#include <utility>
#include <vector>

#include "compiling.h"
#include "gateway.h"
#include "space.h"
#include "wmldeck/diagnostics.h"
#include "wmldeck/schema.h"

namespace wml::deck {
namespace {

// The bounds the compiler is given decks within: each keeps its time to a fraction of
// a second. Its strings are the texts, attribute values and the names of elements and
// attributes, each counted once.
constexpr std::size_t kMaxDepth = 1000;       // elements nested in each other
constexpr std::size_t kMaxNodes = 5000;       // elements and texts
constexpr std::size_t kMaxWords = 1000;       // words of its strings
constexpr std::size_t kMaxStrings = 1 << 20;  // bytes of its strings
constexpr std::size_t kMaxText = 1 << 26;     // bytes of the deck handed over (comments and all)

// Counts what the compiler's cost depends on: the deck's nodes, attributes and the
// words of its distinct strings, in document order.
class Strings {
public:
  explicit Strings(const Deck& deck) {
    for (const Node& node : deck.nodes) {
      ++nodes_;
      if (node.kind == NodeKind::Text) {
        count_string(node.text, true);
        continue;
      }
      // A name the compiler has no token for goes into its string table like a text.
      count_string(node.name, false);
      for (const Attribute& a : node.attributes) {
        ++attributes_;
        count_string(a.name, false);
        count_string(a.value, false);
      }
    }
  }

  // Of the distinct strings, once they are more than kMaxWords bytes; else 0.
  std::size_t words() const { return words_; }
  std::size_t string_bytes() const { return string_bytes_; }
  // A size the compiled deck reaches for certain: a byte for every element, text and
  // attribute, and one for every distinct word of text, whose characters stand in the
  // deck or its string table at least once.
  std::size_t floor() const { return 4 + nodes_ + attributes_ + distinct_words_.size(); }

private:
  // The words of a text, or of a name or an attribute value, which may be a token of
  // its own. A deck whose strings together are no longer than kMaxWords is within
  // every bound whatever they hold, so they are only noted; past that they are
  // counted as they come, those noted first.
  void count_string(std::string_view s, bool text) {
    if (s.empty()) return;  // neither a byte nor a word
    if (noted_bytes_ <= kMaxWords) {
      noted_bytes_ += s.size();
      noted_.emplace_back(s, text);
      if (noted_bytes_ <= kMaxWords) return;
      for (const auto& [n, t] : noted_) count_distinct(n, t);
      noted_.clear();
      return;
    }
    count_distinct(s, text);
  }

  void count_distinct(std::string_view s, bool text) {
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

  std::size_t nodes_ = 0, attributes_ = 0, words_ = 0, string_bytes_ = 0;
  std::unordered_set<std::string> strings_;
  std::unordered_set<std::string> distinct_words_;
  std::vector<std::pair<std::string_view, bool>> noted_;  // not yet counted, and whether a text
  std::size_t noted_bytes_ = 0;
};

// Writes the deck as XML.
class Writer {
public:
  explicit Writer(const Deck& deck) : deck_(deck) {}

  std::string run() {
    // No encoding declared: UTF-8, which is what the text is.
    out_ = "<?xml version=\"1.0\"?>\n";
    const Prolog& prolog = deck_.prolog;
    // The document type as it came: the compiler knows the version by its public id,
    // and takes none, or one it does not know, as WML 1.1.
    // A system id that holds a double quote came in single quotes, and goes out so.
    if (prolog.has_doctype && !prolog.public_id.empty()) {
      const char quote = prolog.system_id.find('"') == std::string::npos ? '"' : '\'';
      out_ += "<!DOCTYPE " + deck_[deck_.root()].name + " PUBLIC \"" + prolog.public_id + "\" " + quote +
              prolog.system_id + quote + ">\n";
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
      } else {
        out_ += '>';
        open.push_back(id);
      }
    }
    while (!open.empty()) close(deck_[pop(open)]);
    return std::move(out_);
  }

private:
  static NodeId pop(std::vector<NodeId>& open) {
    const NodeId id = open.back();
    open.pop_back();
    return id;
  }

  void start(const Node& node) {
    out_ += '<';
    out_ += node.name;
    for (const Attribute& a : node.attributes) {
      out_ += ' ';
      out_ += a.name;
      out_ += "=\"";
      for (const char c : a.value) escape(c, true);
      out_ += '"';
    }
  }

  void close(const Node& node) {
    out_ += "</";
    out_ += node.name;
    out_ += '>';
  }

  void text(const Node& node) {
    for (const char c : node.text) escape(c, false);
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

// The refusal of a deck too large for the compiler: `what` it holds too much of, and
// over every phone's limit when `floor` shows it.
CompileError too_large(std::size_t floor, const std::string& what) {
  if (floor > kPhoneLimits[std::size(kPhoneLimits) - 1]) {
    return {"too large: at least " + std::to_string(floor) + " bytes, over every phone's limit (" + what + ")", floor,
            true};
  }
  return {"too large for the compile step: " + what, std::nullopt, true};
}

// Why a deck is refused before it is written out for the compiler, or nothing.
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

// Why a deck of these strings is refused before the compiler sees it, or nothing.
std::optional<CompileError> refusal(const Strings& w) {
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

}  // namespace

std::optional<CompileError> refused_for_gateway(const Deck& deck) {
  if (deck.root() == kNoNode) return CompileError{"the deck has no root element", std::nullopt};
  if (auto why = refusal(shape_of(deck))) return why;
  return refusal(Strings(deck));
}

std::string written_for_gateway(const Deck& deck) { return Writer(deck).run(); }

std::optional<CompileError> too_long(std::string_view text) {
  if (text.size() <= kMaxText) return std::nullopt;
  return CompileError{"the deck is " + std::to_string(text.size()) + " bytes, more than the " +
                          std::to_string(kMaxText) + " the compile step takes",
                      std::nullopt, true};
}

std::variant<std::string, CompileError> compiled(gateway::Outcome outcome) {
  switch (outcome.kind) {
    case gateway::Outcome::Kind::Compiled:
      return std::move(outcome.bytes);
    case gateway::Outcome::Kind::Refused:
      return CompileError{std::move(outcome.bytes), std::nullopt};
    case gateway::Outcome::Kind::Failed:
      break;
  }
  return CompileError{std::move(outcome.bytes), std::nullopt, true};
}

std::variant<std::string, CompileError> compile(const Deck& deck) { return compile(deck, std::nullopt); }

std::variant<std::string, CompileError> compile(const Deck& deck, std::optional<std::string_view> published) {
  if (auto why = refused_for_gateway(deck)) return std::move(*why);
  if (published) {
    if (auto why = too_long(*published)) return std::move(*why);
    return compiled(gateway::compile(*published));
  }
  // What the encoder takes is far inside the length the compiler is handed.
  if (auto bytes = gateway_encoded(deck)) return std::move(*bytes);
  return compile_by_gateway(deck);
}

std::variant<std::string, CompileError> compile_by_gateway(const Deck& deck) {
  if (auto why = refused_for_gateway(deck)) return std::move(*why);
  const std::string written = written_for_gateway(deck);
  if (auto why = too_long(written)) return std::move(*why);
  return compiled(gateway::compile(written));
}

}  // namespace wml::deck
