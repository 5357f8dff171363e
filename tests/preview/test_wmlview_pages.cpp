// wmlview over decks as they were published: every real deck shows its cards, in
// the encoding it was written in, and --charset and --strict are taken.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "command_output.h"
#include "page_dir.h"

namespace {

using Result = pagetest::CommandOutput;

// Runs wmlview with `args` (quoted by the caller) and no display, what it says on
// stderr left out.
Result wmlview(const std::string& args) {
  const std::string command = "env -u DISPLAY -u QT_QPA_PLATFORM " WMLVIEW " " + args + " 2>/dev/null";
  return pagetest::run_command(command);
}

const std::string kPages = WML_SHARED_PAGES;

struct RealScreen {
  const char* file;
  const char* args;
  const char* screen;
};

// As each shows on a phone of 128x160: Russian letters as written, an <anchor>
// written straight into a card where it stands, and the count of faults of a deck
// that has them on the status line.
const RealScreen kRealScreens[] = {
    {"button-phone-server.wml", "",
     "    Моя страница\n---------------------\n    Привет, мир!\n       >О нас<\n     [Позвонить]\n"
     "[Отправить фото]\n---------------------\n\n[2 faults]\n"},
    {"button-phone-server.wml", "--keys select",
     "        О нас\n---------------------\nЭто простая\nWML-страница.\n>Назад<\n---------------------\n\n[2 "
     "faults]\n"},
    {"jars-wml13.wml", "",
     "  Пример WAP-сайта\n---------------------\n Добро пожаловать на\n    мой WAP-сайт!\n>Нажмите здесь для\n"
     "перехода<\n---------------------\n\n[3 faults]\n"},
    {"lubitel-site.wml", "",
     "         hi\n---------------------\nПриветствую на моём\nWAP сайте!\n---------------------\nКнопочка!\n"},
    {"lubitel-site.wml", "--keys soft1",
     "       glavnoe\n---------------------\nВот ты и в главном\nменю!\n---------------------\n\n"},
    {"moja-nokia.wml", "",
     "     Moja Nokia\n---------------------\nAhoj! Klikni nizsie\npre stiahnutie hry:\n>STIAHNUT SPACE\nIMPACT<\n"
     "---------------------\n\n"},
    {"question-bot.wml", "",
     "    DeepSeek Bot\n---------------------\n      DeepSeek\n   Введите вопрос:\n>_< [Отправить]\n[⚙ Настройки]\n"
     "---------------------\n\n"},
};

class RealDecks : public testing::TestWithParam<RealScreen> {};

TEST_P(RealDecks, ShowAsPublished) {
  const std::string path = kPages + "/" + GetParam().file;
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no real decks at " << kPages;
  const Result r = wmlview("--dump " + std::string(GetParam().args) + " " + path);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, GetParam().screen);
}

INSTANTIATE_TEST_SUITE_P(Pages, RealDecks, testing::ValuesIn(kRealScreens), [](const auto& row) {
  std::string name = std::string(row.param.file) + row.param.args;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

// Every real deck there is, not only those above, shows a card rather than an error.
TEST(RealDecks, EveryOneShowsACard) {
  if (!std::filesystem::is_directory(kPages)) GTEST_SKIP() << "no real decks at " << kPages;
  for (const auto& entry : std::filesystem::directory_iterator(kPages)) {
    if (entry.path().extension() != ".wml") continue;
    const Result r = wmlview("--dump " + entry.path().string());
    EXPECT_EQ(r.status, 0) << entry.path();
    EXPECT_FALSE(r.out.starts_with("        Error\n")) << entry.path() << "\n" << r.out;
  }
}

// --charset reads the page in the encoding it names, over what the page declares;
// --strict shows the first error in place of the card; a name of no encoding is a
// wrong argument.
TEST(Options, CharsetAndStrictAreTaken) {
  pagetest::PageDir dir;
  pagetest::put(dir / "a.wml",
                "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                "<wml><card id=\"a\" title=\"T\"><p>\xE4\xE0</p><br/></card></wml>\n");
  EXPECT_EQ(wmlview("--dump " + dir / "a.wml").out,
            "          T\n---------------------\näà\n---------------------\n\n[1 fault]\n");
  EXPECT_EQ(wmlview("--dump --charset windows-1251 " + dir / "a.wml").out,
            "          T\n---------------------\nда\n---------------------\n\n[1 fault]\n");
  const Result strict = wmlview("--dump --strict " + dir / "a.wml");
  EXPECT_TRUE(strict.out.starts_with(
      "        Error\n---------------------\nLine 2, column 38:\n<br> may not stand in\n<card>\n"))
      << strict.out;
  EXPECT_EQ(wmlview("--dump --charset no-such-encoding " + dir / "a.wml").status, 2);
}

}  // namespace
