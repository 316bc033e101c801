// Paths and simple status: Normalize, CanonicalFile, IsInside, Child, Exists,
// IsFile, Size, ModifiedAt, FactsOf, Identity.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/data/adapters/fs/fs_adapter_impl.h"
#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/adapters/fs/name_resolution.h"
#include "core/data/adapters/fs/path_text.h"
#include "core/data/adapters/fs/sys.h"
#include "core/data/adapters/fs/unique_fd.h"
#include "core/data/consts/quote.h"
#include "core/data/models/unicode.h"

namespace hollvane::adapters {
namespace {

using fs_internal::CleanPath;
using fs_internal::JoinPath;

// The path made absolute against the working folder and cleaned.
Result<std::string> Absolute(const std::string& path) {
  if (!path.empty() && path.front() == '/') return CleanPath(path);
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof(cwd)) == nullptr) return PathErr("getwd", path, errno);
  return JoinPath(cwd, path);
}

// Every symbolic link of an existing path resolved.
Result<std::string> Resolve(const std::string& abs) {
  char* resolved = ::realpath(abs.c_str(), nullptr);
  if (resolved == nullptr) return PathErr("lstat", abs, errno);
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// The status of what `path` opens by name resolution, links followed.
std::optional<struct stat> StatFollow(const std::string& path) {
  Result<std::string> on_disk = fs_internal::ResolveNames(path);
  if (!on_disk.ok()) return std::nullopt;
  struct stat st;
  if (::stat(on_disk->c_str(), &st) != 0) return std::nullopt;
  return st;
}

models::FileFacts FactsOfStatus(const std::optional<struct stat>& st) {
  if (!st || S_ISDIR(st->st_mode)) return {};
  return fs_internal::FactsOfStat(*st);
}

}  // namespace

std::optional<std::string> FsAdapter::Normalize(const std::string& path) {
  Result<std::string> abs = Absolute(path);
  if (!abs.ok()) return std::nullopt;
  // The caller may spell the folder in NFC while the disk spells it in NFD.
  Result<std::string> on_disk = fs_internal::ResolveNames(*abs);
  if (!on_disk.ok()) return std::nullopt;
  Result<std::string> resolved = Resolve(*on_disk);
  if (!resolved.ok()) return std::nullopt;
  // A path that is not text could be neither stored nor shown as one.
  if (!models::IsValidUtf8(*resolved)) return std::nullopt;
  // The NFC text is what an album records, and every later open resolves
  // its names: it must lead to this very folder, which an NFC twin of a
  // folder on the way would make ambiguous.
  std::string nfc = models::ToNfc(*resolved);
  struct stat real;
  std::optional<struct stat> composed = StatFollow(nfc);
  if (::stat(resolved->c_str(), &real) != 0 || !composed || !fs_internal::SameFile(real, *composed)) {
    return std::nullopt;
  }
  return nfc;
}

Result<std::string> FsAdapter::CanonicalFile(const std::string& path) {
  HV_ASSIGN_OR_RETURN(std::string abs, Absolute(path));
  Result<std::string> resolved = Resolve(abs);
  if (resolved.ok()) return resolved;
  if (!IsNotExist(resolved.error())) return resolved.error();
  HV_ASSIGN_OR_RETURN(std::string parent, Resolve(fs_internal::DirName(abs)));
  return JoinPath(parent, fs_internal::BaseName(abs));
}

bool FsAdapter::IsInside(const std::string& parent, const std::string& child) {
  std::string p = CleanPath(parent);
  std::string c = CleanPath(child);
  if (p == c) return false;
  if (p.empty() || p.back() != '/') p += '/';
  return c.compare(0, p.size(), p) == 0;
}

std::string FsAdapter::Child(const std::string& base, const std::vector<std::string>& elements) {
  std::string joined = base;
  for (const std::string& e : elements) {
    if (e.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += e;
  }
  if (joined.empty()) return "";
  return CleanPath(joined);
}

bool FsAdapter::Exists(const std::string& path) { return StatFollow(path).has_value(); }

bool FsAdapter::IsFile(const std::string& path) {
  std::optional<struct stat> st = StatFollow(path);
  return st && !S_ISDIR(st->st_mode);
}

std::optional<int64_t> FsAdapter::Size(const std::string& path) {
  std::optional<struct stat> st = StatFollow(path);
  if (!st || S_ISDIR(st->st_mode)) return std::nullopt;
  return static_cast<int64_t>(st->st_size);
}

std::optional<Time> FsAdapter::ModifiedAt(const std::string& path) {
  std::optional<struct stat> st = StatFollow(path);
  if (!st) return std::nullopt;
  auto since_epoch = std::chrono::seconds(st->st_mtim.tv_sec) + std::chrono::nanoseconds(st->st_mtim.tv_nsec);
  return Time(std::chrono::duration_cast<Time::duration>(since_epoch));
}

// A folder is resolved and opened once for its run of paths; a file name
// that could be spelled another way on disk takes the full resolution.
std::vector<models::FileFacts> FsAdapter::FactsOf(std::span<const std::string_view> paths) {
  std::vector<models::FileFacts> out(paths.size());
  std::string folder, name;  // reused: no allocation per file
  bool folder_known = false;
  fs_internal::UniqueFd folder_fd;
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string_view path = paths[i];
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash + 1 == path.size()) {
      out[i] = FactsOfStatus(StatFollow(std::string(path)));
      continue;
    }
    const std::string_view parent = slash == 0 ? std::string_view("/") : path.substr(0, slash);
    if (!folder_known || parent != folder) {
      folder.assign(parent);
      folder_known = true;
      Result<std::string> on_disk = fs_internal::ResolveNames(folder);
      folder_fd.reset(on_disk.ok() ? ::open(on_disk->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1);
    }
    name.assign(path.substr(slash + 1));
    if (!folder_fd || !fs_internal::SpelledOnlyOneWay(name)) {
      out[i] = FactsOfStatus(StatFollow(std::string(path)));
      continue;
    }
    struct stat st;
    if (::fstatat(folder_fd.get(), name.c_str(), &st, 0) == 0) out[i] = FactsOfStatus(st);
  }
  return out;
}

std::optional<DirectoryIdentity> FsAdapter::Identity(const std::string& path) {
  std::optional<struct stat> st = StatFollow(path);
  if (!st) return std::nullopt;
  return DirectoryIdentity{static_cast<int64_t>(st->st_dev), static_cast<int64_t>(st->st_ino)};
}

std::optional<int64_t> FsAdapter::FreeSpace(const std::string& path) {
  struct statvfs fs;
  if (::statvfs(path.c_str(), &fs) != 0) return std::nullopt;
  return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
}

Error FsAdapter::RefuseReserved(const std::string& path, const Error& refusal) const {
  std::optional<fs_internal::ReservedOverlap> overlap = reserved_.Overlap(path);
  if (!overlap) return Error();
  const std::string reserved = consts::Quote(overlap->Reserved);
  // Only the library's folder (the thumbnail cache) can hold the path.
  const std::string how = overlap->Holds ? " is or holds " + reserved + ", one of the library's own files"
                                         : " lies inside " + reserved + ", the library's own folder";
  return errors::WrapWithMessage(refusal, refusal.Message() + ": " + path + how);
}

std::shared_ptr<IFsAdapter> NewFsAdapter(LibraryFiles library) { return std::make_shared<FsAdapter>(library); }

}  // namespace hollvane::adapters
