// A few threads that run a run's transfers while the run's own thread goes
// on: jobs are taken in order and their results collected in the same
// order, whatever order they finish in. At most Capacity() jobs are taken
// and not yet collected, so the taker never runs further ahead than that
// and holds no more than that many results.
//
// Thread safety: Take, Collect and Pending are for the one thread that owns
// the pool; the jobs run on the pool's threads. The destructor waits for
// every job taken, collected or not.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace hollvane::usecases {

template <class T>
class BackupTransferPool {
 public:
  explicit BackupTransferPool(size_t threads) : capacity_(std::max<size_t>(threads, 1)) {
    threads_.reserve(capacity_);
    for (size_t i = 0; i < capacity_; ++i) threads_.emplace_back([this] { Work(); });
  }
  ~BackupTransferPool() {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  BackupTransferPool(const BackupTransferPool&) = delete;
  BackupTransferPool& operator=(const BackupTransferPool&) = delete;

  size_t Capacity() const { return capacity_; }
  // Taken and not yet collected.
  size_t Pending() const { return order_.size(); }
  bool Full() const { return order_.size() >= capacity_; }

  // Requires !Full().
  void Take(std::function<T()> job) {
    auto slot = std::make_shared<Slot>();
    slot->job = std::move(job);
    {
      std::lock_guard lock(mu_);
      waiting_.push_back(slot);
    }
    order_.push_back(std::move(slot));
    work_.notify_one();
  }

  // The result of the oldest job not yet collected, once it is done.
  // Requires Pending() > 0.
  T Collect() {
    std::shared_ptr<Slot> slot = std::move(order_.front());
    order_.pop_front();
    std::unique_lock lock(mu_);
    done_.wait(lock, [&] { return slot->result.has_value(); });
    return std::move(*slot->result);
  }

 private:
  struct Slot {
    std::function<T()> job;
    std::optional<T> result;  // guarded by mu_
  };

  void Work() {
    std::unique_lock lock(mu_);
    for (;;) {
      work_.wait(lock, [&] { return !waiting_.empty() || closing_; });
      if (waiting_.empty()) return;
      std::shared_ptr<Slot> slot = std::move(waiting_.front());
      waiting_.pop_front();
      lock.unlock();
      T result = slot->job();
      slot->job = nullptr;
      lock.lock();
      slot->result.emplace(std::move(result));
      done_.notify_one();
    }
  }

  const size_t capacity_;
  std::deque<std::shared_ptr<Slot>> order_;  // the owner's: taken, not collected
  std::mutex mu_;
  // One job taken wakes one idle thread, and a job done wakes only the
  // owner, the one thread that waits for results: waking every thread
  // for each would cost a switch to each, on every file.
  std::condition_variable work_, done_;
  std::deque<std::shared_ptr<Slot>> waiting_;  // guarded by mu_: taken, not started
  bool closing_ = false;                       // guarded by mu_
  std::vector<std::thread> threads_;
};

}  // namespace hollvane::usecases
