#include "core/usecases/account/account_read_use_case.h"

#include <charconv>

#include "core/data/adapters/account/auth_messages.h"
#include "core/data/consts/errors.h"
#include "core/usecases/account/account_publish_use_case.h"

namespace hollvane::usecases {

namespace {

constexpr char kAccountPath[] = "/auth/v2/account";

bool AnswerIs(const AccountResponse& answer, int status, std::string_view slug) {
  return answer.Status == status && answer.ProblemType() == adapters::ProblemTypeURI(slug);
}

}  // namespace

AccountInfoOutcome AccountReadUseCase::Execute(const Context& ctx) {
  AccountInfoOutcome out;
  std::optional<Gone> gone;
  out.Err = Read(ctx, out.Info, gone);
  // Outside the gate: the clean-up reaches the keyring.
  if (gone && deleted_) deleted_(gone->ID, gone->Handle);
  Result<std::optional<models::AccountPending>> pending = versions_->Pending(ctx);
  if (pending.ok() && pending->has_value()) {
    out.Info.Status.Pending = true;
    if (out.Info.Handle.empty()) out.Info.Handle = (*pending)->Handle;
  }
  out.Err = errors::Join(out.Err, pending.error());
  return out;
}

Error AccountReadUseCase::Read(const Context& ctx, models::AccountInfo& info, std::optional<Gone>& gone) {
  const auto signed_out = [&] {
    info = models::AccountInfo{};
    info.Status.Kept = keyring_->Kept();
  };
  Result<bool> allowed = SessionAllowed(ctx);
  if (!allowed.ok()) {
    signed_out();
    return allowed.error();
  }
  if (!*allowed || !keyring_->Session()) {
    signed_out();
    return Error();
  }

  Result<AccountResponse> answer =
      send_->Execute(ctx, adapters::ClientRequest{"GET", kAccountPath, {}, std::nullopt});
  if (!answer.ok() && errors::Is(answer.error(), consts::ErrSignInRequired)) {
    signed_out();
    return answer.error();
  }
  info.Status.SignedIn = true;
  if (!answer.ok()) {
    info.Status.Kept = keyring_->Kept();
    return answer.error();
  }

  Result<GateRelease> release = operation_->Inspect();
  if (!release.ok()) {
    info = models::AccountInfo{};
    return release.error();
  }
  GateHold held(std::move(*release));
  // A session replaced while the account was on its way (a sign-out, another
  // sign-in) makes the answer someone else's business.
  std::optional<models::AuthSession> now = keyring_->Session();
  if (!now || !answer->Session.Matches(*now) || ctx.Done()) {
    info = models::AccountInfo{};
    return consts::ErrAccountChangedDuringKeyChange;
  }
  HV_ASSIGN_OR_RETURN(CurrentAccount current, ReadAccountCurrent(ctx));

  if (answer->Status == 200) {
    HV_RETURN_IF_ERROR(ApplyAccountInfo(ctx, answer->Body, current, answer->Session.session, info));
    info.Status.Kept = keyring_->Kept();
    return Error();
  }
  if (AnswerIs(*answer, 404, "account-missing")) {
    HV_RETURN_IF_ERROR(Deleted(ctx, current, answer->Session.session, gone));
    info.Status.Kept = keyring_->Kept();
    return Error();
  }
  if (AnswerIs(*answer, 410, "account-deleting")) {
    HV_RETURN_IF_ERROR(Deleted(ctx, current, answer->Session.session, gone));
    info.Status.Kept = keyring_->Kept();
    return consts::ErrAccountDeleting;
  }
  return errors::New("GET /auth/account: HTTP " + std::to_string(answer->Status));
}

Result<bool> AccountReadUseCase::SessionAllowed(const Context& ctx) {
  HV_ASSIGN_OR_RETURN(GateRelease release, operation_->Inspect());
  GateHold held(std::move(release));
  HV_ASSIGN_OR_RETURN(models::AccountClientState state, versions_->Read(ctx));
  // Signed out on purpose: a session that is still stored goes too. A
  // keyring that fails to delete it is reported through Kept.
  if (!state.AutoSignIn) (void)keyring_->DeleteSession();
  return state.AutoSignIn;
}

Error AccountReadUseCase::ApplyAccountInfo(const Context& ctx, std::string_view body, const CurrentAccount& current,
                                           const models::AuthSession& session, models::AccountInfo& info) {
  HV_ASSIGN_OR_RETURN(models::AccountInfo account, adapters::ParseAccountContract(body));
  if (session.AccountID >= 1 && session.AccountID != account.ID) return consts::ErrAccountChangedDuringKeyChange;
  models::AccountKeySet versions;
  versions.AccountID = account.ID;
  versions.KeyEpoch = account.KeyVersion.Epoch;
  versions.KeysRevision = account.KeyVersion.Revision;
  HV_RETURN_IF_ERROR(versions_->Check(ctx, versions));
  HV_RETURN_IF_ERROR(versions_->Observe(ctx, versions));

  info.ID = account.ID;
  info.Handle = account.Handle;
  info.PublicKey = account.PublicKey;
  info.KeyVersion = account.KeyVersion;
  HV_ASSIGN_OR_RETURN(Settled settled, Settle(ctx, current, account.ID, account.KeyVersion.Epoch));
  info.Status.Unlocked = settled.Unlocked;
  if (settled.Mismatch) {
    info.Status.EpochMismatch = true;
    info.Status.MismatchEpoch = account.KeyVersion.Epoch;
  }
  HV_ASSIGN_OR_RETURN(repositories::AppStateValue signature, state_->Get(ctx, kAccountSignatureKey));
  info.Status.Signature = signature.found ? signature.value : "";
  return Error();
}

Result<AccountReadUseCase::Settled> AccountReadUseCase::Settle(const Context& ctx, const CurrentAccount& current,
                                                               int64_t id, uint32_t epoch) {
  if (current.Found && current.ID != id) HV_RETURN_IF_ERROR(Forget(ctx, current));
  std::optional<models::MasterKey> held = keyring_->Master(id);
  // A key is trusted only for the account this machine already trusted.
  if (held && !(current.Found && current.ID == id)) {
    (void)keyring_->DeleteMaster(id);  // only in memory; nothing to report
    held.reset();
  }
  HV_RETURN_IF_ERROR(state_->Set(ctx, kAccountCurrentKey, std::to_string(id)));
  if (!held) return Settled{};
  if (epoch > held->Epoch) return Settled{false, true};
  return Settled{epoch == held->Epoch, false};
}

Error AccountReadUseCase::Deleted(const Context& ctx, const CurrentAccount& current,
                                  const models::AuthSession& session, std::optional<Gone>& gone) {
  const int64_t id = session.AccountID > 0 ? session.AccountID : current.ID;
  // Read before anything is forgotten: the handle names the account's items.
  Result<repositories::AppStateValue> handle = state_->Get(ctx, kAccountNativeHandleKey);
  HV_RETURN_IF_ERROR(Forget(ctx, current));
  if (id <= 0) return Error();
  gone = Gone{id, handle.ok() ? handle->value : std::string()};
  return RecordAccountDeleted(ctx, *state_, id);
}

Error AccountReadUseCase::Forget(const Context& ctx, const CurrentAccount& current) {
  if (!current.Found) return Error();
  (void)keyring_->DeleteMaster(current.ID);  // only in memory; nothing to report
  return state_->Set(ctx, kAccountCurrentKey, "");
}

Result<int64_t> ReadAccountCurrentID(const Context& ctx, repositories::IAppStateRepository& state) {
  HV_ASSIGN_OR_RETURN(repositories::AppStateValue stored, state.Get(ctx, kAccountCurrentKey));
  if (!stored.found) return int64_t{0};
  int64_t id = 0;
  const std::string& text = stored.value;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size() || id <= 0) return int64_t{0};
  return id;
}

Result<AccountReadUseCase::CurrentAccount> AccountReadUseCase::ReadAccountCurrent(const Context& ctx) {
  HV_ASSIGN_OR_RETURN(int64_t id, ReadAccountCurrentID(ctx, *state_));
  if (id <= 0) return CurrentAccount{};
  return CurrentAccount{id, true};
}

}  // namespace hollvane::usecases
