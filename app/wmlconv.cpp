// wmlconv: converts between the text a user has in the editor and the page file
// that Save writes of it, in batches and in scripts, through the editor's own code.

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "batch.h"
#include "conversion.h"
#include "deckcheck.h"
#include "inputs.h"
#include "result.h"
#include "wmlcore/fileio.h"
#include "wmlcore/names.h"
#include "wmlcore/pagestream.h"
#include "wmldeck/reader.h"
#include "wmli18n/messages.h"
#include "wmllsp/server.h"

namespace {

constexpr char kUsage[] =
    "usage: wmlconv --to-wap  [--utf8] [-o OUT] [TEXT]\n"
    "       wmlconv --to-text [--utf8] [-o OUT] [PAGE]\n"
    "       wmlconv --to-wap|--to-text [--utf8] [-j N] -d OUTDIR INPUT...\n"
    "       wmlconv --check [--charset NAME | --utf8] [--format=json] [--root DIR]\n"
    "                       [--limit BYTES[,BYTES...]] [-fmax-errors=N]\n"
    "                       [-fdiagnostics-column-unit=display|byte] [-fdiagnostics-column-origin=N] INPUT...\n"
    "       wmlconv --to-wbxml [--force] [--root DIR] [-o OUT] PAGE\n"
    "       wmlconv --lsp\n"
    "       wmlconv --help | --version\n";

// The help, in the user's language.
// clang-format off
constexpr char kHelp[] = N_(
    "Converts between editor text and WML page files, exactly as wmledit loads and saves them;\n"
    "checks decks and compiles them to WBXML.\n"
    "\n"
    "  --to-wap    TEXT (or standard input) is editor text: Windows-1251, any line breaks.\n"
    "              Writes the page file: Russian letters as references (\"&#x0430;\"),\n"
    "              line breaks CR LF. A zero byte in the text is an error.\n"
    "  --to-text   PAGE (or standard input) is a page file. Writes the text the editor shows:\n"
    "              read up to the first zero byte, references to letters, breaks CR LF.\n"
    "  --check     Checks each INPUT deck (a folder: its *.wml pages, as with -d) as published,\n"
    "              read as a WAP browser reads the file: in the encoding --charset gives,\n"
    "              else its byte order mark's, else its XML declaration's, else UTF-8.\n"
    "              Each fault a line PATH:LINE:COLUMN: error|warning: ..., then a line a\n"
    "              page with its counts and its size compiled to WBXML. The exit status\n"
    "              is 1 when any page has an error, 0 with warnings only. An INPUT \"-\" is\n"
    "              the deck on standard input, reported as \"-\".\n"
    "              A WMLScript file (*.wmls, in a folder too) is compiled by wmlsc, the\n"
    "              gateway's compiler: its faults the same way, then its compiled size.\n"
    "  --charset NAME  With --check: the decks are served in NAME (the charset of the\n"
    "              HTTP header), whatever they say: UTF-8, windows-1251, KOI8-R, ...\n"
    "  --format=json  With --check: the same as one JSON object a line, each column also\n"
    "              as \"byte_column\" and \"display_column\" (counted from 1).\n"
    "  -fdiagnostics-column-unit=display|byte  With --check: columns of the file as a\n"
    "              terminal shows it (the default: an East Asian wide character two, a\n"
    "              tab to the next stop of 8), or in its bytes, as Vim's quickfix wants.\n"
    "  -fdiagnostics-column-origin=N  With --check: the first column is N (default 1).\n"
    "  -fmax-errors=N  With --check: a page's report stops at its Nth error, and a note\n"
    "              counts what it leaves out (0, the default: no limit).\n"
    "  --limit BYTES[,BYTES...]  With --check: the phones' limits the compiled size is held\n"
    "              against, each a warning when it is over (default: 1397,1492,2048).\n"
    "  --root DIR  With --check or --to-wbxml: the site's root folder, which relative\n"
    "              links may not leave (default: the folder given, or the page's own).\n"
    "              A link that leads outside it is a warning, and is never opened.\n"
    "  --to-wbxml  Writes PAGE compiled to WBXML by the gateway's WML compiler, as it sends\n"
    "              it to a phone. A page that does not compile, or that has errors, gets\n"
    "              its --check report on standard error and nothing is written. A PAGE\n"
    "              \"-\" is the deck on standard input.\n"
    "              A WMLScript file (*.wmls) is compiled by wmlsc instead, into the\n"
    "              binary unit the gateway sends.\n"
    "  --force     With --to-wbxml: compile a page that has errors, as long as it compiles.\n"
    "  --lsp       Serve the Language Server Protocol on standard input and output: the\n"
    "              checker's diagnostics, completion, hover, links and card renames.\n"
    "  --utf8      The text side is UTF-8 instead of Windows-1251. On --to-wap, characters\n"
    "              Windows-1251 cannot hold are kept as their reference (\"&#x4E2D;\"),\n"
    "              a byte order mark at the start is dropped, and invalid UTF-8 is an error.\n"
    "              On --check, the inputs are such UTF-8 editor text, each judged as the\n"
    "              page --to-wap would store of it, not as published.\n"
    "  -o OUT, --output=OUT  Write to OUT instead of standard output (\"-\": standard\n"
    "              output). A file is replaced atomically; a device or a pipe\n"
    "              (/dev/null, /dev/stdout, a FIFO) is written as the bytes come.\n"
    "  -d OUTDIR   Convert every INPUT into OUTDIR under the same name: a file to\n"
    "              OUTDIR/<its name>, a folder's *.wml files (any case, in every folder\n"
    "              below it) to OUTDIR/<path below that folder>. Each failure is one\n"
    "              line on standard error and the other pages go on. Nothing is written\n"
    "              through a symbolic link below OUTDIR, nor read from inside it.\n"
    "  -j N        With -d: convert N pages at once (default: one a processor core).\n"
    "  --help, -h  Show this help.\n"
    "  --version, -V  Show the version.\n"
    "\n"
    "Input of any size is converted through a buffer of a fixed size. An output file is\n"
    "only ever replaced by a complete new one; on an error standard output may have\n"
    "had the part before it. An error names the file it is about (\"wmlconv: page.wml:\n"
    "File not found.\"). The exit status is 1 when anything failed, 2 for a wrong\n"
    "command line. An option takes its value as the next word or joined to it:\n"
    "\"-o OUT\", \"-oOUT\", \"--output=OUT\", \"-j8\".\n"
    "\n"
    "Examples:\n"
    "  printf 'Привет' | iconv -t cp1251 | wmlconv --to-wap\n"
    "  wmlconv --to-wap --utf8 -o page.wml page.txt\n"
    "  wmlconv --to-text --utf8 page.wml\n"
    "  wmlconv --to-wap --utf8 -d pages text\n"
    "  wmlconv --check pages\n"
    "  wmlconv --check --charset windows-1251 site\n"
    "  wmlconv --to-wbxml -o index.wmlc index.wml\n");
// clang-format on

using wmlconv::Conversion;
using wmlconv::Direction;
using wmlconv::ReportFormat;

// What a call does: one of the conversions, or one of the deck modes.
enum class Mode { Convert, Check, ToWbxml };

struct Options {
  Mode mode = Mode::Convert;
  Conversion conversion;
  ReportFormat format = ReportFormat::Text;
  std::optional<std::string> input;                // standard input when empty
  std::optional<std::string> output;               // standard output when empty
  std::optional<std::string> outdir;               // many pages in one call
  std::vector<std::string> inputs;                 // with -d
  std::string root;                                // with --check and --to-wbxml
  bool force = false;                              // with --to-wbxml
  std::optional<std::vector<std::size_t>> limits;  // with --check
  std::string charset;                             // with --check: the decks' encoding given from outside
  wml::deck::ColumnStyle columns;                  // with --check
  unsigned jobs = 0;
  // With --check: -fmax-errors=N.
  std::optional<std::size_t> max_errors;
};

// A wrong command line: exit status 2 with the usage line.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A pipe holds 64 KiB unless told otherwise, so each chunk written would wake the
// reader a dozen times and the two sides would take turns. One that holds less than
// a chunk is widened to a chunk, as far as the system lets it; a pipe already wider,
// or a file that is no pipe, stays as it is.
void widen_pipe(int fd) {
  const int wanted = static_cast<int>(wmlconv::kReadBuffer);
  const int now = ::fcntl(fd, F_GETPIPE_SZ);
  if (now >= 0 && now < wanted) ::fcntl(fd, F_SETPIPE_SZ, wanted);
}

// One input to the descriptor `fd` (standard output, or an output written as it
// comes, named `name`), as it comes.
void to_descriptor(const Options& opt, int fd, const std::string& name = {}) {
  widen_pipe(fd);
  if (!opt.input) widen_pipe(STDIN_FILENO);
  const std::unique_ptr<char[]> buffer(new char[wmlconv::kReadBuffer]);
  wml::InputFile in =
      opt.input
          ? wmlconv::on_file(
                *opt.input,
                [&] { return wmlconv::open_input(opt.conversion, *opt.input, wmlconv::finished_interrupted_save); })
          : wml::InputFile::stream(STDIN_FILENO);
  wml::SinkBuffer out([&](std::string_view bytes) { wmlconv::on_file(name, [&] { wml::write_all(fd, bytes); }); });
  wmlconv::on_file(opt.input.value_or(""), [&] {
    wmlconv::convert_output(opt.conversion, in, {buffer.get(), wmlconv::kReadBuffer}, out.sink());
  });
  out.flush();
}

void to_file(const Options& opt) {
  if (!opt.input) widen_pipe(STDIN_FILENO);
  const std::unique_ptr<char[]> buffer(new char[wmlconv::kReadBuffer]);
  wmlconv::convert_file(opt.conversion, opt.input.value_or(""), *opt.output, {buffer.get(), wmlconv::kReadBuffer});
}

unsigned parse_jobs(std::string_view arg) {
  unsigned n = 0;
  const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), n);
  if (ec != std::errc() || end != arg.data() + arg.size() || n == 0)
    throw UsageError(wml::translated("-j needs a number of pages"));
  return n;
}

// "1397,1492,2048": sizes in bytes, each at least 1, given in any order; smallest first.
std::vector<std::size_t> parse_limits(std::string_view arg) {
  std::vector<std::size_t> limits;
  for (std::size_t start = 0; start <= arg.size();) {
    const std::size_t comma = std::min(arg.find(',', start), arg.size());
    std::size_t n = 0;
    const char* first = arg.data() + start;
    const char* last = arg.data() + comma;
    const auto [end, ec] = std::from_chars(first, last, n);
    if (ec != std::errc() || end != last || n == 0)
      throw UsageError(wml::translated("--limit needs sizes in bytes, such as 1397,1492,2048"));
    limits.push_back(n);
    start = comma + 1;
  }
  std::sort(limits.begin(), limits.end());
  limits.erase(std::unique(limits.begin(), limits.end()), limits.end());
  return limits;
}

// The codes getopt_long gives the long options that have no letter.
enum LongOption : int {
  kToWap = 256,
  kToText,
  kCheck,
  kToWbxml,
  kFormat,
  kUtf8,
  kCharset,
  kRoot,
  kLimit,
  kForce,
};

constexpr option kLongOptions[] = {
    {"to-wap", no_argument, nullptr, kToWap},
    {"to-text", no_argument, nullptr, kToText},
    {"check", no_argument, nullptr, kCheck},
    {"to-wbxml", no_argument, nullptr, kToWbxml},
    {"format", required_argument, nullptr, kFormat},
    {"utf8", no_argument, nullptr, kUtf8},
    {"charset", required_argument, nullptr, kCharset},
    {"root", required_argument, nullptr, kRoot},
    {"limit", required_argument, nullptr, kLimit},
    {"force", no_argument, nullptr, kForce},
    {"output", required_argument, nullptr, 'o'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// "-" first: arguments that are no option come in their place, as code 1; ":" next:
// a missing value is told apart from an unknown option.
constexpr char kShortOptions[] = "-:hVo:d:j:f:";

// The option of getopt_long's code `code` as the user may have typed it, for a message.
std::string option_name(int code) {
  if (code > 0 && code < 256) return std::string("-") + static_cast<char>(code);
  for (const option& o : kLongOptions) {
    if (o.name && o.val == code) return std::string("--") + o.name;
  }
  return wml::translated("an option");
}

// The -f options of diagnostics: -fmax-errors=N, -fdiagnostics-column-unit=...,
// -fdiagnostics-column-origin=N; `value` is what follows the "-f".
void parse_f_option(std::string_view value, Options& opt, bool& have_columns) {
  const std::string_view arg = value;
  if (arg.starts_with("max-errors=")) {
    const std::string_view n = arg.substr(std::string_view("max-errors=").size());
    std::size_t errors = 0;
    const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), errors);
    if (n.empty() || ec != std::errc() || end != n.data() + n.size())
      throw UsageError(wml::translated("-fmax-errors= needs a number of errors"));
    opt.max_errors = errors;
  } else if (arg.starts_with("diagnostics-column-unit=")) {
    const std::string_view unit = arg.substr(arg.find('=') + 1);
    if (unit != "display" && unit != "byte")
      throw UsageError(wml::translated("-fdiagnostics-column-unit is display or byte"));
    opt.columns.unit = unit == "byte" ? wml::deck::ColumnUnit::Byte : wml::deck::ColumnUnit::Display;
    have_columns = true;
  } else if (arg.starts_with("diagnostics-column-origin=")) {
    const std::string_view n = arg.substr(arg.find('=') + 1);
    const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), opt.columns.origin);
    if (ec != std::errc() || end != n.data() + n.size() || n.empty() || opt.columns.origin < 0 ||
        opt.columns.origin > 1000000)
      throw UsageError(wml::translated("-fdiagnostics-column-origin needs a number of 0 or more"));
    have_columns = true;
  } else {
    throw UsageError(wml::translated("unknown option -f") + std::string(arg));
  }
}

// Returns the options, or nothing when --help or --version has been answered.
std::optional<Options> parse(int argc, char** argv) {
  Options opt;
  std::optional<Direction> direction;
  std::vector<std::string> inputs;
  bool stdin_input = false;
  bool have_jobs = false;
  bool have_format = false;
  bool have_utf8 = false;
  bool have_columns = false;
  // An input after "--", which getopt_long leaves at the end: a file name, even "-".
  const auto add_input = [&](std::string_view arg, bool dash_is_stdin) {
    if (arg.empty()) throw UsageError(wml::translated("empty input file name"));
    if (dash_is_stdin && arg == "-") {  // "-" is standard input
      stdin_input = true;
      inputs.emplace_back();
    } else {
      inputs.emplace_back(arg);
    }
  };
  opterr = 0;  // the messages are ours
  optind = 1;
  for (int code; (code = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1;) {
    const auto value = [&](const char* what) {
      if (optarg[0] == '\0')
        throw UsageError(wml::fill_in(wml::translated("{0} needs {1}"), {option_name(code), wml::translated(what)}));
      return std::string(optarg);
    };
    switch (code) {
      case 1:
        add_input(optarg, true);
        break;
      case 'h':
        std::fputs(kUsage, stdout);
        std::fputs("\n", stdout);
        std::fputs(wml::translated(kHelp), stdout);
        return std::nullopt;
      case 'V':
        std::fputs("wmlconv " WML_VERSION "\n", stdout);
        return std::nullopt;
      case kToWap:
      case kToText: {
        const Direction d = code == kToWap ? Direction::ToWap : Direction::ToText;
        if (direction && *direction != d)
          throw UsageError(wml::translated("--to-wap and --to-text exclude each other"));
        direction = d;
        break;
      }
      case kCheck:
      case kToWbxml: {
        const Mode m = code == kCheck ? Mode::Check : Mode::ToWbxml;
        if (opt.mode != Mode::Convert && opt.mode != m)
          throw UsageError(wml::translated("--check and --to-wbxml exclude each other"));
        opt.mode = m;
        break;
      }
      case kFormat:
        if (std::string_view(optarg) != "json") throw UsageError(wml::translated("--format takes json"));
        have_format = true;
        opt.format = ReportFormat::Json;
        break;
      case 'f':
        parse_f_option(optarg, opt, have_columns);
        break;
      case kUtf8:
        have_utf8 = true;
        opt.conversion.form = wml::TextForm::Utf8;
        break;
      case 'o':
        if (opt.output) throw UsageError(wml::translated("only one -o"));
        opt.output = value(N_("a file name"));
        break;
      case 'd':
        if (opt.outdir) throw UsageError(wml::translated("only one -d"));
        opt.outdir = value(N_("a value"));
        break;
      case kCharset:
        if (!opt.charset.empty()) throw UsageError(wml::translated("only one --charset"));
        opt.charset = value(N_("a value"));
        if (!wml::deck::readable_encoding(opt.charset))
          throw UsageError(wml::translated("--charset names no encoding this system reads: ") + opt.charset);
        break;
      case kRoot: {
        if (!opt.root.empty()) throw UsageError(wml::translated("only one --root"));
        opt.root = value(N_("a value"));
        std::error_code ec;
        if (!std::filesystem::is_directory(opt.root, ec))
          throw UsageError(wml::translated("--root needs a folder: ") + opt.root);
        break;
      }
      case kLimit:
        if (opt.limits) throw UsageError(wml::translated("only one --limit"));
        opt.limits = parse_limits(value(N_("a value")));
        break;
      case kForce:
        opt.force = true;
        break;
      case 'j':
        opt.jobs = parse_jobs(optarg);
        have_jobs = true;
        break;
      case ':':
        if (optopt == 'o') throw UsageError(wml::translated("-o needs a file name"));
        if (optopt == 'j') throw UsageError(wml::translated("-j needs a number of pages"));
        if (optopt == 'f') throw UsageError(wml::translated("unknown option -f"));
        throw UsageError(wml::fill_in(wml::translated("{0} needs a value"), {option_name(optopt)}));
      default:  // '?'
        if (optopt != 0)
          throw UsageError(wml::translated("unknown option -") + std::string(1, static_cast<char>(optopt)));
        throw UsageError(wml::translated("unknown option ") + std::string(argv[optind - 1]));
    }
  }
  for (int i = optind; i < argc; ++i) add_input(argv[i], false);

  if (opt.output && *opt.output == "-") opt.output.reset();  // "-" is standard output
  if (opt.mode != Mode::Convert) {
    const std::string mode = opt.mode == Mode::Check ? "--check" : "--to-wbxml";
    if (direction)
      throw UsageError(wml::fill_in(wml::translated("{0} and --to-wap or --to-text exclude each other"), {mode}));
    if (opt.outdir || have_jobs) throw UsageError(wml::fill_in(wml::translated("{0} does not take -d or -j"), {mode}));
    if (have_columns && opt.mode != Mode::Check)
      throw UsageError(wml::translated("-fdiagnostics-column-* go with --check"));
    if (!opt.charset.empty() && (opt.mode != Mode::Check || have_utf8))
      throw UsageError(wml::translated("--charset goes with --check, without --utf8"));
    if (opt.mode == Mode::Check) {
      if (opt.force) throw UsageError(wml::translated("--force goes with --to-wbxml"));
      if (opt.output) throw UsageError(wml::translated("--check writes its report to standard output, not to -o"));
      if (inputs.empty()) throw UsageError(wml::translated("--check needs at least one input"));
      opt.inputs = std::move(inputs);
    } else {
      if (have_utf8 || have_format) throw UsageError(wml::translated("--to-wbxml takes neither --utf8 nor --format"));
      if (opt.max_errors) throw UsageError(wml::translated("-fmax-errors goes with --check"));
      if (opt.limits) throw UsageError(wml::translated("--limit goes with --check"));
      if (inputs.size() != 1) throw UsageError(wml::translated("--to-wbxml needs one page"));
      opt.input = inputs.front();
    }
    return opt;
  }
  if (have_format) throw UsageError(wml::translated("--format goes with --check"));
  if (opt.max_errors) throw UsageError(wml::translated("-fmax-errors goes with --check"));
  if (opt.force) throw UsageError(wml::translated("--force goes with --to-wbxml"));
  if (opt.limits) throw UsageError(wml::translated("--limit goes with --check"));
  if (!opt.charset.empty()) throw UsageError(wml::translated("--charset goes with --check, without --utf8"));
  if (have_columns) throw UsageError(wml::translated("-fdiagnostics-column-* go with --check"));
  if (!opt.root.empty()) throw UsageError(wml::translated("--root goes with --check or --to-wbxml"));
  if (!direction) throw UsageError(wml::translated("--to-wap, --to-text, --check or --to-wbxml is needed"));
  opt.conversion.direction = *direction;
  if (opt.outdir) {
    if (opt.output) throw UsageError(wml::translated("-o and -d exclude each other"));
    if (inputs.empty()) throw UsageError(wml::translated("-d needs at least one input"));
    if (stdin_input) throw UsageError(wml::translated("-d converts files, not standard input"));
    opt.inputs = std::move(inputs);
  } else {
    if (have_jobs) throw UsageError(wml::translated("-j goes with -d"));
    if (inputs.size() > 1) throw UsageError(wml::translated("only one input file"));
    if (!inputs.empty() && !inputs.front().empty()) opt.input = inputs.front();
  }
  return opt;
}

void fail(const std::string& message) { std::fputs(("wmlconv: " + message + "\n").c_str(), stderr); }

}  // namespace

int main(int argc, char** argv) {
  wml::init_messages();
  // The language server takes no other option: the client configures it.
  if (argc == 2 && std::string_view(argv[1]) == "--lsp") return wml::lsp::serve_stdio();
  std::optional<Options> opt;
  try {
    opt = parse(argc, argv);
  } catch (const UsageError& e) {
    fail(e.what());
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (!opt) return std::fflush(stdout) == 0 ? 0 : 1;

  if (opt->mode == Mode::Check) {
    wmlconv::CheckRun run;
    run.inputs = opt->inputs;
    run.form = opt->conversion.form;
    run.charset = opt->charset;
    run.format = opt->format;
    run.columns = opt->columns;
    run.root = opt->root;
    run.max_errors = opt->max_errors.value_or(0);
    if (opt->limits) run.limits = *opt->limits;
    return wmlconv::run_check(run);
  }
  if (opt->mode == Mode::ToWbxml) {
    // A script compiles to its binary unit, a deck to WBXML.
    if (wmlconv::is_script_name(*opt->input)) return wmlconv::run_script_to_binary(*opt->input, opt->output);
    return wmlconv::run_to_wbxml(*opt->input, opt->output, opt->root, opt->force);
  }
  if (opt->outdir) return wmlconv::run_batch({opt->conversion, *opt->outdir, opt->inputs, opt->jobs});

  const wmlconv::Result<> converted = wmlconv::attempt([&] {
    if (!opt->output) {
      to_descriptor(*opt, STDOUT_FILENO);
    } else if (wmlconv::written_as_it_comes(*opt->output)) {
      const int fd = wmlconv::open_as_it_comes(*opt->output);
      to_descriptor(*opt, fd, *opt->output);
      if (::close(fd) != 0 && errno != EINTR)
        throw wmlconv::FileError(*opt->output, wmlconv::errno_failure(errno, *opt->output).message);
    } else {
      to_file(*opt);
    }
  });
  if (converted) return 0;
  std::fputs(wmlconv::one_file_failure_line(converted.failure()).c_str(), stderr);
  return 1;
}
