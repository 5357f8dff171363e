#pragma once
// A deck as the checker and the preview see it: the elements, attributes and text of
// a page, each with its place in the page text as the editor holds it (Windows-1251,
// references already turned into letters), read by Expat.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wml::deck {

// A place in the page text: line and column count from 1, the column in characters
// (a byte of the Windows-1251 text each; a CR LF ends a line, and so does a lone CR
// or LF), `offset` in bytes from the start of the text.
struct Position {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
  std::size_t offset = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

using NodeId = std::uint32_t;
inline constexpr NodeId kNoNode = std::numeric_limits<NodeId>::max();

struct Attribute {
  std::string name;
  std::string value;  // UTF-8, references expanded and normalised as XML reads a value
  Position at;        // the first character of the name
  Position value_at;  // the first character after the opening quote
};

enum class NodeKind : std::uint8_t { Element, Text };

// Nodes live in one array in document order and point at each other by index, so
// neither building nor dropping a deck nested 200,000 deep recurses.
struct Node {
  NodeKind kind = NodeKind::Element;
  std::string name;  // an element's name; empty for text
  std::string text;  // a text node's characters in UTF-8, adjacent pieces and CDATA joined
  std::vector<Attribute> attributes;
  Position at;   // an element's "<", a text node's first character
  Position end;  // just past an element's end tag (or its empty tag), past a text's last character
  NodeId parent = kNoNode;
  NodeId first_child = kNoNode;
  NodeId next_sibling = kNoNode;

  bool is_element(std::string_view n) const { return kind == NodeKind::Element && name == n; }
  const Attribute* attribute(std::string_view n) const;
};

enum class Version : std::uint8_t { Wml10, Wml11, Wml12, Wml13 };

struct Prolog {
  bool has_declaration = false;  // <?xml ...?>
  std::string encoding;          // as the declaration names it; empty when it names none
  Position encoding_at;          // of the declaration, when there is one
  bool has_doctype = false;
  std::string doctype_name;  // the name the document type gives the root
  std::string public_id;
  std::string system_id;
  Position doctype_at;
  // From the public id; a deck without a WML document type is read as WML 1.0, as
  // compilers read it.
  Version version = Version::Wml10;
};

class Deck {
public:
  Prolog prolog;
  std::vector<Node> nodes;  // nodes[0] is the root element, when there is one

  NodeId root() const { return nodes.empty() ? kNoNode : 0; }
  const Node& operator[](NodeId id) const { return nodes[id]; }

  // The element children of `parent` in order, text skipped: for (NodeId c : deck.elements(p)).
  class Children;
  Children elements(NodeId parent) const;

  // The card whose id is `id`, or kNoNode.
  NodeId card(std::string_view id) const;
};

// The first fatal error: a place and a message naming what stands there.
struct FatalError {
  Position at;
  std::string message;
};

// A named entity other than the seven WML has, where it stands.
struct UnknownEntity {
  Position at;  // its "&"
  std::string name;
};

struct Parsed {
  Deck deck;                        // what was read before any fatal error
  std::optional<FatalError> fatal;  // not well-formed, or a document type refused
  std::vector<UnknownEntity> unknown_entities;
  std::vector<std::size_t> lines;  // line_starts of the text, for placing more in it
};

// Reads `text`. A document type with an internal subset, and any entity declaration
// or external entity, is refused before anything expands: nothing is read from disk
// or network. Bounded in time and memory for any input.
Parsed parse(std::string_view text);

// The ids of the <card> elements of `text` up to its first fatal error, read as
// parse() reads it but keeping nothing else: for a page only looked up by links.
std::vector<std::string> card_ids(std::string_view text);

// The place of byte `offset` of `text`; `lines` from line_starts(text).
std::vector<std::size_t> line_starts(std::string_view text);
Position position_of(const std::vector<std::size_t>& lines, std::size_t offset);

class Deck::Children {
public:
  class iterator {
  public:
    iterator(const Deck* d, NodeId n) : deck_(d), node_(skip(d, n)) {}
    NodeId operator*() const { return node_; }
    iterator& operator++() {
      node_ = skip(deck_, deck_->nodes[node_].next_sibling);
      return *this;
    }
    bool operator!=(const iterator& o) const { return node_ != o.node_; }

  private:
    static NodeId skip(const Deck* d, NodeId n) {
      while (n != kNoNode && d->nodes[n].kind != NodeKind::Element) n = d->nodes[n].next_sibling;
      return n;
    }
    const Deck* deck_;
    NodeId node_;
  };
  Children(const Deck* d, NodeId first) : deck_(d), first_(first) {}
  iterator begin() const { return {deck_, first_}; }
  iterator end() const { return {deck_, kNoNode}; }

private:
  const Deck* deck_;
  NodeId first_;
};

inline Deck::Children Deck::elements(NodeId parent) const {
  return {this, parent == kNoNode ? kNoNode : nodes[parent].first_child};
}

}  // namespace wml::deck
