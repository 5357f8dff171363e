#include "deckcheck.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <variant>

#include "batch.h"
#include "conversion.h"
#include "wmlcore/fileio.h"
#include "wmlcore/ioerror.h"
#include "wmlcore/names.h"
#include "wmlcore/pagefile.h"
#include "wmldeck/check.h"
#include "wmldeck/compile.h"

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

void print(std::FILE* to, const std::string& s) { std::fwrite(s.data(), 1, s.size(), to); }

}  // namespace

int run_check(const CheckRun& run) {
  bool failed = false;
  for (const InputPage& page : find_input_pages(run.inputs)) {
    std::string failure = page.failure;
    if (failure.empty()) {
      failure = failure_of([&] {
        wml::deck::CheckOptions options;
        options.page_path = page.path;
        if (run.form == wml::TextForm::Utf8) {
          // The pages it links to are UTF-8 text beside it too.
          options.read_page = [](const std::string& path) -> std::optional<std::string> {
            std::error_code ec;
            if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
            std::optional<std::string> text;
            if (failure_of([&] { text = editor_text(path, wml::TextForm::Utf8); }).empty()) return text;
            return std::nullopt;
          };
        }
        const wml::deck::Report report = wml::deck::check(editor_text(page.path, run.form), options);
        print(stdout, run.format == ReportFormat::Json ? wml::deck::render_json(page.path, report)
                                                       : wml::deck::render_text(page.path, report));
        if (report.errors() > 0) failed = true;
      });
    }
    if (!failure.empty()) {
      std::fflush(stdout);
      print(stderr, "wmlconv: " + wml::shell_quoted(page.path) + ": " + failure + "\n");
      failed = true;
    }
  }
  return failed ? 1 : 0;
}

int run_to_wbxml(const std::string& page, const std::optional<std::string>& output) {
  std::string text;
  bool compiled = false;
  std::string failure = failure_of([&] {
    text = editor_text(page, wml::TextForm::Cp1251);
    const wml::deck::Parsed parsed = wml::deck::parse(text);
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
  if (!failure.empty()) {
    print(stderr, "wmlconv: " + failure + "\n");
    return 1;
  }
  if (compiled) return 0;
  // Why it does not compile, in the words of the checker's report.
  wml::deck::CheckOptions options;
  options.page_path = page;
  print(stderr, wml::deck::render_text(page, wml::deck::check(text, options)));
  return 1;
}

}  // namespace wmlconv
