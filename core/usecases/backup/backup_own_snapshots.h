// The snapshots this computer knows as its account's own: those it sealed
// and those it opened. A snapshot that no key opens is then told apart from
// another account's by what survives damage to its header: any one of its
// random header parts (the wrap nonce, the wrapped key, the stream's nonce
// prefix with the body's first bytes) that is recorded here names it as
// this account's, so a changed epoch, nonce or wrapped key alone never makes
// it someone else's.
//
//   app_state key                     value
//   "backup_own_snapshots/<account>"  one line a snapshot, oldest first, at most
//                                     kOwnSnapshotsKept lines; each line its
//                                     three marks ("w", "k", "s" and hex)
//                                     separated by single spaces
//
// Stateless functions over the app state repository; they block on the
// database. Callers serialise writes (the backup operation lock).
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/data/repositories/app_state_repository.h"
#include "core/lib/context.h"

namespace hollvane::usecases {

// The bytes of a sealed snapshot that its marks are made of.
inline constexpr size_t kSnapshotStartBytes = 96;
// More than the providers keep (five each) and than re-keying rewrites.
inline constexpr size_t kOwnSnapshotsKept = 32;

std::string OwnSnapshotsKey(int64_t account_id);

// The marks of a sealed snapshot (only its first kSnapshotStartBytes are
// read); none for bytes too short to hold a header and the body's start.
std::vector<std::string> SnapshotMarks(std::span<const uint8_t> sealed);

// Records the snapshot as the account's own; one already recorded moves to
// the newest place. Bytes without marks record nothing.
[[nodiscard]] Error RememberOwnSnapshot(const Context& ctx, repositories::IAppStateRepository& state,
                                        int64_t account_id, std::span<const uint8_t> sealed);

// Every recorded mark of the account; an unreadable record is an error,
// text that is not one is no mark.
Result<std::set<std::string>> OwnSnapshotMarks(const Context& ctx, repositories::IAppStateRepository& state,
                                               int64_t account_id);

// Whether any of the snapshot's marks is in `marks`.
bool KnownSnapshot(std::span<const uint8_t> sealed, const std::set<std::string>& marks);

}  // namespace hollvane::usecases
