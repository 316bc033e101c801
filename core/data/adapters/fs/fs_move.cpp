// The journaled move on disk: PrepareMove takes the snapshot, Move performs
// the one rename after proving the disk still matches it, CheckMove tells
// where the tree is now.
//
// A move passes from (source "expected", destination "absent") to (source
// "absent", destination "expected") in one renameat2(RENAME_NOREPLACE)
// between two folders opened and pinned by identity; anything else means
// something other than this move changed the tree. Nothing is retried or
// undone here: a failure after the rename leaves the item at the
// destination and the caller reconciles.
//
// A source that is, holds or lies inside one of the library's own files
// (a folder holding the open database, say), and a destination that would
// take the place of one or lie inside one, are refused by PrepareMove and
// again by Move. CheckMove only looks, so that a journal written before
// the refusal existed can still be reconciled.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <vector>

#include "core/data/adapters/fs/confined.h"
#include "core/data/adapters/fs/fs_adapter_impl.h"
#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/adapters/fs/move_identity.h"
#include "core/data/adapters/fs/path_text.h"
#include "core/data/adapters/fs/sha256.h"
#include "core/data/adapters/fs/sys.h"
#include "core/data/consts/errors.h"
#include "core/data/models/unicode.h"

namespace hollvane::adapters {

using models::MoveEntry;
using models::MoveIdentity;
using models::MoveSnapshot;

const char* MovePresenceText(MovePresence presence) {
  switch (presence) {
    case MovePresence::kExpected: return "expected";
    case MovePresence::kAbsent: return "absent";
    case MovePresence::kChanged: return "changed";
    case MovePresence::kOther: return "other";
    case MovePresence::kUnknown: break;
  }
  return "";
}

std::shared_ptr<IFsAdapter> NewFsAdapterWithSteps(StepHook hook) {
  return std::make_shared<FsAdapter>(std::move(hook));
}

namespace {

using fs_internal::UniqueFd;

constexpr size_t kMoveReadChunk = 131072;

std::vector<std::string> Elements(const std::string& absolute) {
  std::vector<std::string> out;
  size_t start = 1;
  while (start <= absolute.size()) {
    size_t slash = absolute.find('/', start);
    if (slash == std::string::npos) slash = absolute.size();
    out.push_back(absolute.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// Not empty, not ".", local, already clean, without "\".
bool SafeMoveRelative(const std::string& rel) {
  return !rel.empty() && rel != "." && fs_internal::IsLocalPath(rel) && fs_internal::CleanPath(rel) == rel &&
         rel.find('\\') == std::string::npos;
}

std::string FolderPart(const std::string& rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

std::string LastElement(const std::string& rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

std::string JoinRel(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

UniqueFd OpenEntry(int dir_fd, const std::string& name) {
  return UniqueFd(fs_internal::OpenBeneath(dir_fd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY));
}

// The identity of the folder the handle stands for, with the times and size
// that renames inside it move set to 0.
Result<MoveIdentity> FolderIdentity(int dir_fd, bool strict) {
  UniqueFd self(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!self) return PathErr("open", ".", errno);
  Result<MoveIdentity> id =
      strict ? fs_internal::StrictMoveIdentity(self.get()) : fs_internal::LenientMoveIdentity(self.get());
  if (!id.ok()) return id.error();
  id->Modified = 0;
  id->Changed = 0;
  id->Size = 0;
  return id;
}

struct PinnedParent {
  UniqueFd Dir;
  std::vector<MoveIdentity> Chain;  // "/" down to the parent, inclusive
  std::string Name;                 // the last element, as the disk spells it when it exists
};

// Walks from "/" to the parent folder of `path`, pinning every folder, and
// identifies each: leniently above the album folder `root`, strictly from it on.
Result<PinnedParent> MoveParents(const std::string& root, const std::string& path) {
  if (path.empty() || path.front() != '/' || fs_internal::CleanPath(path) != path || path == "/") {
    return consts::ErrUnsafeMove;
  }
  const size_t n = Elements(root).size();
  PinnedParent out;
  out.Dir = UniqueFd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!out.Dir) return PathErr("open", "/", errno);
  const std::vector<std::string> parts = Elements(path);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    HV_ASSIGN_OR_RETURN(MoveIdentity id, FolderIdentity(out.Dir.get(), i >= n));
    out.Chain.push_back(std::move(id));
    fs_internal::PathEntry entry;
    HV_RETURN_IF_ERROR(fs_internal::CanonicalPathEntry(out.Dir.get(), parts[i], consts::ErrUnsafeMove, entry));
    HV_ASSIGN_OR_RETURN(UniqueFd next, fs_internal::OpenPinnedDirectory(out.Dir.get(), entry.Name, entry.Status,
                                                                        consts::ErrItemChanged));
    out.Dir = std::move(next);
  }
  HV_ASSIGN_OR_RETURN(MoveIdentity last, FolderIdentity(out.Dir.get(), parts.size() - 1 >= n));
  out.Chain.push_back(std::move(last));
  fs_internal::PathEntry entry;
  Error err = fs_internal::CanonicalPathEntry(out.Dir.get(), parts.back(), consts::ErrUnsafeMove, entry);
  if (err && !IsNotExist(err)) return err;
  out.Name = err ? parts.back() : entry.Name;
  return out;
}

// The album folder and everything below it on the way lie on `volume`.
bool ChainOnVolume(const std::vector<MoveIdentity>& chain, const std::string& root, const std::string& volume) {
  const size_t n = Elements(root).size();
  if (chain.size() <= n) return false;
  return std::all_of(chain.begin() + static_cast<std::ptrdiff_t>(n), chain.end(),
                     [&](const MoveIdentity& id) { return id.Volume == volume; });
}

Error TargetAbsent(int dir_fd, const std::string& name) {
  struct stat st;
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return consts::ErrMoveDestinationOccupied;
  if (errno == ENOENT) return Error();
  return PathErr("lstat", name, errno);
}

Result<std::string> HashOpenFile(const Context& ctx, int fd, const std::string& what) {
  fs_internal::Sha256 digest;
  std::vector<uint8_t> buf(kMoveReadChunk);
  while (true) {
    HV_RETURN_IF_ERROR(ctx.Err());
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathErr("read", what, errno);
    }
    if (n == 0) return digest.FinishHex();
    digest.Update(buf.data(), static_cast<size_t>(n));
  }
}

// Walks the moved tree: the entry `name` of the open folder `dir_fd`,
// recorded under `rel`, and everything below it.
class TreeWalk {
 public:
  TreeWalk(const Context& ctx, const FsAdapter& fs, std::string volume)
      : ctx_(ctx), fs_(fs), volume_(std::move(volume)) {}

  Error Walk(int dir_fd, const std::string& name, const std::string& rel) {
    HV_RETURN_IF_ERROR(ctx_.Err());
    UniqueFd fd = OpenEntry(dir_fd, name);
    if (!fd) return PathErr("open", rel, errno);
    HV_ASSIGN_OR_RETURN(MoveIdentity before, fs_internal::StrictMoveIdentity(fd.get()));
    // Another mount id or file system inside the tree: a mount point.
    if (before.Volume != volume_) return consts::ErrUnsafeMove;
    const bool folder = (before.Mode & models::kMoveModeDir) != 0;
    const bool regular = (before.Mode & ~0777u & ~(models::kMoveModeSticky | models::kMoveModeSetgid |
                                                   models::kMoveModeSetuid)) == 0;
    if (!folder && !regular) return consts::ErrUnsafeMove;
    MoveEntry entry{rel, before, ""};
    if (regular) {
      HV_ASSIGN_OR_RETURN(entry.Hash, HashOpenFile(ctx_, fd.get(), rel));
    }
    entries_.push_back(std::move(entry));
    if (folder) HV_RETURN_IF_ERROR(WalkFolder(dir_fd, name, rel, fd.get()));
    HV_RETURN_IF_ERROR(fs_.Step("tree:entry"));
    HV_ASSIGN_OR_RETURN(MoveIdentity after, fs_internal::StrictMoveIdentity(fd.get()));
    if (after != before) return consts::ErrItemChanged;
    return Error();
  }

  std::vector<MoveEntry> Take() { return std::move(entries_); }

 private:
  Error WalkFolder(int dir_fd, const std::string& name, const std::string& rel, int open_fd) {
    struct stat st;
    if (::fstat(open_fd, &st) != 0) return PathErr("fstat", rel, errno);
    HV_ASSIGN_OR_RETURN(UniqueFd dir, fs_internal::OpenPinnedDirectory(dir_fd, name, st, consts::ErrItemChanged));
    HV_ASSIGN_OR_RETURN(std::vector<std::string> names, fs_internal::ListDirNames(dir.get(), rel));
    std::sort(names.begin(), names.end());
    std::set<std::string> seen;
    for (const std::string& child : names) {
      // Two spellings of one name would make the recorded paths ambiguous.
      if (!seen.insert(models::ToNfc(child)).second) return consts::ErrUnsafeMove;
      HV_RETURN_IF_ERROR(Walk(dir.get(), child, rel == "." ? child : rel + "/" + child));
    }
    return Error();
  }

  const Context& ctx_;
  const FsAdapter& fs_;
  const std::string volume_;
  std::vector<MoveEntry> entries_;
};

Result<std::vector<MoveEntry>> MoveTree(const Context& ctx, const FsAdapter& fs, int parent, const std::string& name,
                                        const std::string& volume) {
  TreeWalk walk(ctx, fs, volume);
  HV_RETURN_IF_ERROR(walk.Walk(parent, name, "."));
  return walk.Take();
}

struct BothParents {
  PinnedParent Source;
  PinnedParent Destination;
};

// Reopens both ends of a move and proves no folder on either path was
// renamed, replaced or re-mounted since the snapshot.
Result<BothParents> OpenMoveParents(const MoveSnapshot& s) {
  if (s.Version != 1 || s.Entries.empty() || !SafeMoveRelative(s.Source) || !SafeMoveRelative(s.Destination)) {
    return consts::ErrUnsafeMove;
  }
  auto open = [&s](const std::string& rel) -> Result<PinnedParent> {
    Result<PinnedParent> p = MoveParents(s.Root, fs_internal::JoinPath(s.Root, rel));
    if (!p.ok() && IsNotExist(p.error())) return errors::Join(consts::ErrItemChanged, p.error());
    return p;
  };
  HV_ASSIGN_OR_RETURN(PinnedParent source, open(s.Source));
  HV_ASSIGN_OR_RETURN(PinnedParent destination, open(s.Destination));
  if (source.Name != LastElement(s.Source) || destination.Name != LastElement(s.Destination) ||
      source.Chain != s.SourceChain || destination.Chain != s.DestinationChain) {
    return consts::ErrItemChanged;
  }
  return BothParents{std::move(source), std::move(destination)};
}

const char* FirstDifference(const std::vector<MoveEntry>& got, const std::vector<MoveEntry>& want) {
  if (got.size() != want.size()) return "tree entries";
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i].Name != want[i].Name) return "entry name";
    if (got[i].Hash != want[i].Hash) return "content digest";
    if (got[i].Identity.Metadata != want[i].Identity.Metadata) return "metadata digest (xattrs/ACL/owner/flags)";
    if (got[i].Identity != want[i].Identity) return "file identity/stat (volume/ID/mode/size/mtime/ctime)";
  }
  return "tree entries";
}

struct Presence {
  MovePresence Value = MovePresence::kUnknown;
  Error Err;
};

// What has the name `name` in the open folder `parent`, against the
// snapshot's tree. The rename itself moves the item's change time, so on the
// destination side that one time is left out.
Presence MovePresenceOf(const Context& ctx, const FsAdapter& fs, int parent, const std::string& name,
                        bool destination_side, const MoveSnapshot& s) {
  const MoveIdentity& want = s.Entries.front().Identity;
  struct stat st;
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {MovePresence::kAbsent, Error()};
    return {MovePresence::kUnknown, PathErr("lstat", name, errno)};
  }
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return {MovePresence::kOther, Error()};
  {
    UniqueFd fd = OpenEntry(parent, name);
    if (!fd) return {MovePresence::kUnknown, PathErr("open", name, errno)};
    Result<MoveIdentity> id = fs_internal::StrictMoveIdentity(fd.get());
    if (!id.ok()) return {MovePresence::kUnknown, id.error()};
    if (id->ID != want.ID || id->Volume != want.Volume) return {MovePresence::kOther, Error()};
  }
  Result<std::vector<MoveEntry>> tree = MoveTree(ctx, fs, parent, name, want.Volume);
  if (!tree.ok()) return {MovePresence::kUnknown, tree.error()};
  if (tree->front().Identity.ID != want.ID) return {MovePresence::kOther, Error()};
  std::vector<MoveEntry> expected = s.Entries;
  if (destination_side) {
    tree->front().Identity.Changed = 0;
    expected.front().Identity.Changed = 0;
  }
  if (*tree == expected) return {MovePresence::kExpected, Error()};
  return {MovePresence::kChanged, errors::WrapWithMessage(consts::ErrItemChanged,
                                                          consts::ErrItemChanged.Message() + ": " +
                                                              FirstDifference(*tree, expected) + " mismatch")};
}

Error SyncFolder(int dir_fd, const char* which) {
  if (::fsync(dir_fd) != 0) return PathErr("sync", which, errno);
  return Error();
}

MoveOutcome RenameFailure(const Error& err) {
  const int code = ErrnoOf(err);
  if (code == EEXIST || code == ENOTEMPTY) return {false, errors::Join(consts::ErrMoveDestinationOccupied, err)};
  if (code == EXDEV) return {false, errors::Join(consts::ErrMoveUnsupported, err)};
  // Whether the rename happened is not known: the caller must look.
  return {true, errors::Wrap(err, "rename library item")};
}

}  // namespace

Error FsAdapter::RefuseReservedEnds(const std::string& root, const std::string& source,
                                    const std::string& destination) const {
  HV_RETURN_IF_ERROR(RefuseReserved(fs_internal::JoinPath(root, source), consts::ErrUnsafeMove));
  return RefuseReserved(fs_internal::JoinPath(root, destination), consts::ErrUnsafeMove);
}

Result<MoveSnapshot> FsAdapter::PrepareMove(const Context& ctx, const std::string& root, const std::string& source,
                                            const std::string& destination, bool folder) {
  MoveSnapshot s;
  s.Version = 1;
  s.Root = root;
  s.Source = source;
  s.Destination = destination;
  s.Directory = folder;
  if (!SafeMoveRelative(source) || !SafeMoveRelative(destination) || source == destination ||
      destination.rfind(source + "/", 0) == 0) {
    return consts::ErrUnsafeMove;
  }
  HV_RETURN_IF_ERROR(RefuseReservedEnds(root, source, destination));

  HV_RETURN_IF_ERROR(Step("prepare:album"));
  HV_ASSIGN_OR_RETURN(PinnedParent album_parent, MoveParents(root, root));
  UniqueFd album = OpenEntry(album_parent.Dir.get(), album_parent.Name);
  if (!album) return PathErr("open", root, errno);
  HV_RETURN_IF_ERROR(fs_internal::MoveVolume(album.get()).error());
  s.CaseSensitive = true;  // every accepted file system compares names exactly
  HV_ASSIGN_OR_RETURN(MoveIdentity album_id, fs_internal::StrictMoveIdentity(album.get()));
  const std::string& volume = album_id.Volume;

  HV_RETURN_IF_ERROR(Step("prepare:parents"));
  HV_ASSIGN_OR_RETURN(PinnedParent from, MoveParents(root, fs_internal::JoinPath(root, source)));
  HV_ASSIGN_OR_RETURN(PinnedParent to, MoveParents(root, fs_internal::JoinPath(root, destination)));
  // The item keeps the name the disk spells it with.
  s.Source = JoinRel(FolderPart(source), from.Name);
  s.Destination = JoinRel(FolderPart(destination), from.Name);
  s.SourceChain = from.Chain;
  s.DestinationChain = to.Chain;
  if (models::ToNfc(to.Name) != models::ToNfc(from.Name)) return consts::ErrMoveDestinationOccupied;
  HV_RETURN_IF_ERROR(TargetAbsent(to.Dir.get(), to.Name));
  if (!ChainOnVolume(s.SourceChain, root, volume) || !ChainOnVolume(s.DestinationChain, root, volume)) {
    return consts::ErrUnsafeMove;
  }

  HV_RETURN_IF_ERROR(Step("prepare:tree"));
  HV_ASSIGN_OR_RETURN(s.Entries, MoveTree(ctx, *this, from.Dir.get(), from.Name, volume));
  const bool is_folder = (s.Entries.front().Identity.Mode & models::kMoveModeDir) != 0;
  if (is_folder != folder) return consts::ErrItemChanged;
  if (folder) {
    const std::string& item = s.Entries.front().Identity.ID;
    for (const MoveIdentity& id : s.DestinationChain) {
      // The destination lies inside the moved folder.
      if (id.ID == item && id.Volume == volume) return consts::ErrUnsafeMove;
    }
  }
  return s;
}

MoveCheck FsAdapter::CheckMove(const Context& ctx, const MoveSnapshot& snapshot) {
  MoveCheck out;
  if ((out.Err = Step("check:open"))) return out;
  Result<BothParents> parents = OpenMoveParents(snapshot);
  if (!parents.ok()) {
    out.Err = parents.error();
    return out;
  }
  if ((out.Err = Step("check:source"))) return out;
  Presence source = MovePresenceOf(ctx, *this, parents->Source.Dir.get(), parents->Source.Name, false, snapshot);
  out.Source = source.Value;
  if ((out.Err = Step("check:destination"))) return out;
  Presence destination =
      MovePresenceOf(ctx, *this, parents->Destination.Dir.get(), parents->Destination.Name, true, snapshot);
  out.Destination = destination.Value;
  out.Err = errors::Join(source.Err, destination.Err);
  if (!out.Err && out.Destination == MovePresence::kExpected &&
      (out.Source == MovePresence::kAbsent || out.Source == MovePresence::kOther)) {
    // The move is proven: make sure both folders' new entries are on disk
    // before the caller writes that down.
    if ((out.Err = Step("check:sync"))) return out;
    out.Err = SyncFolder(parents->Source.Dir.get(), "source folder");
    if (!out.Err) out.Err = SyncFolder(parents->Destination.Dir.get(), "destination folder");
  }
  return out;
}

MoveOutcome FsAdapter::Move(const Context& ctx, const MoveSnapshot& snapshot) {
  if (Error err = RefuseReservedEnds(snapshot.Root, snapshot.Source, snapshot.Destination)) return {false, err};
  if (Error err = Step("move:open")) return {false, err};
  Result<BothParents> parents = OpenMoveParents(snapshot);
  if (!parents.ok()) return {false, parents.error()};
  const PinnedParent& from = parents->Source;
  const PinnedParent& to = parents->Destination;

  if (Error err = Step("move:source")) return {false, err};
  Presence source = MovePresenceOf(ctx, *this, from.Dir.get(), from.Name, false, snapshot);
  if (source.Err) return {false, source.Err};
  if (source.Value != MovePresence::kExpected) return {false, consts::ErrItemChanged};
  if (Error err = Step("move:target")) return {false, err};
  if (Error err = TargetAbsent(to.Dir.get(), to.Name)) return {false, err};
  if (Error err = ctx.Err()) return {false, err};

  if (Error err = Step("move:rename")) return {false, err};
  MoveOutcome outcome{false, Error()};
  Error err = fs_internal::WithDirectoryFiles(from.Dir.get(), to.Dir.get(), [&](int source_dir, int dest_dir) {
    if (Error rename = fs_internal::RenameNoReplace(source_dir, from.Name, dest_dir, to.Name)) {
      outcome = RenameFailure(rename);
      return outcome.Err;
    }
    outcome.Moved = true;
    // The rename is only durable once both folders are flushed.
    if (Error step = Step("move:sync-source")) return step;
    HV_RETURN_IF_ERROR(SyncFolder(source_dir, "source folder"));
    if (Error step = Step("move:sync-destination")) return step;
    return SyncFolder(dest_dir, "destination folder");
  });
  outcome.Err = err;
  return outcome;
}

}  // namespace hollvane::adapters
