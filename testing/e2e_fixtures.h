// Helpers of the encryption adapter tests: what an error says in terms the
// tests compare (FormatError field, AuthError container), a stand-in for
// Argon2id that costs nothing and records its calls, and byte sources and
// sinks with faults.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/data/adapters/byte_stream.h"
#include "core/data/adapters/e2e/dek_adapter.h"
#include "core/data/adapters/e2e/kek_adapter.h"
#include "core/data/adapters/primitives/hmac.h"
#include "core/data/consts/typed_errors.h"
#include "core/data/models/bytes.h"
#include "core/data/models/key.h"
#include "core/lib/error.h"

namespace hollvane::testing {

// "field:<name>", "newer:<container>", "auth:<container>", "ok", or the
// message of any other error, so tables can say what they expect in one text.
inline std::string Outcome(const Error& err) {
  if (!err) return "ok";
  if (const auto* f = errors::As<consts::FormatError>(err)) {
    return f->NewerVersion ? "newer:" + f->Container : "field:" + f->Container + "/" + f->Field;
  }
  if (const auto* a = errors::As<consts::AuthError>(err)) return "auth:" + a->Container;
  return err.Message();
}

template <class T>
std::string Outcome(const Result<T>& r) {
  return Outcome(r.error());
}

// `n` bytes of a pattern that differs from one chunk to the next, so that
// a chunk out of place or a byte off shows.
inline models::Bytes PatternBytes(size_t n) {
  models::Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return out;
}

inline models::Key KeyOf(uint8_t fill) {
  models::Key key;
  for (uint8_t& b : key.mutable_bytes()) b = fill;
  return key;
}

// Argon2id's stand-in: an HMAC of every input, so wrong passwords, salts or
// parameters still give other keys; it counts calls and the most that ran
// at once, and can be made to linger so overlaps would show.
class FakeArgon2 {
 public:
  adapters::e2e::Argon2idFunc Func() {
    return [this](std::span<const uint8_t> password, std::span<const uint8_t> salt, uint32_t time,
                  uint32_t memory_kib, uint8_t threads, uint32_t length) -> Result<models::SecretBytes> {
      const int now = ++running_;
      int seen = max_running_.load();
      while (now > seen && !max_running_.compare_exchange_weak(seen, now)) {
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        calls_.push_back({time, memory_kib, threads, length});
      }
      if (linger_.count() > 0) std::this_thread::sleep_for(linger_);
      models::Bytes input(salt.begin(), salt.end());
      for (uint32_t v : {time, memory_kib, uint32_t{threads}, length}) {
        for (int i = 0; i < 4; ++i) input.push_back(static_cast<uint8_t>(v >> (8 * i)));
      }
      const auto mac = adapters::primitives::HmacSha256(password, input);
      --running_;
      return models::SecretBytes(std::span<const uint8_t>(mac.data(), std::min<size_t>(length, mac.size())));
    };
  }

  struct Call {
    uint32_t Time, MemoryKiB, Threads, Length;
  };
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  int max_running() const { return max_running_.load(); }
  void set_linger(std::chrono::milliseconds d) { linger_ = d; }

 private:
  std::mutex mu_;
  std::vector<Call> calls_;
  std::atomic<int> running_{0};
  std::atomic<int> max_running_{0};
  std::chrono::milliseconds linger_{0};
};

// Collects what is written; can fail from a given write on.
class RecordingSink final : public adapters::e2e::PlaintextSink {
 public:
  Error Write(std::span<const uint8_t> bytes) override {
    if (fail_at_ >= 0 && writes_ >= fail_at_) return errors::New("disk full");
    ++writes_;
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return Error();
  }
  void Discard() override {
    discarded_ = true;
    bytes_.clear();
  }
  void FailFromWrite(int n) { fail_at_ = n; }
  const models::Bytes& bytes() const { return bytes_; }
  bool discarded() const { return discarded_; }
  int writes() const { return writes_; }

 private:
  models::Bytes bytes_;
  int writes_ = 0;
  int fail_at_ = -1;
  bool discarded_ = false;
};

// Gives its bytes in reads of at most `step` bytes (to cross chunk borders
// at odd places), then fails instead of ending when `fail` is set.
class ChoppySource final : public adapters::ByteSource {
 public:
  ChoppySource(std::span<const uint8_t> bytes, size_t step, std::string fail = "")
      : rest_(bytes), step_(step), fail_(std::move(fail)) {}
  Result<size_t> Read(std::span<uint8_t> out) override {
    if (rest_.empty()) {
      if (!fail_.empty()) return errors::New(fail_);
      return size_t{0};
    }
    const size_t n = std::min({out.size(), rest_.size(), step_});
    std::copy_n(rest_.begin(), n, out.begin());
    rest_ = rest_.subspan(n);
    return n;
  }

 private:
  std::span<const uint8_t> rest_;
  size_t step_;
  std::string fail_;
};

}  // namespace hollvane::testing
