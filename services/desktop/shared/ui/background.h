// Background work: task groups that own their threads, and the one
// replaceable start-in-background function of the screens.
//
// A BackgroundTasks group starts each task on a thread of its own and joins
// every one of them in Wait, Close and its destructor, so no task outlives
// the group. Tasks must not touch widgets; they hand results back with
// RunOnUiThread (or a UiPoster), which drops results once the window closed.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace hollvane::ui {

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
  bool closed_ = false;      // guarded by mu_
  std::list<Entry> tasks_;   // guarded by mu_
};

using StartFunc = std::function<void(std::function<void()>)>;

// Starts `task` in the background through the current start function and
// returns at once. By default the task joins ProcessTasks().
void StartInBackground(std::function<void()> task);

// Replaces the start function (tests run tasks inline or record them);
// returns the previous one. An empty function restores the default.
StartFunc SetStartInBackground(StartFunc start);

// The group behind the default start function. The program closes it at
// shutdown, after the window is gone and before the database closes.
BackgroundTasks& ProcessTasks();

}  // namespace hollvane::ui
