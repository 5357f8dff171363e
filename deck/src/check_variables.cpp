// The variables pass: each "$" valid, each variable read set somewhere in the deck.

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>

#include "checker.h"
#include "wmldeck/variables.h"

namespace wml::deck::checking {
namespace {

struct SetBy {
  std::string_view element;
  std::string_view attribute;
};
constexpr SetBy kSetters[] = {
    {"setvar", "name"}, {"input", "name"}, {"select", "name"}, {"select", "iname"}, {"timer", "name"}};

}  // namespace

void check_variables(CheckRun& run) {
  const std::string_view text = run.text;
  std::unordered_set<std::string_view> set;
  for (const Node& node : run.deck.nodes)
    for (const SetBy& s : kSetters)
      if (node.is_element(s.element))
        if (const Attribute* a = node.attribute(s.attribute)) set.insert(a->value);

  std::vector<std::pair<std::string, Position>> unset;  // in the order first read
  std::unordered_set<std::string> told;
  std::vector<std::size_t> dollars;
  // `value` as read, its source from `begin` up to `end` in the text.
  auto scan = [&](std::string_view value, std::size_t begin, std::size_t end, Position fallback) {
    if (value.find('$') == std::string_view::npos) return;
    dollars.clear();
    end = std::min(end, text.size());
    for (std::size_t i = text.find_first_of("$<", begin); i < end; i = text.find_first_of("$<", i + 1)) {
      if (text[i] == '$')
        dollars.push_back(i);
      else
        i = past_markup(text, i) - 1;
    }
    std::size_t seen = 0, next_dollar = 0;  // the "$" of the value, and of the source, counted so far
    for_each_variable(value, [&](const VariableUse& use) {
      for (; seen < use.offset; ++seen) next_dollar += value[seen] == '$';
      Position at = next_dollar < dollars.size() ? run.place(dollars[next_dollar]) : fallback;
      if (!use.valid)
        run.sink.add(DiagId::VariableInvalid, at);
      else if (!use.literal_dollar && !set.contains(use.name) && told.insert(use.name).second)
        unset.emplace_back(use.name, at);
    });
  };
  for (const Node& node : run.deck.nodes) {
    if (node.kind == NodeKind::Text) {
      scan(node.text, node.at.offset, node.end.offset, node.at);
      continue;
    }
    for (const Attribute& a : node.attributes) {
      std::size_t begin = a.value_at.offset;
      char quote = begin > 0 && begin <= text.size() ? text[begin - 1] : '"';
      std::size_t end = text.find(quote, begin);
      scan(a.value, begin, end == std::string_view::npos ? text.size() : end, a.value_at);
    }
  }
  for (const auto& [name, at] : unset) run.sink.add(DiagId::VariableUnset, at, {name});
}

}  // namespace wml::deck::checking
