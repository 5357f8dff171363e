// A WMLScript file's report: the compiler's messages, each at its line, and the size
// of the unit it compiled to.

#include <algorithm>

#include "wmldeck/check.h"
#include "wmlscript/compile.h"

namespace wml::deck {

Report check_script(std::string_view source) { return script_report(script::compile(source)); }

Report script_report(const script::Compiled& compiled) {
  Report report;
  for (const script::Message& m : compiled.messages)
    report.diagnostics.push_back(
        diagnose(m.error ? DiagId::ScriptError : DiagId::ScriptWarning, {m.line, m.column, 0}, {m.text}));
  if (!compiled.failure.empty())
    report.diagnostics.push_back(diagnose(DiagId::ScriptNotCompiled, {}, {compiled.failure}));
  std::stable_sort(report.diagnostics.begin(), report.diagnostics.end(), [](const Diagnostic& a, const Diagnostic& b) {
    return a.at.line != b.at.line ? a.at.line < b.at.line : a.at.column < b.at.column;
  });
  report.compiled_size = compiled.size;
  return report;
}

}  // namespace wml::deck
