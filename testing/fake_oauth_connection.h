// A stand-in for a provider's OAuth connection in tests of the storage
// adapters: a token (empty = not connected) and a stored e-mail address.
// Header-only, since the testing library sits below the adapters layer.
#pragma once

#include <mutex>
#include <string>

#include "core/data/adapters/account/oauth_adapter.h"

namespace hollvane::testing {

class FakeOAuthConnection final : public adapters::IOAuthAdapter {
 public:
  explicit FakeOAuthConnection(std::string token) : token(std::move(token)) {}

  // Guarded by mu.
  std::mutex mu;
  std::string token;
  std::string email;
  int set_email_calls = 0;
  Error email_error;       // returned by AccountEmail when set
  Error disconnect_error;  // returned by Disconnect when set, keeping the token
  // The token a renewal hands out (empty: the current one); `renewals`
  // counts the renewals asked for.
  std::string renewed_token;
  int renewals = 0;

  Result<adapters::OAuthFlow> StartAuthFlow(const Context&) override { return errors::New("not in this fake"); }
  Error ExchangeCode(const Context&, const std::string&, const std::string&, const std::string&) override {
    return errors::New("not in this fake");
  }
  bool IsConnected(const Context&) override {
    std::lock_guard l(mu);
    return !token.empty();
  }
  Result<std::string> Token(const Context&) override {
    std::lock_guard l(mu);
    if (token.empty()) return errors::New("no token stored");
    return token;
  }
  Result<std::string> RenewToken(const Context&, const std::string& refused) override {
    std::lock_guard l(mu);
    ++renewals;
    if (token.empty()) return errors::New("no token stored");
    if (token == refused && !renewed_token.empty()) token = renewed_token;
    return token;
  }
  Result<std::string> AccountEmail(const Context&) override {
    std::lock_guard l(mu);
    if (email_error) return email_error;
    return email;
  }
  Error SetAccountEmail(const std::string& e) override {
    std::lock_guard l(mu);
    email = e;
    ++set_email_calls;
    return {};
  }
  // Forgets the token, as a real connection forgets its record.
  Error Disconnect(const Context&) override {
    std::lock_guard l(mu);
    if (disconnect_error) return disconnect_error;
    token.clear();
    email.clear();
    return {};
  }
};

}  // namespace hollvane::testing
