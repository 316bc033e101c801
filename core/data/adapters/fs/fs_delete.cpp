// Safe deletion on disk: InspectDeletion at preview time, Delete after the
// user confirmed. Nothing outside a private staging folder is ever removed,
// and an item that fails a check is left where it was. An item that is,
// holds or lies inside one of the library's own files (an album folder
// above the database, say) is refused by both, before anything is touched.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/data/adapters/fs/confined.h"
#include "core/data/adapters/fs/fs_adapter_impl.h"
#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/adapters/fs/path_text.h"
#include "core/data/adapters/fs/sys.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"

namespace hollvane::adapters {
namespace fs_internal {

struct DeletionSnapshotAccess {
  static std::string& Base(DeletionSnapshot& s) { return s.base_; }
  static std::vector<std::string>& Parts(DeletionSnapshot& s) { return s.parts_; }
  static std::vector<std::optional<struct stat>>& Identities(DeletionSnapshot& s) { return s.identities_; }
  static bool& Directory(DeletionSnapshot& s) { return s.directory_; }
  static size_t& RootDepth(DeletionSnapshot& s) { return s.root_depth_; }
  static const std::vector<std::string>& Parts(const DeletionSnapshot& s) { return s.parts_; }
  static const std::vector<std::optional<struct stat>>& Identities(const DeletionSnapshot& s) {
    return s.identities_;
  }
  static const std::string& Base(const DeletionSnapshot& s) { return s.base_; }
  static bool Directory(const DeletionSnapshot& s) { return s.directory_; }
  static size_t RootDepth(const DeletionSnapshot& s) { return s.root_depth_; }
};

}  // namespace fs_internal

namespace {

using fs_internal::DeletionSnapshotAccess;
using fs_internal::UniqueFd;
using Access = DeletionSnapshotAccess;

constexpr char kStagingPrefix[] = ".hollvane-delete-";
constexpr size_t kStagingRandomBytes = 16;  // 26 base32 characters
constexpr mode_t kStagingMode = 0700;
constexpr char kStagedName[] = "item";

const Error& Unsafe() { return consts::ErrUnsafeDeletionPath; }
const Error& Changed() { return consts::ErrDeletionTargetChanged; }

// "%w: %w": the message of both, and both found by errors::Is.
Error DiskUnavailable(const Error& cause) {
  return errors::WrapWithMessage(errors::Join(consts::ErrAlbumDiskUnavailable, cause),
                                 consts::ErrAlbumDiskUnavailable.Message() + ": " + cause.Message());
}

std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) return out;
    start = slash + 1;
  }
}

bool CleanLocal(const std::string& rel) {
  return rel != "." && fs_internal::IsLocalPath(rel) && fs_internal::CleanPath(rel) == rel &&
         rel.find('\\') == std::string::npos;
}

Result<DeletionSnapshot> PrepareDeletionSnapshot(const std::string& album, const std::string& rel, bool folder) {
  if (album.empty() || album.front() != '/' || fs_internal::CleanPath(album) != album ||
      fs_internal::DirName(album) == album) {
    return Unsafe();
  }
  if (!rel.empty() && !CleanLocal(rel)) return Unsafe();
  DeletionSnapshot s;
  Access::Base(s) = "/";
  Access::Parts(s) = Split(album.substr(1));
  Access::RootDepth(s) = Access::Parts(s).size();
  if (!rel.empty()) {
    for (std::string& part : Split(rel)) Access::Parts(s).push_back(std::move(part));
  }
  Access::Directory(s) = folder;
  return s;
}

UniqueFd OpenBase(const std::string& base) {
  return UniqueFd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

std::optional<dev_t> DeviceOf(int dir_fd) {
  struct stat st;
  if (::fstat(dir_fd, &st) != 0) return std::nullopt;
  return st.st_dev;
}

// A current status is still the inspected one: same device and inode, not
// a link, and for a file the same size and modification time.
bool MatchesDeletionFile(const struct stat& now, const std::optional<struct stat>& inspected) {
  if (!inspected || S_ISLNK(now.st_mode) || !fs_internal::SameFile(now, *inspected)) return false;
  if (S_ISDIR(inspected->st_mode)) return true;
  return now.st_size == inspected->st_size && now.st_mtim.tv_sec == inspected->st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == inspected->st_mtim.tv_nsec;
}

// Every folder below `dir_fd` (itself included) lies on `device`: no other
// file system is mounted anywhere inside.
Error SameDeviceTree(int dir_fd, dev_t device, const std::string& what) {
  struct stat self;
  if (::fstat(dir_fd, &self) != 0) return PathErr("fstat", what, errno);
  if (self.st_dev != device) return Unsafe();
  HV_ASSIGN_OR_RETURN(std::vector<std::string> names, fs_internal::ListDirNames(dir_fd, what));
  for (const std::string& name : names) {
    struct stat st;
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return PathErr("lstat", name, errno);
    if (!S_ISDIR(st.st_mode)) continue;
    UniqueFd child(fs_internal::OpenBeneath(dir_fd, name, O_RDONLY | O_DIRECTORY));
    if (!child) return PathErr("open", what + "/" + name, errno);
    HV_RETURN_IF_ERROR(SameDeviceTree(child.get(), device, what + "/" + name));
  }
  return Error();
}

Error VerifyDeletionTree(int parent, const std::string& name, const struct stat& inspected) {
  UniqueFd item(fs_internal::OpenBeneath(parent, name, O_RDONLY | O_DIRECTORY));
  if (!item) return PathErr("open", name, errno);
  struct stat st;
  if (::fstat(item.get(), &st) != 0) return PathErr("fstat", name, errno);
  if (!fs_internal::SameFile(st, inspected)) return Changed();
  return SameDeviceTree(item.get(), inspected.st_dev, name);
}

// Removes `name` in `dir_fd` and, for a folder, everything below it,
// without following links and without entering another file system (one
// mounted after the tree was checked). Goes on past failures and returns
// the first.
Error RemoveTree(int dir_fd, const std::string& name, dev_t device) {
  struct stat st;
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Error() : PathErr("lstat", name, errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) return PathErr("remove", name, errno);
    return Error();
  }
  Error first;
  {
    UniqueFd dir(fs_internal::OpenBeneath(dir_fd, name, O_RDONLY | O_DIRECTORY));
    if (!dir) return PathErr("open", name, errno);
    struct stat opened;
    if (::fstat(dir.get(), &opened) != 0) return PathErr("fstat", name, errno);
    if (opened.st_dev != device) return Unsafe();
    Result<std::vector<std::string>> names = fs_internal::ListDirNames(dir.get(), name);
    if (!names.ok()) return names.error();
    for (const std::string& child : *names) {
      Error err = RemoveTree(dir.get(), child, device);
      if (err && !first) first = errors::Wrap(err, name);
    }
  }
  if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && !first) {
    first = PathErr("remove", name, errno);
  }
  return first;
}

// True only when `rel` below `dir_fd` is proven not to exist.
bool DeletionPathAbsent(int dir_fd, const std::string& rel) {
  UniqueFd current(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current) return false;
  const std::vector<std::string> parts = Split(rel);
  for (size_t i = 0; i < parts.size(); ++i) {
    fs_internal::PathEntry entry;
    Error err = fs_internal::CanonicalPathEntry(current.get(), parts[i], Unsafe(), entry);
    if (IsNotExist(err)) return true;
    if (err || i + 1 == parts.size()) return false;
    Result<UniqueFd> next = fs_internal::OpenPinnedDirectory(current.get(), entry.Name, entry.Status, Unsafe());
    if (!next.ok()) return false;
    current = std::move(next).value();
  }
  return false;
}

// The item's path as the disk spells it (as far as it was found).
std::string ItemPath(const DeletionSnapshot& s) {
  std::string path = Access::Base(s);
  for (const std::string& part : Access::Parts(s)) path = fs_internal::JoinPath(path, part);
  return path;
}

std::string ParentPath(const DeletionSnapshot& s) {
  const std::vector<std::string>& parts = Access::Parts(s);
  std::string path = Access::Base(s);
  for (size_t i = 0; i + 1 < parts.size(); ++i) path = fs_internal::JoinPath(path, parts[i]);
  return path;
}

// The parent of the item, walked again element by element; `gone` when an
// ancestor is missing in a way that means the item went with it.
struct ParentWalk {
  UniqueFd Dir;
  bool Gone = false;
};

bool MissingAncestor(const DeletionSnapshot& s, size_t i, int holder) {
  const auto& ids = Access::Identities(s);
  const size_t depth = Access::RootDepth(s);
  if (!ids[i] || i >= depth) return true;
  if (i + 1 == depth) {
    // The album folder went while its disk is still there (the folder
    // holding it is on the album's device): removed, not unmounted.
    std::optional<dev_t> dev = DeviceOf(holder);
    return dev && *dev == ids[i]->st_dev;
  }
  return false;
}

Result<ParentWalk> WalkToParent(const DeletionSnapshot& s) {
  const auto& parts = Access::Parts(s);
  const auto& ids = Access::Identities(s);
  ParentWalk out;
  out.Dir = OpenBase(Access::Base(s));
  if (!out.Dir) return PathErr("open", Access::Base(s), errno);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    fs_internal::PathEntry entry;
    Error err = fs_internal::CanonicalPathEntry(out.Dir.get(), parts[i], Unsafe(), entry);
    if (IsNotExist(err) && MissingAncestor(s, i, out.Dir.get())) {
      out.Gone = true;
      out.Dir.reset();
      return out;
    }
    if (err) return err;
    if (!ids[i] || S_ISLNK(entry.Status->st_mode) || !fs_internal::SameFile(*entry.Status, *ids[i])) return Changed();
    HV_ASSIGN_OR_RETURN(UniqueFd next,
                        fs_internal::OpenPinnedDirectory(out.Dir.get(), entry.Name, entry.Status, Changed()));
    out.Dir = std::move(next);
  }
  return out;
}

// Removes the staging folder on every way out; it goes only when empty, so
// whatever could not be put back stays inside it.
struct StagingFolder {
  int parent = -1;
  std::string name;
  UniqueFd fd;
  ~StagingFolder() {
    fd.reset();
    if (!name.empty()) (void)::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
  }
};

}  // namespace

Result<DeletionSnapshot> FsAdapter::InspectDeletion(const std::string& album, const std::string& rel, bool folder,
                                                    const std::optional<DirectoryIdentity>& expected) {
  HV_ASSIGN_OR_RETURN(DeletionSnapshot s, InspectDeletionPath(album, rel, folder, expected));
  // Checked on the path as the disk spells it, which has no link on the way.
  HV_RETURN_IF_ERROR(RefuseReserved(ItemPath(s), Unsafe()));
  return s;
}

Result<DeletionSnapshot> FsAdapter::InspectDeletionPath(const std::string& album, const std::string& rel, bool folder,
                                                        const std::optional<DirectoryIdentity>& expected) {
  HV_ASSIGN_OR_RETURN(DeletionSnapshot s, PrepareDeletionSnapshot(album, rel, folder));
  std::vector<std::string>& parts = Access::Parts(s);
  auto& ids = Access::Identities(s);
  const size_t depth = Access::RootDepth(s);
  UniqueFd dir = OpenBase(Access::Base(s));
  if (!dir) return PathErr("open", Access::Base(s), errno);
  for (size_t i = 0; i < parts.size(); ++i) {
    HV_RETURN_IF_ERROR(Step("inspect:element"));
    const bool last = i + 1 == parts.size();
    fs_internal::PathEntry entry;
    Error err = fs_internal::CanonicalPathEntry(dir.get(), parts[i], Unsafe(), entry);
    if (!err) parts[i] = entry.Name;
    const std::optional<dev_t> holder_dev = DeviceOf(dir.get());
    if (IsNotExist(err) &&
        (i >= depth || (expected && holder_dev && static_cast<int64_t>(*holder_dev) == expected->Device))) {
      ids.resize(parts.size());  // the rest stays absent: already gone
      return s;
    }
    if (err) return errors::Is(err, Unsafe()) ? err : DiskUnavailable(err);
    const struct stat& st = *entry.Status;
    if (S_ISLNK(st.st_mode)) return Unsafe();
    if (i + 1 == depth && expected &&
        (static_cast<int64_t>(st.st_dev) != expected->Device || static_cast<int64_t>(st.st_ino) != expected->Inode)) {
      return Changed();
    }
    if (S_ISDIR(st.st_mode) != (last ? folder : true)) return Changed();
    if (last && S_ISDIR(st.st_mode) && holder_dev && st.st_dev != *holder_dev) return Unsafe();  // a mount point
    ids.push_back(st);
    if (!last) {
      HV_ASSIGN_OR_RETURN(UniqueFd next,
                          fs_internal::OpenPinnedDirectory(dir.get(), entry.Name, entry.Status, Changed()));
      dir = std::move(next);
    }
  }
  return s;
}

DeletionOutcome FsAdapter::Delete(const DeletionSnapshot& snapshot, const std::vector<std::string>& rels) {
  const auto& parts = Access::Parts(snapshot);
  const auto& ids = Access::Identities(snapshot);
  if (parts.empty() || ids.size() != parts.size()) return {{}, Unsafe()};
  const bool folder = Access::Directory(snapshot);
  // Again here: the snapshot may be old, and the links that lead to the
  // library's files may have changed since.
  if (Error err = RefuseReserved(ItemPath(snapshot), Unsafe())) return {{}, err};

  if (Error err = Step("delete:parent")) return {{}, err};
  Result<ParentWalk> walk = WalkToParent(snapshot);
  if (!walk.ok()) return {{}, walk.error()};
  if (walk->Gone) return {{true, {}}, Error()};
  const int parent = walk->Dir.get();

  if (Error err = Step("delete:item")) return {{}, err};
  fs_internal::PathEntry item;
  Error err = fs_internal::CanonicalPathEntry(parent, parts.back(), Unsafe(), item);
  if (IsNotExist(err)) return {{true, {}}, Error()};
  if (err) return {{}, err};
  if (!MatchesDeletionFile(*item.Status, ids.back())) return {{}, Changed()};
  if (folder) {
    if ((err = Step("delete:tree"))) return {{}, err};
    if ((err = VerifyDeletionTree(parent, item.Name, *ids.back()))) return {{}, err};
  }

  if ((err = Step("delete:stage"))) return {{}, err};
  StagingFolder staging;
  staging.parent = parent;
  const std::string name = kStagingPrefix + fs_internal::RandomBase32(kStagingRandomBytes);
  if (::mkdirat(parent, name.c_str(), kStagingMode) != 0) return {{}, PathErr("mkdir", name, errno)};
  staging.name = name;
  staging.fd = UniqueFd(fs_internal::OpenBeneath(parent, name, O_RDONLY | O_DIRECTORY));
  if (!staging.fd) return {{}, PathErr("open", name, errno)};

  auto move_back = [&]() -> Error {
    if (Error step = Step("delete:restore")) {
      return errors::Make(consts::DeletionRecoveryError{ParentPath(snapshot) + "/" + name + "/" + kStagedName, step});
    }
    Error rename = fs_internal::WithDirectoryFiles(staging.fd.get(), parent, [&](int from, int to) {
      return fs_internal::RenameNoReplace(from, kStagedName, to, item.Name);
    });
    if (!rename) return Error();
    return errors::Make(consts::DeletionRecoveryError{ParentPath(snapshot) + "/" + name + "/" + kStagedName, rename});
  };

  if ((err = Step("delete:rename"))) return {{}, err};
  if ((err = fs_internal::RenameNoReplace(parent, item.Name, staging.fd.get(), kStagedName))) return {{}, err};

  // What arrived must still be the item that was checked: something could
  // have taken its place between the checks and the rename.
  Error staged = Step("delete:staged");
  if (!staged) {
    struct stat st;
    if (::fstatat(staging.fd.get(), kStagedName, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !MatchesDeletionFile(st, ids.back())) {
      staged = Changed();
    }
  }
  if (staged) return {{}, errors::Join(staged, move_back())};

  Error removal = Step("delete:remove");
  if (!removal) removal = RemoveTree(staging.fd.get(), kStagedName, ids.back()->st_dev);
  if (!removal) return {{true, {}}, Error()};

  DiskDeletionResult result;
  for (const std::string& rel : rels) {
    if (rel != "." && !CleanLocal(rel)) continue;
    const std::string place = (!folder || rel == ".") ? std::string(kStagedName) : std::string(kStagedName) + "/" + rel;
    if (DeletionPathAbsent(staging.fd.get(), place)) result.Gone.insert(rel);
  }
  return {result, errors::Join(removal, move_back())};
}

}  // namespace hollvane::adapters
