#include "testing/proc_locks.h"

#include <fstream>
#include <sstream>
#include <string>

namespace hollvane::testing {
namespace {

// Whether /proc/locks lists a lock of `kind` ("POSIX", "FLOCK") that `pid`
// has on the file `inode`.
bool ListsLock(const std::string& want_kind, pid_t pid, ino_t inode) {
  std::ifstream in("/proc/locks");
  const std::string want_pid = std::to_string(pid);
  const std::string want_ino = ":" + std::to_string(inode);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, kind, mode, rw, who, file;
    fields >> id >> kind;
    if (kind == "->") fields >> kind;  // a waiter's line
    fields >> mode >> rw >> who >> file;
    if (kind == want_kind && who == want_pid && file.size() > want_ino.size() &&
        file.compare(file.size() - want_ino.size(), want_ino.size(), want_ino) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool HoldsPosixLock(pid_t pid, ino_t inode) { return ListsLock("POSIX", pid, inode); }

bool HoldsFlock(pid_t pid, ino_t inode) { return ListsLock("FLOCK", pid, inode); }

}  // namespace hollvane::testing
