// The one error type of hollvane.
//
// An Error is a cheap value: a shared pointer to an immutable node, or null for
// "no error". Sentinel errors are process-wide constants recognised by identity
// through any number of wrap layers (errors::Is); typed errors derive from
// ErrorNode and are found with errors::As<T>. Messages are for people and logs,
// never for deciding what to do.
//
// Thread safety: nodes are immutable after construction, so Error values may be
// copied and read from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hollvane {

class Error;

// Base of every error node. Subclasses carry fields and build their message.
class ErrorNode {
 public:
  virtual ~ErrorNode() = default;
  virtual std::string Message() const = 0;
  // The errors this one wraps; Is and As walk them depth first.
  virtual std::vector<Error> Causes() const;
};

class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorNode> node) : node_(std::move(node)) {}

  // True when this holds an error.
  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }

  // "" for no error.
  std::string Message() const;
  const ErrorNode* node() const { return node_.get(); }

  // Identity, not message equality.
  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  std::shared_ptr<const ErrorNode> node_;
};

namespace errors {

// A plain message error; each call makes a new identity, so sentinels are
// made once and kept.
Error New(std::string message);

// "context: message of err"; no error stays no error.
Error Wrap(const Error& err, std::string_view context);

// An error with its own full message that still matches `cause` in Is/As,
// for texts such as "sign-in required: token invalid".
Error WrapWithMessage(const Error& cause, std::string message);

// Keeps every non-null member for Is/As; messages joined by newlines.
// No members gives no error; one member is returned as it is.
Error Join(std::vector<Error> errs);
inline Error Join(Error a, Error b) { return Join(std::vector<Error>{std::move(a), std::move(b)}); }

// Whether `target` is err itself or anywhere in its wrap chain.
bool Is(const Error& err, const Error& target);

// Typed errors are plain structs with the fields callers read and a
// `std::string Message() const`; a struct that wraps a cause also has
// `Error Unwrap() const`. Make stores one in an error node; As finds it.
template <class T>
class TypedError final : public ErrorNode {
 public:
  explicit TypedError(T value) : value_(std::move(value)) {}
  const T& value() const { return value_; }
  std::string Message() const override { return value_.Message(); }
  std::vector<Error> Causes() const override {
    if constexpr (requires(const T& t) { t.Unwrap(); }) {
      Error cause = value_.Unwrap();
      if (cause) return {cause};
    }
    return {};
  }

 private:
  T value_;
};

template <class T>
Error Make(T value) {
  return Error(std::make_shared<const TypedError<T>>(std::move(value)));
}

namespace internal {
const ErrorNode* FindNode(const Error& err, bool (*match)(const ErrorNode*));
}  // namespace internal

// The first typed error of type T in err's chain, or null. Valid while err lives.
template <class T>
const T* As(const Error& err) {
  const ErrorNode* n = internal::FindNode(err, [](const ErrorNode* node) {
    return dynamic_cast<const TypedError<T>*>(node) != nullptr;
  });
  return n ? &static_cast<const TypedError<T>*>(n)->value() : nullptr;
}

}  // namespace errors
}  // namespace hollvane
