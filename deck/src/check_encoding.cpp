// The encoding pass: the bytes of the page, as the editor holds it, against the
// encoding its prolog declares; or of a deck read from its file, those the encoding
// it was read in does not read.

#include <array>
#include <cstdint>
#include <cstring>

#include "checker.h"
#include "wmlcore/codepage.h"
#include "wmlcore/utf8.h"
#include "wmldeck/query.h"

namespace wml::deck::checking {
namespace {

std::string hex_byte(unsigned char b) { return {hex_digit(b >> 4), hex_digit(b)}; }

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

}  // namespace

namespace {

// A deck read from its file: the bytes its encoding does not read.
void check_reading(CheckRun& run, const Reading& reading) {
  if (!reading.unknown.empty()) {
    const Position at = reading.source == EncodingSource::Declaration ? run.deck.prolog.encoding_at : Position{};
    run.sink.add(DiagId::EncodingUnreadable, at, {reading.unknown, reading.why()});
  }
  const std::string why = reading.why();
  for (const ByteFault& f : reading.faults) {
    if (!run.sink.wants(f.text_offset)) continue;
    if (run.options.utf8_text) {
      run.sink.add(DiagId::TextNotUtf8, run.place(f.text_offset), {hex_byte(f.byte), why});
    } else {
      run.sink.add(DiagId::NotInEncoding, run.place(f.text_offset), {hex_byte(f.byte), reading.encoding, why});
    }
  }
  run.sink.left_out(reading.faults_left_out);
}

}  // namespace

void check_encoding(CheckRun& run) {
  if (run.options.reading) {
    check_reading(run, *run.options.reading);
    return;
  }
  const std::string_view text = run.text;
  Sink& sink = run.sink;
  const Prolog& prolog = run.deck.prolog;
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
      Position at = run.place(i);
      std::string shown = cp1251_to_utf8(text.substr(i, 1));
      std::string ref = hex_reference(c);
      if (b == 0x98) {
        sink.add(DiagId::NoCharacter, at);
      } else if (encoding == Encoding::Utf8) {
        sink.add(DiagId::NotUtf8, at, {shown, hex_byte(b), ref});
      } else if (encoding == Encoding::Ascii) {
        sink.add(DiagId::NotAscii, at, {shown, hex_byte(b), ref});
      } else {
        // ISO-8859-1 reads each byte as the code point of its value.
        sink.add(DiagId::ReadsAsLatin1, at, {shown, hex_byte(b), utf8_encode(std::u32string(1, char32_t{b})), ref});
      }
    }
    ++i;
  }
}

}  // namespace wml::deck::checking
