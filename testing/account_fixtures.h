// Well-formed account records for tests: key cells of each kind at a chosen
// epoch, a protected key set, and a sealed pending request that passes its
// envelope check. Tests change one field at a time from these.
#pragma once

#include <cstdint>
#include <string>

#include "core/data/models/account_key_set.h"
#include "core/data/models/account_pending.h"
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

}  // namespace hollvane::testing
