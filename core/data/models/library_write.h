// Records of a library write scope: the request to open one, the scope as
// stored, a pending move that can block it, and the proof that the write
// lock is still held. Plain values; no input or output.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/lib/error.h"
#include "core/lib/result.h"

namespace hollvane::models {

// A pending move as read for an admission. JSON form (read only): an object
// with the keys "ID" and "AlbumID".
struct LibraryWritePending {
  std::string ID;       // operation ID of the move (journal key)
  int64_t AlbumID = 0;  // album being moved in

  friend bool operator==(const LibraryWritePending&, const LibraryWritePending&) = default;
};

// Decodes a JSON array of pending moves, e.g. [{"ID":"m1","AlbumID":3}].
Result<std::vector<LibraryWritePending>> DecodeLibraryWritePending(std::string_view json);

// Request to open a scope.
struct LibraryWriteOpen {
  std::string Token;            // the scope's random token
  std::vector<int64_t> Albums;  // albums the scope may touch; empty: the whole library
  std::string Operation;        // move journal ID of the operation, or empty
  std::string Identity;         // FileLockOwnership::Identity of the held lock file

  // Token and Identity set, every album ID 1 or more.
  bool Valid() const;
  // True when a pending move of another operation touches one of Albums (any
  // album when Albums is empty).
  bool Conflicts(const std::vector<LibraryWritePending>& pending) const;
};

// A scope as stored.
struct LibraryWriteRecord : LibraryWriteOpen {
  int64_t Generation = 0;  // the scope row's generation after this scope's open

  bool Valid() const { return Generation >= 1 && LibraryWriteOpen::Valid(); }
};

// Proof that the library's write lock is held.
//
// Identity names the locked file as "device:inode:ctime-seconds:ctime-nanos"
// (or "memory" for an in-memory database). The change time is kept in the
// text for the records that store it, but it is not part of what makes two
// identities the same lock file: a chmod or a backup tool setting the file's
// times moves it, and a stored identity that had to match it exactly would
// refuse every later write for good. Compare identities with SameLockFile.
//
// Validate returns no error while the lock is still held on the same file.
// It may be called from any thread while the lock is held.
struct FileLockOwnership {
  std::string Identity;
  std::function<Error()> Validate;
};

// True when two lock identities name the same lock file: equal device and
// inode (the first two fields), or both exactly "memory". Text that is not a
// lock identity never matches.
bool SameLockFile(std::string_view a, std::string_view b);

}  // namespace hollvane::models
