/*
 * Decides whether a text is an acceptable account handle, and whether an authentication origin is
 * well formed and uses an accepted transport. A handle is kept as entered beside its lower-case
 * form, and the rules are applied when a caller asks. An origin is split into scheme, host and
 * port first, and the transport rule then works on those parts without looking up any host name.
 */
#include "core/data/models/public_name.h"

#include <arpa/inet.h>

#include <cstring>

#include "core/data/models/unicode.h"

namespace hollvane::models {
namespace {

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool ValidHandle(std::string_view text) {
  if (text.size() < 3 || text.size() > 20) return false;
  if (!IsAlnum(text.front()) || !IsAlnum(text.back())) return false;
  // The first byte was checked above. In "a..b" the dot at index 1 is followed by another dot, so
  // the handle is refused.
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (IsAlnum(c)) continue;
    if (c != '.' && c != '_') return false;
    // A separator is followed by a letter or digit (the last byte is one).
    if (!IsAlnum(text[i + 1])) return false;
  }
  return true;
}

// Characters a URL host prints unescaped (besides the port colon).
bool HostChar(char c) {
  // '%', '/', '?', '#' and '@' are not in the set, so an escaped host, a path, a query, a fragment
  // or user information fails here.
  return IsAlnum(c) || std::strchr("-._~!$&'()*+,;=", c) != nullptr;
}

// True for an empty text, which is how an origin without a port passes.
bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

struct ParsedOrigin {
  bool https = false;
  std::string host;  // without brackets or port
  bool bracketed = false;
};

bool ParseOrigin(std::string_view text, ParsedOrigin& out) {
  if (text.empty() || text.size() > 255) return false;
  std::string_view rest;
  if (text.starts_with("https://")) {
    out.https = true;
    rest = text.substr(8);
  } else if (text.starts_with("http://")) {
    rest = text.substr(7);
  } else {
    return false;
  }
  std::string_view port;
  if (rest.starts_with("[")) {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) return false;
    out.host = std::string(rest.substr(1, close - 1));
    out.bracketed = true;
    in6_addr addr{};
    if (inet_pton(AF_INET6, out.host.c_str(), &addr) != 1) return false;
    rest = rest.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    port = rest.empty() ? rest : rest.substr(1);
  } else {
    const size_t colon = rest.find(':');
    out.host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) port = rest.substr(colon + 1);
    for (char c : out.host) {
      if (!HostChar(c)) return false;
    }
  }
  return !out.host.empty() && AllDigits(port);
}

bool LoopbackHost(const ParsedOrigin& origin) {
  if (origin.bracketed) {
    in6_addr addr{};
    return inet_pton(AF_INET6, origin.host.c_str(), &addr) == 1 &&
           std::memcmp(&addr, &in6addr_loopback, sizeof(addr)) == 0;
  }
  in_addr addr{};
  return inet_pton(AF_INET, origin.host.c_str(), &addr) == 1 && (ntohl(addr.s_addr) >> 24) == 127;
}

}  // namespace

PublicName NewPublicName(std::string_view text) {
  PublicName name;
  name.entered_ = std::string(text);
  name.canonical_ = ToLower(text);
  return name;
}

bool PublicName::Valid() const { return ValidHandle(entered_); }

// The comparison alone is not enough: "a..b" equals its own lower-case form.
bool PublicName::IsCanonical() const { return Valid() && entered_ == canonical_; }

bool PublicName::ConfirmedBy(std::string_view typed) const {
  // Trimming comes before the "@" is dropped, so "@ ann.lee" keeps its inner space and is refused.
  std::string_view rest = TrimSpace(typed);
  if (rest.starts_with("@")) rest.remove_prefix(1);
  return ValidHandle(rest) && ToLower(rest) == canonical_;
}

bool AuthOrigin::Parses() const {
  ParsedOrigin origin;
  return ParseOrigin(Value, origin);
}

bool AuthOrigin::ValidTransport() const {
  ParsedOrigin origin;
  if (!ParseOrigin(Value, origin)) return false;
  return origin.https || (!origin.bracketed && origin.host == "localhost") || LoopbackHost(origin);
}

}  // namespace hollvane::models
