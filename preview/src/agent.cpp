#include "wmlpreview/agent.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <utility>

#include <sys/stat.h>

#include "wmlcore/pagefile.h"
#include "wmlcore/utf8.h"
#include "wmldeck/check.h"
#include "wmldeck/links.h"
#include "wmldeck/query.h"
#include "wmldeck/variables.h"
#include "wmli18n/messages.h"
#include "wmlpreview/compiled.h"

namespace wml::preview {

using deck::attr;
using deck::child;
using deck::descendants;
using deck::has_attr;
using deck::kNoNode;
using deck::NodeId;

namespace {

// Tasks started by the events of the cards they lead to, one inside the other; a
// deck whose events lead round in a ring stops here.
constexpr int kMaxDepth = 16;
constexpr const char* kRing = N_("Stopped: the deck's events lead round in a ring");
// What the variables may put into a soft key's label; a phone shows a few letters of it.
constexpr std::size_t kMaxLabelBytes = 256;

// Picture files remembered while a deck is shown; past this many they are read anew.
constexpr std::size_t kMaxPictures = 4096;

NodeId first_card(const deck::Deck& d) { return d.root() == kNoNode ? kNoNode : child(d, d.root(), "card"); }

std::optional<Task> task_in(const deck::Deck& d, NodeId holder) {
  for (NodeId c : d.elements(holder)) {
    const std::string& n = d[c].name;
    if (n == "go") return Task{Task::Kind::Go, c, {}};
    if (n == "prev") return Task{Task::Kind::Prev, c, {}};
    if (n == "refresh") return Task{Task::Kind::Refresh, c, {}};
    if (n == "noop") return Task{Task::Kind::Noop, c, {}};
  }
  return std::nullopt;
}

// An intrinsic event of `holder` (a card, the template or an option): its attribute
// of that name, or an onevent element of that type.
std::optional<Task> event_of(const deck::Deck& d, NodeId holder, std::string_view type) {
  if (holder == kNoNode) return std::nullopt;
  if (has_attr(d, holder, type)) return Task{Task::Kind::Go, kNoNode, attr(d, holder, type)};
  for (NodeId c : d.elements(holder))
    if (d[c].is_element("onevent") && attr(d, c, "type") == type) return task_in(d, c);
  return std::nullopt;
}

std::string default_label(const std::string& type) {
  if (type == "accept") return "OK";
  if (type == "prev") return wml::translated("Back");
  if (type == "options") return wml::translated("Options");
  if (type == "help") return wml::translated("Help");
  if (type == "reset") return wml::translated("Reset");
  if (type == "delete") return wml::translated("Delete");
  return type;
}

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = s.find(sep, from);
    out.emplace_back(s.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return out;
    from = at + 1;
  }
}

std::optional<int> number(std::string_view s) {
  int v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

bool is_upper(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'А' && c <= U'Я') || c == U'Ё'; }
bool is_lower(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'а' && c <= U'я') || c == U'ё'; }
bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// One entry of an input's format: a kind of character ("A", "N", ...) or a literal
// ("\\-"), `count` times; "*f" any number of times, "nf" up to n.
struct FormatEntry {
  char32_t kind = U'M';
  bool literal = false;
  std::size_t count = 1;
  bool up_to = false;  // "*f" or "nf": fewer are allowed
};

std::vector<FormatEntry> format_entries(std::u32string_view format) {
  std::vector<FormatEntry> out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    FormatEntry e;
    if (format[i] == U'*') {
      e.count = std::u32string_view::npos;
      e.up_to = true;
      ++i;
    } else if (format[i] >= U'1' && format[i] <= U'9') {
      e.count = format[i] - U'0';
      e.up_to = true;
      ++i;
    }
    if (i >= format.size()) break;
    e.kind = format[i];
    if (e.kind == U'\\' && i + 1 < format.size()) {
      e.kind = format[++i];
      e.literal = true;
    }
    out.push_back(e);
  }
  return out;
}

// The entry that character `at` of the value falls under, or nullptr past the format's end.
const FormatEntry* format_at(const std::vector<FormatEntry>& entries, std::size_t at) {
  std::size_t pos = 0;
  for (const FormatEntry& e : entries) {
    if (e.count == std::u32string_view::npos || at < pos + e.count) return &e;
    pos += e.count;
  }
  return nullptr;
}

// Whether `c` may stand where `e` says: A and a a letter of that case or a sign, N
// a digit, X and x anything but a letter of the other case, M and m anything.
bool format_allows(const FormatEntry& e, char32_t c) {
  if (e.literal) return c == e.kind;
  switch (e.kind) {
    case U'A':
      return !is_lower(c) && !is_digit(c);
    case U'a':
      return !is_upper(c) && !is_digit(c);
    case U'N':
      return is_digit(c);
    case U'X':
      return !is_lower(c);
    case U'x':
      return !is_upper(c);
    case U'M':
    case U'm':
      return true;
    default:
      return false;
  }
}

// The number a link asks the phone to call, "tel:+12345" or the phone's own
// "wtai://wp/mc;+12345"; nullopt for any other link.
std::optional<std::string> called_number(std::string_view href) {
  const std::string lowered = deck::lower(std::string(href.substr(0, std::min<std::size_t>(href.size(), 13))));
  for (std::string_view scheme : {"tel:", "wtai://wp/mc;"})
    if (lowered.starts_with(scheme)) return deck::url_unescape(href.substr(scheme.size()));
  return std::nullopt;
}

// Whether `value` is one the format takes as whole: each character allowed where it
// stands, none past the format's end, and none the format asks for missing.
bool format_accepts(std::u32string_view format, std::u32string_view value) {
  const auto entries = format_entries(format);
  std::size_t least = 0;
  for (const FormatEntry& e : entries)
    if (!e.up_to) least += e.count;
  if (value.size() < least) return false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const FormatEntry* e = format_at(entries, i);
    if (!e || !format_allows(*e, value[i])) return false;
  }
  return true;
}

}  // namespace

std::vector<Step> parse_keys(std::string_view keys) {
  static const std::pair<std::string_view, Key> kNames[] = {
      {"up", Key::Up},         {"down", Key::Down},   {"left", Key::Left},   {"right", Key::Right},
      {"select", Key::Select}, {"soft1", Key::Soft1}, {"soft2", Key::Soft2}, {"back", Key::Back}};
  constexpr std::string_view kQuoted = "text:\"";
  std::vector<Step> steps;
  std::size_t at = 0;
  while (at < keys.size()) {
    if (keys[at] == ' ') {
      ++at;
      continue;
    }
    // Text between quotes may hold spaces; it runs to the next quote.
    if (keys.substr(at).starts_with(kQuoted)) {
      const std::size_t end = keys.find('"', at + kQuoted.size());
      if (end == std::string_view::npos)
        throw std::invalid_argument(wml::translated("no closing quote in ") + std::string(keys.substr(at)));
      steps.push_back({std::nullopt, std::string(keys.substr(at + kQuoted.size(), end - at - kQuoted.size()))});
      at = end + 1;
      continue;
    }
    const std::size_t end = std::min(keys.find(' ', at), keys.size());
    const std::string_view word = keys.substr(at, end - at);
    at = end;
    if (word.starts_with("text:")) {
      steps.push_back({std::nullopt, std::string(word.substr(5))});
      continue;
    }
    const auto* k = std::find_if(std::begin(kNames), std::end(kNames), [&](const auto& p) { return p.first == word; });
    if (k == std::end(kNames))
      throw std::invalid_argument(wml::fill_in(wml::translated("unknown key \"{0}\""), {word}));
    steps.push_back({k->second, {}});
  }
  return steps;
}

std::optional<std::string> read_page_text(const std::string& path) {
  if (page_refusal(path)) return std::nullopt;
  // A page that grew past the bound since it was measured is refused all the same.
  std::optional<deck::PageStart> start = deck::read_page_start(path, kMaxPageBytes);
  if (!start || start->cut) return std::nullopt;
  return std::move(start->text);
}

std::optional<std::string> page_refusal(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uintmax_t>(st.st_size);
  if (size <= kMaxPageBytes) return std::nullopt;
  // MiB to one decimal, rounded down, so a page just over the bound never reads as on it.
  const std::uintmax_t tenths = size * 10 / (1u << 20);
  return wml::fill_in(
      wml::translated(
          "The page is {0} bytes ({1} MiB), more than any phone takes: the preview reads pages of up to {2} MiB"),
      {std::to_string(size), std::to_string(tenths / 10) + "." + std::to_string(tenths % 10),
       std::to_string(kMaxPageBytes >> 20)});
}

std::shared_ptr<const LoadedDeck> read_deck(const std::string& path, const std::string& root) {
  try {
    if (auto why = page_refusal(path)) {
      auto refused = std::make_shared<LoadedDeck>();
      refused->path = path;
      refused->error = LoadedDeck::Error{{0, 0, 0}, std::move(*why)};
      return refused;
    }
    return load_deck(path, read_page_text(path).value_or(std::string()), root);
  } catch (const std::bad_alloc&) {
    auto failed = std::make_shared<LoadedDeck>();
    failed->path = path;
    failed->error = LoadedDeck::Error{{0, 0, 0}, "Out of memory."};
    return failed;
  }
}

std::shared_ptr<const LoadedDeck> load_deck(std::string path, std::string text, const std::string& root) {
  auto loaded = std::make_shared<LoadedDeck>();
  loaded->path = std::move(path);
  loaded->text = std::move(text);
  loaded->parsed = deck::parse(loaded->text);
  if (loaded->parsed.fatal) {
    loaded->error = LoadedDeck::Error{loaded->parsed.fatal->at, loaded->parsed.fatal->message};
    return loaded;
  }
  deck::CheckOptions options;
  options.page_path = loaded->path;
  options.root = root;
  options.compile = false;  // compiled once below, from the deck already parsed
  for (const deck::Diagnostic& d : deck::check_parsed(loaded->text, loaded->parsed, options).diagnostics) {
    if (d.severity != deck::Severity::Error) continue;
    loaded->error = LoadedDeck::Error{d.at, d.message};
    break;
  }
  compile_into(*loaded);
  return loaded;
}

std::u32string format_rest(std::string_view format, std::size_t typed) {
  std::u32string rest;
  std::size_t at = 0;
  for (const FormatEntry& e : format_entries(utf8_decode(format))) {
    if (e.up_to) break;
    for (std::size_t i = 0; i < e.count; ++i, ++at)
      if (at >= typed) rest.push_back(e.literal ? e.kind : U'_');
  }
  return rest;
}

std::size_t format_length(std::string_view format) {
  std::size_t n = 0;
  for (const FormatEntry& e : format_entries(utf8_decode(format)))
    if (!e.up_to) n += e.count;
  return n;
}

std::vector<NodeId> options_of(const deck::Deck& d, NodeId select) {
  std::vector<NodeId> out;
  descendants(
      d, select,
      [&](NodeId n) {
        if (d[n].is_element("option")) out.push_back(n);
      },
      [&](NodeId n) { return d[n].is_element("option"); });
  return out;
}

std::string describe_request(std::string_view method, std::string_view url,
                             const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string query;
  for (const auto& [name, value] : fields) {
    if (!query.empty()) query += '&';
    query += deck::url_escape(name) + "=" + deck::url_escape(value);
  }
  std::string out = std::string(method) + " " + std::string(url);
  if (query.empty()) return out;
  if (method == "POST") return out + " " + query;
  return out + (url.find('?') == std::string_view::npos ? "?" : "&") + query;
}

Agent::Agent(PageReader reader, ImageProbe images)
    : Agent(
          [reader = std::move(reader)](const std::string& path,
                                       const std::string& root) -> std::shared_ptr<const LoadedDeck> {
            auto text = reader(path);
            return text ? load_deck(path, std::move(*text), root) : nullptr;
          },
          std::move(images)) {}

Agent::Agent(DeckReader decks, ImageProbe images) : decks_(std::move(decks)), images_(std::move(images)) {}

deck::Site Agent::site() const { return {site_root_, state_.deck ? state_.deck->path : std::string()}; }

std::string Agent::variable(std::string_view name) const {
  const auto it = state_.variables.find(name);
  return it == state_.variables.end() ? std::string() : it->second;
}

std::string Agent::substitute(std::string_view value, bool href) const {
  std::size_t room = kMaxVariablesBytes;
  const deck::VariableLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
    const auto it = state_.variables.find(name);
    if (it == state_.variables.end() || it->second.size() > room) return std::nullopt;
    room -= it->second.size();
    return it->second;
  };
  return deck::substitute(value, lookup, href ? deck::Conversion::Escape : deck::Conversion::NoEscape);
}

std::optional<std::string> Agent::substitute_within(std::string_view value, bool href, std::size_t limit) const {
  // Counted as they go in, before any escaping, so a value many times over the
  // limit is never built; the result is measured at the end.
  std::size_t room = limit;
  bool over = false;
  const deck::VariableLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
    const auto it = state_.variables.find(name);
    if (over || it == state_.variables.end()) return std::nullopt;
    if (it->second.size() > room) {
      over = true;
      return std::nullopt;
    }
    room -= it->second.size();
    return it->second;
  };
  std::string out = deck::substitute(value, lookup, href ? deck::Conversion::Escape : deck::Conversion::NoEscape);
  if (over) return std::nullopt;
  return out;
}

void Agent::load(std::shared_ptr<const LoadedDeck> loaded, const std::string& card,
                 const std::map<std::string, std::string, std::less<>>& variables) {
  state_ = State{};
  variable_bytes_ = 0;
  state_.deck = std::move(loaded);
  site_root_ = root_.empty() ? std::filesystem::path(state_.deck->path).parent_path().string() : root_;
  if (!state_.deck->error) {
    if (!card.empty()) state_.card = deck().card(card);
    if (!card.empty() && state_.card == kNoNode) state_.status = wml::fill_in(wml::translated("No card #{0}"), {card});
    if (state_.card == kNoNode) state_.card = first_card(deck());
  }
  push_history(state_.deck->path, state_.card == kNoNode ? std::string() : attr(deck(), state_.card, "id"), {});
  for (const auto& [name, value] : variables) set_variable(name, value);
  depth_ = 0;
  enter(Direction::Forward);
  read_pictures();
}

void Agent::reload(std::shared_ptr<const LoadedDeck> loaded) {
  if (!state_.stopped.empty()) {
    load(std::move(loaded));
    return;
  }
  const std::string id = state_.history.empty() ? std::string() : state_.history.back().second;
  const NodeId card = loaded->error || id.empty() ? kNoNode : loaded->parsed.deck.card(id);
  if (loaded->error) {
    leave_card();
    show_deck(std::move(loaded));
    state_.card = kNoNode;
    state_.list.reset();
    state_.focus.reset();
    state_.top = 0;
    return;
  }
  if (card == kNoNode) {
    load(std::move(loaded));
    return;
  }
  leave_card();
  show_deck(std::move(loaded));
  state_.card = card;
  state_.list.reset();
  depth_ = 0;
  enter(Direction::Refresh);
  read_pictures();
}

void Agent::show_deck(std::shared_ptr<const LoadedDeck> loaded) {
  if (loaded != state_.deck) state_.pictures.clear();
  state_.deck = std::move(loaded);
}

void Agent::read_pictures() {
  if (!images_ || !state_.deck || state_.deck->error || state_.card == kNoNode || !state_.stopped.empty()) return;
  if (state_.pictures.size() > kMaxPictures) state_.pictures.clear();
  descendants(
      deck(), state_.card,
      [&](NodeId n) {
        if (!deck()[n].is_element("img")) return;
        for (const std::string& path : picture_files(n)) {
          auto it = state_.pictures.find(path);
          if (it == state_.pictures.end()) {
            std::optional<Pixels> size = images_(path);
            if (size && (size->width <= 0 || size->height <= 0)) size.reset();
            it = state_.pictures.emplace(path, size).first;
          }
          if (it->second) break;  // the first file that holds a picture is the one shown
        }
      },
      [](NodeId) { return false; });
}

std::vector<std::string> Agent::picture_files(NodeId img) const {
  std::vector<std::string> files;
  const auto inside = [&](const std::string& file) {
    deck::SiteFile found = site_file(file);
    if (found.where == deck::SiteFile::Where::Inside) files.push_back(std::move(found.path));
  };
  const std::string local = substitute(attr(deck(), img, "localsrc"), false);
  if (!local.empty()) {
    if (local.find('/') != std::string::npos || local.find('\\') != std::string::npos) return files;
    for (const char* ext : {".png", ".gif", ".jpg", ".jpeg", ".wbmp"}) inside(local + ext);
    return files;
  }
  const std::string src = substitute(attr(deck(), img, "src"), false);
  if (web_ && is_web_address(state_.deck->path)) {
    if (auto fetched = web_->picture(state_.deck->path, src)) files.push_back(std::move(*fetched));
    return files;
  }
  const deck::Link link = deck::parse_link(src);
  if (link.kind == deck::Link::Kind::PageFile) inside(link.file);
  return files;
}

std::optional<Pixels> Agent::picture(std::string_view path) const {
  const auto it = state_.pictures.find(path);
  return it == state_.pictures.end() ? std::nullopt : it->second;
}

std::vector<std::pair<std::string, std::string>> Agent::setvars(NodeId task) {
  std::vector<std::pair<std::string, std::string>> sets;
  if (task == kNoNode) return sets;
  std::size_t total = 0;
  for (NodeId c : deck().elements(task)) {
    if (!deck()[c].is_element("setvar")) continue;
    auto name = substitute_within(attr(deck(), c, "name"), false, kMaxVariableBytes);
    auto value = substitute_within(attr(deck(), c, "value"), false, kMaxVariableBytes);
    if (!name || !value || value->size() > kMaxVariableBytes) {
      stop(wml::fill_in(
          wml::translated("Stopped: a setvar makes {0} longer than {1} bytes"),
          {name ? "$(" + *name + ")" : std::string(wml::translated("a variable")), std::to_string(kMaxVariableBytes)}));
      return {};
    }
    total += name->size() + value->size();
    if (total > kMaxVariablesBytes) {
      stop(wml::fill_in(wml::translated("Stopped: the variables would take more than {0} bytes"),
                        {std::to_string(kMaxVariablesBytes)}));
      return {};
    }
    sets.emplace_back(std::move(*name), std::move(*value));
  }
  return sets;
}

void Agent::set_variable(const std::string& name, std::string value) {
  if (!state_.stopped.empty()) return;
  const auto it = state_.variables.find(name);
  const std::size_t old = it == state_.variables.end() ? 0 : name.size() + it->second.size();
  if (value.empty()) {
    if (it != state_.variables.end()) state_.variables.erase(it);
    variable_bytes_ -= old;
    return;
  }
  if (value.size() > kMaxVariableBytes) {
    stop(wml::fill_in(wml::translated("Stopped: $({0}) would be longer than {1} bytes"),
                      {name, std::to_string(kMaxVariableBytes)}));
    return;
  }
  const std::size_t bytes = variable_bytes_ - old + name.size() + value.size();
  if (bytes > kMaxVariablesBytes) {
    stop(wml::fill_in(wml::translated("Stopped: the variables would take more than {0} bytes"),
                      {std::to_string(kMaxVariablesBytes)}));
    return;
  }
  variable_bytes_ = bytes;
  state_.variables[name] = std::move(value);
}

bool Agent::edit_variable(const std::string& name, std::string value) {
  if (!deck::is_variable_name(name) || !state_.stopped.empty() || value.size() > kMaxVariableBytes) return false;
  const auto it = state_.variables.find(name);
  const std::size_t old = it == state_.variables.end() ? 0 : name.size() + it->second.size();
  if (!value.empty() && variable_bytes_ - old + name.size() + value.size() > kMaxVariablesBytes) return false;
  set_variable(name, std::move(value));
  return true;
}

bool Agent::drop_history(std::size_t index) {
  if (index + 1 >= state_.history.size()) return false;
  state_.history.erase(state_.history.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

void Agent::clear_variables() {
  state_.variables.clear();
  variable_bytes_ = 0;
}

void Agent::stop(std::string why) {
  if (!state_.stopped.empty()) return;
  state_.stopped = std::move(why);
  state_.card = kNoNode;
  state_.timer.reset();
  state_.list.reset();
  state_.focus.reset();
  state_.unplaced = false;
  state_.chosen.clear();
  state_.top = 0;
}

void Agent::place(std::optional<std::size_t> focus, int top, int left) {
  state_.focus = focus;
  state_.top = top;
  state_.left = left;
  state_.unplaced = false;
}

void Agent::scroll_list(int top) {
  if (state_.list) state_.list->top = top;
}

// A phone keeps a short history: the oldest entry goes when it is full.
void Agent::push_history(std::string path, std::string id, State::Place from) {
  if (state_.history.empty()) {
    state_.places.clear();
  } else {
    state_.places.resize(state_.history.size() - 1);
    state_.places.push_back(from);
  }
  if (state_.history.size() >= kMaxHistory) {
    const std::size_t gone = state_.history.size() - (kMaxHistory - 1);
    state_.history.erase(state_.history.begin(), state_.history.begin() + static_cast<std::ptrdiff_t>(gone));
    state_.places.erase(state_.places.begin(), state_.places.begin() + static_cast<std::ptrdiff_t>(gone));
  }
  state_.history.emplace_back(std::move(path), std::move(id));
  remember_fetched();
}

void Agent::apply_setvars(const std::vector<std::pair<std::string, std::string>>& sets) {
  for (const auto& [name, value] : sets)
    if (deck::is_variable_name(name)) set_variable(name, value);
}

std::optional<Task> Agent::event(std::string_view type) const {
  if (auto t = event_of(deck(), state_.card, type)) return t;
  return event_of(deck(), child(deck(), deck().root(), "template"), type);
}

void Agent::run(const Task& task) {
  if (!state_.stopped.empty()) return;
  if (depth_ >= kMaxDepth) {
    state_.status = wml::translated(kRing);
    return;
  }
  ++depth_;
  // Only the task a key starts is the user's; those of the events it leads to are not.
  const bool from_key = std::exchange(by_key_, false);
  switch (task.kind) {
    case Task::Kind::Go:
      go(task, from_key);
      break;
    case Task::Kind::Prev: {
      const auto sets = setvars(task.node);
      if (state_.history.size() < 2 || !state_.stopped.empty()) break;
      leave_card();
      state_.history.pop_back();
      const std::size_t depth = state_.history.size();
      std::optional<State::Place> back_to;
      if (state_.places.size() >= depth) back_to = state_.places[depth - 1];
      state_.places.resize(std::min(state_.places.size(), depth - 1));
      apply_setvars(sets);
      if (!state_.stopped.empty()) break;
      const auto& [path, id] = state_.history.back();
      if (path != state_.deck->path) {
        if (auto seen = visited(path)) {
          show_deck(std::move(seen));
        } else {
          std::shared_ptr<const LoadedDeck> read = decks_(path, site_root_);
          show_deck(read ? std::move(read) : load_deck(path, std::string(), site_root_));
        }
      }
      state_.card = state_.deck->error || id.empty() ? first_card(deck()) : deck().card(id);
      if (state_.deck->error) state_.card = kNoNode;
      const NodeId card = state_.card;
      enter(Direction::Backward);
      // The card shown again, not one its events went on to, has the user where they were.
      if (back_to && state_.unplaced && state_.card == card && state_.history.size() == depth) {
        state_.focus = back_to->focus;
        state_.top = back_to->top;
      }
      break;
    }
    case Task::Kind::Refresh: {
      const auto sets = setvars(task.node);
      if (!state_.stopped.empty()) break;
      leave_card();
      apply_setvars(sets);
      if (!state_.stopped.empty()) break;
      enter(Direction::Refresh);
      break;
    }
    case Task::Kind::Noop:
      break;
  }
  --depth_;
}

// The first field of the card a go from it may not leave as it is: one with a
// format that its value does not fill (empty only where emptyok="true" allows),
// or one that is empty where emptyok="false" says it must not be; with what the
// status line says of it.
std::optional<std::string> Agent::unfinished_field() const {
  std::optional<std::string> found;
  descendants(
      deck(), state_.card,
      [&](NodeId n) {
        if (found || !deck()[n].is_element("input")) return;
        const std::string name = attr(deck(), n, "name");
        if (!deck::is_variable_name(name)) return;
        const std::u32string value = utf8_decode(variable(name));
        const std::string format = attr(deck(), n, "format");
        const std::string emptyok = attr(deck(), n, "emptyok");
        bool empty = false, incomplete = false;
        if (value.empty()) {
          empty = format.empty() ? emptyok == "false" : emptyok != "true";
        } else if (!format.empty()) {
          incomplete = !format_accepts(utf8_decode(format), value);
        }
        if (!empty && !incomplete) return;
        std::string label = substitute(attr(deck(), n, "title"), false);
        if (label.empty()) label = name;
        found = (empty ? wml::translated("Entry required: ") : wml::translated("Entry incomplete: ")) + label;
      },
      [](NodeId) { return false; });
  return found;
}

void Agent::go(const Task& task, bool from_key) {
  // A go the user starts from a card waits for its fields to be filled in.
  if (from_key && state_.card != kNoNode && !state_.deck->error) {
    if (auto why = unfinished_field()) {
      state_.status = std::move(*why);
      return;
    }
  }
  const bool element = task.node != kNoNode;
  // What the request may hold, its address and its fields each: a phone sends far less.
  std::size_t room = kMaxVariablesBytes;
  const auto within = [&](std::string_view value, bool escaped) -> std::optional<std::string> {
    auto out = substitute_within(value, escaped, room);
    if (!out || out->size() > room) {
      stop(wml::fill_in(wml::translated("Stopped: the request would be longer than {0} bytes"),
                        {std::to_string(kMaxVariablesBytes)}));
      return std::nullopt;
    }
    room -= out->size();
    return out;
  };
  const auto address = within(element ? attr(deck(), task.node, "href") : task.href, true);
  if (!address) return;
  const std::string& href = *address;
  if (const auto number = called_number(href)) {
    // A phone asks before it dials; nothing is requested.
    state_.status = wml::fill_in(wml::translated("Call {0}?"), {*number});
    return;
  }
  std::string method = element ? deck::lower(attr(deck(), task.node, "method")) : std::string();
  if (method != "post") method = "get";
  const auto sets = setvars(task.node);
  if (!state_.stopped.empty()) return;
  std::vector<std::pair<std::string, std::string>> fields;
  room = kMaxVariablesBytes;
  if (element)
    for (NodeId c : deck().elements(task.node))
      if (deck()[c].is_element("postfield")) {
        auto name = within(attr(deck(), c, "name"), false);
        auto value = name ? within(attr(deck(), c, "value"), false) : std::nullopt;
        if (!value) return;
        fields.emplace_back(std::move(*name), std::move(*value));
      }

  const deck::Link link = deck::parse_link(href);
  std::shared_ptr<const LoadedDeck> target = state_.deck;
  std::string card_id = link.card, in_file = link.file;
  if (goes_to_web(link, href)) {
    auto fetched = fetch(method == "post" ? "POST" : "GET", href, fields, task.node, from_key);
    if (!fetched) return;
    target = std::move(fetched->deck);
    card_id = std::move(fetched->card);
    in_file = target->path;
  } else if (method == "post" || link.kind == deck::Link::Kind::Elsewhere) {
    state_.status = describe_request(method == "post" ? "POST" : "GET", href, fields);
    return;
  } else if (link.kind == deck::Link::Kind::Script) {
    // The phone's script interpreter is not part of the preview.
    state_.status = wml::fill_in(wml::translated("WMLScript is not run here: {0}"), {link.file + "#" + link.card});
    return;
  } else if (link.kind == deck::Link::Kind::PageFile) {
    const deck::Site in = site();
    const deck::SiteFile file = in.resolve(link.file);
    if (file.where == deck::SiteFile::Where::Outside) {
      state_.status = wml::fill_in(wml::translated("Outside the site {0}: {1}"), {in.root(), link.file});
      return;
    }
    target = file.where == deck::SiteFile::Where::Inside ? decks_(file.path, site_root_) : nullptr;
    if (!target) {
      const auto refusal = file.where == deck::SiteFile::Where::Inside ? page_refusal(file.path) : std::nullopt;
      state_.status = refusal.value_or(wml::translated("Not found: ") + link.file);
      return;
    }
  }
  NodeId card = kNoNode;
  if (!target->error) {
    const deck::Deck& d = target->parsed.deck;
    card = card_id.empty() ? first_card(d) : d.card(card_id);
    if (card == kNoNode) {
      state_.status = in_file.empty() ? wml::fill_in(wml::translated("No card #{0}"), {card_id})
                                      : wml::fill_in(wml::translated("No card #{0} in {1}"), {card_id, in_file});
      return;
    }
  }
  const State::Place from{state_.focus, state_.top};
  leave_card();
  apply_setvars(sets);
  if (!state_.stopped.empty()) return;
  show_deck(std::move(target));
  state_.card = card;
  const bool fresh = card != kNoNode && attr(deck(), card, "newcontext") == "true";
  if (fresh) {
    clear_variables();
    state_.history.clear();
  }
  push_history(state_.deck->path, card == kNoNode ? std::string() : attr(deck(), card, "id"), from);
  enter(Direction::Forward);
}

void Agent::enter(Direction direction) {
  const bool again = direction == Direction::Refresh;
  state_.list.reset();
  state_.timer.reset();
  if (!again) {
    state_.top = 0;
    state_.left = 0;
    state_.focus.reset();
    state_.chosen.clear();
  }
  if (state_.deck->error || state_.card == kNoNode || !state_.stopped.empty()) return;

  // Fields take their variable's value, or give it theirs.
  descendants(
      deck(), state_.card,
      [&](NodeId n) {
        const deck::Node& node = deck()[n];
        if (node.is_element("input")) {
          // A value the field's format does not take is unset, the variable's or the field's own.
          const std::string name = attr(deck(), n, "name");
          const std::u32string format = utf8_decode(attr(deck(), n, "format"));
          const auto takes = [&](const std::string& value) {
            return format.empty() || format_accepts(format, utf8_decode(value));
          };
          if (deck::is_variable_name(name) && !takes(variable(name))) set_variable(name, {});
          if (deck::is_variable_name(name) && variable(name).empty()) {
            std::string value = substitute(attr(deck(), n, "value"), false);
            if (!value.empty() && takes(value)) set_variable(name, std::move(value));
          }
        } else if (node.is_element("select")) {
          const auto options = options_of(deck(), n);
          const bool multiple = attr(deck(), n, "multiple") == "true";
          std::vector<bool> chosen(options.size(), false);
          bool any = false;
          const auto pick_indices = [&](const std::string& list) {
            for (const std::string& s : split(list, ';')) {
              const auto i = number(s);
              if (!i || *i < 1 || static_cast<std::size_t>(*i) > options.size()) continue;
              chosen[static_cast<std::size_t>(*i - 1)] = true;
              any = true;
              if (!multiple) return;
            }
          };
          const auto pick_values = [&](const std::string& list) {
            for (const std::string& s : split(list, ';'))
              for (std::size_t i = 0; i < options.size(); ++i)
                if (attr(deck(), options[i], "value") == s) {
                  chosen[i] = true;
                  any = true;
                  if (!multiple) return;
                }
          };
          const std::string iname = attr(deck(), n, "iname");
          const std::string name = attr(deck(), n, "name");
          if (!iname.empty()) pick_indices(variable(iname));
          if (!any) pick_indices(substitute(attr(deck(), n, "ivalue"), false));
          if (!any && !name.empty()) pick_values(variable(name));
          if (!any) pick_values(substitute(attr(deck(), n, "value"), false));
          if (!any && !multiple && !options.empty()) chosen[0] = true;
          state_.chosen[n] = std::move(chosen);
          choose(n, std::nullopt);
        }
      },
      [](NodeId) { return false; });
  if (!state_.stopped.empty()) return;

  if (!again) {
    const auto t = event(direction == Direction::Forward ? "onenterforward" : "onenterbackward");
    if (t && t->kind != Task::Kind::Noop) {
      if (depth_ < kMaxDepth) {
        run(*t);
        return;
      }
      state_.status = wml::translated(kRing);
    }
  }
  start_card();
}

void Agent::start_card() {
  const NodeId timer = child(deck(), state_.card, "timer");
  if (timer != kNoNode) {
    const std::string name = attr(deck(), timer, "name");
    std::string value = deck::is_variable_name(name) ? variable(name) : std::string();
    if (value.empty()) value = substitute(attr(deck(), timer, "value"), false);
    if (deck::is_variable_name(name) && !value.empty()) set_variable(name, value);
    if (!state_.stopped.empty()) return;
    const auto tenths = number(value);
    if (tenths && *tenths > 0) state_.timer = *tenths;
  }
  state_.unplaced = true;
}

void Agent::leave_card() {
  if (state_.timer && state_.card != kNoNode && !state_.deck->error) {
    const NodeId timer = child(deck(), state_.card, "timer");
    const std::string name = timer == kNoNode ? std::string() : attr(deck(), timer, "name");
    if (deck::is_variable_name(name)) set_variable(name, std::to_string(*state_.timer));
  }
  state_.timer.reset();
}

SoftKeys Agent::soft_keys() const {
  if (!state_.list) return card_keys();
  SoftKeys keys;
  const bool multiple =
      state_.list->kind == List::Kind::Options && attr(deck(), state_.list->select, "multiple") == "true";
  keys.first = Action{multiple ? "OK" : wml::translated("Select"), {}};
  keys.second = Action{wml::translated("Back"), {}};
  return keys;
}

SoftKeys Agent::card_keys() const {
  SoftKeys keys;
  if (state_.deck->error || state_.card == kNoNode || !state_.stopped.empty()) return keys;

  // The card's do elements, then the template's that no card do of the same name overrides.
  struct Do {
    std::string name, type;
    NodeId node;
  };
  std::vector<Do> card_dos, all;
  const auto collect = [&](NodeId holder, std::vector<Do>& into) {
    descendants(
        deck(), holder,
        [&](NodeId n) {
          if (!deck()[n].is_element("do")) return;
          const std::string type = attr(deck(), n, "type");
          const std::string name = has_attr(deck(), n, "name") ? attr(deck(), n, "name") : type;
          into.push_back({name, type, n});
        },
        [&](NodeId n) { return deck()[n].is_element("do"); });
  };
  collect(state_.card, card_dos);
  all = card_dos;
  const NodeId tmpl = child(deck(), deck().root(), "template");
  if (tmpl != kNoNode) {
    std::vector<Do> tmpl_dos;
    collect(tmpl, tmpl_dos);
    for (const Do& t : tmpl_dos)
      if (std::none_of(card_dos.begin(), card_dos.end(), [&](const Do& c) { return c.name == t.name; }))
        all.push_back(t);
  }
  std::vector<Action> actions;
  std::optional<std::size_t> accept;
  for (const Do& d : all) {
    const auto task = task_in(deck(), d.node);
    if (!task || task->kind == Task::Kind::Noop) continue;  // a noop do takes its name's key away
    std::string label = substitute_within(attr(deck(), d.node, "label"), false, kMaxLabelBytes).value_or(std::string());
    if (label.empty()) label = default_label(d.type);
    if (!accept && d.type == "accept") accept = actions.size();
    actions.push_back({label, *task});
  }
  if (actions.empty()) return keys;
  const std::size_t first = accept.value_or(0);
  keys.first = actions[first];
  actions.erase(actions.begin() + static_cast<std::ptrdiff_t>(first));
  if (actions.size() == 1) {
    keys.second = actions[0];
  } else if (actions.size() > 1) {
    keys.second = Action{wml::translated("Options"), {}};
    keys.rest = std::move(actions);
  }
  return keys;
}

std::string Agent::title() const {
  if (state_.list) {
    if (state_.list->kind == List::Kind::Actions) return wml::translated("Options");
    const std::string t = substitute(attr(deck(), state_.list->select, "title"), false);
    if (!t.empty()) return t;
  }
  if (state_.deck->error) return wml::translated("Error");
  if (!state_.stopped.empty()) return wml::translated("Stopped");
  if (state_.card == kNoNode) return {};
  return substitute(attr(deck(), state_.card, "title"), false);
}

void Agent::press(Key key) {
  depth_ = 0;
  by_key_ = true;
  press_key(key);
  by_key_ = false;
  read_pictures();
}

void Agent::press_key(Key key) {
  if (state_.list) {
    press_list(key);
    return;
  }
  switch (key) {
    case Key::Up:
    case Key::Down:
    case Key::Left:
    case Key::Right:
    case Key::Select:
      break;  // the screen's
    case Key::Soft1: {
      const SoftKeys keys = soft_keys();
      if (keys.first) run(keys.first->task);
      break;
    }
    case Key::Soft2: {
      const SoftKeys keys = soft_keys();
      if (!keys.rest.empty())
        state_.list = List{List::Kind::Actions, kNoNode, 0, 0};
      else if (keys.second)
        run(keys.second->task);
      break;
    }
    case Key::Back:
      run(Task{Task::Kind::Prev, kNoNode, {}});
      break;
  }
}

void Agent::press_list(Key key) {
  List& list = *state_.list;
  const bool actions = list.kind == List::Kind::Actions;
  const std::size_t count = actions ? card_keys().rest.size() : options_of(deck(), list.select).size();
  const bool multiple = !actions && attr(deck(), list.select, "multiple") == "true";
  switch (key) {
    case Key::Up:
      if (list.cursor > 0) --list.cursor;
      break;
    case Key::Down:
      if (list.cursor + 1 < count) ++list.cursor;
      break;
    case Key::Soft1:
      if (multiple) {
        state_.list.reset();
        break;
      }
      [[fallthrough]];
    case Key::Select:
      if (actions) {
        const std::size_t cursor = list.cursor;
        state_.list.reset();
        const SoftKeys keys = card_keys();
        if (cursor < keys.rest.size()) run(keys.rest[cursor].task);
      } else {
        const std::size_t option = list.cursor;
        const NodeId select = list.select;
        if (!multiple) state_.list.reset();
        choose(select, option);
      }
      break;
    case Key::Soft2:
    case Key::Back:
      state_.list.reset();
      break;
    case Key::Left:
    case Key::Right:
      break;
  }
}

// Picks `option` of `select` (toggles it in a multiple one), sets the select's
// variables and runs the option's onpick; without an option it only sets them.
void Agent::choose(NodeId select, std::optional<std::size_t> option) {
  const auto options = options_of(deck(), select);
  std::vector<bool>& chosen = state_.chosen[select];
  chosen.resize(options.size(), false);
  const bool multiple = attr(deck(), select, "multiple") == "true";
  const bool pick = option && *option < options.size();
  if (pick) {
    if (multiple) {
      chosen[*option] = !chosen[*option];
    } else {
      std::fill(chosen.begin(), chosen.end(), false);
      chosen[*option] = true;
    }
  }
  std::string values, indices;
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (!chosen[i]) continue;
    if (!values.empty() || !indices.empty()) {
      values += ';';
      indices += ';';
    }
    values += attr(deck(), options[i], "value");
    indices += std::to_string(i + 1);
  }
  const std::string name = attr(deck(), select, "name"), iname = attr(deck(), select, "iname");
  if (deck::is_variable_name(name)) set_variable(name, std::move(values));
  if (deck::is_variable_name(iname)) set_variable(iname, std::move(indices));
  if (pick)
    if (const auto t = event_of(deck(), options[*option], "onpick")) run(*t);
}

void Agent::activate(NodeId element) {
  if (state_.list || !shows(element, {})) return;
  by_key_ = true;
  const deck::Node& n = deck()[element];
  if (n.is_element("a")) {
    run(Task{Task::Kind::Go, kNoNode, attr(deck(), element, "href")});
  } else if (n.is_element("anchor")) {
    if (const auto t = task_in(deck(), element)) run(*t);
  } else if (n.is_element("select")) {
    const auto& chosen = state_.chosen[element];
    const auto first = std::find(chosen.begin(), chosen.end(), true);
    const std::size_t cursor = first == chosen.end() ? 0u : static_cast<std::size_t>(first - chosen.begin());
    state_.list = List{List::Kind::Options, element, cursor, 0};
  }
  by_key_ = false;
  read_pictures();
}

void Agent::pick(std::size_t row) {
  if (!state_.list) return;
  by_key_ = true;
  state_.list->cursor = row;
  press_list(Key::Select);
  by_key_ = false;
  read_pictures();
}

void Agent::type(NodeId input, std::string_view text) {
  if (state_.list || !shows(input, "input")) return;
  const std::string name = attr(deck(), input, "name");
  if (!deck::is_variable_name(name)) return;
  std::u32string value = utf8_decode(variable(name));
  const auto format = format_entries(utf8_decode(attr(deck(), input, "format")));
  const auto maxlength = number(attr(deck(), input, "maxlength"));
  const auto full = [&] { return maxlength && *maxlength > 0 && value.size() >= static_cast<std::size_t>(*maxlength); };
  for (char32_t c : utf8_decode(text)) {
    if (format.empty()) {
      if (full()) break;
      value.push_back(c);
      continue;
    }
    // A literal of the format comes by itself, as the phone writes it in.
    const FormatEntry* e = format_at(format, value.size());
    while (e && e->literal && e->kind != c && !full()) {
      value.push_back(e->kind);
      e = format_at(format, value.size());
    }
    if (!e || full()) break;
    if (format_allows(*e, c)) value.push_back(c);
  }
  // A field holds no more than a variable may: what is typed past that is left out.
  std::size_t bytes = 0, keep = 0;
  while (keep < value.size() &&
         (bytes += utf8_encode(std::u32string_view(&value[keep], 1)).size()) <= kMaxVariableBytes)
    ++keep;
  value.resize(keep);
  set_variable(name, utf8_encode(value));
  read_pictures();
}

bool Agent::erase(NodeId input) {
  if (state_.list || !shows(input, "input")) return false;
  const std::string name = attr(deck(), input, "name");
  std::u32string value = utf8_decode(variable(name));
  if (value.empty()) return false;
  value.pop_back();
  set_variable(name, utf8_encode(value));
  read_pictures();
  return true;
}

void Agent::tick(int tenths) {
  if (!state_.timer) return;
  *state_.timer -= tenths;
  if (*state_.timer > 0) return;
  state_.timer.reset();
  const NodeId timer = child(deck(), state_.card, "timer");
  const std::string name = timer == kNoNode ? std::string() : attr(deck(), timer, "name");
  if (deck::is_variable_name(name)) set_variable(name, "0");
  depth_ = 0;
  if (const auto t = event("ontimer")) run(*t);
  read_pictures();
}

}  // namespace wml::preview
