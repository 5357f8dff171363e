#pragma once
// wmlconv's deck modes: the checker's report on many pages, and one page compiled to
// the WBXML a gateway would send.

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "wmlcore/pagestream.h"
#include "wmldeck/diagnostics.h"

namespace wmlconv {

enum class ReportFormat { Text, Json };

struct CheckRun {
  std::vector<std::string> inputs;  // files, and folders of *.wml pages
  // Cp1251: each input is judged as published, read as a phone reads it (see
  // wmldeck/reader.h); Utf8: the inputs are UTF-8 editor text, judged as the pages
  // they store as.
  wml::TextForm form = wml::TextForm::Cp1251;
  std::string charset;  // with Cp1251: the encoding the inputs are served in; empty: as they say
  ReportFormat format = ReportFormat::Text;
  wml::deck::ColumnStyle columns;  // the unit and origin of the columns reported
  // The root folder of the pages' site, which their links may not leave; empty: a
  // folder given is its pages' root, and a page given alone is in the root.
  std::string root;
  std::size_t max_errors = 0;  // a page's report stops at its error of this number; 0: no limit
  // The limits, smallest first, that each page's compiled size is held against.
  std::vector<std::size_t> limits{std::begin(wml::deck::kPhoneLimits), std::end(wml::deck::kPhoneLimits)};
};

// Checks every page of the inputs, each page's report on standard output in the
// order of the pages; a page that cannot be read is one line "wmlconv: PATH: message"
// on standard error. Returns 1 when any page has an error or could not be read.
int run_check(const CheckRun& run);

// Compiles the deck at `page`, read as --check reads it, into `output`, replaced atomically (standard
// output when none). A page that does not compile gets its report on standard error
// and nothing written: 1; its links are checked inside `root` (empty: its folder).
// A deck the checker finds errors in is refused the same way unless `force`. The
// bytes compiled are the file's own, as a server sends them to the gateway.
int run_to_wbxml(const std::string& page, const std::optional<std::string>& output, const std::string& root = {},
                 bool force = false);

// Compiles the WMLScript file at `script` with the gateway's compiler, wmlsc, into
// `output` as --to-wbxml writes a deck (standard output when none). A script that
// does not compile gets its --check report on standard error and nothing written: 1.
int run_script_to_binary(const std::string& script, const std::optional<std::string>& output);

}  // namespace wmlconv
