// An account of the fake account service with a real OPAQUE credential, so
// that reauthentications and credential changes against it run the whole
// exchange: register/start and register/finish through the authentication
// path, with the given key set and recovery public key.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/data/adapters/auth_messages.h"
#include "core/data/adapters/opaque/opaque_client_adapter.h"
#include "core/data/models/account_key_set.h"
#include "core/data/models/bytes.h"
#include "core/usecases/account_auth_request_send_use_case.h"
#include "testing/fake_account_service.h"

namespace hollvane::testing {

// The account as the service stored it; a failed step fails the test.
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

}  // namespace hollvane::testing
