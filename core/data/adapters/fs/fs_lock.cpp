// File identity and locks: LockFile, CheckLockTarget, LockDir.
//
// A lock file is trusted only when it is a plain regular file with one name
// on a local file system, and only while its path still names the very file
// whose advisory lock is held: another process that finds a different file
// under the same path would lock that one and both would believe they own
// the library.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <fstream>
#include <sstream>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "core/data/adapters/fs/fs_adapter_impl.h"
#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/adapters/fs/sys.h"

namespace hollvane::adapters {
namespace {

using fs_internal::SameFile;
using fs_internal::UniqueFd;
namespace fe = fs_errors;

constexpr auto kLockRetry = std::chrono::milliseconds(20);
constexpr mode_t kLockFileMode = 0600;

// statfs f_type values of the file systems whose flock is local and reliable:
// ext2/3/4, tmpfs, XFS, Btrfs. NFS, FUSE, FAT and the rest are refused.
constexpr std::array<unsigned long, 4> kLockFilesystems = {0xEF53, 0x01021994, 0x58465342, 0x9123683E};

Error CheckLocalFilesystem(const struct statfs& sfs) {
  for (unsigned long type : kLockFilesystems) {
    if (static_cast<unsigned long>(sfs.f_type) == type) return Error();
  }
  return fe::ErrLockFilesystem;
}

// Checks that `path` names `expected` with a single name on an accepted file
// system, by path only. Opening the file here would be fatal for a
// database: closing any descriptor of a file drops every POSIX lock the
// process holds on it, SQLite's included, and another client would then
// take itself for the last one, checkpoint and unlink the -wal and -shm
// files the open connection still writes into. The second lstat proves that
// statfs measured the same file.
Error ValidateLockedPath(const std::string& path, const struct stat& expected) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return PathErr("lstat", path, errno);
  if (!SameFile(st, expected)) return fe::ErrFileNameChanged;
  if (st.st_nlink != 1) return fe::ErrLockTargetLinks;
  struct statfs sfs;
  if (::statfs(path.c_str(), &sfs) != 0) return PathErr("statfs", path, errno);
  if (::lstat(path.c_str(), &st) != 0) return PathErr("lstat", path, errno);
  if (!SameFile(st, expected) || !S_ISREG(st.st_mode)) return fe::ErrFileNameChanged;
  return CheckLocalFilesystem(sfs);
}

// The held lock file itself, through its own descriptor: one name, an
// accepted file system.
Error ValidateHeldLockFile(int fd, const std::string& path, const struct stat& opened) {
  if (opened.st_nlink != 1) return fe::ErrLockTargetLinks;
  struct statfs sfs;
  if (::fstatfs(fd, &sfs) != 0) return PathErr("statfs", path, errno);
  return CheckLocalFilesystem(sfs);
}

std::string LockIdentityText(const struct stat& st) {
  return std::to_string(static_cast<int64_t>(st.st_dev)) + ":" + std::to_string(static_cast<int64_t>(st.st_ino)) +
         ":" + std::to_string(static_cast<int64_t>(st.st_ctim.tv_sec)) + ":" +
         std::to_string(static_cast<int64_t>(st.st_ctim.tv_nsec));
}

// Opens or creates the lock file without following a link at its name.
Result<UniqueFd> OpenLockFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, kLockFileMode));
  if (!fd) {
    int err = errno;
    struct stat st;
    bool named = ::lstat(path.c_str(), &st) == 0;
    if (err == ELOOP && named && S_ISLNK(st.st_mode)) {
      return errors::WrapWithMessage(fe::ErrLockFileNotRegular, "lock file " + path + " is a symbolic link");
    }
    if (err == EISDIR || (named && S_ISDIR(st.st_mode))) {
      return errors::WrapWithMessage(fe::ErrLockFileNotRegular, "lock file " + path + " is a folder");
    }
    return PathErr("open", path, err);
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return PathErr("fstat", path, errno);
  if (!S_ISREG(st.st_mode)) {
    return errors::WrapWithMessage(fe::ErrLockFileNotRegular, "lock file " + path + " is not a regular file");
  }
  return fd;
}

// Waits for the exclusive lock in kLockRetry steps until ctx ends.
Error AcquireFlock(const Context& ctx, int fd, const std::string& path) {
  while (true) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Error();
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return PathErr("flock", path, errno);
    HV_RETURN_IF_ERROR(ctx.SleepFor(kLockRetry));
  }
}

// A held lock, shared by its unlock function and its Validate.
struct HeldLock {
  std::mutex mu;
  UniqueFd fd;  // guarded by mu; closed by Unlock
  const std::string path;
  const struct stat locked;  // status of the locked file when taken

  HeldLock(UniqueFd f, std::string p, const struct stat& st) : fd(std::move(f)), path(std::move(p)), locked(st) {}

  void Unlock() {
    std::lock_guard<std::mutex> lock(mu);
    if (!fd) return;
    (void)::flock(fd.get(), LOCK_UN);  // closing releases it as well
    fd.reset();
  }

  // The lock is still held and the path still names the locked file. Only
  // device and inode count: the change time moves with any chmod, chown or
  // time change of the file, none of which affects whom the lock excludes,
  // while a replaced file always has another inode because the held
  // descriptor keeps the old one alive.
  Error Validate() {
    std::lock_guard<std::mutex> lock(mu);
    if (!fd) return fe::ErrLockReleased;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      // Removed or renamed away: the path no longer names the locked file.
      // Removed or renamed away: the path no longer names the locked file,
      // and does not exist.
      if (errno == ENOENT) return errors::Join(fe::ErrLockIdentityChanged, PathErr("lstat", path, ENOENT));
      return PathErr("lstat", path, errno);
    }
    if (!SameFile(st, locked)) return fe::ErrLockIdentityChanged;
    return Error();
  }
};

}  // namespace

Result<FileLock> FsAdapter::LockFile(const Context& ctx, const std::string& path) {
  HV_RETURN_IF_ERROR(ctx.Err());
  HV_ASSIGN_OR_RETURN(UniqueFd fd, OpenLockFile(path));
  HV_RETURN_IF_ERROR(AcquireFlock(ctx, fd.get(), path));
  // From here on, returning drops `fd`, which releases the lock.
  struct stat named;
  struct stat opened;
  if (::lstat(path.c_str(), &named) != 0) return PathErr("lstat", path, errno);
  if (::fstat(fd.get(), &opened) != 0) return PathErr("fstat", path, errno);
  if (!SameFile(named, opened) || !S_ISREG(opened.st_mode)) return fe::ErrLockIdentityChanged;
  HV_RETURN_IF_ERROR(ValidateHeldLockFile(fd.get(), path, opened));

  auto held = std::make_shared<HeldLock>(std::move(fd), path, opened);
  FileLock lock;
  lock.Unlock = [held] { held->Unlock(); };
  lock.Ownership.Identity = LockIdentityText(opened);
  lock.Ownership.Validate = [held] { return held->Validate(); };
  return lock;
}

Result<RecheckFunc> FsAdapter::CheckLockTarget(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return RecheckFunc();  // nothing to check yet
    return PathErr("lstat", path, errno);
  }
  if (!S_ISREG(st.st_mode)) return fe::ErrLockTargetNotRegular;
  HV_RETURN_IF_ERROR(ValidateLockedPath(path, st));
  const dev_t dev = st.st_dev;
  const ino_t ino = st.st_ino;
  return RecheckFunc([path, dev, ino]() -> Error {
    struct stat now;
    if (::lstat(path.c_str(), &now) != 0) return PathErr("lstat", path, errno);
    if (now.st_dev != dev || now.st_ino != ino) return fe::ErrFileIdentityChanged;
    return Error();
  });
}

bool LockFileHeld(const std::string& identity) {
  // "device:inode:ctime-seconds:ctime-nanos"
  const size_t first = identity.find(':');
  const size_t second = first == std::string::npos ? first : identity.find(':', first + 1);
  if (second == std::string::npos) return true;
  uint64_t inode = 0;
  const char* begin = identity.data() + first + 1;
  const char* end = identity.data() + second;
  if (auto [p, ec] = std::from_chars(begin, end, inode); ec != std::errc() || p != end) return true;
  std::ifstream in("/proc/locks");
  if (!in) return true;
  // "1: FLOCK  ADVISORY  WRITE 1234 08:02:131 0 EOF"; a waiter's line has "->" after the number.
  const std::string suffix = ":" + std::to_string(inode);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, kind, mode, rw, pid, file;
    fields >> id >> kind;
    if (kind == "->") fields >> kind;
    fields >> mode >> rw >> pid >> file;
    if (file.size() > suffix.size() && file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return true;
    }
  }
  return false;
}

Result<std::function<void()>> FsAdapter::LockDir(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return PathErr("open", path, errno);
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return PathErr("flock", path, errno);
  }
  auto held = std::make_shared<std::pair<std::mutex, UniqueFd>>();
  held->second = std::move(fd);
  return std::function<void()>([held] {
    std::lock_guard<std::mutex> lock(held->first);
    held->second.reset();
  });
}

}  // namespace hollvane::adapters
