#pragma once
// What wmlconv converts and how it reads and writes one input, shared by its
// one-file forms and its many pages in one call.

#include <cstddef>
#include <new>
#include <span>
#include <stdexcept>
#include <string>

#include "wmlcore/ioerror.h"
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

// Runs `step`; what ended it, as the line wmlconv prints for a page (the editor's
// message, or what else stopped it), or empty when nothing did.
template <typename Step>
std::string failure_of(const Step& step) {
  try {
    step();
  } catch (const wml::IoError& e) {
    return wml::error_box_text(e.what());
  } catch (const std::bad_alloc&) {
    return "Out of memory.";
  } catch (const std::runtime_error& e) {  // a zero byte or invalid UTF-8 in a text
    return e.what();
  }
  return {};
}

// A load or save that first finished an interrupted save of a page says so in one line.
void finished_interrupted_save(const std::string& page);

}  // namespace wmlconv
