// Result<T>: a value on success or an Error, in the style of std::expected.
// A Result never holds "ok and empty": success always carries a T.
#pragma once

#include <cassert>
#include <utility>
#include <variant>

#include "core/lib/error.h"

namespace hollvane {

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error err) : state_(std::in_place_index<1>, std::move(err)) {   // NOLINT: implicit by design
    assert(std::get<1>(state_) && "Result built from a null error");
  }

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // No error on success.
  Error error() const { return ok() ? Error() : std::get<1>(state_); }

  T value_or(T fallback) const& { return ok() ? std::get<0>(state_) : std::move(fallback); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace hollvane

// Evaluates a Result expression; on failure returns its error from the
// enclosing function (which returns Error or a Result), else moves the value
// into `lhs`.
#define HV_CONCAT_INNER(a, b) a##b
#define HV_CONCAT(a, b) HV_CONCAT_INNER(a, b)
#define HV_ASSIGN_OR_RETURN(lhs, expr) HV_ASSIGN_OR_RETURN_IMPL(HV_CONCAT(hv_result_, __LINE__), lhs, expr)
#define HV_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                             \
  if (!tmp.ok()) return tmp.error();             \
  lhs = std::move(tmp).value()

// Returns from the enclosing function when an Error expression holds an error.
#define HV_RETURN_IF_ERROR(expr)                        \
  do {                                                  \
    ::hollvane::Error hv_err_ = (expr);                 \
    if (hv_err_) return hv_err_;                        \
  } while (0)
