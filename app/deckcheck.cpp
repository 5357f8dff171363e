#include "deckcheck.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <variant>

#include "conversion.h"
#include "inputs.h"
#include "result.h"
#include "wmlcore/fileio.h"
#include "wmlcore/ioerror.h"
#include "wmlcore/names.h"
#include "wmlcore/pagefile.h"
#include "wmlcore/utf8.h"
#include "wmldeck/check.h"
#include "wmldeck/compile.h"
#include "wmldeck/reader.h"
#include "wmlscript/compile.h"

namespace wmlconv {
namespace {

// The page at `path` opened as loading opens it, or standard input.
wml::InputFile open_page(const std::string& path, bool standard_input) {
  if (standard_input) return wml::InputFile::stream(STDIN_FILENO);
  return wml::InputFile::page(path, finished_interrupted_save);
}

// The text the editor holds of `bytes`, UTF-8 text, as --to-wap --utf8 stores it and
// loading then reads that page.
std::string editor_text_of_utf8(std::string_view bytes) {
  std::string out;
  const wml::Sink append = [&out](std::string_view piece) { out.append(piece); };
  wml::TextToPage to_page(wml::TextForm::Utf8);
  wml::PageToText to_text(wml::TextForm::Cp1251);
  to_page.convert(bytes, true, [&](std::string_view page) { to_text.convert(page, false, append); });
  to_text.convert(std::string_view(""), true, append);  // the page ends
  return out;
}

// At most `limit` bytes of the text of a linked page, UTF-8 text as --to-wap --utf8
// stores it: read a piece at a time, and no further than the limit.
std::optional<wml::deck::PageStart> linked_utf8_text(const std::string& path, std::size_t limit) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  wml::deck::PageStart start;
  const Result<> read = attempt([&] {
    const std::unique_ptr<char[]> buffer(new char[kReadBuffer]);
    wml::InputFile in = wml::InputFile::any(path);
    wml::TextToPage to_page(wml::TextForm::Utf8);
    wml::PageToText to_text(wml::TextForm::Cp1251);
    const wml::Sink keep = [&](std::string_view piece) {
      const std::size_t room = limit - start.text.size();
      if (piece.size() > room) start.cut = true;
      start.text.append(piece.substr(0, room));
    };
    const wml::Sink load = [&](std::string_view page) { to_text.convert(page, false, keep); };
    while (!start.cut) {
      const std::size_t n = in.read({buffer.get(), kReadBuffer});
      to_page.convert(std::string_view(buffer.get(), n), n == 0, load);
      if (n == 0) break;
    }
    if (!start.cut) to_text.convert(std::string_view(""), true, keep);
  });
  if (!read) return std::nullopt;
  return start;
}

// The bytes of the file at `path`, opened as loading opens a page, or at most `limit`
// of them from a page linked to.
std::string file_bytes(wml::InputFile& in, std::size_t limit = SIZE_MAX) {
  std::string bytes;
  const std::unique_ptr<char[]> buffer(new char[kReadBuffer]);
  while (bytes.size() < limit) {
    const std::size_t n = in.read({buffer.get(), std::min(kReadBuffer, limit - bytes.size())});
    if (n == 0) break;
    bytes.append(buffer.get(), n);
  }
  return bytes;
}

// The bytes of the script at `path`, one more than the compiler takes at most, so
// that a longer one is told as such; opened as a page is, so that a pipe or a device
// is refused rather than waited on.
std::string script_bytes(const std::string& path) {
  wml::InputFile in = wml::InputFile::page(path);
  return file_bytes(in, wml::script::kScriptBytes + 1);
}

// The start of a page linked to, read as the page checked is read: in the charset
// given for the run, else as it says.
std::optional<wml::deck::PageStart> linked_published(const std::string& path, std::size_t limit,
                                                     const std::string& charset) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  wml::deck::PageStart start;
  const Result<> read = attempt([&] {
    wml::InputFile in = wml::InputFile::linked_page(path);
    // A byte more than the limit tells whether the page goes on.
    const std::string bytes = file_bytes(in, limit == SIZE_MAX ? limit : limit + 1);
    start.cut = bytes.size() > limit;
    start.text = wml::deck::read_deck(std::string_view(bytes).substr(0, limit), charset).text;
    if (start.text.size() > limit) {
      start.text.resize(limit);
      start.cut = true;
    }
  });
  if (!read) return std::nullopt;
  return start;
}

void print(std::FILE* to, const std::string& s) { std::fwrite(s.data(), 1, s.size(), to); }

// What the check of one page gives: its report as it is printed, or why the page
// could not be read.
struct PageCheck {
  std::string path;
  std::string report;
  bool errors = false;
  Result<> checked;
};

PageCheck check_page(const CheckRun& run, const InputPage& page, const std::string& root,
                     wml::deck::LinkedPages& linked) {
  PageCheck out;
  out.path = page.path;
  out.checked = page.readable;
  if (!out.checked) return out;
  out.checked = attempt([&] {
    if (is_script_name(page.path)) {
      wml::deck::Report report = wml::deck::check_script(script_bytes(page.path));
      report.limits = run.limits;
      out.report = run.format == ReportFormat::Json ? wml::deck::render_json(page.path, report, run.columns)
                                                    : wml::deck::render_text(page.path, report, run.columns);
      out.errors = report.errors() > 0;
      return;
    }
    wml::deck::CheckOptions options;
    options.page_path = page.path;
    options.root = root;
    options.linked = &linked;
    options.max_errors = run.max_errors;
    options.limits = run.limits;
    wml::deck::Report report;
    if (run.form == wml::TextForm::Utf8) {
      // The pages it links to are UTF-8 text beside it too.
      options.read_page = linked_utf8_text;
      wml::InputFile in = page.standard_input ? wml::InputFile::stream(STDIN_FILENO) : wml::InputFile::any(page.path);
      const std::string bytes = file_bytes(in);
      if (wml::valid_utf8(bytes)) {
        report = wml::deck::check(editor_text_of_utf8(bytes), options);
      } else {
        // Text that is not UTF-8 stores no page: it is judged as the deck it reads
        // as, each byte that is not UTF-8 an error of the text at its place.
        const wml::deck::Reading reading = wml::deck::read_deck(bytes, "UTF-8", "--utf8");
        options.reading = &reading;
        options.utf8_text = true;
        report = wml::deck::check(reading.text, options);
      }
    } else {
      // As published: the page and those it links to read as a phone reads them.
      wml::InputFile in = open_page(page.path, page.standard_input);
      const wml::deck::Reading reading = wml::deck::read_deck(file_bytes(in), run.charset);
      options.reading = &reading;
      options.read_page = [&run](const std::string& path, std::size_t limit) {
        return linked_published(path, limit, run.charset);
      };
      report = wml::deck::check(reading.text, options);
    }
    out.report = run.format == ReportFormat::Json ? wml::deck::render_json(page.path, report, run.columns)
                                                  : wml::deck::render_text(page.path, report, run.columns);
    out.errors = report.errors() > 0;
  });
  return out;
}

// Checks `pages` on up to one thread a core, each worker with the linked pages it
// has read, and hands each page's check to `done` in the order of the pages, while
// the workers run at most a window of pages ahead of it.
void check_pages(const CheckRun& run, const std::vector<InputPage>& pages, const std::string& root,
                 const std::function<void(PageCheck&)>& done) {
  const std::size_t threads = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), pages.size());
  if (threads <= 1) {
    wml::deck::LinkedPages linked;  // each read once in the run
    for (const InputPage& page : pages) {
      PageCheck c = check_page(run, page, root, linked);
      done(c);
    }
    return;
  }
  constexpr std::size_t kWindow = 1024;
  std::vector<std::optional<PageCheck>> slots(kWindow);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0;     // the next page a worker takes
  std::size_t printed = 0;  // pages handed to `done`
  auto work = [&] {
    wml::deck::LinkedPages linked;
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return next == pages.size() || next < printed + kWindow; });
      if (next == pages.size()) return;
      const std::size_t i = next++;
      lock.unlock();
      PageCheck c = check_page(run, pages[i], root, linked);
      lock.lock();
      slots[i % kWindow] = std::move(c);
      changed.notify_all();
    }
  };
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < threads; ++t) workers.emplace_back(work);
  {
    std::unique_lock lock(mutex);
    while (printed < pages.size()) {
      changed.wait(lock, [&] { return slots[printed % kWindow].has_value(); });
      PageCheck c = std::move(*slots[printed % kWindow]);
      slots[printed % kWindow].reset();
      ++printed;
      changed.notify_all();
      lock.unlock();
      done(c);
      lock.lock();
    }
  }
  for (std::thread& w : workers) w.join();
}

}  // namespace

int run_check(const CheckRun& run) {
  bool failed = false;
  for (const std::string& input : run.inputs) {
    // The site of the pages a folder holds is that folder; of a page given alone,
    // the page's own folder.
    std::string root = run.root;
    std::error_code ec;
    if (root.empty() && std::filesystem::is_directory(input, ec)) root = input;
    const std::vector<InputPage> pages =
        input.empty() ? std::vector<InputPage>{{"-", "-", {}, true}} : find_input_pages({input}, {}, true);
    check_pages(run, pages, root, [&](PageCheck& c) {
      if (c.checked) {
        print(stdout, c.report);
        if (c.errors) failed = true;
        return;
      }
      std::fflush(stdout);
      print(stderr, failure_line(c.path, c.checked.failure()));
      failed = true;
    });
  }
  return failed ? 1 : 0;
}

int run_to_wbxml(const std::string& page, const std::optional<std::string>& output, const std::string& root,
                 bool force) {
  wml::deck::Reading reading;
  bool compiled = false;
  std::optional<wml::deck::Report> refused;  // the report of a deck with errors
  std::string not_compiled;                  // why the gateway's compiler gave no bytes
  // Standard input is the page "-".
  const std::string name = page.empty() ? "-" : page;
  wml::deck::CheckOptions options;
  options.page_path = name;
  options.root = root;
  const Result<> done = attempt([&] {
    // Read as --check reads it, as a phone reads the file.
    const std::string file = on_file(name, [&] {
      wml::InputFile in = open_page(page, page.empty());
      return file_bytes(in);
    });
    reading = wml::deck::read_deck(file);
    options.reading = &reading;
    const wml::deck::Parsed parsed = wml::deck::parse(reading.text);
    if (parsed.fatal) return;
    // A deck with errors is not compiled for a phone unless asked to be.
    if (!force) {
      wml::deck::Report report = wml::deck::check_parsed(reading.text, parsed, options);
      if (report.errors() > 0) {
        refused = std::move(report);
        return;
      }
    }
    // The gateway is given the bytes a server sends: up to the first zero byte, where
    // a page file stops.
    const auto result = wml::deck::compile(parsed.deck, std::string_view(file).substr(0, file.find('\0')));
    const auto* bytes = std::get_if<std::string>(&result);
    if (!bytes) {
      not_compiled = std::get<wml::deck::CompileError>(result).message;
      return;
    }
    compiled = true;
    write_output(output, *bytes);
  });
  if (!done) {
    print(stderr, one_file_failure_line(done.failure(), name));
    return 1;
  }
  if (compiled) return 0;
  // Why it does not compile, or is not compiled, in the words of the checker's report.
  const wml::deck::Report report = refused ? *refused : wml::deck::check(reading.text, options);
  print(stderr, wml::deck::render_text(name, report));
  if (refused) {
    print(stderr, "wmlconv: " + name + ": not compiled, since the deck has errors (--force compiles it)\n");
  } else if (!not_compiled.empty()) {
    // The gateway's compiler refused the file's own bytes (an encoding it does not
    // know, say): its words say why.
    print(stderr, "wmlconv: " + name + ": not compiled: " + not_compiled + "\n");
  }
  return 1;
}

int run_script_to_binary(const std::string& script, const std::optional<std::string>& output) {
  std::optional<wml::script::Compiled> compiled;
  const Result<> done = attempt([&] {
    compiled = wml::script::compile(on_file(script, [&] { return script_bytes(script); }));
    if (compiled->size) write_output(output, compiled->unit);
  });
  if (!done) {
    print(stderr, one_file_failure_line(done.failure(), script));
    return 1;
  }
  if (compiled->size) return 0;
  print(stderr, wml::deck::render_text(script, wml::deck::script_report(*compiled)));
  print(stderr, "wmlconv: " + wml::shell_quoted(script) + ": not compiled\n");
  return 1;
}

}  // namespace wmlconv
