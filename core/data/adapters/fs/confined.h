// Confined resolution of paths inside a root folder, for the operations that
// create, remove or move files inside library and restore folders (WriteNew,
// FileHashIn, safe deletion, the journaled move).
//
// Every folder is opened through the descriptor of the folder above it with
// openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS), so no name can lead out of
// the root or through a link; every folder opened is proven, by device and
// inode, to be the one that was resolved; names that differ from the wanted
// one only in Unicode normal form (or, on a case-insensitive file system,
// letter case) resolve to the one entry the disk holds, or are refused as
// ambiguous. Refusals are consts::ErrBackupUnsafeDestination; other platform
// errors come back as PathError.
//
// Internal to the fs adapter. Every function closes what it opens, except
// the parent descriptor that ScopedFileParent hands to its caller.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/data/adapters/fs/unique_fd.h"
#include "core/data/models/file_hash.h"
#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/lib/result.h"

namespace hollvane::adapters::fs_internal {

// The names in the open folder `dir_fd`, without "." and "..", in the order
// the folder lists them (its descriptor's offset is left alone). `what`
// names the folder in errors.
Result<std::vector<std::string>> ListDirNames(int dir_fd, const std::string& what);

// One name resolved inside an open folder.
struct PathEntry {
  std::string Name;                   // as the disk holds it; the given name when absent
  std::optional<struct stat> Status;  // lstat of that entry; absent on error
};

// Resolves `name` inside the open folder `dir_fd` to the entry the disk
// holds: first an entry whose NFC name equals the NFC wanted name (a second
// one is `ambiguity`); failing that, when the wanted name itself exists, the
// one entry equal under case folding with the same device and inode (none or
// two is `ambiguity`). Not found gives a PathError with ENOENT.
Error CanonicalPathEntry(int dir_fd, const std::string& name, const Error& ambiguity, PathEntry& out);
// CanonicalPathEntry's second pass alone, over `names` (a listing of
// `dir_fd` the caller made), for a name that no entry spells in NFC:
// does-not-exist when the name itself opens nothing, else the one entry
// equal under case folding with the same device and inode.
Error MatchFoldedEntry(int dir_fd, const std::vector<std::string>& names, const std::string& name,
                       const Error& ambiguity, PathEntry& out);

// Opens the subfolder `name` of `dir_fd` and proves it is the folder whose
// status is `status` (a folder, not a link, same device and inode); `err`
// otherwise. An open failure is returned as it is.
Result<UniqueFd> OpenPinnedDirectory(int dir_fd, const std::string& name, const std::optional<struct stat>& status,
                                     const Error& err);

// The parent folder of `rel` inside `root`, and the final name as the disk
// holds it (the given name when it does not exist).
struct ScopedParent {
  UniqueFd Dir;
  std::string Name;
};

// Resolves every folder of `rel` inside `root` (`create`: missing folders
// are made, mode 0750, each flushed into its parent before the next step). `root` must be absolute; `rel` must be local,
// already clean and free of "\" and NUL; an existing final element must
// be a regular file. Refusals are ErrBackupUnsafeDestination; a missing
// folder (without `create`) or final name gives does-not-exist only for the
// folders: a missing final name is no error.
Result<ScopedParent> ScopedFileParent(const std::string& root, const std::string& rel, bool create);

// Opens "." of both folders, calls `fn` with the two new descriptors, closes
// them (second, then first) and returns fn's result.
Error WithDirectoryFiles(int first, int second, const std::function<Error(int, int)>& fn);

// Called after each chunk read by HashFileIn with the bytes read so far.
// Tests use it to change the file in the middle of a hash.
using ReadObserver = std::function<void(int64_t bytes_read)>;

// FileHashIn with an observer of the reads (may be empty).
Result<std::optional<models::FileHash>> HashFileIn(const Context& ctx, const std::string& root, const std::string& rel,
                                                   const ReadObserver& observer);

}  // namespace hollvane::adapters::fs_internal
