#pragma once
// The pages a call names: each file given, and every *.wml file in a folder given
// or below it, as the batch converts them and --check reads them; for --check also
// every *.wmls script.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "result.h"

namespace wmlconv {

// A page an input names, with its path below the folder given (a file given: its
// name); or why it cannot be read. Standard input is the page "-".
struct InputPage {
  std::string path;
  std::string relative;
  Result<> readable;
  bool standard_input = false;
};

// The pages of inputs one at a time, in the order given, a folder's *.wml files
// below it in the byte order of their paths, so a tree of any size is walked
// holding only the names of the folders on the way down. Folders are entered,
// links to folders are not, nor a folder given to skip; a link to a file is
// followed, and one that leads nowhere or round in a loop is a page that cannot be
// read.
class PageWalk {
public:
  // Pages converted into a folder below their own would be found there again on
  // the next run, and converted one folder deeper each time: `outdir` is skipped.
  // `scripts`: the *.wmls files of a folder are among its pages.
  PageWalk(const std::vector<std::string>& inputs, const std::string& outdir, bool scripts = false);

  // The folder `folder` is not entered, once it is there (an output folder the run
  // has made since the walk began).
  void skip(const std::string& folder);

  // The next page, or none at the end.
  std::optional<InputPage> next();

private:
  // A folder by its device and number.
  struct FolderId {
    dev_t device;
    ino_t inode;
    bool operator==(const FolderId&) const = default;
  };
  struct Level {
    std::string folder, below;
    std::vector<std::pair<std::string, std::filesystem::file_type>> entries;  // in byte order
    std::size_t at = 0;                                                       // the next one
  };

  std::optional<InputPage> enter(const std::string& folder, const std::string& below);
  bool wanted(const std::string& name) const;

  const std::vector<std::string>& inputs_;
  bool scripts_ = false;
  std::optional<FolderId> skip_;
  std::size_t input_ = 0;
  std::vector<Level> levels_;
};

// Every page of `inputs` at once, in the order the walk gives them.
std::vector<InputPage> find_input_pages(const std::vector<std::string>& inputs, const std::string& outdir = {},
                                        bool scripts = false);

// Whether `name` is a WMLScript file's: ".wmls" in any case.
bool is_script_name(const std::string& name);

// The path of `name` in `folder`, the working folder when empty.
std::string path_in(const std::string& folder, const std::string& name);

}  // namespace wmlconv
