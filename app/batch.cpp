// The pages of a batch are walked in a fixed order, a group at a time, and each
// group converted by a few threads at once; failures are reported in that order, so
// neither the files written nor the lines printed depend on how many threads there
// are. A group is as many pages as the process may keep open: their new bytes
// beside their pages, one flush of their file systems, the renames, one more flush,
// so durability costs two flushes a group instead of one or two a page. Only the
// folders on the way down and one group are held, whatever the number of pages.

#include "batch.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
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
#include "wmlcore/ioerror.h"
#include "wmlcore/names.h"
#include "wmli18n/messages.h"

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

// The pages of a batch a group at a time, each with where it goes; of two pages
// meant for one output file, the second fails. The outputs are remembered for that
// only where several inputs are given: one input's outputs cannot meet.
class BatchPages {
public:
  explicit BatchPages(const Batch& batch)
      : batch_(batch), walk_(batch.inputs, batch.outdir), remember_(batch.inputs.size() > 1) {}

  // The output folder, made since the walk began, is not walked into either.
  void skip_output() { walk_.skip(batch_.outdir); }

  // Up to `count` more pages into `pages`; false when none are left.
  bool next(std::size_t count, std::vector<Page>& pages) {
    pages.clear();
    while (pages.size() < count) {
      std::optional<InputPage> p = walk_.next();
      if (!p) break;
      std::string output = path_in(batch_.outdir, p->relative);
      pages.push_back({std::move(p->path), std::move(p->relative), std::move(output), std::move(p->readable)});
      Page& page = pages.back();
      if (!remember_ || !page.ready) continue;
      // Two pages written to one file would race: the first one given keeps it.
      const auto [it, added] = first_of_.emplace(fs::path(page.output).lexically_normal().string(), page.input);
      if (!added) {
        page.ready = Failure{wml::fill_in(wml::translated("written to {0} from {1} already"),
                                          {wml::shell_quoted(page.output), wml::shell_quoted(it->second)})};
      }
    }
    return !pages.empty();
  }

private:
  const Batch& batch_;
  PageWalk walk_;
  const bool remember_;
  std::map<std::string, std::string> first_of_;
};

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
  return {
      wml::fill_in(wml::translated("{0} is a symbolic link: nothing is written through a link in the output folder"),
                   {wml::shell_quoted(path)})};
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

// The folder a worker wrote its last page in, kept open for the next page, which
// is most often in the same one.
struct PageFolder {
  std::string relative;  // below the output folder
  Descriptor fd;         // none until a folder is opened
};

// Converts one page into new bytes beside its output, or says what went wrong.
Result<wml::PreparedPage> prepare_page(const Conversion& c, const Page& page, const Result<Descriptor>& root,
                                       const std::string& outdir, std::span<char> buffer, PageFolder& folder) {
  if (!page.ready) return page.ready.failure();
  const auto slash = page.relative.rfind('/');
  const std::string relative = slash == std::string::npos ? std::string() : page.relative.substr(0, slash);
  if (folder.fd.get() < 0 || folder.relative != relative) {
    Result<Descriptor> opened = open_page_folder(root, outdir, page.relative);
    if (!opened) return opened.failure();
    folder.fd = std::move(*opened);
    folder.relative = relative;
  }
  Result<wml::PreparedPage> prepared =
      attempt([&] { return prepare_file(c, page.input, folder.fd.get(), page.output, buffer); });
  // The page's own name is a link: nothing was written, for that reason.
  if (!prepared && is_link(folder.fd.get(), fs::path(page.relative).filename().string())) {
    return link_in_the_way(page.output);
  }
  return prepared;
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

// How many pages a group holds: each page holds a few descriptors from when it is
// prepared until it is put in place, two groups are under way at once, and a table
// of descriptors (one worker's may come to hold every page) takes only so many.
std::size_t group_size(rlim_t open_files, unsigned threads) {
  const rlim_t spare = 64 + 2 * static_cast<rlim_t>(threads);
  const rlim_t usable = open_files > spare ? (open_files - spare) / 3 / 2 : 0;
  return std::clamp<std::size_t>(static_cast<std::size_t>(std::min<rlim_t>(usable, 100000)), 8, 4096);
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
      std::fputs("\r\033[Kwmlconv: ", stderr);
      std::fprintf(stderr, wml::translated("%zu of %zu pages, %.1f MiB, %.1f MiB/s"),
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

// A group of pages and what became of each. The main thread fills it, the workers
// prepare its pages, one flush makes their new bytes durable, each worker puts its
// own pages in place, and one more flush their names.
struct Group {
  std::size_t slot = 0;  // of the three groups under way at once
  std::vector<Page> pages;
  std::vector<std::optional<wml::PreparedPage>> prepared;
  std::vector<Result<>> results;
  std::vector<char> written;   // whether the page's new bytes were written beside it
  std::vector<dev_t> devices;  // and on which file system
  std::atomic<std::size_t> next{0};
  Result<> synced;  // the flush of the new bytes

  void start() {
    prepared.clear();
    prepared.resize(pages.size());
    results.assign(pages.size(), {});
    written.assign(pages.size(), 0);
    devices.assign(pages.size(), 0);
    next = 0;
    synced = {};
  }
};

// What the workers do in a round: prepare one group's pages, and once the main
// thread has flushed the file systems meanwhile, put another group's in place.
struct Round {
  Group* prepare = nullptr;
  Group* commit = nullptr;
  bool finished = false;
};

// The file systems a batch writes to, each flushed with one syncfs. The new files
// are the workers' own, so each file system is opened here by the folder of a page
// written to it, and kept open for the groups after.
class Flushes {
public:
  // Flushes the file systems of the pages written of `groups`.
  Result<> sync(std::initializer_list<const Group*> groups) {
    return attempt([&] {
      wml::FileSystems systems;
      for (const Group* g : groups) {
        if (!g) continue;
        for (std::size_t i = 0; i < g->pages.size(); ++i) {
          if (g->written[i]) systems.add(folder_on(g->devices[i], g->pages[i].output));
        }
      }
      systems.sync();
    });
  }

private:
  // A folder open on the file system `device`, that of the page `output`.
  int folder_on(dev_t device, const std::string& output) {
    for (const auto& [known, fd] : open_) {
      if (known == device) return fd.get();
    }
    const std::string folder = fs::path(output).parent_path().string();
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      const int code = wml::io_code_from_errno(errno, folder);
      throw wml::IoError(code, wml::FileStep::Sync, wml::io_message(code));
    }
    Descriptor held(fd);
    struct stat st {};
    // The folder was changed under the batch since the page was written there:
    // every file system is flushed, and the pages reported.
    if (::fstat(fd, &st) != 0 || st.st_dev != device) {
      ::sync();
      throw wml::IoError(wml::io::kErrnoBase + EXDEV, wml::FileStep::Sync,
                         wml::io_message(wml::io::kErrnoBase + EXDEV));
    }
    open_.emplace_back(device, std::move(held));
    return open_.back().second.get();
  }

  std::vector<std::pair<dev_t, Descriptor>> open_;
};

// A worker: the pages it prepares of each group, and their commits. It has a table
// of descriptors of its own, so the many files it opens and closes never wait on
// the other workers' (the system keeps one table a process, under one lock).
void work_on_groups(const Batch& batch, const Result<Descriptor>& root, const Round& round, std::barrier<>& phase,
                    Progress& progress) {
  ::unshare(CLONE_FILES);  // where it cannot, the table stays shared: slower, not wrong
  const std::unique_ptr<char[]> buffer(new char[kReadBuffer]);
  PageFolder folder;
  std::vector<std::size_t> mine[3];  // the pages this worker prepared, of each group under way
  for (;;) {
    phase.arrive_and_wait();
    if (round.finished) return;
    if (Group* const g = round.prepare) {
      mine[g->slot].clear();
      for (std::size_t i; (i = g->next.fetch_add(1)) < g->pages.size();) {
        Result<wml::PreparedPage> page =
            prepare_page(batch.conversion, g->pages[i], root, batch.outdir, {buffer.get(), kReadBuffer}, folder);
        struct stat st {};
        if (!page) {
          g->results[i] = page.failure();
        } else if (::fstat(page->fd(), &st) != 0) {
          g->results[i] = errno_failure(errno, g->pages[i].output);
        } else {
          g->prepared[i].emplace(std::move(*page));
          g->devices[i] = st.st_dev;
          g->written[i] = 1;
          mine[g->slot].push_back(i);
        }
        std::uintmax_t size = 0;
        if (progress.shown()) {
          std::error_code ec;
          size = fs::file_size(g->pages[i].input, ec);
          if (ec) size = 0;
        }
        progress.page_done(size);
      }
    }
    phase.arrive_and_wait();  // and the main thread has flushed the file systems
    if (Group* const g = round.commit) {
      // Put in place (or dropped) here: their descriptors are in this worker's table.
      for (const std::size_t i : mine[g->slot]) {
        g->results[i] = g->synced ? attempt([&] { g->prepared[i]->commit(); }) : g->synced;
        g->prepared[i].reset();
      }
      mine[g->slot].clear();
    }
    phase.arrive_and_wait();
  }
}

}  // namespace

int run_batch(const Batch& batch) {
  const unsigned jobs = batch.jobs != 0 ? batch.jobs : std::max(1u, std::thread::hardware_concurrency());
  const std::size_t group = group_size(raise_open_files_limit(), jobs);
  BatchPages source(batch);
  Group groups[3];
  for (std::size_t s = 0; s < 3; ++s) groups[s].slot = s;
  if (!source.next(group, groups[0].pages)) return 0;
  // The number of pages is only counted for the line a terminal shows.
  std::size_t total = 0;
  if (isatty(STDERR_FILENO) == 1) {
    PageWalk count(batch.inputs, batch.outdir);
    while (count.next()) ++total;
  }
  const Result<Descriptor> root = open_output_root(batch.outdir);
  source.skip_output();
  Progress progress(total);
  const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(jobs, groups[0].pages.size()));
  std::barrier phase(static_cast<std::ptrdiff_t>(threads) + 1);
  Round round;
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] { work_on_groups(batch, root, round, phase, progress); });
  }
  // Round k prepares group k while one flush makes group k - 1's new bytes durable
  // and group k - 2's names, then puts group k - 1 in place: each group is flushed
  // twice, before and after its renames, and the flushes wait on no worker.
  Flushes flushes;
  bool any_failed = false;
  std::size_t filled = 1;  // groups filled so far
  for (std::size_t k = 0; k < filled + 2; ++k) {
    Group* const now = k < filled ? &groups[k % 3] : nullptr;
    Group* const before = k >= 1 && k - 1 < filled ? &groups[(k - 1) % 3] : nullptr;
    Group* const done = k >= 2 ? &groups[(k - 2) % 3] : nullptr;
    if (now) now->start();
    round.prepare = now;
    round.commit = before;
    phase.arrive_and_wait();  // the workers prepare `now`
    const Result<> synced = before || done ? flushes.sync({before, done}) : Result<>();
    if (before) before->synced = synced;
    phase.arrive_and_wait();  // the workers put `before` in place
    if (done) {
      for (std::size_t i = 0; i < done->pages.size(); ++i) {
        if (done->results[i]) done->results[i] = synced;
        if (done->results[i]) continue;
        any_failed = true;
        // Failures are printed in the order of the pages.
        progress.print_failure(failure_line(done->pages[i].input, done->results[i].failure()));
      }
    }
    // The next group takes the place of the one just reported, while the workers
    // still put theirs in place.
    if (k + 1 == filled && source.next(group, groups[filled % 3].pages)) ++filled;
    phase.arrive_and_wait();
  }
  round.finished = true;
  phase.arrive_and_wait();
  for (std::thread& w : workers) w.join();
  return any_failed ? 1 : 0;
}

}  // namespace wmlconv
