/*
 * Queues log records on the calling thread, stores them as events from one background loop, and
 * sends them through a session while the stored consent permits. The loop moves the queue to the
 * database, trims the outbox, hands events to the session and applies its acknowledgements,
 * deleting what was delivered. Threads meet at the queue, the session pointer and the stopped
 * acknowledgements under mu_, and at the wake flags under notify_mu_. A generation number lets
 * Stop cancel a start in progress. Close ends the loop after a last pass over the queue.
 */
#include "core/usecases/diagnostics/diagnostic_consent_use_case.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "core/usecases/diagnostics/diagnostic_event_prepare.h"

namespace hollvane::usecases {
namespace {

using nlohmann::json;

constexpr const char* kConsentKey = "diagnostics_consent";
constexpr const char* kWithdrawn = "0001-01-01T00:00:00Z";
constexpr size_t kMaxPayload = 32768;
constexpr auto kMaxAge = std::chrono::hours(24 * 7);
constexpr auto kFutureTolerance = std::chrono::minutes(5);

// An empty object passes; anything that is not an object fails, so a string or number in place of
// a nested record is refused too.
bool OnlyMembers(const json& obj, std::initializer_list<const char*> names) {
  if (!obj.is_object()) return false;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (std::none_of(names.begin(), names.end(), [&](const char* n) { return it.key() == n; })) return false;
  }
  return true;
}

// The stored JSON holds nothing the event record lacks; an unknown member
// could be anything, so such a row is not sent.
bool OnlyKnownMembers(const json& doc) {
  if (!OnlyMembers(doc, {"uuid", "distinct_id", "timestamp", "metadata", "code", "level", "frames", "http"})) {
    return false;
  }
  if (auto m = doc.find("metadata"); m != doc.end() && !m->is_null() &&
      !OnlyMembers(*m, {"service", "environment", "command", "release", "build", "commit", "os", "arch"})) {
    return false;
  }
  if (auto h = doc.find("http"); h != doc.end() && !h->is_null() && !OnlyMembers(*h, {"method", "route", "status"})) {
    return false;
  }
  // A frames value that is not an array passes here and is left to ParseDiagnosticEvent.
  if (auto f = doc.find("frames"); f != doc.end() && f->is_array()) {
    for (const json& frame : *f) {
      if (!OnlyMembers(frame, {"filename", "function", "lineno"})) return false;
    }
  }
  return true;
}

// Holds stored frames to the rules again: the path must come back from DiagnosticSource unchanged
// and marked as own, and lines count from 1. An event without frames passes.
bool FramesOK(const models::DiagnosticEvent& e) {
  for (const models::DiagnosticFrame& f : e.Frames) {
    auto [source, own] = DiagnosticSource(f.File);
    if (!own || source != f.File || f.Line < 1 || !DiagnosticFunctionOK(f.Function)) return false;
  }
  return true;
}

}  // namespace

DiagnosticConsentUseCase::DiagnosticConsentUseCase(DiagnosticConsentDeps deps)
    : d_(std::move(deps)), prepare_(d_.metadata) {
  // Started in the body, when all members are built, because the loop uses them at once.
  loop_ = std::thread([this] { Loop(); });
}

DiagnosticConsentUseCase::~DiagnosticConsentUseCase() { Close(); }

// --- Capture ---------------------------------------------------------------

Error DiagnosticConsentUseCase::Execute(const Context& ctx, const models::LogRecord& record) {
  std::optional<CapturedDiagnostic> captured = prepare_.Capture(ctx, record);
  if (!captured) return Error();
  // Counted before its frames are read: at most 32 short frames more.
  Result<std::string> encoded = models::EncodeDiagnosticEvent(captured->event);
  size_t size = encoded.ok() ? encoded->size() : 0;
  {
    // closed_ is read under the same lock that guards the queue, so nothing is queued after Close
    // has set it and the loop's last PersistInput misses nothing.
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return Error();
    // A full queue refuses the new event and keeps the old ones. With 1,048,000 bytes queued, an
    // event of 600 would make 1,048,600, over the default 1,048,576, and is counted as lost.
    if (input_bytes_ + size > d_.limits.queue_bytes || input_.size() >= d_.limits.queue_events) {
      lost_.fetch_add(1);
      return Error();
    }
    input_.push_back(Queued{std::move(*captured), size});
    input_bytes_ += size;
  }
  Kick(false);
  return Error();
}

// A wake makes the loop run Dispatch; a plain kick makes it collect input and acknowledgements,
// and Dispatch follows if input was taken or a tick is due.
void DiagnosticConsentUseCase::Kick(bool wake) {
  std::lock_guard<std::mutex> lock(notify_mu_);
  (wake ? wake_ : kick_) = true;
  notify_.notify_all();
}

// --- The loop --------------------------------------------------------------

void DiagnosticConsentUseCase::Loop() {
  Dispatch();
  auto next_tick = std::chrono::steady_clock::now() + d_.limits.tick;
  while (true) {
    bool wake = false;
    {
      std::unique_lock<std::mutex> lock(notify_mu_);
      // The predicate also catches a flag set before the wait began, so a kick that arrives while
      // the loop is working is not missed.
      notify_.wait_until(lock, next_tick, [&] { return wake_ || kick_ || stop_; });
      if (stop_) break;
      wake = wake_;
      wake_ = kick_ = false;
    }
    bool tick = std::chrono::steady_clock::now() >= next_tick;
    if (tick) next_tick = std::chrono::steady_clock::now() + d_.limits.tick;
    bool stored = PersistInput();
    // Acknowledgements go before Dispatch: a delivered event is then deleted, or noted in
    // undeleted_, before the next choice of what to send.
    ApplyStoppedAcks();
    std::shared_ptr<Session> s;
    {
      std::lock_guard<std::mutex> lock(mu_);
      s = sender_;
    }
    if (s) ApplyAcks(s);
    if (tick || wake || stored) Dispatch();
  }
  // Stopping: keep what was captured, let the session post what it holds.
  PersistInput();
  // Called for its trimming alone; the returned events are not used.
  Retained();
  std::shared_ptr<Session> s;
  {
    std::lock_guard<std::mutex> lock(mu_);
    s.swap(sender_);
  }
  if (s) {
    // The session stays alive through s, so acknowledgements that arrive during Close still find
    // it and are applied right after.
    s->adapter->Close();
    ApplyAcks(s);
  }
  ApplyStoppedAcks();
}

bool DiagnosticConsentUseCase::PersistInput() {
  std::deque<Queued> taken;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Swapped out in one step, so that logging threads do not wait on mu_ while the database is
    // written.
    taken.swap(input_);
    input_bytes_ = 0;
  }
  for (Queued& q : taken) {
    if (d_.events->Save(Context::Background(), prepare_.Resolve(std::move(q.captured)))) lost_.fetch_add(1);
  }
  return !taken.empty();
}

// Reads the outbox, deletes rows that fail a check or exceed the limits, and returns the rest,
// oldest first. When the read fails it returns nothing and deletes nothing.
std::vector<models::DiagnosticEvent> DiagnosticConsentUseCase::Retained() {
  Result<std::vector<repositories::StoredDiagnosticEvent>> rows = d_.events->Pending(Context::Background());
  if (!rows.ok()) return {};
  const Time now = d_.clock->Now();
  std::vector<std::string> drop;
  struct Kept {
    models::DiagnosticEvent event;
    size_t size;
  };
  std::vector<Kept> kept;
  for (const repositories::StoredDiagnosticEvent& row : *rows) {
    std::string_view payload(reinterpret_cast<const char*>(row.Payload.data()), row.Payload.size());
    // Size is checked before parsing, so an oversized row costs no parse.
    bool ok = payload.size() <= kMaxPayload;
    Result<models::DiagnosticEvent> event = errors::New("unread");
    if (ok) {
      json doc = json::parse(payload, nullptr, /*allow_exceptions=*/false);
      ok = !doc.is_discarded() && OnlyKnownMembers(doc);
    }
    if (ok) {
      event = models::ParseDiagnosticEvent(payload);
      ok = event.ok();
    }
    if (ok) {
      const models::DiagnosticEvent& e = *event;
      // Cleaning again must change nothing, or the row is dropped. The row's ID must equal the
      // event's UUID because later deletions go by UUID. An event stamped 4 minutes ahead stays;
      // one 6 minutes ahead, or older than 7 days, goes.
      ok = e.Valid() && e.Metadata == CleanDiagnosticMetadata(e.Metadata) &&
           (!e.HTTP || *e.HTTP == SanitizeDiagnosticHTTP(*e.HTTP)) && FramesOK(e) && row.ID == e.UUID &&
           e.Timestamp >= now - kMaxAge && e.Timestamp <= now + kFutureTolerance;
    }
    if (!ok) {
      drop.push_back(row.ID);
      lost_.fetch_add(1);
      continue;
    }
    kept.push_back(Kept{std::move(*event), payload.size()});
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Kept& a, const Kept& b) { return a.event.Timestamp < b.event.Timestamp; });
  size_t bytes = 0;
  for (const Kept& k : kept) bytes += k.size;
  // The list is sorted, so the search finds the oldest warning, and without one the oldest event
  // goes. With 1002 small events, one of them a warning, and the default limits, that warning goes
  // and then the oldest of the others. An empty list ends the loop, as both totals are then zero.
  while (kept.size() > d_.limits.outbox_events || bytes > d_.limits.outbox_bytes) {
    // Warnings go first; errors and fatals are what the outbox is for.
    auto victim = std::find_if(kept.begin(), kept.end(), [](const Kept& k) { return k.event.Level == "warning"; });
    if (victim == kept.end()) victim = kept.begin();
    drop.push_back(victim->event.UUID);
    bytes -= victim->size;
    kept.erase(victim);
    lost_.fetch_add(1);
  }
  // A failed deletion is met again, and counted again, in the next pass.
  // Nothing to drop starts no transaction: an empty one would still wait for
  // the database's single connection, every second, behind other writers.
  if (!drop.empty()) (void)d_.events->Delete(Context::Background(), drop);
  std::vector<models::DiagnosticEvent> out;
  out.reserve(kept.size());
  for (Kept& k : kept) out.push_back(std::move(k.event));
  return out;
}

void DiagnosticConsentUseCase::Dispatch() {
  std::shared_ptr<Session> s;
  bool closed = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    s = sender_;
    closed = closed_;
  }
  for (auto it = undeleted_.begin(); it != undeleted_.end();) {
    // Delete yields an error on failure, which keeps the id for the next pass; success removes it.
    it = d_.events->Delete(Context::Background(), {*it}) ? std::next(it) : undeleted_.erase(it);
  }
  // Runs before the session check, so the outbox is trimmed even while sending is off.
  std::vector<models::DiagnosticEvent> events = Retained();
  if (!s || closed) return;
  // Consent is read again in each pass that has a session, so a change in the stored record takes
  // effect without a restart.
  if (!PermitsSending(Context::Background())) {
    Stop();  // withdrawn, expired or unreadable consent ends sending
    return;
  }
  std::set<std::string> present;
  for (const auto& e : events) present.insert(e.UUID);
  // Forgets waits for events no longer in the outbox, or the map would grow with every failed
  // event that was later dropped.
  std::erase_if(s->retry_at, [&](const auto& entry) { return !present.contains(entry.first); });
  const Time now = d_.clock->Now();
  for (const models::DiagnosticEvent& e : events) {
    if (s->flight.size() >= d_.limits.in_flight) break;
    if (s->flight.contains(e.UUID) || undeleted_.contains(e.UUID)) continue;
    if (auto r = s->retry_at.find(e.UUID); r != s->retry_at.end() && r->second > now) continue;
    Error err;
    {
      // mu_ is held through Send, so Stop cannot take the session between this check and the
      // hand-over. The callback must therefore not lock mu_; it uses ack_mu and notify_mu_
      // instead.
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_ || sender_ != s) break;
      s->flight.insert(e.UUID);
      // A strong pointer here would form a cycle through the adapter for as long as the adapter
      // holds the callback.
      std::weak_ptr<Session> weak = s;
      const std::string id = e.UUID;
      err = s->adapter->Send(e, [this, weak, id](bool delivered) {
        if (std::shared_ptr<Session> session = weak.lock()) {
          {
            std::lock_guard<std::mutex> ack_lock(session->ack_mu);
            if (session->acks.size() < d_.limits.in_flight) session->acks.push_back(Ack{id, delivered});
          }
          Kick(false);
        }
      });
    }
    // A refused hand-over is treated like a failed post: the id leaves flight and waits for its
    // retry time.
    if (err) Acknowledge(*s, e.UUID, false);
  }
}

void DiagnosticConsentUseCase::ApplyAcks(const std::shared_ptr<Session>& s) {
  std::deque<Ack> acks;
  {
    std::lock_guard<std::mutex> lock(s->ack_mu);
    // Taken out first, because Acknowledge may write to the database and the session's callbacks
    // should not wait for that.
    acks.swap(s->acks);
  }
  for (const Ack& a : acks) Acknowledge(*s, a.id, a.delivered);
}

void DiagnosticConsentUseCase::Acknowledge(Session& s, const std::string& id, bool delivered) {
  s.flight.erase(id);
  if (delivered) {
    s.retry_at.erase(id);
    Delivered(id);
    return;
  }
  // With the default of 30 seconds, an event that fails at second 100 is skipped by Dispatch until
  // second 130.
  s.retry_at[id] = d_.clock->Now() + d_.limits.retry;
}

void DiagnosticConsentUseCase::Delivered(const std::string& id) {
  // Kept as delivered but not deleted: never sent again, by this session or
  // a later one; the deletion is retried every pass.
  if (d_.events->Delete(Context::Background(), {id})) {
    undeleted_.insert(id);
  } else {
    undeleted_.erase(id);
  }
}

void DiagnosticConsentUseCase::ApplyStoppedAcks() {
  std::deque<Ack> acks;
  {
    std::lock_guard<std::mutex> lock(mu_);
    acks.swap(stopped_acks_);
  }
  // A stopped session's failures need nothing: the event stays stored.
  for (const Ack& a : acks) {
    if (a.delivered) Delivered(a.id);
  }
}

// --- Consent ---------------------------------------------------------------

bool DiagnosticConsentUseCase::PermitsSending(const Context& ctx) {
  // Anything short of a readable, valid record means no: a failed read, a missing row, broken
  // JSON, or a member of the wrong type, for which value() throws.
  Result<repositories::AppStateValue> v = d_.state->Get(ctx, kConsentKey);
  if (!v.ok() || !v->found) return false;
  json doc = json::parse(v->value, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return false;
  try {
    if (!doc.value("enabled", false) || doc.value("version", 0) != 2) return false;
    std::string accepted = doc.value("accepted_at", std::string());
    // Years before 1970 (the withdrawn "0001-01-01") are not a time of
    // acceptance, and do not fit the clock's range either.
    if (accepted.size() < 4 || accepted.compare(0, 4, "1970") < 0) return false;
    std::optional<Time> at = ParseRfc3339(accepted);
    return at.has_value() && *at <= d_.clock->Now() + kFutureTolerance;
  } catch (const json::exception&) {
    return false;
  }
}

Error DiagnosticConsentUseCase::WriteConsent(const Context& ctx, bool enabled, const std::string& accepted_at) {
  nlohmann::ordered_json doc{{"enabled", enabled}, {"version", 2}, {"accepted_at", accepted_at}};
  return d_.state->Set(ctx, kConsentKey, doc.dump());
}

Error DiagnosticConsentUseCase::Start(uint64_t generation) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_ || generation_ != generation) return context_errors::ErrCanceled;
    if (sender_) return Error();
  }
  if (d_.factory == nullptr) return errors::New("diagnostics.unavailable");
  // Created without mu_, so that capture and Stop are not held up. The generation is therefore
  // compared again before the session is installed: started at 4 and stopped meanwhile, it finds 5
  // and aborts the new adapter.
  HV_ASSIGN_OR_RETURN(std::shared_ptr<adapters::IDiagnosticSessionAdapter> adapter, d_.factory->Create());
  auto session = std::make_shared<Session>();
  session->adapter = adapter;
  bool installed = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A Stop since the start began wins: its generation moved on.
    if (!closed_ && generation_ == generation) {
      sender_ = session;
      installed = true;
    }
  }
  if (installed) {
    // A wake, so the stored events are offered now and not at the next tick.
    Kick(true);
    return Error();
  }
  adapter->Abort();
  return context_errors::ErrCanceled;
}

void DiagnosticConsentUseCase::Load(const Context& ctx) {
  std::lock_guard<std::mutex> change(change_);
  if (!PermitsSending(ctx)) return;
  uint64_t gen;
  {
    std::lock_guard<std::mutex> lock(mu_);
    gen = generation_;
  }
  (void)Start(gen);  // a session that cannot start leaves sending off
}

bool DiagnosticConsentUseCase::Enabled() {
  std::lock_guard<std::mutex> lock(mu_);
  return sender_ != nullptr && !closed_;
}

Error DiagnosticConsentUseCase::SetEnabled(const Context& ctx, bool enabled) {
  // Comes before change_ is taken, so it need not wait for a start in progress and cancels it
  // through the generation.
  if (!enabled) Stop();  // sending ends before anything is written
  std::lock_guard<std::mutex> change(change_);
  uint64_t gen;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return context_errors::ErrCanceled;
    // Read before the consent is written, so a Stop during the write makes Start fail.
    gen = generation_;
  }
  // Already sending: the first acceptance time is kept. Enabled locks mu_ itself, so it is called
  // outside the block above.
  if (enabled && Enabled()) return Error();
  const std::string accepted = enabled ? FormatRfc3339Nano(d_.clock->Now()) : kWithdrawn;
  // Written before Start, since Start wakes the loop, whose Dispatch would stop the session if the
  // stored consent did not yet permit sending.
  HV_RETURN_IF_ERROR(WriteConsent(ctx, enabled, accepted));
  if (!enabled) return Error();
  if (Error err = Start(gen)) {
    (void)WriteConsent(ctx, false, accepted);  // best effort: the start error is what the user learns
    return err;
  }
  return Error();
}

// Takes no change_ lock: the loop calls this from Dispatch, and Close holds change_ while it joins
// the loop, so locking it here could deadlock.
void DiagnosticConsentUseCase::Stop() {
  std::shared_ptr<Session> s;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Advanced even when no session exists, because one may be in the making in Start.
    ++generation_;
    s.swap(sender_);
  }
  if (!s) return;
  // Abort waits for the session's worker: after it no acknowledgement comes.
  // What arrived meanwhile (a post that was accepted just before) goes to
  // the loop, or the next session would send that event again.
  s->adapter->Abort();
  std::deque<Ack> left;
  {
    std::lock_guard<std::mutex> lock(s->ack_mu);
    left.swap(s->acks);
  }
  if (left.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_acks_.insert(stopped_acks_.end(), left.begin(), left.end());
  }
  Kick(false);
}

void DiagnosticConsentUseCase::Close() {
  // Held through the join, so a second caller waits until the loop has ended and then returns at
  // closed_.
  std::lock_guard<std::mutex> change(change_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return;
    closed_ = true;
  }
  {
    // Set after closed_, and with mu_ released, because the loop needs mu_ for its last pass.
    std::lock_guard<std::mutex> lock(notify_mu_);
    stop_ = true;
    notify_.notify_all();
  }
  if (loop_.joinable()) loop_.join();
}

}  // namespace hollvane::usecases
