// Runs the built wmlconv as a user would: arguments, standard input, files in a
// temporary folder, and what comes out on standard output, standard error and exit.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "wmlcore/editor.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::literals;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Result {
  int status = -1;  // the exit status, -1 when killed by a signal
  std::string out;
  std::string err;
};

class Wmlconv : public testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::path(testing::TempDir()) / "wmlconv-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  // Runs wmlconv with `args`, `input` on its standard input.
  Result run(const std::vector<std::string>& args, std::string_view input = {}) {
    const fs::path in = dir / ".stdin";
    write_file(in, input);
    Result r = run_from(args, in);
    fs::remove(in);
    return r;
  }

  // Runs wmlconv with `args`, the file at `in` on its standard input, and standard
  // error on `err_fd` when given. A run that has not ended after 30 seconds is
  // killed and fails the test.
  Result run_from(const std::vector<std::string>& args, const fs::path& in, int err_fd = -1) {
    const fs::path out = dir / ".stdout", err = dir / ".stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err_fd >= 0) {
      posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    } else {
      posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }

    std::vector<std::string> argv_s{WMLCONV};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    Result r;
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, WMLCONV, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << "cannot start " << WMLCONV;
    if (rc != 0) return r;
    int wstatus = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waitpid(pid, &wstatus, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &wstatus, 0);
        ADD_FAILURE() << "wmlconv did not end";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    r.out = read_file(out);
    r.err = read_file(err);
    fs::remove(out);
    fs::remove(err);
    return r;
  }

  // The files a run left in the folder.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
  }

  fs::path dir;
};

constexpr std::string_view kPrivetCp1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
constexpr std::string_view kPrivetWap = "&#x041F;&#x0440;&#x0438;&#x0432;&#x0435;&#x0442;";

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::string_view in;
  int status;
  std::string_view out;
  std::string_view err_has;  // a part of standard error; empty means none at all
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Conversions : public Wmlconv, public testing::WithParamInterface<Case> {};

// Each row is one thing a script relies on: the exact bytes out, or the error,
// its exit status and nothing on standard output.
TEST_P(Conversions, GiveTheBytesAndStatusOfTheRow) {
  const Case& c = GetParam();
  const Result r = run(c.args, c.in);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  if (c.err_has.empty()) {
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Conversions,
    testing::Values(
        Case{"to_wap_letters", {"--to-wap"}, kPrivetCp1251, 0, kPrivetWap, ""},
        Case{"to_text_letters", {"--to-text"}, kPrivetWap, 0, kPrivetCp1251, ""},
        Case{"to_wap_from_stdin_dash", {"--to-wap", "-"}, "\xE0", 0, "&#x0430;", ""},
        Case{"to_wap_empty", {"--to-wap"}, "", 0, "", ""}, Case{"to_text_empty", {"--to-text"}, "", 0, "", ""},
        Case{"to_wap_utf8_keeps_gear_as_reference",
             {"--to-wap", "--utf8"},
             "Привет ⚙",
             0,
             "&#x041F;&#x0440;&#x0438;&#x0432;&#x0435;&#x0442; &#x2699;",
             ""},
        Case{"to_wap_utf8_beyond_bmp", {"--utf8", "--to-wap"}, "😀Ё", 0, "&#x1F600;&#x0401;", ""},
        Case{"to_text_utf8",
             {"--to-text", "--utf8"},
             "&#x0401;&#x043B;&#x043A;&#x0430; &#x2699;",
             0,
             "Ёлка &#x2699;",
             ""},
        Case{"to_wap_other_bytes_unchanged", {"--to-wap"}, "\xB9 \xAB\xBF\xBB <&>", 0, "\xB9 \xAB\xBF\xBB <&>", ""},
        Case{"to_wap_breaks_made_crlf", {"--to-wap"}, "a\nb\rc\r\nd\n\re", 0, "a\r\nb\r\nc\r\nd\r\n\r\ne", ""},
        Case{"to_text_breaks_made_crlf", {"--to-text"}, "a\nb\r", 0, "a\r\nb\r\n", ""},
        Case{"to_text_stops_at_zero_byte", {"--to-text"}, "&#x0430;\0&#x0431;"sv, 0, "\xE0", ""},
        Case{"to_text_near_miss_references_stay",
             {"--to-text"},
             "&#x043a;&#X0430;&#x430;",
             0,
             "&#x043a;&#X0430;&#x430;",
             ""},
        Case{"to_wap_zero_byte", {"--to-wap"}, "ab\0c"sv, 1, "", "wmlconv: zero byte at offset 2"},
        Case{"to_wap_utf8_drops_byte_order_mark",
             {"--to-wap", "--utf8"},
             "\xEF\xBB\xBF<?xml?>\xD0\xB0",
             0,
             "<?xml?>&#x0430;",
             ""},
        Case{
            "to_wap_keeps_byte_order_mark_bytes_without_utf8", {"--to-wap"}, "\xEF\xBB\xBF", 0, "&#x043F;\xBB\xBF", ""},
        Case{"to_wap_utf8_zero_byte_counts_the_mark", {"--to-wap", "--utf8"}, "\xEF\xBB\xBF\0"sv, 1, "", "offset 3"},
        Case{"to_wap_invalid_utf8", {"--to-wap", "--utf8"}, "ok\xC0\xAF", 1, "", "at byte 2"},
        Case{"to_wap_truncated_utf8", {"--to-wap", "--utf8"}, "Пр\xD0", 1, "", "at byte 4"},
        Case{"bad_option", {"--to-wap", "--frobnicate"}, "", 2, "", "usage: wmlconv"},
        Case{"no_direction", {}, "", 2, "", "usage: wmlconv"},
        Case{"both_directions", {"--to-wap", "--to-text"}, "", 2, "", "usage: wmlconv"},
        Case{"o_without_name", {"--to-wap", "-o"}, "", 2, "", "usage: wmlconv"},
        Case{"two_inputs", {"--to-text", "a.wml", "b.wml"}, "", 2, "", "usage: wmlconv"},
        Case{"outdir_without_inputs", {"--to-text", "-d", "out"}, "", 2, "", "usage: wmlconv"},
        Case{"outdir_and_output", {"--to-text", "-d", "out", "-o", "x", "a.wml"}, "", 2, "", "usage: wmlconv"},
        Case{"outdir_from_stdin", {"--to-text", "-d", "out", "-"}, "", 2, "", "usage: wmlconv"},
        Case{"jobs_without_outdir", {"--to-text", "-j", "2"}, "", 2, "", "usage: wmlconv"},
        Case{"jobs_not_a_number", {"--to-text", "-j", "x", "-d", "out", "a.wml"}, "", 2, "", "usage: wmlconv"},
        Case{"jobs_zero", {"--to-text", "-j", "0", "-d", "out", "a.wml"}, "", 2, "", "usage: wmlconv"},
        Case{"check_without_inputs", {"--check"}, "", 2, "", "usage: wmlconv"},
        Case{"check_with_output", {"--check", "-o", "x", "a.wml"}, "", 2, "", "usage: wmlconv"},
        Case{"check_with_conversion", {"--check", "--to-wap", "a.wml"}, "", 2, "", "usage: wmlconv"},
        Case{"format_without_check", {"--to-wap", "--format=json"}, "", 2, "", "usage: wmlconv"},
        Case{"check_and_to_wbxml", {"--check", "--to-wbxml", "a.wml"}, "", 2, "", "usage: wmlconv"},
        Case{"charset_unknown", {"--check", "--charset", "x-no-such", "a.wml"}, "", 2, "", "x-no-such"},
        Case{"charset_with_utf8", {"--check", "--charset", "KOI8-R", "--utf8", "a.wml"}, "", 2, "", "usage: wmlconv"},
        Case{"charset_without_check", {"--to-text", "--charset", "KOI8-R"}, "", 2, "", "usage: wmlconv"},
        Case{"charset_with_to_wbxml", {"--to-wbxml", "--charset", "KOI8-R", "a.wml"}, "", 2, "", "usage: wmlconv"},
        Case{"to_wbxml_without_page", {"--to-wbxml"}, "", 2, "", "usage: wmlconv"},
        Case{"to_wbxml_two_pages", {"--to-wbxml", "a.wml", "b.wml"}, "", 2, "", "usage: wmlconv"},
        Case{"to_wbxml_utf8", {"--to-wbxml", "--utf8", "a.wml"}, "", 2, "", "usage: wmlconv"},
        Case{"max_errors_without_check", {"--to-wap", "-fmax-errors=3"}, "", 2, "", "usage: wmlconv"},
        Case{"max_errors_not_a_number", {"--check", "-fmax-errors=x", "a.wml"}, "", 2, "", "usage: wmlconv"},
        Case{"max_errors_empty", {"--check", "-fmax-errors=", "a.wml"}, "", 2, "", "usage: wmlconv"}),
    [](const auto& p) { return std::string(p.param.name); });

// The one-line check a user would type first, through a real shell and iconv.
TEST_F(Wmlconv, ShellPipelineFromIconvPrintsTheReferences) {
  if (std::system("command -v iconv >/dev/null 2>&1") != 0) GTEST_SKIP() << "no iconv";
  const std::string cmd = "printf 'Привет' | iconv -f UTF-8 -t CP1251 | '" WMLCONV "' --to-wap";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(out, kPrivetWap);
}

// --help and --version answer on standard output and succeed.
TEST_F(Wmlconv, HelpAndVersionSucceed) {
  const Result help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: wmlconv"), std::string::npos);
  EXPECT_NE(help.out.find("--utf8"), std::string::npos);
  const Result version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "wmlconv " WML_VERSION "\n");
}

// The usage the program prints, on --help and after a wrong command line, is the
// one the README gives, word for word.
TEST_F(Wmlconv, UsageIsTheReadmes) {
  const Result help = run({"--help"});
  const std::string usage = help.out.substr(0, help.out.find("\n\n") + 1);
  EXPECT_EQ(usage.rfind("usage: wmlconv", 0), 0u) << help.out;
  EXPECT_NE(read_file(WML_README).find("```\n" + usage + "```\n"), std::string::npos) << usage;
  const Result wrong = run({"--frobnicate"});
  EXPECT_EQ(wrong.err, "wmlconv: unknown option --frobnicate\n" + usage);
}

// -o writes the same bytes as standard output, and --to-text of the file
// written loads it as the editor would.
TEST_F(Wmlconv, OutputFileHoldsWhatStandardOutputWould) {
  const fs::path page = dir / "page.wml", text = dir / "page.txt";
  ASSERT_EQ(run({"--to-wap", "-o", page.string()}, "\xCF\xF0\xE8\n\xE2\xE5\xF2").status, 0);
  EXPECT_EQ(read_file(page), "&#x041F;&#x0440;&#x0438;\r\n&#x0432;&#x0435;&#x0442;");
  ASSERT_EQ(run({"--to-text", "--utf8", "-o", text.string(), page.string()}).status, 0);
  EXPECT_EQ(read_file(text), "При\r\nвет");
}

// A failed conversion must not touch the target: an old page stays byte for
// byte, and no temporary file is left beside it.
TEST_F(Wmlconv, FailedConversionLeavesTheTargetUntouched) {
  const fs::path page = dir / "page.wml";
  write_file(page, "old page");
  for (const auto& [args, input] : {std::pair{std::vector<std::string>{"--to-wap"}, "a\0b"sv},
                                    std::pair{std::vector<std::string>{"--to-wap", "--utf8"}, "a\xFF"sv}}) {
    auto with_o = args;
    with_o.insert(with_o.end(), {"-o", page.string()});
    const Result r = run(with_o, input);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(read_file(page), "old page");
    EXPECT_EQ(files(), std::vector<std::string>{"page.wml"});
  }
}

// The messages are the editor's error box texts, full stop included, after the file
// each is about: the input's or the output's.
TEST_F(Wmlconv, FileErrorsShowTheEditorsMessage) {
  const std::string missing = (dir / "missing.wml").string();
  const std::string no_folder = (dir / "no-folder" / "page.wml").string();
  for (const char* direction : {"--to-text", "--to-wap"}) {
    const Result r = run({direction, missing});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "wmlconv: " + missing + ": File not found.\n") << direction;
    EXPECT_EQ(r.out, "");
  }
  const Result folder = run({"--to-text", no_folder});
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.err, "wmlconv: " + no_folder + ": Invalid filename.\n");
  const Result target = run({"--to-wap", "-o", no_folder}, "a");
  EXPECT_EQ(target.status, 1);
  EXPECT_EQ(target.err, "wmlconv: " + no_folder + ": Invalid filename.\n");
  const fs::path text = dir / "text.txt";
  write_file(text, "a\0b"sv);
  const Result fault = run({"--to-wap", "-o", (dir / "page.wml").string(), text.string()});
  EXPECT_EQ(fault.err, "wmlconv: " + text.string() + ": zero byte at offset 1: editor text cannot hold one\n");
}

// An option's value is the next word or joined to it, long options as --NAME=VALUE;
// -h and -V are --help and --version; after "--" even "-" is a file's name.
TEST_F(Wmlconv, OptionsTakeTheirValuesJoinedOrApart) {
  const fs::path text = dir / "t.txt";
  write_file(text, kPrivetCp1251);
  for (const auto& args : {std::vector<std::string>{"--to-wap", "-o", (dir / "a.wml").string(), text.string()},
                           {"--to-wap", "-o" + (dir / "a.wml").string(), text.string()},
                           {"--to-wap", "--output=" + (dir / "a.wml").string(), text.string()},
                           {"--to-wap", "--output", (dir / "a.wml").string(), text.string()}}) {
    fs::remove(dir / "a.wml");
    const Result r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "a.wml"), kPrivetWap) << args[1];
  }
  const Result jobs = run({"--to-wap", "-j8", "-d", (dir / "out").string(), text.string()});
  EXPECT_EQ(jobs.status, 0) << jobs.err;
  EXPECT_EQ(read_file(dir / "out" / "t.txt"), kPrivetWap);
  EXPECT_EQ(run({"-h"}).out, run({"--help"}).out);
  EXPECT_EQ(run({"-V"}).out, "wmlconv " WML_VERSION "\n");
  write_file(dir / "-", kPrivetCp1251);
  const fs::path was = fs::current_path();
  fs::current_path(dir);
  const Result dash = run({"--to-wap", "--", "-"}, "not this");
  fs::current_path(was);
  EXPECT_EQ(dash.out, kPrivetWap) << dash.err;
}

// "-o -" is standard output. An output that is no plain file is written as the bytes
// come, since there is nothing to replace: a device, a FIFO, the name of standard
// output. A failure there names it, and a bare number has its meaning beside it.
TEST_F(Wmlconv, OutputsThatAreNoFilesAreWrittenAsTheBytesCome) {
  const fs::path text = dir / "t.txt";
  write_file(text, kPrivetCp1251);
  const Result dash = run({"--to-wap", "-o", "-", text.string()});
  EXPECT_EQ(dash.status, 0) << dash.err;
  EXPECT_EQ(dash.out, kPrivetWap);
  const Result named = run({"--to-wap", "-o", "/dev/stdout", text.string()});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(named.out, kPrivetWap);
  const Result null = run({"--to-wap", "-o", "/dev/null", text.string()});
  EXPECT_EQ(null.status, 0) << null.err;
  EXPECT_EQ(null.out, "");
  const Result full = run({"--to-wap", "-o", "/dev/full", text.string()});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "wmlconv: /dev/full: I/O error 112 (No space left on device)\n");

  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string through;
  std::thread reader([&] { through = read_file(fifo); });
  const Result piped = run({"--to-wap", "-o", fifo.string(), text.string()});
  reader.join();
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(through, kPrivetWap);
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// The sample deck of tests/data and its stored form, made without this program:
// wmlconv writes exactly that file, and the stored page opened and saved again
// (--to-text, then --to-wap) comes back byte for byte.
TEST_F(Wmlconv, SampleDeckIsStoredAsItsFileAndOpenAndSaveKeepIt) {
  const fs::path data = WML_TEST_DATA;
  const std::string stored = read_file(data / "sample-deck.wml");
  ASSERT_FALSE(stored.empty()) << "no fixture " << data / "sample-deck.wml";
  const Result wap = run({"--to-wap", "--utf8", (data / "sample-deck.txt").string()});
  ASSERT_EQ(wap.status, 0) << wap.err;
  EXPECT_EQ(wap.out, stored);

  const Result text = run({"--to-text", (data / "sample-deck.wml").string()});
  ASSERT_EQ(text.status, 0) << text.err;
  const Result again = run({"--to-wap"}, text.out);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, stored);
}

// Pages written by other people survive the trip to the stored form and back,
// with CR LF breaks and the one character Windows-1251 lacks kept as its reference.
TEST_F(Wmlconv, RealPagesComeBackFromTheirStoredForm) {
  const fs::path shared = WML_SHARED_PAGES;
  if (!fs::is_directory(shared)) GTEST_SKIP() << "the real decks are not here, not checked: no folder " << shared;
  int pages = 0;
  for (const auto& e : fs::directory_iterator(shared)) {
    if (e.path().extension() != ".wml") continue;
    ++pages;
    SCOPED_TRACE(e.path().filename().string());
    const fs::path stored = dir / e.path().filename();
    const Result wap = run({"--to-wap", "--utf8", "-o", stored.string(), e.path().string()});
    ASSERT_EQ(wap.status, 0) << wap.err;
    const std::string bytes = read_file(stored);
    for (const char c : bytes) {  // every Russian letter went out as a reference
      const auto b = static_cast<unsigned char>(c);
      ASSERT_FALSE(b >= 0xC0 || b == 0xA8 || b == 0xB8) << "letter byte " << int{b};
    }

    const Result text = run({"--to-text", "--utf8"}, bytes);
    ASSERT_EQ(text.status, 0) << text.err;
    std::string expected = wml::crlf_breaks(read_file(e.path()));
    for (std::size_t at; (at = expected.find("⚙")) != std::string::npos;)
      expected.replace(at, "⚙"sv.size(), "&#x2699;");
    EXPECT_EQ(text.out, expected);
  }
  EXPECT_GT(pages, 0);
}

// Endless input ends as a page does, at once: the text fails at its first zero
// byte, the page stops there.
TEST_F(Wmlconv, EndlessZerosEndAtOnce) {
  for (const auto& form : {std::vector<std::string>{}, std::vector<std::string>{"--utf8"}}) {
    auto to_wap = form, to_text = form;
    to_wap.insert(to_wap.begin(), "--to-wap");
    to_text.insert(to_text.begin(), "--to-text");
    const Result wap = run_from(to_wap, "/dev/zero");
    EXPECT_EQ(wap.status, 1);
    EXPECT_EQ(wap.out, "");
    EXPECT_NE(wap.err.find("zero byte at offset 0"), std::string::npos) << wap.err;
    const Result text = run_from(to_text, "/dev/zero");
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "");
  }
}

// A page file given by name is converted on several threads, one read from
// standard input as it comes: both give the same text, to standard output and
// into a file, with and without UTF-8, and both end at the first zero byte.
TEST_F(Wmlconv, PageByNameGivesTheTextOfThePageFromStandardInput) {
  std::mt19937 rng(9);
  constexpr std::string_view pieces[] = {"&#x0430;", "&#x0401;",  "&#x04", "\r\n",     "\r", "\n",
                                         "&",        "&&#x0451;", "word ", "\xE0\xFF", "<p>"};
  std::string page;
  while (page.size() < (3u << 20)) page += pieces[rng() % std::size(pieces)];
  std::string ended = page;
  ended[(5u << 19) + 3] = '\0';
  const fs::path page_file = dir / "page.wml", text_file = dir / "page.txt";
  for (const std::string& bytes : {page, ended}) {
    write_file(page_file, bytes);
    for (const auto& form : {std::vector<std::string>{"--to-text"}, std::vector<std::string>{"--to-text", "--utf8"}}) {
      const Result streamed = run(form, bytes);
      ASSERT_EQ(streamed.status, 0) << streamed.err;
      auto by_name = form, into_file = form;
      by_name.push_back(page_file.string());
      into_file.insert(into_file.end(), {"-o", text_file.string(), page_file.string()});
      const Result named = run(by_name);
      ASSERT_EQ(named.status, 0) << named.err;
      EXPECT_TRUE(named.out == streamed.out) << "to standard output, " << form.size();
      ASSERT_EQ(run(into_file).status, 0);
      EXPECT_TRUE(read_file(text_file) == streamed.out) << "into a file, " << form.size();
    }
  }
}

// A page converted onto itself, even one with a second name, gets its whole
// converted bytes, and the other name sees them too.
TEST_F(Wmlconv, PageConvertedOntoItselfKeepsAllOfIt) {
  const fs::path page = dir / "page.wml", other = dir / "other-name.wml";
  write_file(page, "\xCF\xF0\xE8\xE2\xE5\xF2");
  fs::create_hard_link(page, other);
  const Result r = run({"--to-wap", "-o", page.string(), page.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(page), kPrivetWap);
  EXPECT_EQ(read_file(other), kPrivetWap);
}

// Many pages in one call: a test folder of inputs and the folder they go to.
class Batch : public Wmlconv {
protected:
  void SetUp() override {
    Wmlconv::SetUp();
    in = dir / "in";
    out = dir / "out";
    fs::create_directories(in);
  }
  void put(const fs::path& relative, std::string_view bytes) {
    fs::create_directories((in / relative).parent_path());
    write_file(in / relative, bytes);
  }
  // Every file below `root` with its bytes, by path relative to it.
  static std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    if (!fs::exists(root)) return files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_directory()) files[fs::relative(e.path(), root).string()] = read_file(e.path());
    }
    return files;
  }
  fs::path in, out;
};

// A folder gives its *.wml files of any letter case in every folder below it,
// each under its path below that folder; a file given alone goes under its name.
// Links to files are followed, links to folders are not, other names are left.
TEST_F(Batch, TreeKeepsItsLayoutUnderTheOutputFolder) {
  put("index.wml", "&#x0430;");
  put("sub/deep/Page.WML", "&#x0431;\n");
  put("sub/x.Wml", "x");
  put("sub/notes.txt", "&#x0430;");
  write_file(dir / "outside.wml", "&#x0432;");
  write_file(dir / "alone.wml", "&#x0433;");
  fs::create_symlink(dir / "outside.wml", in / "linked.wml");
  fs::create_symlink(in / "sub", in / "folder-link.wml");
  const Result r = run({"--to-text", "-d", out.string(), in.string(), (dir / "alone.wml").string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::map<std::string, std::string> expected = {{"index.wml", "\xE0"},
                                                       {"sub/deep/Page.WML", "\xE1\r\n"},
                                                       {"sub/x.Wml", "x"},
                                                       {"linked.wml", "\xE2"},
                                                       {"alone.wml", "\xE3"}};
  EXPECT_EQ(tree(out), expected);
}

// Every page is converted even when some fail; each failure is one line with its
// path and the editor's message, in the order of the pages, and the status is 1.
TEST_F(Batch, FailingPagesAreReportedAndTheOthersConverted) {
  put("a.wml", "\xE0");
  put("b.wml", "x\0y"sv);
  put("c.wml", "\xE1");
  fs::create_symlink(dir / "nowhere.wml", in / "d.wml");
  const std::string missing = (dir / "missing.wml").string();
  const Result r = run({"--to-wap", "-d", out.string(), in.string(), missing});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "wmlconv: " + (in / "b.wml").string() + ": zero byte at offset 1: editor text cannot hold one\n" +
                       "wmlconv: " + (in / "d.wml").string() + ": File not found.\n" + "wmlconv: " + missing +
                       ": File not found.\n");
  const std::map<std::string, std::string> expected = {{"a.wml", "&#x0430;"}, {"c.wml", "&#x0431;"}};
  EXPECT_EQ(tree(out), expected);

  const Result good = run({"--to-wap", "-d", out.string(), (in / "a.wml").string()});
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(good.err, "");
}

// An existing output is replaced by a complete new page, or, when its page fails,
// left exactly as it was; no temporary file stays behind.
TEST_F(Batch, ExistingOutputsAreOnlyReplacedByCompleteOnes) {
  put("good.wml", "\xD0\xB0");
  put("bad.wml", "\xFF"sv);
  fs::create_directories(out);
  write_file(out / "good.wml", "old good");
  write_file(out / "bad.wml", "old bad");
  const Result r = run({"--to-wap", "--utf8", "-d", out.string(), in.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("bad.wml: invalid UTF-8 at byte 0"), std::string::npos) << r.err;
  const std::map<std::string, std::string> expected = {{"bad.wml", "old bad"}, {"good.wml", "&#x0430;"}};
  EXPECT_EQ(tree(out), expected);
}

// The files written and the lines printed are the same with one page at a time
// and with many at once; two pages meant for one output file do not race for it.
TEST_F(Batch, ResultDoesNotDependOnTheNumberOfJobs) {
  for (int i = 0; i < 60; ++i) {
    const std::string name = "f" + std::to_string(i / 10) + "/p" + std::to_string(i) + ".wml";
    put(name, i % 7 == 3 ? "z\0"s : "&#x0430;" + std::string(static_cast<std::size_t>(i) * 100, 'x') + "\r");
  }
  write_file(dir / "p1.wml", "&#x0431;");
  fs::create_directories(dir / "again");
  write_file(dir / "again" / "p1.wml", "&#x0432;");
  std::vector<Result> results;
  std::vector<std::map<std::string, std::string>> trees;
  for (const char* jobs : {"1", "8"}) {
    fs::remove_all(out);
    results.push_back(run({"--to-text", "-j", jobs, "-d", out.string(), in.string(), (dir / "p1.wml").string(),
                           (dir / "again" / "p1.wml").string()}));
    trees.push_back(tree(out));
  }
  EXPECT_EQ(results[0].status, 1);
  EXPECT_EQ(results[1].status, results[0].status);
  EXPECT_EQ(results[1].err, results[0].err);
  EXPECT_EQ(trees[1], trees[0]);
  EXPECT_EQ(trees[0]["p1.wml"], "\xE1");
  EXPECT_NE(results[0].err.find("again/p1.wml: written to"), std::string::npos) << results[0].err;
  EXPECT_EQ(trees[0].size(), 1u + 60u);
}

// On a terminal, a run longer than about a second shows its progress on one line of
// standard error; anywhere else nothing of it appears. The page here is a FIFO
// that gets its text only after a second and a half.
TEST_F(Batch, ProgressShowsOnATerminalOnly) {
  const fs::path fifo = dir / "slow.wml";
  for (const bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "file");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int master = -1, err_fd = -1;
    if (terminal) {
      master = posix_openpt(O_RDWR | O_NOCTTY);
      ASSERT_GE(master, 0);
      ASSERT_EQ(grantpt(master), 0);
      ASSERT_EQ(unlockpt(master), 0);
      err_fd = open(ptsname(master), O_RDWR | O_NOCTTY);
      ASSERT_GE(err_fd, 0);
    }
    std::thread writer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      std::ofstream(fifo) << "a";
    });
    const Result r = run_from({"--to-wap", "-d", out.string(), fifo.string()}, "/dev/null", err_fd);
    writer.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out / "slow.wml"), "a");
    if (terminal) {
      close(err_fd);
      std::string shown;
      char buf[512];
      for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) shown.append(buf, static_cast<std::size_t>(n));
      close(master);
      EXPECT_NE(shown.find("0 of 1 pages"), std::string::npos) << shown;
    } else {
      EXPECT_EQ(r.err, "");
    }
    fs::remove(fifo);
  }
}

// A symbolic link below the output folder could lead anywhere: a page whose way
// goes through one, to a folder or to the page itself, fails, and nothing is
// written where the link leads; the other pages are still converted.
TEST_F(Batch, NothingIsWrittenThroughALinkInTheOutputTree) {
  const struct {
    const char* name;
    std::string page;  // below the input folder
    std::string link;  // below the output folder, to the folder or file "elsewhere"
    bool to_folder;
  } rows[] = {
      {"folder", "sub/p1.wml", "sub", true},
      {"deeper_folder", "sub/deep/p1.wml", "sub/deep", true},
      {"page", "p1.wml", "p1.wml", false},
      {"page_in_a_folder", "sub/p1.wml", "sub/p1.wml", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(in);
    fs::remove_all(out);
    const fs::path elsewhere = dir / "elsewhere";
    fs::remove_all(elsewhere);
    put(row.page, "&#x0430;");
    put("other.wml", "&#x0431;");
    fs::create_directories((out / row.link).parent_path());
    if (row.to_folder) {
      fs::create_directories(elsewhere);
    } else {
      write_file(elsewhere, "kept");
    }
    fs::create_symlink(elsewhere, out / row.link);
    const Result r = run({"--to-text", "-d", out.string(), in.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "wmlconv: " + (in / row.page).string() + ": " + (out / row.link).string() +
                         " is a symbolic link: nothing is written through a link in the output folder\n");
    if (row.to_folder) {
      EXPECT_TRUE(fs::is_empty(elsewhere));
    } else {
      EXPECT_EQ(read_file(elsewhere), "kept");
    }
    EXPECT_TRUE(fs::is_symlink(out / row.link));
    EXPECT_EQ(read_file(out / "other.wml"), "\xE1");
  }
}

// A link that leads round in a loop is a failure of its own, found in a folder or
// given by name, for a batch and for a check alike; a link that leads nowhere fails
// as a missing file.
TEST_F(Batch, LinkLoopsFailWithTheirOwnMessage) {
  put("good.wml", "&#x0430;");
  fs::create_symlink("self.wml", in / "self.wml");
  fs::create_symlink("b.wml", in / "a.wml");
  fs::create_symlink("a.wml", in / "b.wml");
  fs::create_symlink("nowhere.wml", in / "c.wml");
  const std::string loop = ": too many levels of symbolic links\n";
  const std::string expected = "wmlconv: " + (in / "a.wml").string() + loop + "wmlconv: " + (in / "b.wml").string() +
                               loop + "wmlconv: " + (in / "c.wml").string() + ": File not found.\n" +
                               "wmlconv: " + (in / "self.wml").string() + loop +
                               "wmlconv: " + (in / "self.wml").string() + loop;
  const Result batch = run({"--to-text", "-d", out.string(), in.string(), (in / "self.wml").string()});
  EXPECT_EQ(batch.status, 1);
  EXPECT_EQ(batch.err, expected);
  const std::map<std::string, std::string> converted = {{"good.wml", "\xE0"}};
  EXPECT_EQ(tree(out), converted);
  const Result check = run({"--check", in.string(), (in / "self.wml").string()});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.err, expected);
}

// An output folder inside an input folder is not read for pages: run after run, the
// output holds the inputs' pages and nothing of its own, however it is named.
TEST_F(Batch, OutputFolderInsideAnInputIsNotReadAgain) {
  put("a.wml", "&#x0430;");
  put("sub/b.wml", "&#x0431;");
  fs::create_directories(in / "site");
  fs::create_symlink(in / "site", dir / "site-link");
  const struct {
    const char* name;
    std::string outdir;
    fs::path written;
  } rows[] = {
      {"below", (in / "out").string(), in / "out"},
      {"spelled_otherwise", (in / "sub" / ".." / "./out2").string(), in / "out2"},
      {"through_a_link", (dir / "site-link" / "pages").string(), in / "site" / "pages"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (int run_no = 0; run_no < 3; ++run_no) {
      const Result r = run({"--to-text", "-d", row.outdir, in.string()});
      EXPECT_EQ(r.status, 0) << r.err;
    }
    const std::map<std::string, std::string> expected = {{"a.wml", "\xE0"}, {"sub/b.wml", "\xE1"}};
    EXPECT_EQ(tree(row.written), expected);
    fs::remove_all(row.written);
  }
}

// The tree is walked a group of pages at a time (a few thousand at most): an output
// folder made by the run, in an input folder not walked yet, is not walked either.
TEST_F(Batch, OutputFolderMadeByTheRunIsNotWalked) {
  constexpr int kPages = 5000;
  for (int i = 0; i < kPages; ++i) put("a/p" + std::to_string(i) + ".wml", "&#x0430;");
  fs::create_directories(in / "z");
  const Result r = run({"--to-text", "-d", (in / "z" / "out").string(), in.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::map<std::string, std::string> written = tree(in / "z" / "out");
  EXPECT_EQ(written.size(), std::size_t{kPages});
  EXPECT_EQ(written.count("a/p0.wml"), 1u);
}

// Decks for --check: written in UTF-8 here, stored as pages (letters as references).
class Check : public Batch {
protected:
  // A page in the input folder, stored as the editor saves it.
  void put_page(const fs::path& relative, const std::string& utf8) {
    const fs::path text = dir / ".page.txt";
    write_file(text, utf8);
    fs::create_directories((in / relative).parent_path());
    ASSERT_EQ(run({"--to-wap", "--utf8", "-o", (in / relative).string(), text.string()}).status, 0);
    fs::remove(text);
  }
  std::string page(const fs::path& relative) const { return (in / relative).string(); }
};

const std::string kProlog =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">\n";
const std::string kCleanDeck = kProlog + "<wml><card id=\"a\"><p>Привет</p></card></wml>\n";

// The report a line a fault in the form compilers use, then a summary line a page;
// the exit status is 1 only when some page has an error, warnings alone give 0.
TEST_F(Check, ReportsEachFaultAtItsPlaceAndExitsByErrors) {
  const struct {
    const char* name;
    std::string deck;
    int status;
    std::string first_line;  // after "PATH:"
  } rows[] = {
      {"clean", kCleanDeck, 0, " 0 errors, 0 warnings, "},
      {"warning_only", "<wml><card><p>x</p></card></wml>", 0, "1:1: warning: "},
      {"error", kProlog + "<wml>\n<card><p><card/></p></card></wml>", 1, "4:10: error: "},
      {"not_well_formed", kProlog + "<wml><card>\n", 1, "4:1: error: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    put_page("t.wml", row.deck);
    const Result r = run({"--check", page("t.wml")});
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind(page("t.wml") + ":" + row.first_line, 0), 0u) << r.out;
    const std::string last = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
    EXPECT_EQ(last.rfind(page("t.wml") + ": ", 0), 0u) << last;
  }
}

// A folder gives its *.wml pages, in every folder below it and in order; a page that
// cannot be read is one line on standard error, the others are still checked, and
// the status is 1.
TEST_F(Check, FoldersGiveTheirPagesAndUnreadablePagesFail) {
  put_page("b.wml", kCleanDeck);
  put_page("sub/a.wml", kCleanDeck);
  put("notes.txt", "<wml>");
  const std::string missing = (dir / "missing.wml").string();
  const Result r = run({"--check", in.string(), missing});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "wmlconv: " + missing + ": File not found.\n");
  const std::string summary = ": 0 errors, 0 warnings, 29 bytes compiled\n";
  EXPECT_EQ(r.out, page("b.wml") + summary + page("sub/a.wml") + summary);
  EXPECT_EQ(run({"--check", in.string()}).status, 0);
}

// A folder of many pages is checked on several threads, yet reported exactly as the
// same pages given one by one, in their order.
TEST_F(Check, AFolderOfManyPagesIsReportedInTheOrderOfItsPages) {
  std::vector<std::string> args{"--check"};
  for (int i = 0; i < 1500; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "p%04d.wml", i);
    // Some clean, some with a fault, of different lengths, so the checks end out of turn.
    const std::string body = i % 3 == 0 ? "<br/>" : "<p>" + std::string(static_cast<std::size_t>(i % 97), 'x') + "</p>";
    put(name, kProlog + "<wml><card id=\"a\">" + body + "</card></wml>\n");
    args.push_back(page(name));
  }
  const Result folder = run({"--check", in.string()});
  const Result one_by_one = run(args);
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.out, one_by_one.out);
  EXPECT_EQ(folder.err, one_by_one.err);
}

// With --utf8 an input is UTF-8 text, checked as the page it stores as, where a
// "«" stays a raw Windows-1251 byte; without, the same bytes are the deck as
// published, which declares no encoding and so is UTF-8, as it is.
TEST_F(Check, Utf8InputsAreCheckedAsTheirPages) {
  put("t.wml", kCleanDeck);
  const Result utf8 = run({"--check", "--utf8", page("t.wml")});
  EXPECT_EQ(utf8.status, 0) << utf8.out;
  EXPECT_EQ(utf8.out, page("t.wml") + ": 0 errors, 0 warnings, 29 bytes compiled\n");
  put("q.wml", kProlog + "<wml><card id=\"a\"><p>«Привет»</p></card></wml>\n");
  const Result stored = run({"--check", "--utf8", page("q.wml")});
  EXPECT_EQ(stored.status, 1);
  EXPECT_NE(stored.out.find(page("q.wml") + ":3:22: error: \"«\" (byte 0xAB) is not UTF-8 in the stored page"),
            std::string::npos)
      << stored.out;
  const Result published = run({"--check", page("q.wml")});
  EXPECT_EQ(published.status, 0) << published.out;
  EXPECT_EQ(published.out, page("q.wml") + ": 0 errors, 0 warnings, 33 bytes compiled\n");
  // Text that is not UTF-8 is a diagnostic at its byte, in text and JSON, naming
  // why UTF-8 was assumed and the fixes; never a bare line on standard error.
  put("bad.txt", kProlog + "<wml><card id=\"a\"><p>Пр\xC0ивет</p></card></wml>\n");
  const std::string bad = (in / "bad.txt").string();
  const Result invalid = run({"--check", "--utf8", bad});
  EXPECT_EQ(invalid.status, 1);
  EXPECT_EQ(invalid.err, "");
  EXPECT_NE(invalid.out.find(bad + ":3:24: error: byte 0xC0 is not UTF-8 (given by --utf8): convert the text to "
                                   "UTF-8 (iconv -f windows-1251 -t utf-8), give Windows-1251 text without --utf8"),
            std::string::npos)
      << invalid.out;
  const Result json = run({"--check", "--utf8", "--format=json", bad});
  EXPECT_NE(json.out.find("\"line\":3,\"column\":24,\"byte_column\":26,\"display_column\":24,\"severity\":\"error\","
                          "\"id\":\"text-not-utf8\""),
            std::string::npos)
      << json.out;
}

// A deck is judged as published: raw Windows-1251 that declares nothing is read as
// UTF-8, and each run of bytes that is not is a diagnostic of the report, in text
// and JSON alike, with nothing on standard error; served as windows-1251 it is clean.
TEST_F(Check, PublishedDecksAreReadInTheEncodingTheyAreServedIn) {
  put("t.wml", kProlog + "<wml><card id=\"a\"><p>\xCF\xF0\xE8\xE2\xE5\xF2 \xEC\xE8\xF0</p></card></wml>\n");
  const Result text = run({"--check", page("t.wml")});
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(
      text.out.rfind(page("t.wml") + ":3:22: error: byte 0xCF is not UTF-8 (no encoding declared, so UTF-8): ", 0), 0u)
      << text.out;
  EXPECT_NE(text.out.find(page("t.wml") + ":3:29: error: byte 0xEC is not UTF-8"), std::string::npos) << text.out;
  const Result json = run({"--check", "--format=json", page("t.wml")});
  EXPECT_EQ(json.err, "");
  EXPECT_NE(json.out.find("\"line\":3,\"column\":22,\"byte_column\":22,\"display_column\":22,\"severity\":\"error\","
                          "\"id\":\"not-in-encoding\""),
            std::string::npos)
      << json.out;
  const Result served = run({"--check", "--charset", "windows-1251", page("t.wml")});
  EXPECT_EQ(served.status, 0) << served.out;
  EXPECT_EQ(served.out.find(": error:"), std::string::npos) << served.out;
}

// Columns are of the file given. In bytes, Vim's quickfix (whose %c is a byte index)
// lands on the faulty character of every diagnostic of a Cyrillic and a CJK deck; by
// default they are the screen's columns, which Vim's %v (its virtual column) reads,
// and land there too: CJK characters two cells, a tab to the next stop of eight.
TEST_F(Check, VimsQuickfixLandsOnEveryFaultWithByteAndDisplayColumns) {
  if (std::system("vim --version 2>/dev/null | grep -q '+eval'") != 0) GTEST_SKIP() << "no vim with its scripts";
  const fs::path data = fs::path(WML_TEST_DATA) / "encodings";
  // The text at each fault: an attribute, an element, a "$", an attribute after a tab.
  const std::vector<std::string> landings = {"fo", "<z", "$ ", "x="};
  for (const char* deck : {"cyrillic-faults.wml", "cjk-faults.wml"}) {
    for (const char* unit : {"byte", "display"}) {
      SCOPED_TRACE(std::string(deck) + " " + unit);
      const Result r = run({"--check", std::string("-fdiagnostics-column-unit=") + unit, (data / deck).string()});
      ASSERT_EQ(r.status, 1) << r.out;
      const fs::path report = dir / "report.txt", landed = dir / "landed.txt";
      write_file(report, r.out);
      const std::string format = unit == std::string("byte") ? "%f:%l:%c:\\ %m" : "%f:%l:%v:\\ %m";
      const std::string script =
          "set nocompatible encoding=utf-8 fileencodings=utf-8 tabstop=8\n"
          "set errorformat=" +
          format +
          ",%-G%.%#\n"
          "cfile " +
          report.string() +
          "\n"
          "let landed = []\n"
          "for i in range(1, len(getqflist()))\n"
          "  execute 'silent cc' i\n"
          "  call add(landed, strpart(getline('.'), col('.') - 1, 2))\n"
          "endfor\n"
          "call writefile(landed, '" +
          landed.string() +
          "')\n"
          "qall!\n";
      write_file(dir / "land.vim", script);
      ASSERT_EQ(std::system(("vim -es -u NONE -i NONE -N -S '" + (dir / "land.vim").string() + "' </dev/null").c_str()),
                0);
      std::vector<std::string> got;
      std::istringstream lines(read_file(landed));
      for (std::string line; std::getline(lines, line);) got.push_back(line);
      EXPECT_EQ(got, landings) << r.out;
    }
  }
}

// --format=json writes one JSON object a line that a tool's parser reads: each
// diagnostic with its place, severity, id and message, then the page's counts.
TEST_F(Check, JsonLinesParse) {
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  put_page("t.wml", kProlog + "<wml>\n<card title=\"«\\\"»\"><p><card/></p></card></wml>");
  const Result r = run({"--check", "--format=json", page("t.wml")});
  EXPECT_EQ(r.status, 1);
  const fs::path json = dir / "report.json";
  write_file(json, r.out);
  const std::string script =
      "import json, sys\n"
      "lines = [json.loads(l) for l in open(sys.argv[1], encoding='utf-8')]\n"
      "*faults, summary = lines\n"
      "assert faults and all(set(f) == {'path', 'line', 'column', 'byte_column', 'display_column', 'severity', 'id', "
      "'message'} "
      "for f in faults)\n"
      "assert faults[0]['line'] == 4 and faults[0]['severity'] == 'error', faults[0]\n"
      "assert summary['errors'] >= 1 and 'warnings' in summary and 'compiled_size' in summary, summary\n";
  write_file(dir / "parse.py", script);
  EXPECT_EQ(std::system(("python3 '" + (dir / "parse.py").string() + "' '" + json.string() + "'").c_str()), 0) << r.out;
}

// -fmax-errors=N stops each page's report at its Nth error, with a note of what was
// left out in text and in JSON; the exit status still tells of the errors.
TEST_F(Check, MaxErrorsStopsEachPagesReport) {
  put_page("t.wml", kProlog + "<wml>\n<card><p><card/><card/><card/></p></card></wml>");
  const std::string at = page("t.wml") + ":4:";
  const Result text = run({"--check", "-fmax-errors=1", page("t.wml")});
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.out.substr(0, text.out.rfind('\n', text.out.size() - 2) + 1),
            at + "10: error: <card> may not stand in <p>\n" + at +
                "10: note: 2 more errors left out: -fmax-errors=1 stops the report here\n");
  EXPECT_NE(text.out.find(page("t.wml") + ": 1 error, 0 warnings"), std::string::npos) << text.out;
  const Result json = run({"--check", "--format=json", "-fmax-errors=1", page("t.wml")});
  EXPECT_EQ(json.status, 1);
  EXPECT_NE(json.out.find("\"severity\":\"note\",\"id\":\"errors-left-out\""), std::string::npos) << json.out;
  const Result all = run({"--check", "-fmax-errors=0", page("t.wml")});
  EXPECT_NE(all.out.find(": 3 errors, 0 warnings"), std::string::npos) << all.out;
}

// `path` as GNU ls quotes it in a UTF-8 locale with --quoting-style=shell-escape.
std::string quoted_by_ls(const fs::path& path) {
  setenv("WML_QUOTED", path.c_str(), 1);
  std::FILE* ls = popen("LC_ALL=C.UTF-8 ls --quoting-style=shell-escape -d -- \"$WML_QUOTED\"", "r");
  std::string out;
  char buf[256];
  for (std::size_t n; ls && (n = std::fread(buf, 1, sizeof buf, ls)) > 0;) out.append(buf, n);
  if (ls) pclose(ls);
  unsetenv("WML_QUOTED");
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A name that needs it is quoted as ls quotes it, in the report's lines and in a
// failure's line, so a line break in it forges no line and a shell reads it back;
// a plain name stays as it is.
TEST_F(Check, NamesAreQuotedAsLsQuotesThem) {
  const struct {
    const char* name;
    std::string file;
  } rows[] = {
      {"plain", "index-1_a.wml"},
      {"newline", "a\nerror: forged.wml"},
      {"tab", "a\tb.wml"},
      {"space", "a b.wml"},
      {"single_quote", "it's.wml"},
      {"quote_and_tab", "it's\t.wml"},
      {"not_utf8", "\xff\xfe.wml"},
      {"cyrillic", "\xD0\xBF\xD1\x80\xD0\xB8.wml"},
      {"c1_control", "\xC2\x85.wml"},
      {"shell_specials", "$x;`y`|\\.wml"},
      {"hash_first", "#x.wml"},
      {"hash_inside", "x#'.wml"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(in);
    put_page(row.file, kCleanDeck);
    fs::create_symlink("nowhere", in / ("missing-" + row.file));
    const std::string path = page(row.file), missing = page("missing-" + row.file);
    const std::string quoted = quoted_by_ls(path);
    ASSERT_FALSE(quoted.empty());
    if (std::string_view(row.name) == "plain") {
      EXPECT_EQ(quoted, path);
    }

    const Result r = run({"--check", path, missing});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, quoted + ": 0 errors, 0 warnings, 29 bytes compiled\n");
    EXPECT_EQ(r.err, "wmlconv: " + quoted_by_ls(missing) + ": File not found.\n");
  }
}

// A path that is no UTF-8 reads as U+FFFD in "path"; "path_bytes" gives its every
// byte, so the file can be found again. A UTF-8 path has "path" alone.
TEST_F(Check, JsonKeepsEveryByteOfAPath) {
  for (const std::string name : {"\xff\xd0.wml", "\xD0\xBF.wml"}) {
    fs::remove_all(in);
    put_page(name, kCleanDeck);
    const std::string path = page(name);
    const Result r = run({"--check", "--format=json", path});
    EXPECT_EQ(r.status, 0);
    std::string bytes;
    for (const char c : path) bytes += (bytes.empty() ? "" : ",") + std::to_string(static_cast<unsigned char>(c));
    if (name[0] == '\xff') {
      EXPECT_EQ(r.out.rfind("{\"path\":\"" + in.string() + "/\\ufffd\\ufffd.wml\",\"path_bytes\":[" + bytes + "],", 0),
                0u)
          << r.out;
    } else {
      EXPECT_EQ(r.out.rfind("{\"path\":\"" + path + "\",\"errors\":0,", 0), 0u) << r.out;
    }
  }
}

// --to-wbxml writes the compiled deck, to standard output or replacing OUT, and its
// size is the one --check reports; a page that does not compile, or has errors (unless
// --force), writes nothing, leaves OUT as it was and gives its report on standard error.
TEST_F(Check, ToWbxmlWritesTheCompiledDeckOrTheReport) {
  put_page("clean.wml", kCleanDeck);
  const std::string clean = page("clean.wml");
  const fs::path out_file = dir / "deck.wmlc";
  const Result to_stdout = run({"--to-wbxml", clean});
  ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
  EXPECT_EQ(to_stdout.err, "");
  EXPECT_EQ(to_stdout.out.substr(0, 3), "\x01\x04\x6A");  // WBXML 1.1, WML 1.1, UTF-8
  ASSERT_EQ(run({"--to-wbxml", "-o", out_file.string(), clean}).status, 0);
  EXPECT_TRUE(read_file(out_file) == to_stdout.out);
  const Result checked = run({"--check", clean});
  EXPECT_NE(checked.out.find(", " + std::to_string(to_stdout.out.size()) + " bytes compiled"), std::string::npos)
      << checked.out;

  put_page("bad.wml", kProlog + "<wml><card>\n");
  const Result bad = run({"--to-wbxml", "-o", out_file.string(), page("bad.wml")});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err.rfind(page("bad.wml") + ":4:1: error: ", 0), 0u) << bad.err;
  EXPECT_TRUE(read_file(out_file) == to_stdout.out);
  const Result missing = run({"--to-wbxml", (dir / "missing.wml").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "wmlconv: " + (dir / "missing.wml").string() + ": File not found.\n");

  // A deck that compiles but has errors (a link to a card it does not have) is
  // compiled only with --force.
  put_page("faulty.wml", kProlog + "<wml><card id=\"a\"><p><a href=\"#nowhere\">x</a></p></card></wml>\n");
  const Result faulty = run({"--to-wbxml", "-o", out_file.string(), page("faulty.wml")});
  EXPECT_EQ(faulty.status, 1);
  EXPECT_NE(faulty.err.find(page("faulty.wml") + ":"), std::string::npos) << faulty.err;
  EXPECT_NE(faulty.err.find("wmlconv: " + page("faulty.wml") +
                            ": not compiled, since the deck has errors (--force "
                            "compiles it)\n"),
            std::string::npos)
      << faulty.err;
  EXPECT_TRUE(read_file(out_file) == to_stdout.out);
  const Result forced = run({"--to-wbxml", "--force", page("faulty.wml")});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(forced.out.substr(0, 3), "\x01\x04\x6A");
  EXPECT_EQ(run({"--check", "--force", clean}).status, 2);

  // A file whose own bytes the gateway refuses, though the deck read from it is sound,
  // says so in the gateway's words.
  put_page("klingon.wml", "<?xml version=\"1.0\" encoding=\"klingon\"?>\n<wml><card><p>a</p></card></wml>\n");
  const Result klingon = run({"--to-wbxml", "--force", page("klingon.wml")});
  EXPECT_EQ(klingon.status, 1);
  EXPECT_EQ(klingon.out, "");
  EXPECT_NE(klingon.err.find("wmlconv: " + page("klingon.wml") + ": not compiled: "), std::string::npos) << klingon.err;
  EXPECT_NE(klingon.err.find("klingon", klingon.err.find("not compiled: ")), std::string::npos) << klingon.err;
}

// "-" is the deck on standard input, for --check (reported as "-", beside files
// given) and for --to-wbxml, whose output may go to a device too.
TEST_F(Check, StandardInputIsADeckToCheckAndToCompile) {
  put_page("clean.wml", kCleanDeck);
  const std::string faulty = kProlog + "<wml>\n<card><p><card/></p></card></wml>";
  const Result checked = run({"--check", "-", page("clean.wml")}, faulty);
  EXPECT_EQ(checked.status, 1);
  EXPECT_EQ(checked.out.rfind("-:4:10: error: ", 0), 0u) << checked.out;
  EXPECT_NE(checked.out.find("\n-: 1 error"), std::string::npos) << checked.out;
  EXPECT_NE(checked.out.find("\n" + page("clean.wml") + ": 0 errors"), std::string::npos) << checked.out;

  const Result from_file = run({"--to-wbxml", page("clean.wml")});
  ASSERT_EQ(from_file.status, 0) << from_file.err;
  const Result from_stdin = run({"--to-wbxml", "-o", "/dev/stdout", "-"}, kCleanDeck);
  EXPECT_EQ(from_stdin.status, 0) << from_stdin.err;
  EXPECT_TRUE(from_stdin.out == from_file.out);
  const Result refused = run({"--to-wbxml", "-"}, faulty);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("wmlconv: -: not compiled, since the deck has errors"), std::string::npos) << refused.err;
}

// --limit replaces the phones' limits the compiled size is held against, in the
// warning, the summary line and the JSON alike; a list that is not one of sizes is a
// wrong command line.
TEST_F(Check, LimitsAreTheOnesGiven) {
  put_page("clean.wml", kCleanDeck);
  const std::string clean = page("clean.wml");
  const Result plain = run({"--check", clean});
  EXPECT_EQ(plain.out.find("more than phones take"), std::string::npos) << plain.out;
  const Result text = run({"--check", "--limit", "40,3,20", clean});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("more than phones take: over 3 and 20 bytes"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(" bytes compiled (over 3 and 20)\n"), std::string::npos) << text.out;
  const Result json = run({"--check", "--format=json", "--limit", "3,20,40", clean});
  EXPECT_NE(json.out.find("\"over_limits\":[3,20]}"), std::string::npos) << json.out;
  for (const char* wrong : {"0", "10,", ",10", "x", "10,-1", "99999999999999999999999"})
    EXPECT_EQ(run({"--check", "--limit", wrong, clean}).status, 2) << wrong;
  EXPECT_EQ(run({"--to-wbxml", "--limit", "10", clean}).status, 2);
}

// A page's links stay in the site's root folder: by default the folder given, or a
// page's own. A link that leaves it, by ".." or a symbolic link, is a warning naming
// the root, the same whether its target exists or not, and nothing outside the root
// is looked at (as strace sees it, where it runs); --root widens the site.
TEST_F(Check, LinksOutOfTheSiteAreToldAndNeverLookedAt) {
  put_page("secret/s.wml", kCleanDeck);
  put_page("site/in.wml", kCleanDeck);
  fs::create_symlink("../secret", in / "site/out");
  const std::string links =
      "<a href=\"../secret/s.wml#a\">1</a> <a href=\"../../../../../../../etc/shadow\">2</a> "
      "<a href=\"../../../../../../../etc/no-such\">3</a> <a href=\"out/s.wml#a\">4</a> "
      "<a href=\"in.wml#a\">5</a>";
  put_page("site/t.wml", kProlog + "<wml><card id=\"a\"><p>" + links + "</p></card></wml>\n");
  const std::string root = fs::canonical(in / "site").string();
  const auto outside = [&](const std::string& link, const std::string& site) {
    return "warning: \"" + link + "\" leads outside the site's root folder \"" + site + "\": it is not followed\n";
  };
  for (const std::string& input : {page("site/t.wml"), page("site")}) {
    const Result r = run({"--check", input});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const std::string link :
         {"../secret/s.wml", "../../../../../../../etc/shadow", "../../../../../../../etc/no-such", "out/s.wml"})
      EXPECT_NE(r.out.find(outside(link, root)), std::string::npos) << link << "\n" << r.out;
    EXPECT_NE(r.out.find(": 0 errors, 4 warnings, "), std::string::npos) << r.out;
  }
  const Result wide = run({"--check", "--root", in.string(), page("site/t.wml")});
  EXPECT_EQ(wide.status, 0);
  EXPECT_NE(wide.out.find(outside("../../../../../../../etc/shadow", fs::canonical(in).string())), std::string::npos)
      << wide.out;
  EXPECT_NE(wide.out.find(": 0 errors, 2 warnings, "), std::string::npos) << wide.out;
  EXPECT_EQ(run({"--check", "--root", page("site/t.wml"), page("site/t.wml")}).status, 2);
  EXPECT_EQ(run({"--to-text", "--root", in.string(), page("site/t.wml")}).status, 2);

  if (std::system("strace -qq -o /dev/null true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace here";
  const fs::path log = dir / "strace.log";
  const std::string traced = "strace -f -qq -e trace=%file -o '" + log.string() + "' '" WMLCONV "' --check '" +
                             page("site/t.wml") + "' >/dev/null";
  ASSERT_NE(std::system(traced.c_str()), -1);
  const std::string touched = read_file(log);
  for (const char* name : {"secret/s.wml", "out/s.wml", "shadow", "no-such"})
    EXPECT_EQ(touched.find(name), std::string::npos) << name << "\n" << touched;
}

}  // namespace
