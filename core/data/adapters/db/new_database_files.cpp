/*
 * Creates an empty database file, notes which companions were absent beside it, and can undo just
 * that. Create, MadeHere and Remove share a process-wide map from path to file, guarded by one
 * mutex. Create has to run before the engine opens the path, or the engine's own companions would
 * count as there before.
 */
#include "core/data/adapters/db/new_database_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

namespace hollvane::adapters {

namespace {

bool Absent(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling symlink counts as present. So does a path that
  // fails with another error, which keeps it out of the removal list.
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// The files made by this process, by path.
std::mutex& MadeMutex() {
  static std::mutex mu;
  return mu;
}
std::map<std::string, NewDatabaseFiles>& Made() {
  static std::map<std::string, NewDatabaseFiles> made;
  return made;
}

}  // namespace

const Error NewDatabaseFiles::ErrMadeElsewhere = errors::New("the database file is there already");

Result<NewDatabaseFiles> NewDatabaseFiles::Create(const std::string& path) {
  std::vector<std::string> companions;
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    if (Absent(path + suffix)) companions.push_back(path + suffix);
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int err = errno;
    if (err == EEXIST) return errors::Wrap(ErrMadeElsewhere, "create " + path);
    return errors::New(std::string("create: ") + std::strerror(err) + ": " + path);
  }
  struct stat st {};
  // errno is kept before close can change it. Without device and inode the file could not be
  // recognised later, so it is removed at once.
  const int known = ::fstat(fd, &st) == 0 ? 0 : errno;
  ::close(fd);
  if (known != 0) {
    (void)::unlink(path.c_str());
    return errors::New(std::string("create: ") + std::strerror(known) + ": " + path);
  }
  NewDatabaseFiles out(path, st.st_dev, st.st_ino);
  out.companions_ = std::move(companions);
  std::lock_guard<std::mutex> lock(MadeMutex());
  Made().insert_or_assign(path, out);
  return out;
}

std::optional<NewDatabaseFiles> NewDatabaseFiles::MadeHere(const std::string& path) {
  std::lock_guard<std::mutex> lock(MadeMutex());
  auto it = Made().find(path);
  if (it == Made().end() || !it->second.StillThere()) return std::nullopt;
  return it->second;
}

bool NewDatabaseFiles::StillThere() const {
  struct stat st {};
  return ::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

void NewDatabaseFiles::Remove() const {
  {
    std::lock_guard<std::mutex> lock(MadeMutex());
    auto it = Made().find(path_);
    // The entry may by now belong to a newer file made at the same path; device and inode keep
    // that one remembered.
    if (it != Made().end() && it->second.dev_ == dev_ && it->second.ino_ == ino_) Made().erase(it);
  }
  // Another process's file in its place, and what the engine made beside
  // that one, stay.
  if (!StillThere()) return;
  for (const std::string& companion : companions_) (void)::unlink(companion.c_str());
  (void)::unlink(path_.c_str());
}

}  // namespace hollvane::adapters
