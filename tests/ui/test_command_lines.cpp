// The window programs' command lines as a new user tries them, with no display at
// all: help and version are answered without one, and a wrong argument is told.

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "command_output.h"

namespace {

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `program` with `args` (quoted by the caller) where there is no display, nor a
// platform to stand in for one, unless `platform` names one.
Result run(const std::string& program, const std::string& args, const std::string& platform = {}) {
  std::string err_file = testing::TempDir() + "command-lines-XXXXXX";
  const int fd = ::mkstemp(err_file.data());
  if (fd < 0) return {};
  ::close(fd);
  const std::string env = platform.empty() ? "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "
                                           : "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=" + platform + " ";
  const std::string command = env + program + " " + args + " 2>" + err_file;
  const pagetest::CommandOutput ran = pagetest::run_command(command);
  Result r{ran.status, ran.out, {}};
  std::array<char, 4096> buffer;
  if (FILE* err = std::fopen(err_file.c_str(), "r")) {
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), err)) > 0;) r.err.append(buffer.data(), n);
    std::fclose(err);
  }
  std::remove(err_file.c_str());
  return r;
}

struct Row {
  const char* program;
  const char* name;
};

class CommandLine : public testing::TestWithParam<Row> {};

// --help and -h print the usage, --version and -V the version, each on standard
// output with status 0, and no window is opened for them.
TEST_P(CommandLine, HelpAndVersionNeedNoDisplay) {
  const Row& row = GetParam();
  const std::string usage = std::string("usage: ") + row.name + " ";
  for (const char* help : {"--help", "-h"}) {
    const Result r = run(row.program, help);
    EXPECT_EQ(r.status, 0) << help << r.err;
    EXPECT_EQ(r.out.rfind(usage, 0), 0u) << help << r.out;
  }
  for (const char* version : {"--version", "-V"}) {
    const Result r = run(row.program, version);
    EXPECT_EQ(r.status, 0) << version << r.err;
    EXPECT_EQ(r.out, std::string(row.name) + " " WML_VERSION "\n");
  }
}

// An option the program does not know, and a second page, are a wrong command line:
// status 2, the argument named, the usage after it.
TEST_P(CommandLine, AWrongArgumentIsNamedWithStatusTwo) {
  const Row& row = GetParam();
  for (const std::string args : {"--frobnicate a.wml", "-x a.wml", "a.wml b.wml"}) {
    const Result r = run(row.program, args, "offscreen");
    EXPECT_EQ(r.status, 2) << args;
    const std::string named = args.starts_with("a.wml") ? "b.wml" : args.substr(0, args.find(' '));
    EXPECT_NE(r.err.find(std::string(row.name) + ": unexpected argument " + named + "\n"), std::string::npos)
        << args << r.err;
    EXPECT_NE(r.err.find("usage: "), std::string::npos) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, CommandLine, testing::Values(Row{WMLEDIT, "wmledit"}, Row{WMLVIEW, "wmlview"}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
