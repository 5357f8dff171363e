#pragma once
// Many pages in one call: every input file, and every *.wml file below an input
// folder, converted into an output folder under the same name and relative path.

#include <string>
#include <vector>

#include "conversion.h"

namespace wmlconv {

struct Batch {
  Conversion conversion;
  std::string outdir;
  std::vector<std::string> inputs;
  unsigned jobs = 0;  // pages converted at once; 0 for one a core
};

// Converts every page of the batch, whatever fails: each failure is one line
// "wmlconv: PATH: message" on standard error, PATH quoted as a shell reads it back.
// Nothing is written through a symbolic link below the output folder. Returns 1
// when any page failed, else 0.
int run_batch(const Batch& batch);

}  // namespace wmlconv
