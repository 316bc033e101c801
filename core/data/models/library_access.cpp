/*
 * Decides whether a library access record is well formed. Valid checks the format and generation,
 * then the mode picks the rule for the keys: all zero for a guest, complete and at one epoch when
 * protected. Any other mode is refused.
 */
#include "core/data/models/library_access.h"

#include "core/data/models/key.h"

namespace hollvane::models {
namespace {

bool ZeroKeySet(const AccountKeySet& k) {
  return k.AccountID == 0 && k.KeyEpoch == 0 && k.KeysRevision == 0 && k.PublicKey.empty() &&
         k.Password.empty() && k.Recovery.empty() && k.Secrets.empty() && k.PreviousMaster.empty();
}

bool CellAtEpoch(const Bytes& cell, KeyCellKind kind, uint32_t epoch) {
  const KeyCellEpochResult got = KeyCellEpoch(cell, kind);
  return got.Ok && got.Epoch == epoch;
}

bool PreviousMasterFits(const Bytes& wrap, uint32_t epoch) {
  if (wrap.empty()) return true;
  // This form has no epoch to compare, so it is settled here by the key epoch alone; the kind 4
  // reading below would refuse its first byte.
  if (wrap.size() == 66 && wrap[0] == 5) return wrap[1] == 0 && epoch >= 2;
  const KeyCellEpochResult got = KeyCellEpoch(wrap, KeyCellPreviousMaster);
  // Strictly below: under key epoch 4 a wrap at 3 fits and one at 4 does not.
  return got.Ok && got.Epoch != 0 && got.Epoch < epoch;
}

bool ProtectedKeySet(const AccountKeySet& k) {
  return k.AccountID > 0 && k.KeyEpoch != 0 && k.KeysRevision > 0 && k.PublicKey.size() == 32 &&
         CellAtEpoch(k.Password, KeyCellPassword, k.KeyEpoch) &&
         CellAtEpoch(k.Recovery, KeyCellRecovery, k.KeyEpoch) &&
         CellAtEpoch(k.Secrets, KeyCellSecrets, k.KeyEpoch) && PreviousMasterFits(k.PreviousMaster, k.KeyEpoch);
}

}  // namespace

bool LibraryAccess::Valid() const {
  if (FormatVersion != 1 || Generation <= 0) return false;
  if (Mode == LibraryModeGuest) return ZeroKeySet(Keys);
  if (Mode == LibraryModeProtected) return ProtectedKeySet(Keys);
  return false;
}

}  // namespace hollvane::models
