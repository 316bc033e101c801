#include "core/data/adapters/http/circuit_breaker_adapter.h"

#include <utility>

#include "core/data/adapters/http/http_client.h"

namespace hollvane::adapters {

CircuitAdmission::CircuitAdmission(CircuitAdmission&& other) noexcept
    : breaker_(std::exchange(other.breaker_, nullptr)), probe_(other.probe_) {}

CircuitAdmission& CircuitAdmission::operator=(CircuitAdmission&& other) noexcept {
  if (this != &other) {
    RecordCanceled();
    breaker_ = std::exchange(other.breaker_, nullptr);
    probe_ = other.probe_;
  }
  return *this;
}

void CircuitAdmission::Finish(CircuitOutcome outcome) {
  if (ICircuitBreakerAdapter* breaker = std::exchange(breaker_, nullptr)) breaker->Finish(outcome, probe_);
}

CircuitAdmission CircuitBreakerAdapter::Allow() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!is_open_) return Admit(0);
  if (clock_->Now() - opened_at_ < cfg_.OpenDuration) return CircuitAdmission();
  if (half_open_busy_) return CircuitAdmission();
  // This caller is the probe; the breaker stays open until it reports.
  half_open_busy_ = true;
  return Admit(++probe_seq_);
}

void CircuitBreakerAdapter::Finish(CircuitOutcome outcome, uint64_t probe) {
  std::lock_guard<std::mutex> lock(mu_);
  switch (outcome) {
    case CircuitOutcome::kSuccess:
      consec_fails_ = 0;
      is_open_ = false;
      half_open_busy_ = false;
      return;
    case CircuitOutcome::kFailure:
      if (is_open_) {
        // A failed probe, or a late answer of an earlier request: the open
        // period starts again and a later Allow admits a new probe.
        opened_at_ = clock_->Now();
        half_open_busy_ = false;
        return;
      }
      if (++consec_fails_ >= cfg_.FailureThreshold) {
        is_open_ = true;
        opened_at_ = clock_->Now();
      }
      return;
    case CircuitOutcome::kCanceled:
      // Only the probe under way holds the slot; a request admitted earlier
      // must not free it for a second probe.
      if (probe != 0 && half_open_busy_ && probe == probe_seq_) half_open_busy_ = false;
      return;
  }
}

void RecordExchange(CircuitAdmission& admission, const Context& ctx, const Error& err, int status) {
  if (err) {
    const bool caller_cancelled =
        errors::Is(ctx.Err(), context_errors::ErrCanceled) && errors::Is(err, context_errors::ErrCanceled);
    const bool not_sent = errors::As<HttpRequestError>(err) != nullptr;
    const bool refused_for_size = errors::As<HttpBodyTooLargeError>(err) != nullptr;
    if (caller_cancelled || not_sent || refused_for_size) {
      admission.RecordCanceled();
    } else {
      admission.RecordFailure();
    }
    return;
  }
  if (status == 503) {
    admission.RecordFailure();
  } else {
    admission.RecordSuccess();
  }
}

}  // namespace hollvane::adapters
