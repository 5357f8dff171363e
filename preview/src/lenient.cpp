#include "lenient.h"

#include <cstdint>
#include <vector>

namespace wml::preview {

using deck::kNoNode;
using deck::NodeId;

namespace {

// What a card holds outside its paragraphs.
bool card_level(const deck::Node& n) {
  return n.is_element("p") || n.is_element("pre") || n.is_element("do") || n.is_element("onevent") ||
         n.is_element("timer");
}

bool blank(const deck::Node& n) {
  return n.kind == deck::NodeKind::Text && n.text.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

deck::Deck as_lenient(const deck::Deck& deck) {
  const std::size_t count = deck.nodes.size();
  // Each run of stray content by its first node, and the run each node is in.
  constexpr std::uint32_t kNoRun = UINT32_MAX;
  std::vector<std::uint32_t> run_of(count, kNoRun);
  std::vector<bool> starts(count, false);
  std::vector<NodeId> run_first, run_after;  // a run's first node, and the sibling after its last
  if (deck.root() != kNoNode)
    for (NodeId card : deck.elements(deck.root())) {
      if (!deck[card].is_element("card")) continue;
      std::uint32_t open = kNoRun;
      for (NodeId c = deck[card].first_child; c != kNoNode; c = deck[c].next_sibling) {
        const deck::Node& n = deck[c];
        if (n.kind == deck::NodeKind::Element && card_level(n)) {
          if (open != kNoRun) run_after[open] = c;
          open = kNoRun;
          continue;
        }
        if (open == kNoRun) {
          if (blank(n)) continue;
          open = static_cast<std::uint32_t>(run_first.size());
          run_first.push_back(c);
          run_after.push_back(kNoNode);
          starts[c] = true;
        }
        run_of[c] = open;
      }
    }
  if (run_first.empty()) return deck;

  deck::Deck out;
  out.prolog = deck.prolog;
  out.nodes.reserve(count + run_first.size());
  std::vector<NodeId> new_of(count, kNoNode), paragraph(run_first.size(), kNoNode);
  for (NodeId o = 0; o < count; ++o) {
    if (starts[o]) {
      paragraph[run_of[o]] = static_cast<NodeId>(out.nodes.size());
      deck::Node p;
      p.name = "p";
      p.at = deck[o].at;
      out.nodes.push_back(std::move(p));
    }
    new_of[o] = static_cast<NodeId>(out.nodes.size());
    out.nodes.push_back(deck[o]);
  }
  // In the new order: a node that starts a run is reached through its paragraph.
  const auto reached = [&](NodeId o) {
    if (o == kNoNode) return kNoNode;
    return starts[o] ? paragraph[run_of[o]] : new_of[o];
  };
  for (NodeId o = 0; o < count; ++o) {
    deck::Node& n = out.nodes[new_of[o]];
    const NodeId next = deck[o].next_sibling;
    n.first_child = reached(deck[o].first_child);
    if (run_of[o] != kNoRun) {
      n.parent = paragraph[run_of[o]];
      n.next_sibling = next != kNoNode && run_of[next] == run_of[o] ? new_of[next] : kNoNode;
      deck::Node& p = out.nodes[paragraph[run_of[o]]];
      p.end = deck[o].end;  // the run's last node comes last
    } else {
      n.parent = deck[o].parent == kNoNode ? kNoNode : new_of[deck[o].parent];
      n.next_sibling = reached(next);
    }
  }
  for (std::size_t r = 0; r < run_first.size(); ++r) {
    deck::Node& p = out.nodes[paragraph[r]];
    p.parent = new_of[deck[run_first[r]].parent];
    p.first_child = new_of[run_first[r]];
    p.next_sibling = run_after[r] == kNoNode ? kNoNode : new_of[run_after[r]];
  }
  return out;
}

}  // namespace wml::preview
