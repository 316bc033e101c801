/*
 * Creates an account in two halves joined by a stored record. Begin fills an AccountRegistration
 * with fresh keys and words; Run checks the form, and Stage talks to the service, wraps the keys
 * and stores the finished final request. The pending use case then sends that request, whether it
 * was staged just now or by an earlier Execute. The registration's key_ ties the two halves
 * together: it holds the ID of the record that this registration staged, and is empty while there
 * is none.
 */
#include "core/usecases/account/account_register_use_case.h"

#include "core/data/adapters/account/auth_messages.h"
#include "core/data/consts/errors.h"
#include "core/data/models/library_access.h"
#include "core/data/models/secret_bytes.h"
#include "core/lib/time.h"
#include "core/usecases/account/opaque_state_guard.h"

namespace hollvane::usecases {

namespace {

// Also tells a registration's record from other stored requests: Run refuses to continue one with
// another path, such as the "/account/recovery" of a recovery key renewal.
constexpr char kRegisterFinishPath[] = "/register/finish";
// The three wraps, the key set and the master key given to the pending store all carry this epoch
// and have to agree on it.
constexpr uint32_t kFirstKeyEpoch = 1;

// The register/start answer is for a live attempt the finish can name.
bool RegisterAttemptUsable(const adapters::AuthAttempt& attempt, int64_t now) {
  // An attempt is dead from its expiry second on: with ExpiresAt at 1000, a now of 999 passes and
  // 1000 does not.
  return attempt.AttemptID.size() == 16 && now < attempt.ExpiresAt && attempt.Metadata.CredentialID.size() == 32 &&
         attempt.Metadata.AuthKeyID != 0;
}

}  // namespace

// Works on memory only: a record already in the repository stays there, but this registration can
// no longer continue it, because key_ is empty afterwards.
void AccountRegistration::Forget() {
  master_ = models::Key();
  secrets_.X25519Private = models::Key();
  secrets_.NameKey = models::Key();
  words_.Forget();
  Settle();
}

// The result is never null; a failure travels inside it as begin_err_. The repository is asked
// before any key is made, so a registration with a problem holds no keys or words.
std::shared_ptr<AccountRegistration> AccountRegisterUseCase::Begin() {
  auto registration = std::make_shared<AccountRegistration>();
  Result<std::optional<models::AccountPending>> stored = repository_->Pending(Context());
  if (!stored.ok()) {
    registration->begin_err_ = stored.error();
    return registration;
  }
  if (stored->has_value()) {
    registration->begin_err_ = consts::ErrRegistrationAnswerUnknown;
    return registration;
  }
  adapters::e2e::AccountKeys keys = kek_->NewAccountKeys();
  registration->master_ = std::move(keys.Master);
  registration->secrets_ = std::move(keys.Secrets);
  registration->words_ = NewRecoveryWords(*bip39_, *random_, keys.Recovery);
  // The words object was built from the recovery key and supplies it to Stage later, so this copy
  // is no longer needed.
  keys.Recovery = models::Key();
  return registration;
}

Result<PublicNameAvailability> AccountRegisterUseCase::CheckHandle(const Context& ctx, const std::string& handle) {
  Result<std::string> canonical = CanonicalAccountHandle(handle);
  if (!canonical.ok()) return PublicNameInvalid;
  // A canonical handle is made of letters, digits, "." and "_" only, all of
  // which stand in a URL path segment as they are.
  Result<contracts::HandleAvailabilityResponse> answer = adapters::AuthHandleAvailabilityResponse(
      send_->Execute(ctx, adapters::AuthRequest("GET", "/handles/" + *canonical, "", "", std::nullopt),
                     models::AccountAuthResponseCancelable));
  if (!answer.ok()) return answer.error();
  return answer->Available ? PublicNameAvailable : PublicNameTaken;
}

AccountInfoOutcome AccountRegisterUseCase::Execute(const Context& ctx, AccountRegistration& registration,
                                                   const AccountRegisterForm& form) {
  std::lock_guard<std::mutex> lock(mu_);
  return Run(ctx, registration, form);
}

AccountInfoOutcome AccountRegisterUseCase::Run(const Context& ctx, AccountRegistration& registration,
                                               const AccountRegisterForm& form) {
  // The checks up to the password need no service and no operation, so a bad form is refused
  // before either is involved.
  if (registration.begin_err_) return {{}, registration.begin_err_};
  Result<std::string> handle = CanonicalAccountHandle(form.Handle);
  if (!handle.ok()) return {{}, consts::ErrHandleInvalid};
  auto [signature, signature_ok] = models::NormalizeSignature(form.Signature);
  if (!signature_ok) return {{}, consts::ErrSignatureInvalid};
  // Takes the canonical handle and the normalised signature along with the password, so it has to
  // follow both checks above. Any verdict but PasswordStrong refuses.
  if (password_->Execute(form.Password, {*handle, signature}) != consts::PasswordStrong) {
    return {{}, consts::ErrEncryptionPasswordWeak};
  }

  Result<models::AccountOperation> op = operation_->Execute(ctx);
  if (!op.ok()) return {{}, op.error()};
  Result<std::optional<models::AccountPending>> stored = repository_->Pending(op->Context);
  if (!stored.ok()) return {{}, stored.error()};

  models::AccountPending record;
  if (stored->has_value()) {
    // Only this registration's own staged request is continued: the one
    // whose answer was lost is sent again, never a new registration.
    const models::AccountPending& s = **stored;
    // A registration begun after a restart has an empty key_, so it cannot take over an older
    // record even for the same handle. Changing the handle in the same wizard after staging is
    // refused too.
    if (s.Path != kRegisterFinishPath || s.Handle != *handle || registration.key_.empty() ||
        s.ID != registration.key_) {
      return {{}, consts::ErrRegistrationAnswerUnknown};
    }
    record = s;
  } else {
    // The words are asked for only before staging. A continued record already holds the wrap made
    // with them, so the answers are not looked at again.
    if (!registration.TypedBack(form.Answers)) return {{}, consts::ErrRecoveryWordsMismatch};
    if (Error err = CheckLibraryFree(op->Context, op->Library)) return {{}, err};
    // Another registration's record went away meanwhile: this one's no
    // longer stands for anything stored.
    registration.Settle();
    Result<models::AccountPending> staged = Stage(*op, registration, *handle, signature, form.Password);
    if (!staged.ok()) return {{}, staged.error()};
    record = *std::move(staged);
  }

  AccountInfoOutcome out = pending_->Continue({*op, record, form.Password}, nullptr);
  // After any other error key_ stays set, so the next Execute can match the stored record and
  // continue it. A taken handle lets go of the record but keeps keys and words, so the user can
  // pick another handle without writing down new words.
  if (errors::Is(out.Err, consts::ErrHandleTaken)) {
    // The store has cleared the record: the next try starts afresh.
    registration.Settle();
  } else if (!out.Err) {
    registration.Forget();
  }
  return out;
}

Error AccountRegisterUseCase::CheckLibraryFree(const Context& ctx, const models::LibraryAccess& library) {
  if (library.Mode == models::LibraryModeGuest) return {};
  // Without both collaborators a release cannot be established, so a library that is not a guest
  // one counts as held.
  if (library_ && state_) {
    HV_ASSIGN_OR_RETURN(const bool released,
                        LibraryProtectionReleased(ctx, *state_, library, library_->Granted()));
    if (released) return {};
  }
  return consts::ErrLibraryHeldByAccount;
}

Result<models::AccountPending> AccountRegisterUseCase::Stage(const models::AccountOperation& op,
                                                             AccountRegistration& registration,
                                                             const std::string& handle, const std::string& signature,
                                                             const std::string& password) {
  const Context& ctx = op.Context;
  models::SecretBytes password_bytes{std::string_view(password)};
  HV_ASSIGN_OR_RETURN(auto started, opaque_->RegistrationStart(handle, password_bytes.span()));
  password_bytes.Clear();
  // Declared after `started` so that it is destroyed first, while the state it points to still
  // exists.
  OpaqueStateGuard clear(started.first.get());

  HV_ASSIGN_OR_RETURN(std::string start_body, adapters::AuthRegisterStartBody(handle, started.second));
  HV_ASSIGN_OR_RETURN(adapters::AuthAttempt attempt,
                      adapters::AuthRegisterStartResponse(send_->Execute(
                          ctx, adapters::AuthRequest("POST", "/register/start", "", "", std::move(start_body)),
                          models::AccountAuthResponseCancelable)));
  // Comes before Finish, which works with the profile, salt and message of this answer.
  if (!RegisterAttemptUsable(attempt, UnixSeconds(clock_->Now()))) return consts::ErrRequestInvalid;
  HV_ASSIGN_OR_RETURN(models::Bytes opaque_record, started.first->Finish(ctx, attempt.Metadata.ProfileID,
                                                                         attempt.Metadata.KSFSalt, attempt.Message));

  models::AccountKeySet keys;
  const auto public_key = hpke_->PublicKey(registration.secrets_.X25519Private);
  keys.PublicKey.assign(public_key.begin(), public_key.end());
  keys.KeyEpoch = kFirstKeyEpoch;
  keys.KeysRevision = 1;
  // The master key is wrapped twice, under the password and under the recovery key, and the
  // account secrets once, under the master key. Either way in therefore reaches the same secrets,
  // and one wrap can be replaced without touching the others.
  HV_ASSIGN_OR_RETURN(keys.Password, kek_->WrapMasterWithPassword(registration.master_, kFirstKeyEpoch, password));
  // A reference into words_, not a copy: the words must not be forgotten before the public key
  // below is derived from it.
  const models::Key& recovery_key = registration.words_.Recovery();
  keys.Recovery = kek_->WrapMasterWithRecovery(registration.master_, kFirstKeyEpoch, recovery_key);
  keys.Secrets = kek_->WrapAccountSecrets(registration.secrets_, kFirstKeyEpoch, registration.master_);
  const auto recovery_public_key = recovery_->PublicKey(recovery_key);

  HV_ASSIGN_OR_RETURN(std::string finish_body,
                      adapters::AuthRegisterFinishBody(attempt.AttemptID, opaque_record, recovery_public_key, keys));

  models::AccountPending plain;
  // ID is what Run later compares with key_; the idempotency key is a separate value meant for the
  // request.
  plain.ID = idempotency_->New();
  plain.IdempotencyKey = idempotency_->New();
  plain.Generation = op.Generation;
  plain.LibraryGeneration = op.Library.Generation;
  plain.Handle = handle;
  plain.Signature = signature;
  plain.Method = "POST";
  plain.Path = kRegisterFinishPath;
  // The finished body is kept whole because it cannot be rebuilt: the OPAQUE state behind
  // opaque_record is cleared when this function returns.
  plain.Body = models::BytesOf(finish_body);
  plain.Keys = std::move(keys);
  // Both counters start at 1, like KeysRevision above; a first recovery key renewal takes each of
  // the three to 2.
  plain.AuthRevision = 1;
  plain.RecoveryGeneration = 1;
  HV_RETURN_IF_ERROR(pending_->Stage({op, plain, models::MasterKey{registration.master_, kFirstKeyEpoch}}));

  // Set only once the record is stored. If staging fails, the registration stays settled and the
  // next Execute starts from "/register/start" again.
  registration.body_ = plain.Body;
  registration.key_ = plain.ID;
  return plain;
}

}  // namespace hollvane::usecases
