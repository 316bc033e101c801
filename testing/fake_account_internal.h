// Helpers shared by the files of the fake account service.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <span>
#include <string>

#include "core/data/adapters/primitives/random.h"
#include "core/data/models/bytes.h"
#include "core/data/models/record_json.h"

namespace hollvane::testing::fake_account {

namespace rj = models::record_json;
using nlohmann::json;
using models::Bytes;

inline constexpr const char* kFakeContext = "hollvane/auth/v1";
// Expiry times in the answers, such as the 300 seconds of a registration attempt, are added to
// this fixed instant rather than to the wall clock.
inline constexpr int64_t kFakeNow = 1'800'000'000;

inline Bytes FakeRandom(size_t n) {
  Bytes out(n);
  // A truthy result from Read counts as failure and ends the process, so callers have no error to
  // check.
  if (adapters::primitives::SystemRandom()->Read(out)) std::abort();
  return out;
}

inline std::string B64(std::span<const uint8_t> b) { return rj::Base64Std(b); }

// A byte member of a request; empty when missing or not base64.
inline Bytes Member(const json& body, const char* name) {
  // find gives end() on a value that is not an object, so a body that failed to parse reads like a
  // missing member.
  auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return {};
  auto decoded = rj::DecodeBase64Std(it->get<std::string>());
  return decoded.ok() ? *decoded : Bytes();
}

inline std::string Text(const json& body, const char* name) {
  auto it = body.find(name);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Missing, non-integer and real zero all come back as 0.
inline int64_t Int(const json& body, const char* name) {
  auto it = body.find(name);
  return it != body.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

inline std::string NewToken() { return rj::Base64Url(FakeRandom(32)); }

}  // namespace hollvane::testing::fake_account
