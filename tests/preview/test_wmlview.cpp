// The built wmlview without a display: --dump and --screenshot after the start
// options, images read beside the page, and the answers to wrong arguments.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "page_dir.h"

namespace {

struct Result {
  int status = -1;
  std::string out;
};

// Runs wmlview with `args` (quoted by the caller) and no display at all.
Result wmlview(const std::string& args) {
  const std::string command = "env -u DISPLAY -u QT_QPA_PLATFORM " WMLVIEW " " + args + " 2>/dev/null";
  Result r;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return r;
  std::array<char, 4096> buffer;
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) r.out.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

const char* const kDeck =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">\n"
    "<wml><card id=\"one\" title=\"&#x041B;&#x043E;&#x0433;&#x043E;\">\n"
    "<p align=\"center\"><img src=\"logo.wbmp\" alt=\"logo\"/></p>\n"
    "<p>$(greeting) <a href=\"#two\">&#x0414;&#x0430;&#x043B;&#x044C;&#x0448;&#x0435;</a></p></card>\n"
    "<card id=\"two\" title=\"Two\"><p><img src=\"none.gif\" alt=\"no picture\"/></p></card></wml>\n";

// A WBMP of 16 by 8 pixels: type 0, no extension headers, the sizes, then the rows.
std::string wbmp() {
  std::string bytes = {0, 0, 16, 8};
  for (int row = 0; row < 8; ++row) bytes += row % 2 ? std::string("\xFF\x00", 2) : std::string("\x00\xFF", 2);
  return bytes;
}

// A WBMP picture is read through Qt's image plugins with no display, and takes its
// rows on the screen; a missing one shows its alt text.
TEST(WmlView, DumpsTheScreenWithAWbmpPictureAfterTheStartOptions) {
  pagetest::PageDir dir;
  pagetest::put(dir / "a.wml", kDeck);
  pagetest::put(dir / "logo.wbmp", wbmp());
  const Result r = wmlview("--dump --size 96x65 --set greeting=Hi " + dir / "a.wml");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "      Лого\n"
            "----------------\n"
            "      {logo}\n"
            "Hi >Дальше<\n"
            "----------------\n"
            "\n");
  const Result two = wmlview("--dump --card two --keys 'down up' " + dir / "a.wml");
  EXPECT_EQ(two.out,
            "         Two\n"
            "---------------------\n"
            "no picture\n"
            "---------------------\n"
            "\n");
}

// The PNG is the screen at 1:1 with the soft-key band under it.
TEST(WmlView, WritesAScreenshotOfTheScreenSize) {
  pagetest::PageDir dir;
  pagetest::put(dir / "a.wml", kDeck);
  ASSERT_EQ(wmlview("--screenshot " + dir / "shot.png" + " --size 101x80 --keys select " + dir / "a.wml").status, 0);
  const std::string png = pagetest::bytes_of(dir / "shot.png");
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  const auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  EXPECT_EQ(be32(16), 101u);
  EXPECT_EQ(be32(20), 80u + 14u);  // the soft-key band: a line of the small font and its edges
}

TEST(WmlView, WrongArgumentsAreRefusedWithStatusTwo) {
  pagetest::PageDir dir;
  pagetest::put(dir / "a.wml", kDeck);
  for (const std::string& args :
       {"--dump --size 96 " + dir / "a.wml", "--dump --keys 'down enter' " + dir / "a.wml",
        "--dump --set novalue " + dir / "a.wml", std::string("--dump"), "--dump --screenshot x.png " + dir / "a.wml"})
    EXPECT_EQ(wmlview(args).status, 2) << args;
  EXPECT_EQ(wmlview("--dump " + dir / "missing.wml").status, 1);
}

// The files a run of `command` looked at or opened, as strace saw them; nullopt
// when strace cannot run here.
std::optional<std::string> files_touched(const pagetest::PageDir& dir, const std::string& command) {
  const std::string log = dir / "strace.log";
  const std::string traced = "strace -f -qq -e trace=%file -o " + log + " " + command + " >/dev/null 2>&1";
  if (std::system("strace -qq -o /dev/null true >/dev/null 2>&1") != 0) return std::nullopt;
  if (std::system(traced.c_str()) == -1) return std::nullopt;
  return pagetest::bytes_of(log);
}

// Links and images stay in the site's root folder, the page's own by default: one
// that leads outside goes nowhere and says so, an image outside shows its alt text,
// and nothing outside is looked at. --root widens the site.
TEST(WmlView, LinksAndImagesStayInsideTheSiteRoot) {
  pagetest::PageDir dir;
  std::filesystem::create_directories(dir / "site");
  std::filesystem::create_directories(dir / "secret");
  const std::string page = dir / "site/a.wml";
  const std::string deck =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">\n"
      "<wml><card id=\"one\" title=\"One\"><p><img src=\"../secret/pic.wbmp\" alt=\"pic\"/></p>\n"
      "<p><a href=\"../secret/s.wml\">S</a> <a href=\"../../../../../../../../etc/passwd\">P</a></p></card></wml>\n";
  pagetest::put(page, deck);
  const std::string site = std::filesystem::canonical(dir / "site").string();
  pagetest::put(dir / "secret/pic.wbmp", wbmp());
  pagetest::put(dir / "secret/s.wml",
                "<?xml version=\"1.0\"?>\n<wml><card id=\"s\" title=\"Secret\"><p>hidden</p></card></wml>\n");
  const struct {
    std::string args;
    std::string screen;
  } rows[] = {
      {"--keys select " + page,
       "         One\n---------------------\npic\n>S< [P]\n---------------------\n\nOutside the site " + site +
           ": ../secret/s.wml\n"},
      {"--keys 'down select' " + page,
       "         One\n---------------------\npic\n[S] >P<\n---------------------\n\n"
       "Outside the site " +
           site + ": ../../../../../../../../etc/passwd\n"},
      {"--root " + dir.path() + " " + page,
       "         One\n---------------------\n{pic}\n>S< [P]\n---------------------\n\n"},
      {"--root " + dir.path() + " --keys select " + page,
       "       Secret\n---------------------\nhidden\n---------------------\n\n"},
  };
  for (const auto& row : rows) EXPECT_EQ(wmlview("--dump " + row.args).out, row.screen) << row.args;
  const auto touched = files_touched(dir, WMLVIEW " --dump --keys select " + page);
  if (!touched) GTEST_SKIP() << "no strace here";
  EXPECT_EQ(touched->find("/secret"), std::string::npos) << *touched;
}

}  // namespace
