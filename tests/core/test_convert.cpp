#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "kernels.h"
#include "oracle/literal_conversion.h"
#include "oracle/random_text.h"
#include "wmlcore/convert.h"
#include "wmlcore/editor.h"

namespace {

using namespace std::string_literals;

bool portable_run() {
  const char* portable = std::getenv("WML_PORTABLE_KERNELS");
  return portable && std::string_view(portable) == "1";
}

// ctest runs every test here twice: as is, on the loops the processor takes, and
// as portable.* with WML_PORTABLE_KERNELS=1, on the portable loops alone.
class KernelChoice : public testing::Environment {
public:
  void SetUp() override {
    if (portable_run()) wml::use_kernels(wml::Kernels::Portable);
  }
};
testing::Environment* const kKernelChoice = testing::AddGlobalTestEnvironment(new KernelChoice);

// Windows-1251 bytes of the letters used below.
#define CP_PRIVET "\xCF\xF0\xE8\xE2\xE5\xF2"  // Привет
#define CP_YOLKA "\xA8\xEB\xEA\xE0"           // Ёлка

struct BothWays {
  const char* name;
  std::string ansi;
  std::string wap;
};

class ConvertsBothWays : public testing::TestWithParam<BothWays> {};

// The texts a page really holds: letters become references on saving and come
// back unchanged on loading; everything else passes through.
TEST_P(ConvertsBothWays, LettersToReferencesAndBack) {
  const auto& c = GetParam();
  EXPECT_EQ(wml::convert_ansi_to_wap(c.ansi), c.wap);
  EXPECT_EQ(wml::wap_length_from_ansi(c.ansi), c.wap.size());
  EXPECT_EQ(wml::convert_wap_to_ansi(c.wap), c.ansi);
  EXPECT_EQ(wml::ansi_length_from_wap(c.wap), c.ansi.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertsBothWays,
    testing::Values(BothWays{"empty", "", ""},
                    BothWays{"privet", CP_PRIVET, "&#x041F;&#x0440;&#x0438;&#x0432;&#x0435;&#x0442;"},
                    BothWays{"yolka", CP_YOLKA, "&#x0401;&#x043B;&#x043A;&#x0430;"},
                    BothWays{"small_yo", "\xB8", "&#x0451;"}, BothWays{"capital_keeps_case", "\xC0", "&#x0410;"},
                    BothWays{"small_keeps_case", "\xE0", "&#x0430;"},
                    BothWays{"last_letters", "\xDF\xFF", "&#x042F;&#x044F;"},
                    BothWays{"markup_is_not_escaped", "<p>a & b < c > d</p>", "<p>a & b < c > d</p>"},
                    BothWays{"other_cyrillic_and_punctuation_stay", "\xB3\xBF\xBA\xB4\xA2 \xB9 \xAB\xBB",
                             "\xB3\xBF\xBA\xB4\xA2 \xB9 \xAB\xBB"},
                    BothWays{"line_breaks_stay", "\xE0\r\n\xE1\n\r", "&#x0430;\r\n&#x0431;\n\r"},
                    BothWays{"no_break_added", "abc", "abc"},
                    BothWays{"letters_inside_markup", "<card title=\"" CP_PRIVET "\">",
                             "<card title=\"&#x041F;&#x0440;&#x0438;&#x0432;&#x0435;&#x0442;\">"}),
    [](const auto& p) { return std::string(p.param.name); });

// "Привет" is the example everybody checks by hand: 48 bytes.
TEST(ReferenceConversion, PrivetIsFortyEightBytes) { EXPECT_EQ(wml::convert_ansi_to_wap(CP_PRIVET).size(), 48u); }

struct Unchanged {
  const char* name;
  std::string wap;
};

class StaysOnLoading : public testing::TestWithParam<Unchanged> {};

// Only the exact upper-case form of the 66 references turns back into a letter;
// anything near it is text the page author wrote and must survive a load.
TEST_P(StaysOnLoading, NearMissesAreKept) { EXPECT_EQ(wml::convert_wap_to_ansi(GetParam().wap), GetParam().wap); }

INSTANTIATE_TEST_SUITE_P(
    Cases, StaysOnLoading,
    testing::Values(Unchanged{"small_hex_letter", "&#x043a;"}, Unchanged{"capital_x", "&#X0430;"},
                    Unchanged{"three_digits", "&#x430;"}, Unchanged{"decimal", "&#1072;"},
                    Unchanged{"no_semicolon", "&#x0430 "}, Unchanged{"truncated_at_end", "abc&#x04"},
                    Unchanged{"lone_ampersand", "&"}, Unchanged{"entity", "&amp;&lt;&nbsp;"},
                    Unchanged{"cyrillic_outside_the_66", "&#x0400;&#x0402;&#x0450;&#x0452;&#x0460;"},
                    Unchanged{"latin_a", "&#x0041;"}, Unchanged{"no_references", "<p>hello</p>\r\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// A reference the user typed is saved as typed and becomes the letter on the next
// load; a reference right behind a stray "&" is still found.
TEST(ReferenceConversion, TypedReferencesAndNeighboursAreReadAsLetters) {
  EXPECT_EQ(wml::convert_ansi_to_wap("&#x0430;"), "&#x0430;");
  EXPECT_EQ(wml::convert_wap_to_ansi("&#x0430;"), "\xE0");
  EXPECT_EQ(wml::convert_wap_to_ansi("&&#x0430;;&#x0431;&#x04"), "&\xE0;\xE1&#x04");
}

// The tables hold the reference of each letter in alphabet order, and each entry
// is exactly what the conversions write and read.
TEST(ReferenceConversion, TablesHoldEachLettersReference) {
  EXPECT_EQ(wml::lowerrefs[0], "&#x0430;");
  EXPECT_EQ(wml::lowerrefs[15], "&#x043F;");
  EXPECT_EQ(wml::lowerrefs[16], "&#x0440;");
  EXPECT_EQ(wml::lowerrefs[31], "&#x044F;");
  EXPECT_EQ(wml::upperrefs[0], "&#x0410;");
  EXPECT_EQ(wml::upperrefs[31], "&#x042F;");
  for (unsigned i = 0; i < 32; ++i) {
    const std::string lower(1, static_cast<char>(0xE0 + i));
    const std::string upper(1, static_cast<char>(0xC0 + i));
    EXPECT_EQ(wml::convert_ansi_to_wap(lower), wml::lowerrefs[i]) << i;
    EXPECT_EQ(wml::convert_ansi_to_wap(upper), wml::upperrefs[i]) << i;
    EXPECT_EQ(wml::convert_wap_to_ansi(wml::lowerrefs[i]), lower) << i;
    EXPECT_EQ(wml::convert_wap_to_ansi(wml::upperrefs[i]), upper) << i;
  }
}

struct Commands : testing::Test {
  wml::StringEditor editor;
  std::string buffer;
  int changes = 0;
  void SetUp() override {
    editor.setChangeHandler([this] { ++changes; });
  }
};

// Saving converts the editor's text exactly as held, with no break added at the
// end, and leaves the editor alone.
TEST_F(Commands, Ansi2wapPutsTheEditorsTextIntoTheBufferInFileForm) {
  editor.setText(CP_PRIVET "\r\n<p>abc</p>");
  changes = 0;
  buffer = "an older, longer page in the buffer";
  wml::ansi2wap(editor, buffer);
  EXPECT_EQ(buffer, "&#x041F;&#x0440;&#x0438;&#x0432;&#x0435;&#x0442;\r\n<p>abc</p>");
  EXPECT_EQ(editor.text(), CP_PRIVET "\r\n<p>abc</p>");
  EXPECT_EQ(changes, 0);

  editor.setText("abc");
  wml::ansi2wap(editor, buffer);
  EXPECT_EQ(buffer, "abc");
}

// Loading: the buffer keeps the file's own line breaks, while the editor gets CR LF
// everywhere, so LF CR shows as an empty line; one notification marks the change.
TEST_F(Commands, Wap2ansiPutsLettersIntoTheEditorWithCrLfBreaks) {
  buffer = "a\n\r&#x0431;";
  wml::wap2ansi(buffer, editor);
  EXPECT_EQ(buffer, "a\n\r\xE1");
  EXPECT_EQ(editor.text(), "a\r\n\r\n\xE1");
  EXPECT_EQ(changes, 1);
}

// Loading the same page again changes nothing, so it must not mark the document modified.
TEST_F(Commands, Wap2ansiRaisesNoNotificationWhenTheTextIsUnchanged) {
  editor.setText("x\r\n\xE0");
  changes = 0;
  buffer = "x\n&#x0430;";
  wml::wap2ansi(buffer, editor);
  EXPECT_EQ(editor.text(), "x\r\n\xE0");
  EXPECT_EQ(changes, 0);
}

// An exactly sized heap copy, so the sanitizer sees any read or write past the end.
std::unique_ptr<char[]> exact_copy(std::string_view s) {
  auto p = std::make_unique<char[]>(s.size());
  std::copy(s.begin(), s.end(), p.get());
  return p;
}

// The letter form of `wap` fed to a WapToAnsi in chunks of `chunk` bytes, each an
// exactly sized heap block and its output sized by max_output, so the sanitizer
// sees a read past a chunk or a write past the room given.
std::string wap_to_ansi_in_chunks(std::string_view wap, std::size_t chunk) {
  wml::WapToAnsi letters;
  std::string out;
  do {
    const std::string_view piece = wap.substr(0, chunk);
    wap.remove_prefix(piece.size());
    const auto in = exact_copy(piece);
    const std::size_t room = wml::WapToAnsi::max_output(piece.size());
    const auto written = std::make_unique<char[]>(room);
    const std::size_t n = letters.convert({in.get(), piece.size()}, written.get(), wap.empty());
    EXPECT_LE(n, room);
    out.append(written.get(), n);
  } while (!wap.empty());
  return out;
}

// The chunk sizes a page is fed in: the smallest, and around a reference's length.
constexpr std::size_t kChunkSizes[] = {1, 2, 3, 7, 8, 9, 61};

// A page cut anywhere, even inside a reference ("&#x04" | "30;"), gives the letters
// of the whole page; each text here is cut at every place, once and twice.
TEST(ReferenceConversion, EveryCutOfAPageGivesTheLettersOfTheWholePage) {
  for (const std::string_view text : {"&#x0430;", "&&#x0430;", "a&#x04", "&#x0430;&#x0431;", "&#x043a;&#x0430;&",
                                      "x&#x0430", "&#&#x0430;;", "&#x0430&#x0431;", "&&&&&&&&&#x0401;"}) {
    const std::string whole = oracle::literal_wap_to_ansi(std::string(text));
    for (std::size_t i = 0; i <= text.size(); ++i) {
      for (std::size_t j = i; j <= text.size(); ++j) {
        wml::WapToAnsi letters;
        char out[64];
        std::size_t n = letters.convert(text.substr(0, i), out, false);
        n += letters.convert(text.substr(i, j - i), out + n, false);
        n += letters.convert(text.substr(j), out + n, true);
        ASSERT_EQ(std::string_view(out, n), whole) << text << " cut at " << i << " and " << j;
      }
    }
  }
}

// The single-pass kernels must give byte for byte what the 66 replace-all steps
// give, for every mix of input, in both directions and in place.
TEST(ReferenceConversion, KernelsMatchTheSixtySixStepsOnRandomTexts) {
  std::mt19937_64 rng(20261222);
  for (int trial = 0; trial < 4000; ++trial) {
    std::string text = oracle::random_text(rng);
    if (trial % 50 == 0) {  // long enough for the word-at-a-time paths to matter
      for (int k = 0; k < 20; ++k) text += oracle::random_text(rng);
    }
    SCOPED_TRACE(testing::Message() << "trial " << trial);

    const std::string wap = oracle::literal_ansi_to_wap(text);
    const auto in = exact_copy(text);
    const std::size_t wap_size = wml::wap_length_from_ansi({in.get(), text.size()});
    ASSERT_EQ(wap_size, wap.size());
    const auto out = std::make_unique<char[]>(wap_size);
    ASSERT_EQ(wml::convert_ansi_to_wap({in.get(), text.size()}, out.get()), wap_size);
    ASSERT_EQ(std::string_view(out.get(), wap_size), wap);
    ASSERT_EQ(wml::convert_ansi_to_wap(text), wap);

    const std::string ansi = oracle::literal_wap_to_ansi(text);
    const auto back = std::make_unique<char[]>(text.size());
    ASSERT_EQ(std::string_view(back.get(), wml::convert_wap_to_ansi({in.get(), text.size()}, back.get())), ansi);
    const std::size_t in_place = wml::convert_wap_to_ansi({in.get(), text.size()}, in.get());
    ASSERT_EQ(std::string_view(in.get(), in_place), ansi);
    ASSERT_EQ(wml::ansi_length_from_wap(text), ansi.size());
    ASSERT_EQ(wml::convert_wap_to_ansi(text), ansi);

    ASSERT_EQ(wml::convert_wap_to_ansi(wap), oracle::literal_wap_to_ansi(wap));

    // Fed in chunks, as wmlconv reads a page: the same letters wherever it is cut.
    for (const std::size_t chunk : kChunkSizes) ASSERT_EQ(wap_to_ansi_in_chunks(text, chunk), ansi) << chunk;
  }
}

// The conversions run on the best set this processor has, and on the portable one
// when the tests choose it.
TEST(ConversionKernels, TheBestSetRunsUnlessThePortableOneIsChosen) {
  const auto sets = wml::supported_kernels();
  EXPECT_EQ(&wml::active_kernels(), portable_run() ? sets.front() : sets.back());
  EXPECT_STREQ(sets.front()->name, "fallback");
}

// Every set this processor has, called directly, gives what the 66 replace-all steps
// give; the conversions themselves run only the best one.
TEST(ConversionKernels, EverySetOfThisProcessorMatchesTheSixtySixSteps) {
  for (const wml::ConversionKernels* k : wml::supported_kernels()) {
    SCOPED_TRACE(k->name);
    std::mt19937_64 rng(20261225);
    for (int trial = 0; trial < 500; ++trial) {
      std::string text = oracle::random_text(rng);
      if (trial % 4 == 0) {  // long enough for the vector loops
        for (int j = 0; j < 10; ++j) text += oracle::random_text(rng);
      }
      SCOPED_TRACE(testing::Message() << "trial " << trial);
      const auto in = exact_copy(text);
      const std::string wap = oracle::literal_ansi_to_wap(text);
      ASSERT_EQ(k->wap_length_from_ansi(in.get(), text.size()), wap.size());
      const auto out = std::make_unique<char[]>(wap.size());
      ASSERT_EQ(std::string_view(out.get(), k->convert_ansi_to_wap(in.get(), text.size(), out.get())), wap);

      const std::string ansi = oracle::literal_wap_to_ansi(text);
      const auto back = std::make_unique<char[]>(text.size());
      ASSERT_EQ(std::string_view(back.get(), k->convert_references(in.get(), text.size(), back.get())), ansi);
      ASSERT_EQ(std::string_view(in.get(), k->convert_references(in.get(), text.size(), in.get())), ansi);
      const auto dense = exact_copy(wap);
      ASSERT_EQ(std::string_view(dense.get(), k->convert_references(dense.get(), wap.size(), dense.get())),
                oracle::literal_wap_to_ansi(wap));
    }
  }
}

// Text dense with line breaks of every kind among letters and markup, long enough
// for the vector loops, so breaks fall at the edges of their blocks.
std::string text_with_breaks(std::mt19937_64& rng) {
  static const std::string_view pieces[] = {"\r", "\n", "\r\n", "\n\r", "\r\r\n", "\xE0", "\xA8", "\xFF", "a", "<p>"};
  std::string text;
  const std::size_t size = rng() % 200;
  while (text.size() < size) text += pieces[rng() % std::size(pieces)];
  return text;
}

// Editor text to a page in one pass, on every set: what the line-break rule and then
// the 66 replace-all steps give, also when the text comes in two pieces cut anywhere
// (a CR at the end of the first and an LF at the start of the second stay one break).
TEST(ConversionKernels, EverySetMakesTheBreaksAndReferencesOfAPageInOnePass) {
  for (const wml::ConversionKernels* k : wml::supported_kernels()) {
    SCOPED_TRACE(k->name);
    std::mt19937_64 rng(20270101);
    for (int trial = 0; trial < 400; ++trial) {
      const std::string text = trial % 2 == 0 ? text_with_breaks(rng) : oracle::random_text(rng);
      SCOPED_TRACE(testing::Message() << "trial " << trial);
      const std::string page = oracle::literal_ansi_to_wap(wml::crlf_breaks(text));
      for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        const auto first = exact_copy(text.substr(0, cut));
        const auto second = exact_copy(text.substr(cut));
        std::string out(wml::kRefLength * text.size(), '\0');
        bool after_cr = false;
        std::size_t n = k->convert_text_to_page(first.get(), cut, out.data(), after_cr);
        n += k->convert_text_to_page(second.get(), text.size() - cut, out.data() + n, after_cr);
        ASSERT_EQ(out.substr(0, n), page) << "cut at " << cut;
        ASSERT_EQ(after_cr, !text.empty() && text.back() == '\r');
      }
    }
  }
}

}  // namespace
