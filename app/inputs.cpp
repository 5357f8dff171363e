#include "inputs.h"
#include "wmli18n/messages.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string_view>

namespace wmlconv {
namespace {

namespace fs = std::filesystem;

// Whether `name` is more than `extension`, which ends it in any case of its letters.
bool has_extension(const std::string& name, std::string_view extension) {
  if (name.size() <= extension.size()) return false;
  return std::equal(extension.begin(), extension.end(), name.end() - static_cast<std::ptrdiff_t>(extension.size()),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

bool is_page_name(const std::string& name) { return has_extension(name, ".wml"); }

// Why the input at `path` cannot be read, from the errno of its stat().
Failure unreadable(int err, const std::string& path) {
  // Named on its own: the editor's message for it would be a bare number.
  if (err == ELOOP) return {wml::translated("too many levels of symbolic links")};
  return errno_failure(err, path);
}

// The kind of a folder's entry as the folder tells it, looked up only where it
// tells none.
fs::file_type kind_of(const dirent& entry, const std::string& path) {
  switch (entry.d_type) {
    case DT_DIR:
      return fs::file_type::directory;
    case DT_REG:
      return fs::file_type::regular;
    case DT_LNK:
      return fs::file_type::symlink;
    case DT_UNKNOWN: {
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) return fs::file_type::unknown;
      return S_ISDIR(st.st_mode)   ? fs::file_type::directory
             : S_ISREG(st.st_mode) ? fs::file_type::regular
             : S_ISLNK(st.st_mode) ? fs::file_type::symlink
                                   : fs::file_type::unknown;
    }
    default:
      return fs::file_type::unknown;
  }
}

}  // namespace

bool is_script_name(const std::string& name) { return has_extension(name, ".wmls"); }

std::string path_in(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

PageWalk::PageWalk(const std::vector<std::string>& inputs, const std::string& outdir, bool scripts)
    : inputs_(inputs), scripts_(scripts) {
  skip(outdir);
}

void PageWalk::skip(const std::string& folder) {
  struct stat st {};
  if (!folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    skip_ = FolderId{st.st_dev, st.st_ino};
  }
}

std::optional<InputPage> PageWalk::next() {
  for (;;) {
    if (levels_.empty()) {
      if (input_ == inputs_.size()) return std::nullopt;
      const std::string& input = inputs_[input_++];
      struct stat st {};
      if (::stat(input.c_str(), &st) != 0) return InputPage{input, {}, unreadable(errno, input)};
      if (!S_ISDIR(st.st_mode)) return InputPage{input, fs::path(input).filename().string(), {}};
      if (std::optional<InputPage> failed = enter(input, "")) return failed;
      continue;
    }
    Level& level = levels_.back();
    if (level.at == level.entries.size()) {
      levels_.pop_back();
      continue;
    }
    const auto [name, type] = level.entries[level.at++];
    const std::string input = path_in(level.folder, name), relative = path_in(level.below, name);
    struct stat st {};
    if (type == fs::file_type::directory) {
      if (skip_ && ::lstat(input.c_str(), &st) == 0 && FolderId{st.st_dev, st.st_ino} == *skip_) continue;
      if (std::optional<InputPage> failed = enter(input, relative)) return failed;
    } else if (!wanted(name)) {
      continue;
    } else if (type == fs::file_type::regular) {
      return InputPage{input, relative, {}};
    } else if (type == fs::file_type::symlink) {
      if (::stat(input.c_str(), &st) != 0) return InputPage{input, relative, unreadable(errno, input)};
      if (S_ISREG(st.st_mode)) return InputPage{input, relative, {}};
    }
  }
}

bool PageWalk::wanted(const std::string& name) const {
  return is_page_name(name) || (scripts_ && is_script_name(name));
}

// Goes down into `folder`, or says why it cannot be read.
std::optional<InputPage> PageWalk::enter(const std::string& folder, const std::string& below) {
  Level level{folder, below, {}};
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return InputPage{folder, below, errno_failure(errno, folder)};
  int err = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      err = errno;
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    level.entries.emplace_back(name, kind_of(*entry, path_in(folder, name)));
  }
  ::closedir(dir);
  if (err != 0) return InputPage{folder, below, errno_failure(err, folder)};
  std::sort(level.entries.begin(), level.entries.end());
  levels_.push_back(std::move(level));
  return std::nullopt;
}

std::vector<InputPage> find_input_pages(const std::vector<std::string>& inputs, const std::string& outdir,
                                        bool scripts) {
  std::vector<InputPage> pages;
  PageWalk walk(inputs, outdir, scripts);
  while (std::optional<InputPage> page = walk.next()) pages.push_back(std::move(*page));
  return pages;
}

}  // namespace wmlconv
