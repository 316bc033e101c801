// The client-version gate in front of every account-service request, and the
// bookkeeping of the service's client policy:
// - ClientRequestSendUseCase sends a request unless a stored client block
//   refuses this version, and records a block when the service answers
//   client-outdated;
// - ClientPolicyRefreshUseCase fetches and stores the policy, and may lift
//   the block;
// - ClientStateReadUseCase turns the stored block and policy into what the
//   screens show;
// - ClientPolicyDelay is the wait before the next refresh.
//
// The block lives in app_state "client_block" and is changed only through a
// compare-and-set loop, so concurrent senders and readers never lose an
// update. Any thread; no lock is held across a request. Listeners run on
// the thread that changed the state, outside every lock.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/data/adapters/account/backend_adapter.h"
#include "core/data/adapters/time_adapter.h"
#include "core/data/models/app_version.h"
#include "core/data/models/client_policy.h"
#include "core/data/repositories/app_state_repository.h"

namespace hollvane::usecases {

inline constexpr char kClientBlockKey[] = "client_block";
inline constexpr char kClientPolicyKey[] = "client_policy";
inline constexpr char kGoogleClientIdKey[] = "integration_google_client_id";

// "client block: changed on every attempt": another writer won 8 races.
extern const Error ErrClientBlockRaced;

// The stored record of a refusal. Version is stored but never compared.
struct ClientBlock {
  models::AppVersion Min;
  int64_t PolicyRevision = 0;
  models::AppVersion Version;
  friend bool operator==(const ClientBlock&, const ClientBlock&) = default;
};

// {"min":"X.Y.Z","policy_revision":N,"version":"X.Y.Z"}.
std::string EncodeClientBlock(const ClientBlock& block);
// Nothing for an empty text or one that does not read as that JSON.
std::optional<ClientBlock> ParseClientBlock(const std::string& text);

struct ClientState {
  // A block is stored, or the stored policy does not allow this version now.
  bool UpdateRequired = false;
  models::PlannedThreshold Announced;
  bool HasAnnounced = false;
  // Until Announced.At, at most 24 h; 0 when nothing is announced.
  std::chrono::nanoseconds Recheck{0};
};

// The listeners told whenever the client state may have changed. Listeners
// are never removed.
class ClientStateSignal {
 public:
  void Listen(std::function<void()> listener);
  // Calls every listener in registration order, outside the lock.
  void Changed();

 private:
  std::mutex mu_;
  std::vector<std::function<void()>> listeners_;  // guarded by mu_
};

class IClientRequestSendUseCase {
 public:
  virtual ~IClientRequestSendUseCase() = default;
  // consts::ErrNetworkBlockedByVersion while a block is stored (nothing is
  // sent); otherwise the backend's answer or error.
  virtual Result<adapters::ClientResponse> Execute(const Context& ctx, const adapters::ClientRequest& request) = 0;
};

class IClientPolicyRefreshUseCase {
 public:
  virtual ~IClientPolicyRefreshUseCase() = default;
  virtual Error Execute(const Context& ctx) = 0;
};

class IClientStateReadUseCase {
 public:
  virtual ~IClientStateReadUseCase() = default;
  virtual Result<ClientState> Execute(const Context& ctx) = 0;
  virtual void OnChange(std::function<void()> listener) = 0;
};

class ClientRequestSendUseCase final : public IClientRequestSendUseCase {
 public:
  ClientRequestSendUseCase(std::shared_ptr<adapters::IBackendAdapter> api,
                           std::shared_ptr<repositories::IAppStateRepository> state, models::AppVersion version,
                           std::shared_ptr<ClientStateSignal> signal)
      : api_(std::move(api)), state_(std::move(state)), version_(version), signal_(std::move(signal)) {}
  Result<adapters::ClientResponse> Execute(const Context& ctx, const adapters::ClientRequest& request) override;

 private:
  const std::shared_ptr<adapters::IBackendAdapter> api_;
  const std::shared_ptr<repositories::IAppStateRepository> state_;
  const models::AppVersion version_;
  const std::shared_ptr<ClientStateSignal> signal_;
};

class ClientPolicyRefreshUseCase final : public IClientPolicyRefreshUseCase {
 public:
  ClientPolicyRefreshUseCase(std::shared_ptr<adapters::IBackendAdapter> api,
                             std::shared_ptr<repositories::IAppStateRepository> state,
                             std::shared_ptr<adapters::ITimeAdapter> clock, models::AppVersion version,
                             std::shared_ptr<ClientStateSignal> signal)
      : api_(std::move(api)),
        state_(std::move(state)),
        clock_(std::move(clock)),
        version_(version),
        signal_(std::move(signal)) {}
  Error Execute(const Context& ctx) override;

 private:
  const std::shared_ptr<adapters::IBackendAdapter> api_;
  const std::shared_ptr<repositories::IAppStateRepository> state_;
  const std::shared_ptr<adapters::ITimeAdapter> clock_;
  const models::AppVersion version_;
  const std::shared_ptr<ClientStateSignal> signal_;
};

class ClientStateReadUseCase final : public IClientStateReadUseCase {
 public:
  ClientStateReadUseCase(std::shared_ptr<repositories::IAppStateRepository> state,
                         std::shared_ptr<adapters::ITimeAdapter> clock, models::AppVersion version,
                         std::shared_ptr<ClientStateSignal> signal)
      : state_(std::move(state)), clock_(std::move(clock)), version_(version), signal_(std::move(signal)) {}
  Result<ClientState> Execute(const Context& ctx) override;
  void OnChange(std::function<void()> listener) override;

 private:
  const std::shared_ptr<repositories::IAppStateRepository> state_;
  const std::shared_ptr<adapters::ITimeAdapter> clock_;
  const models::AppVersion version_;
  const std::shared_ptr<ClientStateSignal> signal_;
};

// 24 h while no update is required; otherwise 1 h doubled once per earlier
// refused run, 24 h once the doubling reaches it.
std::chrono::nanoseconds ClientPolicyDelay(bool update_required, int refused_runs);

}  // namespace hollvane::usecases
