// Background work: task groups that own their threads, and the one
// replaceable start-in-background function through which screens start
// their long work.
//
// A BackgroundTasks group starts each task on a thread of its own and joins
// every one of them in Wait, Close and its destructor, so no task outlives
// the group. Started functions must not touch widgets; they hand results
// back through the UI thread's run-on-UI-thread call, which drops results
// once the window has closed.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace hollvane::lib {

class BackgroundTasks {
 public:
  BackgroundTasks() = default;
  ~BackgroundTasks();  // Close()
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;

  // Starts `task` on a new thread and returns at once; false (the task is
  // not run) once the group is closed. Any thread.
  bool Start(std::function<void()> task);
  // Joins every task started so far, and those they start meanwhile. Must
  // not be called from one of the group's own tasks (it would wait on itself).
  void Wait();
  // Refuses new tasks, then Wait.
  void Close();
  // Tasks started and not yet finished.
  int Running() const;

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<bool> done;  // set under mu_ as the task returns
  };
  void ReapFinishedLocked(std::list<std::thread>* out);

  mutable std::mutex mu_;
  bool closed_ = false;     // guarded by mu_
  std::list<Entry> tasks_;  // guarded by mu_
};

// The group behind the default starter. The program closes it at shutdown,
// after the window is gone and before the database closes; from then on the
// default starter drops tasks, since nothing is left to take their results.
BackgroundTasks& ProcessTasks();

using BackgroundStarter = std::function<void(std::function<void()> task)>;

// Runs a function as a background task and returns at once. The default
// starts it in ProcessTasks(). Tests and special hosts replace the starter
// (for instance to run tasks inline, or to record them); replace it only
// while no other thread starts work, and put the previous one back after.
extern BackgroundStarter RunInBackground;
// The same starter under the name the screens use.
inline BackgroundStarter& StartInBackground = RunInBackground;

}  // namespace hollvane::lib
