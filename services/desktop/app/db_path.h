// Where the database lives: the default path under the home folder, the
// creation of its folder, and the canonical form the database is opened by.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/lib/result.h"

namespace hollvane::app {

// $HOME/.hollvane/hollvane.db. Fails with "$HOME is not defined" when HOME is
// unset or empty.
Result<std::string> DefaultDBPath();

// Creates the folder that holds `db_path` with every missing parent, each
// new folder private to the user (0700): the database holds people's names,
// notes and face embeddings. Succeeds when it exists already.
Error CreateDBFolder(std::string_view db_path);

// The absolute path without symbolic links or "." and ".." parts. A file
// that does not exist yet (the first run) keeps its name inside the
// canonical form of its folder, which must exist. ":memory:" stays as it is.
// A path whose last part names no file ("", ".", "..", a trailing "/") or a
// symbolic link to nothing is refused. The result never begins with "file:",
// so SQLite cannot take it for a URI.
Result<std::string> CanonicalDBPath(std::string_view path);

// Why no database could be opened at `path`, looked at without writing:
// "missing" (nothing there, and no folder to create it in), "not a
// database" (a folder, a special file, or bytes that are no SQLite file),
// "unreadable" (this user may not read the file), "read-only" (the file or
// its folder cannot be written), "the disk is
// full" (less room is left in its folder than a database needs to start),
// or "" when none of these holds (then the log has the engine's reason).
std::string NoDatabaseReason(const std::string& path);

// A file or folder whose permissions were narrowed.
struct Tightened {
  std::string Path;
  unsigned From = 0, To = 0;  // permission bits
};

// Keeps the library private to its user: each existing folder of `folders`,
// each file of `files` (the log) and the database at `db_path` with its
// "-wal", "-shm" and ".library-lock" lose every permission of the group and
// of others (0755 becomes 0700, 0666 becomes 0600). Symbolic links and
// entries of another kind are left alone, and so is anything that cannot be
// changed. Returns what changed, for the log.
std::vector<Tightened> TightenPrivate(const std::vector<std::string>& folders, const std::string& db_path,
                                      const std::vector<std::string>& files = {});

// What TightenTree narrowed: the folders one by one, the files counted.
struct TightenedTree {
  std::vector<Tightened> Folders;
  int Files = 0;
};

// Keeps a folder of the library's own files (the thumbnails) private as
// TightenPrivate does: the folder loses the group's and others' permissions,
// and when it had any (a loosening by hand, or an older version's 0750),
// so do the folders in it and the files in both. Whatever lies behind a
// folder that was private already is out of others' reach, and is not
// looked at: that would be a look at every thumbnail at every start. Links
// are never followed; what cannot be changed is left alone.
TightenedTree TightenTree(const std::string& folder);

}  // namespace hollvane::app
