// Reading and writing page files: the limits of a page around the core's file
// calls and its safe replacement, the conversion between file and editor, and the
// writing of many pages with two flushes in all.

#include "wmlcore/pagefile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "files.h"
#include "locked_page.h"
#include "pages.h"
#include "replace_file.h"
#include "sysio.h"
#include "wmlcore/convert.h"
#include "wmlcore/editor.h"
#include "wmlcore/pagestream.h"

namespace wml {
namespace {

// A page is less than this large: its size is a signed 32-bit count.
constexpr off_t kMaxPageSize = off_t{1} << 31;

// Reads exactly `count` bytes; a file that ends sooner is a read beyond its end.
void read_exactly(int fd, char* out, std::size_t count) {
  while (count > 0) {
    const std::size_t got = files::read_some(fd, out, count);
    if (got == 0) files::raise(io::kReadBeyondEnd, FileStep::Read);
    out += got;
    count -= got;
  }
}

}  // namespace

files::Fd open_page(const std::string& path, const RecoveryNotice& finished) {
  if (path.size() > kMaxPath) files::raise(io::kInvalidFilename, FileStep::Open);
  // Read-only, so a read-only page loads; a FIFO or device is refused at once
  // instead of waiting for a writer.
  return open_for_reading(path, finished);
}

void check_save_path(const std::string& path) {
  if (path.empty() || path.size() > kMaxPath) files::raise(io::kInvalidFilename, FileStep::Open);
}

std::string read_page(const std::string& path, const RecoveryNotice& finished) {
  files::Fd file = open_page(path, finished);
  const struct stat st = files::fstat_fd(file.get());
  if (st.st_size >= kMaxPageSize) files::raise(io::kOutOfMemory, FileStep::Size);
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  read_exactly(file.get(), bytes.data(), bytes.size());
  file.close();
  return bytes;
}

void write_page(const std::string& path, std::string_view bytes, const RecoveryNotice& finished) {
  check_save_path(path);
  replace_file(path, bytes, finished);
}

void load_page(std::string& buffer, Editor& source) {
  // A page stops at its first zero byte.
  if (const void* zero = std::memchr(buffer.data(), '\0', buffer.size())) {
    buffer.resize(static_cast<std::size_t>(static_cast<const char*>(zero) - buffer.data()));
  }
  source.clear();
  wap2ansi(buffer, source);
}

void loadfile(const std::string& path, std::string& buffer, Editor& source, const RecoveryNotice& finished) {
  buffer.clear();
  buffer = read_page(path, finished);
  load_page(buffer, source);
}

std::string load_page_text(const std::string& path, const RecoveryNotice& finished) {
  std::string buffer;
  StringEditor text;
  loadfile(path, buffer, text, finished);
  return text.text();
}

void writefile(const std::string& path, const Editor& source, std::string& buffer, const RecoveryNotice& finished) {
  ansi2wap(source, buffer);
  write_page(path, buffer, finished);
}

namespace {

// What `fill` gives its sink, into the new file, in large writes.
Fill into_file(const std::function<void(const Sink&)>& fill) {
  return [&fill](ChunkWriter& out) {
    SinkBuffer buffer([&out](std::string_view bytes) { out.write(bytes); });
    fill(buffer.sink());
    buffer.flush();
  };
}

}  // namespace

void replace_page(const std::string& path, const std::function<void(const Sink&)>& fill,
                  const RecoveryNotice& finished) {
  check_save_path(path);
  replace_file(path, into_file(fill), finished);
}

PreparedPage PreparedPage::prepare(const std::string& path, const std::function<void(const Sink&)>& fill,
                                   const RecoveryNotice& finished) {
  check_save_path(path);
  return PreparedPage(std::make_unique<PreparedReplacement>(prepare_replacement(path, into_file(fill), finished)));
}

PreparedPage PreparedPage::prepare_in(int folder, const std::string& path, const std::function<void(const Sink&)>& fill,
                                      const RecoveryNotice& finished) {
  check_save_path(path);
  return PreparedPage(
      std::make_unique<PreparedReplacement>(prepare_replacement_in(folder, path, into_file(fill), finished)));
}

PreparedPage::PreparedPage(std::unique_ptr<PreparedReplacement> replacement) : replacement_(std::move(replacement)) {}
PreparedPage::PreparedPage(PreparedPage&&) noexcept = default;
PreparedPage& PreparedPage::operator=(PreparedPage&&) noexcept = default;
PreparedPage::~PreparedPage() = default;

int PreparedPage::fd() const { return replacement_->fd(); }

void PreparedPage::commit() { replacement_->commit(PreparedReplacement::FolderSync::ByCaller); }

FileSystems::~FileSystems() {
  for (const auto& [device, fd] : open_) sysio::calls().close(fd);
}

void FileSystems::add(int fd) {
  const dev_t device = files::fstat_fd(fd).st_dev;
  for (const auto& [known, kept] : open_) {
    if (known == device) return;
  }
  const int kept = sysio::calls().dup(fd);
  if (kept < 0) files::raise_for_fd(errno, FileStep::Open);
  open_.emplace_back(device, kept);
}

void FileSystems::sync() const {
  for (const auto& [device, fd] : open_) {
    if (sysio::calls().syncfs(fd) != 0) files::raise_for_fd(errno, FileStep::Sync);
  }
}

}  // namespace wml
