#pragma once
// The deck as a phone reads a file: its bytes decoded in the encoding a WAP browser
// would choose, in this order: a charset given from outside (the HTTP Content-Type,
// or wmlconv's --charset), a byte-order mark, the XML declaration's encoding, else
// UTF-8. The decoding is glibc's iconv for every encoding but UTF-8, which the
// programs' own decoder reads. The text comes out as the deck model reads it, with a
// map from each place in it back to the byte of the file and the character of its
// line, so that a report names places in the file the user gave.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wml::deck {

// Why the deck was read in the encoding it was.
enum class EncodingSource : std::uint8_t {
  Outside,        // a charset given from outside the file
  ByteOrderMark,  // the file starts with one
  Declaration,    // <?xml ... encoding="..."?>
  Default,        // nothing names one: UTF-8
};

// From each offset of the text read back to the file: the byte there, the count of
// characters before it (a character the text holds as a reference counts one), and
// of the cells a terminal gives them (an East Asian wide character two, a combining
// one none; a tab one here, since its width depends on where it stands).
class OffsetMap {
public:
  struct Place {
    std::size_t byte = 0;
    std::size_t character = 0;
    std::size_t cells = 0;
  };
  // The place of text offset `t`; inside a character the text holds in more than one
  // byte, the place of that character.
  Place at(std::size_t t) const;

  // A character that is not one byte of the text, one of the file and one cell:
  // `text` bytes of the text from `text_at` (0 for bytes the text drops, such as a
  // byte-order mark), `bytes` of the file, `characters` (0 or 1) and `cells`. Those
  // between are one of each.
  void add(std::size_t text_at, std::uint32_t text, std::uint32_t bytes, std::uint32_t characters, std::uint32_t cells);
  // `count` characters from `text_at`, each one byte of the text and `step` of the
  // rest.
  void add_run(std::size_t text_at, std::size_t count, Place step);

private:
  // Once a character is added, each byte of the text up to it has a code of what it
  // adds to the place: the file's bytes (5 bits), a character (1 bit) and cells (2
  // bits, of which 3 is never a character's); a character's code is on its last byte,
  // its others add nothing; kLarge stands for a step in large_. Every kBlock bytes the place is kept, so a place is
  // found in at most kBlock steps: about a byte of map a byte of text, and none for
  // a text of one byte a character, such as a page file.
  static constexpr std::size_t kBlock = 256;
  static constexpr std::uint8_t kLarge = 0xFF;
  static constexpr std::uint8_t kLetterReference = 0xC0;  // eight of each: "&#x0430;" read as its letter
  void append(Place step);
  void pad(std::size_t to);                                     // steps of one of each, up to text offset `to`
  void fill(std::size_t count, std::uint8_t code, Place step);  // `count` steps of `code`, each `step`
  void grow_last(Place step);
  static Place step_of(std::uint8_t code);
  static std::optional<std::uint8_t> code_of(const Place& step);
  std::vector<std::uint8_t> codes_;
  std::vector<Place> blocks_;                         // the place at each kBlock-th byte
  std::vector<std::pair<std::size_t, Place>> large_;  // by text offset, in order
  Place end_;                                         // after the last byte with a code
};

// Bytes the encoding chosen does not read, each run of them one fault.
struct ByteFault {
  std::size_t text_offset;  // where the text holds U+FFFD for them
  std::size_t byte_offset;  // of the first in the file
  unsigned char byte;       // the first
};

struct Reading {
  // The deck as the model reads it: Windows-1251, every character it cannot hold as
  // its hex reference ("&#x4E2D;"), an invalid byte as "&#xFFFD;", a byte-order
  // mark dropped; line breaks as they are. A Russian letter's reference as a page
  // file writes it ("&#x0430;") is the letter, as loading a page reads it (in a
  // comment or CDATA section too).
  std::string text;
  std::string encoding;  // the name it was read in, as given ("windows-1251", "UTF-16LE", ...)
  EncodingSource source = EncodingSource::Default;
  std::string given_by;  // with Outside: who gave the charset ("--charset")
  // An encoding named (by the declaration, or from outside) that this system cannot
  // read; the deck was then read as UTF-8.
  std::string unknown;
  OffsetMap map;
  std::vector<ByteFault> faults;  // the first kMaxByteFaults, in order
  std::size_t faults_left_out = 0;

  // Why `encoding`, in words: "given by --charset", "named by its byte-order mark",
  // "declared in the XML declaration", "no encoding declared, so UTF-8".
  std::string why() const;
};

inline constexpr std::size_t kMaxByteFaults = 10000;

// Decodes `bytes`, a deck as a file or a server holds it. `charset`, when not empty,
// is the encoding given from outside, by `given_by`. Bounded in time and memory by
// the size of the input: the text is at most eight bytes a byte.
Reading read_deck(std::string_view bytes, std::string_view charset = {}, std::string_view given_by = "--charset");

// Whether this system can read decks in the encoding `name`.
bool readable_encoding(std::string_view name);

}  // namespace wml::deck
