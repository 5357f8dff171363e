#pragma once
// What the work on one page gives: its value, or why the page failed, in the words
// wmlconv prints for it.

#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "wmlcore/ioerror.h"
#include "wmlcore/names.h"

namespace wmlconv {

// Why a page failed: the editor's message for an input/output error, or what else
// stopped it; printed after the page's path. `file`: the file it was about, when a
// step of one call on two files (an input and an output) knows which (`known`);
// empty for standard input or output.
struct Failure {
  Failure(std::string why) : message(std::move(why)) {}
  Failure(std::string why, std::string about) : message(std::move(why)), file(std::move(about)), known(true) {}
  std::string message;
  std::string file;
  bool known = false;
};

// The editor's message for an input/output error of `code`, with what a bare
// number means beside it ("I/O error 112 (No space left on device)").
inline std::string io_text(int code, const std::string& message) {
  const std::string meaning = wml::io_meaning(code);
  if (meaning.empty() || message != wml::io_message(code)) return wml::error_box_text(message);
  return wml::error_box_text(message + " (" + meaning + ")");
}

// The editor's message for a failed call's errno on `path`.
inline Failure errno_failure(int err, const std::string& path) {
  const int code = wml::io_code_from_errno(err, path);
  return {io_text(code, wml::io_message(code)), {}};
}

// A failure known to be about the file at `file`; about standard input or output
// when `file` is empty.
struct FileError : std::runtime_error {
  FileError(std::string path, const std::string& message) : std::runtime_error(message), file(std::move(path)) {}
  std::string file;
};

// Runs `step`, whose failures are about the file at `file` (empty: standard input or
// output): an input/output error or a fault of its bytes is raised again naming it.
// One that names a file already keeps it.
template <typename Step>
auto on_file(const std::string& file, const Step& step) -> decltype(step()) {
  try {
    return step();
  } catch (const FileError&) {
    throw;
  } catch (const wml::IoError& e) {
    throw FileError(file, io_text(e.code(), e.what()));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::runtime_error& e) {
    throw FileError(file, e.what());
  }
}

// The line on standard error for the page at `path` that failed: "wmlconv: PATH:
// message", PATH quoted as a shell reads it back.
inline std::string failure_line(const std::string& path, const Failure& failure) {
  return "wmlconv: " + wml::shell_quoted(path) + ": " + failure.message + "\n";
}

// The line on standard error of a failure in a call on one page: "wmlconv: FILE:
// message", FILE the file the failure is about, else `page` when given; just
// "wmlconv: message" for standard input or output.
inline std::string one_file_failure_line(const Failure& failure, const std::string& page = {}) {
  const std::string file = failure.known ? failure.file : page;
  if (file.empty()) return "wmlconv: " + failure.message + "\n";
  return failure_line(file, failure);
}

// A value of type T, or the failure in its place. Result<> holds no value: made
// empty, it is a success.
template <typename T = std::monostate>
class [[nodiscard]] Result {
public:
  Result() : state_(std::in_place_index<0>) {
    static_assert(std::is_same_v<T, std::monostate>, "only a result without a value is made empty");
  }
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& operator*() { return std::get<0>(state_); }
  const T& operator*() const { return std::get<0>(state_); }
  T* operator->() { return &std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }

  // Only when not ok().
  const Failure& failure() const { return std::get<1>(state_); }

private:
  std::variant<T, Failure> state_;
};

// The result of a step that returns `T`: Result<> for one that returns nothing.
template <typename T>
using ResultOf = Result<std::conditional_t<std::is_void_v<T>, std::monostate, T>>;

// Runs `step` and gives what it returns, or what ended it: the error box's text for
// an input/output error, a zero byte or invalid UTF-8 in a text, or no memory left.
template <typename Step>
ResultOf<std::invoke_result_t<const Step&>> attempt(const Step& step) {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<const Step&>>) {
      step();
      return {};
    } else {
      return step();
    }
  } catch (const FileError& e) {
    return Failure{e.what(), e.file};
  } catch (const wml::IoError& e) {
    return Failure{io_text(e.code(), e.what()), {}};
  } catch (const std::bad_alloc&) {
    return Failure{"Out of memory.", {}};
  } catch (const std::runtime_error& e) {
    return Failure{e.what(), {}};
  }
}

}  // namespace wmlconv
