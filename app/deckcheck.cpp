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
#include <span>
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
#include "wmli18n/messages.h"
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
  std::optional<wml::deck::PageStart> start;
  const Result<> read = attempt([&] { start = wml::deck::read_published_start(path, limit, charset); });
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

// A page read and parsed, waiting for the check of its batch: what its check looks
// at stays here, in place, until then.
struct ReadPage {
  PageCheck out;
  bool waiting = false;  // for the deck check; a script, or a page not read, is done
  std::string text;      // UTF-8 editor text, as the page it stores is loaded
  wml::deck::Reading reading;
  wml::deck::CheckOptions options;
  wml::deck::Parsed parsed;
  std::string_view checked_text() const { return options.reading ? std::string_view(reading.text) : text; }
};

void render(const CheckRun& run, PageCheck& out, const wml::deck::Report& report) {
  out.report = run.format == ReportFormat::Json ? wml::deck::render_json(out.path, report, run.columns)
                                                : wml::deck::render_text(out.path, report, run.columns);
  out.errors = report.errors() > 0;
}

// Reads `page` into `into`: a script is checked there and then; a deck is parsed and
// left waiting. `alone`: no other page is checked meanwhile.
void read_page(const CheckRun& run, const InputPage& page, const std::string& root, wml::deck::LinkedPages& linked,
               bool alone, ReadPage& into) {
  PageCheck& out = into.out;
  out.path = page.path;
  out.checked = page.readable;
  if (!out.checked) return;
  out.checked = attempt([&] {
    if (is_script_name(page.path)) {
      wml::deck::Report report = wml::deck::check_script(script_bytes(page.path));
      report.limits = run.limits;
      render(run, out, report);
      return;
    }
    wml::deck::CheckOptions& options = into.options;
    options.page_path = page.path;
    options.root = root;
    options.linked = &linked;
    options.max_errors = run.max_errors;
    options.limits = run.limits;
    options.passes_side_by_side = alone;
    if (run.form == wml::TextForm::Utf8) {
      // The pages it links to are UTF-8 text beside it too.
      options.read_page = linked_utf8_text;
      wml::InputFile in = page.standard_input ? wml::InputFile::stream(STDIN_FILENO) : wml::InputFile::any(page.path);
      const std::string bytes = file_bytes(in);
      if (wml::valid_utf8(bytes)) {
        into.text = editor_text_of_utf8(bytes);
      } else {
        // Text that is not UTF-8 stores no page: it is judged as the deck it reads
        // as, each byte that is not UTF-8 an error of the text at its place.
        into.reading = wml::deck::read_deck(bytes, "UTF-8", "--utf8");
        options.reading = &into.reading;
        options.utf8_text = true;
      }
    } else {
      // As published: the page and those it links to read as a phone reads them.
      wml::InputFile in = open_page(page.path, page.standard_input);
      into.reading = wml::deck::read_deck(file_bytes(in), run.charset);
      options.reading = &into.reading;
      options.read_page = [&run](const std::string& path, std::size_t limit) {
        return linked_published(path, limit, run.charset);
      };
    }
    into.parsed = wml::deck::parse(into.checked_text());
    into.waiting = true;
  });
}

// Checks the decks waiting among `pages` together, so that one child of the gateway's
// compiler compiles them all in one exchange, and lets go of what was read for them.
void check_waiting(const CheckRun& run, std::span<ReadPage> pages) {
  std::vector<wml::deck::PageToCheck> decks;
  for (ReadPage& page : pages)
    if (page.waiting) decks.push_back({page.checked_text(), &page.parsed, &page.options});
  const Result<> together = attempt([&] {
    const std::vector<wml::deck::Report> reports = wml::deck::check_each(decks);
    std::size_t k = 0;
    for (ReadPage& page : pages)
      if (page.waiting) render(run, page.out, reports[k++]);
  });
  for (ReadPage& page : pages) {
    // When the batch failed, each deck is checked alone, so that only the page that
    // fails is failed.
    if (!together && page.waiting) {
      page.out.checked = attempt(
          [&] { render(run, page.out, wml::deck::check_parsed(page.checked_text(), page.parsed, page.options)); });
    }
    page.text = {};
    page.reading = {};
    page.parsed = {};
  }
}

// The checks of `pages`, in their order, their decks checked together as far as they
// are small: once the pages read hold a MiB of text, those are checked before the
// next is read, so that a batch of large pages holds no more than one at a time.
std::vector<PageCheck> check_batch(const CheckRun& run, std::span<const InputPage> pages, const std::string& root,
                                   wml::deck::LinkedPages& linked, bool alone) {
  constexpr std::size_t kBatchText = std::size_t{1} << 20;
  std::vector<ReadPage> read(pages.size());
  std::size_t first = 0, text = 0;  // the first page not checked, and the text read since
  for (std::size_t i = 0; i < pages.size(); ++i) {
    read_page(run, pages[i], root, linked, alone, read[i]);
    text += read[i].checked_text().size();
    if (text < kBatchText && i + 1 < pages.size()) continue;
    check_waiting(run, std::span(read).subspan(first, i + 1 - first));
    first = i + 1;
    text = 0;
  }
  std::vector<PageCheck> out;
  out.reserve(pages.size());
  for (ReadPage& page : read) out.push_back(std::move(page.out));
  return out;
}

// Checks `pages` on up to one thread a core, each worker taking a batch of pages at a
// time, with the linked pages it has read, and hands each page's check to `done` in
// the order of the pages, while the workers run at most a window of pages ahead of it.
void check_pages(const CheckRun& run, const std::vector<InputPage>& pages, const std::string& root,
                 const std::function<void(PageCheck&)>& done) {
  const std::size_t threads = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), pages.size());
  // Enough batches for every worker to have a few, none of more than this.
  constexpr std::size_t kBatch = 16;
  const std::size_t batch = std::clamp<std::size_t>(pages.size() / (4 * std::max<std::size_t>(threads, 1)), 1, kBatch);
  if (threads <= 1) {
    wml::deck::LinkedPages linked;  // each read once in the run
    for (std::size_t i = 0; i < pages.size(); i += batch) {
      const std::size_t n = std::min(batch, pages.size() - i);
      for (PageCheck& c : check_batch(run, std::span(pages).subspan(i, n), root, linked, true)) done(c);
    }
    return;
  }
  constexpr std::size_t kWindow = 1024;
  std::vector<std::optional<PageCheck>> slots(kWindow);
  std::mutex mutex;
  std::condition_variable room;   // for a worker: the window moved on
  std::condition_variable ready;  // for the printer: the next page's check is in
  std::size_t next = 0;           // the next page a worker takes
  std::size_t printed = 0;        // pages handed to `done`
  std::size_t waiting = 0;        // workers waiting for room
  auto work = [&] {
    wml::deck::LinkedPages linked;
    std::unique_lock lock(mutex);
    for (;;) {
      ++waiting;
      room.wait(lock, [&] { return next == pages.size() || next < printed + kWindow; });
      --waiting;
      if (next == pages.size()) return;
      const std::size_t i = next;
      const std::size_t n = std::min({batch, pages.size() - i, printed + kWindow - i});
      next += n;
      lock.unlock();
      std::vector<PageCheck> checks = check_batch(run, std::span(pages).subspan(i, n), root, linked, false);
      lock.lock();
      for (std::size_t k = 0; k < n; ++k) slots[(i + k) % kWindow] = std::move(checks[k]);
      if (i == printed) ready.notify_one();
    }
  };
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < threads; ++t) workers.emplace_back(work);
  {
    std::vector<PageCheck> in_order;
    std::unique_lock lock(mutex);
    while (printed < pages.size()) {
      ready.wait(lock, [&] { return slots[printed % kWindow].has_value(); });
      // Every check that is in, in order, taken at once.
      while (printed < pages.size() && slots[printed % kWindow]) {
        in_order.push_back(std::move(*slots[printed % kWindow]));
        slots[printed % kWindow].reset();
        ++printed;
      }
      if (waiting > 0) room.notify_all();
      lock.unlock();
      for (PageCheck& c : in_order) done(c);
      in_order.clear();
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
    const bool folder = !input.empty() && std::filesystem::is_directory(input, ec);
    if (root.empty() && folder) root = input;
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
    print(stderr, "wmlconv: " + name + ": " +
                      wml::translated("not compiled, since the deck has errors (--force compiles it)") + "\n");
  } else if (!not_compiled.empty()) {
    // The gateway's compiler refused the file's own bytes (an encoding it does not
    // know, say): its words say why.
    print(stderr, "wmlconv: " + name + ": " + wml::translated("not compiled:") + " " + not_compiled + "\n");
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
  print(stderr, "wmlconv: " + wml::shell_quoted(script) + ": " + wml::translated("not compiled") + "\n");
  return 1;
}

}  // namespace wmlconv
