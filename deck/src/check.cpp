// The checker: each rule a pass over the text or the deck, every fault a diagnostic
// from the one table. Nothing here recurses and no pass is worse than n log n, so a
// hostile page gives its report in bounded time and memory.
#include "wmldeck/check.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "space.h"
#include "wmlcore/codepage.h"
#include "wmlcore/pagefile.h"
#include "wmlcore/pagestream.h"
#include "wmldeck/compile.h"
#include "wmldeck/links.h"
#include "wmldeck/schema.h"
#include "wmldeck/variables.h"

namespace wml::deck {
namespace {

// The most diagnostics a report holds, the first by position; a page of millions of
// faults gets these and a count of the rest.
constexpr std::size_t kMaxDiagnostics = 10000;

class Sink {
public:
  // False when the report is full of diagnostics before `offset`: the caller may then
  // skip building the message.
  bool wants(std::size_t offset) {
    if (kept_.size() < kMaxDiagnostics || offset < threshold_) return true;
    ++dropped_;
    return false;
  }

  void add(DiagId id, Position at, std::initializer_list<std::string_view> args = {}) {
    if (!wants(at.offset)) return;
    kept_.push_back(diagnose(id, at, args));
    if (kept_.size() >= 2 * kMaxDiagnostics) trim();
  }

  std::vector<Diagnostic> finish() {
    trim();
    if (dropped_ > 0) {
      Position at = kept_.back().at;
      kept_.push_back(diagnose(DiagId::TooMany, at, {std::to_string(dropped_)}));
    }
    return std::move(kept_);
  }

private:
  void trim() {
    std::stable_sort(kept_.begin(), kept_.end(),
                     [](const Diagnostic& a, const Diagnostic& b) { return a.at.offset < b.at.offset; });
    if (kept_.size() > kMaxDiagnostics) {
      dropped_ += kept_.size() - kMaxDiagnostics;
      kept_.resize(kMaxDiagnostics);
      threshold_ = kept_.back().at.offset;
    }
  }

  std::vector<Diagnostic> kept_;
  std::size_t dropped_ = 0;
  std::size_t threshold_ = SIZE_MAX;
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string hex_byte(unsigned char b) { return {hex_digit(b >> 4), hex_digit(b)}; }

// ---- Encoding: the stored form against the declared encoding.

enum class Encoding { Utf8, Windows1251, Latin1, Ascii, Unknown };

struct EncodingName {
  std::string_view name;
  Encoding encoding;
};
constexpr EncodingName kEncodingNames[] = {
    {"utf-8", Encoding::Utf8},
    {"utf8", Encoding::Utf8},
    {"windows-1251", Encoding::Windows1251},
    {"cp1251", Encoding::Windows1251},
    {"x-cp1251", Encoding::Windows1251},
    {"iso-8859-1", Encoding::Latin1},
    {"iso8859-1", Encoding::Latin1},
    {"iso_8859-1", Encoding::Latin1},
    {"latin1", Encoding::Latin1},
    {"l1", Encoding::Latin1},
    {"us-ascii", Encoding::Ascii},
    {"ascii", Encoding::Ascii},
};

Encoding encoding_of(std::string_view declared) {
  if (declared.empty()) return Encoding::Utf8;
  std::string name = lower(declared);
  for (const EncodingName& e : kEncodingNames)
    if (e.name == name) return e.encoding;
  return Encoding::Unknown;
}

// The bytes the stored form keeps as they are above ASCII: all but the 66 Russian
// letters, which it writes as references.
const std::array<bool, 256> kRawInStore = [] {
  std::array<bool, 256> raw{};
  for (unsigned b = 0x80; b < 0x100; ++b) raw[b] = !is_russian_letter(static_cast<unsigned char>(b));
  return raw;
}();

void check_encoding(std::string_view text, const Prolog& prolog, const std::vector<std::size_t>& lines, Sink& sink) {
  Encoding encoding = encoding_of(prolog.encoding);
  if (encoding == Encoding::Unknown) {
    sink.add(DiagId::EncodingUnknown, prolog.encoding_at, {prolog.encoding});
    return;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Most pages are ASCII between their letters: skip eight bytes at a time.
    if (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      if ((word & 0x8080808080808080u) == 0) {
        i += 8;
        continue;
      }
    }
    unsigned char b = bytes[i];
    if (!kRawInStore[b] || (encoding == Encoding::Windows1251 && b != 0x98)) {
      ++i;
      continue;
    }
    char32_t c = cp1251_to_unicode(b);
    if (encoding == Encoding::Latin1 && c == b && b != 0x98) {  // the same character in both
      ++i;
      continue;
    }
    if (sink.wants(i)) {
      Position at = position_of(lines, i);
      std::string shown = cp1251_to_utf8(text.substr(i, 1));
      std::string ref = hex_reference(c);
      if (b == 0x98) {
        sink.add(DiagId::NoCharacter, at);
      } else if (encoding == Encoding::Utf8) {
        sink.add(DiagId::NotUtf8, at, {shown, hex_byte(b), ref});
      } else if (encoding == Encoding::Ascii) {
        sink.add(DiagId::NotAscii, at, {shown, hex_byte(b), ref});
      } else {
        char latin[2] = {static_cast<char>(0xC0 | (b >> 6)), static_cast<char>(0x80 | (b & 0x3F))};
        sink.add(DiagId::ReadsAsLatin1, at, {shown, hex_byte(b), std::string_view(latin, 2), ref});
      }
    }
    ++i;
  }
}

// ---- Document type.

void check_document_type(const Deck& deck, Sink& sink) {
  const Prolog& prolog = deck.prolog;
  const Node& root = deck[deck.root()];
  if (root.name != "wml") sink.add(DiagId::RootNotWml, root.at, {root.name});
  if (!prolog.has_doctype || prolog.public_id.empty())
    sink.add(DiagId::DoctypeMissing, prolog.has_doctype ? prolog.doctype_at : root.at);
  else if (!version_of_public_id(prolog.public_id))
    sink.add(DiagId::DoctypeUnknown, prolog.doctype_at, {prolog.public_id});
}

// ---- Content model, attributes and text.

// Past the comment or processing instruction at `at` ("<" in a text's source), which
// the text read does not hold; past the "<" of anything else (a CDATA section's
// text is the text's own).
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
  return step.names.size() == 1 ? element_list(step.names, "") : "one of " + element_list(step.names, ", ");
}

std::string value_list(std::span<const std::string_view> values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += values[i];
  }
  return out;
}

struct Checker {
  std::string_view text;
  const Deck& deck;
  const std::vector<std::size_t>& lines;
  const CheckOptions& options;
  Sink& sink;
  Version version;
  std::vector<const ElementRule*> rules;  // of each node; nullptr for text and unknown elements

  Position place(std::size_t offset) const { return position_of(lines, offset); }

  void check_elements();
  void check_children(NodeId id, const ElementRule& rule);
  void check_identity();
  void check_links();
  void check_variables();
  void check_runaways();
};

void Checker::check_elements() {
  // Every rule first, so that a parent's children are looked at through theirs.
  rules.assign(deck.nodes.size(), nullptr);
  for (NodeId id = 0; id < deck.nodes.size(); ++id)
    if (deck[id].kind == NodeKind::Element) rules[id] = element_rule(deck[id].name, version);
  std::string_view shown_version = version_name(std::max(version, Version::Wml11));
  for (NodeId id = 0; id < deck.nodes.size(); ++id) {
    const Node& node = deck[id];
    if (node.kind != NodeKind::Element) continue;
    const ElementRule* rule = rules[id];
    if (!rule) {
      sink.add(DiagId::ElementUnknown, node.at, {node.name, shown_version});
      continue;
    }
    for (const Attribute& a : node.attributes) {
      const AttributeRule* ar = attribute_rule(*rule, a.name, version);
      if (!ar)
        sink.add(DiagId::AttributeUnknown, a.at, {node.name, a.name, shown_version});
      else if (ar->kind != AttributeKind::Text &&
               std::find(ar->values.begin(), ar->values.end(), a.value) == ar->values.end())
        sink.add(DiagId::AttributeValue, a.value_at, {a.value, a.name, node.name, value_list(ar->values)});
    }
    for (const AttributeRule& ar : rule->attributes)
      if (ar.required && !node.attribute(ar.name)) sink.add(DiagId::AttributeMissing, node.at, {node.name, ar.name});
    check_children(id, *rule);
  }
}

// Walks the children through the element's content steps: each child either fits the
// step at hand, or moves on to a later step that holds it.
void Checker::check_children(NodeId id, const ElementRule& rule) {
  const Node& node = deck[id];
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
        sink.add(DiagId::TextNotAllowed, place(at), {node.name});
      }
      continue;
    }
    if (!rules[c]) {  // told already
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
      bool anywhere = std::any_of(rule.content.begin(), rule.content.end(),
                                  [&](const ContentStep& s) { return step_holds(s, child.name); });
      if (anywhere && previous)
        sink.add(DiagId::ElementOutOfOrder, child.at, {child.name, previous->name, node.name});
      else
        sink.add(DiagId::ElementNotAllowed, child.at, {child.name, node.name});
    } else {
      if (fit != step) {
        missing_up_to(fit);
        step = fit;
        count = 0;
      }
      ++count;
    }
    previous = &child;
  }
  missing_up_to(rule.content.size());
}

// ---- Identity: ids, timers, do names, anchor tasks.

void Checker::check_identity() {
  std::unordered_map<std::string_view, std::uint32_t> ids;  // id -> line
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
  std::vector<std::uint32_t> timers(deck.nodes.size(), 0);

  for (NodeId id = 0; id < deck.nodes.size(); ++id) {
    const Node& node = deck[id];
    if (node.kind != NodeKind::Element) continue;
    if (node.is_element("card") || node.is_element("template"))
      scope[id] = id;
    else if (node.parent != kNoNode)
      scope[id] = scope[node.parent];

    if (const Attribute* a = node.attribute("id")) {
      auto [it, fresh] = ids.emplace(a->value, a->at.line);
      if (!fresh) sink.add(DiagId::IdDuplicate, a->value_at, {a->value, std::to_string(it->second)});
    }
    if (node.is_element("timer") && node.parent != kNoNode && deck[node.parent].is_element("card") &&
        ++timers[node.parent] > 1)
      sink.add(DiagId::TimerSecond, node.at);
    if (node.is_element("do") && scope[id] != kNoNode) {
      const Attribute* name = node.attribute("name");
      if (!name) name = node.attribute("type");  // a do without a name is named by its type
      if (name) {
        auto [it, fresh] = do_names.emplace(DoKey{scope[id], name->value}, node.at.line);
        if (!fresh)
          sink.add(DiagId::DoNameDuplicate, node.at, {name->value, std::to_string(it->second), deck[scope[id]].name});
      }
    }
    if (node.is_element("anchor")) {
      std::size_t tasks = 0;
      for (NodeId c : deck.elements(id))
        tasks += deck[c].is_element("go") || deck[c].is_element("prev") || deck[c].is_element("refresh");
      if (tasks != 1)
        sink.add(DiagId::AnchorTasks, node.at, {tasks == 0 ? std::string("none") : std::to_string(tasks)});
    }
  }
}

// ---- Links to cards of this deck and to page files beside it.

constexpr std::string_view kLinkAttributes[] = {"href", "onpick", "ontimer", "onenterforward", "onenterbackward"};

std::unordered_set<std::string> card_ids(const Deck& deck) {
  std::unordered_set<std::string> cards;
  for (const Node& node : deck.nodes)
    if (node.is_element("card"))
      if (const Attribute* a = node.attribute("id")) cards.insert(a->value);
  return cards;
}

}  // namespace

std::optional<PageStart> read_page_start(const std::string& path, std::size_t limit) {
  try {
    InputFile in = InputFile::linked_page(path);
    PageToText to_text(TextForm::Cp1251);
    PageStart start;
    const wml::Sink keep = [&](std::string_view piece) {
      const std::size_t room = limit - start.text.size();
      if (piece.size() > room) start.cut = true;
      start.text.append(piece.substr(0, room));
    };
    std::string buffer(std::size_t{64} << 10, '\0');
    while (!start.cut && !to_text.ended()) {
      const std::size_t n = in.read(buffer);
      to_text.convert(std::string_view(buffer.data(), n), n == 0, keep);
      if (n == 0) break;
    }
    return start;
  } catch (const IoError&) {
    return std::nullopt;
  }
}

namespace {

void Checker::check_links() {
  std::unordered_set<std::string> cards = card_ids(deck);
  // What is known of each other page, by the file it is: its cards once read.
  LinkedPages own;
  LinkedPages& pages = options.linked ? *options.linked : own;
  std::unordered_map<std::string, SiteFile> resolved;  // by the link's path as written
  std::optional<Site> site;

  for (NodeId id = 0; id < deck.nodes.size(); ++id) {
    if (!rules[id]) continue;
    const Node& node = deck[id];
    for (const Attribute& a : node.attributes) {
      if (std::find(std::begin(kLinkAttributes), std::end(kLinkAttributes), a.name) == std::end(kLinkAttributes) ||
          !attribute_rule(*rules[id], a.name, version))
        continue;
      Link link = parse_link(a.value);
      if (link.kind == Link::Kind::Card) {
        if (!cards.contains(link.card)) sink.add(DiagId::CardMissing, a.value_at, {link.card});
        continue;
      }
      if (link.kind != Link::Kind::PageFile || options.page_path.empty()) continue;
      if (!site) site.emplace(options.root, options.page_path);
      auto [where, fresh] = resolved.try_emplace(link.file);
      if (fresh) where->second = site->resolve(link.file);
      const SiteFile& file = where->second;
      if (file.where == SiteFile::Where::Outside) {
        sink.add(DiagId::LinkOutsideRoot, a.value_at, {link.file, site->root()});
        continue;
      }
      if (file.where == SiteFile::Where::Missing) {
        sink.add(DiagId::PageMissing, a.value_at, {link.file});
        continue;
      }
      // Only whether it is there, unless a card is named: a link to a file that is
      // no page (a ".jar") reads nothing.
      if (link.card.empty()) continue;
      auto [known, unread] = pages.try_emplace({file.device, file.inode});
      LinkedPage& page = known->second;
      if (unread) {
        auto start = options.read_page ? options.read_page(file.path, kLinkedPageBytes)
                                       : read_page_start(file.path, kLinkedPageBytes);
        page.readable = start.has_value();
        if (start) {
          page.cut = start->cut;
          for (std::string& card : deck::card_ids(start->text)) page.cards.insert(std::move(card));
        }
      }
      if (!page.readable)
        sink.add(DiagId::PageMissing, a.value_at, {link.file});
      else if (!page.cards.contains(link.card))
        sink.add(page.cut ? DiagId::PageCut : DiagId::PageCardMissing, a.value_at,
                 {link.file, link.card, std::to_string(kLinkedPageBytes >> 20)});
    }
  }
}

// ---- Variables: each "$" valid, each variable read set somewhere.

struct SetBy {
  std::string_view element;
  std::string_view attribute;
};
constexpr SetBy kSetters[] = {
    {"setvar", "name"}, {"input", "name"}, {"select", "name"}, {"select", "iname"}, {"timer", "name"}};

void Checker::check_variables() {
  std::unordered_set<std::string_view> set;
  for (const Node& node : deck.nodes)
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
      Position at = next_dollar < dollars.size() ? place(dollars[next_dollar]) : fallback;
      if (!use.valid)
        sink.add(DiagId::VariableInvalid, at);
      else if (!use.literal_dollar && !set.contains(use.name) && told.insert(use.name).second)
        unset.emplace_back(use.name, at);
    });
  };
  for (const Node& node : deck.nodes) {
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
  for (const auto& [name, at] : unset) sink.add(DiagId::VariableUnset, at, {name});
}

// ---- Runaways: a setvar that reads the variable it sets, on a task that an event
// runs by itself and that leads round in a ring of such tasks back to its card.

void Checker::check_runaways() {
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
      if (reads_itself) sink.add(DiagId::VariableRunaway, value->value_at, {name->value});
    }
  }
}

// ---- Compiled size.

void check_compiled_size(const Deck& deck, Report& report, Sink& sink) {
  Position at = deck[deck.root()].at;
  auto compiled = compile(deck);
  if (const auto* error = std::get_if<CompileError>(&compiled)) {
    // A deck refused as too large for the library is still one too large for phones.
    if (error->at_least) {
      const std::size_t floor = *error->at_least;
      sink.add(DiagId::CompiledTooLarge, at, {"at least " + std::to_string(floor), limits_exceeded(floor)});
    } else {
      sink.add(error->beyond_bounds ? DiagId::CompileSkipped : DiagId::CompileFailed, at, {error->message});
    }
    return;
  }
  std::size_t size = std::get<std::string>(compiled).size();
  report.compiled_size = size;
  if (size > kPhoneLimits[0]) sink.add(DiagId::CompiledTooLarge, at, {std::to_string(size), limits_exceeded(size)});
}

}  // namespace

Report check(std::string_view text, const CheckOptions& options) { return check_parsed(text, parse(text), options); }

Report check_parsed(std::string_view text, const Parsed& parsed, const CheckOptions& options) {
  Report report;
  Sink sink;
  const std::vector<std::size_t>& lines = parsed.lines;
  check_encoding(text, parsed.deck.prolog, lines, sink);
  if (parsed.fatal) {
    sink.add(DiagId::NotWellFormed, parsed.fatal->at, {parsed.fatal->message});
  } else if (parsed.deck.root() != kNoNode) {
    const Deck& deck = parsed.deck;
    check_document_type(deck, sink);
    for (const UnknownEntity& e : parsed.unknown_entities) sink.add(DiagId::EntityUnknown, e.at, {e.name});
    Checker checker{text, deck, lines, options, sink, deck.prolog.version, {}};
    checker.check_elements();
    checker.check_identity();
    checker.check_links();
    checker.check_variables();
    checker.check_runaways();
    if (options.compile) check_compiled_size(deck, report, sink);
  }
  report.diagnostics = sink.finish();
  return report;
}

}  // namespace wml::deck
