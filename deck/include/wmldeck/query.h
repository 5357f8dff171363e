#pragma once
// Questions asked of a deck once it is read: an element's attribute, child and
// descendants, and the rules for the text they hold.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "wmldeck/deck.h"

namespace wml::deck {

// The value of attribute `name` of `element`; empty when it has none.
inline std::string attr(const Deck& d, NodeId element, std::string_view name) {
  const Attribute* a = d[element].attribute(name);
  return a ? a->value : std::string();
}

inline bool has_attr(const Deck& d, NodeId element, std::string_view name) {
  return d[element].attribute(name) != nullptr;
}

// The first element child of `parent` named `name`, or kNoNode.
inline NodeId child(const Deck& d, NodeId parent, std::string_view name) {
  for (NodeId c : d.elements(parent))
    if (d[c].is_element(name)) return c;
  return kNoNode;
}

// Each element below `top` in document order, `visit(n)`, not going below those for
// which `skip(n)` is true. Kept on a stack of its own: a deck nested however deep
// takes no recursion.
template <typename Visit, typename Skip>
void descendants(const Deck& d, NodeId top, Visit visit, Skip skip) {
  std::vector<NodeId> stack;
  for (NodeId c = d[top].first_child; c != kNoNode; c = d[c].next_sibling) stack.push_back(c);
  std::reverse(stack.begin(), stack.end());
  while (!stack.empty()) {
    const NodeId n = stack.back();
    stack.pop_back();
    if (d[n].kind != NodeKind::Element) continue;
    visit(n);
    if (skip(n)) continue;
    const std::size_t mark = stack.size();
    for (NodeId c = d[n].first_child; c != kNoNode; c = d[c].next_sibling) stack.push_back(c);
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
  }
}

// White space as XML reads it.
constexpr bool is_space(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r'; }
constexpr bool is_space(char byte) { return is_space(static_cast<char32_t>(static_cast<unsigned char>(byte))); }

// Text as it flows on a line: its runs of white space one space each, trimmed at
// both ends, and its soft hyphens left out.
std::u32string collapse(std::u32string_view text);

// `s` with its ASCII capitals made small, as WML's keyword values are compared.
std::string lower(std::string_view s);

}  // namespace wml::deck
