// Where a link points.

#include "wmldeck/links.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "wmldeck/variables.h"

namespace wml::deck {

namespace {

// A scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
bool has_scheme(std::string_view href) {
  const std::size_t colon = href.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(href[0])) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = href[i];
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// A WMLScript file's name: ".wmls" in any case.
bool is_script_name(std::string_view path) {
  constexpr std::string_view kExtension = ".wmls";
  if (path.size() <= kExtension.size()) return false;
  const std::string_view end = path.substr(path.size() - kExtension.size());
  for (std::size_t i = 0; i < end.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(end[i])) != kExtension[i]) return false;
  return true;
}

// The path of an existing folder with its symbolic links followed.
std::string real_folder(const std::string& folder) {
  const std::unique_ptr<char, void (*)(void*)> real(::realpath(folder.c_str(), nullptr), std::free);
  if (!real) return {};
  struct stat st {};
  if (::stat(real.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return real.get();
}

// The names of `path` after the first `skip` of them, "/" left out.
std::deque<std::string> names_of(const std::filesystem::path& path, std::size_t skip = 0) {
  std::deque<std::string> names;
  for (const auto& name : path) {
    if (skip > 0) {
      --skip;
    } else if (name != "/") {
      names.push_back(name.string());
    }
  }
  return names;
}

// How many names `path` begins with that are the names of `root`: all of them, or
// nullopt when `path` does not start with the root.
std::optional<std::size_t> below(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  std::size_t n = 0;
  for (const auto& name : root) {
    if (p == path.end() || *p != name) return std::nullopt;
    ++p;
    ++n;
  }
  return n;
}

std::string read_link(const std::string& path, std::size_t size) {
  std::string target(size + 1, '\0');
  const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  if (n < 0 || static_cast<std::size_t>(n) > size) return {};  // gone, or changed since it was looked at
  target.resize(static_cast<std::size_t>(n));
  return target;
}

// The most symbolic links one resolution follows, as the kernel allows.
constexpr int kMaxLinks = 40;

}  // namespace

std::string page_folder(const std::string& page) {
  const auto slash = page.rfind('/');
  return slash == std::string::npos ? std::string(".") : page.substr(0, slash + 1);
}

Site::Site(const std::string& root, const std::string& page) {
  base_ = real_folder(page_folder(page));
  root_ = root.empty() ? base_ : real_folder(root);
  if (base_.empty()) root_.clear();
}

SiteFile Site::resolve(std::string_view file) const {
  SiteFile found;
  if (root_.empty() || file.find('\0') != std::string_view::npos) return found;
  const std::filesystem::path root(root_);
  // As a browser resolves it: by names alone, from the page's folder.
  const std::filesystem::path target = (std::filesystem::path(base_) / std::filesystem::path(file)).lexically_normal();
  const auto skip = below(target, root);
  if (!skip) {
    found.where = SiteFile::Where::Outside;
    return found;
  }
  std::deque<std::string> todo = names_of(target, *skip);
  std::vector<std::string> done;  // the names below the root, each a folder but the last
  std::string path = root_;
  int links = 0;
  struct stat st {};
  if (::stat(root_.c_str(), &st) != 0) return found;
  while (!todo.empty()) {
    const std::string name = std::move(todo.front());
    todo.pop_front();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (done.empty()) {
        found.where = SiteFile::Where::Outside;
        return found;
      }
      done.pop_back();
      path.resize(path.rfind('/'));
      if (::lstat(path.c_str(), &st) != 0) return found;
      continue;
    }
    const std::string next = path + "/" + name;
    if (::lstat(next.c_str(), &st) != 0) return found;
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return found;
      const std::string to = read_link(next, static_cast<std::size_t>(st.st_size));
      if (to.empty()) return found;
      const std::filesystem::path link(to);
      std::size_t from = 0;
      if (link.is_absolute()) {
        // Only a link that names the root first stays inside; the rest of it is
        // walked from the root like any other names.
        const auto in_root = below(link, root);
        if (!in_root) {
          found.where = SiteFile::Where::Outside;
          return found;
        }
        from = *in_root;
        done.clear();
        path = root_;
      }
      std::deque<std::string> names = names_of(link, from);
      todo.insert(todo.begin(), names.begin(), names.end());
      continue;
    }
    if (!todo.empty() && !S_ISDIR(st.st_mode)) return found;
    done.push_back(name);
    path = next;
  }
  found.where = SiteFile::Where::Inside;
  found.path = std::move(path);
  found.device = static_cast<std::uint64_t>(st.st_dev);
  found.inode = static_cast<std::uint64_t>(st.st_ino);
  return found;
}

Link parse_link(std::string_view href) {
  Link link;
  if (href.empty() || has_scheme(href) || href[0] == '/') return link;
  const std::size_t hash = href.find('#');
  const std::string_view path = href.substr(0, hash);
  if (path.find('?') != std::string_view::npos) return link;  // a query asks a server, not a file
  if (is_script_name(path) && path.find('$') == std::string_view::npos) {
    // The call's arguments are values, variables among them.
    link.kind = Link::Kind::Script;
    link.file = url_unescape(path);
    if (hash != std::string_view::npos) link.card = url_unescape(href.substr(hash + 1));
    return link;
  }
  if (href.find('$') != std::string_view::npos) return link;
  if (hash != std::string_view::npos) link.card = std::string(href.substr(hash + 1));
  if (path.empty()) {
    link.kind = Link::Kind::Card;
  } else {
    link.kind = Link::Kind::PageFile;
    link.file = url_unescape(path);
  }
  return link;
}

}  // namespace wml::deck
