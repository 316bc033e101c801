#include "core/data/adapters/db/new_database_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace hollvane::adapters {

namespace {

bool Absent(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

std::optional<NewDatabaseFiles> NewDatabaseFiles::IfAbsent(const std::string& path) {
  if (!Absent(path)) return std::nullopt;
  NewDatabaseFiles out(path);
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    if (Absent(path + suffix)) out.companions_.push_back(path + suffix);
  }
  return out;
}

void NewDatabaseFiles::Remove() const {
  for (const std::string& companion : companions_) (void)::unlink(companion.c_str());
  (void)::unlink(path_.c_str());
}

}  // namespace hollvane::adapters
