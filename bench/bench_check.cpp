// The checker over a 10 MiB Russian page as the editor holds it (letters as bytes), beside the parse
// alone and a bare Expat parse with no handlers on the same text in the same run: with and without
// the compile step. And a phone-sized deck, where the compile step runs libwbxml2 through. And pages
// of nothing but "$(" of 0.4, 1.6 and 10 MB, checked as --check does beside a bare Expat parse of
// each: every "$" starts no variable, and each is read once. And the deck reader over the same
// 10 MiB page in four encodings (the page file, ASCII with references; UTF-8; Windows-1251
// declared; UTF-16), beside a memcpy and one bulk iconv of the same bytes to UTF-32.

#include <benchmark/benchmark.h>
#include <expat.h>

#include <iconv.h>

#include <cstdlib>
#include <cstring>

#include <string>

#include "sample_page.h"
#include "wmlcore/codepage.h"
#include "wmlcore/convert.h"
#include "wmldeck/check.h"
#include "wmldeck/compile.h"
#include "wmldeck/reader.h"

namespace {

constexpr std::size_t kPageBytes = std::size_t{10} << 20;

const std::string& letters() {
  static const std::string text = [] {
    // The letters take a fifth of their references' bytes.
    std::string t = wml::convert_wap_to_ansi(wml::bench::make_page(6 * kPageBytes));
    t.resize(t.rfind("\r\n", kPageBytes - 8) + 2);
    return t + "</wml>\r\n";
  }();
  return text;
}

void BM_Parse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(wml::deck::parse(letters()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * letters().size()));
}

// A byte a character, as the parse reads Windows-1251, without its table.
void BM_BareExpat(benchmark::State& state) {
  for (auto _ : state) {
    XML_Parser parser = XML_ParserCreate("ISO-8859-1");
    if (XML_Parse(parser, letters().data(), static_cast<int>(letters().size()), XML_TRUE) != XML_STATUS_OK) {
      std::abort();
    }
    XML_ParserFree(parser);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * letters().size()));
}

// About 1800 bytes of the same page, with a document type: its compiled size is near the phones' limits.
const std::string& phone_deck() {
  static const std::string text = [] {
    std::string t = wml::convert_wap_to_ansi(wml::bench::make_page(1800));
    t.replace(0, t.find("<wml>"),
              "<?xml version=\"1.0\"?>\r\n<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
              "\"http://www.wapforum.org/DTD/wml_1.1.xml\">\r\n");
    return t + "</wml>\r\n";
  }();
  return text;
}

void BM_CheckPhoneDeck(benchmark::State& state) {
  wml::deck::CheckOptions options;
  options.compile = state.range(0) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(wml::deck::check(phone_deck(), options));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * phone_deck().size()));
}

// The phone-sized deck compiled to WBXML: by the library's own encoder (0), and by the
// gateway's compiler in its child, the encoder's oracle, round trip included (1).
void BM_CompilePhoneDeck(benchmark::State& state) {
  const wml::deck::Parsed parsed = wml::deck::parse(phone_deck());
  if (parsed.fatal || !wml::deck::gateway_encoded(parsed.deck)) std::abort();
  for (auto _ : state) {
    if (state.range(0) == 0) {
      benchmark::DoNotOptimize(wml::deck::gateway_encoded(parsed.deck));
    } else {
      benchmark::DoNotOptimize(wml::deck::compile_by_gateway(parsed.deck));
    }
  }
}

void BM_Check(benchmark::State& state) {
  wml::deck::CheckOptions options;
  options.compile = state.range(0) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(wml::deck::check(letters(), options));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * letters().size()));
}

// A card whose one paragraph is `bytes` of "$(".
std::string dollar_page(std::size_t bytes) {
  std::string run;
  run.reserve(bytes);
  while (run.size() + 2 <= bytes) run += "$(";
  return "<?xml version=\"1.0\"?>\n<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
         "\"http://www.wapforum.org/DTD/wml_1.1.xml\">\n<wml><card><p>" +
         run + "</p></card></wml>\n";
}

void BM_BareExpatDollars(benchmark::State& state) {
  const std::string page = dollar_page(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    XML_Parser parser = XML_ParserCreate("ISO-8859-1");
    if (XML_Parse(parser, page.data(), static_cast<int>(page.size()), XML_TRUE) != XML_STATUS_OK) std::abort();
    XML_ParserFree(parser);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

void BM_CheckDollars(benchmark::State& state) {
  const std::string page = dollar_page(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(wml::deck::check(page));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

// The page in each encoding the reader is measured in, with the name iconv knows it by.
struct Encoded {
  const char* iconv_name;
  std::string bytes;
};
std::string utf16(const std::string& utf8) {
  iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  std::string out(utf8.size() * 2 + 2, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size(), out_left = out.size();
  char* to = out.data();
  iconv(cd, &in, &in_left, &to, &out_left);
  iconv_close(cd);
  out.resize(out.size() - out_left);
  return "\xFF\xFE" + out;
}
const Encoded& encoded(std::int64_t form) {
  static const Encoded forms[] = {
      {"UTF-8", wml::bench::make_page(kPageBytes) + "</wml>\r\n"},
      {"UTF-8", wml::cp1251_to_utf8(letters())},
      {"WINDOWS-1251", "<?xml version=\"1.0\" encoding=\"windows-1251\"?>" + letters()},
      {"UTF-16LE", utf16(wml::cp1251_to_utf8(letters()))},
  };
  return forms[form];
}
const char* const kForms[] = {"page file", "UTF-8", "Windows-1251", "UTF-16"};

void BM_ReadMemcpy(benchmark::State& state) {
  const std::string& bytes = encoded(state.range(0)).bytes;
  std::string copy(bytes.size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetLabel(kForms[state.range(0)]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_ReadIconvBulk(benchmark::State& state) {
  const Encoded& e = encoded(state.range(0));
  std::string out(e.bytes.size() * 4 + 16, '\0');
  for (auto _ : state) {
    iconv_t cd = iconv_open("UTF-32LE", e.iconv_name);
    char* in = const_cast<char*>(e.bytes.data());
    std::size_t in_left = e.bytes.size(), out_left = out.size();
    char* to = out.data();
    iconv(cd, &in, &in_left, &to, &out_left);
    iconv_close(cd);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(kForms[state.range(0)]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * e.bytes.size()));
}

void BM_ReadDeck(benchmark::State& state) {
  const std::string& bytes = encoded(state.range(0)).bytes;
  for (auto _ : state) benchmark::DoNotOptimize(wml::deck::read_deck(bytes));
  state.SetLabel(kForms[state.range(0)]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK(BM_BareExpat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Check)->Arg(0)->Arg(1)->ArgName("compile")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckPhoneDeck)->Arg(0)->Arg(1)->ArgName("compile")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompilePhoneDeck)->Arg(0)->Arg(1)->ArgName("gateway")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadMemcpy)->DenseRange(0, 3)->ArgName("form")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadIconvBulk)->DenseRange(0, 3)->ArgName("form")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDeck)->DenseRange(0, 3)->ArgName("form")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareExpatDollars)
    ->Arg(400'000)
    ->Arg(1'600'000)
    ->Arg(10'000'000)
    ->ArgName("bytes")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckDollars)
    ->Arg(400'000)
    ->Arg(1'600'000)
    ->Arg(10'000'000)
    ->ArgName("bytes")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
