// Singleton<T>: a lazily filled slot that holds one service of the container.
//
// The slot builds its value on the first GetInstance through the create
// function it was made with, and from then on hands out that same value for
// the life of the process; it never closes, replaces or releases it.
//
// A create function reports that it could not build its service by returning
// a missing value (a null pointer, shared or unique pointer, or an empty
// function). Nothing is kept then, the caller receives that missing value,
// and the next request calls create again. A create function that throws
// leaves the slot empty and unlocked; the exception reaches the requester.
//
// Thread safety: any thread may call GetInstance. One lock per slot
// serialises the calls, so at most one create runs per slot at a time. The
// lock is not re-entrant: a create function must never request its own slot,
// directly or through other slots.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace hollvane::lib {

namespace internal {

template <class T>
struct IsSmartPointer : std::false_type {};
template <class U>
struct IsSmartPointer<std::shared_ptr<U>> : std::true_type {};
template <class U, class D>
struct IsSmartPointer<std::unique_ptr<U, D>> : std::true_type {};
template <class Sig>
struct IsSmartPointer<std::function<Sig>> : std::true_type {};

// Whether a create result counts as missing: references (pointers, smart
// pointers, functions) that are null. Every other kind, records included,
// counts as present whatever it holds.
template <class T>
bool IsNilValue(const T& value) {
  if constexpr (std::is_pointer_v<T> || std::is_member_pointer_v<T> || std::is_null_pointer_v<T>) {
    return value == nullptr;
  } else if constexpr (IsSmartPointer<T>::value) {
    return !static_cast<bool>(value);
  } else {
    return false;
  }
}

[[noreturn]] inline void DieNoFactory() {
  std::fputs("factory function cannot be nil\n", stderr);
  std::abort();
}

}  // namespace internal

template <class T>
  requires std::is_copy_constructible_v<T> && std::is_default_constructible_v<T>
class Singleton {
 public:
  using CreateFunc = std::function<T()>;

  // An absent create function is a programming error and stops the process.
  explicit Singleton(CreateFunc create) : create_(std::move(create)) {
    if (!create_) internal::DieNoFactory();
  }
  Singleton(const Singleton&) = delete;
  Singleton& operator=(const Singleton&) = delete;

  // The kept value, built first when none is held. Returns create's result
  // unchanged also when it counts as missing (then nothing is kept).
  // T is copied out, so a slot of shared pointers hands every caller the
  // same object.
  T GetInstance() {
    std::lock_guard<std::mutex> lock(mu_);
    if (done_) return instance_;
    T value = create_();
    if (internal::IsNilValue(value)) return value;
    instance_ = value;
    done_ = true;
    return value;
  }

 private:
  T instance_{};        // guarded by mu_; meaningful only while done_
  bool done_ = false;   // guarded by mu_; never cleared once set
  std::mutex mu_;
  const CreateFunc create_;  // constant after construction
};

// The slot for a create function; see Singleton.
template <class T>
std::unique_ptr<Singleton<T>> NewSingleton(std::function<T()> create) {
  return std::make_unique<Singleton<T>>(std::move(create));
}

}  // namespace hollvane::lib
