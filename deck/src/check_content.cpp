// The content model pass: each element known in the deck's version, its attributes
// and their values, its children in the order its rule gives, and text only where
// it may stand.

#include <algorithm>
#include <optional>
#include <span>
#include <string>

#include "characters.h"
#include "checker.h"
#include "space.h"
#include "wmlcore/utf8.h"
#include "wmli18n/messages.h"

namespace wml::deck::checking {

std::size_t past_markup(std::string_view text, std::size_t at) {
  auto skip = [&](std::string_view open, std::string_view close) -> std::optional<std::size_t> {
    if (text.substr(at, open.size()) != open) return std::nullopt;
    std::size_t end = text.find(close, at + open.size());
    return end == std::string_view::npos ? text.size() : end + close.size();
  };
  if (auto end = skip("<!--", "-->")) return *end;
  if (auto end = skip("<?", "?>")) return *end;
  if (auto end = skip("<![CDATA[", "")) return *end;
  return at + 1;
}

namespace {

bool step_holds(const ContentStep& step, std::string_view name) {
  return std::find(step.names.begin(), step.names.end(), name) != step.names.end();
}

std::string element_list(std::span<const std::string_view> names, std::string_view joint) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? joint : ", ";
    out += '<' + std::string(names[i]) + '>';
  }
  return out;
}

std::string needed(const ContentStep& step) {
  return step.names.size() == 1 ? element_list(step.names, "")
                                : fill_in(translated("one of {0}"), {element_list(step.names, ", ")});
}

std::string value_list(std::span<const std::string_view> values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += values[i];
  }
  return out;
}

void check_children(CheckRun& run, NodeId id, const ElementRule& rule);

}  // namespace

void check_elements(CheckRun& run) {
  Sink& sink = run.sink;
  std::string_view shown_version = version_name(std::max(run.version, Version::Wml11));
  for (NodeId id = 0; id < run.deck.nodes.size(); ++id) {
    const Node& node = run.deck[id];
    if (node.kind != NodeKind::Element) continue;
    const ElementRule* rule = run.rules[id];
    if (!rule) {
      sink.add(DiagId::ElementUnknown, node.at, {node.name, shown_version});
      continue;
    }
    for (const Attribute& a : node.attributes) {
      const AttributeRule* ar = attribute_rule(*rule, a.name, run.version);
      if (!ar)
        sink.add(DiagId::AttributeUnknown, a.at, {node.name, a.name, shown_version});
      else if (ar->kind != AttributeKind::Text &&
               std::find(ar->values.begin(), ar->values.end(), a.value) == ar->values.end())
        sink.add(DiagId::AttributeValue, a.value_at, {a.value, a.name, node.name, value_list(ar->values)});
    }
    for (const AttributeRule& ar : rule->attributes)
      if (ar.required && !node.attribute(ar.name)) sink.add(DiagId::AttributeMissing, node.at, {node.name, ar.name});
    check_children(run, id, *rule);
  }
}

namespace {

bool holds(const ElementRule& rule, std::string_view name) {
  return std::any_of(rule.content.begin(), rule.content.end(),
                     [&](const ContentStep& s) { return step_holds(s, name); });
}

// Text and elements that stand where their parent does not take them. In a parent
// that holds <p>s, a run of such siblings that belong in a <p> is one fault however
// long, told at its start, as a compiler recovers after an error; elsewhere, and for
// a run of one, each is told as itself.
class StrayRun {
public:
  StrayRun(CheckRun& run, const Node& parent, const ElementRule& rule) : run_(run), parent_(parent), rule_(rule) {}
  StrayRun(const StrayRun&) = delete;
  StrayRun& operator=(const StrayRun&) = delete;

  // A text; `invisible`, when it holds nothing a phone shows, names its first character.
  void text(Position at, std::string invisible) {
    if (items_ == 0) first_invisible_ = std::move(invisible);
    take(at, {});
    if (!grouped()) flush();
  }
  void element(const Node& child) {
    take(child.at, child.name);
    if (!grouped()) flush();
  }

  // Whether `name` is an element that belongs in a <p> this parent would hold.
  bool belongs_in_p(std::string_view name) { return grouped() && holds(*paragraph_, name); }

  // Anything that may stand where it does ends the run.
  void flush() {
    if (items_ == 0) return;
    if (items_ > 1) {
      const std::string what =
          fill_in(texts_ == 0 ? translated_n("{0} element", "{0} elements", items_)
                              : translated_n("{0} element and text", "{0} elements and text", items_),
                  {std::to_string(items_)});
      run_.sink.add(DiagId::OutsideParagraph, first_, {what, parent_.name});
    } else if (first_name_.empty() && !first_invisible_.empty()) {
      run_.sink.add(DiagId::InvisibleText, first_, {first_invisible_, parent_.name});
    } else if (first_name_.empty()) {
      run_.sink.add(DiagId::TextNotAllowed, first_, {parent_.name});
    } else {
      run_.sink.add(DiagId::ElementNotAllowed, first_, {first_name_, parent_.name});
    }
    items_ = texts_ = 0;
  }

private:
  void take(Position at, std::string_view name) {
    if (items_ == 0) {
      first_ = at;
      first_name_ = name;
      if (!name.empty()) first_invisible_.clear();
    }
    ++items_;
    texts_ += name.empty();
  }

  CheckRun& run_;
  const Node& parent_;
  // Looked up at the first fault only: most elements have none.
  bool grouped() {
    if (!looked_up_) {
      paragraph_ = holds(rule_, "p") ? element_rule("p", run_.version) : nullptr;
      looked_up_ = true;
    }
    return paragraph_ != nullptr;
  }

  const ElementRule& rule_;
  const ElementRule* paragraph_ = nullptr;  // of the <p> the parent holds, when it holds one
  bool looked_up_ = false;
  std::size_t items_ = 0, texts_ = 0;
  Position first_;
  std::string_view first_name_;  // empty: the run starts with text
  std::string first_invisible_;
};

// The name of the first character of `text` (UTF-8) when nothing in it shows on a
// phone's screen, else empty.
std::string invisible_only(std::string_view text) {
  std::string first;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char u = read_utf8(text.data() + i, text.size() - i);
    if (u.fault != Utf8Fault::None) return {};
    i += u.length;
    if (is_space(static_cast<char>(u.code < 0x80 ? u.code : 0))) continue;
    if (!is_invisible(u.code)) return {};
    if (first.empty()) first = character_name(u.code);
  }
  return first;
}

// Walks the children through the element's content steps: each child either fits the
// step at hand, or moves on to a later step that holds it.
void check_children(CheckRun& run, NodeId id, const ElementRule& rule) {
  const std::string_view text = run.text;
  const Deck& deck = run.deck;
  Sink& sink = run.sink;
  const Node& node = deck[id];
  StrayRun stray(run, node, rule);
  std::size_t step = 0, count = 0;
  const Node* previous = nullptr;
  auto missing_up_to = [&](std::size_t end) {
    for (std::size_t s = step; s < end; ++s)
      if ((s == step ? count : 0) < rule.content[s].min)
        sink.add(DiagId::ElementMissing, node.at, {node.name, needed(rule.content[s])});
  };
  for (NodeId c = node.first_child; c != kNoNode; c = deck[c].next_sibling) {
    const Node& child = deck[c];
    if (child.kind == NodeKind::Text) {
      if (!rule.text && !all_space(child.text)) {
        std::size_t at = child.at.offset;
        while (at < child.end.offset && at < text.size() && (is_space(text[at]) || text[at] == '<'))
          at = text[at] == '<' ? past_markup(text, at) : at + 1;
        stray.text(run.place(at), invisible_only(child.text));
      }
      continue;
    }
    if (!run.rules[c]) {  // told already
      previous = &child;
      continue;
    }
    std::size_t fit = rule.content.size();
    if (step < rule.content.size() && step_holds(rule.content[step], child.name) &&
        (rule.content[step].max == 0 || count < rule.content[step].max)) {
      fit = step;
    } else {
      for (std::size_t s = step + 1; s < rule.content.size(); ++s)
        if (step_holds(rule.content[s], child.name)) {
          fit = s;
          break;
        }
    }
    if (fit == rule.content.size()) {
      const bool anywhere = holds(rule, child.name);
      if (!anywhere && stray.belongs_in_p(child.name)) {
        stray.element(child);
      } else {
        stray.flush();
        if (anywhere && previous)
          sink.add(DiagId::ElementOutOfOrder, child.at, {child.name, previous->name, node.name});
        else
          sink.add(DiagId::ElementNotAllowed, child.at, {child.name, node.name});
      }
    } else {
      stray.flush();
      if (fit != step) {
        missing_up_to(fit);
        step = fit;
        count = 0;
      }
      ++count;
    }
    previous = &child;
  }
  stray.flush();
  missing_up_to(rule.content.size());
}

}  // namespace

}  // namespace wml::deck::checking
