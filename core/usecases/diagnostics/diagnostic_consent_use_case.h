// DiagnosticConsentUseCase: the logger's diagnostics sink and the owner of
// the local outbox of diagnostic events.
//
// Every record of warning level or worse becomes an event (see
// diagnostic_prepare_use_case) and is stored in the outbox whatever the
// consent; only sending needs it. While the stored consent permits sending,
// a background loop hands the stored events, oldest first, to a send
// session of the diagnostics gateway and deletes each once the service has
// accepted it.
//
// Consent record: app_state "diagnostics_consent" =
//   {"enabled": bool, "version": 2, "accepted_at": RFC 3339 UTC}
// ("0001-01-01T00:00:00Z" once withdrawn). Only version 2, enabled, with an
// acceptance time not more than 5 minutes ahead, permits sending.
//
// Limits: capture queue 128 events / 1 MiB of JSON; outbox 1000 events,
// 4 MiB of stored JSON, 7 days; 20 events in flight per session; a failed
// event waits 30 s. What cannot be kept is counted in Lost.
//
// Thread safety: Execute from any logging thread, never blocks; Enabled and
// Stop from the UI thread, never block for long; SetEnabled from a
// background task; Load and Close from the container. One loop task does
// all database and network work.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "core/data/adapters/log/diagnostic_gateway_adapter.h"
#include "core/data/adapters/time_adapter.h"
#include "core/data/models/log_record.h"
#include "core/data/repositories/app_state_repository.h"
#include "core/data/repositories/diagnostic_event_repository.h"
#include "core/usecases/diagnostics/diagnostic_prepare_use_case.h"

namespace hollvane::usecases {

class IDiagnosticConsentUseCase {
 public:
  virtual ~IDiagnosticConsentUseCase() = default;
  virtual void Load(const Context& ctx) = 0;
  // A send session exists and the use case is open.
  virtual bool Enabled() = 0;
  virtual Error SetEnabled(const Context& ctx, bool enabled) = 0;
  // Ends sending at once; the stored consent stays as it is.
  virtual void Stop() = 0;
  // The logger's sink; always no error.
  virtual Error Execute(const Context& ctx, const models::LogRecord& record) = 0;
  virtual void Close() = 0;
  virtual uint64_t Lost() const = 0;
};

struct DiagnosticConsentLimits {
  size_t queue_events = 128;
  size_t queue_bytes = 1 << 20;
  size_t outbox_events = 1000;
  size_t outbox_bytes = 4 << 20;
  size_t in_flight = 20;
  std::chrono::milliseconds tick{1000};
  std::chrono::seconds retry{30};
};

struct DiagnosticConsentDeps {
  std::shared_ptr<repositories::IAppStateRepository> state;
  std::shared_ptr<repositories::IDiagnosticEventRepository> events;
  std::shared_ptr<adapters::IDiagnosticSenderFactoryAdapter> factory;  // may be null
  std::shared_ptr<adapters::ITimeAdapter> clock;
  models::DiagnosticMetadata metadata;
  DiagnosticConsentLimits limits;
};

class DiagnosticConsentUseCase final : public IDiagnosticConsentUseCase {
 public:
  // Starts the loop task.
  explicit DiagnosticConsentUseCase(DiagnosticConsentDeps deps);
  ~DiagnosticConsentUseCase() override;

  void Load(const Context& ctx) override;
  bool Enabled() override;
  Error SetEnabled(const Context& ctx, bool enabled) override;
  void Stop() override;
  Error Execute(const Context& ctx, const models::LogRecord& record) override;
  void Close() override;
  uint64_t Lost() const override { return lost_.load(); }

 private:
  struct Ack {
    std::string id;
    bool delivered = false;
  };
  // Touched by the loop task only, except `acks` (under ack_mu).
  struct Session {
    std::shared_ptr<adapters::IDiagnosticSessionAdapter> adapter;
    std::mutex ack_mu;
    std::deque<Ack> acks;                 // guarded by ack_mu, at most 20
    std::set<std::string> flight;         // handed over, not acknowledged yet
    std::map<std::string, Time> retry_at;
  };
  struct Queued {
    CapturedDiagnostic captured;  // frames are read on the loop task
    size_t size = 0;
  };

  void Loop();
  void Kick(bool wake);
  bool PersistInput();
  std::vector<models::DiagnosticEvent> Retained();
  void Dispatch();
  void ApplyAcks(const std::shared_ptr<Session>& s);
  void Acknowledge(Session& s, const std::string& id, bool delivered);
  // A delivered event leaves the outbox, now or in a later pass.
  void Delivered(const std::string& id);
  // The acknowledgements of sessions that stopped.
  void ApplyStoppedAcks();
  bool PermitsSending(const Context& ctx);
  Error Start(uint64_t generation);
  Error WriteConsent(const Context& ctx, bool enabled, const std::string& accepted_at);

  const DiagnosticConsentDeps d_;
  const DiagnosticPrepareUseCase prepare_;

  std::mutex change_;  // serialises Load, SetEnabled and Close; taken before mu_
  std::mutex mu_;
  bool closed_ = false;              // guarded by mu_
  uint64_t generation_ = 0;          // guarded by mu_
  std::shared_ptr<Session> sender_;  // guarded by mu_
  std::deque<Queued> input_;         // guarded by mu_
  size_t input_bytes_ = 0;           // guarded by mu_
  std::deque<Ack> stopped_acks_;     // guarded by mu_: what stopped sessions reported last
  // Delivered but still stored (the deletion failed): never sent again, and
  // deleted again every pass. Loop task only.
  std::set<std::string> undeleted_;

  std::mutex notify_mu_;
  std::condition_variable notify_;
  bool wake_ = false;  // guarded by notify_mu_
  bool kick_ = false;  // guarded by notify_mu_
  bool stop_ = false;  // guarded by notify_mu_

  std::atomic<uint64_t> lost_{0};
  std::thread loop_;
};

}  // namespace hollvane::usecases
