/*
 * Sets a new account password from the recovery phrase, with requests that carry a recovery grant
 * in place of a session token. After the local checks, the recovery key signs a start challenge,
 * which earns the grant, and the grant reads the account's key set. The phrase opens the master
 * key from that set, the new password wraps it again, and a second signature covers the exact
 * result. The commit is stored as a pending record before the continuation takes over.
 */
#include "core/usecases/account/account_password_recover_use_case.h"

#include "core/data/adapters/account/auth_messages.h"
#include "core/data/consts/errors.h"
#include "core/data/models/session_token.h"
#include "core/lib/time.h"
#include "core/usecases/account/account_rules.h"

namespace hollvane::usecases {

namespace {

// The recovery-start challenge; the preparation's challenge has purpose 2.
constexpr uint8_t kRecoveryStartPurpose = 1;

// The key set the service answered with is the one the challenge described.
bool RecoveryKeysFitChallenge(const models::NativeAccount& account, const models::RecoveryChallenge& challenge) {
  // All four values must agree. If the challenge named keys revision 5 and the key set comes back
  // with 6, something changed between the two requests and the recovery stops.
  return account.AccountID == challenge.AccountID && account.AuthRevision == challenge.AuthRevision &&
         account.KeysRevision == challenge.KeysRevision && account.RecoveryGeneration == challenge.RecoveryGeneration;
}

}  // namespace

// Parses the phrase locally and drops the key. Success means only that the words are well formed;
// whether they belong to the account shows in Execute, when they have to open its recovery wrap.
Error AccountPasswordRecoverUseCase::CheckPhrase(std::string_view phrase) const {
  Result<models::Key> parsed = bip39_->ParsePhrase(phrase);
  return parsed.ok() ? Error() : parsed.error();
}

Error AccountPasswordRecoverUseCase::Execute(const Context& ctx, int64_t account_id, const std::string& phrase,
                                             const std::string& new_password, const std::string& handle) {
  // Phrase, handle and password are all checked before the operation starts, so a typing error
  // neither cancels the current operation nor sends a request.
  HV_ASSIGN_OR_RETURN(const models::Key recovery, bip39_->ParsePhrase(phrase));
  HV_ASSIGN_OR_RETURN(const std::string canonical, CanonicalAccountHandle(handle));
  HV_RETURN_IF_ERROR(RequireStrongAccountPassword(ctx, *state_, *password_, new_password, canonical));

  HV_ASSIGN_OR_RETURN(const models::AccountOperation op, operation_->Execute(ctx));
  const Context& opctx = op.Context;
  HV_RETURN_IF_ERROR(RequireNoAccountPending(opctx, *repository_));
  HV_ASSIGN_OR_RETURN(const RecoveryGrant granted, RecoverySnapshot(opctx, account_id, canonical, recovery));
  const models::NativeAccount& account = granted.Account;

  Result<adapters::e2e::EpochKey> opened = kek_->UnwrapMasterWithRecovery(account.Recovery, recovery);
  // The words have already parsed, so a failed unwrap is reported as a phrase that is not this
  // account's, whatever the underlying error was.
  if (!opened.ok()) return consts::ErrRecoveryPhraseWrong;
  const models::MasterKey master{std::move(opened->Key), opened->Epoch};
  // The opened key has to fit the key set before it is wrapped under the new password or used for
  // the commit.
  HV_RETURN_IF_ERROR(check_->Execute(account.KeySet(), master));
  // Done before the preparation, so a library that cannot be opened stops the recovery while the
  // account's credential is still the old one.
  HV_RETURN_IF_ERROR(OpenLockedLibrary(op, phrase));

  // Shared by the preparation and the pending record; the start and proof requests have already
  // gone out without it.
  const std::string request_key = idempotency_->New();
  HV_ASSIGN_OR_RETURN(const models::AccountCredentialPreparation preparation,
                      prepare_->Execute(opctx, models::AccountCredentialPrepareRequest{
                                                   account, models::CredentialChangeRecovery, granted.Grant,
                                                   request_key, canonical, new_password}));
  HV_ASSIGN_OR_RETURN(models::Bytes password_wrap,
                      kek_->WrapMasterWithPassword(master.Key, master.Epoch, new_password));

  // The signature over the preparation's challenge binds the exact key set
  // committed: the new credential and password wrap, every other wrap as it is.
  models::RecoveryTarget target = account.CredentialTarget(preparation);
  // Copied, not moved, because the same wrap goes into the expected account further down.
  target.PasswordWrap = password_wrap;
  HV_ASSIGN_OR_RETURN(const models::Bytes32 digest, recovery_->TargetDigest(target));
  models::RecoveryChallenge challenge = preparation.Challenge;
  // The digest has to be in place before signing; otherwise the signature would not cover the
  // wraps being committed.
  challenge.TargetDigest = digest;
  HV_ASSIGN_OR_RETURN(const auto signature, recovery_->Sign(recovery, challenge));
  HV_ASSIGN_OR_RETURN(std::string body,
                      adapters::AuthRecoveryCommitBody(preparation.OperationID, signature, account, target));

  models::NativeAccount expected = account;
  expected.Password = std::move(password_wrap);
  expected.KeysRevision += 1;
  const models::AccountPending record = AccountCredentialPending(
      account.AuthRevision + 1, granted.Grant, request_key, canonical, "POST",
      {op, expected, "/credentials/commit", models::ActionNone, models::BytesOf(body), *idempotency_, *clock_});
  models::WipeBuffer(body);
  // A record that cannot be stored ends the attempt here, with the commit unsent.
  HV_RETURN_IF_ERROR(pending_->Stage(models::AccountPendingStageRequest{op, record, master}));
  return pending_->Continue(models::AccountPendingContinueRequest{op, record, new_password}, nullptr).Err;
}

// Turns the recovery key into a grant and a key set that belong together: start challenge, proof,
// key read, then a comparison of the key set with the challenge. A failure at any step returns
// before the next.
Result<AccountPasswordRecoverUseCase::RecoveryGrant> AccountPasswordRecoverUseCase::RecoverySnapshot(
    const Context& ctx, int64_t account_id, const std::string& handle, const models::Key& recovery) {
  HV_ASSIGN_OR_RETURN(std::string start_body, adapters::AuthRecoveryStartBody(handle));
  HV_ASSIGN_OR_RETURN(const models::RecoveryChallenge challenge,
                      adapters::AuthRecoveryChallengeResponse(send_->Execute(
                          ctx, adapters::AuthRequest("POST", "/recovery/start", "", "", std::move(start_body)),
                          models::AccountAuthResponseCancelable)));
  // Origin, time, handle and purpose are checked before the recovery key signs anything, so a
  // challenge that does not fit never gets a signature.
  HV_RETURN_IF_ERROR(CheckAccountRecoveryChallenge(*recovery_, origin_, UnixSeconds(clock_->Now()), handle,
                                                   kRecoveryStartPurpose, challenge));
  // An id of 0 or below means the caller does not know the account and accepts the one the handle
  // leads to. With 42 given and 43 in the challenge, the recovery ends before the proof is sent.
  if (account_id > 0 && account_id != challenge.AccountID) return consts::ErrAccountChangedDuringKeyChange;
  HV_ASSIGN_OR_RETURN(std::string grant, ProveRecoveryKey(ctx, challenge, recovery));

  HV_ASSIGN_OR_RETURN(models::NativeAccount account,
                      adapters::AuthRecoveryKeysResponse(
                          send_->Execute(ctx, adapters::AuthRequest("GET", "/recovery/keys", grant, "", std::nullopt),
                                         models::AccountAuthResponseCancelable)));
  if (!RecoveryKeysFitChallenge(account, challenge)) return consts::ErrAccountChangedDuringKeyChange;
  // The public key is derived from the phrase's own key, and set first so that the check and the
  // observation below both see the key set with it.
  const auto public_key = recovery_->PublicKey(recovery);
  account.RecoveryPublicKey.assign(public_key.begin(), public_key.end());
  // The order matters: a key set the repository refuses must not be recorded as observed.
  HV_RETURN_IF_ERROR(repository_->Check(ctx, account.KeySet()));
  HV_RETURN_IF_ERROR(repository_->Observe(ctx, account.KeySet()));
  return RecoveryGrant{std::move(grant), std::move(account)};
}

Result<std::string> AccountPasswordRecoverUseCase::ProveRecoveryKey(const Context& ctx,
                                                                    const models::RecoveryChallenge& challenge,
                                                                    const models::Key& recovery) {
  // Signs the challenge just as the service issued it; the commit's signature in Execute differs
  // in carrying a target digest.
  HV_ASSIGN_OR_RETURN(const auto signature, recovery_->Sign(recovery, challenge));
  HV_ASSIGN_OR_RETURN(std::string proof_body, adapters::AuthRecoveryProofBody(challenge.AttemptID, signature));
  HV_ASSIGN_OR_RETURN(contracts::RecoveryProofResponse proof,
                      adapters::AuthRecoveryProofResponse(send_->Execute(
                          ctx, adapters::AuthRequest("POST", "/recovery/proof", "", "", std::move(proof_body)),
                          models::AccountAuthResponseCancelable)));
  Result<models::SessionToken> grant = models::NewSessionToken(proof.RecoveryGrant);
  // The text is wiped as soon as it has been parsed, before the outcome is checked, so a malformed
  // grant is cleared too.
  models::WipeBuffer(proof.RecoveryGrant);
  if (!grant.ok()) return consts::ErrKeyWrapsMismatch;
  // The expiry second itself is already too late: with the clock at 1000, a grant expiring at 1000
  // is refused and one expiring at 1001 passes.
  if (proof.ExpiresAt <= UnixSeconds(clock_->Now())) return consts::ErrRecoveryGrantInvalid;
  // Sent in its canonical text form, whatever spelling the answer used.
  return grant->Encode();
}

Error AccountPasswordRecoverUseCase::OpenLockedLibrary(const models::AccountOperation& op, std::string_view phrase) {
  // Nothing to open if the library is not protected or access is already granted. The mode is the
  // one read when the operation began, while Granted is asked now.
  if (op.Library.Mode != models::LibraryModeProtected || library_->Granted()) return Error();
  // Passes the generation the operation read, so the local recovery refers to the same library
  // access the gate compares against.
  return local_recover_->Execute(op.Context, op.Library.Generation, phrase);
}

}  // namespace hollvane::usecases
