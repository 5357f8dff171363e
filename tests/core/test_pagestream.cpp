// The converters wmlconv streams through, fed in chunks of every small size and in
// one chunk larger than their slices, against the whole-text conversions and the
// 66 literal replacement steps.

#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "oracle/literal_conversion.h"
#include "oracle/random_text.h"
#include "page_dir.h"
#include "wmlcore/codepage.h"
#include "wmlcore/editor.h"
#include "wmlcore/pagestream.h"

namespace {

using namespace std::literals;
using wml::TextForm;

// What `converter` makes of `input` fed in chunks of `chunk` bytes, each an exactly
// sized heap block, so the sanitizer sees a read past a chunk's end.
std::string in_chunks(wml::ChunkConverter&& converter, std::string_view input, std::size_t chunk) {
  std::string out;
  const wml::Sink sink = [&](std::string_view bytes) { out += bytes; };
  do {
    const std::string_view piece = input.substr(0, chunk);
    input.remove_prefix(piece.size());
    const auto copy = std::make_unique<char[]>(piece.size());
    std::copy(piece.begin(), piece.end(), copy.get());
    converter.convert({copy.get(), piece.size()}, input.empty(), sink);
  } while (!input.empty() && !converter.ended());
  return out;
}

// The page Save writes of a text, and the text loading shows of a page, the whole
// text at once and by the literal steps.
std::string whole_page(std::string_view text, TextForm form) {
  const std::string cp1251 = form == TextForm::Utf8 ? wml::utf8_to_cp1251(text) : std::string(text);
  return oracle::literal_ansi_to_wap(wml::crlf_breaks(cp1251));
}
std::string whole_text(std::string_view page, TextForm form) {
  const std::string letters =
      wml::crlf_breaks(oracle::literal_wap_to_ansi(std::string(page.substr(0, page.find('\0')))));
  return form == TextForm::Utf8 ? wml::cp1251_to_utf8(letters) : letters;
}

constexpr std::size_t kChunkSizes[] = {1, 2, 3, 7, 8, 9, 4093};

// Random texts and pages, cut into chunks of each small size: the bytes of the
// whole, in both directions, with and without UTF-8.
TEST(PageStream, ChunksGiveTheBytesOfTheWholeOnRandomTexts) {
  std::mt19937_64 rng(20260105);
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    const std::string text = oracle::random_text(rng);
    const std::string utf8 = wml::cp1251_to_utf8(text) + (trial % 3 == 0 ? "\xE2\x9A\x99\xF0\x9F\x98\x80" : "");
    for (const std::size_t chunk : kChunkSizes) {
      SCOPED_TRACE(testing::Message() << "chunks of " << chunk);
      ASSERT_EQ(in_chunks(wml::TextToPage(TextForm::Cp1251), text, chunk), whole_page(text, TextForm::Cp1251));
      ASSERT_EQ(in_chunks(wml::TextToPage(TextForm::Utf8), utf8, chunk), whole_page(utf8, TextForm::Utf8));
      ASSERT_EQ(in_chunks(wml::PageToText(TextForm::Cp1251), text, chunk), whole_text(text, TextForm::Cp1251));
      ASSERT_EQ(in_chunks(wml::PageToText(TextForm::Utf8), text, chunk), whole_text(text, TextForm::Utf8));
    }
  }
}

// A chunk far larger than a slice, cut inside by the converter itself, and the
// same input fed in odd chunks that straddle those cuts.
TEST(PageStream, ALargeChunkGivesTheBytesOfTheWhole) {
  std::mt19937_64 rng(7);
  std::string text;
  while (text.size() < (300u << 10)) text += oracle::random_text(rng);
  const std::string utf8 = wml::cp1251_to_utf8(text);
  for (const std::size_t chunk : {text.size(), std::size_t{65537}, std::size_t{100003}}) {
    EXPECT_EQ(in_chunks(wml::TextToPage(TextForm::Cp1251), text, chunk), whole_page(text, TextForm::Cp1251));
    EXPECT_EQ(in_chunks(wml::TextToPage(TextForm::Utf8), utf8, chunk), whole_page(utf8, TextForm::Utf8));
    EXPECT_EQ(in_chunks(wml::PageToText(TextForm::Cp1251), text, chunk), whole_text(text, TextForm::Cp1251));
  }
}

struct Boundary {
  const char* name;
  std::string_view page;
};
void PrintTo(const Boundary& b, std::ostream* os) { *os << b.name; }

class PageCutEverywhere : public testing::TestWithParam<Boundary> {};

// Pages whose hard places a cut may fall into: a reference, a CR LF, the first
// zero byte; each is cut at every place, once and twice.
TEST_P(PageCutEverywhere, LoadsAsTheWholePage) {
  const std::string_view page = GetParam().page;
  const std::string expected = whole_text(page, TextForm::Utf8);
  for (std::size_t i = 0; i <= page.size(); ++i) {
    for (std::size_t j = i; j <= page.size(); ++j) {
      wml::PageToText converter(TextForm::Utf8);
      std::string out;
      const wml::Sink sink = [&](std::string_view bytes) { out += bytes; };
      converter.convert(page.substr(0, i), false, sink);
      converter.convert(page.substr(i, j - i), false, sink);
      converter.convert(page.substr(j), true, sink);
      ASSERT_EQ(out, expected) << "cut at " << i << " and " << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PageCutEverywhere,
                         testing::Values(Boundary{"reference", "a&#x0430;b"},
                                         Boundary{"references_and_crlf", "&#x0401;\r\n&#x0451;\r&#x04"},
                                         Boundary{"zero_after_reference_start",
                                                  "x&#x04\0"
                                                  "30;"sv},
                                         Boundary{"zero_after_cr", "a\r\0\nb"sv},
                                         Boundary{"zero_first", "\0&#x0430;"sv}),
                         [](const auto& p) { return std::string(p.param.name); });

// The page ends at its first zero byte: the converter says so, so that nothing
// after it need be read.
TEST(PageStream, PageEndsAtItsFirstZeroByte) {
  wml::PageToText converter(TextForm::Cp1251);
  std::string out;
  const wml::Sink sink = [&](std::string_view bytes) { out += bytes; };
  converter.convert("&#x04", false, sink);
  EXPECT_FALSE(converter.ended());
  converter.convert("30;\r\0tail"sv, false, sink);
  EXPECT_TRUE(converter.ended());
  converter.convert("more", true, sink);
  EXPECT_EQ(out, "\xE0\r\n");
}

struct Fault {
  const char* name;
  TextForm form;
  std::string_view text;
  bool zero;           // a zero byte, else invalid UTF-8
  std::size_t offset;  // of the fault named
};
void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

class TextFault : public testing::TestWithParam<Fault> {};

// A text to be stored fails at its first fault, at the same offset whatever its
// chunks, and nothing of a slice with a fault reaches the sink.
TEST_P(TextFault, IsNamedAtItsOffsetWhateverTheChunks) {
  const Fault& f = GetParam();
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, f.text.size()}) {
    wml::TextToPage converter(f.form);
    std::string out;
    try {
      out = in_chunks(std::move(converter), f.text, chunk);
      FAIL() << "accepted in chunks of " << chunk;
    } catch (const wml::ZeroByteError& e) {
      EXPECT_TRUE(f.zero) << e.what();
      EXPECT_EQ(e.offset, f.offset) << "chunks of " << chunk;
    } catch (const wml::Utf8Error& e) {
      EXPECT_FALSE(f.zero) << e.what();
      EXPECT_EQ(e.offset, f.offset) << "chunks of " << chunk;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TextFault,
                         testing::Values(Fault{"zero", TextForm::Cp1251, "ab\0c"sv, true, 2},
                                         Fault{"zero_first", TextForm::Cp1251, "\0"sv, true, 0},
                                         Fault{"zero_in_utf8", TextForm::Utf8, "\xD0\x9F\0"sv, true, 2},
                                         Fault{"zero_cuts_a_character", TextForm::Utf8, "a\xD0\0"sv, false, 1},
                                         Fault{"bad_utf8_before_zero", TextForm::Utf8, "a\xFF\0"sv, false, 1},
                                         Fault{"zero_before_bad_utf8", TextForm::Utf8, "a\0\xFF"sv, true, 1},
                                         Fault{"zero_after_byte_order_mark", TextForm::Utf8, "\xEF\xBB\xBF\0"sv, true,
                                               3},
                                         Fault{"truncated_at_end", TextForm::Utf8, "\xD0\x9F\xD1"sv, false, 2}),
                         [](const auto& p) { return std::string(p.param.name); });

// A byte order mark at the start of UTF-8 text is dropped, however the text is cut.
TEST(PageStream, ByteOrderMarkOfUtf8TextIsDropped) {
  const std::string_view text = "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n\xD0\xB0";
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, text.size()}) {
    EXPECT_EQ(in_chunks(wml::TextToPage(TextForm::Utf8), text, chunk), "<?xml version=\"1.0\"?>\r\n&#x0430;");
  }
}

}  // namespace

namespace {

// What the threads make of `page`, read from a copy of exactly its size, and the
// furthest byte they read.
struct Parallel {
  std::string text;
  std::size_t read_to = 0;
};
Parallel in_parallel(std::string_view page, TextForm form, std::size_t segment, unsigned threads) {
  const auto copy = std::make_unique<char[]>(page.size());
  std::copy(page.begin(), page.end(), copy.get());
  Parallel result;
  std::mutex mutex;
  const wml::ReadAt read_at = [&](std::uint64_t offset, std::span<char> out) {
    const std::size_t from = std::min<std::size_t>(offset, page.size());
    const std::size_t got = std::min(out.size(), page.size() - from);
    std::copy(copy.get() + from, copy.get() + from + got, out.data());
    const std::lock_guard lock(mutex);
    result.read_to = std::max(result.read_to, from + got);
    return got;
  };
  wml::convert_page_in_parallel(read_at, form, [&](std::string_view bytes) { result.text += bytes; },
                                {segment, threads});
  return result;
}

// Random pages cut into segments of every small size and of some larger ones: the
// bytes of the whole, with and without UTF-8, on one thread and on several.
TEST(PageInParallel, GivesTheBytesOfTheWholeOnRandomPages) {
  std::mt19937_64 rng(20261224);
  for (int trial = 0; trial < 100; ++trial) {
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    const std::string page = oracle::random_text(rng);
    const unsigned threads = 1 + trial % 4;
    for (const std::size_t segment : {1, 2, 3, 7, 8, 9, 16}) {
      ASSERT_EQ(in_parallel(page, TextForm::Cp1251, segment, threads).text, whole_text(page, TextForm::Cp1251))
          << "segments of " << segment;
    }
    ASSERT_EQ(in_parallel(page, TextForm::Utf8, 5, threads).text, whole_text(page, TextForm::Utf8));
  }
  std::string long_page;
  while (long_page.size() < (200u << 10)) long_page += oracle::random_text(rng);
  for (const std::size_t segment : {61, 4093, 65536}) {
    EXPECT_EQ(in_parallel(long_page, TextForm::Utf8, segment, 8).text, whole_text(long_page, TextForm::Utf8))
        << "segments of " << segment;
  }
}

// Pages that leave few places to cut: references back to back, CR LF and LF CR
// runs, "&" runs and near-miss references; a segment size of every small value
// puts the nominal cut at every place of them.
TEST(PageInParallel, CutsOnlyWhereNothingStraddles) {
  const std::string_view pages[] = {
      "&#x0430;&#x0401;&#x0451;&#x042F;&#x0410;&#x044F;&#x0430;&#x0430;&#x0430;",
      "\r\n\r\n\r\r\n\n\r\n\r\r\r\n\n\n\r\n\r\n",
      "&&&&&&&&&&&&&&&&&&&&&&&&#x0430;&&#x0430;&&&&&&&&&&&&",
      "&#x0430;\r\n&#x0430\r\n&#x04\r\n30;&#x0&#x0431;\r&#x0432;\n\r&#x0433;",
      "&#x04&#x04&#x04&#x0430;;&#x043&#x0430;0;&#x04300;&#x0452;&#x0401",
  };
  for (const std::string_view page : pages) {
    const std::string expected = whole_text(page, TextForm::Utf8);
    for (std::size_t segment = 1; segment <= page.size() + 1; ++segment) {
      for (const unsigned threads : {1u, 2u, 5u}) {
        ASSERT_EQ(in_parallel(page, TextForm::Utf8, segment, threads).text, expected)
            << "segments of " << segment << " on " << threads << " threads of " << testing::PrintToString(page);
      }
    }
  }
}

// The page ends at its first zero byte, put at every place of a small page and cut
// in segments of every small size.
TEST(PageInParallel, EndsAtTheFirstZeroByteWherever) {
  const std::string_view base = "a&#x0430;\r\n&#x0401;\rb&#x04";
  for (std::size_t zero = 0; zero <= base.size(); ++zero) {
    std::string page(base);
    page.insert(zero, 1, '\0');
    page += "&#x0430;\0tail"sv;
    const std::string expected = whole_text(page, TextForm::Cp1251);
    for (std::size_t segment = 1; segment <= 12; ++segment) {
      ASSERT_EQ(in_parallel(page, TextForm::Cp1251, segment, 3).text, expected)
          << "zero at " << zero << ", segments of " << segment;
    }
  }
}

// No more of a page is read than a few segments past its first zero byte, however
// long it goes on.
TEST(PageInParallel, ReadsLittleBeyondTheFirstZeroByte) {
  std::string page(std::size_t{8} << 20, 'x');
  page[1000] = '\0';
  const Parallel result = in_parallel(page, TextForm::Cp1251, 4096, 4);
  EXPECT_EQ(result.text, std::string(1000, 'x'));
  EXPECT_LT(result.read_to, std::size_t{1} << 20);
}

// A failure to read raises from the call, after the text before it, in order.
TEST(PageInParallel, AReadFailureRaisesAfterTheTextBeforeIt) {
  const std::string page(100000, 'y');
  std::string out;
  const wml::ReadAt read_at = [&](std::uint64_t offset, std::span<char> bytes) -> std::size_t {
    if (offset + bytes.size() > 50500) throw std::runtime_error("no more");
    const std::size_t got = std::min<std::size_t>(bytes.size(), page.size() - offset);
    std::copy_n(page.data() + offset, got, bytes.data());
    return got;
  };
  EXPECT_THROW(wml::convert_page_in_parallel(read_at, TextForm::Cp1251, [&](std::string_view bytes) { out += bytes; },
                                             {1000, 4}),
               std::runtime_error);
  EXPECT_EQ(out, std::string(50000, 'y'));
}

// The threads of this process, as the system counts them.
std::size_t threads_running() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// A page as a file: a small one is converted on the calling thread alone, since
// starting threads would cost more than the page; a large one still on several.
// The threads are counted while the text is handed over, when any converting
// thread is running.
TEST(PageFromFile, StartsThreadsOnlyForAPageLargerThanASegment) {
  const std::string card = "<card><p>&#x043F;&#x0440;&#x0438;&#x0432;&#x0435;&#x0442;</p></card>\r\n";
  struct Case {
    std::size_t cards;
    bool threads;
  };
  for (const Case c : {Case{5, false}, Case{40000, true}}) {
    SCOPED_TRACE(c.cards);
    pagetest::PageDir dir;
    std::string page;
    for (std::size_t i = 0; i < c.cards; ++i) page += card;
    pagetest::put(dir / "page.wml", page);
    ASSERT_EQ(c.threads, page.size() > wml::PageSegments{}.segment);
    const std::size_t before = threads_running();
    std::size_t most = 0;
    std::string text;
    wml::InputFile in = wml::InputFile::page(dir / "page.wml");
    std::vector<char> buffer(4096);
    wml::convert_page(in, TextForm::Cp1251, buffer, [&](std::string_view bytes) {
      most = std::max(most, threads_running());
      text += bytes;
    });
    EXPECT_EQ(text, whole_text(page, TextForm::Cp1251));
    if (c.threads) {
      EXPECT_GT(most, before);
    } else {
      EXPECT_EQ(most, before);
    }
  }
}

}  // namespace
