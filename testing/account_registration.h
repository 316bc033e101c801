// An account registered at the fake account service through the real OPAQUE
// registration exchange, so that its password signs it in, holding the keys
// of a fresh hierarchy at epoch 1.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/data/adapters/account/auth_messages.h"
#include "core/data/adapters/opaque/opaque_client_adapter.h"
#include "core/usecases/account/account_auth_request_send_use_case.h"
#include "testing/account_key_hierarchy.h"
#include "testing/fake_account_service.h"

namespace hollvane::testing {

// `account` holding `keys` instead of its own (its credential unchanged).
inline FakeAccount FakeAccountWithKeys(FakeAccount account, const models::AccountKeySet& keys) {
  account.KeyEpoch = keys.KeyEpoch;
  account.KeysRevision = keys.KeysRevision;
  account.PublicKey = keys.PublicKey;
  account.PasswordWrap = keys.Password;
  account.RecoveryWrap = keys.Recovery;
  account.SecretsWrap = keys.Secrets;
  account.PreviousMasterWrap = keys.PreviousMaster;
  return account;
}

// The service's account `handle` now holds `keys` (its credential unchanged).
inline void PutFakeAccountKeys(FakeAccountService& service, const std::string& handle,
                               const models::AccountKeySet& keys) {
  service.UpdateAccount(FakeAccountWithKeys(*service.Account(handle), keys));
}

// An account with a real OPAQUE credential, registered through the
// authentication path with the given key set and recovery public key, as
// the service stored it; a failed step fails the test.
inline FakeAccount SignUpWithOpaque(usecases::IAccountAuthRequestSendUseCase& auth,
                                    adapters::opaque::IOpaqueClientAdapter& opaque, FakeAccountService& service,
                                    const std::string& handle, const std::string& password,
                                    const models::AccountKeySet& keys, const models::Bytes& recovery_public_key) {
  auto started = opaque.RegistrationStart(handle, models::TextBytes(password));
  EXPECT_TRUE(started.ok());
  if (!started.ok()) return {};
  const std::string start_body = adapters::AuthRegisterStartBody(handle, started->second).value();
  auto attempt = adapters::AuthRegisterStartResponse(
      auth.Execute(Context(), adapters::AuthRequest("POST", "/register/start", "", "", start_body),
                   models::AccountAuthResponseCancelable));
  EXPECT_TRUE(attempt.ok());
  if (!attempt.ok()) return {};
  auto record = started->first->Finish(Context(), attempt->Metadata.ProfileID, attempt->Metadata.KSFSalt,
                                       attempt->Message);
  EXPECT_TRUE(record.ok());
  if (!record.ok()) return {};
  const std::string finish_body =
      adapters::AuthRegisterFinishBody(attempt->AttemptID, *record, recovery_public_key, keys).value();
  EXPECT_TRUE(adapters::AuthReceiptResponse(
                  auth.Execute(Context(),
                               adapters::AuthRequest("POST", "/register/finish", "", "signup-" + handle, finish_body),
                               models::AccountAuthResponseCancelable))
                  .ok());
  return service.Account(handle).value_or(FakeAccount{});
}

inline AccountKeyHierarchy RegisterFakeAccount(FakeAccountService& service,
                                               usecases::IAccountAuthRequestSendUseCase& auth,
                                               adapters::opaque::IOpaqueClientAdapter& opaque,
                                               const AccountKeyCrypto& crypto, const std::string& handle,
                                               const std::string& password) {
  AccountKeyHierarchy h = MakeAccountKeyHierarchy(crypto, password, 0, 1, 1);
  h.Keys.AccountID = SignUpWithOpaque(auth, opaque, service, handle, password, h.Keys, models::Bytes(32, 9)).ID;
  PutFakeAccountKeys(service, handle, h.Keys);
  return h;
}

}  // namespace hollvane::testing
