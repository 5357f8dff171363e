// The identity passes: ids given once in the deck, one timer a card, do names once
// in a card or the template, no event bound both by an attribute and by an <onevent>,
// and one task an anchor.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "checker.h"
#include "wmli18n/messages.h"

namespace wml::deck::checking {

void check_ids(CheckRun& run) {
  std::unordered_map<std::string_view, std::uint32_t> ids;  // id -> line
  for (const Node& node : run.deck.nodes) {
    if (node.kind != NodeKind::Element) continue;
    if (const Attribute* a = node.attribute("id")) {
      auto [it, fresh] = ids.emplace(a->value, a->at.line);
      if (!fresh) run.sink.add(DiagId::IdDuplicate, a->value_at, {a->value, std::to_string(it->second)});
    }
  }
}

void check_timers(CheckRun& run) {
  const Deck& deck = run.deck;
  std::vector<std::uint32_t> timers(deck.nodes.size(), 0);
  for (const Node& node : deck.nodes) {
    if (node.is_element("timer") && node.parent != kNoNode && deck[node.parent].is_element("card") &&
        ++timers[node.parent] > 1)
      run.sink.add(DiagId::TimerSecond, node.at);
  }
}

void check_do_names(CheckRun& run) {
  const Deck& deck = run.deck;
  // The card or template each node stands in, so that do names are compared there.
  std::vector<NodeId> scope(deck.nodes.size(), kNoNode);
  struct DoKey {
    NodeId scope;
    std::string_view name;
    bool operator==(const DoKey&) const = default;
  };
  struct DoHash {
    std::size_t operator()(const DoKey& k) const { return std::hash<std::string_view>()(k.name) ^ k.scope; }
  };
  std::unordered_map<DoKey, std::uint32_t, DoHash> do_names;
  for (NodeId id = 0; id < deck.nodes.size(); ++id) {
    const Node& node = deck[id];
    if (node.kind != NodeKind::Element) continue;
    if (node.is_element("card") || node.is_element("template"))
      scope[id] = id;
    else if (node.parent != kNoNode)
      scope[id] = scope[node.parent];
    if (!node.is_element("do") || scope[id] == kNoNode) continue;
    const Attribute* name = node.attribute("name");
    if (!name) name = node.attribute("type");  // a do without a name is named by its type
    if (!name) continue;
    auto [it, fresh] = do_names.emplace(DoKey{scope[id], name->value}, node.at.line);
    if (!fresh)
      run.sink.add(DiagId::DoNameDuplicate, node.at, {name->value, std::to_string(it->second), deck[scope[id]].name});
  }
}

void check_events(CheckRun& run) {
  const Deck& deck = run.deck;
  for (const Node& node : deck.nodes) {
    if (!node.is_element("onevent") || node.parent == kNoNode) continue;
    const Attribute* type = node.attribute("type");
    if (!type || (type->value != "onpick" && type->value != "onenterforward" && type->value != "onenterbackward" &&
                  type->value != "ontimer"))
      continue;  // the content model pass tells of a type that is none
    const Node& owner = deck[node.parent];
    if (const Attribute* bound = owner.attribute(type->value))
      run.sink.add(DiagId::EventTwice, node.at, {type->value, std::to_string(bound->at.line), owner.name});
  }
}

void check_anchor_tasks(CheckRun& run) {
  const Deck& deck = run.deck;
  for (NodeId id = 0; id < deck.nodes.size(); ++id) {
    if (!deck[id].is_element("anchor")) continue;
    std::size_t tasks = 0;
    for (NodeId c : deck.elements(id))
      tasks += deck[c].is_element("go") || deck[c].is_element("prev") || deck[c].is_element("refresh");
    if (tasks != 1)
      run.sink.add(DiagId::AnchorTasks, deck[id].at,
                   {tasks == 0 ? std::string(translated("none")) : std::to_string(tasks)});
  }
}

}  // namespace wml::deck::checking
