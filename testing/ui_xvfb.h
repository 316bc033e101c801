// Running one test of the current test binary again inside `xvfb-run`, for
// the tests that open a real window. Header-only.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace hollvane::testing {

// Set in the environment of the re-run test.
inline constexpr const char* kUnderXvfb = "HOLLVANE_TEST_UNDER_XVFB";

inline bool UnderXvfb() { return std::getenv(kUnderXvfb) != nullptr; }

// Runs this test binary again inside `xvfb-run -a`, for the named test, on
// one screen of `screen` ("WIDTHxHEIGHTxDEPTH"), and fails when that run
// fails. Skips when xvfb-run is not installed.
inline void RerunUnderXvfb(const std::string& test_name, const std::string& screen = "1024x768x24") {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "xvfb-run is not installed (Debian package xvfb): the real-window test needs it";
  }
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  const std::string filter = "--gtest_filter=" + test_name;
  // -noreset: the server otherwise resets when its last client leaves, and a
  // test that starts the program again right after it ended can connect
  // during that reset and lose its connection ("XIO: fatal IO error").
  const std::string server_args = "-noreset -screen 0 " + screen;
  // xvfb-run -a takes the first display number without a lock file, counting
  // from where it is told to start; window tests started together would all
  // count from the same number and could share a server that one of them
  // then ends. Each starts its count at a number of its own.
  const std::string first_display = std::to_string(100 + getpid() % 20000);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv(kUnderXvfb, "1", 1);
    // -n before -a: xvfb-run counts from the number it has when it reads -a.
    execlp("xvfb-run", "xvfb-run", "-n", first_display.c_str(), "-a", "-s", server_args.c_str(), self, filter.c_str(),
           nullptr);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the test failed under Xvfb (see its output above)";
}

}  // namespace hollvane::testing
