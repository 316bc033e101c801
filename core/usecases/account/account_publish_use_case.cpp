#include "core/usecases/account/account_publish_use_case.h"

#include <nlohmann/json.hpp>

#include "core/data/consts/errors.h"
#include "core/data/models/library_access.h"
#include "core/usecases/account/account_read_use_case.h"

namespace hollvane::usecases {

namespace {

struct PublishNote {
  int64_t AccountID = 0;
  std::string Handle;
};

std::string EncodePublishNote(const PublishNote& note) {
  return nlohmann::json{{"account_id", note.AccountID}, {"handle", note.Handle}}.dump();
}

// Nothing for a note that does not read as one.
std::optional<PublishNote> DecodePublishNote(const std::string& text) {
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object() || !doc.contains("account_id") || !doc.contains("handle")) return std::nullopt;
  if (!doc["account_id"].is_number_integer() || !doc["handle"].is_string()) return std::nullopt;
  PublishNote note{doc["account_id"].get<int64_t>(), doc["handle"].get<std::string>()};
  if (note.AccountID <= 0 || note.Handle.empty()) return std::nullopt;
  return note;
}

}  // namespace

AccountInfoOutcome AccountPublishUseCase::Execute(const models::AccountPublishRequest& request,
                                                  AccountSignInAttempt* attempt) {
  return AcceptSignInCommit(attempt, [&] { return Commit(request); });
}

Error AccountPublishUseCase::CheckHeldMaster(const models::AccountPublishRequest& request) {
  const int64_t account = request.Keys.AccountID;
  std::optional<models::MasterKey> held = keyring_->Master(account);
  if (!held || held->Epoch >= request.Master.Epoch) return Error();
  // The wrap holds only the key of the epoch just before; an older key can
  // be proven by nothing here, so it is not kept beside the new one.
  if (static_cast<uint64_t>(held->Epoch) + 1 < request.Master.Epoch) {
    // The key leaves memory whatever the keyring says; a keyring that cannot
    // delete the old item of earlier versions must not refuse the sign-in.
    if (Error err = keyring_->DeleteMaster(account); err && log_) {
      log_->Warn("forget an old master key", models::LogValue(models::LogFields{
                                                 models::LogAttr{"err", models::LogValue(err.Message())}}));
    }
    return Error();
  }
  if (request.Keys.PreviousMaster.empty()) return Error();
  Result<models::Key> previous = kek_->UnwrapPreviousMasterV2(request.Keys.PreviousMaster, request.Master.Key);
  if (!previous.ok() || !(*previous == held->Key)) return consts::ErrKeyWrapsMismatch;
  return Error();
}

AccountInfoOutcome AccountPublishUseCase::Commit(const models::AccountPublishRequest& request) {
  const Context& ctx = request.Operation.Context;
  const Context detached = ctx.WithoutCancel();
  Result<GateRelease> admitted = operation_->Admit(request.Operation, AccountAdmissionCheck);
  if (!admitted.ok()) return {{}, admitted.error()};
  GateHold hold(std::move(*admitted));

  if (Error err = repository_->Check(ctx, request.Keys)) return {{}, err};
  if (Error err = CheckHeldMaster(request)) return {{}, err};

  const PublishNote note{request.Keys.AccountID, request.Handle};
  if (Error err = state_->Set(detached, kAccountPublishingKey, EncodePublishNote(note))) return {{}, err};
  if (Error err = accept_->Execute(ctx, request.Operation.Library.Generation, request.Keys, request.Master)) {
    // The library kept its protection: there is nothing to reconcile.
    return {{}, errors::Join(err, state_->Set(detached, kAccountPublishingKey, ""))};
  }

  keyring_->SetSession(request.Session);
  models::AccountInfo info;
  info.ID = request.Keys.AccountID;
  info.Handle = request.Handle;
  info.PublicKey = request.Keys.PublicKey;
  info.KeyVersion = models::KeyVersion{request.Keys.KeyEpoch, request.Keys.KeysRevision};
  info.Status.SignedIn = true;
  info.Status.Kept = keyring_->Kept();
  if (Error err = keyring_->SetMaster(request.Keys.AccountID, request.Master)) return {info, err};
  info.Status.Unlocked = true;
  if (Error err = state_->Set(detached, kAccountNativeHandleKey, request.Handle)) return {info, err};
  if (Result<models::AccountClientState> intent = repository_->Intent(detached, true); !intent.ok()) {
    return {info, intent.error()};
  }
  // A note that stays is harmless: the next start finds the commit whole.
  (void)state_->Set(detached, kAccountPublishingKey, "");
  if (Result<repositories::AppStateValue> signature = state_->Get(detached, kAccountSignatureKey); signature.ok()) {
    info.Status.Signature = signature->value;
  }
  return {info, Error()};
}

Error AccountPublishReconcileUseCase::Execute(const Context& ctx) {
  HV_ASSIGN_OR_RETURN(repositories::AppStateValue stored, state_->Get(ctx, kAccountPublishingKey));
  if (!stored.found) return Error();
  if (std::optional<PublishNote> note = DecodePublishNote(stored.value)) {
    HV_ASSIGN_OR_RETURN(models::LibraryAccess access, library_->Read(ctx));
    if (access.Mode == models::LibraryModeProtected && access.Keys.AccountID == note->AccountID) {
      HV_RETURN_IF_ERROR(state_->Set(ctx, kAccountNativeHandleKey, note->Handle));
    }
  }
  return state_->Set(ctx, kAccountPublishingKey, "");
}

}  // namespace hollvane::usecases
