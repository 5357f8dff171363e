// The pages of a batch are found first, in a fixed order, then converted by a few
// threads at once; failures are reported in that order, so neither the files
// written nor the lines printed depend on how many threads there are. Pages are
// written a group at a time (as many as the process may keep open): the group's new
// bytes beside their pages, one flush of their file systems, the renames, one more
// flush, so durability costs two flushes a group instead of one or two a page.

#include "batch.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "inputs.h"
#include "result.h"
#include "wmlcore/names.h"

namespace wmlconv {
namespace {

namespace fs = std::filesystem;

// One page: where it is read and where it is written, or why it cannot be.
struct Page {
  std::string input;
  std::string relative;  // below the output folder
  std::string output;
  Result<> ready;  // a failure before the page is converted
};

// The pages of a batch, each with where it goes; of two pages meant for one output
// file, the second fails.
std::vector<Page> find_pages(const Batch& batch) {
  std::vector<Page> pages;
  for (InputPage& p : find_input_pages(batch.inputs, batch.outdir)) {
    std::string output = path_in(batch.outdir, p.relative);
    pages.push_back({std::move(p.path), std::move(p.relative), std::move(output), std::move(p.readable)});
  }
  // Two pages written to one file would race: the first one given keeps it.
  std::map<std::string, std::string> first_of;
  for (Page& p : pages) {
    if (!p.ready) continue;
    const auto [it, added] = first_of.emplace(fs::path(p.output).lexically_normal().string(), p.input);
    if (!added) {
      p.ready =
          Failure{"written to " + wml::shell_quoted(p.output) + " from " + wml::shell_quoted(it->second) + " already"};
    }
  }
  return pages;
}

// An open descriptor, closed when it goes.
class Descriptor {
public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);  // a folder opened to name files in: its close loses nothing
  }
  int get() const { return fd_; }

private:
  int fd_ = -1;
};

// The output folder, made when missing and opened as it is named (a link to it
// is followed, as the user gave it), or why it cannot be.
Result<Descriptor> open_output_root(const std::string& outdir) {
  std::error_code ec;
  fs::create_directories(outdir, ec);
  if (ec) return errno_failure(ec.value(), outdir);
  const int fd = ::open(outdir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno_failure(errno, outdir);
  return Descriptor(fd);
}

// A symbolic link in the output tree could lead anywhere: no page is written
// through one, to a folder or to the page itself.
Failure link_in_the_way(const std::string& path) {
  return {wml::shell_quoted(path) + " is a symbolic link: nothing is written through a link in the output folder"};
}

// Whether `name` in the open folder `folder` is a symbolic link.
bool is_link(int folder, const std::string& name) {
  struct stat st {};
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Opens the folder of the page at `relative` below the open output folder `root`
// (named `outdir`), each folder on the way made when missing and opened without
// following a link; or why it cannot be.
Result<Descriptor> open_page_folder(const Result<Descriptor>& root, const std::string& outdir,
                                    const std::string& relative) {
  if (!root) return root.failure();
  Descriptor folder(::fcntl(root->get(), F_DUPFD_CLOEXEC, 0));
  if (folder.get() < 0) return errno_failure(errno, outdir);
  std::string path = outdir;
  for (std::size_t from = 0, slash; (slash = relative.find('/', from)) != std::string::npos; from = slash + 1) {
    const std::string name = relative.substr(from, slash - from);
    if (name.empty() || name == ".") continue;
    path = path_in(path, name);
    if (::mkdirat(folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return errno_failure(errno, path);
    const int fd = ::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;  // before is_link() asks the folder again
      return is_link(folder.get(), name) ? link_in_the_way(path) : errno_failure(err, path);
    }
    folder = Descriptor(fd);
  }
  return folder;
}

// Converts one page into new bytes beside its output, or says what went wrong.
Result<wml::PreparedPage> prepare_page(const Conversion& c, const Page& page, const Result<Descriptor>& root,
                                       const std::string& outdir, std::span<char> buffer) {
  if (!page.ready) return page.ready.failure();
  const Result<Descriptor> folder = open_page_folder(root, outdir, page.relative);
  if (!folder) return folder.failure();
  if (is_link(folder->get(), fs::path(page.relative).filename().string())) return link_in_the_way(page.output);
  return attempt([&] { return prepare_file(c, page.input, folder->get(), page.output, buffer); });
}

// Puts a group of prepared pages in place with two flushes in all, whatever their
// number: one for their new bytes, then, after the renames, one for the new names.
// A page whose flush fails is reported failed.
void commit_group(std::span<std::optional<wml::PreparedPage>> prepared, std::span<Result<>> results) {
  wml::FileSystems systems;
  const Result<> synced = attempt([&] {
    for (const auto& p : prepared) {
      if (p) systems.add(p->fd());
    }
    systems.sync();
  });
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    if (!prepared[i]) continue;
    results[i] = synced ? attempt([&] { prepared[i]->commit(); }) : synced;
    prepared[i].reset();
  }
  if (!synced) return;
  const Result<> names_synced = attempt([&] { systems.sync(); });
  if (names_synced) return;
  for (Result<>& result : results) {
    if (result) result = names_synced;
  }
}

// Raises the number of files the process may hold open to its hard limit, so that
// groups of pages can be large; returns the number it may now hold.
rlim_t raise_open_files_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur;
}

// How many pages are prepared before they are put in place: each holds a few
// descriptors until then, and the process may hold only `open_files`.
std::size_t group_size(rlim_t open_files, unsigned threads) {
  const rlim_t spare = 64 + 2 * static_cast<rlim_t>(threads);
  const rlim_t usable = open_files > spare ? (open_files - spare) / 3 : 0;
  return std::clamp<std::size_t>(static_cast<std::size_t>(std::min<rlim_t>(usable, 100000)), 16, 4096);
}

// Pages done of the total, bytes and rate on one line of a terminal, rewritten,
// once the batch has run for about a second; failures print above it.
class Progress {
public:
  explicit Progress(std::size_t total) : total_(total), shown_(isatty(STDERR_FILENO) == 1) {
    if (shown_) ticker_ = std::thread([this] { tick(); });
  }
  ~Progress() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    wake_.notify_all();
    if (ticker_.joinable()) ticker_.join();
    if (drawn_) std::fputs("\r\033[K", stderr);
  }
  // Whether the line is shown at all: the bytes of a page are only looked up for it.
  bool shown() const { return shown_; }
  void page_done(std::uint64_t bytes) {
    done_.fetch_add(1, std::memory_order_relaxed);
    bytes_.fetch_add(bytes, std::memory_order_relaxed);
  }
  void print_failure(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (drawn_) std::fputs("\r\033[K", stderr);
    drawn_ = false;
    std::fputs(line.c_str(), stderr);
  }

private:
  void tick() {
    using namespace std::chrono_literals;
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    if (wake_.wait_for(lock, 1s, [this] { return finished_; })) return;
    do {
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const double mib = static_cast<double>(bytes_.load(std::memory_order_relaxed)) / (1 << 20);
      std::fprintf(stderr, "\r\033[Kwmlconv: %zu of %zu pages, %.1f MiB, %.1f MiB/s",
                   done_.load(std::memory_order_relaxed), total_, mib, mib / seconds);
      std::fflush(stderr);
      drawn_ = true;
    } while (!wake_.wait_for(lock, 250ms, [this] { return finished_; }));
  }

  const std::size_t total_;
  const bool shown_;
  std::atomic<std::size_t> done_{0};
  std::atomic<std::uint64_t> bytes_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool finished_ = false;
  bool drawn_ = false;
  std::thread ticker_;
};

}  // namespace

int run_batch(const Batch& batch) {
  const std::vector<Page> pages = find_pages(batch);
  unsigned threads = batch.jobs != 0 ? batch.jobs : std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(pages.size(), 1)));
  const std::size_t group = group_size(raise_open_files_limit(), threads);

  const Result<Descriptor> root = pages.empty() ? Descriptor() : open_output_root(batch.outdir);
  std::vector<Result<>> results(pages.size());
  bool any_failed = false;
  Progress progress(pages.size());
  for (std::size_t first = 0; first < pages.size(); first += group) {
    const std::size_t end = std::min(pages.size(), first + group);
    std::vector<std::optional<wml::PreparedPage>> prepared(end - first);
    std::atomic<std::size_t> next_page{first};
    auto work = [&] {
      const std::unique_ptr<char[]> buffer(new char[kReadBuffer]);
      for (std::size_t i; (i = next_page.fetch_add(1)) < end;) {
        Result<wml::PreparedPage> page =
            prepare_page(batch.conversion, pages[i], root, batch.outdir, {buffer.get(), kReadBuffer});
        if (page) {
          prepared[i - first].emplace(std::move(*page));
        } else {
          results[i] = page.failure();
        }
        std::uintmax_t size = 0;
        if (progress.shown()) {
          std::error_code ec;
          size = fs::file_size(pages[i].input, ec);
          if (ec) size = 0;
        }
        progress.page_done(size);
      }
    };
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t) workers.emplace_back(work);
    work();
    for (std::thread& w : workers) w.join();

    commit_group(prepared, std::span<Result<>>(results.data() + first, end - first));
    // Failures are printed in the order of the pages.
    for (std::size_t i = first; i < end; ++i) {
      if (results[i]) continue;
      any_failed = true;
      progress.print_failure(failure_line(pages[i].input, results[i].failure()));
    }
  }
  return any_failed ? 1 : 0;
}

}  // namespace wmlconv
