// An account registered at the fake account service through the real OPAQUE
// registration exchange, so that its password signs it in, holding the keys
// of a fresh hierarchy at epoch 1.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/data/adapters/auth_messages.h"
#include "core/data/adapters/opaque/opaque_client_adapter.h"
#include "core/usecases/account_auth_request_send_use_case.h"
#include "testing/account_key_hierarchy.h"
#include "testing/fake_account_service.h"

namespace hollvane::testing {

// The service's account `handle` now holds `keys` (its credential unchanged).
inline void PutFakeAccountKeys(FakeAccountService& service, const std::string& handle,
                               const models::AccountKeySet& keys) {
  FakeAccount a = *service.Account(handle);
  a.KeyEpoch = keys.KeyEpoch;
  a.KeysRevision = keys.KeysRevision;
  a.PublicKey = keys.PublicKey;
  a.PasswordWrap = keys.Password;
  a.RecoveryWrap = keys.Recovery;
  a.SecretsWrap = keys.Secrets;
  a.PreviousMasterWrap = keys.PreviousMaster;
  service.UpdateAccount(a);
}

inline AccountKeyHierarchy RegisterFakeAccount(FakeAccountService& service,
                                               usecases::IAccountAuthRequestSendUseCase& auth,
                                               adapters::opaque::IOpaqueClientAdapter& opaque,
                                               const AccountKeyCrypto& crypto, const std::string& handle,
                                               const std::string& password) {
  auto started = opaque.RegistrationStart(handle, models::TextBytes(password)).value();
  const std::string start_body = adapters::AuthRegisterStartBody(handle, started.second).value();
  adapters::AuthAttempt attempt =
      adapters::AuthRegisterStartResponse(
          auth.Execute(Context(), adapters::AuthRequest("POST", "/register/start", "", "", start_body),
                       models::AccountAuthResponseCancelable))
          .value();
  const models::Bytes record =
      started.first->Finish(Context(), attempt.Metadata.ProfileID, attempt.Metadata.KSFSalt, attempt.Message).value();
  AccountKeyHierarchy h = MakeAccountKeyHierarchy(crypto, password, 0, 1, 1);
  const std::string finish_body =
      adapters::AuthRegisterFinishBody(attempt.AttemptID, record, models::Bytes(32, 9), h.Keys).value();
  EXPECT_TRUE(adapters::AuthReceiptResponse(
                  auth.Execute(Context(), adapters::AuthRequest("POST", "/register/finish", "", "reg-" + handle,
                                                                finish_body),
                               models::AccountAuthResponseCancelable))
                  .ok());
  h.Keys.AccountID = service.Account(handle)->ID;
  PutFakeAccountKeys(service, handle, h.Keys);
  return h;
}

}  // namespace hollvane::testing
