#pragma once
// A save of a page with a second hard link killed (SIGKILL, as a crash) while it
// rewrites the page in place: the page is cut, and only its journal holds the new
// bytes, for the next load or save to finish.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "sysio.h"
#include "wmlcore/pagefile.h"

namespace pagetest {

// The system calls `Base` makes, with the process killed when it comes to cut the
// page to its new size: the new bytes are written over the start of the old ones.
template <class Base>
class KilledBeforeTruncate : public Base {
public:
  int ftruncate(int fd, off_t length) override {
    ::kill(getpid(), SIGKILL);
    return Base::ftruncate(fd, length);
  }
};

// Saves `bytes` to `path` in a child process killed in the middle of the rewrite,
// making its calls through `Base`; whether it was killed there.
template <class Base = wml::sysio::Calls>
bool leave_interrupted_save(const std::string& path, std::string_view bytes) {
  const pid_t pid = fork();
  if (pid == 0) {
    KilledBeforeTruncate<Base> killing;
    wml::sysio::ScopedCalls scoped(killing);
    try {
      wml::write_page(path, bytes);
    } catch (...) {
    }
    _exit(0);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFSIGNALED(status);
}

}  // namespace pagetest
