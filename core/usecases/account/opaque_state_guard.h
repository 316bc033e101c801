// Clears an OPAQUE exchange's client state when the scope ends, whichever
// way the call that holds it returns.
#pragma once

namespace hollvane::usecases {

template <class Exchange>
class OpaqueStateGuard {
 public:
  explicit OpaqueStateGuard(Exchange* exchange) : exchange_(exchange) {}
  ~OpaqueStateGuard() {
    if (exchange_ != nullptr) exchange_->Clear();
  }
  OpaqueStateGuard(const OpaqueStateGuard&) = delete;
  OpaqueStateGuard& operator=(const OpaqueStateGuard&) = delete;

 private:
  Exchange* const exchange_;
};

}  // namespace hollvane::usecases
