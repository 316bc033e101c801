#include "services/desktop/shared/lib/background.h"

#include <cassert>

namespace hollvane::lib {

BackgroundTasks::~BackgroundTasks() { Close(); }

void BackgroundTasks::ReapFinishedLocked(std::list<std::thread>* out) {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (*it->done) {
      out->push_back(std::move(it->thread));
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

bool BackgroundTasks::Start(std::function<void()> task) {
  std::list<std::thread> finished;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return false;
    ReapFinishedLocked(&finished);
    auto done = std::make_shared<bool>(false);
    tasks_.push_back(Entry{std::thread([this, done, task = std::move(task)]() mutable {
                             if (task) task();
                             // Destroy the captures before reporting done, so
                             // Wait really means "nothing of the task is left".
                             task = nullptr;
                             std::lock_guard<std::mutex> l(mu_);
                             *done = true;
                           }),
                           done});
  }
  // Finished threads have returned; joining them only releases them.
  for (std::thread& t : finished) t.join();
  return true;
}

void BackgroundTasks::Wait() {
  for (;;) {
    std::list<Entry> batch;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (tasks_.empty()) return;
      batch.swap(tasks_);
    }
    for (Entry& e : batch) {
      assert(e.thread.get_id() != std::this_thread::get_id() && "Wait from a task of the same group");
      e.thread.join();
    }
  }
}

void BackgroundTasks::Close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  Wait();
}

int BackgroundTasks::Running() const {
  std::lock_guard<std::mutex> lock(mu_);
  int n = 0;
  for (const Entry& e : tasks_) n += *e.done ? 0 : 1;
  return n;
}

BackgroundTasks& ProcessTasks() {
  // Never destroyed: the program closes it explicitly at shutdown, and a
  // static destructor running after main would join threads too late.
  static BackgroundTasks* tasks = new BackgroundTasks();
  return *tasks;
}

BackgroundStarter RunInBackground = [](std::function<void()> task) {
  // Refused after shutdown closed the group: starting it would outlive the
  // things it reports to.
  (void)ProcessTasks().Start(std::move(task));
};

}  // namespace hollvane::lib
