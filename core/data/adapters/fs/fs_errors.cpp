/*
 * Pairs a failed system call's errno with its operation and path, and finds that code again later
 * in an error chain. The code is kept as a number beside the readable text, so the tests for a
 * missing or taken name compare numbers and do not depend on wording.
 */
#include "core/data/adapters/fs/fs_errors.h"

#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace hollvane::adapters {

std::string PathError::Message() const {
  // Copied into a string at once, because strerror may reuse its buffer on a later call.
  std::string text = std::strerror(Errno);
  // Platform texts start with a capital ("No such file or directory"); error
  // messages here are lower-case so that they read well after a context.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return Op + " " + Path + ": " + text;
}

// The code comes in as an argument, so callers must save errno before any cleanup that can
// overwrite it, as WriteBytes does before the unlink that follows a failed rename.
Error PathErr(std::string op, std::string path, int errno_value) {
  return errors::Make(PathError{std::move(op), std::move(path), errno_value});
}

int ErrnoOf(const Error& err) {
  const PathError* pe = errors::As<PathError>(err);
  // Without a PathError in the chain the result is 0, which equals neither ENOENT nor EEXIST, so
  // both tests below answer false.
  return pe ? pe->Errno : 0;
}

bool IsNotExist(const Error& err) { return ErrnoOf(err) == ENOENT; }
bool IsExist(const Error& err) { return ErrnoOf(err) == EEXIST; }

namespace fs_errors {
const Error ErrLockIdentityChanged = errors::New("lock identity changed");
const Error ErrFileNameChanged = errors::New("file name changed while checking identity");
const Error ErrLockTargetLinks = errors::New("lock target requires a single filesystem name");
const Error ErrLockFilesystem = errors::New("file lock requires a supported local filesystem");
const Error ErrLockTargetNotRegular = errors::New("lock target must be a regular file");
const Error ErrFileIdentityChanged = errors::New("file identity changed");
const Error ErrLockFileNotRegular = errors::New("lock file must be a regular file");
const Error ErrFileChangedWhileRead = errors::New("file changed while being read");
const Error ErrLockReleased = errors::New("file lock released");
const Error ErrNameAmbiguous = errors::New("two names in one folder read the same");
const Error ErrOutsideAlbum = errors::New("leads outside the album folder or through a symbolic link");
}  // namespace fs_errors

}  // namespace hollvane::adapters
