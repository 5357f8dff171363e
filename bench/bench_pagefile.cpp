// Loading and saving a 64 MiB page, beside the plain system calls on the same
// bytes in the same run: read() of the whole file into a buffer, and write() plus
// fsync() of the same bytes. Rates are in bytes of the page file per second.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "sample_page.h"
#include "sysio.h"
#include "wmlcore/convert.h"
#include "wmlcore/editor.h"
#include "wmlcore/pagefile.h"

namespace {

constexpr std::size_t kPageBytes = std::size_t{64} << 20;

struct Fixture {
  std::string folder;
  std::string path;
  std::string page;
  std::string letters;  // the page as the editor holds it
  Fixture() {
    folder = (std::filesystem::temp_directory_path() / "wmlbench-XXXXXX").string();
    if (!mkdtemp(folder.data())) std::abort();
    path = folder + "/page.wml";
    page = wml::bench::make_page(kPageBytes);
    letters = wml::crlf_breaks(wml::convert_wap_to_ansi(page));
    wml::write_page(path, page);
  }
  ~Fixture() { std::filesystem::remove_all(folder); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void rate(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fixture().page.size()));
}

// The plain system calls: open, read() until the buffer is full, close.
void read_whole(const std::string& path, std::string& buffer) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::size_t got = 0;
  while (got < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// Baseline: the file's bytes into a buffer kept between runs: open, read() loop, close.
void BM_ReadBaseline(benchmark::State& state) {
  auto& f = fixture();
  std::string buffer(f.page.size(), '\0');
  for (auto _ : state) {
    read_whole(f.path, buffer);
    benchmark::DoNotOptimize(buffer.data());
  }
  rate(state);
}

// Baseline as above with a new buffer each time, as a load must have: the gap to
// the row above is the cost of fresh memory.
void BM_ReadBaselineFreshBuffer(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    std::string buffer(f.page.size(), '\0');
    read_whole(f.path, buffer);
    benchmark::DoNotOptimize(buffer.data());
  }
  rate(state);
}

// read_page alone: the read area set aside and filled.
void BM_ReadPage(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(wml::read_page(fixture().path));
  rate(state);
}

// Open in full: read, references to letters, breaks to CR LF, into the editor.
void BM_Loadfile(benchmark::State& state) {
  wml::StringEditor editor;
  std::string buffer;
  for (auto _ : state) {
    wml::loadfile(fixture().path, buffer, editor);
    benchmark::DoNotOptimize(editor.selStart());
  }
  rate(state);
}

// Baseline: emptying the file and writing the same bytes in place, then fsync.
void BM_WriteFsyncBaseline(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    const int fd = ::open(f.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    std::size_t put = 0;
    while (put < f.page.size()) {
      const ssize_t n = ::write(fd, f.page.data() + put, f.page.size() - put);
      if (n <= 0) break;
      put += static_cast<std::size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
  }
  rate(state);
}

// The atomic writer: lock, unnamed file, fsync, rights and attributes, link, rename,
// folder fsync.
void BM_WritePage(benchmark::State& state) {
  for (auto _ : state) wml::write_page(fixture().path, fixture().page);
  rate(state);
}

// Save in full: letters to references into the document buffer, then the atomic writer.
void BM_Writefile(benchmark::State& state) {
  const wml::StringEditor editor(fixture().letters);
  std::string buffer;
  for (auto _ : state) wml::writefile(fixture().path, editor, buffer);
  rate(state);
}

// A page with a second hard link: journal written and synced, space reserved,
// rewrite in place from the journal, journal removed.
void BM_WritePageHardLinked(benchmark::State& state) {
  auto& f = fixture();
  const std::string second = f.folder + "/second.wml";
  ::link(f.path.c_str(), second.c_str());
  for (auto _ : state) wml::write_page(f.path, f.page);
  ::unlink(second.c_str());
  rate(state);
}

// The calls as a folder that takes no new file makes them.
class RefusingFolder : public wml::sysio::Calls {
public:
  int openat(int dirfd, const char* name, int flags, mode_t mode) override {
    if ((flags & O_TMPFILE) == O_TMPFILE || (flags & O_CREAT) != 0) {
      errno = EACCES;
      return -1;
    }
    return Calls::openat(dirfd, name, flags, mode);
  }
};

// A page in a folder that takes no new file: new bytes held in memory, space
// reserved, rewrite in place.
void BM_WritePageFolderTakesNoFile(benchmark::State& state) {
  auto& f = fixture();
  RefusingFolder refusing;
  wml::sysio::ScopedCalls scoped(refusing);
  for (auto _ : state) wml::write_page(f.path, f.page);
  rate(state);
}

}  // namespace

BENCHMARK(BM_ReadBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadBaselineFreshBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Loadfile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteFsyncBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WritePage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Writefile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WritePageHardLinked)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WritePageFolderTakesNoFile)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
