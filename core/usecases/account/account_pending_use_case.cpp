/*
 * Keeps one account request as a sealed record from before its first send until it is settled.
 * Stage seals the plain record and stores it under the operation gate; Resend opens no record
 * itself but takes a plain one, sends it, checks the receipt against it and has Committed store
 * the receipt. Errors of a send go through MutationRefusal, which decides whether the stored
 * record is cleared or left for a later attempt. PendingResult then tells the caller whether the
 * record is still there. The free functions at the end build records and requests from plain
 * fields.
 */
#include "core/usecases/account/account_pending_use_case.h"

#include <map>

#include "core/data/adapters/account/auth_messages.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/data/models/auth_pending.h"
#include "core/data/models/library_access.h"
#include "core/data/models/secret_bytes.h"

namespace hollvane::usecases {

namespace {

// Given as both limits when Open decrypts. Lowering it also affects records that are already
// stored.
constexpr int64_t kPendingDocumentLimit = 262144;

// The span borrows the string's memory, so the string must stay alive and unchanged while the span
// is in use.
std::span<const uint8_t> PendingTextBytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A taken handle ends the request only on the registration finish path. The same error on another
// path does not match here, and the record stays stored.
bool EndsTheRequest(const models::AccountPending& plain, const Error& err, int64_t now) {
  return plain.ProofRefused(err, now) || errors::Is(err, consts::ErrAccountKeysChanged) ||
         errors::Is(err, consts::ErrCredentialChanged) ||
         (plain.Path == "/register/finish" && errors::Is(err, consts::ErrHandleTaken));
}

}  // namespace

Result<models::AccountPending> AccountPendingUseCase::Seal(const models::AccountPending& plain,
                                                           const models::MasterKey& master) const {
  HV_ASSIGN_OR_RETURN(std::string json, models::AuthPendingEncode(plain));
  Result<models::Bytes> sealed = cipher_->Encrypt(PendingTextBytes(json), master.Epoch, master.Key);
  // Wiped before the result is checked, so a failed encryption leaves no plain document behind
  // either.
  models::WipeBuffer(json);
  if (!sealed.ok()) return sealed.error();
  // The copy keeps the remaining fields readable without the key; Open compares them with the
  // sealed ones through SameEnvelope.
  models::AccountPending stored = plain;
  stored.Sealed = true;
  models::WipeBuffer(stored.Token);
  models::WipeBuffer(stored.IdempotencyKey);
  models::WipeBuffer(stored.Body);
  // From here Body holds the encrypted document of the whole record, not the request body. A
  // stored record must therefore pass through Open before it is sent.
  stored.Body = *std::move(sealed);
  return stored;
}

Result<models::AccountPending> AccountPendingUseCase::Open(const models::AccountPending& stored,
                                                           const models::MasterKey& master) const {
  if (!stored.Sealed) return stored;
  const std::map<uint32_t, models::Key> keys{{master.Epoch, master.Key}};
  HV_ASSIGN_OR_RETURN(adapters::e2e::OwnerDocument opened,
                      cipher_->Decrypt(stored.Body, keys, {kPendingDocumentLimit, kPendingDocumentLimit}));
  // This is a view into the decrypted buffer, so decoding has to come before the wipe below.
  const std::string_view json(reinterpret_cast<const char*>(opened.Doc.JSON.data()), opened.Doc.JSON.size());
  Result<models::AccountPending> plain = models::AuthPendingDecode(json);
  models::WipeBuffer(opened.Doc.JSON);
  // Fields readable without the key that disagree with the sealed ones were
  // changed after sealing; the sealed record is not trusted then either.
  if (!plain.ok() || opened.Epoch != master.Epoch || !plain->SameEnvelope(stored)) {
    return consts::ErrKeyWrapsMismatch;
  }
  return plain;
}

Error AccountPendingUseCase::Stage(const models::AccountPendingStageRequest& request) {
  // Sealing comes before the gate is asked for, so an encoding or encryption error returns without
  // an admission and the lock does not cover the encryption.
  HV_ASSIGN_OR_RETURN(models::AccountPending sealed, Seal(request.Pending, request.Master));
  const models::AccountOperation& op = request.Operation;
  {
    HV_ASSIGN_OR_RETURN(GateRelease release, operation_->Admit(op, AccountAdmissionCheck));
    // The hold lasts to the end of this block. The library check and the write belong under the
    // same hold; AccountSending runs after it has ended.
    GateHold held(std::move(release));
    if (op.Library.Mode == models::LibraryModeProtected &&
        (!library_->Granted() || op.Library.Keys.AccountID != sealed.Keys.AccountID)) {
      // A registration (its account has no identifier yet) may protect a
      // library that its deleted account released.
      HV_ASSIGN_OR_RETURN(const bool released,
                          LibraryProtectionReleased(op.Context, *state_, op.Library, library_->Granted()));
      // With a library of account 7 that is not granted, a record for account 7 is refused even if
      // the protection was released; only a record with account 0 gets past, and only when it was
      // released.
      if (!released || sealed.Keys.AccountID != 0) return consts::ErrAccountChangedDuringKeyChange;
    }
    HV_RETURN_IF_ERROR(repository_->Stage(op.Context, sealed));
  }
  // Reached only once the record is stored, as each error above returns first.
  models::AccountSending(op.Context);
  return Error();
}

AccountPendingCommitOutcome AccountPendingUseCase::Committed(const Context& ctx, const models::AccountPending& plain,
                                                             const models::CredentialChangeResult& receipt,
                                                             const models::MasterKey& master) {
  // The outcome starts from the plain record and takes the new phase and receipt before anything
  // can fail, so the caller gets them even when Err is set.
  AccountPendingCommitOutcome out{plain, Error()};
  out.Pending.Phase = std::string(models::PendingPhaseServerCommitted);
  out.Pending.Receipt = receipt;
  Result<models::AccountPending> sealed = Seal(out.Pending, master);
  if (!sealed.ok()) {
    out.Err = sealed.error();
    return out;
  }
  out.Err = repository_->Advance(ctx.WithoutCancel(), *sealed);
  return out;
}

AccountPendingCommitOutcome AccountPendingUseCase::RecordCommit(const Context& ctx,
                                                                const models::AccountPendingCommitRequest& request) {
  return Committed(ctx, request.Pending, request.Receipt, request.Master);
}

Error AccountPendingUseCase::MutationRefusal(const Context& ctx, const models::AccountPending& plain, const Error& err) {
  const int64_t now = UnixSeconds(clock_->Now());
  // Tested before the other endings: here ErrOperationAuthorityLost replaces the service's error,
  // while below the error itself is kept. In both cases a failure to clear is joined to the
  // result.
  if (plain.AuthorityLost(err, now)) {
    return errors::Join(consts::ErrOperationAuthorityLost, repository_->Clear(ctx.WithoutCancel(), plain.ID));
  }
  if (EndsTheRequest(plain, err, now)) return errors::Join(err, repository_->Clear(ctx.WithoutCancel(), plain.ID));
  return err;
}

Error AccountPendingUseCase::Refusal(const Context& ctx, const models::AccountPending& pending, const Error& err) {
  return MutationRefusal(ctx, pending, err);
}

AccountResendOutcome AccountPendingUseCase::Resend(const Context& ctx, const models::AccountPending& plain,
                                                   const models::MasterKey& master) {
  // A receipt already held answers at once, without another exchange.
  if (plain.Receipt) return {*plain.Receipt, true, Error()};
  Result<models::CredentialChangeResult> receipt =
      ReadAccountReceipt(ctx, *send_, models::AccountAuthResponseDurable, plain);
  if (!receipt.ok()) {
    // The empty outcome means neither committed nor failed: the record stays stored, and the
    // caller has to find out from the service's key state.
    if (plain.Unresolved(receipt.error(), UnixSeconds(clock_->Now()))) return {};
    return {{}, false, MutationRefusal(ctx, plain, receipt.error())};
  }
  // A receipt that does not match is reported as not committed, and the record is neither advanced
  // nor cleared.
  if (!plain.MatchesReceipt(*receipt)) return {{}, false, consts::ErrAccountChangedDuringKeyChange};
  if (plain.Phase == models::PendingPhaseReadyToSend) {
    AccountPendingCommitOutcome recorded = Committed(ctx, plain, *receipt, master);
    // Committed stays true beside the error, because the service has applied the change and only
    // the local recording failed. Callers must look at both fields.
    if (recorded.Err) return {*receipt, true, errors::Make(consts::AccountCommitPendingError{recorded.Err})};
  }
  return {*receipt, true, Error()};
}

AccountInfoOutcome AccountPendingUseCase::PendingResult(const Context& ctx, const std::string& id, const Error& err,
                                                        models::AccountInfo info) {
  if (!err) return {std::move(info), Error()};
  Result<std::optional<models::AccountPending>> stored = repository_->Pending(ctx.WithoutCancel());
  Error joined = errors::Join(err, stored.error());
  // The ID comparison keeps a different stored record from marking this result as pending.
  if (stored.ok() && stored->has_value() && (*stored)->ID == id) {
    info.Status.Pending = true;
    if (info.Handle.empty()) info.Handle = (*stored)->Handle;
    // A cancelled request was left by the user, not lost by the network; an
    // error that already says the answer is unknown needs no second word.
    if (!errors::Is(err, context_errors::ErrCanceled) && !errors::Is(err, context_errors::ErrDeadlineExceeded) &&
        !errors::Is(err, consts::ErrRegistrationAnswerUnknown)) {
      joined = errors::Join(consts::ErrRegistrationAnswerUnknown, joined);
    }
  }
  return {std::move(info), joined};
}

// A failed read is returned as its own error, so the absence of a record is concluded only from a
// successful read.
Error RequireNoAccountPending(const Context& ctx, repositories::IAccountClientRepository& repository) {
  HV_ASSIGN_OR_RETURN(std::optional<models::AccountPending> stored, repository.Pending(ctx));
  return stored ? consts::ErrRegistrationAnswerUnknown : Error();
}

Result<models::CredentialChangeResult> ReadAccountReceipt(const Context& ctx, IAccountAuthRequestSendUseCase& send,
                                                          models::AccountAuthResponseMode mode,
                                                          const models::AccountPending& record) {
  std::optional<std::string> body;
  // An empty Body becomes a request with no body at all, not one with an empty string.
  if (!record.Body.empty()) body.emplace(record.Body.begin(), record.Body.end());
  const adapters::ClientRequest request =
      adapters::AuthRequest(record.Method, record.Path, record.Token, record.IdempotencyKey, std::move(body));
  return adapters::AuthReceiptResponse(send.Execute(ctx, request, mode));
}

// Unlike ReadAccountReceipt, this passes the body on as given, so an empty string and no body stay
// distinct. The response is dropped.
Error SendAccountRequest(const Context& ctx, IAccountAuthRequestSendUseCase& send, const std::string& method,
                         const std::string& path, models::AccountAuthResponseMode mode, std::string_view token,
                         std::string_view idempotency_key, std::optional<std::string> body) {
  return send.Execute(ctx, adapters::AuthRequest(method, path, token, idempotency_key, std::move(body)), mode).error();
}

// The result is still plain and must go through Stage to be stored. The caller supplies the
// idempotency key; the generator in `input` is used here only for the record's ID.
models::AccountPending AccountCredentialPending(int64_t auth_revision, std::string token,
                                                std::string idempotency_key, std::string handle, std::string method,
                                                const AccountCredentialPendingInput& input) {
  models::AccountPending p;
  p.Phase = std::string(models::PendingPhaseReadyToSend);
  p.ID = input.Keys.New();
  p.Generation = input.Operation.Generation;
  p.LibraryGeneration = input.Operation.Library.Generation;
  p.Handle = std::move(handle);
  p.Method = std::move(method);
  p.Path = input.Path;
  p.Token = std::move(token);
  p.IdempotencyKey = std::move(idempotency_key);
  p.Body = input.Body;
  // Keys and recovery generation describe the account after the change, not its present state.
  p.Keys = input.Expected.KeySet();
  p.AuthRevision = auth_revision;
  p.RecoveryGeneration = input.Expected.RecoveryGeneration;
  p.Purpose = input.Purpose;
  // Unix seconds, the same unit as the `now` that MutationRefusal and Resend pass to the record's
  // checks.
  p.StagedAt = UnixSeconds(input.Clock.Now());
  return p;
}

}  // namespace hollvane::usecases
