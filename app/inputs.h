#pragma once
// The pages a call names: each file given, and every *.wml file in a folder given
// or below it, as the batch converts them and --check reads them.

#include <string>
#include <vector>

#include "result.h"

namespace wmlconv {

// A page an input names, with its path below the folder given (a file given: its
// name); or why it cannot be read.
struct InputPage {
  std::string path;
  std::string relative;
  Result<> readable;
};

// The pages of `inputs` in the order given, a folder's in the byte order of their
// paths. Folders below are entered, links to folders are not, nor the folder
// `outdir` (the pages converted there would be found again on the next run); a
// link to a file is followed, and one that leads nowhere or round in a loop is a
// page that cannot be read.
std::vector<InputPage> find_input_pages(const std::vector<std::string>& inputs, const std::string& outdir = {});

// The path of `name` in `folder`, the working folder when empty.
std::string path_in(const std::string& folder, const std::string& name);

}  // namespace wmlconv
