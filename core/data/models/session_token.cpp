/*
 * Keeps a session token as 32 raw bytes and converts it to and from its text and JSON forms. Text
 * enters through NewSessionToken, which UnmarshalJSON also uses, so both paths apply the same
 * checks. Each temporary byte array and each moved-from token is wiped once its content has been
 * handed on.
 */
#include "core/data/models/session_token.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>

#include "core/data/consts/errors.h"
#include "core/data/models/record_json.h"
#include "core/data/models/secret_bytes.h"

namespace hollvane::models {

SessionToken::SessionToken(std::span<const uint8_t, kSize> bytes) {
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

SessionToken::SessionToken(SessionToken&& other) noexcept : bytes_(other.bytes_) {
  // Moving an array copies it, so the source still holds the token until it is wiped.
  WipeBytes(other.bytes_.data(), kSize);
}

SessionToken& SessionToken::operator=(const SessionToken& other) {
  bytes_ = other.bytes_;
  return *this;
}

SessionToken& SessionToken::operator=(SessionToken&& other) noexcept {
  // Copying onto itself is harmless, but here the wipe would zero the token.
  if (this != &other) {
    bytes_ = other.bytes_;
    WipeBytes(other.bytes_.data(), kSize);
  }
  return *this;
}

SessionToken::~SessionToken() { WipeBytes(bytes_.data(), kSize); }

bool operator==(const SessionToken& a, const SessionToken& b) {
  // Takes the same time wherever the first difference lies, so timing tells nothing about the
  // bytes.
  return CRYPTO_memcmp(a.bytes_.data(), b.bytes_.data(), SessionToken::kSize) == 0;
}

std::string SessionToken::Encode() const { return record_json::Base64Url(bytes_); }

Bytes32 SessionToken::Hash() const {
  Bytes32 sum{};
  SHA256(bytes_.data(), bytes_.size(), sum.data());
  return sum;
}

std::string SessionToken::MarshalJSON() const {
  // The text form is base64url: nothing in it needs escaping.
  return "\"" + Encode() + "\"";
}

Error SessionToken::UnmarshalJSON(std::string_view data) {
  Result<record_json::Json> parsed = record_json::Parse(data, 1024);
  if (!parsed.ok() || !parsed->is_string()) return consts::ErrSessionInvalid;
  Result<SessionToken> token = NewSessionToken(*parsed->get_ptr<const std::string*>());
  if (!token.ok()) return token.error();
  *this = std::move(token).value();
  return Error();
}

Result<SessionToken> NewSessionToken(std::string_view text) {
  if (text.size() != SessionToken::kTextSize) return consts::ErrSessionInvalid;
  std::array<uint8_t, SessionToken::kSize> raw{};
  Error err = record_json::DecodeBase64UrlExact(text, raw);
  if (!err && AllZero(raw)) err = consts::ErrSessionInvalid;
  // 43 characters carry 258 bits, two more than the token needs. Encoding again refuses a text
  // whose spare bits are set, so each token has one text.
  if (!err && record_json::Base64Url(raw) != text) err = consts::ErrSessionInvalid;
  if (err) {
    // A refused text may already have been decoded into the array.
    WipeBytes(raw.data(), raw.size());
    return consts::ErrSessionInvalid;
  }
  SessionToken token(raw);
  WipeBytes(raw.data(), raw.size());
  return token;
}

}  // namespace hollvane::models
