#pragma once
// What wmlconv converts and how it reads and writes one input, shared by its
// one-file forms and its many pages in one call.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

// Whether the output `path` is written as its bytes come rather than replaced by a
// new file: what is there is no plain file (a device such as /dev/null, a pipe, a
// socket), or it is the system's name of a descriptor of this program (/dev/stdout,
// /dev/fd/1), which stands for whatever that descriptor is.
bool written_as_it_comes(const std::string& path);

// Opens such an output for writing, as it is: nothing created, nothing emptied.
// A failure names it.
int open_as_it_comes(const std::string& path);

// Writes `bytes` to standard output when there is no `output`, to an output written
// as it comes, or into a page file replaced only by a complete new one. A failure
// names the output.
void write_output(const std::optional<std::string>& output, std::string_view bytes);

// A load or save that first finished an interrupted save of a page says so in one line.
void finished_interrupted_save(const std::string& page);

}  // namespace wmlconv
