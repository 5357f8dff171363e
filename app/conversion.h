#pragma once
// What wmlconv converts and how it reads and writes one input, shared by its
// one-file forms and its many pages in one call.

#include <cstddef>
#include <span>
#include <string>

#include "wmlcore/pagefile.h"
#include "wmlcore/pagestream.h"

namespace wmlconv {

enum class Direction { ToWap, ToText };

struct Conversion {
  Direction direction = Direction::ToWap;
  wml::TextForm form = wml::TextForm::Cp1251;
};

// The one buffer an input is read through, whatever its size.
inline constexpr std::size_t kReadBuffer = std::size_t{1} << 20;

// The input file as its side is read: a page as loading opens it, a text as any
// file that can be read.
wml::InputFile open_input(const Conversion& c, const std::string& path, const wml::RecoveryNotice& finished);

// Converts `in` to its end through `buffer` into `sink`; a page file on several threads.
void convert_output(const Conversion& c, wml::InputFile& in, std::span<char> buffer, const wml::Sink& sink);

// Converts the input at `path` (standard input when empty) into the file at `out`,
// replaced only by a complete new one. `buffer` is the read buffer to use.
void convert_file(const Conversion& c, const std::string& path, const std::string& out, std::span<char> buffer);

// The same, but only prepared: the new bytes complete beside `out`, not yet durable
// nor in place, for a batch that flushes many pages at once (and converts them on
// threads of its own, each page on one). `out` is written in the open folder
// `out_folder` that holds it, through no symbolic link.
wml::PreparedPage prepare_file(const Conversion& c, const std::string& path, int out_folder, const std::string& out,
                               std::span<char> buffer);

// A load or save that first finished an interrupted save of a page says so in one line.
void finished_interrupted_save(const std::string& page);

}  // namespace wmlconv
