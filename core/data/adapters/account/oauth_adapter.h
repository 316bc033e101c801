// The connection of one storage-provider account, as the storage adapters
// and the backup screens see it: access tokens, the provider account's
// e-mail address and the sign-in flow.
//
// Implementations serialise access to their stored token record; every call
// is safe from any thread.
#pragma once

#include <future>
#include <string>

#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/lib/result.h"

namespace hollvane::adapters {

struct OAuthFlow {
  std::string URL;                    // to open in the system browser
  std::shared_future<Error> Result;   // one value: none when connected
};

class IOAuthAdapter {
 public:
  virtual ~IOAuthAdapter() = default;
  virtual hollvane::Result<OAuthFlow> StartAuthFlow(const Context& flow) = 0;
  virtual Error ExchangeCode(const Context& ctx, const std::string& code, const std::string& verifier,
                             const std::string& redirect_uri) = 0;
  // A stored token with an access or refresh token; no network request.
  virtual bool IsConnected(const Context& ctx) = 0;
  // A valid access token, refreshed when about to expire; no connection:
  // ErrBackupNotConnected.
  virtual hollvane::Result<std::string> Token(const Context& ctx) = 0;
  // A new access token after the provider called `refused` expired before
  // its time (a long upload outlasts it): refreshed unless the stored one
  // is already another. Without a refresh token, the stored one.
  virtual hollvane::Result<std::string> RenewToken(const Context& ctx, const std::string& refused) {
    (void)refused;
    return Token(ctx);
  }
  virtual hollvane::Result<std::string> AccountEmail(const Context& ctx) = 0;
  virtual Error SetAccountEmail(const std::string& email) = 0;
  virtual Error Disconnect(const Context& ctx) = 0;
};

// StartAuthFlow without a client identifier (Google) or app key (Dropbox):
// the screens name the missing setting instead of showing the raw text.
extern const Error ErrOAuthClientNotConfigured;  // "backup: oauth client id / app key not configured"

}  // namespace hollvane::adapters
