// Registers an account at the fake account service through the real OPAQUE
// exchange, so that a later sign-in with the password succeeds, and gives it
// the keys of a fresh hierarchy at epoch 1. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/data/adapters/auth_messages.h"
#include "core/data/adapters/opaque/opaque_client_adapter.h"
#include "core/usecases/account_auth_request_send_use_case.h"
#include "testing/account_key_hierarchy.h"
#include "testing/fake_account_service.h"

namespace hollvane::testing {

// The service's account `handle` now holds `h`'s keys (its credential
// unchanged), as a change made on another device leaves it.
inline void PutFakeAccountKeys(FakeAccountService& service, const std::string& handle, const AccountKeyHierarchy& h) {
  FakeAccount a = *service.Account(handle);
  a.KeyEpoch = h.Keys.KeyEpoch;
  a.KeysRevision = h.Keys.KeysRevision;
  a.PublicKey = h.Keys.PublicKey;
  a.PasswordWrap = h.Keys.Password;
  a.RecoveryWrap = h.Keys.Recovery;
  a.SecretsWrap = h.Keys.Secrets;
  a.PreviousMasterWrap = h.Keys.PreviousMaster;
  service.UpdateAccount(a);
}

inline AccountKeyHierarchy RegisterFakeAccount(FakeAccountService& service, usecases::IAccountAuthRequestSendUseCase& send,
                                               adapters::opaque::IOpaqueClientAdapter& opaque,
                                               const AccountKeyCrypto& crypto, const std::string& handle,
                                               const std::string& password) {
  auto started = opaque.RegistrationStart(handle, models::TextBytes(password)).value();
  const std::string start_body = adapters::AuthRegisterStartBody(handle, started.second).value();
  adapters::AuthAttempt attempt =
      adapters::AuthRegisterStartResponse(
          send.Execute(Context(), adapters::AuthRequest("POST", "/register/start", "", "", start_body),
                       models::AccountAuthResponseCancelable))
          .value();
  const models::Bytes record =
      started.first->Finish(Context(), attempt.Metadata.ProfileID, attempt.Metadata.KSFSalt, attempt.Message).value();
  AccountKeyHierarchy h = MakeAccountKeyHierarchy(crypto, password, 0, 1, 1);
  const std::string finish_body =
      adapters::AuthRegisterFinishBody(attempt.AttemptID, record, models::Bytes(32, 9), h.Keys).value();
  EXPECT_TRUE(adapters::AuthReceiptResponse(
                  send.Execute(Context(), adapters::AuthRequest("POST", "/register/finish", "", "reg-" + handle,
                                                                finish_body),
                               models::AccountAuthResponseCancelable))
                  .ok());
  h.Keys.AccountID = service.Account(handle)->ID;
  PutFakeAccountKeys(service, handle, h);
  return h;
}

}  // namespace hollvane::testing
