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
// stopped it; printed after the page's path.
struct Failure {
  std::string message;
};

// The editor's message for a failed call's errno on `path`.
inline Failure errno_failure(int err, const std::string& path) {
  return {wml::error_box_text(wml::io_message(wml::io_code_from_errno(err, path)))};
}

// The line on standard error for the page at `path` that failed: "wmlconv: PATH:
// message", PATH quoted as a shell reads it back.
inline std::string failure_line(const std::string& path, const Failure& failure) {
  return "wmlconv: " + wml::shell_quoted(path) + ": " + failure.message + "\n";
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
  } catch (const wml::IoError& e) {
    return Failure{wml::error_box_text(e.what())};
  } catch (const std::bad_alloc&) {
    return Failure{"Out of memory."};
  } catch (const std::runtime_error& e) {
    return Failure{e.what()};
  }
}

}  // namespace wmlconv
