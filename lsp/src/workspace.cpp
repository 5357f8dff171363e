#include "wmllsp/workspace.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <system_error>
#include <variant>

#include "meanings.h"
#include "wmlcore/codepage.h"
#include "wmlcore/utf8.h"
#include "wmldeck/check.h"
#include "wmldeck/compile.h"
#include "wmldeck/links.h"
#include "wmldeck/query.h"
#include "wmldeck/reader.h"
#include "wmldeck/schema.h"
#include "wmldeck/variables.h"

namespace wml::lsp {

// A deck or a script as the server reads it: the text as the client holds it, and
// that text read as the deck model reads it, with the map between the two.
struct DeckText {
  std::string uri;
  std::string path;  // empty for a document that is not a file
  std::uint64_t device = 0, inode = 0;
  std::string text;  // UTF-8, as the client holds it
  LineIndex lines{""};
  bool script = false;
  // A page file as the editor saves it, Windows-1251 without a declared encoding: its
  // text is judged as the editor holds it, not as a phone reads its bytes.
  bool page_file = false;
  bool cut = false;  // a file read only as far as kLinkedPageBytes
  deck::Reading reading;
  deck::Parsed parsed;

  // The client's byte of model offset `t`, and the model offset of the client's byte.
  std::size_t client(std::size_t t) const { return reading.map.at(std::min(t, reading.text.size())).byte; }
  std::size_t model(std::size_t byte) const {
    std::size_t low = 0, high = reading.text.size();
    while (low < high) {  // the last offset whose byte is at most `byte`
      const std::size_t mid = low + (high - low + 1) / 2;
      if (client(mid) <= byte)
        low = mid;
      else
        high = mid - 1;
    }
    return low;
  }
};

namespace {

bool ends_with_lower(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() && deck::lower(name.substr(name.size() - suffix.size())) == suffix;
}

bool file_id(const std::string& path, std::uint64_t& device, std::uint64_t& inode) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  device = st.st_dev;
  inode = st.st_ino;
  return true;
}

// At most `limit` bytes of the regular file at `path`, and whether it goes on.
std::optional<std::string> file_bytes(const std::string& path, std::size_t limit, bool& cut) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), limit) + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  cut = bytes.size() > limit;
  if (cut) bytes.resize(limit);
  return bytes;
}

// Whether the file's bytes are a page file as the editor saves it: no byte-order
// mark or declared encoding, and bytes that are not UTF-8.
bool is_page_file(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\0'));
  return !valid_utf8(bytes) && deck::read_deck(bytes.substr(0, 256)).source == deck::EncodingSource::Default;
}

// `bytes` in `encoding` as UTF-8, each byte that does not read as U+FFFD.
std::string to_utf8(std::string_view bytes, const std::string& encoding) {
  iconv_t cd = ::iconv_open("UTF-8", encoding.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(bytes);
  std::string out;
  char buffer[4096];
  char* in = const_cast<char*>(bytes.data());
  std::size_t left = bytes.size();
  while (left > 0) {
    char* to = buffer;
    std::size_t room = sizeof buffer;
    const std::size_t r = ::iconv(cd, &in, &left, &to, &room);
    out.append(buffer, static_cast<std::size_t>(to - buffer));
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      out += "\xEF\xBF\xBD";
      ++in;
      --left;
    }
  }
  ::iconv_close(cd);
  return out;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::shared_ptr<DeckText> make_deck(std::string uri, std::string path, std::string text, bool page_file,
                                    bool script = false) {
  auto d = std::make_shared<DeckText>();
  d->uri = std::move(uri);
  d->path = std::move(path);
  file_id(d->path, d->device, d->inode);
  d->text = std::move(text);
  d->lines = LineIndex(d->text);
  d->script = script || ends_with_lower(d->path.empty() ? d->uri : d->path, ".wmls");
  d->page_file = page_file;
  // The client's text is characters already, whatever its file declares.
  d->reading = deck::read_deck(d->text, "UTF-8", "the editor");
  if (!d->script) d->parsed = deck::parse(d->reading.text);
  return d;
}

// The deck of the file at `path`, read as the client would hold it.
std::shared_ptr<DeckText> load_deck(const std::string& path) {
  bool cut = false;
  std::optional<std::string> bytes = file_bytes(path, deck::kLinkedPageBytes, cut);
  if (!bytes) return nullptr;
  std::string text;
  const bool page_file = is_page_file(*bytes);
  if (page_file) {
    // As the editor loads it: Windows-1251, up to the first zero byte.
    text = cp1251_to_utf8(std::string_view(*bytes).substr(0, bytes->find('\0')));
  } else {
    const deck::Reading as_published = deck::read_deck(std::string_view(*bytes).substr(0, 256));
    const std::string& encoding = as_published.encoding;
    text = deck::lower(encoding) == "utf-8" ? std::move(*bytes) : to_utf8(*bytes, encoding);
    if (text.starts_with(kByteOrderMark)) text.erase(0, kByteOrderMark.size());
  }
  auto d = make_deck(uri_of_path(path), path, std::move(text), page_file);
  d->cut = cut;
  return d;
}

// The raw value of attribute `a` in the model text: from after its opening quote to
// its closing one.
std::pair<std::size_t, std::size_t> value_span(const std::string& text, const deck::Attribute& a) {
  const std::size_t begin = std::min(a.value_at.offset, text.size());
  if (begin == 0) return {begin, begin};
  const std::size_t end = text.find(text[begin - 1], begin);
  return {begin, end == std::string::npos ? text.size() : end};
}

bool is_link_attribute(std::string_view name) {
  return std::find(std::begin(deck::kLinkAttributes), std::end(deck::kLinkAttributes), name) !=
         std::end(deck::kLinkAttributes);
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == ':';
}

bool is_card_id(std::string_view name) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), is_name_char)) return false;
  return !(name[0] >= '0' && name[0] <= '9') && name[0] != '-' && name[0] != '.';
}

// The variables a deck sets or reads.
std::set<std::string> variables_of(const deck::Deck& d) {
  std::set<std::string> names;
  for (const deck::Node& n : d.nodes) {
    const auto uses = [&](std::string_view value) {
      for (const deck::VariableUse& u : deck::scan_variables(value))
        if (u.valid && !u.literal_dollar) names.insert(u.name);
    };
    if (n.kind == deck::NodeKind::Text) {
      uses(n.text);
      continue;
    }
    for (const deck::Attribute& a : n.attributes) {
      uses(a.value);
      const bool sets =
          ((n.name == "setvar" || n.name == "input" || n.name == "select" || n.name == "timer") && a.name == "name") ||
          (n.name == "select" && a.name == "iname");
      if (sets && deck::is_variable_name(a.value)) names.insert(a.value);
    }
  }
  return names;
}

// The element children a parent may hold after those it holds so far.
std::vector<std::string_view> allowed_children(const deck::Deck& d, deck::NodeId parent, deck::Version version) {
  std::vector<std::string_view> names;
  if (parent == deck::kNoNode) {
    names.push_back("wml");
    return names;
  }
  const deck::ElementRule* rule = deck::element_rule(d[parent].name, version);
  if (!rule) return names;
  std::size_t step = 0, count = 0;
  for (deck::NodeId c : d.elements(parent)) {
    while (step < rule->content.size()) {
      const auto& s = rule->content[step];
      if (std::find(s.names.begin(), s.names.end(), d[c].name) != s.names.end()) break;
      ++step;
      count = 0;
    }
    if (step == rule->content.size()) break;
    ++count;
  }
  if (step < rule->content.size() && rule->content[step].max != 0 && count >= rule->content[step].max) ++step;
  for (; step < rule->content.size(); ++step)
    for (std::string_view n : rule->content[step].names)
      if (deck::element_rule(n, version) && std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  return names;
}

// The element left open at the end of `parsed`, the deepest one: kNoNode for none.
deck::NodeId open_element(const deck::Deck& d) {
  for (std::size_t i = d.nodes.size(); i-- > 0;)
    if (d.nodes[i].kind == deck::NodeKind::Element && d.nodes[i].end.offset == 0) return static_cast<deck::NodeId>(i);
  return deck::kNoNode;
}

// The start of an unclosed "$(" in `s`, or npos.
std::size_t open_variable(std::string_view s) {
  const std::size_t at = s.rfind("$(");
  if (at == std::string_view::npos || s.find(')', at) != std::string_view::npos) return std::string_view::npos;
  return at + 2;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string path_of_uri(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (!uri.starts_with(kScheme)) return {};
  std::string_view rest = uri.substr(kScheme.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return {};
  rest = rest.substr(slash);  // a host such as "localhost" is this machine
  return deck::url_unescape(rest.substr(0, rest.find_first_of("?#")));
}

std::string uri_of_path(std::string_view path) {
  std::string uri = "file://";
  for (const char c : path) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
        std::string_view("/-._~").find(c) != std::string_view::npos) {
      uri += c;
    } else {
      uri += '%';
      uri += hex_digit(b >> 4);
      uri += hex_digit(b & 0xF);
    }
  }
  return uri;
}

struct Workspace::Target {
  std::string uri;  // of the deck the card is in
  std::string path;
  std::uint64_t device = 0, inode = 0;
  std::string card;
};

Workspace::Workspace() = default;
Workspace::~Workspace() = default;

void Workspace::open(const std::string& uri, std::string text, std::string_view language) {
  const std::string path = path_of_uri(uri);
  bool cut = false;
  const std::optional<std::string> bytes = path.empty() ? std::nullopt : file_bytes(path, deck::kLinkedPageBytes, cut);
  open_[uri] = make_deck(uri, path, std::move(text), bytes && is_page_file(*bytes),
                         language == "wmls" || language == "wmlscript");
}

bool Workspace::change(const std::string& uri, const std::vector<Change>& changes) {
  const auto it = open_.find(uri);
  if (it == open_.end()) return false;
  std::string text = it->second->text;
  for (const Change& c : changes) {
    if (!c.range) {
      text = c.text;
      continue;
    }
    const LineIndex lines(text);
    std::size_t begin = lines.offset(text, c.range->start, encoding_);
    std::size_t end = lines.offset(text, c.range->end, encoding_);
    if (end < begin) std::swap(begin, end);
    text.replace(begin, end - begin, c.text);
  }
  it->second = make_deck(uri, it->second->path, std::move(text), it->second->page_file, it->second->script);
  return true;
}

void Workspace::close(const std::string& uri) { open_.erase(uri); }

std::shared_ptr<const DeckText> Workspace::open_deck(const std::string& uri) const {
  const auto it = open_.find(uri);
  return it == open_.end() ? nullptr : it->second;
}

std::shared_ptr<const DeckText> Workspace::deck_at(const std::string& path) const {
  std::uint64_t device = 0, inode = 0;
  if (file_id(path, device, inode))
    for (const auto& [uri, d] : open_)
      if (d->device == device && d->inode == inode) return d;
  return load_deck(path);
}

std::string Workspace::site_root(const DeckText& from) const {
  if (!root_.empty() || from.path.empty()) return root_;
  return std::filesystem::path(from.path).parent_path().string();
}

std::vector<std::string> Workspace::site_pages(const DeckText& from) const {
  // A site is a few hundred pages; a folder of far more is walked only this far.
  constexpr std::size_t kMostEntries = 100000;
  std::vector<std::string> pages;
  const std::string root = site_root(from);
  if (root.empty()) return pages;
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(root, std::filesystem::directory_options::skip_permission_denied,
                                                   ec);
  std::size_t seen = 0;
  for (; !ec && it != std::filesystem::recursive_directory_iterator() && seen < kMostEntries;
       it.increment(ec), ++seen) {
    std::error_code type_ec;
    if (it->is_regular_file(type_ec) && ends_with_lower(it->path().filename().string(), ".wml"))
      pages.push_back(it->path().string());
  }
  std::sort(pages.begin(), pages.end());
  return pages;
}

Range Workspace::range_of(const DeckText& d, std::size_t begin, std::size_t end) const {
  return {d.lines.position(d.text, begin, encoding_), d.lines.position(d.text, end, encoding_)};
}

std::optional<std::vector<Problem>> Workspace::problems(const std::string& uri) const {
  const auto d = open_deck(uri);
  if (!d) return std::nullopt;
  deck::Report report;
  if (d->script) {
    report = deck::check_script(d->text);
  } else {
    deck::CheckOptions options;
    options.page_path = d->path;
    options.root = root_;
    options.read_page = [this](const std::string& path, std::size_t limit) -> std::optional<deck::PageStart> {
      const auto linked = deck_at(path);
      if (!linked) return std::nullopt;
      deck::PageStart start{linked->reading.text, linked->cut};
      if (start.text.size() > limit) {
        start.text.resize(limit);
        start.cut = true;
      }
      return start;
    };
    // A page file is judged as the page the editor stores of it; any other deck by
    // the characters the client holds.
    if (!d->page_file) options.reading = &d->reading;
    report = deck::check_parsed(d->reading.text, d->parsed, options);
  }
  std::vector<Problem> out;
  for (const deck::Diagnostic& diag : report.diagnostics) {
    std::size_t byte = 0;
    if (d->script) {
      const std::uint32_t line = diag.at.line > 0 ? diag.at.line - 1 : 0;
      const std::uint32_t column = diag.at.column > 0 ? diag.at.column - 1 : 0;
      byte = d->lines.offset(d->text, {line, column}, PositionEncoding::Utf8);
    } else {
      byte = d->page_file ? d->client(diag.at.offset) : diag.at.offset;
    }
    byte = std::min(byte, d->text.size());
    std::size_t end = byte;
    if (end < d->text.size() && d->text[end] != '\r' && d->text[end] != '\n') {
      const Utf8Char c = read_utf8(d->text.data() + end, d->text.size() - end);
      end += c.fault == Utf8Fault::None ? c.length : 1;
    }
    out.push_back({range_of(*d, byte, end), diag.severity, std::string(deck::diag_name(diag.id)), diag.message});
  }
  return out;
}

std::vector<Completion> Workspace::complete(const std::string& uri, LinePosition at) const {
  std::vector<Completion> out;
  const auto d = open_deck(uri);
  if (!d || d->script) return out;
  const std::string& s = d->reading.text;
  const std::size_t caret_byte = d->lines.offset(d->text, at, encoding_);
  const std::size_t t = d->model(caret_byte);
  const auto add = [&](std::string label, CompletionKind kind, std::size_t from, std::string detail = {}) {
    out.push_back({std::move(label), kind, std::move(detail), range_of(*d, d->client(from), caret_byte)});
  };
  const auto variables = [&](std::size_t from) {
    for (const std::string& v : variables_of(d->parsed.deck)) add(v, CompletionKind::Variable, from, "variable");
  };
  const std::size_t lt = s.rfind('<', t == 0 ? 0 : t - 1);
  const std::size_t gt = s.rfind('>', t == 0 ? 0 : t - 1);
  const bool in_tag = t > 0 && lt != std::string::npos && (gt == std::string::npos || gt < lt);
  if (!in_tag) {
    const std::size_t from = gt == std::string::npos ? 0 : gt + 1;
    const std::size_t v = open_variable(std::string_view(s).substr(from, t - from));
    if (v != std::string_view::npos) variables(from + v);
    return out;
  }
  const std::string_view tag = std::string_view(s).substr(lt + 1, t - lt - 1);
  if (tag.starts_with('!') || tag.starts_with('?')) return out;
  // What is open where the tag starts: the parent of the element being typed.
  const deck::Parsed before = deck::parse(std::string_view(s).substr(0, lt));
  const deck::Version version = before.deck.prolog.version;
  const std::size_t name_end =
      std::min(tag.size(), static_cast<std::size_t>(std::find_if(tag.begin(), tag.end(), is_space) - tag.begin()));
  if (tag.starts_with('/')) {
    if (const deck::NodeId open = open_element(before.deck); open != deck::kNoNode && name_end == tag.size())
      add(before.deck[open].name, CompletionKind::Element, lt + 2, "end tag");
    return out;
  }
  if (name_end == tag.size()) {
    const deck::NodeId parent = open_element(before.deck);
    for (std::string_view name : allowed_children(before.deck, parent, version))
      add(std::string(name), CompletionKind::Element, lt + 1, std::string(element_meaning(name)));
    return out;
  }
  const std::string element(tag.substr(0, name_end));
  const deck::ElementRule* rule = deck::element_rule(element, version);
  // The attributes written so far, and whether the caret is inside a value.
  std::vector<std::string> present;
  std::size_t i = name_end;
  std::string attribute;
  std::size_t value_from = std::string::npos;
  while (i < tag.size()) {
    while (i < tag.size() && is_space(tag[i])) ++i;
    const std::size_t name_from = i;
    while (i < tag.size() && !is_space(tag[i]) && tag[i] != '=') ++i;
    attribute = std::string(tag.substr(name_from, i - name_from));
    if (i == tag.size()) {  // the caret is on this name
      for (const auto& rules : {deck::kUniversalAttributes, rule ? rule->attributes : deck::kUniversalAttributes})
        for (const deck::AttributeRule& a : rules) {
          if (a.since > version && version != deck::Version::Wml10) continue;
          if (std::find(present.begin(), present.end(), a.name) != present.end()) continue;
          present.emplace_back(a.name);
          add(std::string(a.name), CompletionKind::Attribute, lt + 1 + name_from,
              std::string(attribute_meaning(element, a.name)));
        }
      return out;
    }
    present.push_back(attribute);
    while (i < tag.size() && (is_space(tag[i]) || tag[i] == '=')) ++i;
    if (i == tag.size()) return out;
    const char quote = tag[i];
    if (quote != '"' && quote != '\'') return out;
    const std::size_t close = tag.find(quote, i + 1);
    if (close == std::string_view::npos) {
      value_from = lt + 1 + i + 1;
      break;
    }
    i = close + 1;
  }
  if (value_from == std::string::npos) return out;
  const std::string_view typed = std::string_view(s).substr(value_from, t - value_from);
  if (const std::size_t v = open_variable(typed); v != std::string_view::npos) {
    variables(value_from + v);
    return out;
  }
  if (is_link_attribute(attribute)) {
    const std::size_t hash = typed.find('#');
    if (hash != std::string_view::npos) {
      std::shared_ptr<const DeckText> target = d;
      if (hash > 0) {
        const deck::SiteFile file =
            deck::Site(root_, d->path).resolve(deck::parse_link(std::string(typed.substr(0, hash))).file);
        target = file.where == deck::SiteFile::Where::Inside ? deck_at(file.path) : nullptr;
      }
      if (target && !target->script)
        for (const deck::Node& n : target->parsed.deck.nodes)
          if (n.is_element("card"))
            if (const deck::Attribute* id = n.attribute("id"))
              add(id->value, CompletionKind::Card, value_from + hash + 1,
                  deck::attr(target->parsed.deck, static_cast<deck::NodeId>(&n - target->parsed.deck.nodes.data()),
                             "title"));
      return out;
    }
    if (!d->path.empty()) {
      const std::filesystem::path folder = std::filesystem::path(d->path).parent_path();
      std::error_code ec;
      const std::filesystem::path self = std::filesystem::weakly_canonical(d->path, ec);
      for (const std::string& page : site_pages(*d)) {
        if (std::filesystem::weakly_canonical(page, ec) == self) continue;
        add(std::filesystem::path(page).lexically_relative(folder).generic_string(), CompletionKind::File, value_from,
            "page of the site");
      }
    }
    return out;
  }
  if (rule)
    if (const deck::AttributeRule* a = deck::attribute_rule(*rule, attribute, version))
      for (std::string_view v : a->values) add(std::string(v), CompletionKind::Value, value_from);
  return out;
}

std::optional<std::string> Workspace::hover(const std::string& uri, LinePosition at) const {
  const auto d = open_deck(uri);
  if (!d || d->script) return std::nullopt;
  const std::size_t t = d->model(d->lines.offset(d->text, at, encoding_));
  const deck::Deck& deck = d->parsed.deck;
  for (deck::NodeId id = 0; id < deck.nodes.size(); ++id) {
    const deck::Node& n = deck[id];
    if (n.kind != deck::NodeKind::Element) continue;
    for (const deck::Attribute& a : n.attributes)
      if (t >= a.at.offset && t < a.at.offset + a.name.size()) {
        const std::string_view meaning = attribute_meaning(n.name, a.name);
        if (meaning.empty()) return std::nullopt;
        return a.name + ": " + std::string(meaning);
      }
    if (t < n.at.offset + 1 || t > n.at.offset + n.name.size()) continue;
    const std::string_view meaning = element_meaning(n.name);
    if (meaning.empty()) return std::nullopt;
    std::string text = "<" + n.name + ">: " + std::string(meaning);
    if (n.name == "card" && n.parent == deck.root() && !d->parsed.fatal) {
      // The card compiled as a deck of its own, with the deck's head and template.
      const std::string& s = d->reading.text;
      deck::NodeId first = deck::kNoNode;
      for (deck::NodeId c : deck.elements(deck.root())) {
        first = c;
        break;
      }
      std::string alone = s.substr(0, deck[first].at.offset);
      for (deck::NodeId c : deck.elements(deck.root()))
        if (deck[c].is_element("head") || deck[c].is_element("template"))
          alone += s.substr(deck[c].at.offset, deck[c].end.offset - deck[c].at.offset);
      alone += s.substr(n.at.offset, n.end.offset - n.at.offset) + "</wml>";
      const deck::Parsed parsed = deck::parse(alone);
      if (!parsed.fatal) {
        const auto card = deck::compile(parsed.deck);
        const auto whole = deck::compile(deck);
        if (const auto* bytes = std::get_if<std::string>(&card)) {
          text += " Compiled: " + std::to_string(bytes->size()) + " bytes of WBXML";
          if (const auto* all = std::get_if<std::string>(&whole))
            text += " (the deck: " + std::to_string(all->size()) + ")";
          text += ".";
        }
      }
    }
    return text;
  }
  return std::nullopt;
}

std::optional<Workspace::Target> Workspace::target_at(const DeckText& d, std::size_t t) const {
  const deck::Deck& deck = d.parsed.deck;
  const auto here = [&](const std::string& card) { return Target{d.uri, d.path, d.device, d.inode, card}; };
  for (const deck::Node& n : deck.nodes) {
    if (n.kind != deck::NodeKind::Element) continue;
    if (n.name == "card" && t > n.at.offset && t <= n.at.offset + n.name.size())
      if (const deck::Attribute* id = n.attribute("id")) return here(id->value);
    for (const deck::Attribute& a : n.attributes) {
      const auto [begin, end] = value_span(d.reading.text, a);
      if (t < begin || t > end) continue;
      if (n.name == "card" && a.name == "id") return here(a.value);
      if (!is_link_attribute(a.name)) continue;
      const deck::Link link = deck::parse_link(a.value);
      if (link.kind == deck::Link::Kind::Card) return here(link.card);
      if (link.kind != deck::Link::Kind::PageFile || d.path.empty()) return std::nullopt;
      const deck::SiteFile file = deck::Site(root_, d.path).resolve(link.file);
      if (file.where != deck::SiteFile::Where::Inside) return std::nullopt;
      return Target{uri_of_path(file.path), file.path, file.device, file.inode, link.card};
    }
  }
  return std::nullopt;
}

std::vector<Location> Workspace::definition(const std::string& uri, LinePosition at) const {
  const auto d = open_deck(uri);
  if (!d || d->script) return {};
  const std::optional<Target> target = target_at(*d, d->model(d->lines.offset(d->text, at, encoding_)));
  if (!target) return {};
  auto where = open_deck(target->uri);
  if (!where && !target->path.empty()) where = deck_at(target->path);
  if (!where) return {};
  if (target->card.empty()) return {{where->uri, range_of(*where, 0, 0)}};
  const deck::NodeId card = where->parsed.deck.card(target->card);
  if (card == deck::kNoNode) return {};
  const auto [begin, end] = value_span(where->reading.text, *where->parsed.deck[card].attribute("id"));
  return {{where->uri, range_of(*where, where->client(begin), where->client(end))}};
}

std::vector<Location> Workspace::uses(const Target& target) const {
  std::vector<Location> out;
  // The deck of the card first, open or not, saved or not; then the site's others.
  auto from = open_deck(target.uri);
  if (!from && !target.path.empty()) from = deck_at(target.path);
  if (!from) return out;
  const auto is_target = [&](const DeckText& d) {
    return &d == from.get() || (d.device != 0 && d.device == target.device && d.inode == target.inode);
  };
  std::vector<std::shared_ptr<const DeckText>> decks{from};
  if (!from->path.empty())
    for (const std::string& page : site_pages(*from))
      if (auto page_deck = deck_at(page); page_deck && !is_target(*page_deck)) decks.push_back(std::move(page_deck));
  for (const auto& d : decks) {
    if (d->script) continue;
    const bool same = is_target(*d);
    for (const deck::Node& n : d->parsed.deck.nodes)
      for (const deck::Attribute& a : n.attributes) {
        if (n.kind != deck::NodeKind::Element || !is_link_attribute(a.name)) continue;
        const deck::Link link = deck::parse_link(a.value);
        if (link.card != target.card) continue;
        bool hit = link.kind == deck::Link::Kind::Card && same;
        if (link.kind == deck::Link::Kind::PageFile && !d->path.empty()) {
          const deck::SiteFile file = deck::Site(site_root(*from), d->path).resolve(link.file);
          hit =
              file.where == deck::SiteFile::Where::Inside && file.device == target.device && file.inode == target.inode;
        }
        if (!hit) continue;
        const auto [begin, end] = value_span(d->reading.text, a);
        const std::size_t hash = d->reading.text.rfind('#', end);
        if (hash == std::string::npos || hash < begin) continue;
        out.push_back({d->uri, range_of(*d, d->client(hash + 1), d->client(end))});
      }
  }
  return out;
}

std::vector<Location> Workspace::references(const std::string& uri, LinePosition at, bool with_declaration) const {
  const auto d = open_deck(uri);
  if (!d || d->script) return {};
  const std::optional<Target> target = target_at(*d, d->model(d->lines.offset(d->text, at, encoding_)));
  if (!target || target->card.empty()) return {};
  std::vector<Location> out;
  if (with_declaration) out = definition(uri, at);
  for (Location& l : uses(*target)) out.push_back(std::move(l));
  return out;
}

std::vector<Symbol> Workspace::symbols(const std::string& uri) const {
  std::vector<Symbol> out;
  const auto d = open_deck(uri);
  if (!d || d->script) return out;
  const deck::Deck& deck = d->parsed.deck;
  for (deck::NodeId id = 0; id < deck.nodes.size(); ++id) {
    const deck::Node& n = deck[id];
    if (!n.is_element("card")) continue;
    const std::size_t end = n.end.offset > n.at.offset ? n.end.offset : d->reading.text.size();
    Symbol s;
    s.name = deck::attr(deck, id, "id");
    s.detail = deck::attr(deck, id, "title");
    s.range = range_of(*d, d->client(n.at.offset), d->client(end));
    s.selection = range_of(*d, d->client(n.at.offset), d->client(n.at.offset + 1 + n.name.size()));
    if (const deck::Attribute* a = n.attribute("id")) {
      const auto [b, e] = value_span(d->reading.text, *a);
      s.selection = range_of(*d, d->client(b), d->client(e));
    }
    if (s.name.empty()) s.name = "(card)";
    out.push_back(std::move(s));
  }
  return out;
}

std::optional<WorkspaceEdit> Workspace::rename(const std::string& uri, LinePosition at, const std::string& name) const {
  const auto d = open_deck(uri);
  if (!d || d->script) return std::nullopt;
  const std::optional<Target> target = target_at(*d, d->model(d->lines.offset(d->text, at, encoding_)));
  if (!target || target->card.empty()) return std::nullopt;
  if (!is_card_id(name))
    throw std::invalid_argument("\"" + name + "\" is no card id: a letter or _, then letters, digits, _ - . :");
  WorkspaceEdit edit;
  for (const Location& l : definition(uri, at)) edit[l.uri].push_back({l.range, name});
  for (const Location& l : uses(*target)) edit[l.uri].push_back({l.range, name});
  return edit;
}

}  // namespace wml::lsp
