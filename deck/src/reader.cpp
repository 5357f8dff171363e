// The deck reader: the encoding chosen as a WAP browser chooses it, the bytes decoded
// through glibc's iconv (UTF-8 through the programs' own decoder), and the text the
// deck model reads made of them, with its map back to the file.
#include "wmldeck/reader.h"

#include <iconv.h>
#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "huge_pages.h"
#include "wmlcore/codepage.h"
#include "wmlcore/convert.h"
#include "wmlcore/utf8.h"
#include "wmldeck/query.h"
#include "wmli18n/messages.h"

namespace wml::deck {

namespace {

OffsetMap::Place plus(OffsetMap::Place a, const OffsetMap::Place& b) {
  a.byte += b.byte;
  a.character += b.character;
  a.cells += b.cells;
  return a;
}

}  // namespace

OffsetMap::Place OffsetMap::step_of(std::uint8_t code) {
  if (code == kLetterReference) return {8, 8, 8};
  return {code & 31u, (code >> 5) & 1u, static_cast<std::size_t>(code >> 6)};
}

std::optional<std::uint8_t> OffsetMap::code_of(const Place& step) {
  if (step.byte == 8 && step.character == 8 && step.cells == 8) return kLetterReference;
  if (step.byte >= 32 || step.character >= 2 || step.cells >= 3) return std::nullopt;
  return static_cast<std::uint8_t>(step.byte | step.character << 5 | step.cells << 6);
}

OffsetMap::Place OffsetMap::at(std::size_t t) const {
  if (t >= codes_.size()) return plus(end_, {t - codes_.size(), t - codes_.size(), t - codes_.size()});
  Place p = blocks_[t / kBlock];
  for (std::size_t j = t / kBlock * kBlock; j < t; ++j) {
    if (codes_[j] != kLarge) {
      p = plus(p, step_of(codes_[j]));
      continue;
    }
    const auto it = std::lower_bound(large_.begin(), large_.end(), j,
                                     [](const std::pair<std::size_t, Place>& e, std::size_t v) { return e.first < v; });
    p = plus(p, it->second);
  }
  return p;
}

void OffsetMap::append(Place step) {
  if (codes_.size() % kBlock == 0) blocks_.push_back(end_);
  end_ = plus(end_, step);
  if (const std::optional<std::uint8_t> code = code_of(step)) {
    codes_.push_back(*code);
    return;
  }
  large_.emplace_back(codes_.size(), step);
  codes_.push_back(kLarge);
}

void OffsetMap::fill(std::size_t count, std::uint8_t code, Place step) {
  const std::size_t to = codes_.size() + count;
  while (codes_.size() < to) {
    if (codes_.size() % kBlock == 0) blocks_.push_back(end_);
    const std::size_t run = std::min(to - codes_.size(), kBlock - codes_.size() % kBlock);
    codes_.insert(codes_.end(), run, code);
    end_ = plus(end_, {run * step.byte, run * step.character, run * step.cells});
  }
}

void OffsetMap::pad(std::size_t to) {
  static const std::uint8_t kOne = *code_of({1, 1, 1});
  if (codes_.size() < to) fill(to - codes_.size(), kOne, {1, 1, 1});
}

void OffsetMap::grow_last(Place step) {
  end_ = plus(end_, step);
  if (codes_.empty()) return;  // before the first byte: the place every later one starts from
  const bool large = codes_.back() == kLarge;
  const Place last = plus(large ? large_.back().second : step_of(codes_.back()), step);
  if (large) {
    large_.back().second = last;
  } else if (const std::optional<std::uint8_t> code = code_of(last)) {
    codes_.back() = *code;
  } else {
    codes_.back() = kLarge;
    large_.emplace_back(codes_.size() - 1, last);
  }
}

void OffsetMap::add_run(std::size_t text_at, std::size_t count, Place step) {
  pad(text_at);
  if (const std::optional<std::uint8_t> code = code_of(step)) {
    fill(count, *code, step);
    return;
  }
  for (std::size_t k = 0; k < count; ++k) append(step);
}

void OffsetMap::add(std::size_t text_at, std::uint32_t text, std::uint32_t bytes, std::uint32_t characters,
                    std::uint32_t cells) {
  pad(text_at);  // the characters of one of each before it
  if (text == 0) {
    grow_last({bytes, characters, cells});
    return;
  }
  for (std::uint32_t k = 1; k < text; ++k) append({});
  append({bytes, characters, cells});
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kNoCharacter = 0xFFFFFFFF;

bool is_utf8_name(std::string_view name) {
  const std::string n = lower(name);
  return n == "utf-8" || n == "utf8";
}

// The encoding the XML declaration names, read from bytes in any ASCII-based
// encoding, or in UTF-16 without a byte-order mark, whose "<?" tells its order.
struct Declared {
  std::string name;
  std::optional<std::string> utf16;  // the bytes are UTF-16 of this order
};
std::optional<Declared> declared_encoding(std::string_view bytes) {
  std::string head;
  std::optional<std::string> utf16;
  constexpr std::size_t kMaxDeclaration = 512;
  if (bytes.starts_with(std::string_view("<\0?\0", 4)) || bytes.starts_with(std::string_view("\0<\0?", 4))) {
    const std::size_t odd = bytes[0] == '\0' ? 1 : 0;
    utf16 = odd ? "UTF-16BE" : "UTF-16LE";
    for (std::size_t i = odd; i < bytes.size() && head.size() < kMaxDeclaration; i += 2) head += bytes[i];
  } else {
    head = bytes.substr(0, kMaxDeclaration);
  }
  if (!head.starts_with("<?xml") || head.size() < 6 || !is_space(head[5])) return std::nullopt;
  const std::size_t end = head.find("?>");
  if (end == std::string::npos) return std::nullopt;
  const std::string_view decl = std::string_view(head).substr(0, end);
  std::size_t p = decl.find("encoding");
  if (p == std::string_view::npos) return Declared{{}, utf16};
  p += 8;
  while (p < decl.size() && is_space(decl[p])) ++p;
  if (p >= decl.size() || decl[p] != '=') return Declared{{}, utf16};
  ++p;
  while (p < decl.size() && is_space(decl[p])) ++p;
  if (p >= decl.size() || (decl[p] != '"' && decl[p] != '\'')) return Declared{{}, utf16};
  const std::size_t close = decl.find(decl[p], p + 1);
  if (close == std::string_view::npos) return Declared{{}, utf16};
  return Declared{std::string(decl.substr(p + 1, close - p - 1)), utf16};
}

// iconv to UTF-32 in the machine's order, closed when done.
class Iconv {
public:
  explicit Iconv(const std::string& from) : cd_(iconv_open("UTF-32LE", from.c_str())) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  void reset() { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

  // Converts from `in`, at most `room` bytes of output; the result of iconv, errno kept.
  std::size_t convert(const char*& in, std::size_t& in_left, char* out, std::size_t& out_left) {
    char* from = const_cast<char*>(in);  // iconv's type; it does not write there
    const std::size_t r = iconv(cd_, &from, &in_left, &out, &out_left);
    in = from;
    return r;
  }

private:
  iconv_t cd_;
};

char32_t from_utf32(const char* p) {
  char32_t c = 0;
  for (int k = 3; k >= 0; --k) c = (c << 8) | static_cast<unsigned char>(p[k]);
  return c;
}

// The cells a terminal gives `c`, by the C library's Unicode tables whatever the
// locale the program runs in: two for an East Asian wide character, none for a
// combining one; one for a character it does not know or cannot show. Those of the
// Basic Multilingual Plane are asked once, on first use.
std::size_t cells_of(char32_t c) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  const auto ask = [](char32_t u) {
    const int width = wcwidth(static_cast<wchar_t>(u));
    return width < 0 ? std::size_t{1} : static_cast<std::size_t>(width);
  };
  static const std::array<std::uint8_t, 0x10000> kBasicPlane = [&] {
    std::array<std::uint8_t, 0x10000> cells{};
    cells.fill(1);
    if (utf8 == locale_t{}) return cells;
    const locale_t before = uselocale(utf8);
    for (char32_t u = 0x80; u < 0x10000; ++u) cells[u] = static_cast<std::uint8_t>(ask(u));
    uselocale(before);
    return cells;
  }();
  if (c < 0x10000 || utf8 == locale_t{}) return c < 0x10000 ? kBasicPlane[c] : 1;
  const locale_t before = uselocale(utf8);
  const std::size_t width = ask(c);
  uselocale(before);
  return width;
}

// The Windows-1251 byte of `c`, or -1; those below U+0800 (Cyrillic among them)
// from a table made once.
int byte_of(char32_t c) {
  static const std::array<std::int16_t, 0x800> kSmall = [] {
    std::array<std::int16_t, 0x800> bytes{};
    for (char32_t u = 0; u < 0x800; ++u) bytes[u] = static_cast<std::int16_t>(unicode_to_cp1251(u));
    return bytes;
  }();
  return c < 0x800 ? kSmall[c] : unicode_to_cp1251(c);
}

// The first byte past 0x7F in `s` from `i`, eight at a time where they can be; the
// size of `s` when there is none.
std::size_t next_high(std::string_view s, std::size_t i) {
  while (i + 8 <= s.size()) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if ((word & 0x8080808080808080u) != 0) break;
    i += 8;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

// Builds the text and its map as characters come.
class Writer {
public:
  explicit Writer(Reading& r) : r_(r) {}

  void put(char32_t c, std::size_t bytes) {
    const std::size_t t = r_.text.size();
    const int b = c < 0x80 ? static_cast<int>(c) : byte_of(c);
    if (b >= 0) {
      r_.text += static_cast<char>(b);
    } else {
      r_.text += hex_reference(c);
    }
    const std::size_t length = r_.text.size() - t;
    const std::size_t width = c < 0x80 ? 1 : cells_of(c);
    if (length != 1 || bytes != 1 || width != 1)
      r_.map.add(t, static_cast<std::uint32_t>(length), static_cast<std::uint32_t>(bytes), 1,
                 static_cast<std::uint32_t>(width));
    ++characters_;
  }

  // A byte the encoding does not read, shown as U+FFFD; a run of them is one fault.
  void bad(std::size_t byte_at, unsigned char byte) {
    if (byte_at != bad_end_) {
      if (r_.faults.size() < kMaxByteFaults) {
        r_.faults.push_back({r_.text.size(), byte_at, byte});
      } else {
        ++r_.faults_left_out;
      }
    }
    bad_end_ = byte_at + 1;
    put(kReplacement, 1);
  }

  // Bytes that are no character of the text, such as a byte-order mark.
  void skip(std::size_t bytes) { r_.map.add(r_.text.size(), 0, static_cast<std::uint32_t>(bytes), 0, 0); }

  // ASCII as it is, but for the references of Russian letters a page file writes
  // ("&#x0430;"), which become the letter, as loading a page makes them: Expat then
  // reads one byte where it would read eight. The page converter turns them into
  // letters; since the run is ASCII, each byte it writes past 0x7F is a letter, from
  // eight bytes of the file.
  void ascii(std::string_view run) {
    characters_ += run.size();
    if (run.find('&') == std::string_view::npos) {
      r_.text.append(run);
      return;
    }
    const std::size_t at = r_.text.size();
    r_.text.resize(at + run.size());
    r_.text.resize(at + convert_wap_to_ansi(run, r_.text.data() + at));
    const std::string_view letters = std::string_view(r_.text).substr(at);
    for (std::size_t i = next_high(letters, 0); i < letters.size();) {
      std::size_t end = i + 1;
      while (end < letters.size() && static_cast<unsigned char>(letters[end]) >= 0x80) ++end;
      r_.map.add_run(at + i, end - i, {8, 8, 8});
      i = next_high(letters, end);
    }
  }

  // Bytes that stand for themselves, one character and one cell each: copied, but
  // for the references of Russian letters among them (ASCII, which ascii() reads).
  void same(std::string_view run) {
    std::size_t i = 0;
    for (std::size_t amp = run.find('&'); amp != std::string_view::npos; amp = run.find('&', i)) {
      std::size_t from = amp;  // the ASCII around the "&", from here to `to`
      while (from > i && static_cast<unsigned char>(run[from - 1]) < 0x80) --from;
      const std::size_t to = next_high(run, amp);
      r_.text.append(run.substr(i, from - i));
      characters_ += from - i;
      ascii(run.substr(from, to - from));
      i = to;
    }
    r_.text.append(run.substr(i));
    characters_ += run.size() - i;
  }

  // From `i`, the characters of two bytes that the text holds as one byte each, one
  // cell wide (Russian letters, most of all): the bytes they take.
  std::size_t two_byte_letters(std::string_view bytes, std::size_t i) {
    const std::size_t from = i, at = r_.text.size();
    while (i + 1 < bytes.size()) {
      const auto lead = static_cast<unsigned char>(bytes[i]), next = static_cast<unsigned char>(bytes[i + 1]);
      if (lead < 0xC2 || lead > 0xDF || (next & 0xC0) != 0x80) break;
      const char32_t c = static_cast<char32_t>((lead & 0x1F) << 6 | (next & 0x3F));
      const int b = byte_of(c);
      if (b < 0 || cells_of(c) != 1) break;
      r_.text += static_cast<char>(b);
      i += 2;
    }
    const std::size_t count = (i - from) / 2;
    if (count > 0) r_.map.add_run(at, count, {2, 1, 1});
    characters_ += count;
    return i - from;
  }

  // The byte the text holds `c` as, when that is one byte and `c` one cell: such
  // characters may be appended in runs (see append_run); -1 for any other.
  static int plain_byte(char32_t c) {
    const int b = c < 0x80 ? static_cast<int>(c) : byte_of(c);
    return b >= 0 && (c < 0x80 || cells_of(c) == 1) ? b : -1;
  }
  // Plain characters, `bytes` of the file each, as their bytes `text`.
  void append_run(std::string_view text, std::uint32_t bytes) {
    if (text.empty()) return;
    r_.map.add_run(r_.text.size(), text.size(), {bytes, 1, 1});
    r_.text.append(text);
    characters_ += text.size();
  }

  bool at_start() const { return characters_ == 0; }

private:
  Reading& r_;
  std::size_t characters_ = 0;
  std::size_t bad_end_ = SIZE_MAX;
};

// The bytes from `from` that are ASCII, eight at a time where they can be.
std::size_t ascii_run(std::string_view bytes, std::size_t from) {
  std::size_t i = from;
  while (i + 8 <= bytes.size()) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    if ((word & 0x8080808080808080u) != 0) break;
    i += 8;
  }
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i - from;
}

void decode_utf8(std::string_view bytes, std::size_t i, Writer& w) {
  while (i < bytes.size()) {
    const std::size_t run = ascii_run(bytes, i);
    if (run > 0) {
      w.ascii(bytes.substr(i, run));
      i += run;
      continue;
    }
    if (const std::size_t letters = w.two_byte_letters(bytes, i); letters > 0) {
      i += letters;
      continue;
    }
    const Utf8Char c = read_utf8(bytes.data() + i, bytes.size() - i);
    if (c.fault != Utf8Fault::None) {
      w.bad(i, static_cast<unsigned char>(bytes[i]));
      ++i;
      continue;
    }
    if (c.code == 0xFEFF && w.at_start()) {
      w.skip(c.length);
    } else {
      w.put(c.code, c.length);
    }
    i += c.length;
  }
}

// The character of each byte alone, for an encoding of one byte a character:
// nullopt when some byte only starts a character, or shifts a state.
std::optional<std::array<char32_t, 256>> byte_table(Iconv& cd) {
  std::array<char32_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    cd.reset();
    const char byte = static_cast<char>(b);
    const char* in = &byte;
    std::size_t in_left = 1;
    char out[16];
    std::size_t out_left = sizeof out;
    if (cd.convert(in, in_left, out, out_left) == static_cast<std::size_t>(-1)) {
      if (errno != EILSEQ) return std::nullopt;
      table[b] = kNoCharacter;
      continue;
    }
    if (sizeof out - out_left != 4) return std::nullopt;
    table[b] = from_utf32(out);
  }
  cd.reset();
  return table;
}

void decode_bytes(std::string_view bytes, std::size_t i, const std::array<char32_t, 256>& table, Writer& w) {
  // The bytes that stand for themselves in the text, one cell wide: a run of them is
  // copied as it is.
  std::array<bool, 256> same{};
  for (unsigned b = 0; b < 256; ++b)
    same[b] = table[b] != kNoCharacter && table[b] != 0xFEFF && byte_of(table[b]) == static_cast<int>(b) &&
              (table[b] < 0x80 || cells_of(table[b]) == 1);
  while (i < bytes.size()) {
    std::size_t end = i;
    while (end < bytes.size() && same[static_cast<unsigned char>(bytes[end])]) ++end;
    if (end > i) {
      w.same(bytes.substr(i, end - i));
      i = end;
      continue;
    }
    const auto b = static_cast<unsigned char>(bytes[i]);
    const char32_t c = table[b];
    if (c == kNoCharacter) {
      w.bad(i, b);
    } else if (c == 0xFEFF && w.at_start()) {
      w.skip(1);
    } else {
      w.put(c, 1);
    }
    ++i;
  }
}

// One character of any other encoding, from `i`: iconv is asked for one character a
// call, so that each is placed in the file. Where the next character starts.
std::size_t decode_one(std::string_view bytes, std::size_t i, Iconv& cd, Writer& w) {
  constexpr std::size_t kFailed = static_cast<std::size_t>(-1);
  // A window of the input, widened only for a character longer than it: iconv may
  // look at all the input it is given, once a call.
  std::size_t window = std::min<std::size_t>(16, bytes.size() - i);
  const char* in = bytes.data() + i;
  std::size_t in_left = window;
  char out[16];
  std::size_t room = 4;
  std::size_t out_left = room;
  int error = cd.convert(in, in_left, out, out_left) == kFailed ? errno : 0;
  const char* const end = bytes.data() + bytes.size();
  while (error == EINVAL && out_left == room && in + in_left < end) {
    window *= 2;  // from where iconv stopped, past any shift it read
    in_left = std::min<std::size_t>(window, static_cast<std::size_t>(end - in));
    error = cd.convert(in, in_left, out, out_left) == kFailed ? errno : 0;
  }
  if (error == E2BIG && out_left == room) {  // one unit that makes more than one character
    room = sizeof out;
    out_left = room;
    error = cd.convert(in, in_left, out, out_left) == kFailed ? errno : 0;
  }
  const std::size_t produced = room - out_left;
  const auto used = static_cast<std::size_t>(in - (bytes.data() + i));
  if (produced == 0) {
    if (used > 0) w.skip(used);  // a shift of state
    i += used;
    if (error == 0 || i >= bytes.size()) return i;
    w.bad(i, static_cast<unsigned char>(bytes[i]));
    cd.reset();
    return i + 1;
  }
  for (std::size_t k = 0; k + 4 <= produced; k += 4) {
    const char32_t c = from_utf32(out + k);
    const std::size_t n = k == 0 ? used : 0;
    if (c == 0xFEFF && w.at_start()) {
      w.skip(n);
    } else {
      w.put(c, n);
    }
  }
  return i + used;
}

void decode_any(std::string_view bytes, std::size_t i, Iconv& cd, Writer& w) {
  while (i < bytes.size()) i = decode_one(bytes, i, cd, w);
}

// UTF-16 of either order, in bulk: each character's bytes are told by the character
// (four for one beyond the Basic Multilingual Plane, else two), so iconv is given
// the input a block at a time. Where it stops short (a byte UTF-16 does not read, a
// character cut), the next character is read alone, as decode_any reads it.
void decode_utf16(std::string_view bytes, std::size_t i, Iconv& cd, Writer& w) {
  constexpr std::size_t kBlock = std::size_t{1} << 16;
  std::vector<char> out(2 * kBlock);
  std::string run;  // plain characters of two bytes, not yet appended
  while (i < bytes.size()) {
    const char* in = bytes.data() + i;
    std::size_t in_left = std::min(kBlock, bytes.size() - i);
    std::size_t out_left = out.size();
    cd.convert(in, in_left, out.data(), out_left);
    const std::size_t produced = out.size() - out_left;
    if (produced < 4) {
      i = decode_one(bytes, i, cd, w);
      continue;
    }
    for (std::size_t k = 0; k + 4 <= produced; k += 4) {
      const char32_t c = from_utf32(out.data() + k);
      const std::size_t n = c >= 0x10000 ? 4 : 2;
      i += n;
      if (const int b = c == 0xFEFF ? -1 : Writer::plain_byte(c); b >= 0 && n == 2) {
        run += static_cast<char>(b);
        continue;
      }
      w.append_run(run, 2);
      run.clear();
      if (c == 0xFEFF && w.at_start()) {
        w.skip(n);
      } else {
        w.put(c, n);
      }
    }
    w.append_run(run, 2);
    run.clear();
  }
}

struct Mark {
  std::string_view bytes;
  const char* encoding;
};
constexpr Mark kByteOrderMarks[] = {
    {"\xEF\xBB\xBF", "UTF-8"},
    {"\xFF\xFE", "UTF-16LE"},
    {"\xFE\xFF", "UTF-16BE"},
};

}  // namespace

std::string Reading::why() const {
  switch (source) {
    case EncodingSource::Outside:
      return fill_in(translated("given by {0}"), {given_by});
    case EncodingSource::ByteOrderMark:
      return translated("named by its byte-order mark");
    case EncodingSource::Declaration:
      return translated("declared in the XML declaration");
    case EncodingSource::Default:
      break;
  }
  return translated("no encoding declared, so UTF-8");
}

bool readable_encoding(std::string_view name) {
  if (name.empty()) return false;
  if (is_utf8_name(name)) return true;
  return Iconv(std::string(name)).ok();
}

Reading read_deck(std::string_view bytes, std::string_view charset, std::string_view given_by) {
  Reading r;
  std::size_t start = 0;
  std::size_t mark = 0;  // bytes of a byte-order mark at the start
  for (const Mark& m : kByteOrderMarks)
    if (bytes.starts_with(m.bytes)) {
      mark = m.bytes.size();
      if (charset.empty()) r.encoding = m.encoding;
    }
  if (!charset.empty()) {
    r.encoding = charset;
    r.source = EncodingSource::Outside;
    r.given_by = given_by;
  } else if (mark > 0) {
    r.source = EncodingSource::ByteOrderMark;
    start = mark;
  } else if (const std::optional<Declared> d = declared_encoding(bytes); d && (d->utf16 || !d->name.empty())) {
    r.source = EncodingSource::Declaration;
    r.encoding = d->utf16 ? *d->utf16 : d->name;
  } else {
    r.encoding = "UTF-8";
  }

  // A reservation for the common case, where a byte is a byte of the text or fewer.
  r.text.reserve(bytes.size() + 16);
  prefer_huge_pages(r.text.data(), r.text.capacity());
  Writer w(r);
  if (start > 0) w.skip(start);
  if (is_utf8_name(r.encoding)) {
    decode_utf8(bytes, start, w);
    return r;
  }
  Iconv cd(r.encoding);
  if (!cd.ok()) {
    r.unknown = r.encoding;
    r.encoding = "UTF-8";
    decode_utf8(bytes, start, w);
    return r;
  }
  if (const auto table = byte_table(cd)) {
    decode_bytes(bytes, start, *table, w);
  } else if (const std::string name = lower(r.encoding); name == "utf-16le" || name == "utf-16be") {
    decode_utf16(bytes, start, cd, w);
  } else {
    decode_any(bytes, start, cd, w);
  }
  return r;
}

}  // namespace wml::deck
