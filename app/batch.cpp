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
#include <cctype>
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

#include "wmlcore/ioerror.h"
#include "wmlcore/names.h"

namespace wmlconv {
namespace {

namespace fs = std::filesystem;

// One page: where it is read and where it is written, or why it cannot be.
struct Page {
  std::string input;
  std::string relative;  // below the output folder
  std::string output;
  std::string failure;  // set when the page fails before it is converted
};

// The editor's message for a failed call's errno on `path`.
std::string message_of_errno(int err, const std::string& path) {
  return wml::error_box_text(wml::io_message(wml::io_code_from_errno(err, path)));
}

bool is_page_name(const std::string& name) {
  constexpr std::string_view kExtension = ".wml";
  if (name.size() <= kExtension.size()) return false;
  return std::equal(kExtension.begin(), kExtension.end(), name.end() - static_cast<std::ptrdiff_t>(kExtension.size()),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

std::string join(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Why the input at `path` cannot be read, from the errno of its stat().
std::string unreadable(int err, const std::string& path) {
  // Named on its own: the editor's message for it would be a bare number.
  if (err == ELOOP) return "too many levels of symbolic links";
  return message_of_errno(err, path);
}

// A folder by its device and number.
struct FolderId {
  dev_t device;
  ino_t inode;
  bool operator==(const FolderId&) const = default;
};

// Every *.wml file below `folder`, names in byte order, into `pages`, each with its
// path below the folder given after `below`. Folders are entered, links to folders
// are not, nor the folder `skip`; a link to a file is followed, and one that leads
// nowhere or round in a loop is a failure.
void collect(const std::string& folder, const std::string& below, const std::optional<FolderId>& skip,
             std::vector<InputPage>& pages) {
  std::error_code ec;
  std::vector<std::pair<std::string, fs::file_type>> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    entries.emplace_back(it->path().filename().string(), it->symlink_status(ec).type());
  }
  if (ec) {
    pages.push_back({folder, below, message_of_errno(ec.value(), folder)});
    return;
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& [name, type] : entries) {
    const std::string input = join(folder, name), relative = join(below, name);
    struct stat st {};
    if (type == fs::file_type::directory) {
      if (skip && ::lstat(input.c_str(), &st) == 0 && FolderId{st.st_dev, st.st_ino} == *skip) continue;
      collect(input, relative, skip, pages);
    } else if (is_page_name(name) && type == fs::file_type::regular) {
      pages.push_back({input, relative, {}});
    } else if (is_page_name(name) && type == fs::file_type::symlink) {
      if (::stat(input.c_str(), &st) != 0) {
        pages.push_back({input, relative, unreadable(errno, input)});
      } else if (S_ISREG(st.st_mode)) {
        pages.push_back({input, relative, {}});
      }
    }
  }
}

// The pages of a batch, each with where it goes; of two pages meant for one output
// file, the second fails.
std::vector<Page> find_pages(const Batch& batch) {
  std::vector<Page> pages;
  for (InputPage& p : find_input_pages(batch.inputs, batch.outdir)) {
    std::string output = join(batch.outdir, p.relative);
    pages.push_back({std::move(p.path), std::move(p.relative), std::move(output), std::move(p.failure)});
  }
  // Two pages written to one file would race: the first one given keeps it.
  std::map<std::string, std::string> first_of;
  for (Page& p : pages) {
    if (!p.failure.empty()) continue;
    const auto [it, added] = first_of.emplace(fs::path(p.output).lexically_normal().string(), p.input);
    if (!added) {
      p.failure = "written to " + wml::shell_quoted(p.output) + " from " + wml::shell_quoted(it->second) + " already";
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
struct OutputRoot {
  Descriptor folder;
  std::string failure;
};

OutputRoot open_output_root(const std::string& outdir) {
  std::error_code ec;
  fs::create_directories(outdir, ec);
  if (ec) return {Descriptor(), message_of_errno(ec.value(), outdir)};
  const int fd = ::open(outdir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {Descriptor(), message_of_errno(errno, outdir)};
  return {Descriptor(fd), {}};
}

// A symbolic link in the output tree could lead anywhere: no page is written
// through one, to a folder or to the page itself.
std::string link_in_the_way(const std::string& path) {
  return wml::shell_quoted(path) + " is a symbolic link: nothing is written through a link in the output folder";
}

// Whether `name` in the open folder `folder` is a symbolic link.
bool is_link(int folder, const std::string& name) {
  struct stat st {};
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Opens the folder of the page at `relative` below the open output folder `root`
// (named `outdir`), each folder on the way made when missing and opened without
// following a link; or says why it cannot be.
std::string open_page_folder(const OutputRoot& root, const std::string& outdir, const std::string& relative,
                             Descriptor& folder) {
  if (!root.failure.empty()) return root.failure;
  folder = Descriptor(::fcntl(root.folder.get(), F_DUPFD_CLOEXEC, 0));
  if (folder.get() < 0) return message_of_errno(errno, outdir);
  std::string path = outdir;
  for (std::size_t from = 0, slash; (slash = relative.find('/', from)) != std::string::npos; from = slash + 1) {
    const std::string name = relative.substr(from, slash - from);
    if (name.empty() || name == ".") continue;
    path = join(path, name);
    if (::mkdirat(folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return message_of_errno(errno, path);
    const int fd = ::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return is_link(folder.get(), name) ? link_in_the_way(path) : message_of_errno(errno, path);
    folder = Descriptor(fd);
  }
  return {};
}

// Converts one page into new bytes beside its output, or says what went wrong.
std::string prepare_page(const Conversion& c, const Page& page, const OutputRoot& root, const std::string& outdir,
                         std::span<char> buffer, std::optional<wml::PreparedPage>& prepared) {
  if (!page.failure.empty()) return page.failure;
  Descriptor folder;
  if (std::string failure = open_page_folder(root, outdir, page.relative, folder); !failure.empty()) return failure;
  if (is_link(folder.get(), fs::path(page.relative).filename().string())) return link_in_the_way(page.output);
  return failure_of([&] { prepared.emplace(prepare_file(c, page.input, folder.get(), page.output, buffer)); });
}

// Puts a group of prepared pages in place with two flushes in all, whatever their
// number: one for their new bytes, then, after the renames, one for the new names.
// A page whose flush fails is reported failed.
void commit_group(std::span<std::optional<wml::PreparedPage>> prepared, std::span<std::string> failures) {
  wml::FileSystems systems;
  const std::string unsynced = failure_of([&] {
    for (const auto& p : prepared) {
      if (p) systems.add(p->fd());
    }
    systems.sync();
  });
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    if (!prepared[i]) continue;
    failures[i] = unsynced.empty() ? failure_of([&] { prepared[i]->commit(); }) : unsynced;
    prepared[i].reset();
  }
  if (!unsynced.empty()) return;
  const std::string names_unsynced = failure_of([&] { systems.sync(); });
  if (names_unsynced.empty()) return;
  for (std::string& failure : failures) {
    if (failure.empty()) failure = names_unsynced;
  }
}

// How many pages are prepared before they are put in place: each holds a few
// descriptors until then, and the process may hold only so many.
std::size_t group_size(unsigned threads) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  const rlim_t spare = 64 + 2 * static_cast<rlim_t>(threads);
  const rlim_t usable = limit.rlim_cur > spare ? (limit.rlim_cur - spare) / 3 : 0;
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

std::vector<InputPage> find_input_pages(const std::vector<std::string>& inputs, const std::string& outdir) {
  // Pages converted into a folder below their own would be found there again on
  // the next run, and converted one folder deeper each time.
  std::optional<FolderId> skip;
  struct stat st {};
  if (!outdir.empty() && ::stat(outdir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) skip = FolderId{st.st_dev, st.st_ino};
  std::vector<InputPage> pages;
  for (const std::string& input : inputs) {
    if (::stat(input.c_str(), &st) != 0) {
      pages.push_back({input, {}, unreadable(errno, input)});
    } else if (S_ISDIR(st.st_mode)) {
      collect(input, "", skip, pages);
    } else {
      pages.push_back({input, fs::path(input).filename().string(), {}});
    }
  }
  return pages;
}

int run_batch(const Batch& batch) {
  const std::vector<Page> pages = find_pages(batch);
  unsigned threads = batch.jobs != 0 ? batch.jobs : std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(pages.size(), 1)));
  const std::size_t group = group_size(threads);

  const OutputRoot root = pages.empty() ? OutputRoot{} : open_output_root(batch.outdir);
  std::vector<std::string> failures(pages.size());
  bool any_failed = false;
  Progress progress(pages.size());
  for (std::size_t first = 0; first < pages.size(); first += group) {
    const std::size_t end = std::min(pages.size(), first + group);
    std::vector<std::optional<wml::PreparedPage>> prepared(end - first);
    std::atomic<std::size_t> next_page{first};
    auto work = [&] {
      const std::unique_ptr<char[]> buffer(new char[kReadBuffer]);
      for (std::size_t i; (i = next_page.fetch_add(1)) < end;) {
        failures[i] = prepare_page(batch.conversion, pages[i], root, batch.outdir, {buffer.get(), kReadBuffer},
                                   prepared[i - first]);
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

    const std::span<std::string> group_failures(failures.data() + first, end - first);
    commit_group(prepared, group_failures);
    // Failures are printed in the order of the pages.
    for (std::size_t i = first; i < end; ++i) {
      if (failures[i].empty()) continue;
      any_failed = true;
      progress.print_failure("wmlconv: " + wml::shell_quoted(pages[i].input) + ": " + failures[i] + "\n");
    }
  }
  return any_failed ? 1 : 0;
}

}  // namespace wmlconv
