#include "conversion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>

#include "result.h"
#include "wmlcore/fileio.h"
#include "wmlcore/ioerror.h"
#include "wmlcore/names.h"
#include "wmli18n/messages.h"

namespace wmlconv {
namespace {

// The same file by its device and number, both there.
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return ::stat(b.c_str(), &sb) == 0 && ::stat(a.c_str(), &sa) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::unique_ptr<wml::ChunkConverter> make_converter(const Conversion& c) {
  if (c.direction == Direction::ToWap) return std::make_unique<wml::TextToPage>(c.form);
  return std::make_unique<wml::PageToText>(c.form);
}

// Whether `path` names a descriptor through the system's folder of them (/proc).
bool names_a_descriptor(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p(path);
  if (std::filesystem::is_symlink(p, ec) && std::filesystem::read_symlink(p, ec).string().starts_with("/proc/"))
    return true;
  const std::filesystem::path folder = std::filesystem::canonical(std::filesystem::absolute(p, ec).parent_path(), ec);
  return !ec && folder.string().starts_with("/proc/");
}

}  // namespace

bool written_as_it_comes(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return true;
  return names_a_descriptor(path);
}

int open_as_it_comes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw FileError(path, errno_failure(errno, path).message);
  return fd;
}

void write_output(const std::optional<std::string>& output, std::string_view bytes) {
  if (!output) return on_file({}, [&] { wml::write_all(STDOUT_FILENO, bytes); });
  if (!written_as_it_comes(*output)) {
    return on_file(*output, [&] { wml::write_page(*output, bytes, finished_interrupted_save); });
  }
  const int fd = open_as_it_comes(*output);
  on_file(*output, [&] {
    try {
      wml::write_all(fd, bytes);
    } catch (...) {
      ::close(fd);
      throw;
    }
    if (::close(fd) != 0 && errno != EINTR) {
      const int code = wml::io_code_from_errno(errno, *output);
      throw wml::IoError(code, wml::FileStep::Close, wml::io_message(code));
    }
  });
}

void finished_interrupted_save(const std::string& page) {
  std::fputs(("wmlconv: " +
              wml::fill_in(wml::translated("finished an interrupted save of {0}"), {wml::shell_quoted(page)}) + "\n")
                 .c_str(),
             stderr);
}

wml::InputFile open_input(const Conversion& c, const std::string& path, const wml::RecoveryNotice& finished) {
  return c.direction == Direction::ToText ? wml::InputFile::page(path, finished) : wml::InputFile::any(path);
}

namespace {

// Reads `in` to its end through `buffer`, or a page on several threads when
// `threads` says so.
void convert_stream(const Conversion& c, wml::InputFile& in, std::span<char> buffer, const wml::Sink& sink,
                    bool threads) {
  if (threads && c.direction == Direction::ToText) return wml::convert_page(in, c.form, buffer, sink);
  wml::convert_input(in, *make_converter(c), buffer, sink);
}

// Converts the input at `path` (standard input when empty) into what `write` makes
// of the output at `out`, given a fill of its bytes. A failure names the file it is
// about: the input's while it is read, the output's while it is written.
template <typename Write>
auto convert_into(const Conversion& c, const std::string& path, const std::string& out, std::span<char> buffer,
                  bool threads, const Write& write) {
  const auto write_out = [&](const auto& fill) {
    return on_file(out, [&] {
      return write(out, [&](const wml::Sink& sink) {
        const wml::Sink to_out = [&](std::string_view bytes) { on_file(out, [&] { sink(bytes); }); };
        on_file(path, [&] { fill(to_out); });
      });
    });
  };
  if (!path.empty() && same_file(path, out)) {
    // Its own output: read whole first, since a file with several names is
    // rewritten where it stands, and closed, so its lock goes before the save's.
    std::string whole;
    on_file(path, [&] {
      wml::InputFile in = open_input(c, path, finished_interrupted_save);
      for (std::size_t got; (got = in.read(buffer)) > 0;) whole.append(buffer.data(), got);
    });
    return write_out([&](const wml::Sink& sink) { make_converter(c)->convert(whole, true, sink); });
  }
  wml::InputFile in = path.empty() ? wml::InputFile::stream(STDIN_FILENO)
                                   : on_file(path, [&] { return open_input(c, path, finished_interrupted_save); });
  return write_out([&](const wml::Sink& sink) { convert_stream(c, in, buffer, sink, threads); });
}

using Fill = std::function<void(const wml::Sink&)>;

}  // namespace

void convert_output(const Conversion& c, wml::InputFile& in, std::span<char> buffer, const wml::Sink& sink) {
  convert_stream(c, in, buffer, sink, true);
}

void convert_file(const Conversion& c, const std::string& path, const std::string& out, std::span<char> buffer) {
  convert_into(c, path, out, buffer, true, [](const std::string& page, const Fill& fill) {
    wml::replace_page(page, fill, finished_interrupted_save);
  });
}

wml::PreparedPage prepare_file(const Conversion& c, const std::string& path, int out_folder, const std::string& out,
                               std::span<char> buffer) {
  return convert_into(c, path, out, buffer, false, [out_folder](const std::string& page, const Fill& fill) {
    return wml::PreparedPage::prepare_in(out_folder, page, fill, finished_interrupted_save);
  });
}

}  // namespace wmlconv
