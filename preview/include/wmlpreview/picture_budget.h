#pragma once
// The time the pictures of a fetched deck may take in all.

#include <chrono>

namespace wml::preview {

inline constexpr int kPicturesDeadlineMs = 60000;  // all the pictures of one deck

// The time the pictures of one deck may take in all, so a slow server holds the
// screen up no longer for many pictures than for one.
class PictureBudget {
public:
  using Clock = std::chrono::steady_clock;
  // A deck has come at `now`: its pictures start with the whole budget.
  void start(Clock::time_point now) { due_ = now + std::chrono::milliseconds(kPicturesDeadlineMs); }
  // What is left of it at `now`, in milliseconds; 0 when it is spent.
  int left_ms(Clock::time_point now) const {
    return now >= due_ ? 0 : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due_ - now).count());
  }

private:
  Clock::time_point due_{};
};

}  // namespace wml::preview
