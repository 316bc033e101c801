#include "core/usecases/account/account_recovery_key_renew_use_case.h"

#include <optional>

#include "core/data/adapters/account/auth_messages.h"
#include "core/data/adapters/primitives/fatal.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/data/models/action_target.h"
#include "core/data/models/secret_bytes.h"

namespace hollvane::usecases {

namespace {

// The receipt is the one the staged record expects, for the account the
// renewal was started for.
bool RenewalReceiptFits(const models::AccountPending& staged, const models::CredentialChangeResult& receipt,
                        int64_t account_id) {
  return receipt.AccountID == account_id && staged.MatchesReceipt(receipt);
}

// A failed send that left the staged record stored: its answer may have been
// lost after the service applied it, so the caller hears that the outcome is
// unknown and offers the check of the stored record rather than a new try,
// which the stored record would refuse anyway. A cancellation was the
// user's, not the network's.
Error MarkRenewalUnsettled(const Context& ctx, repositories::IAccountClientRepository& repository,
                           const std::string& id, const Error& err) {
  if (errors::Is(err, context_errors::ErrCanceled) || errors::Is(err, context_errors::ErrDeadlineExceeded) ||
      errors::Is(err, consts::ErrRegistrationAnswerUnknown)) {
    return err;
  }
  Result<std::optional<models::AccountPending>> stored = repository.Pending(ctx.WithoutCancel());
  if (stored.ok() && stored->has_value() && (*stored)->ID == id) {
    return errors::Join(consts::ErrRegistrationAnswerUnknown, err);
  }
  return err;
}

}  // namespace

RecoveryWords AccountRecoveryKeyRenewUseCase::Begin() {
  std::array<uint8_t, models::Key::kSize> fresh{};
  if (Error err = random_->Read(fresh)) {
    // Words from a broken source would be a recovery key anyone could guess.
    adapters::primitives::Fatal("e2e: no randomness for a new recovery key");
  }
  const models::Key recovery{std::span<const uint8_t, models::Key::kSize>(fresh)};
  models::WipeBytes(fresh.data(), fresh.size());
  return NewRecoveryWords(*bip39_, *random_, recovery);
}

Error AccountRecoveryKeyRenewUseCase::Execute(const Context& ctx, int64_t account_id, const std::string& password,
                                              RecoveryWords& words, const std::array<std::string, 3>& answers) {
  if (password.empty()) return consts::ErrReauthenticationRequired;
  std::lock_guard<std::mutex> renewal(mu_);
  if (!words.TypedBack(answers)) return consts::ErrRecoveryWordsMismatch;

  HV_ASSIGN_OR_RETURN(const models::AccountOperation op, operation_->Execute(ctx));
  const Context& opctx = op.Context;
  HV_RETURN_IF_ERROR(RequireNoAccountPending(opctx, *repository_));
  HV_ASSIGN_OR_RETURN(
      const models::AccountAuthSnapshot snap,
      snapshot_->Execute(opctx, models::AccountAuthSnapshotRequest{models::AccountAuthSnapshotFresh, {}}));
  if (snap.Account.AccountID != account_id) return consts::ErrAccountChangedDuringKeyChange;
  HV_ASSIGN_OR_RETURN(const models::MasterKey master, master_->Execute(snap.Account.KeySet(), op.Library.Generation));

  models::NativeAccount next = snap.Account;
  next.Recovery = kek_->WrapMasterWithRecovery(master.Key, master.Epoch, words.Recovery());
  const auto public_key = recovery_->PublicKey(words.Recovery());
  next.RecoveryPublicKey.assign(public_key.begin(), public_key.end());
  next.RecoveryGeneration += 1;

  HV_ASSIGN_OR_RETURN(const contracts::AccountResponse about,
                      adapters::AuthAccountResponse(send_->Execute(
                          opctx, adapters::AuthRequest("GET", "/account", snap.Session.Access, "", std::nullopt),
                          models::AccountAuthResponseCancelable)));
  const std::string request_key = idempotency_->New();

  models::ActionTarget target = snap.Account.ActionTarget(models::ActionRecoveryReplace);
  auto part = std::make_shared<models::ActionRecoveryTarget>();
  part->RecoveryWrap = next.Recovery;
  part->RecoveryPublicKey = next.RecoveryPublicKey;
  part->RecoveryGeneration = next.RecoveryGeneration;
  target.Recovery = std::move(part);
  HV_ASSIGN_OR_RETURN(
      const models::AccountActionProof proof,
      prove_->Execute(opctx, models::AccountActionProofRequest{snap, about.Handle, password, request_key, target}));
  HV_ASSIGN_OR_RETURN(std::string body, adapters::AuthActionCommitBody(proof.ActionID, proof.Grant, target));

  next.KeysRevision += 1;
  const models::AccountPending staged = AccountCredentialPending(
      snap.Account.AuthRevision + 1, snap.Session.Access, request_key, about.Handle, "PUT",
      {op, next, "/account/recovery", models::ActionRecoveryReplace, models::BytesOf(body), *idempotency_, *clock_});
  models::WipeBuffer(body);
  HV_RETURN_IF_ERROR(pending_->Stage(models::AccountPendingStageRequest{op, staged, master}));

  Result<models::CredentialChangeResult> receipt =
      ReadAccountReceipt(opctx, *send_, models::AccountAuthResponseCancelable, staged);
  if (!receipt.ok()) {
    return MarkRenewalUnsettled(opctx, *repository_, staged.ID, pending_->Refusal(opctx, staged, receipt.error()));
  }
  if (!RenewalReceiptFits(staged, *receipt, account_id)) return consts::ErrAccountChangedDuringKeyChange;
  AccountPendingCommitOutcome recorded =
      pending_->RecordCommit(opctx, models::AccountPendingCommitRequest{staged, *receipt, master});
  if (recorded.Err) return errors::Make(consts::AccountCommitPendingError{recorded.Err});

  return ApplyLocally(op, recorded.Pending, *receipt, master, words);
}

Error AccountRecoveryKeyRenewUseCase::ApplyLocally(const models::AccountOperation& op,
                                                   const models::AccountPending& committed,
                                                   const models::CredentialChangeResult& receipt,
                                                   const models::MasterKey& master, RecoveryWords& words) {
  HV_ASSIGN_OR_RETURN(GateRelease release, operation_->Admit(op, AccountAdmissionCheck));
  GateHold held(std::move(release));
  HV_RETURN_IF_ERROR(repository_->Observe(op.Context, committed.Keys));
  HV_RETURN_IF_ERROR(accept_->Execute(op.Context, op.Library.Generation, committed.Keys, master));
  DropStaleSession(receipt);
  // The change is complete here; a dialog closed meanwhile must not leave a
  // record that makes every later account change wait for a resume.
  Error cleared = repository_->Clear(op.Context.WithoutCancel(), committed.ID);
  words.Forget();
  return cleared;
}

void AccountRecoveryKeyRenewUseCase::DropStaleSession(const models::CredentialChangeResult& receipt) {
  std::optional<models::AuthSession> session = keyring_->Session();
  if (!session || session->AccountID != receipt.AccountID || session->AuthRevision >= receipt.AuthRevision) return;
  // A session replaced meanwhile (a renewal on another thread) is not ours
  // to drop: the compare-and-drop leaves it.
  keyring_->DropSession(keyring_->Ref(*session));
}

}  // namespace hollvane::usecases
