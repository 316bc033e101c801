// The account as the screens see it, and the holders of its keys.
//
// `MasterKey` and `AccountSecrets` hold key material in `Key` values, which
// wipe themselves; both print only redacted. A master key is never written to
// disk as it is: only its wraps are stored.
//
// Thread safety: plain values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/data/models/bytes.h"
#include "core/data/models/key.h"
#include "core/data/models/redacted.h"
#include "core/lib/result.h"

namespace hollvane::models {

// The key epoch and keys revision that the service reports for the account.
struct KeyVersion {
  uint32_t Epoch = 0;
  int64_t Revision = 0;
  friend bool operator==(const KeyVersion&, const KeyVersion&) = default;
};

// The account master key with its epoch.
struct MasterKey {
  models::Key Key;
  uint32_t Epoch = 0;

  HV_REDACTED_TEXT(MasterKey)
};

// The 64 bytes inside the secrets wrap: the account's X25519 private key and
// the name key from which backup object names are made.
struct AccountSecrets {
  models::Key X25519Private;
  models::Key NameKey;

  HV_REDACTED_TEXT(AccountSecrets)
};

// The flags that the account read sets on an AccountInfo.
struct AccountStatus {
  bool SignedIn = false;       // a session exists and the service returned the account
  bool Unlocked = false;       // this machine holds the master key at the service's epoch
  bool Kept = false;           // the keyring keeps the session across runs
  std::string Signature;       // the user's signature text ("account_signature")
  bool Pending = false;        // an unfinished account request waits in the pending store
  bool EpochMismatch = false;  // the master key held here is older than the service's
  uint32_t MismatchEpoch = 0;  // the service's key epoch when EpochMismatch is set
  friend bool operator==(const AccountStatus&, const AccountStatus&) = default;
};

// The summary of the signed-in account that use cases hand to the screens.
struct AccountInfo {
  int64_t ID = 0;
  std::string Handle;
  Bytes PublicKey;
  models::KeyVersion KeyVersion;
  AccountStatus Status;

  // A known account, as opposed to none.
  bool IsPresent() const { return ID > 0; }
  friend bool operator==(const AccountInfo&, const AccountInfo&) = default;
};

// Builds the summary from the service's account answer. Fails with
// "account: invalid account_id or key_epoch" when `id` is not above 0 or the
// key epoch does not fit 32 bits.
Result<AccountInfo> NewAccountInfo(int64_t id, std::string handle, Bytes public_key, uint64_t key_epoch,
                                   int64_t keys_revision);

// The rule for the user's signature text: NFKC, trimmed of white space, at
// most 64 code points and no control character (U+0000-U+001F, U+007F-U+009F).
// The empty text is accepted; text that is not valid UTF-8 is not.
std::pair<std::string, bool> NormalizeSignature(std::string_view text);

}  // namespace hollvane::models
