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
#include <string>
#include <string_view>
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
  Place at(std::size_t text_offset) const;

  // The character just read took `text` bytes of the text (0 for a byte-order mark
  // dropped), `bytes` of the file, `characters` (0 or 1) and `cells`; `start` is
  // where it starts.
  void add(const Place& start, std::size_t text_at, std::uint32_t text, std::uint32_t bytes, std::uint32_t characters,
           std::uint32_t cells);

private:
  // A run of characters of one shape that is not one byte and one character in both;
  // between runs, text, file and characters go on together.
  struct Run {
    std::size_t text;
    Place start;
    std::size_t count;
    std::uint32_t text_length;
    std::uint32_t byte_length;
    std::uint32_t characters;
    std::uint32_t cells;
  };
  std::vector<Run> runs_;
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
  // mark dropped; line breaks as they are.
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
