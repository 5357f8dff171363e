// The runaways pass: a setvar that reads the variable it sets, on a task that an
// event runs by itself and that leads round in a ring of such tasks back to its card.

#include <array>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "checker.h"
#include "wmldeck/links.h"
#include "wmldeck/variables.h"

namespace wml::deck::checking {

void check_runaways(CheckRun& run) {
  const Deck& deck = run.deck;
  const NodeId root = deck.root();
  std::vector<NodeId> cards;
  std::unordered_map<std::string_view, std::size_t> index;  // card id to its place in `cards`
  NodeId tmpl = kNoNode;
  for (NodeId c : deck.elements(root)) {
    if (deck[c].is_element("template")) tmpl = c;
    if (!deck[c].is_element("card")) continue;
    if (const Attribute* id = deck[c].attribute("id")) index.emplace(id->value, cards.size());
    cards.push_back(c);
  }
  // The tasks the events of a card run by themselves: its onevents, and the
  // template's of a type the card has none of; a go to a card of the deck leads
  // there, a refresh from a timer to the card itself.
  struct Edge {
    std::size_t from, to;
    NodeId task;
  };
  std::vector<Edge> edges;
  // A go enters its card forward, so only these run again in a ring; onenterbackward
  // waits for a prev.
  constexpr std::string_view kEvents[] = {"onenterforward", "ontimer"};
  // The first onevent of each type in `holder`; none where an attribute of that name,
  // a go that sets nothing, stands for the event.
  const auto events_of = [&](NodeId holder) {
    std::array<std::optional<NodeId>, std::size(kEvents)> found;
    if (holder == kNoNode) return found;
    for (NodeId c : deck.elements(holder)) {
      const Attribute* type = deck[c].is_element("onevent") ? deck[c].attribute("type") : nullptr;
      for (std::size_t i = 0; i < std::size(kEvents); ++i)
        if (type && type->value == kEvents[i] && !found[i]) found[i] = c;
    }
    for (std::size_t i = 0; i < std::size(kEvents); ++i)
      if (deck[holder].attribute(kEvents[i])) found[i] = kNoNode;
    return found;
  };
  const auto template_events = events_of(tmpl);
  for (std::size_t from = 0; from < cards.size(); ++from) {
    const auto card_events = events_of(cards[from]);
    bool timer = false;
    for (NodeId c : deck.elements(cards[from])) timer = timer || deck[c].is_element("timer");
    for (std::size_t i = 0; i < std::size(kEvents); ++i) {
      const std::string_view type = kEvents[i];
      if (type == "ontimer" && !timer) continue;  // only a card's timer runs it
      const NodeId onevent = card_events[i].value_or(template_events[i].value_or(kNoNode));
      if (onevent == kNoNode) continue;
      for (NodeId task : deck.elements(onevent)) {
        if (deck[task].is_element("refresh") && type == "ontimer") edges.push_back({from, from, task});
        if (!deck[task].is_element("go") || !deck[task].attribute("href")) continue;
        const Link link = parse_link(deck[task].attribute("href")->value);
        if (link.kind != Link::Kind::Card) continue;
        if (const auto to = index.find(link.card); to != index.end()) edges.push_back({from, to->second, task});
      }
    }
  }
  if (edges.empty()) return;

  // The rings: strongly connected cards (Kosaraju's two passes, without recursion).
  const std::size_t n = cards.size();
  std::vector<std::vector<std::size_t>> out(n), in(n);
  for (const Edge& e : edges) {
    out[e.from].push_back(e.to);
    in[e.to].push_back(e.from);
  }
  std::vector<std::size_t> order;
  std::vector<char> seen(n, 0);
  std::vector<std::pair<std::size_t, std::size_t>> stack;  // card, next edge to follow
  for (std::size_t s = 0; s < n; ++s) {
    if (seen[s]) continue;
    seen[s] = 1;
    stack.push_back({s, 0});
    while (!stack.empty()) {
      auto& [v, next] = stack.back();
      if (next < out[v].size()) {
        const std::size_t w = out[v][next++];
        if (!seen[w]) {
          seen[w] = 1;
          stack.push_back({w, 0});
        }
      } else {
        order.push_back(v);
        stack.pop_back();
      }
    }
  }
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> ring(n, kNone);
  std::vector<std::size_t> todo;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if (ring[*it] != kNone) continue;
    ring[*it] = *it;
    todo.push_back(*it);
    while (!todo.empty()) {
      const std::size_t v = todo.back();
      todo.pop_back();
      for (std::size_t w : in[v])
        if (ring[w] == kNone) {
          ring[w] = *it;
          todo.push_back(w);
        }
    }
  }

  // An edge within one ring of cards (or from a card to itself) runs again and again.
  for (const Edge& e : edges) {
    if (ring[e.from] != ring[e.to]) continue;
    for (NodeId c : deck.elements(e.task)) {
      if (!deck[c].is_element("setvar")) continue;
      const Attribute* name = deck[c].attribute("name");
      const Attribute* value = deck[c].attribute("value");
      if (!name || !value) continue;
      bool reads_itself = false;
      for_each_variable(value->value, [&](const VariableUse& use) {
        reads_itself = reads_itself || (use.valid && !use.literal_dollar && use.name == name->value);
      });
      if (reads_itself) run.sink.add(DiagId::VariableRunaway, value->value_at, {name->value});
    }
  }
}

}  // namespace wml::deck::checking
