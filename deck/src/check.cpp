// The checker: each rule a pass over the text or the deck, every fault a diagnostic
// from the one table. Nothing here recurses and no pass is worse than n log n, so a
// hostile page gives its report in bounded time and memory.
#include "wmldeck/check.h"

#include <string>
#include <variant>

#include "checker.h"
#include "wmldeck/compile.h"

namespace wml::deck {
namespace checking {
namespace {

// The passes in the order they run; the diagnostics of all of them come out by
// their place in the page, those at one place in this order. The passes over the
// deck run only when it was read whole.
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
    {"anchor tasks", true, &check_anchor_tasks},
    {"links", true, &check_links},
    {"variables", true, &check_variables},
    {"runaways", true, &check_runaways},
    {"compiled size", true, &check_compiled_size},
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

void check_compiled_size(CheckRun& run) {
  if (!run.options.compile) return;
  const Deck& deck = run.deck;
  Sink& sink = run.sink;
  Position at = deck[deck.root()].at;
  auto compiled = compile(deck);
  if (const auto* error = std::get_if<CompileError>(&compiled)) {
    // A deck refused as too large for the library is still one too large for phones.
    if (error->at_least) {
      const std::size_t floor = *error->at_least;
      sink.add(DiagId::CompiledTooLarge, at, {"at least " + std::to_string(floor), limits_exceeded(floor)});
    } else {
      sink.add(error->beyond_bounds ? DiagId::CompileSkipped : DiagId::CompileFailed, at, {error->message});
    }
    return;
  }
  std::size_t size = std::get<std::string>(compiled).size();
  run.report.compiled_size = size;
  if (size > kPhoneLimits[0]) sink.add(DiagId::CompiledTooLarge, at, {std::to_string(size), limits_exceeded(size)});
}

}  // namespace checking

Report check(std::string_view text, const CheckOptions& options) { return check_parsed(text, parse(text), options); }

Report check_parsed(std::string_view text, const Parsed& parsed, const CheckOptions& options) {
  Report report;
  checking::Sink sink;
  const Deck& deck = parsed.deck;
  checking::CheckRun run{text, parsed, deck, parsed.lines, options, report, sink, deck.prolog.version, {}};
  const bool whole = !parsed.fatal && deck.root() != kNoNode;
  if (whole) {
    // Every element's rule first, so that the passes look at each through its own.
    run.rules.assign(deck.nodes.size(), nullptr);
    for (NodeId id = 0; id < deck.nodes.size(); ++id)
      if (deck[id].kind == NodeKind::Element) run.rules[id] = element_rule(deck[id].name, run.version);
  }
  for (const checking::Pass& pass : checking::kPasses)
    if (whole || !pass.over_deck) pass.check(run);
  report.diagnostics = sink.finish();
  if (options.reading) {
    // Places in the text read become places in the file: its byte, and the column
    // in the characters of its line.
    const OffsetMap& map = options.reading->map;
    for (Diagnostic& d : report.diagnostics) {
      const OffsetMap::Place at = map.at(d.at.offset);
      const OffsetMap::Place line = map.at(parsed.lines[d.at.line - 1]);
      d.at.column = static_cast<std::uint32_t>(at.character - line.character + 1);
      d.at.offset = at.byte;
    }
  }
  return report;
}

}  // namespace wml::deck
