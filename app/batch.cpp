// The pages of a batch are found first, in a fixed order, then converted by a few
// threads at once; failures are reported in that order, so neither the files
// written nor the lines printed depend on how many threads there are.

#include "batch.h"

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
#include <system_error>
#include <thread>

#include "wmlcore/codepage.h"
#include "wmlcore/ioerror.h"

namespace wmlconv {
namespace {

namespace fs = std::filesystem;

// One page: where it is read and where it is written, or why it cannot be.
struct Page {
  std::string input;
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

// Every *.wml file below `folder`, names in byte order, into `pages`. Folders are
// entered, links to folders are not; a link to a file is followed, and one that
// leads nowhere is a failure like a missing file.
void collect(const std::string& folder, const std::string& outdir, std::vector<Page>& pages) {
  std::error_code ec;
  std::vector<std::pair<std::string, fs::file_type>> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    entries.emplace_back(it->path().filename().string(), it->symlink_status(ec).type());
  }
  if (ec) {
    pages.push_back({folder, {}, message_of_errno(ec.value(), folder)});
    return;
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& [name, type] : entries) {
    const std::string input = join(folder, name), output = join(outdir, name);
    if (type == fs::file_type::directory) {
      collect(input, output, pages);
    } else if (is_page_name(name) && type == fs::file_type::regular) {
      pages.push_back({input, output, {}});
    } else if (is_page_name(name) && type == fs::file_type::symlink) {
      const fs::file_status target = fs::status(input, ec);
      if (target.type() == fs::file_type::regular) {
        pages.push_back({input, output, {}});
      } else if (target.type() == fs::file_type::not_found) {
        pages.push_back({input, output, message_of_errno(ENOENT, input)});
      }
    }
  }
}

// The pages of every input in the order given; an input that is not there fails.
std::vector<Page> find_pages(const Batch& batch) {
  std::vector<Page> pages;
  for (const std::string& input : batch.inputs) {
    std::error_code ec;
    const fs::file_status st = fs::status(input, ec);
    if (st.type() == fs::file_type::directory) {
      collect(input, batch.outdir, pages);
    } else if (st.type() == fs::file_type::not_found || ec) {
      pages.push_back({input, {}, message_of_errno(ec ? ec.value() : ENOENT, input)});
    } else {
      pages.push_back({input, join(batch.outdir, fs::path(input).filename().string()), {}});
    }
  }
  // Two pages written to one file would race: the first one given keeps it.
  std::map<std::string, std::string> first_of;
  for (Page& p : pages) {
    if (!p.failure.empty()) continue;
    const auto [it, added] = first_of.emplace(fs::path(p.output).lexically_normal().string(), p.input);
    if (!added) p.failure = "written to " + p.output + " from " + it->second + " already";
  }
  return pages;
}

// The one place a page's output is written: replaced only by a complete new one,
// each page flushed on its own.
void write_output(const Conversion& c, const Page& page, std::span<char> buffer) {
  convert_file(c, page.input, page.output, buffer);
}

// Converts one page and returns what went wrong, or nothing.
std::string convert_page(const Conversion& c, const Page& page, std::span<char> buffer) {
  if (!page.failure.empty()) return page.failure;
  try {
    std::error_code ec;
    fs::create_directories(fs::path(page.output).parent_path(), ec);
    if (ec) return message_of_errno(ec.value(), page.output);
    write_output(c, page, buffer);
  } catch (const wml::IoError& e) {
    return wml::error_box_text(e.what());
  } catch (const std::bad_alloc&) {
    return "Out of memory.";
  } catch (const std::runtime_error& e) {  // a zero byte or invalid UTF-8 in a text
    return e.what();
  }
  return {};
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

  // Failures are printed in the order of the pages, each once those before it are done.
  std::vector<std::optional<std::string>> failures(pages.size());
  std::size_t next_to_print = 0;
  bool any_failed = false;
  std::mutex report;
  Progress progress(pages.size());
  std::atomic<std::size_t> next_page{0};

  auto work = [&] {
    const std::unique_ptr<char[]> buffer(new char[kReadBuffer]);
    for (std::size_t i; (i = next_page.fetch_add(1)) < pages.size();) {
      std::string failure = convert_page(batch.conversion, pages[i], {buffer.get(), kReadBuffer});
      std::error_code ec;
      const auto size = fs::file_size(pages[i].input, ec);
      progress.page_done(ec ? 0 : size);
      std::lock_guard lock(report);
      failures[i] = std::move(failure);
      for (; next_to_print < pages.size() && failures[next_to_print]; ++next_to_print) {
        if (failures[next_to_print]->empty()) continue;
        any_failed = true;
        progress.print_failure("wmlconv: " + pages[next_to_print].input + ": " + *failures[next_to_print] + "\n");
      }
    }
  };
  std::vector<std::thread> workers;
  for (unsigned t = 1; t < threads; ++t) workers.emplace_back(work);
  work();
  for (std::thread& w : workers) w.join();
  return any_failed ? 1 : 0;
}

}  // namespace wmlconv
