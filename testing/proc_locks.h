// What the kernel lists in /proc/locks, for tests that check who holds a
// lock on a file.
#pragma once

#include <sys/types.h>

namespace hollvane::testing {

// Whether process `pid` holds a POSIX (fcntl) lock on the file `inode`, as
// /proc/locks lists it: "1: POSIX ADVISORY READ <pid> <maj:min:inode> ...".
// SQLite's locks on its files are such locks.
bool HoldsPosixLock(pid_t pid, ino_t inode);
// The same for a flock(2) lock, such as the library's write lock: the
// process that took it is listed.
bool HoldsFlock(pid_t pid, ino_t inode);

}  // namespace hollvane::testing
