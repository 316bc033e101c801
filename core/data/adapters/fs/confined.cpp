#include "core/data/adapters/fs/confined.h"

#include "core/data/adapters/fs/beneath.h"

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
    if (::mkdirat(dir_fd, name.c_str(), kDirMode) == 0) {
      // The new folder's name is made durable before anything is written
      // in it: a file that a power cut left without the folder around it
      // would be lost with all its records pointing at it.
      if (::fsync(dir_fd) != 0) return PathErr("sync", name, errno);
    } else if (errno != EEXIST) {
      return PathErr("mkdir", name, errno);
    }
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

// ---- Reads beneath an album folder (beneath.h) ------------------------------

namespace hollvane::adapters::fs_internal {
namespace {

Error Refused(const std::string& shown) { return errors::Wrap(fs_errors::ErrOutsideAlbum, "open " + shown); }

// A link met where none may be (ELOOP), or a way out of the root (EXDEV).
bool LinkOnTheWay(int err) { return err == ELOOP || err == EXDEV; }

// Anything but a regular file fails as a read of it would: a folder with
// EISDIR, a pipe or device with EINVAL (never opened for reading, so
// nothing blocks).
Error CheckRegular(int fd, const std::string& shown) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return PathErr("stat", shown, errno);
  if (S_ISREG(st.st_mode)) return Error();
  // Only an O_PATH open hands back a link itself: one link to another.
  if (S_ISLNK(st.st_mode)) return Refused(shown);
  return PathErr("open", shown, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
}

// Opens `rel` below `root_fd` confined, for reading without waiting on a
// pipe: O_NONBLOCK while opening, cleared once it is known to be a file.
int OpenConfined(int root_fd, const std::string& rel, int flags) {
  const bool path_only = (flags & O_PATH) != 0;
  return OpenBeneathPath(root_fd, rel, path_only ? flags : (flags | O_NONBLOCK | O_NOCTTY));
}

Result<UniqueFd> Finish(int raw, int flags, const std::string& shown) {
  UniqueFd fd(raw);
  HV_RETURN_IF_ERROR(CheckRegular(fd.get(), shown));
  if ((flags & O_PATH) == 0) {
    const int fl = ::fcntl(fd.get(), F_GETFL);
    if (fl >= 0) (void)::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
  }
  return fd;
}

}  // namespace

Result<BeneathRoot> BeneathRoot::Open(const std::string& root) {
  const std::string clean = CleanPath(root);
  if (clean.empty() || clean.front() != '/') return Refused(root);
  Result<std::string> disk = ResolveNames(clean);
  if (!disk.ok()) return errors::Wrap(disk.error(), "open " + root);
  UniqueFd fd(::open(disk->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    const int err = errno;
    struct stat st;
    // A link in the folder's place fails as "not a directory" here.
    if (err == ELOOP || (err == ENOTDIR && ::lstat(disk->c_str(), &st) == 0 && S_ISLNK(st.st_mode))) {
      return Refused(root);
    }
    return PathErr("open", root, err);
  }
  return BeneathRoot(std::move(fd), std::move(disk).value());
}

Result<UniqueFd> BeneathRoot::OpenFile(const std::string& rel, const std::string& shown) const {
  constexpr int flags = O_RDONLY;
  if (!IsLocalPath(rel) || CleanPath(rel) != rel || rel.find('\0') != std::string::npos) return Refused(shown);
  // The names as the disk spells them (the scan records NFC, the disk may
  // hold NFD). Resolution only reads listings; what opens is decided below.
  std::string disk_rel = rel;
  if (Result<std::string> full = ResolveNames(JoinPath(disk_, rel)); !full.ok()) {
    return errors::Wrap(full.error(), "open " + shown);
  } else if (const std::string prefix = disk_ == "/" ? "/" : disk_ + "/"; full->rfind(prefix, 0) == 0) {
    disk_rel = full->substr(prefix.size());
  }
  const int raw = OpenConfined(fd(), disk_rel, flags);
  if (raw >= 0) return Finish(raw, flags, shown);
  const int err = errno;
  if (!LinkOnTheWay(err)) return PathErr("open", shown, err);
  // A link somewhere on the way: only a file link as the last element may
  // be followed, and only from a real folder.
  const size_t slash = disk_rel.rfind('/');
  const std::string parent_rel = slash == std::string::npos ? "" : disk_rel.substr(0, slash);
  const std::string name = slash == std::string::npos ? disk_rel : disk_rel.substr(slash + 1);
  UniqueFd parent(OpenFolderBelow(parent_rel));
  // With the whole path refused for a link, a parent that is "not a
  // folder" is that link: the last folder of the path swapped for one.
  if (!parent) return LinkOnTheWay(errno) || errno == ENOTDIR ? Refused(shown) : PathErr("open", shown, errno);
  return OpenEntry(parent.get(), parent_rel, name, flags, shown);
}

int BeneathRoot::OpenFolderBelow(const std::string& rel) const {
  if (rel.empty()) return ::fcntl(fd(), F_DUPFD_CLOEXEC, 0);
  return OpenBeneathPath(fd(), rel, O_RDONLY | O_DIRECTORY);
}

Result<UniqueFd> BeneathRoot::OpenEntry(int parent_fd, const std::string& parent_rel, const std::string& name,
                                        int flags, const std::string& shown) const {
  int dir = parent_fd;
  UniqueFd target_dir;  // the folder of the link target reached last
  std::string dir_rel = parent_rel, entry = name;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat st;
    if (::fstatat(dir, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return PathErr("open", shown, errno);
    if (!S_ISLNK(st.st_mode)) {
      // One name in a real folder: nothing on the way to follow.
      const int raw = OpenBeneath(dir, entry, (flags & O_PATH) ? flags : (flags | O_NONBLOCK | O_NOCTTY));
      if (raw < 0) return LinkOnTheWay(errno) ? Refused(shown) : PathErr("open", shown, errno);
      return Finish(raw, flags, shown);
    }
    std::optional<std::string> target = LinkTargetBelow(dir, dir_rel, entry);
    if (!target) return Refused(shown);
    const size_t slash = target->rfind('/');
    dir_rel = slash == std::string::npos ? "" : target->substr(0, slash);
    entry = slash == std::string::npos ? *target : target->substr(slash + 1);
    target_dir.reset(OpenFolderBelow(dir_rel));
    // A folder link on the target's way, or a target through something
    // that is no folder: not a file inside the album.
    if (!target_dir) return LinkOnTheWay(errno) || errno == ENOTDIR ? Refused(shown) : PathErr("open", shown, errno);
    dir = target_dir.get();
  }
  return Refused(shown);
}

std::optional<std::string> BeneathRoot::LinkTargetBelow(int parent_fd, const std::string& parent_rel,
                                                        const std::string& name) const {
  std::vector<char> buf(4096);
  const ssize_t n = ::readlinkat(parent_fd, name.c_str(), buf.data(), buf.size());
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
  const std::string text(buf.data(), static_cast<size_t>(n));
  if (text.front() != '/') {
    // Relative to the link's own folder, which is a real folder (it was
    // opened without following links), so ".." may be taken lexically.
    const std::string rel = JoinPath(parent_rel, text);
    if (!IsLocalPath(rel) || rel == ".") return std::nullopt;
    return rel;
  }
  const std::string target = CleanPath(text);
  // An absolute target names the album folder as the walk's root does, or
  // by its real path.
  auto below = [&](const std::string& base) -> std::optional<std::string> {
    if (base.empty() || target == base || !AtOrBelow(target, base)) return std::nullopt;
    return target.substr(base == "/" ? 1 : base.size() + 1);
  };
  if (std::optional<std::string> rel = below(disk_)) return rel;
  if (!real_) real_ = RealPath(disk_).value_or("");
  return below(*real_);
}

}  // namespace hollvane::adapters::fs_internal
