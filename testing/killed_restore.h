// A restore killed in the middle of a file, as kill -9 leaves it: the
// restore writer (WriteNew) runs in a child process that dies by SIGKILL
// inside its writer, after writing a few bytes.
#pragma once

#include <cstddef>
#include <string>

namespace hollvane::testing {

// Runs WriteNew of `rel` below the existing folder `root` in a child that
// is killed while writing `bytes` bytes into it. Returns the temporary
// file's name the child left in the folder of `rel` ("" when none).
std::string KillRestoreWriterMidFile(const std::string& root, const std::string& rel, size_t bytes = 0);

}  // namespace hollvane::testing
