// Errors of the file-system adapter.
//
// Platform failures come back as PathError ("open /a/b.jpg: permission
// denied"); IsNotExist and IsExist find the two cases callers branch on
// through any wrap layer. The lock errors are sentinels compared with
// errors::Is.
#pragma once

#include <cstdint>
#include <string>

#include "core/lib/error.h"

namespace hollvane::adapters {

struct PathError {
  std::string Op;    // "open", "rename", ...
  std::string Path;  // the path the operation was given
  int Errno = 0;
  std::string Message() const;  // "<op> <path>: <platform message>"
};

// A PathError for the current errno-style code.
Error PathErr(std::string op, std::string path, int errno_value);
// The errno of the first PathError in err's chain, or 0.
int ErrnoOf(const Error& err);
// The path does not exist (ENOENT).
bool IsNotExist(const Error& err);
// The name is taken already (EEXIST).
bool IsExist(const Error& err);

namespace fs_errors {
// the lock file was replaced, moved or turned into a link while locked.
extern const Error ErrLockIdentityChanged;  // "lock identity changed"
// the path named another file than the one just opened.
extern const Error ErrFileNameChanged;  // "file name changed while checking identity"
// the lock file or lock target has more than one name.
extern const Error ErrLockTargetLinks;  // "lock target requires a single filesystem name"
// the lock file or lock target is on a file system without reliable local locks.
extern const Error ErrLockFilesystem;  // "file lock requires a supported local filesystem"
// the lock target is a folder, link or special file.
extern const Error ErrLockTargetNotRegular;  // "lock target must be a regular file"
// the lock target was replaced since it was checked.
extern const Error ErrFileIdentityChanged;  // "file identity changed"
// a symbolic link, folder or special file stands where the lock file belongs.
extern const Error ErrLockFileNotRegular;  // "lock file must be a regular file"
// a file kept changing while ReadFile read it.
extern const Error ErrFileChangedWhileRead;  // "file changed while being read"
// Validate was called after the lock's unlock function ran.
extern const Error ErrLockReleased;  // "file lock released"
// two entries of one folder match a path element (they read the same in
// Unicode NFC, or in letter case where the file system ignores it).
extern const Error ErrNameAmbiguous;  // "two names in one folder read the same"
// a read inside an album folder met a symbolic link on the way (a folder or
// file swapped for one) or a link whose target lies outside the folder.
extern const Error ErrOutsideAlbum;  // "leads outside the album folder or through a symbolic link"
}  // namespace fs_errors

}  // namespace hollvane::adapters
