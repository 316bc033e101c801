// Running other programs from tests: a command with its output captured, or a
// background process stopped when its handle dies. No shell is involved.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hollvane::testing {

struct ProcessResult {
  // The exit status, or -1 when the process was killed by a signal.
  int exit_code = -1;
  bool timed_out = false;
  std::string out;
  std::string err;
};

struct ProcessOptions {
  // Set (or, with an empty optional, removed) on top of this process's environment.
  std::map<std::string, std::optional<std::string>> env;
  std::string cwd;  // empty: the current folder
  std::string input;  // written to the standard input, which is then closed
  // Killed (SIGKILL) when it runs longer; none waits for ever.
  std::optional<std::chrono::milliseconds> timeout;
};

// Runs argv[0] (looked up in PATH) to its end and returns what it wrote.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A process that runs beside the test, its standard input and output closed
// or redirected to /dev/null, killed with SIGTERM (then SIGKILL) when the
// handle is destroyed.
class BackgroundProcess {
 public:
  BackgroundProcess() = default;
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  ~BackgroundProcess() { Stop(); }

  // Starts argv; `input` is written to its standard input before that is closed.
  // When `stdout_pipe` is set the first line it prints is returned by
  // ReadLine. False when it cannot be started.
  bool Start(const std::vector<std::string>& argv, const ProcessOptions& options = {},
             bool stdout_pipe = false);
  // The next line of the process's standard output (without the line break),
  // or nothing at its end or after `timeout`.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  void Stop();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string buffered_;
};

// The environment of this process with `env` applied, as "NAME=value" texts.
std::vector<std::string> MergedEnvironment(const std::map<std::string, std::optional<std::string>>& env);

}  // namespace hollvane::testing
