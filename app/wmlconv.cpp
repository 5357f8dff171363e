// wmlconv: converts between the text a user has in the editor and the page file
// that Save writes of it, in batches and in scripts, through the editor's own code.

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "wmlcore/codepage.h"
#include "wmlcore/convert.h"
#include "wmlcore/editor.h"
#include "wmlcore/fileio.h"
#include "wmlcore/pagefile.h"

namespace {

constexpr char kUsage[] =
    "usage: wmlconv --to-wap  [--utf8] [-o OUT] [TEXT]\n"
    "       wmlconv --to-text [--utf8] [-o OUT] [PAGE]\n"
    "       wmlconv --help | --version\n";

constexpr char kHelp[] =
    "Converts between editor text and WML page files, exactly as wmledit loads and saves them.\n"
    "\n"
    "  --to-wap    TEXT (or standard input) is editor text: Windows-1251, any line breaks.\n"
    "              Writes the page file: Russian letters as references (\"&#x0430;\"),\n"
    "              line breaks CR LF. A zero byte in the text is an error.\n"
    "  --to-text   PAGE (or standard input) is a page file. Writes the text the editor shows:\n"
    "              read up to the first zero byte, references to letters, breaks CR LF.\n"
    "  --utf8      The text side is UTF-8 instead of Windows-1251. On --to-wap, characters\n"
    "              Windows-1251 cannot hold are kept as their reference (\"&#x4E2D;\");\n"
    "              invalid UTF-8 is an error.\n"
    "  -o OUT      Write to OUT (replaced atomically) instead of standard output.\n"
    "  --help      Show this help.\n"
    "  --version   Show the version.\n"
    "\n"
    "On an error nothing is written; the message goes to standard error and the exit\n"
    "status is 1 (2 for a wrong command line).\n"
    "\n"
    "Examples:\n"
    "  printf 'Привет' | iconv -t cp1251 | wmlconv --to-wap\n"
    "  wmlconv --to-wap --utf8 -o page.wml page.txt\n"
    "  wmlconv --to-text --utf8 page.wml\n";

enum class Direction { ToWap, ToText };

struct Options {
  Direction direction = Direction::ToWap;
  bool utf8 = false;
  std::optional<std::string> input;   // standard input when empty
  std::optional<std::string> output;  // standard output when empty
};

// A wrong command line: exit status 2 with the usage line.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A failure that is not a file step's, such as a zero byte in the text.
struct ConvError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A load or save that first finished an interrupted save of a page says so in one line.
void finished(const std::string& page) {
  std::fputs(("wmlconv: finished an interrupted save of " + page + "\n").c_str(), stderr);
}

// The editor text into the page file, as Save writes it.
void to_wap(const Options& opt) {
  std::string text = opt.input ? wml::read_file(*opt.input) : wml::read_all(STDIN_FILENO);
  if (const auto zero = text.find('\0'); zero != std::string::npos) {
    throw ConvError("zero byte at offset " + std::to_string(zero) + ": editor text cannot hold one");
  }
  if (opt.utf8) text = wml::utf8_to_cp1251(text);

  wml::StringEditor source;
  source.setTextCrLf(text);  // the editor holds its line breaks as CR LF
  text = std::string();      // the editor has its own copy

  std::string buffer;
  if (opt.output) {
    wml::writefile(*opt.output, source, buffer, finished);
  } else {
    wml::ansi2wap(source, buffer);
    wml::write_all(STDOUT_FILENO, buffer);
  }
}

// The page file into the text the editor shows of it, as loading puts it there.
void to_text(const Options& opt) {
  wml::StringEditor source;
  std::string buffer;
  if (opt.input) {
    wml::loadfile(*opt.input, buffer, source, finished);
  } else {
    buffer = wml::read_all(STDIN_FILENO);
    wml::load_page(buffer, source);
  }

  std::string text = source.takeText();
  if (opt.utf8) text = wml::cp1251_to_utf8(text);

  if (opt.output) {
    wml::write_page(*opt.output, text, finished);
  } else {
    wml::write_all(STDOUT_FILENO, text);
  }
}

// Returns the options, or nothing when --help or --version has been answered.
std::optional<Options> parse(int argc, char** argv) {
  Options opt;
  std::optional<Direction> direction;
  bool have_input = false;
  bool options_done = false;  // after "--" every argument is a file name
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool option = !options_done && arg.size() > 1 && arg[0] == '-';
    if (!option) {
      if (have_input) throw UsageError("only one input file");
      if (arg.empty()) throw UsageError("empty input file name");
      have_input = true;
      if (options_done || arg != "-") opt.input = std::string(arg);  // "-" is standard input
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "--help") {
      std::fputs(kUsage, stdout);
      std::fputs("\n", stdout);
      std::fputs(kHelp, stdout);
      return std::nullopt;
    } else if (arg == "--version") {
      std::fputs("wmlconv " WML_VERSION "\n", stdout);
      return std::nullopt;
    } else if (arg == "--to-wap" || arg == "--to-text") {
      const Direction d = arg == "--to-wap" ? Direction::ToWap : Direction::ToText;
      if (direction && *direction != d) throw UsageError("--to-wap and --to-text exclude each other");
      direction = d;
    } else if (arg == "--utf8") {
      opt.utf8 = true;
    } else if (arg == "-o") {
      if (opt.output) throw UsageError("only one -o");
      if (i + 1 >= argc || argv[i + 1][0] == '\0') throw UsageError("-o needs a file name");
      opt.output = argv[++i];
    } else {
      throw UsageError("unknown option " + std::string(arg));
    }
  }
  if (!direction) throw UsageError("--to-wap or --to-text is needed");
  opt.direction = *direction;
  return opt;
}

void fail(const std::string& message) { std::fputs(("wmlconv: " + message + "\n").c_str(), stderr); }

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> opt;
  try {
    opt = parse(argc, argv);
  } catch (const UsageError& e) {
    fail(e.what());
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (!opt) return std::fflush(stdout) == 0 ? 0 : 1;

  try {
    if (opt->direction == Direction::ToWap) {
      to_wap(*opt);
    } else {
      to_text(*opt);
    }
  } catch (const wml::IoError& e) {
    fail(wml::error_box_text(e.what()));  // the very text of the editor's error box
    return 1;
  } catch (const wml::Utf8Error& e) {
    fail(e.what());
    return 1;
  } catch (const ConvError& e) {
    fail(e.what());
    return 1;
  } catch (const std::bad_alloc&) {
    fail("Out of memory.");
    return 1;
  }
  return 0;
}
