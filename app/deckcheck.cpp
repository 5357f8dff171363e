#include "deckcheck.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <variant>

#include "conversion.h"
#include "inputs.h"
#include "result.h"
#include "wmlcore/fileio.h"
#include "wmlcore/ioerror.h"
#include "wmlcore/pagefile.h"
#include "wmldeck/check.h"
#include "wmldeck/compile.h"
#include "wmldeck/reader.h"

namespace wmlconv {
namespace {

// The text the editor holds of the input at `path`: a page file as loading reads it,
// or UTF-8 text as --to-wap --utf8 stores it and loading then reads that page.
std::string editor_text(const std::string& path, wml::TextForm form) {
  const std::unique_ptr<char[]> buffer(new char[kReadBuffer]);
  std::string out;
  const wml::Sink append = [&out](std::string_view bytes) { out.append(bytes); };
  if (form == wml::TextForm::Utf8) {
    // Each piece of the page is loaded as it is stored, so the whole page, up to eight
    // bytes a letter, is never held.
    wml::InputFile in = wml::InputFile::any(path);
    wml::TextToPage to_page(wml::TextForm::Utf8);
    wml::PageToText to_text(wml::TextForm::Cp1251);
    wml::convert_input(in, to_page, {buffer.get(), kReadBuffer},
                       [&](std::string_view page) { to_text.convert(page, false, append); });
    to_text.convert(std::string_view(""), true, append);  // the page ends
    return out;
  }
  wml::InputFile in = wml::InputFile::page(path, finished_interrupted_save);
  wml::convert_page(in, wml::TextForm::Cp1251, {buffer.get(), kReadBuffer}, append);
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

}  // namespace

int run_check(const CheckRun& run) {
  bool failed = false;
  wml::deck::LinkedPages linked;  // each read once in the run
  for (const std::string& input : run.inputs) {
    // The site of the pages a folder holds is that folder; of a page given alone,
    // the page's own folder.
    std::string root = run.root;
    std::error_code ec;
    if (root.empty() && std::filesystem::is_directory(input, ec)) root = input;
    for (const InputPage& page : find_input_pages({input})) {
      Result<> checked = page.readable;
      if (checked) {
        checked = attempt([&] {
          wml::deck::CheckOptions options;
          options.page_path = page.path;
          options.root = root;
          options.linked = &linked;
          wml::deck::Report report;
          if (run.form == wml::TextForm::Utf8) {
            // The pages it links to are UTF-8 text beside it too.
            options.read_page = linked_utf8_text;
            report = wml::deck::check(editor_text(page.path, run.form), options);
          } else {
            // As published: the page and those it links to read as a phone reads them.
            wml::InputFile in = wml::InputFile::page(page.path, finished_interrupted_save);
            const wml::deck::Reading reading = wml::deck::read_deck(file_bytes(in), run.charset);
            options.reading = &reading;
            options.read_page = [&run](const std::string& path, std::size_t limit) {
              return linked_published(path, limit, run.charset);
            };
            report = wml::deck::check(reading.text, options);
          }
          print(stdout, run.format == ReportFormat::Json ? wml::deck::render_json(page.path, report, run.columns)
                                                         : wml::deck::render_text(page.path, report, run.columns));
          if (report.errors() > 0) failed = true;
        });
      }
      if (!checked) {
        std::fflush(stdout);
        print(stderr, failure_line(page.path, checked.failure()));
        failed = true;
      }
    }
  }
  return failed ? 1 : 0;
}

int run_to_wbxml(const std::string& page, const std::optional<std::string>& output, const std::string& root) {
  wml::deck::Reading reading;
  bool compiled = false;
  const Result<> done = attempt([&] {
    // Read as --check reads it, as a phone reads the file.
    wml::InputFile in = wml::InputFile::page(page, finished_interrupted_save);
    reading = wml::deck::read_deck(file_bytes(in));
    const wml::deck::Parsed parsed = wml::deck::parse(reading.text);
    if (parsed.fatal) return;
    const auto result = wml::deck::compile(parsed.deck);
    const auto* bytes = std::get_if<std::string>(&result);
    if (!bytes) return;
    compiled = true;
    if (output) {
      wml::write_page(*output, *bytes, finished_interrupted_save);
    } else {
      wml::write_all(STDOUT_FILENO, *bytes);
    }
  });
  if (!done) {
    print(stderr, "wmlconv: " + done.failure().message + "\n");
    return 1;
  }
  if (compiled) return 0;
  // Why it does not compile, in the words of the checker's report.
  wml::deck::CheckOptions options;
  options.page_path = page;
  options.root = root;
  options.reading = &reading;
  print(stderr, wml::deck::render_text(page, wml::deck::check(reading.text, options)));
  return 1;
}

}  // namespace wmlconv
