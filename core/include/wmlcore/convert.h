#pragma once
// Russian letters and their character references. A page is stored with each of the
// 66 Russian letters of Windows-1251 (А..Я, а..я, Ё, ё) written as "&#x" + four
// upper-case hex digits of its code point + ";" ("а" is "&#x0430;"); no other byte
// is touched, and only that exact form turns back into a letter.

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

// The document buffer shared by loading, saving and the two conversion commands.
extern std::string waptext;

// Kernels over bytes. The caller sizes the output: the file form of `ansi` takes
// wap_length_from_ansi(ansi) bytes; the letter form is never longer than its source.
std::size_t wap_length_from_ansi(std::string_view ansi);
std::size_t convert_ansi_to_wap(std::string_view ansi, char* out);  // returns bytes written
std::size_t convert_wap_to_ansi(std::string_view wap, char* out);   // returns bytes written; out may equal wap.data()
                                                                    // but must not overlap it otherwise

std::string ansi_to_wap(std::string_view ansi);
std::string wap_to_ansi(std::string_view wap);
void wap_to_ansi_in_place(std::string& text);

// The two commands: the editor's whole text into `waptext` in file form, and
// `waptext` back to letters into the editor with its line breaks made CR LF.
void ansi2wap(const Editor& source);
void wap2ansi(Editor& source);

}  // namespace wml
