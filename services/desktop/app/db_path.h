// Where the database lives: the default path under the home folder, the
// creation of its folder, and the canonical form the database is opened by.
#pragma once

#include <string>
#include <string_view>

#include "core/lib/result.h"

namespace hollvane::app {

// $HOME/.hollvane/hollvane.db. Fails with "$HOME is not defined" when HOME is
// unset or empty.
Result<std::string> DefaultDBPath();

// Creates the folder that holds `db_path` with every missing parent, each
// new folder with permissions 0755. Succeeds when it exists already.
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
// "read-only" (the file or its folder cannot be written), or "" when none
// of these holds (then the log has the engine's reason).
std::string NoDatabaseReason(const std::string& path);

}  // namespace hollvane::app
