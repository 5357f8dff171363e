// The one table of the checker's messages, and the two renderings of a report.
#include "wmldeck/diagnostics.h"

#include "wmlcore/names.h"
#include "wmlcore/utf8.h"
#include "wmli18n/messages.h"

namespace wml::deck {
namespace {

struct Message {
  DiagId id;
  std::string_view name;
  Severity severity;
  const char* text;  // English; "{0}", "{1}", ... stand for the arguments
};

using enum Severity;
constexpr Message kMessages[] = {
    {DiagId::NotWellFormed, "not-well-formed", Error, "{0}"},
    {DiagId::NotUtf8, "not-utf8", Error,
     N_("\"{0}\" (byte 0x{1}) is not UTF-8 in the stored page: write {2}, declare encoding=\"windows-1251\", or serve "
        "the page with charset=windows-1251 in its HTTP header")},
    {DiagId::NotAscii, "not-ascii", Error,
     N_("\"{0}\" (byte 0x{1}) is not US-ASCII, which the page declares: write {2}, declare "
        "encoding=\"windows-1251\", or serve the page with charset=windows-1251 in its HTTP header")},
    {DiagId::ReadsAsLatin1, "reads-as-latin1", Error,
     N_("\"{0}\" (byte 0x{1}) reads as \"{2}\" in ISO-8859-1, which the page declares: write {3}, declare "
        "encoding=\"windows-1251\", or serve the page with charset=windows-1251 in its HTTP header")},
    {DiagId::NoCharacter, "no-character", Error, N_("byte 0x98 is no character of Windows-1251: delete it")},
    {DiagId::EncodingUnknown, "encoding-unknown", Warning,
     N_("encoding \"{0}\" is none the checker knows: the stored bytes are left unchecked")},
    {DiagId::NotInEncoding, "not-in-encoding", Error,
     N_("byte 0x{0} is not {1} ({2}): declare the encoding the deck is written in (such as "
        "encoding=\"windows-1251\"), serve it with that charset in its HTTP header, or write the character as a "
        "reference (\"&#x0430;\")")},
    {DiagId::EncodingUnreadable, "encoding-unreadable", Error,
     N_("encoding \"{0}\" ({1}) is none this system reads: the deck is read as UTF-8")},
    {DiagId::TextNotUtf8, "text-not-utf8", Error,
     N_("byte 0x{0} is not UTF-8 ({1}): convert the text to UTF-8 (iconv -f windows-1251 -t utf-8), give "
        "Windows-1251 text without --utf8, or write the character as a reference (\"&#x0430;\")")},
    {DiagId::RootNotWml, "root-not-wml", Error, N_("the root element is <{0}>, not <wml>")},
    {DiagId::DoctypeMissing, "doctype-missing", Warning,
     N_("no WML document type: the gateway compiles the deck as WML 1.1")},
    {DiagId::DoctypeUnknown, "doctype-unknown", Warning,
     N_("\"{0}\" is no WAP Forum public id of WML: the gateway compiles the deck as WML 1.1")},
    {DiagId::ElementUnknown, "element-unknown", Error, N_("<{0}> is no element of WML {1}")},
    {DiagId::ElementNotAllowed, "element-not-allowed", Error, N_("<{0}> may not stand in <{1}>")},
    {DiagId::ElementOutOfOrder, "element-out-of-order", Error, N_("<{0}> may not follow <{1}> in <{2}>")},
    {DiagId::ElementMissing, "element-missing", Error, N_("<{0}> must hold {1}")},
    {DiagId::TextNotAllowed, "text-not-allowed", Error, N_("text may not stand in <{0}>")},
    {DiagId::InvisibleText, "invisible-text", Error, N_("{0} stands directly in <{1}>")},
    {DiagId::OutsideParagraph, "content-outside-p", Error, N_("{0} stand directly in <{1}>: WML wants them in <p>")},
    {DiagId::EntityUnknown, "entity-unknown", Error,
     N_("&{0}; is no entity of WML: only quot, amp, apos, lt, gt, nbsp and shy are named")},
    {DiagId::AttributeUnknown, "attribute-unknown", Error, N_("<{0}> has no attribute \"{1}\" in WML {2}")},
    {DiagId::AttributeMissing, "attribute-missing", Error, N_("<{0}> needs the attribute \"{1}\"")},
    {DiagId::AttributeValue, "attribute-value", Error, N_("\"{0}\" is no value of \"{1}\" on <{2}>: one of {3}")},
    {DiagId::IdDuplicate, "id-duplicate", Error, N_("id \"{0}\" is given already on line {1}")},
    {DiagId::CardMissing, "card-missing", Error, N_("no card \"{0}\" in this deck")},
    {DiagId::PageMissing, "page-missing", Warning, N_("\"{0}\" does not exist beside this page")},
    {DiagId::PageCardMissing, "page-card-missing", Error, N_("no card \"{1}\" in \"{0}\"")},
    {DiagId::PageCut, "page-cut", Warning,
     N_("no card \"{1}\" in the first {2} MiB of \"{0}\", which is all the checker reads of a page")},
    {DiagId::LinkOutsideRoot, "link-outside-root", Warning,
     N_("\"{0}\" leads outside the site's root folder \"{1}\": it is not followed")},
    {DiagId::TimerSecond, "timer-second", Error, N_("a second <timer> in this card: a card holds one")},
    {DiagId::DoNameDuplicate, "do-name-duplicate", Error,
     N_("a <do> named \"{0}\" stands already on line {1} in this {2}")},
    {DiagId::EventTwice, "event-twice", Error,
     N_("\"{0}\" is bound already by the attribute on line {1}: an event is bound once in each <{2}>")},
    {DiagId::AnchorTasks, "anchor-tasks", Error,
     N_("<anchor> must hold exactly one task (<go>, <prev> or <refresh>): it holds {0}")},
    {DiagId::VariableInvalid, "variable-invalid", Error,
     N_("\"$\" starts no variable: write $name, $(name) or $(name:conv), or $$ for a \"$\"")},
    {DiagId::VariableUnset, "variable-unset", Warning,
     N_("variable \"{0}\" is read but set nowhere in the deck (setvar, input, select)")},
    {DiagId::VariableRunaway, "variable-runaway", Warning,
     N_("\"{0}\" is set from itself in events that lead round in a ring: it grows every time round "
        "until the phone stops the deck")},
    {DiagId::CompiledTooLarge, "compiled-too-large", Warning,
     N_("the deck compiles to {0} bytes, more than phones take: over {1} bytes")},
    {DiagId::CompileFailed, "compile-failed", Error, N_("the deck does not compile: {0}")},
    {DiagId::CompileSkipped, "compile-skipped", Warning, N_("the compiled size is not known: {0}")},
    {DiagId::ScriptError, "script-error", Error, "{0}"},
    {DiagId::ScriptWarning, "script-warning", Warning, "{0}"},
    {DiagId::ScriptNotCompiled, "script-not-compiled", Error, N_("the script was not compiled: {0}")},
    {DiagId::ScriptCallInvalid, "script-call-invalid", Error,
     N_("\"{0}#{1}\" calls no function: write {0}#name(arguments), the arguments values parted by commas")},
    {DiagId::ScriptUnreadable, "script-unreadable", Warning,
     N_("\"{0}\" cannot be read as a script of at most {1} MiB: its functions are not checked")},
    {DiagId::ScriptFunctionMissing, "script-function-missing", Error, N_("no function \"{1}\" in \"{0}\"")},
    {DiagId::ScriptFunctionNotExtern, "script-function-not-extern", Error,
     N_("\"{1}\" in \"{0}\" is not extern: a deck can call only the extern functions of a script")},
    {DiagId::ScriptArity, "script-arity", Error, N_("\"{1}\" in \"{0}\" takes {2}, the link passes {3}")},
    {DiagId::ErrorsLeftOut, "errors-left-out", Note, N_("{0} left out: -fmax-errors={1} stops the report here")},
    {DiagId::TooMany, "too-many", Warning, N_("{0} more diagnostics not shown")},
};

// The table is in the order of the ids, so an id is its own index.
constexpr bool table_in_order() {
  for (std::size_t i = 0; i < std::size(kMessages); ++i)
    if (static_cast<std::size_t>(kMessages[i].id) != i) return false;
  return true;
}
static_assert(table_in_order());
static_assert(static_cast<std::size_t>(DiagId::TooMany) + 1 == std::size(kMessages));

const Message& message_of(DiagId id) { return kMessages[static_cast<std::size_t>(id)]; }

// "{0} errors" with the count filled in; `form` is the form translated_n chose for it.
std::string counted(const char* form, std::size_t n) { return fill_in(form, {std::to_string(n)}); }

// A JSON string: quotes, backslashes and control characters escaped, UTF-8 kept as
// it is, and any byte that is not UTF-8 (a path can hold such) as U+FFFD.
void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const Utf8Char u = read_utf8(s.data() + i, s.size() - i);
      if (u.fault != Utf8Fault::None) {
        out += "\\ufffd";
        ++i;
      } else {
        out.append(s, i, u.length);
        i += u.length;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

// The "path" member of a JSON line; a path that is not UTF-8, which "path" cannot
// carry, also as the array of its bytes, "path_bytes".
void append_json_path(std::string& out, std::string_view path) {
  out += "\"path\":";
  append_json_string(out, path);
  if (valid_utf8(path)) return;
  out += ",\"path_bytes\":[";
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(static_cast<unsigned char>(path[i]));
  }
  out += ']';
}

}  // namespace

Diagnostic diagnose(DiagId id, Position at, std::initializer_list<std::string_view> args) {
  const Message& m = message_of(id);
  return {id, m.severity, at, fill_in(translated(m.text), args)};
}

std::string_view diag_name(DiagId id) { return message_of(id).name; }

Severity diag_severity(DiagId id) { return message_of(id).severity; }

std::string limits_exceeded(std::size_t size, const std::vector<std::size_t>& limits) {
  std::string words;
  std::size_t n = 0;
  for (std::size_t limit : limits) n += size > limit;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) words += i + 1 == n ? translated(" and ") : ", ";
    words += std::to_string(limits[i]);
  }
  return words;
}

std::string limits_exceeded(std::size_t size) {
  return limits_exceeded(size, {std::begin(kPhoneLimits), std::end(kPhoneLimits)});
}

std::size_t Report::errors() const {
  std::size_t n = 0;
  for (const Diagnostic& d : diagnostics) n += d.severity == Severity::Error;
  return n;
}

std::size_t Report::warnings() const {
  std::size_t n = 0;
  for (const Diagnostic& d : diagnostics) n += d.severity == Severity::Warning;
  return n;
}

namespace {

std::string_view severity_name(Severity severity) {
  switch (severity) {
    case Severity::Error:
      return "error";
    case Severity::Warning:
      return "warning";
    case Severity::Note:
      return "note";
  }
  return "error";
}

}  // namespace

long long ColumnStyle::column_of(const Diagnostic& d) const {
  const std::uint32_t column = unit == ColumnUnit::Byte ? d.byte_column : d.display_column;
  return static_cast<long long>(column == 0 ? d.at.column : column) - 1 + origin;
}

std::string render_text(const std::string& path, const Report& report, const ColumnStyle& columns) {
  // A name that holds a line break would forge a line of its own.
  const std::string shown = shell_quoted(path);
  std::string out;
  for (const Diagnostic& d : report.diagnostics) {
    out += shown;
    out += ':' + std::to_string(d.at.line) + ':' + std::to_string(columns.column_of(d)) + ": ";
    out += severity_name(d.severity);
    out += ": ";
    out += d.message;
    out += '\n';
  }
  const std::size_t errors = report.errors(), warnings = report.warnings();
  out += shown + ": " + counted(translated_n("{0} error", "{0} errors", errors), errors) + ", " +
         counted(translated_n("{0} warning", "{0} warnings", warnings), warnings);
  if (report.compiled_size) {
    const std::size_t size = *report.compiled_size;
    out += ", " + counted(translated_n("{0} byte compiled", "{0} bytes compiled", size), size);
    std::string over = limits_exceeded(*report.compiled_size, report.limits);
    if (!over.empty()) out += fill_in(translated(" (over {0})"), {over});
  }
  out += '\n';
  return out;
}

std::string render_json(const std::string& path, const Report& report, const ColumnStyle& columns) {
  std::string out;
  for (const Diagnostic& d : report.diagnostics) {
    out += '{';
    append_json_path(out, path);
    out += ",\"line\":" + std::to_string(d.at.line) + ",\"column\":" + std::to_string(columns.column_of(d));
    out += ",\"byte_column\":" + std::to_string(d.byte_column == 0 ? d.at.column : d.byte_column);
    out += ",\"display_column\":" + std::to_string(d.display_column == 0 ? d.at.column : d.display_column);
    out += ",\"severity\":\"";
    out += severity_name(d.severity);
    out += '"';
    out += ",\"id\":";
    append_json_string(out, diag_name(d.id));
    out += ",\"message\":";
    append_json_string(out, d.message);
    out += "}\n";
  }
  out += '{';
  append_json_path(out, path);
  out += ",\"errors\":" + std::to_string(report.errors()) + ",\"warnings\":" + std::to_string(report.warnings());
  out += ",\"compiled_size\":";
  if (report.compiled_size) {
    out += std::to_string(*report.compiled_size) + ",\"over_limits\":[";
    bool first = true;
    for (std::size_t limit : report.limits) {
      if (*report.compiled_size <= limit) continue;
      if (!first) out += ',';
      out += std::to_string(limit);
      first = false;
    }
    out += ']';
  } else {
    out += "null";
  }
  out += "}\n";
  return out;
}

}  // namespace wml::deck
