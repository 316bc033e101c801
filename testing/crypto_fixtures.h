// Helpers of the cryptography tests: hex text, the published test vectors
// kept under the source tree, a random source that replays given bytes, and
// the Debian Python that runs the cross-check scripts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "core/data/adapters/primitives/random.h"
#include "core/data/models/bytes.h"

namespace hollvane::testing {

inline models::Bytes Hex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  models::Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
  }
  return out;
}

inline std::string ToHex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// A JSON file under the source tree, e.g. "core/data/adapters/primitives/testdata/hpke.json".
inline nlohmann::json SourceJson(const std::string& rel) {
  std::ifstream in(std::string(HOLLVANE_SOURCE_DIR) + "/" + rel);
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

inline models::Bytes HexField(const nlohmann::json& object, const char* name) {
  return Hex(object.at(name).get<std::string>());
}

// The first N bytes of `b` as a fixed-size view, valid while `b` is.
template <size_t N>
std::span<const uint8_t, N> FixedSpan(const models::Bytes& b) {
  return std::span<const uint8_t, N>(b.data(), N);
}

// Hands out the queued bytes first (exactly as queued, in order), then
// zeros; or fails every read once `Fail` was called.
class ScriptedRandom final : public adapters::primitives::IRandomSource {
 public:
  void Queue(std::span<const uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    queued_.insert(queued_.end(), bytes.begin(), bytes.end());
  }
  void Fail(std::string reason) {
    std::lock_guard<std::mutex> lock(mu_);
    fail_ = std::move(reason);
  }
  Error Read(std::span<uint8_t> out) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!fail_.empty()) return errors::New(fail_);
    for (uint8_t& b : out) {
      b = queued_.empty() ? 0 : queued_.front();
      if (!queued_.empty()) queued_.pop_front();
    }
    return Error();
  }

 private:
  std::mutex mu_;
  std::deque<uint8_t> queued_;
  std::string fail_;
};

// Debian's interpreter, with python3-cryptography, python3-argon2 and
// python3-mnemonic; another python3 on PATH may lack them.
inline constexpr const char* kDebianPython = "/usr/bin/python3";

}  // namespace hollvane::testing
