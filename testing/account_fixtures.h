// Well-formed account records for tests: key cells of each kind at a chosen
// epoch, a protected key set, and a sealed pending request that passes its
// envelope check. Tests change one field at a time from these.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/data/models/account_key_set.h"
#include "core/data/models/account_pending.h"
#include "core/data/models/action_target.h"
#include "core/data/models/recovery_target.h"
#include "core/data/models/bytes.h"

namespace hollvane::testing {

// A key cell of kind 1 to 4 at `epoch`: format byte 1, the kind, the epoch at
// its offset, and filler bytes `fill` elsewhere.
inline models::Bytes KeyCell(uint8_t kind, uint32_t epoch, uint8_t fill = 0xA5) {
  const size_t size = kind == 1 ? 88 : kind == 3 ? 98 : 66;
  const size_t at = kind == 1 ? 24 : 2;
  models::Bytes cell(size, fill);
  cell[0] = 1;
  cell[1] = kind;
  cell[at] = static_cast<uint8_t>(epoch >> 24);
  cell[at + 1] = static_cast<uint8_t>(epoch >> 16);
  cell[at + 2] = static_cast<uint8_t>(epoch >> 8);
  cell[at + 3] = static_cast<uint8_t>(epoch);
  return cell;
}

// The second form of the previous-master wrap: 66 bytes beginning 5, 0.
inline models::Bytes PreviousMasterSecondForm(uint8_t second = 0) {
  models::Bytes cell(66, 0x3C);
  cell[0] = 5;
  cell[1] = second;
  return cell;
}

inline models::AccountKeySet ProtectedKeySet(int64_t account = 7, uint32_t epoch = 1, int64_t revision = 3) {
  models::AccountKeySet keys;
  keys.AccountID = account;
  keys.PublicKey = models::Bytes(32, 0x11);
  keys.KeyEpoch = epoch;
  keys.KeysRevision = revision;
  keys.Password = KeyCell(1, epoch);
  keys.Recovery = KeyCell(2, epoch);
  keys.Secrets = KeyCell(3, epoch);
  return keys;
}

// A stored password change waiting for its answer.
inline models::AccountPending SealedPasswordChange() {
  models::AccountPending p;
  p.Sealed = true;
  p.ID = "op-1";
  p.Generation = 2;
  p.LibraryGeneration = 4;
  p.Handle = "ann.lee";
  p.Method = "POST";
  p.Path = "/credentials/commit";
  p.Body = models::BytesOf("sealed-bytes");
  p.Keys = ProtectedKeySet(7, 2, 5);
  p.AuthRevision = 9;
  p.RecoveryGeneration = 1;
  p.Purpose = 1;
  p.Phase = std::string(models::PendingPhaseReadyToSend);
  p.StagedAt = 1'700'000'000;
  return p;
}

inline models::OpaqueMetadata ValidOpaqueMetadata() {
  return models::OpaqueMetadata{1, models::Bytes(32, 1), 3, models::Bytes(16, 2)};
}

// A complete new credential and key set at epoch 2 without a previous-master
// wrap: 88-, 66- and 98-byte wraps, so its transcript is 600 bytes.
inline models::RecoveryTarget ValidKeySet(int64_t recovery_generation) {
  models::RecoveryTarget t;
  t.ProfileID = 1;
  t.CredentialID = models::Bytes(32, 1);
  t.KSFSalt = models::Bytes(16, 2);
  t.Record = models::Bytes(192, 3);
  t.PublicKey = models::Bytes(32, 4);
  t.KeyEpoch = 2;
  t.PasswordWrap = KeyCell(1, 2);
  t.RecoveryWrap = KeyCell(2, 2);
  t.SecretsWrap = KeyCell(3, 2);
  t.RecoveryPublicKey = models::Bytes(32, 5);
  t.RecoveryGeneration = recovery_generation;
  return t;
}

// A target of `purpose` with its own, valid part.
inline models::ActionTarget ValidActionTarget(models::ActionPurpose purpose) {
  using namespace models;
  ActionTarget t;
  t.Purpose = purpose;
  t.AccountID = 7;
  t.AuthRevision = 4;
  t.KeysRevision = 5;
  t.ExpectedRecoveryGeneration = 1;
  switch (purpose.Value) {
    case 1: {
      auto p = std::make_shared<ActionPasswordTarget>();
      p->OperationID.fill(9);
      p->Metadata = ValidOpaqueMetadata();
      p->Record = Bytes(192, 1);
      p->PasswordWrap = KeyCell(1, 1);
      t.Password = p;
      break;
    }
    case 3:
      t.Recovery = std::make_shared<ActionRecoveryTarget>(ActionRecoveryTarget{KeyCell(2, 1), Bytes(32, 6), 2});
      break;
    case 4: {
      auto p = std::make_shared<ActionStartOverTarget>();
      p->OperationID.fill(8);
      p->AuthKeyID = 3;
      p->KeySet = ValidKeySet(2);
      p->ConfirmHandle = "ann.lee";
      t.StartOver = p;
      break;
    }
    case 5:
      t.Delete = std::make_shared<ActionDeleteTarget>(ActionDeleteTarget{"ann.lee"});
      break;
    case 6: {
      auto p = std::make_shared<ActionMasterKeyRotateTarget>();
      p->ConfirmHandle = "ann.lee";
      p->PublicKey = Bytes(32, 7);
      p->PasswordWrap = KeyCell(1, 2);
      p->RecoveryWrap = KeyCell(2, 2);
      p->SecretsWrap = KeyCell(3, 2);
      p->PreviousMasterWrap = KeyCell(4, 1);
      p->ExpectedEpoch = 1;
      t.RotateKeys = p;
      break;
    }
  }
  return t;
}

// A binding that passes Validate, for an action of `purpose`.
inline models::ActionBinding ValidActionBinding(models::ActionPurpose purpose = models::ActionDelete) {
  using namespace models;
  ActionBinding b;
  static_cast<OpaqueMetadata&>(b) = ValidOpaqueMetadata();
  b.Version = 1;
  b.Origin = "https://auth.example.com";
  b.Handle = "ann.lee";
  b.AccountID = 7;
  b.ActionID = Bytes(16, 1);
  b.Nonce = Bytes(32, 2);
  b.Purpose = purpose;
  b.SessionFamily = Bytes(16, 3);
  b.AuthorityHash = Bytes(32, 4);
  b.AuthorityExpiresAt = 2000;
  b.AuthVersion = 1;
  b.AuthRevision = 4;
  b.KeysRevision = 5;
  b.RecoveryGeneration = 1;
  b.KeyEpoch = 2;
  b.CreatedAt = 1000;
  b.ExpiresAt = 1300;
  b.RequestKeyHash = Bytes(32, 5);
  b.TargetDigest = Bytes(32, 6);
  if (purpose.NeedsCredential()) b.CredentialOperationID = Bytes(16, 7);
  return b;
}

}  // namespace hollvane::testing
