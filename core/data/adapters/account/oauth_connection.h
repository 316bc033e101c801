// OAuthAdapter: connects one storage-provider account to the signed-in
// account (authorisation code with PKCE S256 and a loopback redirect on
// 127.0.0.1) and hands out its access tokens afterwards.
//
// Codes and refresh tokens are exchanged at the account service's token
// endpoint with the public client identifier only. The token record lives
// in the keyring under a key naming the signed-in account; the record in
// memory is dropped whenever that key changes.
//
// Thread safety: every record operation takes mu_ (Token for its whole
// call, refresh included, so one refresh serves concurrent callers);
// StartAuthFlow takes no lock. Each flow runs on a thread of its own that
// ends with the flow; the next StartAuthFlow joins the threads of finished
// flows, and the adapter's destructor waits for running flows.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/data/adapters/http/http_adapter.h"
#include "core/data/adapters/account/keyring_adapter.h"
#include "core/data/adapters/account/oauth_adapter.h"
#include "core/lib/time.h"

namespace hollvane::adapters {

// The keyring record, a JSON object.
struct PersistedToken {
  std::string AccessToken;   // "access_token", always written
  std::string TokenType;     // "token_type", left out when empty
  std::string RefreshToken;  // "refresh_token", left out when empty
  Time Expiry{};             // "expiry", RFC 3339; zero = unknown
  std::string AccountID;     // "account_id", left out when empty
  std::string Email;         // "email", left out when empty

  std::string MarshalJSON() const;
  [[nodiscard]] Error UnmarshalJSON(std::string_view text);
  std::string String() const { return "adapters.PersistedToken(redacted)"; }
};

// "<prefix>:<account id>:<32 hex of SHA-256(handle)>" with the handle
// trimmed, one leading "@" removed and lower-cased; "" when any part is
// missing.
std::string ScopedOAuthKeyringKey(const std::string& prefix, int64_t account_id, std::string_view handle);

struct OAuthSettings {
  std::function<std::string()> ClientIDProvider;
  std::string AuthURL;
  std::string TokenURL;
  std::vector<std::string> Scopes;
  std::map<std::string, std::string> ExtraAuthParams;
  std::shared_ptr<IKeyringAdapter> Keyring;       // absent: nothing persisted
  std::function<std::string()> KeyringKeyProvider;
  HTTPAdapter Http;
  std::vector<int> CallbackPorts;                 // empty: any free port
  // How long an accepted callback connection may take to send its request.
  std::chrono::milliseconds CallbackReadTimeout{10'000};
  std::function<Time()> Now;                      // the system clock when empty
};

class OAuthAdapter final : public IOAuthAdapter {
 public:
  explicit OAuthAdapter(OAuthSettings settings);
  ~OAuthAdapter() override;

  Result<OAuthFlow> StartAuthFlow(const Context& flow) override;
  Error ExchangeCode(const Context& ctx, const std::string& code, const std::string& verifier,
                     const std::string& redirect_uri) override;
  bool IsConnected(const Context& ctx) override;
  Result<std::string> Token(const Context& ctx) override;
  Result<std::string> RenewToken(const Context& ctx, const std::string& refused) override;
  Result<std::string> AccountEmail(const Context& ctx) override;
  Error SetAccountEmail(const std::string& email) override;
  Error Disconnect(const Context& ctx) override;

 private:
  struct Flow;
  Result<std::string> ResolveKeyLocked();
  Result<PersistedToken> LoadLocked(const Context& ctx);
  Error SaveLocked(const Context& ctx, const std::string& key, PersistedToken record);
  // Refreshes `t` with its refresh token and saves the new record.
  Result<std::string> RefreshLocked(const Context& ctx, const PersistedToken& t);
  Result<PersistedToken> Grant(const Context& ctx, std::map<std::string, std::string> form);
  Error ExchangeFor(const Context& ctx, const std::string& key, const std::string& code, const std::string& verifier,
                    const std::string& redirect_uri);
  void RunFlow(std::shared_ptr<Flow> flow);
  Time Now() const;

  const OAuthSettings s_;
  std::mutex mu_;
  std::string cached_key_;                // guarded by mu_
  std::optional<PersistedToken> token_;   // guarded by mu_
  struct FlowThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;  // set as the thread's last step
  };
  std::mutex flows_mu_;
  std::vector<FlowThread> flows_;         // guarded by flows_mu_
  std::atomic<bool> stopping_{false};     // ends running flows at destruction
};

}  // namespace hollvane::adapters
