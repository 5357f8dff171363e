// Throughput of the two reference conversions on generated Russian WML, beside memcpy
// of the same number of bytes and the literal 66-step algorithm, measured in one run;
// then the heap each conversion needs at its peak.
//
//   bench_convert [--benchmark_filter=...]
//
// Rates are given per byte read ("in") and per byte written ("out"). ansi2wap is
// bound by what it writes, so its "out" rate is set against memcpy of its output
// size; wap2ansi is bound by what it reads, so its "in" rate is set against memcpy
// of its output size.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "oracle/literal_conversion.h"
#include "wmlcore/codepage.h"
#include "wmlcore/convert.h"
#include "wmlcore/editor.h"

// ---- Heap accounting: every operator new of the process is counted. ----

namespace {
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* counted_alloc(std::size_t n) {
  void* block = std::malloc(n + kHeader);
  if (!block) throw std::bad_alloc();
  std::memcpy(block, &n, sizeof n);
  const std::size_t live = g_live.fetch_add(n, std::memory_order_relaxed) + n;
  std::size_t peak = g_peak.load(std::memory_order_relaxed);
  while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
  return static_cast<char*>(block) + kHeader;
}

void counted_free(void* p) noexcept {
  if (!p) return;
  char* block = static_cast<char*>(p) - kHeader;
  std::size_t n;
  std::memcpy(&n, block, sizeof n);
  g_live.fetch_sub(n, std::memory_order_relaxed);
  std::free(block);
}
}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

// ---- The pages ----

// Russian WML as people write it: cards, paragraphs of sentences, links, line
// breaks. Deterministic: the same bytes on every machine and run. `entities` adds
// the odd "&amp;" and "&nbsp;", so text without any "&" can be had as well.
std::string russian_wml(std::size_t size, bool entities) {
  static const char* const words_utf8[] = {
      "привет",  "мир",        "страница", "новости", "погода", "сегодня", "завтра",      "ёлка",      "ещё",
      "телефон", "сообщение",  "главная",  "назад",   "далее",  "вход",    "регистрация", "пароль",    "имя",
      "город",   "Москва",     "курс",     "рубль",   "доллар", "спорт",   "футбол",      "счёт",      "матч",
      "игра",    "музыка",     "фильм",    "книга",   "автор",  "читать",  "скачать",     "бесплатно", "форум",
      "чат",     "знакомства", "и",        "в",       "на",     "с",       "по",          "для",       "это",
      "все",     "как",        "Ёж",       "Щука",    "Юла",    "Яблоко",  "Эхо",         "Жук"};
  std::vector<std::string> words;
  for (const char* w : words_utf8) words.push_back(wml::utf8_to_cp1251(w));
  std::mt19937 rng(1251);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  auto word = [&] { return words[pick(words.size())]; };

  std::string s =
      "<?xml version=\"1.0\"?>\r\n<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" "
      "\"http://www.wapforum.org/DTD/wml_1.1.xml\">\r\n<wml>\r\n";
  for (int card = 0; s.size() < size; ++card) {
    s += "<card id=\"c" + std::to_string(card) + "\" title=\"" + word() + " " + word() + "\">\r\n";
    s += "<p align=\"left\">\r\n";
    for (std::size_t sentences = 3 + pick(8); sentences > 0; --sentences) {
      std::string sentence = word();
      for (std::size_t n = 3 + pick(10); n > 0; --n) {
        sentence += pick(8) == 0 ? ", " : " ";
        if (entities && pick(40) == 0) sentence += pick(2) ? "&amp; " : "&nbsp;";
        sentence += word();
      }
      s += sentence + (pick(3) == 0 ? "!<br/>\r\n" : ". ");
    }
    s += "\r\n<a href=\"#c" + std::to_string(card + 1) + "\">" + word() + "</a>\r\n</p>\r\n</card>\r\n";
  }
  s.resize(size);
  return s;
}

// A page-aligned buffer outside the counted heap, touched once so no page faults are timed.
struct Buffer {
  explicit Buffer(std::size_t n)
      : size(n), data(static_cast<char*>(std::aligned_alloc(4096, (n + 4095) / 4096 * 4096 + 4096))) {
    std::memset(data, 0, (n + 4095) / 4096 * 4096);
  }
  Buffer(const std::string& s) : Buffer(s.size()) { std::memcpy(data, s.data(), s.size()); }
  ~Buffer() { std::free(data); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  std::string_view view() const { return {data, size}; }
  std::size_t size;
  char* data;
};

struct Sizes {
  const char* tag;
  std::size_t bytes;
};
constexpr Sizes kSizes[] = {{"64KiB", std::size_t{64} << 10}, {"64MiB", std::size_t{64} << 20}};

struct Pages {
  Buffer ansi, wap, no_amp, out_wap, out_ansi;
  explicit Pages(std::size_t n)
      : ansi(russian_wml(n, true)),
        wap(wml::convert_ansi_to_wap(ansi.view())),
        no_amp(russian_wml(n, false)),
        out_wap(wap.size),
        out_ansi(n) {}
};

void set_rates(benchmark::State& state, std::size_t in, std::size_t out) {
  state.counters["in"] = benchmark::Counter(static_cast<double>(in), benchmark::Counter::kIsIterationInvariantRate,
                                            benchmark::Counter::kIs1024);
  state.counters["out"] = benchmark::Counter(static_cast<double>(out), benchmark::Counter::kIsIterationInvariantRate,
                                             benchmark::Counter::kIs1024);
}

// The slice wmlconv converts a text in.
constexpr std::size_t kSlice = std::size_t{64} << 10;

void register_all(const char* tag, Pages& p) {
  const std::string t = std::string("/") + tag;
  const bool huge = p.ansi.size > (std::size_t{1} << 20);

  benchmark::RegisterBenchmark(("memcpy_wap_size" + t).c_str(), [&p](benchmark::State& state) {
    for (auto _ : state) {
      std::memcpy(p.out_wap.data, p.wap.data, p.wap.size);
      benchmark::ClobberMemory();
    }
    set_rates(state, p.wap.size, p.wap.size);
  });
  // What a save does: size the file form, then write it.
  benchmark::RegisterBenchmark(("ansi2wap" + t).c_str(), [&p](benchmark::State& state) {
    for (auto _ : state) {
      const std::size_t n = wml::wap_length_from_ansi(p.ansi.view());
      benchmark::DoNotOptimize(wml::convert_ansi_to_wap(p.ansi.view(), p.out_wap.data) + n);
      benchmark::ClobberMemory();
    }
    set_rates(state, p.ansi.size, p.wap.size);
  });
  benchmark::RegisterBenchmark(("ansi2wap_convert_only" + t).c_str(), [&p](benchmark::State& state) {
    for (auto _ : state) {
      benchmark::DoNotOptimize(wml::convert_ansi_to_wap(p.ansi.view(), p.out_wap.data));
      benchmark::ClobberMemory();
    }
    set_rates(state, p.ansi.size, p.wap.size);
  });
  // What wmlconv does with a text, slice by slice: breaks and references in one pass,
  // beside the two passes it took before (breaks into a buffer, then references).
  benchmark::RegisterBenchmark(("text2page" + t).c_str(), [&p](benchmark::State& state) {
    for (auto _ : state) {
      wml::TextToWap page;
      char* o = p.out_wap.data;
      for (std::size_t at = 0; at < p.ansi.size; at += kSlice) o += page.convert(p.ansi.view().substr(at, kSlice), o);
      benchmark::DoNotOptimize(o);
      benchmark::ClobberMemory();
    }
    set_rates(state, p.ansi.size, p.wap.size);
  });
  benchmark::RegisterBenchmark(("text2page_two_passes" + t).c_str(), [&p](benchmark::State& state) {
    const auto broken = std::make_unique<char[]>(wml::CrLfBreaks::max_output(kSlice));
    for (auto _ : state) {
      wml::CrLfBreaks breaks;
      char* o = p.out_wap.data;
      for (std::size_t at = 0; at < p.ansi.size; at += kSlice) {
        const std::size_t n = breaks.convert(p.ansi.view().substr(at, kSlice), broken.get());
        o += wml::convert_ansi_to_wap({broken.get(), n}, o);
      }
      benchmark::DoNotOptimize(o);
      benchmark::ClobberMemory();
    }
    set_rates(state, p.ansi.size, p.wap.size);
  });
  auto* literal_a2w = benchmark::RegisterBenchmark(("literal_ansi2wap" + t).c_str(), [&p](benchmark::State& state) {
    const std::string text(p.ansi.view());
    for (auto _ : state) benchmark::DoNotOptimize(oracle::literal_ansi_to_wap(text));
    set_rates(state, p.ansi.size, p.wap.size);
  });

  benchmark::RegisterBenchmark(("memcpy_ansi_size" + t).c_str(), [&p](benchmark::State& state) {
    for (auto _ : state) {
      std::memcpy(p.out_ansi.data, p.ansi.data, p.ansi.size);
      benchmark::ClobberMemory();
    }
    set_rates(state, p.ansi.size, p.ansi.size);
  });
  benchmark::RegisterBenchmark(("wap2ansi" + t).c_str(), [&p](benchmark::State& state) {
    for (auto _ : state) {
      benchmark::DoNotOptimize(wml::convert_wap_to_ansi(p.wap.view(), p.out_ansi.data));
      benchmark::ClobberMemory();
    }
    set_rates(state, p.wap.size, p.ansi.size);
  });
  auto* literal_w2a = benchmark::RegisterBenchmark(("literal_wap2ansi" + t).c_str(), [&p](benchmark::State& state) {
    const std::string text(p.wap.view());
    for (auto _ : state) benchmark::DoNotOptimize(oracle::literal_wap_to_ansi(text));
    set_rates(state, p.wap.size, p.ansi.size);
  });
  benchmark::RegisterBenchmark(("wap2ansi_no_amp" + t).c_str(), [&p](benchmark::State& state) {
    for (auto _ : state) {
      benchmark::DoNotOptimize(wml::convert_wap_to_ansi(p.no_amp.view(), p.out_ansi.data));
      benchmark::ClobberMemory();
    }
    set_rates(state, p.no_amp.size, p.no_amp.size);
  });
  // Loading converts the document buffer where it lies; a text without "&" stays as it is.
  benchmark::RegisterBenchmark(("wap2ansi_no_amp_in_place" + t).c_str(), [&p](benchmark::State& state) {
    for (auto _ : state) {
      benchmark::DoNotOptimize(wml::convert_wap_to_ansi(p.no_amp.view(), p.no_amp.data));
      benchmark::ClobberMemory();
    }
    set_rates(state, p.no_amp.size, p.no_amp.size);
  });
  if (huge) {  // the literal algorithm makes 66 passes: one is enough to see it
    literal_a2w->Iterations(1);
    literal_w2a->Iterations(1);
  }
}

// ---- The summary: each figure beside its baseline ----

class SummaryReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      rates_[r.run_name.function_name] = {r.counters.at("in").value, r.counters.at("out").value};
    }
  }

  void print_summary() const {
    std::printf("\n%-30s %9s %9s  %-22s %9s %7s  %s\n", "conversion", "in GiB/s", "out GiB/s", "baseline", "GiB/s",
                "ratio", "target");
    for (const Sizes& s : kSizes) {
      const std::string t = std::string("/") + s.tag;
      row("ansi2wap" + t, "memcpy_wap_size" + t, true, ">= 50% (75% stretch)");
      row("ansi2wap_convert_only" + t, "memcpy_wap_size" + t, true, ">= 50% (75% stretch)");
      row("text2page" + t, "memcpy_wap_size" + t, true, "as ansi2wap_convert_only");
      row("text2page_two_passes" + t, "memcpy_wap_size" + t, true, "(before: breaks, then references)");
      row("wap2ansi" + t, "memcpy_ansi_size" + t, false, ">= 30% (50% stretch)");
      row("wap2ansi_no_amp" + t, "memcpy_ansi_size" + t, false, ">= 70%");
      row("wap2ansi_no_amp_in_place" + t, "memcpy_ansi_size" + t, false, ">= 70%");
      speedup("ansi2wap" + t, "literal_ansi2wap" + t);
      speedup("wap2ansi" + t, "literal_wap2ansi" + t);
    }
  }

private:
  struct Rate {
    double in, out;
  };

  static double gib(double v) { return v / double(1u << 30); }

  void row(const std::string& name, const std::string& base, bool by_output, const char* target) const {
    const auto r = rates_.find(name);
    const auto b = rates_.find(base);
    if (r == rates_.end() || b == rates_.end()) return;
    const double mine = by_output ? r->second.out : r->second.in;
    std::printf("%-30s %9.2f %9.2f  %-22s %9.2f %6.0f%%  %s %s\n", name.c_str(), gib(r->second.in), gib(r->second.out),
                base.c_str(), gib(b->second.out), 100 * mine / b->second.out, by_output ? "out" : "in", target);
  }

  void speedup(const std::string& name, const std::string& literal) const {
    const auto r = rates_.find(name);
    const auto l = rates_.find(literal);
    if (r == rates_.end() || l == rates_.end()) return;
    std::printf("%-30s %9.2f %9.2f  %-22s %9s %6.0fx  %s is >= 30x faster\n", literal.c_str(), gib(l->second.in),
                gib(l->second.out), "", "", r->second.in / l->second.in, name.c_str());
  }

  std::map<std::string, Rate> rates_;
};

// ---- Peak heap of each conversion ----

struct Peak {
  std::size_t before;
  Peak() : before(g_live.load()) { g_peak.store(before); }
  double extra_mib() const { return double(g_peak.load() - before) / double(1u << 20); }
};

void print_peaks() {
  const std::size_t n = std::size_t{64} << 20;
  const std::string ansi = russian_wml(n, true);
  const std::string wap = wml::convert_ansi_to_wap(ansi);
  const double in_mib = double(ansi.size()) / double(1u << 20);
  const double wap_mib = double(wap.size()) / double(1u << 20);
  std::printf("\nheap at the peak of a conversion, beyond its input (text %.1f MiB, file form %.1f MiB):\n", in_mib,
              wap_mib);
  {
    Peak p;
    const std::string out = wml::convert_ansi_to_wap(ansi);
    std::printf("  %-36s %8.1f MiB  (output %.1f MiB)\n", "convert_ansi_to_wap, a new string", p.extra_mib(), wap_mib);
  }
  {
    Peak p;
    const std::string out = wml::convert_wap_to_ansi(wap);
    std::printf("  %-36s %8.1f MiB  (output %.1f MiB)\n", "convert_wap_to_ansi, a new string", p.extra_mib(), in_mib);
  }
  {
    std::string text = wap;
    Peak p;
    text.resize(wml::convert_wap_to_ansi(text, text.data()));
    std::printf("  %-36s %8.1f MiB  (output in the input's place)\n", "convert_wap_to_ansi in place", p.extra_mib());
  }
  std::string buffer;  // the document buffer, empty as at start
  {
    wml::StringEditor editor(ansi);
    Peak p;
    wml::ansi2wap(editor, buffer);
    std::printf("  %-36s %8.1f MiB  (the editor's text read out %.1f MiB + the buffer %.1f MiB)\n", "ansi2wap command",
                p.extra_mib(), in_mib, wap_mib);
  }
  {
    wml::StringEditor editor;
    Peak p;
    wml::wap2ansi(buffer, editor);
    std::printf("  %-36s %8.1f MiB  (the buffer converted in place; the editor's new text %.1f MiB)\n",
                "wap2ansi command", p.extra_mib(), in_mib);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::vector<std::unique_ptr<Pages>> pages;
  for (const Sizes& s : kSizes) {
    pages.push_back(std::make_unique<Pages>(s.bytes));
    register_all(s.tag, *pages.back());
  }
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_summary();
  pages.clear();
  print_peaks();
  benchmark::Shutdown();
  return 0;
}
