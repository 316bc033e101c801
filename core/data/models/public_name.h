// Account handles and the origins of authentication requests.
//
// A `PublicName` is a handle in two texts: as entered, and its lower-case
// canonical form (what the service stores). Callers that accept typed handles
// drop one leading "@" first.
//
// An `AuthOrigin` is the scheme, host and optional port of the party that asks
// for an authentication, written exactly as a URL prints it: "https://host",
// "http://127.0.0.1:8080", "https://[::1]:443". No user information, path,
// "?", query or fragment, lower-case scheme, 1 to 255 bytes.
//
// Thread safety: plain values.
#pragma once

#include <string>
#include <string_view>

namespace hollvane::models {

class PublicName {
 public:
  PublicName() = default;

  const std::string& Entered() const { return entered_; }
  const std::string& Canonical() const { return canonical_; }

  // 3 to 20 bytes of ASCII letters and digits; a "." or "_" only between two
  // letters or digits.
  bool Valid() const;
  // Valid and entered in its canonical form.
  bool IsCanonical() const;
  // `typed`, trimmed of white space and with one leading "@" dropped, is a
  // valid handle whose lower case is this handle's canonical form.
  bool ConfirmedBy(std::string_view typed) const;

  friend bool operator==(const PublicName&, const PublicName&) = default;

 private:
  friend PublicName NewPublicName(std::string_view text);
  std::string entered_;
  std::string canonical_;
};

PublicName NewPublicName(std::string_view text);

struct AuthOrigin {
  std::string Value;

  // The text is an origin as described above, over http or https and any
  // host.
  bool Parses() const;
  // The origin parses, and its scheme is "https", or its host is exactly
  // "localhost", or its host is a loopback address (127.0.0.0/8 or ::1).
  bool ValidTransport() const;
  friend bool operator==(const AuthOrigin&, const AuthOrigin&) = default;
};

}  // namespace hollvane::models
