// The gateway's compiled form of a deck, written here rather than by the gateway's
// compiler in a child process: the same bytes, to the last one, for the deck written
// out as compile.cpp hands it over. The gateway's compiler is its oracle (the tests
// hold the two to each other over real decks and a generated corpus), so what this
// does is what that compiler does, including where it is odd:
//
// - Text: the first white space of a run becomes a space; a run of two keeps its
//   second character as it is; a longer run is cut to that one space. A text is
//   trimmed of white space unless an emphasis element (<b>, <big>, <em>, <i>,
//   <small>, <strong>, <u>) stands beside it. "White space" and "letter" are those of
//   the C locale, so no byte past 0x7F is either.
// - The string table: every text and attribute value, folded and trimmed, and then
//   trimmed of what is not an ASCII letter or digit at either end, that is longer
//   than four bytes and stands more than once; then the words, longer than four bytes
//   and standing more than once, of those that stood once. Variables, and the names
//   of unknown elements and attributes, are added as they come. Each string is then
//   replaced by a reference at its first place in a text, in the table's order.
// - Variables: "$$" is a dollar; "$name" takes the first character after the "$"
//   whatever it is, then letters, digits and "_"; "$(...)" runs to the first ")".
//   A variable is a token only when its name starts with a letter or "_" and its
//   escaping, if any, is one of e/escape, n/noesc, u/unesc (any case); else it is
//   dropped from the text. In href, a variable escapes by default.
// - Attribute values: a value that starts with a known value of its attribute is
//   that attribute's token, and the rest is searched for the value tokens once each,
//   in the table's order, at their first place in what is left. A value with a "$"
//   is searched for none. An attribute the code page has only with values, given
//   another value, is written as a literal whose name's offset is one byte.
// - A <setvar> whose name is not a variable's is left out. "xml:lang" is an unknown
//   attribute "lang": its XML parser gives the compiler the name without its prefix.
//
// Decks the compiler refuses (a "$(" not closed, or "$()", in a text; in a value they
// only end it), decks it ends its own process on (that one-byte offset past 255),
// decks that would reach its XML parser's limits (elements nested more than a few
// hundred deep), names with a prefix other than "xml:", namespace declarations, and
// decks past the bounds below are not vouched for: the gateway's compiler is asked
// for them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "wmldeck/compile.h"

namespace wml::deck {
namespace {

constexpr char kEnd = 0x01;
constexpr char kStrI = 0x03;
constexpr char kLiteral = 0x04;
constexpr char kExtT0 = static_cast<char>(0x80);  // a variable, escaped
constexpr char kExtT1 = static_cast<char>(0x81);  // unescaped
constexpr char kExtT2 = static_cast<char>(0x82);  // as it is
constexpr char kStrT = static_cast<char>(0x83);
constexpr char kStrEnd = 0x00;
constexpr unsigned char kContentBit = 0x40;
constexpr unsigned char kAttributeBit = 0x80;
constexpr std::size_t kTableMin = 4;  // a string no longer than this is never in the table
constexpr unsigned long kUtf8 = 106;  // the charset's MIBenum

// What this encoder takes on; beyond, the gateway's compiler is asked.
constexpr std::size_t kMaxDepth = 200;            // its XML parser stops at 256
constexpr std::size_t kMaxNodes = 5000;           // elements and texts
constexpr std::size_t kMaxStringBytes = 1 << 18;  // of texts and values together
constexpr std::size_t kMaxTable = 1000;           // strings in the table

struct Token {
  std::string_view text;
  unsigned char token;
};

constexpr Token kElements[] = {
    {"wml", 0x3F},       {"card", 0x27},   {"do", 0x28},     {"onevent", 0x33},  {"head", 0x2C},    {"template", 0x3B},
    {"access", 0x23},    {"meta", 0x30},   {"go", 0x2B},     {"prev", 0x32},     {"refresh", 0x36}, {"noop", 0x31},
    {"postfield", 0x21}, {"setvar", 0x3E}, {"select", 0x37}, {"optgroup", 0x34}, {"option", 0x35},  {"input", 0x2F},
    {"fieldset", 0x2A},  {"timer", 0x3C},  {"img", 0x2E},    {"anchor", 0x22},   {"a", 0x1C},       {"table", 0x1F},
    {"tr", 0x1E},        {"td", 0x1D},     {"em", 0x29},     {"strong", 0x39},   {"b", 0x24},       {"i", 0x2D},
    {"u", 0x3D},         {"big", 0x25},    {"small", 0x38},  {"p", 0x20},        {"br", 0x26},
};

// The attribute code page: a name, and a value it starts with or none.
struct AttributeRow {
  std::string_view name;
  std::string_view value;
  bool has_value;
  unsigned char token;
};

constexpr AttributeRow kAttributes[] = {
    {"accept-charset", "", false, 0x05},
    {"accesskey", "", false, 0x5E},
    {"align", "", false, 0x52},
    {"align", "bottom", true, 0x06},
    {"align", "center", true, 0x07},
    {"align", "left", true, 0x08},
    {"align", "middle", true, 0x09},
    {"align", "right", true, 0x0A},
    {"align", "top", true, 0x0B},
    {"alt", "", false, 0x0C},
    {"cache-control", "no-cache", true, 0x64},
    {"class", "", false, 0x54},
    {"columns", "", false, 0x53},
    {"content", "", false, 0x0D},
    {"content", "application/vnd.wap.wmlc;charset=", true, 0x5C},
    {"domain", "", false, 0x0F},
    {"emptyok", "false", true, 0x10},
    {"emptyok", "true", true, 0x11},
    {"enctype", "", false, 0x5F},
    {"enctype", "application/x-www-form-urlencoded", true, 0x60},
    {"enctype", "multipart/form-data", true, 0x61},
    {"format", "", false, 0x12},
    {"forua", "false", true, 0x56},
    {"forua", "true", true, 0x57},
    {"height", "", false, 0x13},
    {"href", "", false, 0x4A},
    {"href", "http://", true, 0x4B},
    {"href", "https://", true, 0x4C},
    {"hspace", "", false, 0x14},
    {"http-equiv", "", false, 0x5A},
    {"http-equiv", "Content-Type", true, 0x5B},
    {"http-equiv", "Expires", true, 0x5D},
    {"id", "", false, 0x55},
    {"ivalue", "", false, 0x15},
    {"iname", "", false, 0x16},
    {"label", "", false, 0x18},
    {"localsrc", "", false, 0x19},
    {"maxlength", "", false, 0x1A},
    {"method", "get", true, 0x1B},
    {"method", "post", true, 0x1C},
    {"mode", "nowrap", true, 0x1D},
    {"mode", "wrap", true, 0x1E},
    {"multiple", "false", true, 0x1F},
    {"multiple", "true", true, 0x20},
    {"name", "", false, 0x21},
    {"newcontext", "false", true, 0x22},
    {"newcontext", "true", true, 0x23},
    {"onenterbackward", "", false, 0x25},
    {"onenterforward", "", false, 0x26},
    {"onpick", "", false, 0x24},
    {"ontimer", "", false, 0x27},
    {"optional", "false", true, 0x28},
    {"optional", "true", true, 0x29},
    {"path", "", false, 0x2A},
    {"scheme", "", false, 0x2E},
    {"sendreferer", "false", true, 0x2F},
    {"sendreferer", "true", true, 0x30},
    {"size", "", false, 0x31},
    {"src", "", false, 0x32},
    {"src", "http://", true, 0x58},
    {"src", "https://", true, 0x59},
    {"ordered", "true", true, 0x33},
    {"ordered", "false", true, 0x34},
    {"tabindex", "", false, 0x35},
    {"title", "", false, 0x36},
    {"type", "", false, 0x37},
    {"type", "accept", true, 0x38},
    {"type", "delete", true, 0x39},
    {"type", "help", true, 0x3A},
    {"type", "password", true, 0x3B},
    {"type", "onpick", true, 0x3C},
    {"type", "onenterbackward", true, 0x3D},
    {"type", "onenterforward", true, 0x3E},
    {"type", "ontimer", true, 0x3F},
    {"type", "options", true, 0x45},
    {"type", "prev", true, 0x46},
    {"type", "reset", true, 0x47},
    {"type", "text", true, 0x48},
    {"type", "vnd.", true, 0x49},
    {"value", "", false, 0x4D},
    {"vspace", "", false, 0x4E},
    {"width", "", false, 0x4F},
    {"xml:lang", "", false, 0x50},
    {"xml:space", "preserve", true, 0x62},
    {"xml:space", "default", true, 0x63},
};

constexpr Token kValues[] = {
    {"accept", 0x89},         {"bottom", 0x8A}, {"clear", 0x8B},   {"delete", 0x8C},
    {"help", 0x8D},           {"middle", 0x93}, {"nowrap", 0x94},  {"onenterbackward", 0x96},
    {"onenterforward", 0x97}, {"onpick", 0x95}, {"ontimer", 0x98}, {"options", 0x99},
    {"password", 0x9A},       {"reset", 0x9B},  {"text", 0x9D},    {"top", 0x9E},
    {"unknown", 0x9F},        {"wrap", 0xA0},
};

constexpr Token kUrlValues[] = {
    {"www.", 0xA1},    {".com/", 0x85},       {".edu/", 0x86},    {".net/", 0x87},        {".org/", 0x88},
    {"http://", 0x8E}, {"http://www.", 0x8F}, {"https://", 0x90}, {"https://www.", 0x91}, {"Www.", 0xA1},
};

struct PublicId {
  std::string_view id;
  unsigned long value;
};

constexpr PublicId kPublicIds[] = {
    {"-//WAPFORUM//DTD WML 1.0//EN", 0x02},
    {"-//WAPFORUM//DTD WTA 1.0//EN", 0x03},
    {"-//WAPFORUM//DTD WML 1.1//EN", 0x04},
    {"-//WAPFORUM//DTD SI 1.0//EN", 0x05},
    {"-//WAPFORUM//DTD SL 1.0//EN", 0x06},
    {"-//WAPFORUM//DTD CO 1.0//EN", 0x07},
    {"-//WAPFORUM//DTD CHANNEL 1.1//EN", 0x08},
    {"-//WAPFORUM//DTD WML 1.2//EN", 0x09},
    {"-//WAPFORUM//DTD WML 1.3//EN", 0x0A},
    {"-//WAPFORUM//DTD PROV 1.0//EN", 0x0B},
    {"-//WAPFORUM//DTD WTA-WML 1.2//EN", 0x0C},
    {"-//WAPFORUM//DTD EMN 1.0//EN", 0x0D},
    {"-//OMA//DTD DRMREL 1.0//EN", 0x0E},
    {"-//WIRELESSVILLAGE//DTD CSP 1.0//EN", 0x0F},
    {"-//WIRELESSVILLAGE//DTD CSP 1.1//EN", 0x10},
    {"-//OMA//DTD WV-CSP 1.2//EN", 0x11},
    {"-//OMA//DTD IMPS-CSP 1.3//EN", 0x12},
    {"-//OMA//DRM 2.1//EN", 0x13},
    {"-//OMA//SRM 1.0//EN", 0x14},
    {"-//PHONE.COM//DTD ALERT 1.0//EN", 0x1100},
    {"-//PHONE.COM//DTD CACHE-OPERATION 1.0//EN", 0x1101},
    {"-//PHONE.COM//DTD SIGNAL 1.0//EN", 0x1102},
    {"-//PHONE.COM//DTD LIST 1.0//EN", 0x1103},
    {"-//PHONE.COM//DTD LISTCMD 1.0//EN", 0x1104},
    {"-//PHONE.COM//DTD CHANNEL 1.0//EN", 0x1105},
    {"-//PHONE.COM//DTD MMC 1.0//EN", 0x1106},
    {"-//PHONE.COM//DTD BEARER-CHOICE 1.0//EN", 0x1107},
    {"-//PHONE.COM//DTD WML 1.1//EN", 0x1108},
    {"-//PHONE.COM//DTD CHANNEL 1.1//EN", 0x1109},
    {"-//PHONE.COM//DTD LIST 1.1//EN", 0x110A},
    {"-//PHONE.COM//DTD LISTCMD 1.1//EN", 0x110B},
    {"-//PHONE.COM//DTD MMC 1.1//EN", 0x110C},
    {"-//PHONE.COM//DTD WML 1.3//EN", 0x110D},
    {"-//PHONE.COM//DTD MMC 2.0//EN", 0x110E},
    {"-//3GPP2.COM//DTD IOTA 1.0//EN", 0x1200},
    {"-//SYNCML//DTD SyncML 1.2//EN", 0x1201},
    {"-//SYNCML//DTD MetaInf 1.2//EN", 0x1202},
    {"-//SYNCML//DTD DevInf 1.2//EN", 0x1203},
    {"-//NOKIA//DTD LANDMARKS 1.0//EN", 0x1204},
};

// The C locale's classes, which are the compiler's.
bool c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool c_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool c_alnum(char c) { return c_alpha(c) || (c >= '0' && c <= '9'); }

void append_uintvar(std::string& out, unsigned long value) {
  char octets[5];
  int at = 4;
  octets[4] = static_cast<char>(value & 0x7F);
  value >>= 7;
  while (value > 0 && at > 0) {
    octets[--at] = static_cast<char>(0x80 | (value & 0x7F));
    value >>= 7;
  }
  out.append(octets + at, static_cast<std::size_t>(5 - at));
}

// A run of white space: its first character a space; a run of two keeps its second
// as it is; a longer one is cut to the space.
void shrink_blanks(std::string& t) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < t.size();) {
    if (!c_space(t[i])) {
      t[out++] = t[i++];
      continue;
    }
    std::size_t end = i;
    while (end < t.size() && c_space(t[end])) ++end;
    t[out++] = ' ';
    if (end - i == 2) t[out++] = t[i + 1];
    i = end;
  }
  t.resize(out);
}

template <typename Keep>
void strip(std::string& t, Keep keep) {
  std::size_t start = 0;
  while (start < t.size() && !keep(t[start])) ++start;
  std::size_t end = t.size();
  while (end > start && !keep(t[end - 1])) --end;
  t = t.substr(start, end - start);
}

void strip_blanks(std::string& t) {
  strip(t, [](char c) { return !c_space(c); });
}

bool is_emphasis(std::string_view name) {
  return name == "b" || name == "big" || name == "em" || name == "i" || name == "small" || name == "strong" ||
         name == "u";
}

enum class Escape { None, Escaped, Unescaped, Failed };

class Encoder {
public:
  explicit Encoder(const Deck& deck) : deck_(deck) {}

  std::optional<std::string> run() {
    const NodeId root = deck_.root();
    if (root == kNoNode || deck_.nodes.size() > kMaxNodes) return std::nullopt;
    if (!build_views()) return std::nullopt;
    build_table();
    if (table_.size() > kMaxTable) return std::nullopt;
    if (!element(root)) return std::nullopt;

    std::string out;
    out += '\x01';  // WBXML 1.1
    append_uintvar(out, public_id());
    append_uintvar(out, kUtf8);
    append_uintvar(out, table_length_);
    for (const Entry& e : table_) {
      out += e.text;
      out += kStrEnd;
    }
    out += body_;
    return out;
  }

private:
  // A child as the compiler's XML parser gives it: an element, or a text joined from
  // the pieces that stand together, never empty.
  struct Child {
    NodeId element = kNoNode;
    std::string text;
  };

  struct Entry {
    std::string text;
    unsigned long offset;
  };

  unsigned long public_id() const {
    const Prolog& prolog = deck_.prolog;
    if (!prolog.has_doctype || prolog.public_id.empty()) return 0x04;
    for (const PublicId& p : kPublicIds)
      if (p.id == prolog.public_id) return p.value;
    return 0x04;
  }

  static bool plain_name(std::string_view name) {
    if (name.empty() || name.size() > 100) return false;
    for (const char c : name)
      if (!c_alnum(c) && c != '_' && c != '-' && c != '.') return false;
    return c_alpha(name[0]) || name[0] == '_';
  }

  // The name the compiler's XML parser gives an attribute: "xml:lang" is "lang" in
  // the XML namespace. Empty when it is not one this encoder takes.
  static std::string_view attribute_name(std::string_view name) {
    if (name.starts_with("xml:")) name.remove_prefix(4);
    if (!plain_name(name) || name.starts_with("xmlns")) return {};
    return name;
  }

  static bool public_id_char(char c) {
    return c_alnum(c) || std::string_view(" \r\n-'()+,./:=?;!*#@$_%").find(c) != std::string_view::npos;
  }

  // Each element's children as the compiler sees them; false when the deck holds
  // what this encoder does not take.
  bool build_views() {
    const Prolog& prolog = deck_.prolog;
    if (prolog.has_doctype && !prolog.public_id.empty()) {
      for (const char c : prolog.public_id)
        if (!public_id_char(c)) return false;
    }
    children_.resize(deck_.nodes.size());
    std::vector<std::uint32_t> depth(deck_.nodes.size());
    std::size_t bytes = 0;
    for (NodeId id = 0; id < deck_.nodes.size(); ++id) {
      const Node& node = deck_[id];
      depth[id] = node.parent == kNoNode ? 1 : depth[node.parent] + 1;
      if (node.kind == NodeKind::Text) {
        bytes += node.text.size();
        continue;
      }
      if (depth[id] > kMaxDepth || !plain_name(node.name)) return false;
      for (const Attribute& a : node.attributes) {
        if (attribute_name(a.name).empty()) return false;
        bytes += a.value.size();
      }
      std::vector<Child>& kids = children_[id];
      for (NodeId c = node.first_child; c != kNoNode; c = deck_[c].next_sibling) {
        const Node& child = deck_[c];
        if (child.kind == NodeKind::Element) {
          kids.push_back({c, {}});
          continue;
        }
        if (child.text.empty()) continue;
        if (kids.empty() || kids.back().element != kNoNode) kids.push_back({});
        kids.back().text += child.text;
      }
      // Line ends in text read as XML reads them: CR LF and a lone CR are LF.
      for (Child& k : kids) {
        if (k.element != kNoNode || k.text.find('\r') == std::string::npos) continue;
        std::string t;
        for (std::size_t i = 0; i < k.text.size(); ++i) {
          if (k.text[i] != '\r') {
            t += k.text[i];
          } else if (i + 1 >= k.text.size() || k.text[i + 1] != '\n') {
            t += '\n';
          }
        }
        k.text = std::move(t);
      }
    }
    return bytes <= kMaxStringBytes;
  }

  // --- the string table ---

  // The strings the table is built of: each text and attribute value, folded, trimmed
  // and stripped to its ASCII letters and digits at the ends, when it is long enough.
  void collect(std::string text, std::vector<std::string>& strings) {
    shrink_blanks(text);
    strip_blanks(text);
    if (text.size() > kTableMin) strip(text, c_alnum);
    if (text.size() > kTableMin) strings.push_back(std::move(text));
  }

  void collect_strings(NodeId id, std::vector<std::string>& strings) {
    for (const Attribute& a : deck_[id].attributes) collect(a.value, strings);
    for (const Child& c : children_[id]) {
      if (c.element != kNoNode) {
        collect_strings(c.element, strings);
      } else {
        collect(c.text, strings);
      }
    }
  }

  // Those of `strings` (in order, each once) that stand more than once are added to
  // the table; the others are returned, in order.
  std::vector<std::string> add_repeated(std::vector<std::string> strings) {
    std::vector<std::pair<std::string, int>> counted;
    std::unordered_map<std::string_view, std::size_t> at;
    counted.reserve(strings.size());
    for (std::string& s : strings) {
      if (auto found = at.find(s); found != at.end()) {
        ++counted[found->second].second;
        continue;
      }
      counted.emplace_back(std::move(s), 1);
      at.emplace(counted.back().first, counted.size() - 1);
    }
    std::vector<std::string> once;
    for (auto& [s, n] : counted) {
      if (n > 1 && s.size() > kTableMin) {
        add(s);
      } else {
        once.push_back(std::move(s));
      }
    }
    return once;
  }

  void build_table() {
    std::vector<std::string> strings;
    collect_strings(deck_.root(), strings);
    std::vector<std::string> words;
    for (const std::string& s : add_repeated(std::move(strings))) {
      for (std::size_t i = 0; i < s.size();) {
        while (i < s.size() && c_space(s[i])) ++i;
        const std::size_t start = i;
        while (i < s.size() && !c_space(s[i])) ++i;
        if (i > start) words.push_back(s.substr(start, i - start));
      }
    }
    add_repeated(std::move(words));
  }

  // The offset of `s` in the table, added at its end when it is not there yet.
  unsigned long add(const std::string& s) {
    if (auto found = offsets_.find(s); found != offsets_.end()) return found->second;
    const unsigned long offset = table_length_;
    table_.push_back({s, offset});
    table_length_ += s.size() + 1;
    offsets_.emplace(s, offset);
    return offset;
  }

  // --- the body ---

  // A string of text into the body: the table's strings replaced by references at
  // their first places, in the table's order.
  void apply(std::string s) {
    bool ends_in_reference = false;
    for (const Entry& e : table_) {
      if (e.text.size() <= kTableMin) continue;
      const std::size_t at = s.find(e.text);
      if (at == std::string::npos) continue;
      std::string reference;
      if (s.size() == e.text.size()) {
        s.clear();
        s += kStrT;
        append_uintvar(s, e.offset);
        ends_in_reference = true;
        continue;
      }
      if (at + e.text.size() == s.size()) ends_in_reference = true;
      s.erase(at, e.text.size());
      if (at > 0) reference += kStrEnd;
      reference += kStrT;
      append_uintvar(reference, e.offset);
      if (at < s.size()) reference += kStrI;
      s.insert(at, reference);
    }
    if (s.empty() || s[0] != kStrT) body_ += kStrI;
    if (!ends_in_reference) s += kStrEnd;
    body_ += s;
  }

  static Escape escaping(std::string& name, Escape by_default) {
    Escape escape = by_default;
    if (const std::size_t colon = name.find(':'); colon != std::string::npos && colon > 0) {
      std::string how = name.substr(colon + 1);
      name.resize(colon);
      for (char& c : how)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (how == "noesc" || how == "n") {
        escape = Escape::None;
      } else if (how == "unesc" || how == "u") {
        escape = Escape::Unescaped;
      } else if (how == "escape" || how == "e") {
        escape = Escape::Escaped;
      } else {
        return Escape::Failed;
      }
    }
    // Only the first character is held to a name's rules.
    if (name.empty() || !(c_alpha(name[0]) || name[0] == '_')) return Escape::Failed;
    return escape;
  }

  // A text or value with its variables: false when the compiler refuses it.
  bool text_with_variables(const std::string& s, Escape by_default) {
    std::size_t pos = s.find('$');
    if (pos == std::string::npos) {
      apply(s);
      return true;
    }
    std::string pending;
    std::size_t start = 0;
    while (pos < s.size()) {
      if (s[pos] != '$') {
        ++pos;
        continue;
      }
      if (pos > start) pending.append(s, start, pos - start);
      // The variable after the "$".
      const std::size_t from = pos + 1;
      std::string name;
      std::size_t length;
      if (from < s.size() && s[from] == '$') {
        name = "$";
      } else if (from < s.size() && s[from] == '(') {
        const std::size_t close = s.find(')', from + 1);
        if (close == std::string::npos || close == from + 1) return false;
        name = s.substr(from + 1, close - from - 1);
      } else if (from < s.size()) {
        std::size_t end = from + 1;
        while (end < s.size() && (c_alnum(s[end]) || s[end] == '_')) ++end;
        name = s.substr(from, end - from);
      }
      if (!name.empty() && name[0] == '$') {
        pending += '$';
        length = 2;
      } else {
        length = name.size() + (from < s.size() && s[from] == '(' ? 3 : 1);
        const Escape escape = escaping(name, by_default);
        if (escape != Escape::Failed) {
          std::string token(1, escape == Escape::Escaped ? kExtT0 : escape == Escape::Unescaped ? kExtT1 : kExtT2);
          append_uintvar(token, add(name));
          if (!pending.empty()) apply(pending);
          pending.clear();
          body_ += token;
        }
      }
      pos += length;
      start = pos;
    }
    if (start < pos) pending.append(s, start, pos - start);
    if (!pending.empty()) apply(pending);
    return true;
  }

  // An attribute's value. A "$(" not closed, or "$()", ends it where it stands: what
  // was pending before it is dropped, and the element goes on with its next attribute.
  void value(std::string v, bool url, Escape by_default) {
    if (v.find('$') != std::string::npos) {
      text_with_variables(v, by_default);
      return;
    }
    auto tokens = url ? std::span<const Token>(kUrlValues) : std::span<const Token>(kValues);
    for (const Token& t : tokens) {
      const std::size_t at = v.find(t.text);
      if (at == std::string::npos) continue;
      if (at > 0) apply(v.substr(0, at));
      body_ += static_cast<char>(t.token);
      v.erase(0, at + t.text.size());
    }
    if (!v.empty()) apply(std::move(v));
  }

  bool attribute(const Attribute& a) {
    const std::string_view name = attribute_name(a.name);
    const std::string& v = a.value;
    unsigned char hex = 0;
    std::size_t coded = 0;
    bool known = false, plain = false;
    unsigned char plain_token = 0;
    const AttributeRow* hit = nullptr;
    for (const AttributeRow& row : kAttributes) {
      if (row.name != name) continue;
      known = true;
      if (!row.has_value) {
        plain = true;
        plain_token = row.token;
      } else if (!hit && !v.empty() && v.starts_with(row.value)) {
        hit = &row;
      }
    }
    if (!known) {
      hex = static_cast<unsigned char>(kLiteral);
      body_ += kLiteral;
      append_uintvar(body_, add(std::string(name)));
    } else if (hit) {
      hex = hit->token;
      coded = hit->value.size();
      body_ += static_cast<char>(hex);
    } else if (plain) {
      hex = plain_token;
      body_ += static_cast<char>(hex);
    } else {
      // Known only with values: a literal whose name's offset is written as one
      // byte; an offset past 255 ends the compiler's process.
      hex = static_cast<unsigned char>(kLiteral);
      const unsigned long offset = add(std::string(name));
      if (offset > 0xFF) return false;
      body_ += kLiteral;
      body_ += static_cast<char>(offset);
    }
    if (coded >= v.size()) return true;
    const bool url = hex == 0x4A || hex == 0x4B || hex == 0x4C || hex == 0x32 || hex == 0x58 || hex == 0x59;
    value(v.substr(coded), url, name == "href" ? Escape::Escaped : Escape::None);
    return true;
  }

  static const Attribute* find_attribute(const Node& node, std::string_view name) {
    for (const Attribute& a : node.attributes)
      if (attribute_name(a.name) == name) return &a;
    return nullptr;
  }

  unsigned char content_bits(NodeId id) const {
    const std::vector<Child>& kids = children_[id];
    unsigned char bits = 0;
    const bool blank_text_only = kids.size() == 1 && kids[0].element == kNoNode &&
                                 std::all_of(kids[0].text.begin(), kids[0].text.end(), c_space);
    if (!kids.empty() && !blank_text_only) bits |= kContentBit;
    if (!deck_[id].attributes.empty()) bits |= kAttributeBit;
    return bits;
  }

  bool text(const std::vector<Child>& kids, std::size_t i) {
    std::string t = kids[i].text;
    shrink_blanks(t);
    const bool before = i > 0 && is_emphasis(deck_[kids[i - 1].element].name);
    const bool after = i + 1 < kids.size() && is_emphasis(deck_[kids[i + 1].element].name);
    if (!before && !after) strip_blanks(t);
    if (t.empty()) return true;
    return text_with_variables(t, Escape::None);
  }

  bool element(NodeId id) {
    const Node& node = deck_[id];
    bool end_tag = false;
    bool skipped = false;
    const Token* known = nullptr;
    for (const Token& t : kElements)
      if (t.text == node.name) known = &t;
    if (known) {
      if (known->token == 0x3E) {
        // A <setvar> whose name is not a variable's is left out.
        const Attribute* named = find_attribute(node, "name");
        std::string name = named ? named->value : std::string();
        skipped = !named || escaping(name, Escape::None) == Escape::Failed;
      }
      if (!skipped) {
        const unsigned char bits = content_bits(id);
        end_tag = (bits & kContentBit) != 0;
        body_ += static_cast<char>(known->token | bits);
      }
    } else {
      const unsigned char bits = content_bits(id);
      end_tag = (bits & kContentBit) != 0;
      body_ += static_cast<char>(kLiteral | bits);
      append_uintvar(body_, add(node.name));
    }
    if (!skipped && !node.attributes.empty()) {
      for (const Attribute& a : node.attributes)
        if (!attribute(a)) return false;
      body_ += kEnd;
    }
    const std::vector<Child>& kids = children_[id];
    for (std::size_t i = 0; i < kids.size(); ++i) {
      if (kids[i].element != kNoNode) {
        if (!element(kids[i].element)) return false;
      } else if (!text(kids, i)) {
        return false;
      }
    }
    if (end_tag) body_ += kEnd;
    return true;
  }

  const Deck& deck_;
  std::vector<std::vector<Child>> children_;  // of each element, as the compiler sees them
  std::vector<Entry> table_;
  std::unordered_map<std::string, unsigned long> offsets_;
  unsigned long table_length_ = 0;
  std::string body_;
};

}  // namespace

std::optional<std::string> gateway_encoded(const Deck& deck) { return Encoder(deck).run(); }

}  // namespace wml::deck
