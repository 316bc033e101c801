// The circuit breaker in front of the account service.
//
// Closed, it admits every request and counts consecutive failures; at the
// threshold it opens and refuses every request for the open period (a
// failure recorded while open starts the period again). Once the period has
// passed it admits one probe at a time: the probe's success closes the
// breaker, its failure opens it for another period.
//
// An admitted request holds a CircuitAdmission and ends it with exactly one
// outcome. An outcome that says nothing about the service — the caller
// cancelled, the request was never built or sent, the answer was refused for
// its size — is RecordCanceled: it counts nothing, and frees the probe slot
// when that request was the probe. An admission destroyed without an outcome
// records that, so a probe can never hold the breaker shut by being dropped.
//
// Thread safety: every operation may be called from any thread; the
// breaker's state is guarded by its own lock and every operation is short.
// An admission must not outlive its breaker.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/data/adapters/time_adapter.h"
#include "core/lib/context.h"
#include "core/lib/error.h"

namespace hollvane::adapters {

struct CircuitBreakerConfig {
  int FailureThreshold = 5;
  std::chrono::nanoseconds OpenDuration = std::chrono::seconds(5);
};

enum class CircuitOutcome { kSuccess, kFailure, kCanceled };

class ICircuitBreakerAdapter;

class CircuitAdmission {
 public:
  // A refused request.
  CircuitAdmission() = default;
  CircuitAdmission(CircuitAdmission&& other) noexcept;
  CircuitAdmission& operator=(CircuitAdmission&& other) noexcept;
  CircuitAdmission(const CircuitAdmission&) = delete;
  CircuitAdmission& operator=(const CircuitAdmission&) = delete;
  ~CircuitAdmission() { RecordCanceled(); }

  // Whether the request may be sent.
  explicit operator bool() const { return breaker_ != nullptr; }
  bool IsProbe() const { return probe_ != 0; }

  // The answer counts as healthy.
  void RecordSuccess() { Finish(CircuitOutcome::kSuccess); }
  // The request failed on the way or at the service.
  void RecordFailure() { Finish(CircuitOutcome::kFailure); }
  // The request ended without a verdict on the service.
  void RecordCanceled() { Finish(CircuitOutcome::kCanceled); }
  // Only the first outcome counts; later ones, and outcomes of a refused
  // request, do nothing.

 private:
  friend class ICircuitBreakerAdapter;
  CircuitAdmission(ICircuitBreakerAdapter* breaker, uint64_t probe) : breaker_(breaker), probe_(probe) {}
  void Finish(CircuitOutcome outcome);

  ICircuitBreakerAdapter* breaker_ = nullptr;
  uint64_t probe_ = 0;  // the probe's number; 0 for a request admitted while closed
};

class ICircuitBreakerAdapter {
 public:
  virtual ~ICircuitBreakerAdapter() = default;
  // Admits the caller or refuses it; a refused caller fails its request with
  // ErrServiceDegraded without sending it.
  virtual CircuitAdmission Allow() = 0;

 protected:
  friend class CircuitAdmission;
  // Called once per admission with its outcome.
  virtual void Finish(CircuitOutcome outcome, uint64_t probe) = 0;
  CircuitAdmission Admit(uint64_t probe) { return CircuitAdmission(this, probe); }
};

class CircuitBreakerAdapter final : public ICircuitBreakerAdapter {
 public:
  CircuitBreakerAdapter(CircuitBreakerConfig cfg, std::shared_ptr<const ITimeAdapter> clock)
      : cfg_(cfg), clock_(std::move(clock)) {}

  CircuitAdmission Allow() override;

 private:
  void Finish(CircuitOutcome outcome, uint64_t probe) override;

  const CircuitBreakerConfig cfg_;
  const std::shared_ptr<const ITimeAdapter> clock_;
  std::mutex mu_;
  // Guarded by mu_.
  int consec_fails_ = 0;
  Time opened_at_;  // when the breaker last opened or last failed while open
  bool is_open_ = false;
  bool half_open_busy_ = false;  // a probe is under way
  uint64_t probe_seq_ = 0;       // the number of the latest probe
};

// Records what one exchange with the account service says about it: a
// request cancelled by its caller (`ctx` cancelled), one that could not be
// built and an answer refused for its size say nothing; any other error, and
// an answer with status 503, is a failure; every other answer a success.
void RecordExchange(CircuitAdmission& admission, const Context& ctx, const Error& err, int status);

}  // namespace hollvane::adapters
