// SIGTERM (a desktop logout), SIGINT (Ctrl+C in a terminal) and SIGHUP (the
// terminal it runs in closed) as a request to quit: the first one logs a line and closes the window, the path a user
// takes, so that scans and uploads stop at their next safe point, the
// database closes and the lock is released; a second one ends the process
// at once (by that signal's default action).
//
// BlockQuitSignals must run first in main, before any thread starts: every
// thread then inherits the blocked mask, and one watcher thread alone takes
// the signals with sigwait, so no thread is interrupted by them. Programs
// the process starts get an empty mask back (see the spawn calls).
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <functional>
#include <string>

namespace hollvane::app {

// Blocks SIGTERM, SIGINT and SIGHUP and starts the watcher thread; once a
// process.
void BlockQuitSignals();

// What the first signal does, run on the watcher thread; replaces the one
// before, and runs at once when a signal has come already. Null: nothing
// but the log line (the window is not open, or has closed). The call
// returns only once no earlier `quit` is running any more.
void OnQuitSignal(std::function<void()> quit);

// Where the line of the first signal goes once the program has a log;
// until then it goes to standard error.
void SetQuitSignalLog(std::function<void(const std::string&)> log);

// The first quit signal received ("SIGTERM", "SIGINT", "SIGHUP"), or ""
// when none.
std::string QuitSignalReceived();

}  // namespace hollvane::app
