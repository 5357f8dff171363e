#pragma once
// What the checker reports: each diagnostic is a place, an id from the one table of
// messages, and the words that fill that message.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wmldeck/deck.h"

namespace wml::deck {

// A note tells of the report itself, and counts as neither an error nor a warning.
enum class Severity : std::uint8_t { Error, Warning, Note };

// Every message the checker can give; the table in diagnostics.cpp holds each one's
// name, severity and text.
enum class DiagId : std::uint16_t {
  NotWellFormed,            // the parser's first fatal error
  NotUtf8,                  // a raw Windows-1251 byte in a deck stored as UTF-8
  NotAscii,                 // a raw byte in a deck that declares US-ASCII
  ReadsAsLatin1,            // a raw byte that ISO-8859-1 reads as another character
  NoCharacter,              // byte 0x98, which is no character of Windows-1251
  EncodingUnknown,          // an encoding the checker cannot check the bytes against
  NotInEncoding,            // bytes of the file that the encoding it is read in does not read
  EncodingUnreadable,       // an encoding named that this system cannot read
  TextNotUtf8,              // bytes of editor text given as UTF-8 that are not UTF-8
  RootNotWml,               // the root element is not <wml>
  DoctypeMissing,           // no WML document type: compiled as WML 1.1
  DoctypeUnknown,           // a public id of no WML version
  ElementUnknown,           // no such element in the deck's WML version
  ElementNotAllowed,        // an element its parent may not hold at all
  ElementOutOfOrder,        // an element its parent may hold, but not at this point
  ElementMissing,           // an element the parent must hold and does not
  TextNotAllowed,           // text in an element that holds elements only
  InvisibleText,            // such text of nothing but invisible characters, named by the first
  OutsideParagraph,         // a run of text and elements that belong in a <p>, outside one
  EntityUnknown,            // a named entity other than the seven of WML
  AttributeUnknown,         // no such attribute on this element
  AttributeMissing,         // a required attribute absent
  AttributeValue,           // a value outside an attribute's enumeration
  IdDuplicate,              // an id given twice
  CardMissing,              // "#name" naming no card of the deck
  PageMissing,              // a relative link to a page file not beside the page
  PageCardMissing,          // "other.wml#name" naming no card of that page
  PageCut,                  // "other.wml#name" beyond the part of a long page that is read
  LinkOutsideRoot,          // a relative link that leaves the site's root folder
  TimerSecond,              // more than one timer in a card
  DoNameDuplicate,          // two <do> of one name in a card or the template
  EventTwice,               // an event bound both by an attribute and by an <onevent>
  AnchorTasks,              // an anchor without exactly one task
  VariableInvalid,          // a "$" that is neither "$$" nor a reference
  VariableUnset,            // a variable read but set nowhere in the deck
  VariableRunaway,          // a setvar that reads its own variable in a ring of tasks that run by themselves
  CompiledTooLarge,         // the compiled deck over a phone's limit
  CompileFailed,            // the compile step refused the deck
  CompileSkipped,           // a deck beyond the compile step's bounds: its size is not known
  ScriptError,              // the WMLScript compiler's error, in its words
  ScriptWarning,            // the WMLScript compiler's warning, in its words
  ScriptNotCompiled,        // the WMLScript compiler gave no verdict
  ScriptCallInvalid,        // "calc.wmls#..." whose fragment is no call "name(arguments)"
  ScriptUnreadable,         // a linked script that cannot be read, or is too long to read
  ScriptFunctionMissing,    // a call to a function the script does not declare
  ScriptFunctionNotExtern,  // a call to a function the script does not make extern
  ScriptArity,              // a call with another number of arguments than the function takes
  ErrorsLeftOut,            // what a report stopped at its most errors leaves out
  TooMany,                  // diagnostics left out of a very long report
};

struct Diagnostic {
  DiagId id;
  Severity severity;
  Position at;          // in a report, of the file read (see CheckOptions::reading): its byte, its line's characters
  std::string message;  // UTF-8, complete: the table's text with its arguments filled in
  // In a report, the column in the bytes of the line, and on a terminal's screen: an
  // East Asian wide character two cells, a combining one none, a tab to the next
  // stop of eight. 0 until the check places them.
  std::uint32_t byte_column = 0;
  std::uint32_t display_column = 0;
};

// The diagnostic `id` at `at`, its message filled in from `args`: "{0}", "{1}", ...
// in the table's text stand for the arguments in order.
Diagnostic diagnose(DiagId id, Position at, std::initializer_list<std::string_view> args = {});
// The id's name for tools, such as "element-not-allowed".
std::string_view diag_name(DiagId id);
Severity diag_severity(DiagId id);

// The phones' limits on a compiled deck, smallest first: the limits a deck is checked
// against unless it is told others.
inline constexpr std::size_t kPhoneLimits[] = {1397, 1492, 2048};

// The limits, smallest first, that `size` exceeds in words, such as "1397 and 1492";
// empty when none.
std::string limits_exceeded(std::size_t size, const std::vector<std::size_t>& limits);
std::string limits_exceeded(std::size_t size);

struct Report {
  std::vector<Diagnostic> diagnostics;       // in order of position
  std::optional<std::size_t> compiled_size;  // bytes of WBXML, when the deck compiled
  // The limits the compiled size was held against, smallest first.
  std::vector<std::size_t> limits{std::begin(kPhoneLimits), std::end(kPhoneLimits)};
  std::size_t errors() const;
  std::size_t warnings() const;
};

// The column a report gives, as GCC's -fdiagnostics-column-unit and
// -fdiagnostics-column-origin choose it: on the screen (the default) or in bytes,
// the first column numbered `origin`.
enum class ColumnUnit : std::uint8_t { Display, Byte };
struct ColumnStyle {
  ColumnUnit unit = ColumnUnit::Display;
  long long origin = 1;
  long long column_of(const Diagnostic& d) const;
};

// "PATH:LINE:COLUMN: error: message" lines, then the summary line
// "PATH: 2 errors, 1 warning, 1534 bytes compiled (over 1397 and 1492)", without the
// size when the deck did not compile. PATH is quoted as shell_quoted quotes it.
std::string render_text(const std::string& path, const Report& report, const ColumnStyle& columns = {});
// The same as one JSON object a line; a path that is not UTF-8 also as its bytes,
// "path_bytes":[100,255,...], beside "path", where such bytes read as U+FFFD. Each
// diagnostic's "column" is as `columns` choose it, and "byte_column" and
// "display_column" give both, counted from 1.
std::string render_json(const std::string& path, const Report& report, const ColumnStyle& columns = {});

}  // namespace wml::deck
