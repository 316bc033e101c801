// Whole-file reads, atomic replacement, folder creation, the writable probe.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/data/adapters/fs/fs_adapter_impl.h"
#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/adapters/fs/path_text.h"
#include "core/data/adapters/fs/sys.h"

namespace hollvane::adapters {
namespace {

using fs_internal::UniqueFd;

constexpr mode_t kDirMode = 0750;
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

template <class Bytes>
std::optional<Bytes> ReadWhole(const std::string& path) {
  UniqueFd fd = fs_internal::OpenRegularForReading(path);
  if (!fd) return std::nullopt;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::nullopt;
  Bytes out;
  // The size is a hint only: the file may grow or shrink while read, and
  // some files report 0.
  size_t chunk = st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 64 * 1024;
  while (true) {
    size_t old = out.size();
    out.resize(old + chunk);
    ssize_t n = fs_internal::ReadFull(fd.get(), reinterpret_cast<uint8_t*>(out.data()) + old, chunk);
    if (n < 0) return std::nullopt;
    out.resize(old + static_cast<size_t>(n));
    if (static_cast<size_t>(n) < chunk) return out;
    chunk = 64 * 1024;
  }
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
  if (::mkdir(clean.c_str(), kDirMode) != 0) {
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
