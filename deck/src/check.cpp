// The checker: each rule a pass over the text or the deck, every fault a diagnostic
// from the one table. Nothing here recurses and no pass is worse than n log n, so a
// hostile page gives its report in bounded time and memory.
#include "wmldeck/check.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "checker.h"
#include "compiling.h"
#include "wmldeck/compile.h"
#include "wmli18n/messages.h"

namespace wml::deck {
namespace checking {
namespace {

// The passes in the order they run; the diagnostics of all of them come out by
// their place in the page, those at one place in this order. The passes over the
// deck run only when it was read whole. The compiled size comes last, once the
// gateway's compiler has answered (see check_each).
struct Pass {
  std::string_view name;
  bool over_deck;
  void (*check)(CheckRun& run);
};
constexpr Pass kPasses[] = {
    {"encoding", false, &check_encoding},
    {"well-formed", false, &check_well_formed},
    {"document type", true, &check_document_type},
    {"entities", true, &check_entities},
    {"content model", true, &check_elements},
    {"ids", true, &check_ids},
    {"timers", true, &check_timers},
    {"do names", true, &check_do_names},
    {"events", true, &check_events},
    {"anchor tasks", true, &check_anchor_tasks},
    {"links", true, &check_links},
    {"variables", true, &check_variables},
    {"runaways", true, &check_runaways},
};

}  // namespace

void check_well_formed(CheckRun& run) {
  if (run.parsed.fatal) run.sink.add(DiagId::NotWellFormed, run.parsed.fatal->at, {run.parsed.fatal->message});
}

void check_document_type(CheckRun& run) {
  const Deck& deck = run.deck;
  Sink& sink = run.sink;
  const Prolog& prolog = deck.prolog;
  const Node& root = deck[deck.root()];
  if (root.name != "wml") sink.add(DiagId::RootNotWml, root.at, {root.name});
  if (!prolog.has_doctype || prolog.public_id.empty())
    sink.add(DiagId::DoctypeMissing, prolog.has_doctype ? prolog.doctype_at : root.at);
  else if (!version_of_public_id(prolog.public_id))
    sink.add(DiagId::DoctypeUnknown, prolog.doctype_at, {prolog.public_id});
}

void check_entities(CheckRun& run) {
  for (const UnknownEntity& e : run.parsed.unknown_entities) run.sink.add(DiagId::EntityUnknown, e.at, {e.name});
}

void check_compiled_size(CheckRun& run, const std::variant<std::string, CompileError>& compiled) {
  const Deck& deck = run.deck;
  Sink& sink = run.sink;
  Position at = deck[deck.root()].at;
  if (const auto* error = std::get_if<CompileError>(&compiled)) {
    // A deck refused as too large for the library is still one too large for phones.
    if (error->at_least) {
      const std::size_t floor = *error->at_least;
      const std::string over = limits_exceeded(floor, run.options.limits);
      if (!over.empty())
        sink.add(DiagId::CompiledTooLarge, at, {fill_in(translated("at least {0}"), {std::to_string(floor)}), over});
      else
        sink.add(DiagId::CompileSkipped, at, {error->message});
    } else {
      sink.add(error->beyond_bounds ? DiagId::CompileSkipped : DiagId::CompileFailed, at, {error->message});
    }
    return;
  }
  std::size_t size = std::get<std::string>(compiled).size();
  run.report.compiled_size = size;
  const std::string over = limits_exceeded(size, run.options.limits);
  if (!over.empty()) sink.add(DiagId::CompiledTooLarge, at, {std::to_string(size), over});
}

// Places in the text become places in the file read (or in the text itself, when
// it was not read from one): the column in characters, in bytes and on a screen,
// and the offset the file's byte. Diagnostics come in the order of their places, so
// the tabs of a line are counted once however many diagnostics it has.
void place_in_file(std::vector<Diagnostic>& diagnostics, const std::vector<std::size_t>& lines, std::string_view text,
                   const Reading* reading) {
  const auto place = [&](std::size_t t) { return reading ? reading->map.at(t) : OffsetMap::Place{t, t, t}; };
  constexpr std::size_t kTabStop = 8;
  std::size_t line = 0;     // of the tabs counted so far, 1-based; 0 for none
  std::size_t scanned = 0;  // the text is scanned for tabs up to here
  std::size_t widened = 0;  // the cells the tabs before `scanned` add beyond one each
  for (Diagnostic& d : diagnostics) {
    const std::size_t t = std::min(d.at.offset, text.size());
    const std::size_t start = lines[d.at.line - 1];
    const OffsetMap::Place here = place(t), first = place(start);
    if (d.at.line != line || t < scanned) {
      line = d.at.line;
      scanned = start;
      widened = 0;
    }
    // Tabs are looked for up to the place only: past it, on a page without one, each
    // diagnostic would read the rest of the page.
    const std::string_view before_place = text.substr(0, t);
    for (std::size_t p = before_place.find('\t', scanned); p != std::string_view::npos;
         p = before_place.find('\t', p + 1)) {
      const std::size_t before = place(p).cells - first.cells + widened;
      widened += kTabStop - before % kTabStop - 1;
    }
    scanned = std::max(scanned, t);
    d.at.column = static_cast<std::uint32_t>(here.character - first.character + 1);
    d.byte_column = static_cast<std::uint32_t>(here.byte - first.byte + 1);
    d.display_column = static_cast<std::uint32_t>(here.cells - first.cells + widened + 1);
    d.at.offset = here.byte;
  }
}

namespace {

// One page's check, from its first pass to its report; it stays where it is made,
// since its run refers to its parts.
struct PageCheck {
  PageCheck(std::string_view text, const Parsed& parsed, const CheckOptions& options)
      : sink(options.max_errors),
        run{text, parsed, parsed.deck, parsed.lines, options, report, sink, parsed.deck.prolog.version, {}},
        whole(!parsed.fatal && parsed.deck.root() != kNoNode) {
    report.limits = options.limits;
  }
  PageCheck(const PageCheck&) = delete;
  PageCheck& operator=(const PageCheck&) = delete;

  void run_passes() {
    const Deck& deck = run.deck;
    if (whole) {
      // Every element's rule first, so that the passes look at each through its own.
      rules.assign(deck.nodes.size(), nullptr);
      for (NodeId id = 0; id < deck.nodes.size(); ++id)
        if (deck[id].kind == NodeKind::Element) rules[id] = element_rule(deck[id].name, run.version);
      run.rules = rules;
    }
    // The passes over the text come first in the table; those over the deck follow.
    std::vector<const Pass*> over_deck;
    for (const Pass& pass : kPasses) {
      if (!pass.over_deck) {
        pass.check(run);
      } else if (whole) {
        over_deck.push_back(&pass);
      }
    }
    if (deck.nodes.size() < kNodesForThreads || !run.options.passes_side_by_side) {
      for (const Pass* pass : over_deck) pass->check(run);
      return;
    }
    // A large deck: each pass on a thread of its own, into a sink of its own, taken in
    // in the order of the table, which gives the report the passes give one by one.
    std::vector<Sink> sinks(over_deck.size());
    std::vector<std::exception_ptr> failed(over_deck.size());
    {
      const auto pass = [&](std::size_t i) {
        CheckRun own = run_into(sinks[i]);
        try {
          over_deck[i]->check(own);
        } catch (...) {
          failed[i] = std::current_exception();
        }
      };
      std::vector<std::jthread> threads;
      for (std::size_t i = 0; i < over_deck.size(); ++i) {
        try {
          threads.emplace_back(pass, i);
        } catch (const std::system_error&) {
          pass(i);  // no thread to be had: this one runs it
        }
      }
    }
    for (const std::exception_ptr& e : failed)
      if (e) std::rethrow_exception(e);
    for (Sink& s : sinks) sink.merge(std::move(s));
  }

  bool compiles() const { return whole && run.options.compile; }

  Report finish() {
    report.diagnostics = sink.finish();
    place_in_file(report.diagnostics, run.lines, run.text, run.options.reading);
    return std::move(report);
  }

  // The run of this page with its diagnostics going to `other`.
  CheckRun run_into(Sink& other) {
    return {run.text, run.parsed, run.deck, run.lines, run.options, report, other, run.version, run.rules};
  }

  // The deck passes of a deck of this many nodes run on threads of their own: each
  // then takes milliseconds, against tens of microseconds to start a thread.
  static constexpr std::size_t kNodesForThreads = std::size_t{1} << 15;

  Report report;
  Sink sink;
  CheckRun run;
  bool whole;
  std::vector<const ElementRule*> rules;  // of each node; nullptr for text and unknown elements
};

}  // namespace
}  // namespace checking

Report check(std::string_view text, const CheckOptions& options) { return check_parsed(text, parse(text), options); }

Report check_parsed(std::string_view text, const Parsed& parsed, const CheckOptions& options) {
  const PageToCheck page{text, &parsed, &options};
  return std::move(check_each({&page, 1}).front());
}

std::vector<Report> check_each(std::span<const PageToCheck> pages) {
  std::vector<std::unique_ptr<checking::PageCheck>> checks;
  checks.reserve(pages.size());
  // Each deck the compile step hands over, and the page it is of; the others' results
  // are known before the compiler is asked.
  std::vector<std::variant<std::string, CompileError>> results(pages.size());
  std::vector<std::string_view> texts;
  std::vector<std::size_t> of;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    checks.push_back(std::make_unique<checking::PageCheck>(pages[i].text, *pages[i].parsed, *pages[i].options));
    checks.back()->run_passes();
    if (!checks.back()->compiles()) continue;
    const Deck& deck = pages[i].parsed->deck;
    if (auto why = refused_for_gateway(deck)) {
      results[i] = std::move(*why);
      continue;
    }
    // Only a deck the encoder leaves to the gateway's compiler is written out.
    if (auto bytes = gateway_encoded(deck)) {
      results[i] = std::move(*bytes);
      continue;
    }
    results[i] = written_for_gateway(deck);
    const std::string& written = std::get<std::string>(results[i]);
    if (auto why = too_long(written)) {
      results[i] = std::move(*why);
      continue;
    }
    texts.push_back(written);
    of.push_back(i);
  }
  std::vector<gateway::Outcome> outcomes = gateway::compile_each(texts);
  for (std::size_t k = 0; k < of.size(); ++k) results[of[k]] = compiled(std::move(outcomes[k]));
  std::vector<Report> reports;
  reports.reserve(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (checks[i]->compiles()) check_compiled_size(checks[i]->run, results[i]);
    reports.push_back(checks[i]->finish());
  }
  return reports;
}

}  // namespace wml::deck
