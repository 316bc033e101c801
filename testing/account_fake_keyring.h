// An in-memory IKeyringAdapter for tests of the keyring's callers: it keeps
// items by name, records every call, and fails the operations a test chooses
// with consts::ErrKeyringUnavailable, as the real adapter reports every
// keyring failure. A failing call changes nothing that is stored.
//
// Safe from several threads at once (one mutex).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/adapters/account/keyring_adapter.h"
#include "core/data/consts/errors.h"

namespace hollvane::testing {

class FakeKeyring final : public adapters::IKeyringAdapter {
 public:
  using Bytes = std::vector<uint8_t>;

  Result<std::optional<Bytes>> Get(const Context&, std::string_view key) override {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back("get " + std::string(key));
    if (fail_get_) return consts::ErrKeyringUnavailable;
    auto it = items_.find(std::string(key));
    if (it == items_.end()) return std::optional<Bytes>();
    return std::optional<Bytes>(it->second);
  }

  Error Set(const Context&, std::string_view key, std::span<const uint8_t> value) override {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back("set " + std::string(key));
    if (fail_set_) return consts::ErrKeyringUnavailable;
    items_[std::string(key)] = Bytes(value.begin(), value.end());
    return Error();
  }

  Error Delete(const Context&, std::string_view key) override {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back("delete " + std::string(key));
    if (fail_delete_) return consts::ErrKeyringUnavailable;
    items_.erase(std::string(key));
    return Error();
  }

  // Test controls.
  void Put(const std::string& key, std::string_view text) {
    std::lock_guard<std::mutex> lock(mu_);
    items_[key] = Bytes(text.begin(), text.end());
  }
  std::optional<std::string> Item(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = items_.find(key);
    if (it == items_.end()) return std::nullopt;
    return std::string(it->second.begin(), it->second.end());
  }
  // Every call since the last TakeCalls, as "get session", "delete master/7".
  std::vector<std::string> TakeCalls() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    out.swap(calls_);
    return out;
  }
  void FailGet(bool fail) { Locked([&] { fail_get_ = fail; }); }
  void FailSet(bool fail) { Locked([&] { fail_set_ = fail; }); }
  void FailDelete(bool fail) { Locked([&] { fail_delete_ = fail; }); }
  void FailAll(bool fail) { Locked([&] { fail_get_ = fail_set_ = fail_delete_ = fail; }); }

 private:
  template <class F>
  void Locked(F f) {
    std::lock_guard<std::mutex> lock(mu_);
    f();
  }

  mutable std::mutex mu_;
  std::map<std::string, Bytes> items_;  // guarded by mu_
  std::vector<std::string> calls_;      // guarded by mu_
  bool fail_get_ = false;               // guarded by mu_
  bool fail_set_ = false;               // guarded by mu_
  bool fail_delete_ = false;            // guarded by mu_
};

// A keyring whose every call waits, as one showing an unlock prompt that
// nobody answers, until the context it was given ends; then the call fails
// with consts::ErrKeyringUnavailable, as the real adapter's does.
class PromptingKeyring final : public adapters::IKeyringAdapter {
 public:
  Result<std::optional<std::vector<uint8_t>>> Get(const Context& ctx, std::string_view) override {
    return Wait(ctx);
  }
  Error Set(const Context& ctx, std::string_view, std::span<const uint8_t>) override { return Wait(ctx); }
  Error Delete(const Context& ctx, std::string_view) override { return Wait(ctx); }
  // How many calls have started waiting.
  std::atomic<int> waiting{0};

 private:
  Error Wait(const Context& ctx) {
    ++waiting;
    Error err = ctx.SleepFor(std::chrono::hours(1));
    return err ? consts::ErrKeyringUnavailable : errors::New("the prompt was answered");
  }
};

}  // namespace hollvane::testing
