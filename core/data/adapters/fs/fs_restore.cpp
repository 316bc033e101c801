// WriteNew: creating one new file inside a folder tree for the backup
// restore, never replacing or following anything already there; and
// RemoveRestoreLeftovers, which clears the temporary files of writers that
// died before their rename.
//
// A writer holds an advisory lock (flock) on its temporary file from just
// after creating it until after the rename, so a sweep in another process
// never removes a file that is still being written. In the moment between
// the creation and the lock a sweep (another restore's, or an album scan's,
// in this process or another) can take the new file for a leftover; the
// writer then finds its name gone once it holds the lock, and makes the
// file again under a new name.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/data/adapters/fs/confined.h"
#include "core/data/adapters/fs/fs_adapter_impl.h"
#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/adapters/fs/path_text.h"
#include "core/data/adapters/fs/sys.h"
#include "core/data/consts/errors.h"

namespace hollvane::adapters {
namespace {

using fs_internal::UniqueFd;

constexpr mode_t kRestoreFileMode = 0600;
// 16 random bytes are 26 base32 characters (128 bits).
constexpr size_t kTempRandomBytes = 16;
constexpr char kTempPrefix[] = ".hollvane-restore-";

class FileSink final : public ByteSink {
 public:
  FileSink(int fd, const std::string& name) : fd_(fd), name_(name) {}
  Error Write(std::span<const uint8_t> bytes) override {
    if (fs_internal::WriteAll(fd_, bytes.data(), bytes.size()) != 0) return PathErr("write", name_, errno);
    // Starts the disk on these bytes now, while the file waits for its
    // flush turn: the fsync then finds most of them written instead of
    // flushing several files' worth at once. Only a hint; the fsync still
    // decides, and reports any failure.
    (void)::sync_file_range(fd_, written_, static_cast<off_t>(bytes.size()), SYNC_FILE_RANGE_WRITE);
    written_ += static_cast<off_t>(bytes.size());
    return Error();
  }

 private:
  int fd_;
  const std::string& name_;
  off_t written_ = 0;
};

// Removes the temporary name on every way out but the rename, which
// clears it: an unlink of the name that is gone would still take the
// folder's lock, which every other file being made there waits for.
struct TempName {
  int dir_fd;
  std::string name;
  ~TempName() {
    if (!name.empty()) (void)::unlinkat(dir_fd, name.c_str(), 0);
  }
};

// A new temporary file in `dir` that `temp` names and `fd` holds locked,
// its name still leading to it once the lock is held.
Error CreateLockedTemp(int dir, TempName& temp, UniqueFd& fd) {
  // A sweep takes a file only in the moment before its writer's lock, so a
  // second name is all but certain to be kept; a bound keeps a sweep gone
  // wrong from holding the writer for ever.
  constexpr int kAttempts = 8;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    temp.name = kTempPrefix + fs_internal::RandomBase32(kTempRandomBytes);
    fd = UniqueFd(fs_internal::OpenBeneath(dir, temp.name, O_WRONLY | O_CREAT | O_EXCL, kRestoreFileMode));
    if (!fd) {
      Error err = PathErr("open", temp.name, errno);
      temp.name.clear();  // not created by us: nothing to remove
      return err;
    }
    // Waits only for a sweep that locked the file first, and removes it.
    if (::flock(fd.get(), LOCK_EX) != 0) return PathErr("lock", temp.name, errno);
    struct stat held;
    struct stat named;
    if (::fstat(fd.get(), &held) != 0) return PathErr("fstat", temp.name, errno);
    if (::fstatat(dir, temp.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && fs_internal::SameFile(held, named)) {
      return Error();
    }
    temp.name.clear();  // swept: the name is gone, or no longer ours to remove
  }
  return PathErr("open", kTempPrefix, EAGAIN);
}

bool RootIs(IFsAdapter& fs, const std::string& root, const DirectoryIdentity& expected) {
  std::optional<DirectoryIdentity> now = fs.Identity(root);
  return now && *now == expected;
}

// Writes, dates, flushes and closes the temporary file through `writer`.
Error FillTemp(UniqueFd fd, const std::string& temp, const WriterFunc& writer, std::optional<Time> modified_at) {
  FileSink sink(fd.get(), temp);
  HV_RETURN_IF_ERROR(writer(sink));
  if (modified_at) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(modified_at->time_since_epoch()).count();
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(ns / 1'000'000'000), ns % 1'000'000'000}};
    if (::futimens(fd.get(), times) != 0) return PathErr("utimens", temp, errno);
  }
  if (::fsync(fd.get()) != 0) return PathErr("sync", temp, errno);
  if (fd.Close() != 0) return PathErr("close", temp, errno);
  return Error();
}

// The parent resolved a second time must be the same folder, and the final
// name must resolve to the same bytes, or something moved while writing.
Error SameParentAgain(const std::string& root, const std::string& rel, const fs_internal::ScopedParent& first) {
  HV_ASSIGN_OR_RETURN(fs_internal::ScopedParent second, fs_internal::ScopedFileParent(root, rel, false));
  struct stat a;
  struct stat b;
  if (::fstat(first.Dir.get(), &a) != 0) return PathErr("fstat", rel, errno);
  if (::fstat(second.Dir.get(), &b) != 0) return consts::ErrBackupUnsafeDestination;
  if (!fs_internal::SameFile(a, b) || second.Name != first.Name) return consts::ErrBackupUnsafeDestination;
  return Error();
}

// Makes the rename durable before the caller records the file: until the
// folder is flushed, a power cut can bring back the temporary name, which
// the next sweep removes as a leftover, while the records of the photo
// stay. When the flush fails the file is taken away again (only when the
// name still leads to it), so a failed write leaves nothing behind.
Error SyncNewName(int dir, const std::string& name, int held_fd) {
  if (::fsync(dir) == 0) return Error();
  Error err = PathErr("sync", name, errno);
  struct stat held;
  struct stat named;
  if (::fstat(held_fd, &held) == 0 && ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      fs_internal::SameFile(held, named))
    (void)::unlinkat(dir, name.c_str(), 0);
  return err;
}

}  // namespace

bool IsRestoreTempName(std::string_view name) {
  constexpr size_t kPrefix = sizeof(kTempPrefix) - 1;
  if (name.size() != kPrefix + 26 || !name.starts_with(kTempPrefix)) return false;
  return std::all_of(name.begin() + kPrefix, name.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'); });
}

Error FsAdapter::WriteNew(const Context& ctx, const std::string& root, const std::string& rel,
                          const DirectoryIdentity& expected, const WriterFunc& writer,
                          std::optional<Time> modified_at) {
  HV_RETURN_IF_ERROR(ctx.Err());
  if (!RootIs(*this, root, expected)) return consts::ErrBackupUnsafeDestination;
  HV_ASSIGN_OR_RETURN(fs_internal::ScopedParent parent, fs_internal::ScopedFileParent(root, rel, true));
  const int dir = parent.Dir.get();

  struct stat st;
  if (::fstatat(dir, parent.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return PathErr("open", rel, EEXIST);
  if (errno != ENOENT) return PathErr("lstat", rel, errno);

  TempName temp{dir, {}};
  // The lock is held through the rename by a second descriptor of the same
  // open file, as FillTemp closes the first; released before the name is
  // removed on a failure.
  UniqueFd fd;
  HV_RETURN_IF_ERROR(CreateLockedTemp(dir, temp, fd));
  UniqueFd held(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!held) return PathErr("dup", temp.name, errno);
  HV_RETURN_IF_ERROR(FillTemp(std::move(fd), temp.name, writer, modified_at));
  HV_RETURN_IF_ERROR(ctx.Err());
  if (!RootIs(*this, root, expected)) return consts::ErrBackupUnsafeDestination;
  HV_RETURN_IF_ERROR(SameParentAgain(root, rel, parent));
  HV_RETURN_IF_ERROR(fs_internal::WithDirectoryFiles(dir, dir, [&](int from, int to) {
    return fs_internal::RenameNoReplace(from, temp.name, to, parent.Name);
  }));
  temp.name.clear();
  return SyncNewName(dir, parent.Name, held.get());
}

Result<int> FsAdapter::RemoveRestoreLeftovers(const std::string& root, const std::string& folder) {
  const std::string probe = fs_internal::JoinPath(folder == "." ? "" : folder, kTempPrefix);
  Result<fs_internal::ScopedParent> parent = fs_internal::ScopedFileParent(root, probe, false);
  if (!parent.ok()) {
    if (IsNotExist(parent.error())) return 0;
    return parent.error();
  }
  const int dir = parent->Dir.get();
  HV_ASSIGN_OR_RETURN(std::vector<std::string> names, fs_internal::ListDirNames(dir, folder));
  int removed = 0;
  for (const std::string& name : names) {
    if (!IsRestoreTempName(name)) continue;
    UniqueFd fd(fs_internal::OpenBeneath(dir, name, O_RDONLY | O_NONBLOCK));
    struct stat held;
    if (!fd || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
    // A writer that is alive holds the lock until its rename.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat named;
    if (::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !fs_internal::SameFile(held, named)) continue;
    if (::unlinkat(dir, name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace hollvane::adapters
