#pragma once
// Russian letters and their character references. A page is stored with each of the
// 66 Russian letters of Windows-1251 (А..Я, а..я, Ё, ё) written as "&#x" + four
// upper-case hex digits of its code point + ";" ("а" is "&#x0430;"); no other byte
// is touched, and only that exact form turns back into a letter.
//
// "ansi" is the letter form the editor holds, "wap" the file form. The kernels are
// convert_X_to_Y and X_length_from_Y over bytes; the commands ansi2wap and wap2ansi
// move a text between the editor and a document buffer such as `waptext`.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace wml {

class Editor;

// The references of а..я (entry i for byte 0xE0 + i) and of А..Я (byte 0xC0 + i).
extern const std::array<std::string_view, 32> lowerrefs;
extern const std::array<std::string_view, 32> upperrefs;

inline constexpr std::size_t kRefLength = 8;  // "&#x0430;"

// The window's document buffer, shared by loading, saving and the two conversion
// commands. Every function below is given the buffer it works on.
extern std::string waptext;

// The lengths of a text's other form, so the caller sizes the output once.
std::size_t wap_length_from_ansi(std::string_view ansi);
std::size_t ansi_length_from_wap(std::string_view wap);  // never longer than `wap`

// Convert into `out`, sized by the length above, and return the bytes written. The
// letter form may be written over its own source (out == wap.data()), but `out`
// must not overlap `wap` otherwise.
std::size_t convert_ansi_to_wap(std::string_view ansi, char* out);
std::size_t convert_wap_to_ansi(std::string_view wap, char* out);

// A page that comes in chunks, references to letters: a reference cut between two
// chunks is held until the next, so the letters come out exactly as from the whole
// page, wherever it was cut. convert_wap_to_ansi is its one-chunk case. (The other
// way needs no such state: each letter is one byte, so convert_ansi_to_wap converts
// a text cut anywhere piece by piece.)
class WapToAnsi {
public:
  // The most a chunk of `n` bytes can become: the bytes held from before come out too.
  static constexpr std::size_t max_output(std::size_t n) { return n + kRefLength - 1; }

  // Writes the letter form of `chunk` at `out` and returns the bytes written; `last`
  // says the page ends with it. `out` may be `chunk.data()` when nothing is held.
  std::size_t convert(std::string_view chunk, char* out, bool last);

private:
  char held_[kRefLength - 1] = {};  // the start of what may be a reference: an "&" and less than a reference
  std::size_t held_size_ = 0;
};

// Editor text that comes in chunks to the page Save writes of it, in one pass: its
// line breaks made CR LF as CrLfBreaks makes them and its letters references. A CR
// that ends one chunk and an LF that starts the next stay one break.
class TextToWap {
public:
  // The most a chunk of `n` bytes can become.
  static constexpr std::size_t max_output(std::size_t n) { return kRefLength * n; }

  // Writes the page form of `chunk` at `out` and returns the bytes written.
  std::size_t convert(std::string_view chunk, char* out);

private:
  bool after_cr_ = false;  // the last byte given was a CR, already written as CR LF
};

// The same conversions into a new string.
std::string convert_ansi_to_wap(std::string_view ansi);
std::string convert_wap_to_ansi(std::string_view wap);

// The two commands. ansi2wap puts the editor's whole text into `buffer` in file
// form; wap2ansi converts `buffer` to letters where it lies and puts it into the
// editor with its line breaks made CR LF.
void ansi2wap(const Editor& source, std::string& buffer);
void wap2ansi(std::string& buffer, Editor& source);

}  // namespace wml
