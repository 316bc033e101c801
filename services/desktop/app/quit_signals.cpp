#include "services/desktop/app/quit_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

namespace hollvane::app {
namespace {

// Never destroyed: the watcher thread may still wait in sigwait while the
// process runs its exit handlers.
struct QuitState {
  std::mutex mu;
  std::function<void()> quit;                   // guarded by mu
  std::function<void(const std::string&)> log;  // guarded by mu
  std::atomic<int> first{0};                    // the first signal; 0 before it
  bool installed = false;                       // guarded by mu
};

QuitState& QuitShared() {
  static QuitState* state = new QuitState;
  return *state;
}

const char* SignalName(int signo) {
  switch (signo) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

sigset_t QuitSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // A closed terminal. Ignored when the program was started that way
  // (nohup): the kernel then drops it before anyone can wait for it.
  sigaddset(&set, SIGHUP);
  return set;
}

// A second signal: the process ends as that signal ends it, at once.
[[noreturn]] void EndAtOnce(int signo) {
  ::signal(signo, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signo);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(signo);
  ::_exit(128 + signo);  // only if the default action did not end it
}

// The first signal's line and quit, on a thread of their own: the watcher
// goes back to waiting at once, and a second signal ends the process even
// when a log write or the quit hangs.
void AnswerQuitSignal(int signo) {
  QuitState& s = QuitShared();
  std::lock_guard<std::mutex> lock(s.mu);
  const std::string line = std::string("quit requested by ") + SignalName(signo) +
                           ": closing as when the window is closed; a second signal ends at once";
  if (s.log) {
    s.log(line);
  } else {
    std::fprintf(stderr, "hollvane: %s\n", line.c_str());
  }
  if (s.quit) s.quit();
}

void WatchQuitSignals() {
  const sigset_t set = QuitSignalSet();
  QuitState& s = QuitShared();
  while (true) {
    int signo = 0;
    if (::sigwait(&set, &signo) != 0) continue;
    int none = 0;
    if (!s.first.compare_exchange_strong(none, signo)) {
      static const char kLine[] = "hollvane: second quit signal, ending at once\n";
      (void)!::write(STDERR_FILENO, kLine, sizeof kLine - 1);
      EndAtOnce(signo);
    }
    std::thread(AnswerQuitSignal, signo).detach();
  }
}

}  // namespace

void BlockQuitSignals() {
  QuitState& s = QuitShared();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.installed) return;
  s.installed = true;
  const sigset_t set = QuitSignalSet();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(WatchQuitSignals).detach();
}

void OnQuitSignal(std::function<void()> quit) {
  QuitState& s = QuitShared();
  std::lock_guard<std::mutex> lock(s.mu);
  s.quit = std::move(quit);
  if (s.first.load() != 0 && s.quit) s.quit();
}

void SetQuitSignalLog(std::function<void(const std::string&)> log) {
  QuitState& s = QuitShared();
  std::lock_guard<std::mutex> lock(s.mu);
  s.log = std::move(log);
}

std::string QuitSignalReceived() {
  const int first = QuitShared().first.load();
  return first == 0 ? "" : SignalName(first);
}

}  // namespace hollvane::app
