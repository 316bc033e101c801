// Whole-file reads, atomic replacement, folder creation, the writable probe.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include "core/data/adapters/fs/beneath.h"
#include "core/data/adapters/fs/fs_adapter_impl.h"
#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/adapters/fs/path_text.h"
#include "core/data/adapters/fs/sys.h"

namespace hollvane::adapters {
namespace {

using fs_internal::UniqueFd;

constexpr mode_t kDirMode = 0750;
constexpr mode_t kOwnDirMode = 0700;  // the library's own folders
constexpr mode_t kTempFileMode = 0600;
constexpr int kTempNameAttempts = 10000;

// Creates a new file `folder`/`prefix`<random>`suffix` exclusively. On
// success `name_out` holds the full path.
Result<UniqueFd> CreateTemp(const std::string& folder, const std::string& prefix, const std::string& suffix,
                            std::string& name_out) {
  int last_errno = EEXIST;
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    std::string name = fs_internal::JoinPath(folder, prefix + fs_internal::RandomDecimal() + suffix);
    UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kTempFileMode));
    if (fd) {
      name_out = name;
      return fd;
    }
    last_errno = errno;
    if (last_errno != EEXIST) return PathErr("open", name, last_errno);
  }
  return PathErr("open", fs_internal::JoinPath(folder, prefix + "*" + suffix), last_errno);
}

// The rest of the open file `fd`; nothing on a read error (errno set).
template <class Bytes>
std::optional<Bytes> ReadRest(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  Bytes out;
  // The size is a hint only: the file may grow or shrink while read, and
  // some files report 0.
  size_t chunk = st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 64 * 1024;
  while (true) {
    size_t old = out.size();
    out.resize(old + chunk);
    ssize_t n = fs_internal::ReadFull(fd, reinterpret_cast<uint8_t*>(out.data()) + old, chunk);
    if (n < 0) return std::nullopt;
    out.resize(old + static_cast<size_t>(n));
    if (static_cast<size_t>(n) < chunk) return out;
    chunk = 64 * 1024;
  }
}

template <class Bytes>
std::optional<Bytes> ReadWhole(const std::string& path) {
  UniqueFd fd = fs_internal::OpenRegularForReading(path);
  if (!fd) return std::nullopt;
  return ReadRest<Bytes>(fd.get());
}

// Whether `name` is "<something ending in suffix>.<digits>.tmp", the name
// CreateTemp gives WriteBytes' temporary files.
bool IsTempOf(std::string_view name, std::string_view suffix) {
  constexpr std::string_view kTmp = ".tmp";
  if (name.size() < kTmp.size() || name.substr(name.size() - kTmp.size()) != kTmp) return false;
  name.remove_suffix(kTmp.size());
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return false;
  const std::string_view digits = name.substr(dot + 1);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  name = name.substr(0, dot);
  return name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

Time ModifiedTime(const struct stat& st) {
  auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return Time(std::chrono::duration_cast<Time::duration>(since_epoch));
}

}  // namespace

std::optional<std::vector<uint8_t>> FsAdapter::ReadBytes(const std::string& path) {
  return ReadWhole<std::vector<uint8_t>>(path);
}

std::optional<std::string> FsAdapter::ReadText(const std::string& path) { return ReadWhole<std::string>(path); }

Error FsAdapter::MakeDir(const std::string& path) {
  std::string clean = fs_internal::CleanPath(path);
  struct stat st;
  if (::stat(clean.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Error();
    return PathErr("mkdir", path, ENOTDIR);
  }
  std::string parent = fs_internal::DirName(clean);
  if (parent != clean) HV_RETURN_IF_ERROR(MakeDir(parent));
  if (::mkdir(clean.c_str(), reserved_.AtOrInside(clean) ? kOwnDirMode : kDirMode) != 0) {
    int err = errno;
    // Another thread or process may have made it meanwhile.
    if (::lstat(clean.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Error();
    return PathErr("mkdir", path, err);
  }
  return Error();
}

Error FsAdapter::WriteBytes(const std::string& path, std::span<const uint8_t> bytes) {
  std::string folder = fs_internal::DirName(path);
  HV_RETURN_IF_ERROR(MakeDir(folder));
  std::string temp;
  HV_ASSIGN_OR_RETURN(UniqueFd fd, CreateTemp(folder, fs_internal::BaseName(path) + ".", ".tmp", temp));
  // From here every way out but a successful rename removes the temporary
  // name; after the rename it no longer exists.
  auto fail = [&](const char* op, int err) {
    fd.reset();
    ::unlink(temp.c_str());
    return PathErr(op, temp, err);
  };
  if (fs_internal::WriteAll(fd.get(), bytes.data(), bytes.size()) != 0) return fail("write", errno);
  // Flushed before the rename, so that after a crash the name holds either
  // the old content or the whole new one, never an empty or partial file.
  if (::fsync(fd.get()) != 0) return fail("fsync", errno);
  if (fd.Close() != 0) return fail("close", errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return PathErr("rename", temp + " " + path, err);
  }
  return Error();
}

Error FsAdapter::WriteText(const std::string& path, std::string_view text) {
  return WriteBytes(path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Result<int> FsAdapter::RemoveLeftoverTemps(const std::string& folder, const std::string& name_suffix,
                                           Time older_than) {
  UniqueFd top(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!top) {
    if (errno == ENOENT) return 0;
    return PathErr("open", folder, errno);
  }
  DirHandle listing(::fdopendir(top.get()));
  if (!listing) return PathErr("readdir", folder, errno);
  top.release();
  int removed = 0;
  while (struct dirent* sub = ::readdir(listing.get())) {
    const std::string_view sub_name = sub->d_name;
    if (sub_name == "." || sub_name == "..") continue;
    // Subfolders only, never through a link.
    UniqueFd fd(::openat(::dirfd(listing.get()), sub->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) continue;
    DirHandle entries(::fdopendir(fd.get()));
    if (!entries) continue;
    fd.release();
    const int dfd = ::dirfd(entries.get());
    while (struct dirent* e = ::readdir(entries.get())) {
      if (!IsTempOf(e->d_name, name_suffix)) continue;
      struct stat st;
      if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
      if (ModifiedTime(st) >= older_than) continue;
      if (::unlinkat(dfd, e->d_name, 0) == 0) ++removed;
    }
  }
  return removed;
}

bool FsAdapter::Writable(const std::string& folder, const std::string& pattern) {
  if (pattern.find('/') != std::string::npos) return false;
  size_t star = pattern.rfind('*');
  std::string prefix = star == std::string::npos ? pattern : pattern.substr(0, star);
  std::string suffix = star == std::string::npos ? "" : pattern.substr(star + 1);
  std::string temp;
  Result<UniqueFd> fd = CreateTemp(folder, prefix, suffix, temp);
  if (!fd.ok()) return false;
  bool closed = fd->Close() == 0;
  bool removed = ::unlink(temp.c_str()) == 0;
  return closed && removed;
}

}  // namespace hollvane::adapters
