// A random source that repeats itself: the keystream of a 32-byte seed
// (libsodium's deterministic generator), handed out in order. The window
// tests' program draws its new account keys from one, so that the test,
// holding the same seed, knows the recovery words the program shows.
// Never for anything but tests. Safe from any thread.
#pragma once

#include <sodium.h>

#include <array>
#include <cstring>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "core/data/adapters/primitives/random.h"

namespace hollvane::testing {

class SeededRandom final : public adapters::primitives::IRandomSource {
 public:
  // The seed is the text's first 32 bytes, zero-padded.
  explicit SeededRandom(std::string_view seed) {
    std::memcpy(seed_.data(), seed.data(), std::min(seed.size(), seed_.size()));
  }
  Error Read(std::span<uint8_t> out) override {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<uint8_t> stream(offset_ + out.size());
    randombytes_buf_deterministic(stream.data(), stream.size(), seed_.data());
    std::memcpy(out.data(), stream.data() + offset_, out.size());
    offset_ += out.size();
    return Error();
  }

 private:
  std::array<uint8_t, randombytes_SEEDBYTES> seed_{};
  std::mutex mu_;
  size_t offset_ = 0;  // guarded by mu_
};

}  // namespace hollvane::testing
