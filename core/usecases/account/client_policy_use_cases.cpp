/*
 * Decides from two app-state entries, a block and a policy, whether requests may leave and whether
 * an update is required. Sending checks the block first and records one after a client-outdated
 * answer; a refresh stores the policy and may clear the block; a state read clears a block this
 * version has outgrown, then judges the policy. All three change the block through
 * UpdateClientBlock, whose callback can run several times and so must decide from the value it is
 * given. Sending and refreshing tell the shared signal, a state read does not, so a listener may
 * read the state without setting itself off.
 */
#include "core/usecases/account/client_policy_use_cases.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"

namespace hollvane::usecases {

using namespace std::chrono_literals;

const Error ErrClientBlockRaced = errors::New("client block: changed on every attempt");

namespace {

constexpr int kBlockAttempts = 8;

using BlockDecision = std::function<std::optional<ClientBlock>(const std::optional<ClientBlock>&)>;

// The one way the stored block changes: read, decide, compare-and-set,
// again when another writer came first. True when the stored block changed.
Result<bool> UpdateClientBlock(const Context& ctx, repositories::IAppStateRepository& state,
                               const BlockDecision& decide) {
  for (int attempt = 0; attempt < kBlockAttempts; ++attempt) {
    HV_ASSIGN_OR_RETURN(repositories::AppStateValue stored, state.Get(ctx, kClientBlockKey));
    // A missing key and an empty text both mean no block, just as an empty new_text below stands
    // for removing it.
    const std::string old_text = stored.found ? stored.value : "";
    const std::optional<ClientBlock> old = ParseClientBlock(old_text);
    const std::optional<ClientBlock> next = decide(old);
    // An unreadable stored text is not a block, and is removed here.
    if (next == old && (old.has_value() || old_text.empty())) return false;
    const std::string new_text = next ? EncodeClientBlock(*next) : "";
    // Compares the raw text read above, not the parsed block, so a text written by someone else in
    // between makes it fail and the next round decides from that newer value.
    HV_ASSIGN_OR_RETURN(bool took, state.CompareAndSet(ctx, kClientBlockKey, old_text, new_text));
    if (took) return true;
  }
  return ErrClientBlockRaced;
}

}  // namespace

std::string EncodeClientBlock(const ClientBlock& block) {
  nlohmann::ordered_json doc;
  doc["min"] = block.Min.String();
  doc["policy_revision"] = block.PolicyRevision;
  doc["version"] = block.Version.String();
  return doc.dump();
}

std::optional<ClientBlock> ParseClientBlock(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // With exceptions off, broken input gives a discarded value, which is not an object and so fails
  // the next check.
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return std::nullopt;
  auto min = doc.find("min"), revision = doc.find("policy_revision"), version = doc.find("version");
  // Types are checked before the values are read, since get_ref throws on a mismatch. A revision
  // written as 5.0 is not an integer and makes the whole text no block.
  if (min == doc.end() || !min->is_string() || revision == doc.end() || !revision->is_number_integer() ||
      version == doc.end() || !version->is_string()) {
    return std::nullopt;
  }
  Result<models::AppVersion> min_version = models::ParseAppVersion(min->get_ref<const std::string&>());
  Result<models::AppVersion> running = models::ParseAppVersion(version->get_ref<const std::string&>());
  if (!min_version.ok() || !running.ok()) return std::nullopt;
  return ClientBlock{*min_version, revision->get<int64_t>(), *running};
}

void ClientStateSignal::Listen(std::function<void()> listener) {
  std::lock_guard<std::mutex> lock(mu_);
  listeners_.push_back(std::move(listener));
}

void ClientStateSignal::Changed() {
  std::vector<std::function<void()>> listeners;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Calling the copy outside the lock lets a listener call Listen without deadlocking on mu_;
    // one added that way is first told at the next change.
    listeners = listeners_;
  }
  for (const auto& listener : listeners) {
    // Calling an empty std::function would throw, so empty ones are skipped.
    if (listener) listener();
  }
}

Result<adapters::ClientResponse> ClientRequestSendUseCase::Execute(const Context& ctx,
                                                                   const adapters::ClientRequest& request) {
  HV_ASSIGN_OR_RETURN(repositories::AppStateValue stored, state_->Get(ctx, kClientBlockKey));
  // The running version is not compared here: a readable block stops any version until a state
  // read or a refresh removes it.
  if (ParseClientBlock(stored.found ? stored.value : "")) return consts::ErrNetworkBlockedByVersion;
  Result<adapters::ClientResponse> sent = api_->Send(ctx, request);
  if (sent.ok()) return sent;
  const Error err = sent.error();
  const auto* outdated = errors::As<consts::ClientOutdatedError>(err);
  if (outdated == nullptr) return err;
  Result<models::AppVersion> min = models::ParseAppVersion(outdated->Min);
  // Without a readable minimum there is nothing a later read could compare against, so no block is
  // recorded.
  if (!min.ok()) return err;
  const ClientBlock answer{*min, outdated->PolicyRevision, version_};
  Result<bool> changed = UpdateClientBlock(ctx, *state_, [&](const std::optional<ClientBlock>& old) {
    // A refusal under a newer policy than this answer's stays on record.
    if (old && old->PolicyRevision > answer.PolicyRevision) return old;
    // Equal revisions replace: with 9 stored, an answer of 9 is written and one of 5 is not.
    return std::optional<ClientBlock>(answer);
  });
  if (!changed.ok()) return errors::Join(err, changed.error());
  if (*changed && signal_) signal_->Changed();
  return err;
}

Error ClientPolicyRefreshUseCase::Execute(const Context& ctx) {
  HV_ASSIGN_OR_RETURN(models::ClientPolicy policy, api_->Policy(ctx));
  HV_ASSIGN_OR_RETURN(std::string text, policy.MarshalJSON());
  // Read before the Set overwrites it, because the old text decides below whether listeners are
  // told.
  HV_ASSIGN_OR_RETURN(repositories::AppStateValue old, state_->Get(ctx, kClientPolicyKey));
  HV_RETURN_IF_ERROR(state_->Set(ctx, kClientPolicyKey, text));
  if (!policy.Integrations.GoogleClientID.empty()) {
    // A failure leaves the older identifier, which the lookup still reads
    // (and the policy just stored carries the new one too).
    (void)state_->Set(ctx, kGoogleClientIdKey, policy.Integrations.GoogleClientID);
  }
  const Time now = clock_->Now();
  Result<bool> changed = UpdateClientBlock(ctx, *state_, [&](const std::optional<ClientBlock>& old_block) {
    // Only a newer policy than the refusal's can lift it, and only when it
    // lets this version in; a refresh never creates a block.
    if (old_block && old_block->PolicyRevision < policy.Revision && policy.Allows(version_, now)) {
      return std::optional<ClientBlock>();
    }
    return old_block;
  });
  const bool policy_changed = !old.found || old.value != text;
  // The policy is already stored by now, so a new text is announced even when the block update
  // failed; that error is still returned.
  if (((changed.ok() && *changed) || policy_changed) && signal_) signal_->Changed();
  return changed.ok() ? Error() : changed.error();
}

Result<ClientState> ClientStateReadUseCase::Execute(const Context& ctx) {
  bool blocked = false;
  Result<bool> updated = UpdateClientBlock(ctx, *state_, [&](const std::optional<ClientBlock>& old) {
    // An updated program (or a development build) is no longer refused.
    std::optional<ClientBlock> next;
    // Equal counts as updated: version 1.2.0 against a minimum of 1.2.0 compares as 0 and the
    // block goes.
    if (old && !version_.IsDev() && version_.Compare(old->Min) < 0) next = old;
    // Set on every run of the callback, so after a lost race the value of the last attempt stands.
    blocked = next.has_value();
    return next;
  });
  if (!updated.ok()) return updated.error();
  HV_ASSIGN_OR_RETURN(repositories::AppStateValue stored, state_->Get(ctx, kClientPolicyKey));
  std::optional<models::ClientPolicy> policy;
  if (stored.found) {
    models::ClientPolicy parsed;
    // A stored policy that does not parse counts as none and requires no update.
    if (!models::ParseClientPolicy(stored.value, parsed)) policy = parsed;
  }
  const Time now = clock_->Now();
  ClientState out;
  out.UpdateRequired = blocked || (policy && !policy->Allows(version_, now));
  if (policy && !out.UpdateRequired) {
    if (std::optional<models::PlannedThreshold> announced = policy->Announced(version_, now)) {
      out.Announced = *announced;
      out.HasAnnounced = true;
    }
  }
  if (out.HasAnnounced && out.Announced.At > now) {
    // The type is spelled out because the two arguments may be different duration types, which
    // std::min cannot deduce.
    out.Recheck = std::min<std::chrono::nanoseconds>(out.Announced.At - now, 24h);
  }
  return out;
}

void ClientStateReadUseCase::OnChange(std::function<void()> listener) {
  if (signal_) signal_->Listen(std::move(listener));
}

std::chrono::nanoseconds ClientPolicyDelay(bool update_required, int refused_runs) {
  if (!update_required) return 24h;
  std::chrono::nanoseconds delay = 1h;
  for (int i = 0; i < refused_runs; ++i) {
    delay *= 2;
    // Three refused runs give 1, 2, 4, 8 h; the fifth doubling reaches 32 h and returns 24 h.
    // Leaving here also keeps a large count from overflowing, and a negative count never enters
    // the loop.
    if (delay >= 24h) return 24h;
  }
  return delay;
}

}  // namespace hollvane::usecases
