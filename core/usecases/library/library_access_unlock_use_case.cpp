/*
 * Opens a protected library by password or recovery phrase, or puts an account's keys in place as
 * its protection. Unlock and recovery share one path: Begin hands out an attempt number and the
 * record, the master key is unwrapped and checked against the record's key set, and Publish grants
 * access if the attempt still stands. Accept instead compares and replaces the record inside one
 * call under the gate's lock.
 */
#include "core/usecases/library/library_access_unlock_use_case.h"

#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"

namespace hollvane::usecases {

namespace {

bool PrintableAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// A damaged or newer wrap says so; anything else is a key that did not fit.
Error UnwrapFailure(const Error& err, const Error& wrong) {
  if (errors::As<consts::FormatError>(err)) return err;
  return wrong;
}

}  // namespace

Error LibraryAccessUnlockUseCase::Execute(const Context& ctx, int64_t generation, std::string_view password) {
  // Checked before Begin, so a refused password does not void an attempt that is already running.
  if (!PrintableAscii(password)) return consts::ErrEncryptionPasswordCharacters;
  Result<LibraryAccessReadUseCase::Begun> begun = access_->Begin(ctx, generation);
  if (!begun.ok()) return begun.error();
  Result<adapters::e2e::PasswordUnwrap> opened = kek_->UnwrapMasterWithPassword(begun->Access.Keys.Password, password);
  if (!opened.ok()) return UnwrapFailure(opened.error(), consts::ErrEncryptionPasswordWrong);
  // The epoch is the one found in the wrap, not the key set's KeyEpoch, so the check below can
  // notice that the two differ.
  const models::MasterKey master{std::move(opened->Master), opened->Epoch};
  if (Error err = check_->Execute(begun->Access.Keys, master)) return err;
  // The attempt number dates from before the slow unwrapping; a Cancel, Lock or Close in between
  // makes Publish refuse.
  return access_->Publish(ctx, begun->Attempt, begun->Access, master);
}

Error LibraryAccessRecoverUseCase::Execute(const Context& ctx, int64_t generation, std::string_view phrase) {
  Result<LibraryAccessReadUseCase::Begun> begun = access_->Begin(ctx, generation);
  if (!begun.ok()) return begun.error();
  Result<models::Key> recovery = bip39_->ParsePhrase(phrase);
  if (!recovery.ok()) return recovery.error();
  Result<adapters::e2e::EpochKey> opened = kek_->UnwrapMasterWithRecovery(begun->Access.Keys.Recovery, *recovery);
  if (!opened.ok()) return UnwrapFailure(opened.error(), consts::ErrRecoveryPhraseWrong);
  const models::MasterKey master{std::move(opened->Key), opened->Epoch};
  if (Error err = check_->Execute(begun->Access.Keys, master)) return err;
  return access_->Publish(ctx, begun->Attempt, begun->Access, master);
}

Result<bool> LibraryProtectionReleased(const Context& ctx, repositories::IAppStateRepository& state,
                                       const models::LibraryAccess& stored, bool granted) {
  // These tests come before the state read, so a library that is not open gets false even when
  // app_state cannot be read.
  if (!granted || stored.Mode != models::LibraryModeProtected || stored.Keys.AccountID <= 0) return false;
  HV_ASSIGN_OR_RETURN(repositories::AppStateValue deleted, state.Get(ctx, kAccountDeletedKey));
  // Compared as text: for account 7 the value "7" matches, "8" and "07" do not.
  return deleted.found && deleted.value == std::to_string(stored.Keys.AccountID);
}

Error LibraryAccessAcceptUseCase::Execute(const Context& ctx, int64_t generation, const models::AccountKeySet& keys,
                                          const models::MasterKey& master) {
  if (Error err = check_->Execute(keys, master)) return err;
  // The callback runs with the gate's mutex held, so granted, held and the stored record are
  // judged together. It must not call a gate method that locks, such as Granted, because
  // std::mutex is not recursive; Repository takes no lock.
  return access_->Accept(
      [&](bool granted, const models::MasterKey& held) -> Error {
        repositories::ILibraryAccessRepository& repo = access_->Repository();
        Result<models::LibraryAccess> stored = repo.Read(ctx);
        if (!stored.ok()) return stored.error();
        if (stored->Generation != generation) return consts::ErrLibraryAccessChanged;
        bool released = false;
        if (stored->Mode == models::LibraryModeProtected && state_) {
          HV_ASSIGN_OR_RETURN(released, LibraryProtectionReleased(ctx, *state_, *stored, granted));
        }
        if (stored->Mode == models::LibraryModeProtected && !released) {
          // With account 7 stored at revision 1, epoch 1, and the library open: revision 0 is
          // refused, revision 1 passes if the set is identical, and revision 2 goes on to the held
          // key check.
          const models::AccountKeySet& old = stored->Keys;
          if (old.AccountID != keys.AccountID || keys.KeysRevision < old.KeysRevision ||
              keys.KeyEpoch < old.KeyEpoch || !granted ||
              (keys.KeysRevision == old.KeysRevision && !keys.Equal(old))) {
            return consts::ErrLibraryAccessChanged;
          }
          // Within one epoch the held key must still open the new set; a
          // higher epoch brings a key the check above already proved.
          if (keys.KeyEpoch == old.KeyEpoch) {
            if (Error err = check_->Execute(keys, held)) return err;
          }
        }
        // Last stop before the write: a context cancelled by now leaves the stored record as it
        // was.
        if (Error err = ctx.Err()) return err;
        Result<models::LibraryAccess> replaced = repo.Replace(ctx, generation, keys);
        if (!replaced.ok()) return replaced.error();
        return Error();
      },
      master);
}

}  // namespace hollvane::usecases
