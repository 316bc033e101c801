// Key hierarchy and key wraps of the end-to-end encrypted account.
//
// The account service keeps only fixed-size wraps of the keys made here:
//
//   password wrap, 88 bytes (version 1, kind 1):
//     0   1  version, 1            8  16  Argon2id salt
//     1   1  kind, 1               24  4  epoch of the master key
//     2   4  Argon2id memory KiB   28 12  nonce
//     6   1  Argon2id iterations   40 48  sealed master key (32 + tag)
//     7   1  Argon2id lanes
//
//   epoch wraps (version 1): version 1, kind, epoch (4), nonce (12), sealed
//     kind 2  recovery wrap        66 bytes  master key under derive("recovery-wrap", recovery key)
//     kind 3  secrets wrap         98 bytes  X25519Private, NameKey under derive("account-secrets", master)
//     kind 4  previous master      66 bytes  previous master under derive("previous-master", new master);
//                                            the epoch is the previous key's
//
//   previous-master wrap, second layout, 66 bytes (no epoch: readers take
//   the key set's epoch minus one):
//     0   1  layout mark, 5        18 32  previous master key, AES-256-CTR
//     1   1  reserved, 0           50 16  Poly1305 tag over bytes 0 to 49
//     2  16  IV, random
//
// Integers are big-endian. A wrong password and a damaged wrap give the same
// AuthError. No unwrap hands out key material with an error.
//
// Thread safety: the adapter holds no mutable state and may be used from
// several threads at once. Blocking: every password stretching holds the
// key-stretching lock for its whole run (waiting for it without a deadline),
// so at most one Argon2id derivation runs in the process at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "core/data/adapters/async/async_adapter.h"
#include "core/data/adapters/e2e/format.h"
#include "core/data/models/account.h"
#include "core/data/models/key.h"
#include "core/data/models/secret_bytes.h"
#include "core/lib/result.h"

namespace hollvane::adapters::e2e {

// Argon2id (RFC 9106, version 0x13): password, salt, passes, memory in KiB,
// lanes (threads), output length.
using Argon2idFunc = std::function<Result<models::SecretBytes>(
    std::span<const uint8_t> password, std::span<const uint8_t> salt, uint32_t time, uint32_t memory_kib,
    uint8_t threads, uint32_t key_length)>;

// The standard function, over libargon2.
Argon2idFunc StandardArgon2id();

// What WrapMasterWithPassword always writes: 256 MiB, 3 passes, 4 lanes.
inline constexpr models::Argon2idParams kPasswordParams{262144, 3, 4};

struct AccountKeys {
  models::Key Master;
  models::Key Recovery;
  models::AccountSecrets Secrets;
};

struct EpochKey {
  models::Key Key;
  uint32_t Epoch = 0;
};

struct PasswordUnwrap {
  models::Key Master;
  uint32_t Epoch = 0;
  models::Argon2idParams Params;  // as read from the wrap
};

struct SecretsUnwrap {
  models::AccountSecrets Secrets;
  uint32_t Epoch = 0;
};

class IKekAdapter {
 public:
  virtual ~IKekAdapter() = default;

  // The key-encryption key of the second-layout previous-master wrap.
  virtual models::Key DerivePreviousMasterKEK(const models::Key& new_master) const = 0;
  // Drawn in this order: master, recovery, X25519Private, NameKey.
  virtual AccountKeys NewAccountKeys() const = 0;
  virtual models::Key NewMasterKey() const = 0;
  virtual models::Argon2idParams PasswordParams() const = 0;

  virtual Result<SecretsUnwrap> UnwrapAccountSecrets(std::span<const uint8_t> wrap,
                                                     const models::Key& master) const = 0;
  virtual Result<PasswordUnwrap> UnwrapMasterWithPassword(std::span<const uint8_t> wrap,
                                                          std::string_view password) const = 0;
  virtual Result<EpochKey> UnwrapMasterWithRecovery(std::span<const uint8_t> wrap,
                                                    const models::Key& recovery) const = 0;
  // Either layout; the epoch is 0 for the second one.
  virtual Result<EpochKey> UnwrapPreviousMaster(std::span<const uint8_t> wrap,
                                                const models::Key& new_master) const = 0;
  virtual Result<models::Key> UnwrapPreviousMasterV2(std::span<const uint8_t> wrap,
                                                     const models::Key& new_master) const = 0;

  virtual models::Bytes WrapAccountSecrets(const models::AccountSecrets& secrets, uint32_t epoch,
                                           const models::Key& master) const = 0;
  // Always with kPasswordParams. Fails only when Argon2id cannot run (it
  // could not get its memory).
  virtual Result<models::Bytes> WrapMasterWithPassword(const models::Key& master, uint32_t epoch,
                                                       std::string_view password) const = 0;
  virtual models::Bytes WrapMasterWithRecovery(const models::Key& master, uint32_t epoch,
                                               const models::Key& recovery) const = 0;
  virtual models::Bytes WrapPreviousMaster(const models::Key& previous, uint32_t previous_epoch,
                                           const models::Key& new_master) const = 0;
  virtual models::Bytes WrapPreviousMasterV2(const models::Key& previous, const models::Key& new_master) const = 0;
};

// Fails with the prefix rule, then "e2e: no source of randomness",
// "e2e: no Argon2id" and "e2e: no async adapter", in that order.
Result<std::shared_ptr<IKekAdapter>> NewKekAdapter(std::string prefix,
                                                   std::shared_ptr<primitives::IRandomSource> random,
                                                   Argon2idFunc argon2id, std::shared_ptr<IAsyncAdapter> lock);

}  // namespace hollvane::adapters::e2e
