/*
 * Starts programs through posix_spawnp and talks to them over pipes. RunProcess feeds the input
 * and drains both outputs in one poll loop, then reaps the child; BackgroundProcess keeps the pid
 * and the read end of stdout between Start, ReadLine and Stop. Both rely on Spawn to wire the
 * child's standard streams, and close the child's pipe ends in the parent right after it. A
 * descriptor of -1 means closed, so closing one twice does nothing.
 */
#include "testing/spawn_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace hollvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The pointers lead into the strings of `texts`, which must outlive the result and stay unchanged.
// The null at the end marks the end of argv and envp.
std::vector<char*> CStrings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

struct Pipe {
  int read = -1;
  int write = -1;
  bool Open() {
    int fds[2];
    // Close-on-exec keeps the parent's ends out of spawned programs; a child that inherited the
    // write end of its own stdin would never see end of input.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
};

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Spawns argv with the given standard streams (-1: /dev/null).
pid_t Spawn(const std::vector<std::string>& argv, const ProcessOptions& options, int in_fd, int out_fd,
            int err_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  auto redirect = [&](int fd, int target, int flags) {
    if (fd >= 0) {
      // The duplicate does not carry close-on-exec, so the stream stays open in the new program
      // while the original pipe descriptor goes away.
      posix_spawn_file_actions_adddup2(&actions, fd, target);
    } else {
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", flags, 0);
    }
  };
  redirect(in_fd, 0, O_RDONLY);
  redirect(out_fd, 1, O_WRONLY);
  redirect(err_fd, 2, O_WRONLY);
  std::vector<std::string> args = argv;
  std::vector<std::string> env = MergedEnvironment(options.env);
  std::vector<char*> c_args = CStrings(args);
  std::vector<char*> c_env = CStrings(env);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, c_args[0], &actions, nullptr, c_args.data(), c_env.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

std::vector<std::string> MergedEnvironment(const std::map<std::string, std::optional<std::string>>& env) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    // Names in `env` are dropped here whether set or removed, so the loop below leaves no
    // duplicate: with A=1 inherited, A mapped to "2" gives just A=2, and A mapped to nullopt gives
    // no A.
    if (env.count(name) == 0) out.push_back(entry);
  }
  for (const auto& [name, value] : env) {
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult result;
  Pipe in, out, err;
  if (!in.Open() || !out.Open() || !err.Open()) {
    result.err = "pipe failed";
    return result;
  }
  pid_t pid = Spawn(argv, options, in.read, out.write, err.write);
  // While the parent held a copy of a write end, reading that pipe would never report end of file
  // and the loop below could not finish.
  CloseFd(in.read);
  CloseFd(out.write);
  CloseFd(err.write);
  if (pid < 0) {
    CloseFd(in.write);
    CloseFd(out.read);
    CloseFd(err.read);
    result.err = "cannot start " + argv[0];
    return result;
  }
  // A child that does not read its input must not block us: write what fits
  // while draining its output.
  size_t written = 0;
  // On a full pipe, write now returns a short count or EAGAIN instead of blocking, and the loop
  // goes back to draining output.
  fcntl(in.write, F_SETFL, O_NONBLOCK);
  std::optional<Clock::time_point> deadline;
  if (options.timeout) deadline = Clock::now() + *options.timeout;
  while (out.read >= 0 || err.read >= 0) {
    // Closing after the last byte gives the child its end of input; with empty input this happens
    // on the first pass.
    if (in.write >= 0 && written == options.input.size()) CloseFd(in.write);
    // poll ignores entries with a negative descriptor, so closed streams can keep their fixed
    // slots.
    pollfd fds[3] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}, {in.write, POLLOUT, 0}};
    int wait_ms = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) {
        result.timed_out = true;
        kill(pid, SIGKILL);
        break;
      }
      wait_ms = static_cast<int>(left);
    }
    if (poll(fds, 3, wait_ms) < 0 && errno != EINTR) break;
    for (int k = 0; k < 2; ++k) {
      int& fd = k == 0 ? out.read : err.read;
      // A hang-up counts as readable: read hands over what is left, then returns 0, which closes
      // the stream and lets the loop end.
      if (fd >= 0 && (fds[k].revents & (POLLIN | POLLHUP | POLLERR))) {
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n > 0) {
          (k == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          CloseFd(fd);
        }
      }
    }
    if (in.write >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(in.write, options.input.data() + written, options.input.size() - written);
      if (n > 0) {
        written += static_cast<size_t>(n);
      } else if (errno != EAGAIN && errno != EINTR) {
        CloseFd(in.write);
      }
    }
  }
  CloseFd(in.write);
  CloseFd(out.read);
  CloseFd(err.read);
  int status = 0;
  // Reaps the child, also after SIGKILL, so no zombie stays behind.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = ExitCode(status);
  return result;
}

bool BackgroundProcess::Start(const std::vector<std::string>& argv, const ProcessOptions& options,
                              bool stdout_pipe) {
  Stop();
  Pipe in, out;
  if (!in.Open()) return false;
  if (stdout_pipe && !out.Open()) return false;
  pid_ = Spawn(argv, options, in.read, out.write, -1);
  CloseFd(in.read);
  CloseFd(out.write);
  if (pid_ >= 0 && !options.input.empty()) {
    // Small inputs (a password) fit in the pipe buffer.
    ssize_t n = write(in.write, options.input.data(), options.input.size());
    (void)n;
  }
  CloseFd(in.write);
  out_fd_ = out.read;
  return pid_ >= 0;
}

std::optional<std::string> BackgroundProcess::ReadLine(std::chrono::milliseconds timeout) {
  Clock::time_point deadline = Clock::now() + timeout;
  while (true) {
    // One read may bring several lines: after "a\nb\n" this call returns "a", and the next takes
    // "b" from buffered_ without reading.
    size_t nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    if (out_fd_ < 0) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd fd{out_fd_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
    char buf[1024];
    ssize_t n = read(out_fd_, buf, sizeof(buf));
    if (n > 0) {
      buffered_.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      CloseFd(out_fd_);
    }
  }
}

void BackgroundProcess::Stop() {
  CloseFd(out_fd_);
  if (pid_ < 0) return;
  kill(pid_, SIGTERM);
  // 100 checks 20 ms apart give the child about two seconds to leave after SIGTERM.
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The system may reuse a reaped pid, so it is forgotten and a second Stop signals nothing.
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace hollvane::testing
