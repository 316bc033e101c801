// SessionToken: a 32-byte random token of the account service.
//
// Its text form is base64url without padding, always 43 characters; in JSON it
// is a string holding that text. The bytes are wiped when a token is destroyed
// or moved from. It prints only as "models.SessionToken(redacted)".
//
// Thread safety: a plain value.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/data/models/bytes.h"
#include "core/data/models/redacted.h"
#include "core/lib/result.h"

namespace hollvane::models {

class SessionToken {
 public:
  static constexpr size_t kSize = 32;
  static constexpr size_t kTextSize = 43;

  SessionToken() : bytes_{} {}  // all zero: never a valid token
  explicit SessionToken(std::span<const uint8_t, kSize> bytes);
  SessionToken(const SessionToken& other) : bytes_(other.bytes_) {}
  SessionToken(SessionToken&& other) noexcept;
  SessionToken& operator=(const SessionToken& other);
  SessionToken& operator=(SessionToken&& other) noexcept;
  ~SessionToken();

  // Valid while this token lives and is not assigned to.
  std::span<const uint8_t, kSize> bytes() const { return bytes_; }

  // The 43-character text form.
  std::string Encode() const;
  // SHA-256 of the 32 token bytes: what may be stored or compared instead.
  Bytes32 Hash() const;

  // The text form as a JSON string.
  std::string MarshalJSON() const;
  // `data` must be a JSON string holding a valid text form, else
  // ErrSessionInvalid; the value changes only on success.
  [[nodiscard]] Error UnmarshalJSON(std::string_view data);

  friend bool operator==(const SessionToken& a, const SessionToken& b);

  HV_REDACTED_TEXT(SessionToken)

 private:
  std::array<uint8_t, kSize> bytes_;
};

// Reads the text form: 43 characters of strict base64url without padding that
// encode again to the same text, decoding to 32 bytes that are not all zero.
// Every failure is ErrSessionInvalid.
Result<SessionToken> NewSessionToken(std::string_view text);

}  // namespace hollvane::models
