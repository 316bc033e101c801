/*
 * Decides whether a master key fits an account key set, and opens a set's password wrap into a key
 * that has passed the same decision. The check compares epochs first, then unwraps the secrets,
 * then derives the public key, so a plain epoch mismatch costs no cryptography.
 */
#include "core/usecases/account/account_master_key_check_use_case.h"

#include "core/data/adapters/primitives/compare.h"
#include "core/data/consts/errors.h"

namespace hollvane::usecases {

Error AccountMasterKeyCheckUseCase::Execute(const models::AccountKeySet& keys, const models::MasterKey& master) {
  if (master.Epoch != keys.KeyEpoch) return consts::ErrKeyWrapsMismatch;
  Result<adapters::e2e::SecretsUnwrap> secrets = kek_->UnwrapAccountSecrets(keys.Secrets, master.Key);
  // The wrap names an epoch of its own: with set and key both at epoch 3, a wrap that opens but
  // says 2 is refused here.
  if (!secrets.ok() || secrets->Epoch != master.Epoch) return consts::ErrKeyWrapsMismatch;
  const adapters::primitives::X25519PublicKey derived = hpke_->PublicKey(secrets->Secrets.X25519Private);
  // The secrets wipe themselves when `secrets` goes out of scope; drop them
  // now rather than after the comparison.
  secrets = consts::ErrKeyWrapsMismatch;
  // Lengths are compared first, so the byte comparison only runs on keys of equal size.
  if (keys.PublicKey.size() != derived.size() ||
      !adapters::primitives::ConstantTimeEqual(keys.PublicKey, derived)) {
    return consts::ErrKeyWrapsMismatch;
  }
  return Error();
}

Result<models::MasterKey> OpenAccountPassword(const adapters::e2e::IKekAdapter& kek,
                                              IAccountMasterKeyCheckUseCase& check, std::string_view password,
                                              const models::AccountKeySet& keys) {
  Result<adapters::e2e::PasswordUnwrap> opened = kek.UnwrapMasterWithPassword(keys.Password, password);
  if (!opened.ok()) return consts::ErrEncryptionPasswordWrong;
  models::MasterKey master{std::move(opened->Master), opened->Epoch};
  if (Error err = check.Execute(keys, master)) return err;
  return master;
}

}  // namespace hollvane::usecases
