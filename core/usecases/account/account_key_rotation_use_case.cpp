/*
 * Replaces an account's master key, recovery key and X25519 pair with one commit to the service,
 * then moves this computer to them. Begin makes the master and recovery keys, Prove can earn the
 * proof ahead of time, and Execute checks the input, locks out backup work and runs Commit. Commit
 * uses the earlier proof if it still holds, else makes a new one, and SendAndAccept sends the
 * staged record and takes over the new keys. The pending record is cleared last, so a stop after
 * the commit leaves it for the resume check.
 */
#include "core/usecases/account/account_key_rotation_use_case.h"

#include <cstdint>
#include <optional>

#include "core/data/adapters/primitives/compare.h"
#include "core/data/adapters/primitives/fatal.h"
#include "core/data/consts/errors.h"
#include "core/usecases/account/account_key_change.h"
#include "core/data/consts/typed_errors.h"
#include "core/data/models/public_name.h"

namespace hollvane::usecases {

namespace {

constexpr char kRotateKeysPath[] = "/credentials/rotate-keys";

// Marks a failure that came after the service accepted the rotation, so that a caller does not
// take it for a refusal; the cause stays inside.
Error RotationCommitPending(const Error& cause) { return errors::Make(consts::AccountCommitPendingError{cause}); }

}  // namespace

// The keys made here stay the same through Prove and Execute, so the words the user writes down
// belong to the recovery wrap that is finally committed.
AccountRotateKeys AccountRotateKeysUseCase::Begin() {
  models::Key master = d_.kek->NewMasterKey();
  models::Key recovery;
  // An unfilled key would still turn into plausible words, so a failed read ends in Fatal and not
  // in an error that a caller could pass over.
  if (Error err = d_.random->Read(recovery.mutable_bytes())) {
    adapters::primitives::Fatal("e2e: no randomness for a new recovery key");
  }
  return AccountRotateKeys(NewRecoveryWords(*d_.bip39, *d_.random, recovery), std::move(master));
}

Error AccountRotateKeysUseCase::Prove(const Context& ctx, AccountRotateKeys& keys, const AccountRotateKeysForm& form) {
  std::lock_guard<std::mutex> lock(mu_);
  // Dropped before any check can fail: after a failed Prove no older proof is left, and Commit
  // makes its own.
  keys.SetProven(nullptr);
  if (form.Current.empty()) return consts::ErrReauthenticationRequired;
  if (!models::NewPublicName(form.Handle).ConfirmedBy(form.Confirm)) return consts::ErrConfirmHandleMismatch;
  // Only the presence of the words is checked here. The three typed answers are compared in
  // Execute, so a proof can be earned before the user has given them.
  if (keys.Words().empty()) return consts::ErrRecoveryWordsMismatch;
  HV_ASSIGN_OR_RETURN(const std::string handle, CanonicalAccountHandle(form.Handle));
  HV_ASSIGN_OR_RETURN(const models::AccountOperation op, d_.operation->Execute(ctx));
  HV_ASSIGN_OR_RETURN(const models::AccountAuthSnapshot snap,
                      KeyChangeSnapshot(op.Context, *d_.repository, *d_.snapshot, form.Account));
  HV_ASSIGN_OR_RETURN(const models::MasterKey current, d_.master->Execute(snap.Account.KeySet(), op.Library.Generation));
  HV_ASSIGN_OR_RETURN(Change change, MakeChange(snap.Account, current, keys, form.Current, handle));
  auto proven = std::make_shared<ProvenRotation>();
  // The proof is made for this request key and this target, so both are kept with it and the
  // commit must present exactly these.
  proven->RequestKey = d_.idempotency->New();
  HV_ASSIGN_OR_RETURN(proven->Proof,
                      d_.prove->Execute(op.Context, {snap, handle, form.Current, proven->RequestKey, change.Target}));
  proven->Snapshot = snap;
  proven->Next = std::move(change.Next);
  proven->Target = std::move(change.Target);
  // Kept so that StillProven can tell whether Execute was given the same password that earned the
  // proof.
  proven->Password = models::SecretBytes(form.Current);
  proven->ProvenAt = d_.clock->Now();
  keys.SetProven(std::move(proven));
  return Error();
}

Error AccountRotateKeysUseCase::Execute(const Context& ctx, AccountRotateKeys& keys,
                                        const AccountRotateKeysForm& form) {
  // Held until the commit is done, so a Prove cannot replace the proof that Commit is reading
  // through a plain pointer.
  std::lock_guard<std::mutex> lock(mu_);
  HV_ASSIGN_OR_RETURN(const std::string handle,
                      CheckConfirmedKeyChange(form.Current, form.Handle, form.Confirm, keys, form.Answers));
  HV_ASSIGN_OR_RETURN(const models::AccountOperation op, d_.operation->Execute(ctx));
  // No backup run, restore or catalog load may meet manifests sealed under
  // two epochs; waiting ends when the operation is cancelled.
  HV_ASSIGN_OR_RETURN(adapters::UnlockFunc unlock, d_.backup_operation->Lock(op.Context));
  // Holds the backup lock until Execute returns, which covers both re-keys and the commit between
  // them.
  GateHold backup(std::move(unlock));
  return Commit(op, keys, form, handle);
}

// Builds the account as it will be and the action target that asks for it, field by field from the
// same values. Master and recovery keys come from `keys`, but the X25519 key is new on each call,
// so two calls give different targets and a proof for one does not fit the other.
Result<AccountRotateKeysUseCase::Change> AccountRotateKeysUseCase::MakeChange(const models::NativeAccount& old,
                                                                           const models::MasterKey& current,
                                                                           const AccountRotateKeys& keys,
                                                                           const std::string& password,
                                                                           const std::string& handle) {
  HV_ASSIGN_OR_RETURN(const adapters::e2e::SecretsUnwrap opened, d_.kek->UnwrapAccountSecrets(old.Secrets, current.Key));
  models::AccountSecrets secrets;
  // The name key stays: backup object names are made from it.
  secrets.NameKey = opened.Secrets.NameKey;
  HV_RETURN_IF_ERROR(d_.random->Read(secrets.X25519Private.mutable_bytes()));

  // Both callers get the account from KeyChangeSnapshot, which refuses the highest epoch, so the
  // sum cannot wrap.
  const uint32_t epoch = old.KeyEpoch + 1;
  const models::Key& master = keys.MasterKey();
  Change change;
  models::NativeAccount& next = change.Next;
  // Starting from a copy carries over what a rotation does not change, such as the account ID. The
  // keys revision also stays old here and is raised when the record is staged.
  next = old;
  next.KeyEpoch = epoch;
  const auto public_key = d_.hpke->PublicKey(secrets.X25519Private);
  next.PublicKey.assign(public_key.begin(), public_key.end());
  HV_ASSIGN_OR_RETURN(next.Password, d_.kek->WrapMasterWithPassword(master, epoch, password));
  next.Recovery = d_.kek->WrapMasterWithRecovery(master, epoch, keys.Recovery());
  next.Secrets = d_.kek->WrapAccountSecrets(secrets, epoch, master);
  // Whoever has the new master key can open the one before it, one step back.
  next.PreviousMaster = d_.kek->WrapPreviousMasterV2(current.Key, master);
  const auto recovery_public_key = d_.recovery->PublicKey(keys.Recovery());
  next.RecoveryPublicKey.assign(recovery_public_key.begin(), recovery_public_key.end());

  change.Target = old.ActionTarget(models::ActionRotateKeys);
  auto part = std::make_shared<models::ActionMasterKeyRotateTarget>();
  part->ConfirmHandle = handle;
  part->PublicKey = next.PublicKey;
  part->PasswordWrap = next.Password;
  part->RecoveryWrap = next.Recovery;
  part->SecretsWrap = next.Secrets;
  part->PreviousMasterWrap = next.PreviousMaster;
  // The epoch the change starts from, not the new one: 3 when next.KeyEpoch is 4.
  part->ExpectedEpoch = old.KeyEpoch;
  change.Target.RotateKeys = part;
  return change;
}

// Tells whether the proof from Prove can still be presented. False is not an error: Commit then
// makes a new key set and proves it with the password.
bool AccountRotateKeysUseCase::StillProven(const ProvenRotation& proven, const models::AccountAuthSnapshot& snap,
                                           const std::string& password) const {
  const models::NativeAccount& then = proven.Snapshot.Account;
  const models::NativeAccount& now = snap.Account;
  if (then.AccountID != now.AccountID || then.AuthRevision != now.AuthRevision ||
      then.KeysRevision != now.KeysRevision || then.RecoveryGeneration != now.RecoveryGeneration ||
      then.KeyEpoch != now.KeyEpoch) {
    return false;
  }
  // The grant is bound to the access token it was earned with.
  if (proven.Snapshot.Session.Access != snap.Session.Access) return false;
  const std::string_view typed = password;
  // Compared in constant time, so the duration does not show how much of the password matched.
  if (!adapters::primitives::ConstantTimeEqual(
          proven.Password.span(), std::span(reinterpret_cast<const uint8_t*>(typed.data()), typed.size()))) {
    return false;
  }
  // A negative value means the clock was set back and the proof's age is unknown, so it is not
  // used. With a lifetime of 300 seconds and a margin of, say, 10, a proof is used at 289 seconds
  // and no longer at 290.
  const auto elapsed = d_.clock->Now() - proven.ProvenAt;
  return elapsed >= std::chrono::seconds(0) && elapsed + kProofMargin < proven.Proof.Lifetime;
}

Error AccountRotateKeysUseCase::Commit(const models::AccountOperation& op, AccountRotateKeys& keys,
                                       const AccountRotateKeysForm& form, const std::string& handle) {
  const Context& ctx = op.Context;
  // Read again even when a proof exists, because StillProven compares the account of that time
  // with the account of now.
  HV_ASSIGN_OR_RETURN(const models::AccountAuthSnapshot snap,
                      KeyChangeSnapshot(ctx, *d_.repository, *d_.snapshot, form.Account));
  const models::NativeAccount& old = snap.Account;

  HV_ASSIGN_OR_RETURN(const models::MasterKey current, d_.master->Execute(old.KeySet(), op.Library.Generation));
  // Sealing everything under the current epoch first means the new key set
  // needs to reach only the master key just before it.
  if (d_.backup_rekey) HV_RETURN_IF_ERROR(d_.backup_rekey->Execute(ctx, old.KeySet(), current));

  const models::MasterKey next_master{keys.MasterKey(), old.KeyEpoch + 1};
  const ProvenRotation* proven = keys.Proven();
  if (proven != nullptr && StillProven(*proven, snap, form.Current)) {
    // The password was proven when it was given: the commit presents that
    // proof, for the very key set it was made for.
    HV_ASSIGN_OR_RETURN(const models::AccountPending record,
                        StageProvenKeyChange(*d_.pending, *d_.idempotency, *d_.clock,
                                             {op, proven->Snapshot, handle, form.Current, proven->RequestKey,
                                              proven->Target, proven->Next, kRotateKeysPath,
                                              models::ActionRotateKeys, next_master},
                                             proven->Proof));
    return SendAndAccept(op, keys, form.Account, record, next_master);
  }
  // Without a usable proof everything bound to it is made anew: the X25519 key, the wraps, the
  // target and the request key. The master key and the recovery words stay those the user has
  // confirmed.
  HV_ASSIGN_OR_RETURN(const Change change, MakeChange(old, current, keys, form.Current, handle));
  const std::string request_key = d_.idempotency->New();
  HV_ASSIGN_OR_RETURN(const models::AccountPending record,
                      ProveAndStageKeyChange(*d_.prove, *d_.pending, *d_.idempotency, *d_.clock,
                                             {op, snap, handle, form.Current, request_key, change.Target,
                                              change.Next, kRotateKeysPath, models::ActionRotateKeys, next_master}));
  return SendAndAccept(op, keys, form.Account, record, next_master);
}

// Sends the staged record and applies its result here in a fixed order: check the receipt, mark
// the record as committed, publish the keys, re-key the backups, clear the record. Each step that
// fails returns before the clearing.
Error AccountRotateKeysUseCase::SendAndAccept(const models::AccountOperation& op, AccountRotateKeys& keys,
                                              int64_t account, const models::AccountPending& record,
                                              const models::MasterKey& next) {
  const Context& ctx = op.Context;
  Result<models::CredentialChangeResult> receipt =
      ReadAccountReceipt(ctx, *d_.send, models::AccountAuthResponseCancelable, record);
  if (!receipt.ok()) return d_.pending->Refusal(ctx, record, receipt.error());
  // A receipt of another state is no proof that this change applied: the
  // record stays for the resume check to read the service's keys.
  if (receipt->AccountID != account || !record.MatchesReceipt(*receipt)) {
    return consts::ErrAccountChangedDuringKeyChange;
  }
  // Done before any local key changes, so the stored record already says that the service has
  // accepted. The steps below use the committed record and not the staged one.
  AccountPendingCommitOutcome committed = d_.pending->RecordCommit(ctx, {record, *receipt, next});
  if (committed.Err) return RotationCommitPending(committed.Err);
  HV_RETURN_IF_ERROR(PublishRotation(op, *receipt, committed.Pending, next));
  if (d_.backup_rekey) {
    // The record stays, so the resume check repeats the re-key.
    if (Error err = d_.backup_rekey->Execute(ctx, committed.Pending.Keys, next)) return RotationCommitPending(err);
  }
  // The change is whole on both sides; a dialog closed now must not keep the
  // record that says otherwise.
  HV_RETURN_IF_ERROR(d_.repository->Clear(ctx.WithoutCancel(), committed.Pending.ID));
  // Reached only when all steps succeeded; after an error the keys stay with the caller.
  keys.Forget();
  return Error();
}

// Makes the new keys the ones this computer uses: in the client repository, in the library's
// protection and in the keyring.
Error AccountRotateKeysUseCase::PublishRotation(const models::AccountOperation& op,
                                                const models::CredentialChangeResult& receipt,
                                                const models::AccountPending& record, const models::MasterKey& next) {
  // A rotation whose operation is no longer admitted writes nothing here. The gate is then held to
  // the end of the function, over all the writes.
  HV_ASSIGN_OR_RETURN(GateRelease release, d_.operation->Admit(op, AccountAdmissionCheck));
  GateHold held(std::move(release));
  const models::AccountKeySet& keys = record.Keys;
  HV_RETURN_IF_ERROR(d_.repository->Observe(op.Context, keys));
  HV_RETURN_IF_ERROR(d_.accept->Execute(op.Context, op.Library.Generation, keys, next));
  HV_RETURN_IF_ERROR(d_.keyring->SetMaster(keys.AccountID, next));
  std::optional<models::AuthSession> session = d_.keyring->Session();
  // Only the revision of this account's session is raised; its other fields stay. A missing
  // session or one of another account is left alone.
  if (session && session->AccountID == keys.AccountID) {
    session->AuthRevision = receipt.AuthRevision;
    d_.keyring->SetSession(*session);
  }
  return Error();
}

}  // namespace hollvane::usecases
