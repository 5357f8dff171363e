// The built wmlview without a display: --dump and --screenshot after the start
// options, images read beside the page, and the answers to wrong arguments.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "command_output.h"
#include "page_dir.h"

namespace {

using Result = pagetest::CommandOutput;

// Runs wmlview with `args` (quoted by the caller) and no display at all; `errors`:
// what it says on stderr comes after what it prints; `limit`: the bytes of address
// space it may take, none when 0.
Result wmlview(const std::string& args, bool errors = false, unsigned long long limit = 0) {
  // Under a small address space fontconfig fails to read the fonts, and a program run
  // as root would write the system's font cache as if there were none: a limited run
  // keeps a font cache of its own.
  const std::string prefix = limit ? "FONTCONFIG_FILE=" WML_PRIVATE_FONTCONFIG " XDG_CACHE_HOME=" WML_FONT_CACHE
                                     " prlimit --as=" +
                                         std::to_string(limit) + " "
                                   : std::string();
  const std::string command =
      "env -u DISPLAY -u QT_QPA_PLATFORM " + prefix + WMLVIEW " " + args + (errors ? " 2>&1" : " 2>/dev/null");
  return pagetest::run_command(command);
}

// An address-space limit cannot hold a program built with AddressSanitizer, whose
// shadow memory alone is larger; there the limits are left out.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLimits = false;
#else
constexpr bool kLimits = true;
#endif
constexpr unsigned long long kMiB = 1 << 20;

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

// A deck it cannot show, or a card the deck lacks, fails the run with the message;
// the broken deck's screen, which says the same, is still printed.
TEST(WmlView, ADeckItCannotShowOrACardItLacksExitsWithOne) {
  pagetest::PageDir dir;
  pagetest::put(dir / "a.wml", kDeck);
  pagetest::put(dir / "broken.wml", "<?xml version=\"1.0\"?>\n<wml><card id=\"a\"><p>x</card></wml>\n");
  const struct {
    std::string args;
    int status;
    std::string said;
  } cases[] = {
      {"--dump --card nosuch " + dir / "a.wml", 1, "wmlview: " + dir / "a.wml" + ": no card #nosuch\n"},
      {"--screenshot " + dir / "shot.png" + " --card nosuch " + dir / "a.wml", 1,
       "wmlview: " + dir / "a.wml" + ": no card #nosuch\n"},
      {"--dump --card two " + dir / "a.wml", 0, "         Two\n"},
      {"--dump " + dir / "broken.wml", 1, "wmlview: " + dir / "broken.wml" + ":2:"},
  };
  for (const auto& c : cases) {
    const Result r = wmlview(c.args, true);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << c.args << "\n" << r.out;
  }
  EXPECT_TRUE(wmlview("--dump " + dir / "broken.wml").out.starts_with("        Error\n")) << "the screen still shows";
  EXPECT_FALSE(std::filesystem::exists(dir / "shot.png"));
}

// Two cards whose events go to each other, each entry making the value four times
// as long: without bounds a deck this small takes every byte of the machine.
TEST(WmlView, ARunawayDeckStopsWithItsMessageInBoundedMemory) {
  pagetest::PageDir dir;
  pagetest::put(dir / "a.wml",
                "<?xml version=\"1.0\"?>\n"
                "<wml><card id=\"a\"><onevent type=\"onenterforward\"><go href=\"#b\">"
                "<setvar name=\"x\" value=\"$(x)$(x)$(x)$(x)B\"/></go></onevent><p>a $(x)</p></card>\n"
                "<card id=\"b\"><onevent type=\"onenterforward\"><go href=\"#a\">"
                "<setvar name=\"x\" value=\"$(x)$(x)$(x)$(x)B\"/></go></onevent><p>b $(x)</p></card></wml>\n");
  const Result r = wmlview("--dump " + dir / "a.wml", false, kLimits ? 1024 * kMiB : 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "       Stopped\n"
            "---------------------\n"
            "Stopped: a setvar\n"
            "makes $(x) longer\n"
            "than 4096 bytes\n"
            "---------------------\n"
            "\n");
}

// A sparse file of 1 GiB: refused by its size before a byte of it is read.
TEST(WmlView, APageFarLargerThanAnyPhoneTakesIsRefusedNamingItsSize) {
  pagetest::PageDir dir;
  const std::string huge = dir / "huge.wml";
  const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
  ::close(fd);
  const Result r = wmlview("--dump " + huge, true, kLimits ? 1024 * kMiB : 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("wmlview: " + huge + ": The page is 1073741824 bytes"), std::string::npos) << r.out;
}

// Memory that runs out while a page is read, checked and laid out ends the program
// with the message wmlconv gives, not an abort. The limit is the least that shows
// a small page, found first, with room to spare that a page of many elements
// within the size taken overruns.
TEST(WmlView, RunningOutOfMemorySaysSoAndExitsWithOne) {
  if (!kLimits) GTEST_SKIP() << "an address-space limit does not hold under AddressSanitizer";
  pagetest::PageDir dir;
  pagetest::put(dir / "small.wml", "<?xml version=\"1.0\"?>\n<wml><card id=\"a\"><p>x</p></card></wml>\n");
  std::string many = "<?xml version=\"1.0\"?>\n<wml><card id=\"a\"><p>";
  while (many.size() < 4 * kMiB - 32) many += "<br/>";
  pagetest::put(dir / "many.wml", many + "</p></card></wml>\n");
  unsigned long long least = 32 * kMiB;
  while (least < 1024 * kMiB && wmlview("--dump " + dir / "small.wml", false, least).status != 0) least += 8 * kMiB;
  ASSERT_LT(least, 1024 * kMiB);
  const Result r = wmlview("--dump " + dir / "many.wml", true, least + 64 * kMiB);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("wmlview: Out of memory.\n"), std::string::npos) << r.out;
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

// A picture file is read once while its deck is shown: keys that move over the card,
// and a card shown again, lay the screen out without opening it again.
TEST(WmlView, APictureFileIsReadOnceWhateverTheKeys) {
  pagetest::PageDir dir;
  pagetest::put(dir / "a.wml", kDeck);
  pagetest::put(dir / "logo.wbmp", wbmp());
  for (const char* keys : {"", "down", "down down down", "select back"}) {
    const auto touched = files_touched(dir, WMLVIEW " --dump --keys '" + std::string(keys) + "' " + dir / "a.wml");
    if (!touched) GTEST_SKIP() << "no strace here";
    int opened = 0;
    std::string opens;
    for (std::size_t from = 0, nl; (nl = touched->find('\n', from)) != std::string::npos; from = nl + 1) {
      const std::string_view line(touched->data() + from, nl - from);
      if (line.find("open") == std::string_view::npos || line.find("/logo.wbmp\"") == std::string_view::npos) continue;
      ++opened;
      opens += std::string(line) + "\n";
    }
    EXPECT_EQ(opened, 1) << "keys '" << keys << "'\n" << opens;
  }
}

// A link through folders whose path runs past 259 characters leads to its page.
TEST(WmlView, ALinkOfALongPathIsFollowed) {
  pagetest::PageDir dir;
  std::string folders;
  for (int i = 0; i < 6; ++i) folders += std::string(60, char('a' + i)) + "/";
  std::filesystem::create_directories(dir / folders);
  pagetest::put(dir / (folders + "far.wml"),
                "<?xml version=\"1.0\"?>\n<wml><card id=\"f\" title=\"Far\"><p>found</p></card></wml>\n");
  pagetest::put(dir / "a.wml", "<?xml version=\"1.0\"?>\n<wml><card id=\"a\" title=\"A\"><p><a href=\"" + folders +
                                   "far.wml\">F</a></p></card></wml>\n");
  EXPECT_EQ(wmlview("--dump --keys select " + dir / "a.wml").out,
            "         Far\n---------------------\nfound\n---------------------\n\n");
}

}  // namespace
