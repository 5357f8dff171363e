// Runs the built wmlconv as a user would: arguments, standard input, files in a
// temporary folder, and what comes out on standard output, standard error and exit.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>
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
    const fs::path in = dir / ".stdin", out = dir / ".stdout", err = dir / ".stderr";
    write_file(in, input);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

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
    waitpid(pid, &wstatus, 0);
    if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    r.out = read_file(out);
    r.err = read_file(err);
    fs::remove(in);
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
        Case{"to_wap_invalid_utf8", {"--to-wap", "--utf8"}, "ok\xC0\xAF", 1, "", "at byte 2"},
        Case{"to_wap_truncated_utf8", {"--to-wap", "--utf8"}, "Пр\xD0", 1, "", "at byte 4"},
        Case{"bad_option", {"--to-wap", "--frobnicate"}, "", 2, "", "usage: wmlconv"},
        Case{"no_direction", {}, "", 2, "", "usage: wmlconv"},
        Case{"both_directions", {"--to-wap", "--to-text"}, "", 2, "", "usage: wmlconv"},
        Case{"o_without_name", {"--to-wap", "-o"}, "", 2, "", "usage: wmlconv"},
        Case{"two_inputs", {"--to-text", "a.wml", "b.wml"}, "", 2, "", "usage: wmlconv"}),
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

// The messages are the editor's error box texts, full stop included.
TEST_F(Wmlconv, FileErrorsShowTheEditorsMessage) {
  const std::string missing = (dir / "missing.wml").string();
  const std::string no_folder = (dir / "no-folder" / "page.wml").string();
  for (const char* direction : {"--to-text", "--to-wap"}) {
    const Result r = run({direction, missing});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "wmlconv: File not found.\n") << direction;
    EXPECT_EQ(r.out, "");
  }
  const Result folder = run({"--to-text", no_folder});
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.err, "wmlconv: Invalid filename.\n");
  const Result target = run({"--to-wap", "-o", no_folder}, "a");
  EXPECT_EQ(target.status, 1);
  EXPECT_EQ(target.err, "wmlconv: Invalid filename.\n");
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

}  // namespace
