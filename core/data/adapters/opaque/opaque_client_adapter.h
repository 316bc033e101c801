// The client side of OPAQUE password authentication against the account
// service: the registration request and record of a new credential, the first
// and third login messages of a sign-in, and the same login bound to one
// action binding for a reauthentication. The password never leaves the
// process; the export and session keys are wiped as soon as an exchange
// yields them.
//
// Configuration (fixed): OPRF ristretto255-SHA512, ristretto255, SHA-512,
// HKDF-SHA-512, HMAC-SHA-512; key stretching Argon2id with 3 passes, 256 MiB,
// 4 lanes, 64 bytes, salted with the credential's 16-byte KSF salt; context
// "hollvane/auth/v1" (reauthentication: the binding's 56-byte context); client
// identity the handle, server identity the origin; credential profile 1 only.
//
// An exchange starts with a Start, is consumed by its first Finish whatever
// the outcome, or by Clear, and is never reused. Every Finish takes the
// key-stretching lock with the caller's context, so at most one Argon2id run
// happens in the process at a time, shared with the password key wraps.
//
// Thread safety: the adapter may be used from any thread. Each exchange has
// its own lock, held for the whole of Finish; Clear waits for a running
// Finish. Nothing here starts a thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/data/adapters/async/async_adapter.h"
#include "core/data/adapters/e2e/kek_adapter.h"
#include "core/data/models/action_target.h"
#include "core/data/models/bytes.h"
#include "core/data/models/key.h"
#include "core/lib/context.h"
#include "core/lib/result.h"

namespace hollvane::adapters::opaque {

// "hollvane/auth/v1".
inline constexpr std::string_view kDefaultOpaqueContext = "hollvane/auth/v1";
inline constexpr uint16_t kOpaqueProfile = 1;
inline constexpr size_t kKsfSaltSize = 16;

class IRegistration {
 public:
  virtual ~IRegistration() = default;
  // The 192-byte registration record.
  virtual Result<models::Bytes> Finish(const Context& ctx, uint16_t profile_id, std::span<const uint8_t> ksf_salt,
                                       std::span<const uint8_t> registration_response) = 0;
  virtual void Clear() = 0;
};

class ILogin {
 public:
  virtual ~ILogin() = default;
  // The 64-byte KE3.
  virtual Result<models::Bytes> Finish(const Context& ctx, uint16_t profile_id, std::span<const uint8_t> ksf_salt,
                                       std::span<const uint8_t> ke2) = 0;
  virtual void Clear() = 0;
};

class IReauthentication {
 public:
  virtual ~IReauthentication() = default;
  // The login's Finish with the binding's profile id and KSF salt.
  virtual Result<models::Bytes> Finish(const Context& ctx, std::span<const uint8_t> ke2) = 0;
  virtual void Clear() = 0;
};

template <class T>
using Started = std::pair<std::unique_ptr<T>, models::Bytes>;

// Errors of the Starts: OpaqueFormatError "handle" (not a canonical handle)
// or "password" (not 1 to 128 bytes from 0x20 to 0x7E); ErrOpaqueUnavailable.
// ReauthStart: ErrRequestInvalid for a binding of another origin or one that
// fails validation, and creates no exchange then.
// Errors of Finish: ErrOpaqueStateConsumed; OpaqueFormatError "profile_id",
// "ksf_salt", "registration_response" or "ke2"; the context's error while
// waiting for the lock or when it ended during the run; ErrOpaqueUnavailable
// (registration) or ErrOpaqueCredentialsInvalid (login) when the
// finalisation fails.
class IOpaqueClientAdapter {
 public:
  virtual ~IOpaqueClientAdapter() = default;
  virtual Result<Started<IRegistration>> RegistrationStart(std::string_view handle,
                                                           std::span<const uint8_t> password) = 0;
  virtual Result<Started<ILogin>> LoginStart(std::string_view handle, std::span<const uint8_t> password) = 0;
  virtual Result<Started<IReauthentication>> ReauthStart(const models::ActionBinding& binding,
                                                         std::span<const uint8_t> password) = 0;
};

// The key stretching of the exchanges; the program uses the defaults.
struct OpaqueStretchOptions {
  e2e::Argon2idFunc Argon2id;                     // absent: e2e::StandardArgon2id()
  models::Argon2idParams Params = e2e::kPasswordParams;
};

// `origin`: the account service's origin (AuthOrigin::ValidTransport), else
// OpaqueFormatError "origin"; `async`: the key-stretching lock, else
// OpaqueFormatError "async_adapter".
Result<std::shared_ptr<IOpaqueClientAdapter>> NewOpaqueClientAdapter(std::string origin,
                                                                     std::shared_ptr<IAsyncAdapter> async,
                                                                     OpaqueStretchOptions stretch = {});

}  // namespace hollvane::adapters::opaque
