#include "core/data/adapters/fs/confined.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/data/adapters/fs/fs_adapter_impl.h"
#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/adapters/fs/name_resolution.h"
#include "core/data/adapters/fs/path_text.h"
#include "core/data/adapters/fs/sha256.h"
#include "core/data/adapters/fs/sys.h"
#include "core/data/consts/errors.h"
#include "core/data/models/unicode.h"

namespace hollvane::adapters::fs_internal {
namespace {

const Error& Unsafe() { return consts::ErrBackupUnsafeDestination; }

constexpr mode_t kDirMode = 0750;
constexpr size_t kHashInChunk = 32 * 1024;

// Equal in NFC; `wanted_nfc` is already NFC. ASCII names need no work, which
// keeps the listing of a large folder cheap.
bool NfcEqual(const std::string& entry, const std::string& wanted_nfc) { return NfcKey(entry) == wanted_nfc; }

Error Lstat(int dir_fd, const std::string& name, struct stat& st) {
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return PathErr("lstat", name, errno);
  return Error();
}

// Refuses paths that could mean more than one place. "\\" is refused because
// library paths read it as a separator; ":" is an ordinary name character on
// Linux and the scan records such names, so restoring them must work too.
bool AcceptableRelPath(const std::string& root, const std::string& rel) {
  if (root.empty() || root.front() != '/') return false;
  if (!IsLocalPath(rel) || CleanPath(rel) != rel) return false;
  return rel.find_first_of(std::string("\\\0", 2)) == std::string::npos;
}

std::vector<std::string> SplitPath(const std::string& rel) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t slash = rel.find('/', start);
    parts.push_back(rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) return parts;
    start = slash + 1;
  }
}

// One folder element of ScopedFileParent: resolved, made when missing and
// `create` is set, then opened pinned.
Result<UniqueFd> EnterFolder(int dir_fd, const std::string& name, bool create) {
  PathEntry entry;
  Error err = CanonicalPathEntry(dir_fd, name, Unsafe(), entry);
  if (create && IsNotExist(err)) {
    // Another writer may make it at the same time; either way it is
    // resolved afresh below.
    if (::mkdirat(dir_fd, name.c_str(), kDirMode) != 0 && errno != EEXIST) return PathErr("mkdir", name, errno);
    err = CanonicalPathEntry(dir_fd, name, Unsafe(), entry);
  }
  if (err) return err;
  return OpenPinnedDirectory(dir_fd, entry.Name, entry.Status, Unsafe());
}

// Reads through a descriptor and stops with the context's error once it
// ends, before reading anything more.
struct FileContextReader {
  const Context& ctx;
  int fd;

  Result<size_t> Read(uint8_t* buf, size_t size) {
    HV_RETURN_IF_ERROR(ctx.Err());
    while (true) {
      ssize_t n = ::read(fd, buf, size);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return PathErr("read", "", errno);
    }
  }
};

bool SameContentStatus(const struct stat& a, const struct stat& b) {
  return SameFile(a, b) && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

Result<std::vector<std::string>> ListDirNames(int dir_fd, const std::string& what) {
  // A fresh open of "." so that the caller's descriptor keeps its offset.
  int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return PathErr("open", what, errno);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    int err = errno;
    ::close(fd);
    return PathErr("readdir", what, err);
  }
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* d = ::readdir(dir)) {
    std::string_view name = d->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  int err = errno;
  ::closedir(dir);
  if (err != 0) return PathErr("readdir", what, err);
  return names;
}

Error CanonicalPathEntry(int dir_fd, const std::string& name, const Error& ambiguity, PathEntry& out) {
  out = PathEntry{name, std::nullopt};
  // A name that only one spelling normalises to has no twin to find: when
  // it opens nothing, nothing answers to it. This keeps creating each new
  // file of a large folder from listing the whole folder, which would cost
  // time by the square of its size; a name that exists is still matched
  // through the listing, so the disk's own spelling comes back.
  if (name != "." && name != ".." && !name.empty() && SpelledOnlyOneWay(name)) {
    struct stat st;
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
      return PathErr("lstat", name, ENOENT);
  }
  HV_ASSIGN_OR_RETURN(std::vector<std::string> names, ListDirNames(dir_fd, name));
  const std::string wanted = models::ToNfc(name);
  const std::string* chosen = nullptr;
  for (const std::string& entry : names) {
    if (!NfcEqual(entry, wanted)) continue;
    if (chosen != nullptr) return ambiguity;
    chosen = &entry;
  }
  if (chosen == nullptr) return MatchFoldedEntry(dir_fd, names, name, ambiguity, out);
  struct stat st;
  out.Name = *chosen;
  HV_RETURN_IF_ERROR(Lstat(dir_fd, *chosen, st));
  out.Status = st;
  return Error();
}

Error MatchFoldedEntry(int dir_fd, const std::vector<std::string>& names, const std::string& name,
                       const Error& ambiguity, PathEntry& out) {
  out = PathEntry{name, std::nullopt};
  // No entry spells the name: only a file system that folds case (or
  // normal form) can still find it, and then it must be exactly one entry.
  struct stat wanted_st;
  HV_RETURN_IF_ERROR(Lstat(dir_fd, name, wanted_st));
  const std::string folded = models::FoldCase(models::ToNfc(name));
  const std::string* chosen = nullptr;
  for (const std::string& entry : names) {
    if (models::FoldCase(models::ToNfc(entry)) != folded) continue;
    struct stat st;
    HV_RETURN_IF_ERROR(Lstat(dir_fd, entry, st));
    if (!SameFile(st, wanted_st)) continue;
    if (chosen != nullptr) return ambiguity;
    chosen = &entry;
  }
  if (chosen == nullptr) return ambiguity;
  struct stat st;
  out.Name = *chosen;
  HV_RETURN_IF_ERROR(Lstat(dir_fd, *chosen, st));
  out.Status = st;
  return Error();
}

Result<UniqueFd> OpenPinnedDirectory(int dir_fd, const std::string& name, const std::optional<struct stat>& status,
                                     const Error& err) {
  if (!status || !S_ISDIR(status->st_mode)) return err;
  UniqueFd fd(OpenBeneath(dir_fd, name, O_RDONLY | O_DIRECTORY));
  if (!fd) {
    // A link or file put in its place since it was resolved, or a way out
    // of the folder: the same refusal as one found while resolving.
    if (errno == ELOOP || errno == ENOTDIR || errno == EXDEV) return err;
    return PathErr("open", name, errno);
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !SameFile(st, *status)) return err;
  return fd;
}

Result<ScopedParent> ScopedFileParent(const std::string& root, const std::string& rel, bool create) {
  if (!AcceptableRelPath(root, rel)) return Unsafe();
  // The root is a library path too (an album folder named in NFD is
  // recorded in NFC): it opens by name resolution, and an ambiguous one is
  // refused like an ambiguous name below it.
  Result<std::string> on_disk = ResolveNames(root);
  if (!on_disk.ok()) return Unsafe();
  UniqueFd dir(::open(on_disk->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return PathErr("open", root, errno);
  std::vector<std::string> parts = SplitPath(rel);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    HV_ASSIGN_OR_RETURN(UniqueFd next, EnterFolder(dir.get(), parts[i], create));
    dir = std::move(next);
  }
  PathEntry last;
  Error err = CanonicalPathEntry(dir.get(), parts.back(), Unsafe(), last);
  if (err && !IsNotExist(err)) return err;
  if (!err && !S_ISREG(last.Status->st_mode)) return Unsafe();
  return ScopedParent{std::move(dir), err ? parts.back() : last.Name};
}

Error WithDirectoryFiles(int first, int second, const std::function<Error(int, int)>& fn) {
  UniqueFd a(::openat(first, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!a) return PathErr("open", ".", errno);
  UniqueFd b(::openat(second, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!b) return PathErr("open", ".", errno);
  Error result = fn(a.get(), b.get());
  b.reset();
  a.reset();
  return result;
}

Result<std::optional<models::FileHash>> HashFileIn(const Context& ctx, const std::string& root, const std::string& rel,
                                                   const ReadObserver& observer) {
  using NotFound = std::optional<models::FileHash>;
  Result<ScopedParent> parent = ScopedFileParent(root, rel, /*create=*/false);
  if (!parent.ok()) {
    if (IsNotExist(parent.error())) return NotFound();
    return parent.error();
  }
  struct stat before;
  if (Error err = Lstat(parent->Dir.get(), parent->Name, before)) {
    if (IsNotExist(err)) return NotFound();
    return err;
  }
  if (!S_ISREG(before.st_mode)) return Unsafe();
  UniqueFd fd(OpenBeneath(parent->Dir.get(), parent->Name, O_RDONLY | O_NONBLOCK));
  if (!fd) return PathErr("open", rel, errno);
  struct stat opened;
  if (::fstat(fd.get(), &opened) != 0 || !SameFile(opened, before)) return Unsafe();
  int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl >= 0) (void)::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);

  Sha256 digest;
  FileContextReader reader{ctx, fd.get()};
  std::vector<uint8_t> buf(kHashInChunk);
  int64_t total = 0;
  while (true) {
    Result<size_t> n = reader.Read(buf.data(), buf.size());
    if (!n.ok()) {
      if (ErrnoOf(n.error()) != 0) return PathErr("read", rel, ErrnoOf(n.error()));
      return n.error();
    }
    if (*n == 0) break;
    digest.Update(buf.data(), *n);
    total += static_cast<int64_t>(*n);
    if (observer) observer(total);
  }
  struct stat after;
  if (Lstat(parent->Dir.get(), parent->Name, after) || !SameContentStatus(before, after)) return Unsafe();
  return NotFound(models::FileHash(digest.FinishHex()));
}

}  // namespace hollvane::adapters::fs_internal

namespace hollvane::adapters {

Result<std::optional<models::FileHash>> FsAdapter::FileHashIn(const Context& ctx, const std::string& root,
                                                              const std::string& rel) {
  return fs_internal::HashFileIn(ctx, root, rel, nullptr);
}

}  // namespace hollvane::adapters
