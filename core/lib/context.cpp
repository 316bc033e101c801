/*
 * Implements cancellation, deadlines and values as a chain of shared State nodes in which a child
 * owns its parent. Apart from WithoutCancel(), a derived context starts with a copy of its
 * parent's deadline and cancel_source, so Err() and SleepFor() need not walk up the chain.
 * Cancelling a node runs the callbacks registered on it, and WithCancel() uses such a callback to
 * pass the cancellation on to the child. That callback holds the child weakly, so a parent does
 * not keep its children alive.
 */
#include "core/lib/context.h"

#include <map>
#include <thread>
#include <vector>

namespace hollvane {

namespace context_errors {
const Error ErrCanceled = errors::New("context canceled");
const Error ErrDeadlineExceeded = errors::New("context deadline exceeded");
}  // namespace context_errors

struct Context::State {
  std::shared_ptr<State> parent;  // for values and deadlines
  std::optional<Clock::time_point> deadline;
  const void* key = nullptr;
  std::shared_ptr<const void> value;
  bool cancellable = false;

  // Guarded by mu.
  std::mutex mu;
  std::condition_variable cv;
  Error cancelled;
  uint64_t next_id = 1;
  std::map<uint64_t, std::function<void()>> on_cancel;

  // The nearest ancestor (or self) that can be cancelled; null for none.
  State* cancel_source = nullptr;
  Registration parent_link;

  // The first reason wins: later calls return early, and the swap lets each callback run at most
  // once. Callbacks run after mu is released because they may need it again, as a child's callback
  // does when it calls CancelledErr() on this state.
  void Cancel(const Error& why) {
    std::map<uint64_t, std::function<void()>> callbacks;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (cancelled) return;
      cancelled = why;
      callbacks.swap(on_cancel);
    }
    cv.notify_all();
    for (auto& [id, fn] : callbacks) fn();
  }

  Error CancelledErr() {
    std::lock_guard<std::mutex> lock(mu);
    return cancelled;
  }
};

Context::Context() : state_(std::make_shared<State>()) {}

namespace {

std::shared_ptr<Context::State> NewChild(const std::shared_ptr<Context::State>& parent) {
  auto child = std::make_shared<Context::State>();
  child->parent = parent;
  child->deadline = parent->deadline;
  child->cancel_source = parent->cancel_source;
  return child;
}

}  // namespace

std::pair<Context, Context::CancelFunc> Context::WithCancel() const {
  auto child = NewChild(state_);
  child->cancellable = true;
  child->cancel_source = child.get();
  // The raw source pointer stays valid while the child lives, since the child's parent chain owns
  // it. If the source is already cancelled, OnCancel() runs the callback at once and the child
  // starts out cancelled.
  if (State* source = state_->cancel_source) {
    std::weak_ptr<State> weak = child;
    child->parent_link = Context(state_).OnCancel([weak, source] {
      if (auto c = weak.lock()) c->Cancel(source->CancelledErr());
    });
  }
  std::weak_ptr<State> weak = child;
  CancelFunc cancel = [weak] {
    if (auto c = weak.lock()) c->Cancel(context_errors::ErrCanceled);
  };
  return {Context(child), cancel};
}

std::pair<Context, Context::CancelFunc> Context::WithDeadline(Clock::time_point deadline) const {
  auto [ctx, cancel] = WithCancel();
  // Only an earlier deadline replaces the inherited one: a 1 h timeout under a parent with 20 ms
  // left keeps the parent's. The write takes no lock, as the new context has not been returned
  // yet.
  if (!ctx.state_->deadline || deadline < *ctx.state_->deadline) ctx.state_->deadline = deadline;
  return {ctx, cancel};
}

std::pair<Context, Context::CancelFunc> Context::WithTimeout(Clock::duration timeout) const {
  return WithDeadline(Clock::now() + timeout);
}

Context Context::WithoutCancel() const {
  // Built without NewChild(), which would copy the deadline and cancel_source.
  auto child = std::make_shared<State>();
  child->parent = state_;  // values only
  return Context(child);
}

Context Context::WithValue(const void* key, std::shared_ptr<const void> value) const {
  auto child = NewChild(state_);
  child->key = key;
  child->value = std::move(value);
  return Context(child);
}

Error Context::Err() const {
  // Checked before the deadline, so a context both cancelled and expired reports ErrCanceled.
  if (State* source = state_->cancel_source) {
    if (Error e = source->CancelledErr()) return e;
  }
  if (state_->deadline && Clock::now() >= *state_->deadline) return context_errors::ErrDeadlineExceeded;
  return Error();
}

std::optional<Context::Clock::time_point> Context::Deadline() const { return state_->deadline; }

std::shared_ptr<const void> Context::Value(const void* key) const {
  for (const State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->key == key && key != nullptr) return s->value;
  }
  return nullptr;
}

Error Context::SleepFor(Clock::duration d) const {
  Clock::time_point until = Clock::now() + d;
  bool deadline_first = false;
  // A tie counts as the deadline, so a sleep that would end exactly on it returns an error.
  if (state_->deadline && *state_->deadline <= until) {
    until = *state_->deadline;
    deadline_first = true;
  }
  State* source = state_->cancel_source;
  if (source == nullptr) {
    std::this_thread::sleep_until(until);
  } else {
    std::unique_lock<std::mutex> lock(source->mu);
    // Cancel() sets cancelled under this same mutex, so no cancellation can slip in between the
    // test and the wait. The lock must be gone before Err() below, which takes it again.
    source->cv.wait_until(lock, until, [source] { return static_cast<bool>(source->cancelled); });
  }
  if (Error e = Err()) return e;
  return deadline_first ? context_errors::ErrDeadlineExceeded : Error();
}

Context::Registration Context::OnCancel(std::function<void()> fn) const {
  State* source = state_->cancel_source;
  if (source == nullptr) return Registration();
  std::shared_ptr<State> holder;
  // Find the shared owner of the source to keep a weak reference.
  for (std::shared_ptr<State> s = state_; s; s = s->parent) {
    if (s.get() == source) {
      holder = s;
      break;
    }
  }
  // 0 means not registered, as next_id starts at 1. fn is moved only on registration, so it is
  // still intact for the immediate call, which runs outside the lock.
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(source->mu);
    if (!source->cancelled) {
      id = source->next_id++;
      source->on_cancel.emplace(id, std::move(fn));
    }
  }
  if (id == 0) {
    fn();
    return Registration();
  }
  return Registration(holder, id);
}

Context::Registration& Context::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    // Drops this handle's own callback before taking over the other's. Clearing other.id_ then
    // keeps the other's destructor from unregistering the callback that moved.
    Reset();
    state_ = std::move(other.state_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

void Context::Registration::Reset() {
  if (id_ == 0) return;
  if (auto s = state_.lock()) {
    std::lock_guard<std::mutex> lock(s->mu);
    s->on_cancel.erase(id_);
  }
  id_ = 0;
  state_.reset();
}

}  // namespace hollvane
