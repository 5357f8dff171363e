#include "inputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

namespace wmlconv {
namespace {

namespace fs = std::filesystem;

bool is_page_name(const std::string& name) {
  constexpr std::string_view kExtension = ".wml";
  if (name.size() <= kExtension.size()) return false;
  return std::equal(kExtension.begin(), kExtension.end(), name.end() - static_cast<std::ptrdiff_t>(kExtension.size()),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

// Why the input at `path` cannot be read, from the errno of its stat().
Failure unreadable(int err, const std::string& path) {
  // Named on its own: the editor's message for it would be a bare number.
  if (err == ELOOP) return {"too many levels of symbolic links"};
  return errno_failure(err, path);
}

// A folder by its device and number.
struct FolderId {
  dev_t device;
  ino_t inode;
  bool operator==(const FolderId&) const = default;
};

// Every *.wml file below `folder`, names in byte order, into `pages`, each with its
// path below the folder given after `below`; not the folder `skip`.
void collect(const std::string& folder, const std::string& below, const std::optional<FolderId>& skip,
             std::vector<InputPage>& pages) {
  std::error_code ec;
  std::vector<std::pair<std::string, fs::file_type>> entries;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    entries.emplace_back(it->path().filename().string(), it->symlink_status(ec).type());
  }
  if (ec) {
    pages.push_back({folder, below, errno_failure(ec.value(), folder)});
    return;
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& [name, type] : entries) {
    const std::string input = path_in(folder, name), relative = path_in(below, name);
    struct stat st {};
    if (type == fs::file_type::directory) {
      if (skip && ::lstat(input.c_str(), &st) == 0 && FolderId{st.st_dev, st.st_ino} == *skip) continue;
      collect(input, relative, skip, pages);
    } else if (is_page_name(name) && type == fs::file_type::regular) {
      pages.push_back({input, relative, {}});
    } else if (is_page_name(name) && type == fs::file_type::symlink) {
      if (::stat(input.c_str(), &st) != 0) {
        pages.push_back({input, relative, unreadable(errno, input)});
      } else if (S_ISREG(st.st_mode)) {
        pages.push_back({input, relative, {}});
      }
    }
  }
}

}  // namespace

std::string path_in(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::vector<InputPage> find_input_pages(const std::vector<std::string>& inputs, const std::string& outdir) {
  // Pages converted into a folder below their own would be found there again on
  // the next run, and converted one folder deeper each time.
  std::optional<FolderId> skip;
  struct stat st {};
  if (!outdir.empty() && ::stat(outdir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) skip = FolderId{st.st_dev, st.st_ino};
  std::vector<InputPage> pages;
  for (const std::string& input : inputs) {
    if (::stat(input.c_str(), &st) != 0) {
      pages.push_back({input, {}, unreadable(errno, input)});
    } else if (S_ISDIR(st.st_mode)) {
      collect(input, "", skip, pages);
    } else {
      pages.push_back({input, fs::path(input).filename().string(), {}});
    }
  }
  return pages;
}

}  // namespace wmlconv
