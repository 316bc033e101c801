// Context carries cancellation, a deadline and a few values down a call chain.
// Every blocking call takes one.
//
// A Context is a cheap value (shared state). Cancelling a parent cancels every
// child; a child's deadline is never later than its parent's. Err() reports
// ErrCanceled ("context canceled") or ErrDeadlineExceeded ("context deadline
// exceeded") once the context has ended, and no error before.
//
// Thread safety: every operation is safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/lib/error.h"

namespace hollvane {

namespace context_errors {
extern const Error ErrCanceled;          // "context canceled"
extern const Error ErrDeadlineExceeded;  // "context deadline exceeded"
}  // namespace context_errors

class Context {
 public:
  using Clock = std::chrono::steady_clock;
  using CancelFunc = std::function<void()>;

  // A context that never ends. Default-constructed Contexts are Background.
  Context();
  static Context Background() { return Context(); }

  // A child that ends when `cancel` is called or the parent ends.
  std::pair<Context, CancelFunc> WithCancel() const;
  // A child that also ends at the deadline (or the parent's, if earlier).
  std::pair<Context, CancelFunc> WithDeadline(Clock::time_point deadline) const;
  std::pair<Context, CancelFunc> WithTimeout(Clock::duration timeout) const;
  // A child that keeps the parent's values but never ends through the parent.
  Context WithoutCancel() const;
  // A child carrying one value under `key` (compared by address).
  Context WithValue(const void* key, std::shared_ptr<const void> value) const;

  // No error while the context lives.
  Error Err() const;
  bool Done() const { return static_cast<bool>(Err()); }
  std::optional<Clock::time_point> Deadline() const;
  // The value stored under key by this context or an ancestor, or null.
  std::shared_ptr<const void> Value(const void* key) const;

  // Sleeps for `d` or until the context ends; returns Err() (no error when the
  // full time passed).
  Error SleepFor(Clock::duration d) const;

  // Runs `fn` once when the context is cancelled (not on deadline: code that
  // must react to deadlines polls Err()). Runs at once when already cancelled.
  // The returned handle unregisters on destruction.
  class Registration;
  [[nodiscard]] Registration OnCancel(std::function<void()> fn) const;

  struct State;  // shared, internal

 private:
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class Context::Registration {
 public:
  Registration() = default;
  Registration(std::weak_ptr<State> state, uint64_t id) : state_(std::move(state)), id_(id) {}
  Registration(Registration&& other) noexcept { *this = std::move(other); }
  Registration& operator=(Registration&& other) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() { Reset(); }
  void Reset();

 private:
  std::weak_ptr<State> state_;
  uint64_t id_ = 0;
};

}  // namespace hollvane
