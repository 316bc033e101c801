// IFsAdapter: every file-system operation of the program (library folders,
// the database's lock file, the backup restore, the self-update installer).
//
// Guarantees:
// - Thread safety: every operation may be called from any thread at the same
//   time; the adapter holds no lock of its own. Nothing protects a file from
//   another process changing it while it is read (FileHashIn detects that
//   afterwards, FileHash does not).
// - Blocking: every operation blocks on disk I/O. LockFile waits for the lock
//   in 20 ms steps until its Context ends; LockDir waits as long as it takes.
//   Nothing else waits for other holders.
// - Ownership: every descriptor an operation opens is closed before it
//   returns, except the lock descriptors kept by LockFile and LockDir until
//   their unlock function runs, and the files OpenRead, OpenReadIn and
//   OpenFileIn hand over, which their owner closes.
// - Failures: operations that answer with a bool or std::optional collapse
//   every failure into false / nullopt and report nothing; callers word their
//   own errors. Operations that return an Error pass the platform's error up
//   as a PathError (fs_errors.h; IsNotExist / IsExist recognise the usual
//   cases), except the confined operations inside a root (FileHashIn,
//   WriteNew), which refuse with consts::ErrBackupUnsafeDestination whenever
//   a path is ill-formed or ambiguous, crosses a symbolic link, or names
//   something whose identity changed.
//   Safe deletion and the journaled move refuse with their own sentinels
//   (see their sections below).
// - Walks and hashes change nothing on disk.
// - The library's own files (LibraryFiles: the database, its companions and
//   lock file, the thumbnail cache folder) are never listed by a walk, and
//   safe deletion and the journaled move refuse any item that is one of
//   them, holds one of them or lies inside one of them.
// - Safe deletion (InspectDeletion, Delete) and the journaled move
//   (PrepareMove, CheckMove, Move) open every folder from "/" down through
//   confined handles, pinned by device and inode, and keep nothing between
//   calls: the snapshots they hand out are the only state, and callers carry
//   them from one step to the next.
//
// Paths are byte strings; "/" is the only separator. The reading
// operations (status, reads, hashes, the walks' roots, the confined roots)
// open a path by name resolution: each element stands for the one entry of
// its folder whose Unicode NFC form equals the element's, so that the NFC
// text a library records opens a file the disk names in NFD; when two
// entries of one folder match, the path opens nothing (it is never guessed).
// An ASCII element needs no look-up, so ordinary paths cost nothing more.
// Library paths handed back by the walks are the walk's root as given
// joined with the on-disk names below it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/adapters/byte_stream.h"
#include "core/data/adapters/fs/unique_fd.h"
#include "core/data/models/file_facts.h"
#include "core/data/models/file_hash.h"
#include "core/data/models/library_move.h"
#include "core/data/models/library_write.h"
#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/lib/result.h"
#include "core/lib/time.h"

namespace hollvane::adapters {

// Device and inode of a file or folder, as stored with an album
// (AlbumInfo::DirDevice, DirInode); handed in to prove that a folder is still
// the same one.
struct DirectoryIdentity {
  int64_t Device = 0;
  int64_t Inode = 0;
  friend bool operator==(const DirectoryIdentity&, const DirectoryIdentity&) = default;
};

// Why a walk left an on-disk name out. A library path is "/"-separated NFC
// text, and a name in another normal form is recorded in NFC and opened by
// name resolution; a name that cannot be written that way without becoming
// another name is skipped instead of being merged with its look-alike or
// recorded under a path that opens another file or none.
enum class SkippedName {
  kBackslash,    // contains "\", which library paths read as a separator
  kInvalidUtf8,  // not valid UTF-8
  kAmbiguous,    // another name of its folder has the same NFC form (both are skipped)
  // IterFiles only: a file link whose target lies outside the walk's root
  // (or is reached through another link), which a read beneath the album
  // folder refuses.
  kLinkOutside,
  // IterFiles only: a link named like a photo that leads to nothing.
  kLinkDangling,
  // IterFiles only: a link to a folder (by any name), which no walk follows.
  kLinkFolder,
};
// "name contains a backslash", "name is not valid UTF-8", "another name in
// its folder reads the same in Unicode NFC", "symbolic link leads outside
// the album folder or through another link", "symbolic link leads to
// nothing", "symbolic link to a folder, which scans do not follow".
const char* SkippedNameText(SkippedName reason);

// Told about each skipped name: its full path (root joined with the names
// below it) and the reason. Called on the walking thread, during the walk.
using SkipFunc = std::function<void(const std::string& path, SkippedName reason)>;

// A folder a walk could not list (or only in part), with the platform's
// reason; whatever lies below it is missing from the walk.
struct UnreadableFolder {
  std::string Path;  // as the walk spells its paths
  Error Err;
};

// The outcome of a walk.
struct WalkResult {
  std::vector<std::string> Paths;  // in walk order
  // IterFiles only: the status facts of each path's file (a link's target),
  // in the order of Paths; unknown for one that vanished meanwhile. Empty
  // from an adapter that does not take them.
  std::vector<models::FileFacts> Facts;
  int Skipped = 0;                 // entries passed to the skip callback (a skipped folder counts once)
  std::vector<UnreadableFolder> Unreadable;  // in walk order
  // IterFiles only: the files named as WriteNew's temporary files that the
  // walk passed by (never listed in Paths), spelt as Paths are.
  std::vector<std::string> RestoreTemps;
  // IterFiles only: the folders below the root, as IterDirs(root, -1, {})
  // lists them but in walk order, spelt as Paths are. Nothing from an
  // adapter that does not take them.
  std::optional<std::vector<std::string>> Dirs;
};

// What ReadFile and ReadFileIn saw of one version of a regular file: the
// SHA-256 of its bytes and its facts.
struct FileRead {
  models::FileHash Hash;
  models::FileFacts Facts;
};

// A look at an open regular file that ReadFile and ReadFileIn take before
// they hash it (the image adapter measuring a photo). It reads the file by
// position only (pread, or a reopening of /proc/self/fd/<descriptor>), so
// the descriptor keeps no offset of its own. An error ends the read with it.
using FileLook = std::function<Error(int descriptor)>;

// A regular file open for reading, closed when this goes away. Readers take
// it by position, as FileLook does, so one open file serves any number of
// readers one after the other.
class OpenedFile {
 public:
  OpenedFile() = default;
  explicit OpenedFile(int descriptor) : fd_(descriptor) {}

  int Descriptor() const { return fd_.get(); }

 private:
  fs_internal::UniqueFd fd_;
};

// WriteNew's writer gets the open file as a ByteSink, valid only during the call.
using WriterFunc = std::function<Error(ByteSink& file)>;

// Whether `name` is one of WriteNew's temporary names (".hollvane-restore-"
// and 26 base32 characters): never a photo, and when no writer holds it,
// the remains of a restore that was killed.
bool IsRestoreTempName(std::string_view name);

// A held advisory lock. Unlock releases it and closes the file; it may be
// called more than once (later calls do nothing) and from any thread.
// Ownership.Validate keeps working after Unlock and then reports the lock as
// released.
struct FileLock {
  std::function<void()> Unlock;
  models::FileLockOwnership Ownership;
};

// Re-checks that a file is still the one checked; an empty function means
// there was nothing to check yet (see CheckLockTarget).
using RecheckFunc = std::function<Error()>;

namespace fs_internal {
struct DeletionSnapshotAccess;
}  // namespace fs_internal

// What InspectDeletion saw of an item to delete: every path element from
// "/" down to the item, as the disk spells it, with its status. Made only by
// InspectDeletion and handed back unchanged to Delete; callers hold it
// without looking inside. A default-made snapshot is refused by Delete.
class DeletionSnapshot {
 public:
  DeletionSnapshot() = default;

 private:
  friend struct fs_internal::DeletionSnapshotAccess;
  std::string base_;                // where the walk starts: "/"
  std::vector<std::string> parts_;  // album path elements, then the item's, as the disk spells them
  std::vector<std::optional<struct stat>> identities_;  // lstat per element; absent from a missing one on
  bool directory_ = false;                              // the item is a folder
  size_t root_depth_ = 0;  // elements of the album path; element root_depth_ - 1 is the album folder
};

// The outcome of Delete.
struct DiskDeletionResult {
  bool Complete = false;       // the item is no longer on disk (removed now, or already gone)
  std::set<std::string> Gone;  // after a part-way failure: the requested paths proven absent
};
struct [[nodiscard]] DeletionOutcome {
  DiskDeletionResult Result;
  Error Err;
};

// Where CheckMove finds the moved tree at one end of a move.
enum class MovePresence {
  kUnknown,   // not found out (an error came first)
  kExpected,  // the snapshot's item with exactly the recorded tree
  kAbsent,    // nothing has that name
  kChanged,   // the snapshot's item, but its tree differs (always with an error)
  kOther,     // something else has that name
};
// "expected", "absent", "changed", "other"; "" for kUnknown.
const char* MovePresenceText(MovePresence presence);

struct [[nodiscard]] MoveCheck {
  MovePresence Source = MovePresence::kUnknown;
  MovePresence Destination = MovePresence::kUnknown;
  Error Err;  // the presences are filled as far as they were found, even with an error
};

struct [[nodiscard]] MoveOutcome {
  // False only when the disk certainly did not change; true when the rename
  // happened or its outcome is unknown: the caller must then reconcile,
  // whatever Err says.
  bool Moved = false;
  Error Err;
};

class IFsAdapter {
 public:
  virtual ~IFsAdapter() = default;

  // --- Paths (pure text unless stated) -----------------------------------

  // The path made absolute (against the working folder), every symbolic link
  // resolved (it must exist), then in Unicode NFC. Nothing when any step
  // fails, when the path is not valid UTF-8, or when the NFC text does not
  // open the resolved folder by name resolution (an NFC twin of a folder on
  // the way): albums are registered only under a path that opens them.
  virtual std::optional<std::string> Normalize(const std::string& path) = 0;
  // For files that may not exist yet (the database and its lock file): the
  // path made absolute with its links resolved; when the file does not exist
  // its folder is resolved and the name joined to it. No Unicode change.
  virtual Result<std::string> CanonicalFile(const std::string& path) = 0;
  // True when `child` lies strictly below `parent`, by text alone after
  // lexical cleaning (no disk access, no case folding, no link resolution).
  virtual bool IsInside(const std::string& parent, const std::string& child) = 0;
  // `base` joined with `elements` by "/", lexically cleaned; empty elements
  // are ignored; "" when every part is empty.
  virtual std::string Child(const std::string& base, const std::vector<std::string>& elements) = 0;

  // --- Simple operations (links followed) ------------------------------

  virtual bool Exists(const std::string& path) = 0;
  // Exists and is not a folder (any other kind of entry counts as a file).
  virtual bool IsFile(const std::string& path) = 0;
  // Size in bytes; nothing for a folder.
  virtual std::optional<int64_t> Size(const std::string& path) = 0;
  virtual std::optional<Time> ModifiedAt(const std::string& path) = 0;
  // Size and modification time of each path, in the order given, as Size
  // and ModifiedAt read them (links followed, names resolved); unknown for
  // a path that cannot be read or names a folder. A run of paths in one
  // folder opens that folder once and reads each file relative to it, so a
  // listing grouped by folder costs one system call a file.
  virtual std::vector<models::FileFacts> FactsOf(std::span<const std::string_view> paths) = 0;
  // Device and inode of what the path names.
  virtual std::optional<DirectoryIdentity> Identity(const std::string& path) = 0;
  // Bytes that may still be written, without privileges, on the file
  // system holding the folder `path`; nothing when it cannot be read.
  virtual std::optional<int64_t> FreeSpace(const std::string& path) = 0;
  // The whole content of a regular file (never blocks on a pipe or device).
  virtual std::optional<std::vector<uint8_t>> ReadBytes(const std::string& path) = 0;
  virtual std::optional<std::string> ReadText(const std::string& path) = 0;
  // Replaces the file in one step: parent folders are made (mode 0750), the
  // bytes go to "<name>.<random>.tmp" (mode 0600) beside it, which is then
  // flushed to stable storage and renamed over the name. A failure leaves
  // the old file as it was and no temporary file.
  virtual Error WriteBytes(const std::string& path, std::span<const uint8_t> bytes) = 0;
  virtual Error WriteText(const std::string& path, std::string_view text) = 0;
  // Makes the folder and its missing ancestors (mode 0750; 0700 for the
  // library's own thumbnails folder and the folders in it, which are the
  // user's alone); an existing folder is no error.
  virtual Error MakeDir(const std::string& path) = 0;
  // Creates, closes and removes a temporary file in `folder` named after
  // `pattern` (its last "*", or its end, becomes a random number).
  virtual bool Writable(const std::string& folder, const std::string& pattern) = 0;
  // Removes the temporary files WriteBytes leaves behind when the process
  // dies before its rename, from the subfolders of `folder` (one level down):
  // regular files named "<name>.<digits>.tmp" whose <name> ends with
  // `name_suffix` and that were last modified before `older_than` (a write
  // still in progress elsewhere keeps its file). Returns how many it removed;
  // a missing `folder` is no error, a folder that cannot be listed is.
  virtual Result<int> RemoveLeftoverTemps(const std::string& folder, const std::string& name_suffix,
                                          Time older_than) = 0;

  // --- Walks -----------------------------------------------------------

  // Files below `root`, depth first, each folder's entries in byte order.
  // Folders whose name begins with "." are skipped with their contents (the
  // root itself is walked even when hidden); links to folders are never
  // followed. Every non-folder entry (links included) whose lower-cased
  // extension is one of `extensions` (".jpg", ...) is listed, except a
  // symbolic link that ReadFileIn would not follow to a regular file inside
  // the root: one leading outside is skipped as kLinkOutside, one leading
  // nowhere as kLinkDangling, and a link to a folder (whatever its name)
  // as kLinkFolder. WriteNew's temporary files are never listed, only
  // reported in RestoreTemps.
  // Folders that cannot be listed are left out and reported in Unreadable
  // (vanished ones silently); a missing root gives an empty list.
  // Unrepresentable names are skipped, counted and passed to `on_skip` (may
  // be empty). The library's own files and folders are left out silently
  // (not counted), and a root that is or lies inside one of them gives an
  // empty list.
  virtual Result<WalkResult> IterFiles(const std::string& root, const std::vector<std::string>& extensions,
                                       const SkipFunc& on_skip) = 0;
  // Folders below `root`, breadth first, each folder's entries in byte
  // order; the root is never listed. Hidden folders, folders named in
  // `skip_names` (exact match) and links are left out with their contents.
  // A negative depth walks the whole tree; 0 or 1 lists only the root's
  // subfolders; n lists n levels. Unreadable folders, unrepresentable names
  // and the library's own folders as in IterFiles.
  virtual WalkResult IterDirs(const std::string& root, int depth, const std::vector<std::string>& skip_names,
                              const SkipFunc& on_skip) = 0;

  // --- Hashing ---------------------------------------------------------

  // SHA-256 of a whole regular file (links followed). Nothing when it cannot
  // be opened or read, or is not a regular file. No cancellation inside:
  // callers check theirs between files.
  virtual std::optional<models::FileHash> FileHash(const std::string& path) = 0;
  // Hashes a regular file (links followed) in pieces of 1 MiB read from the
  // file itself, whatever its size (nothing of it is held whole), after
  // `look` (may be empty) has looked at it, with proof that both saw one
  // version of it: its status before and after agree (device, inode, size,
  // modification and change times) and as many bytes were hashed as it
  // holds. A file that keeps changing over a few attempts fails with
  // fs_errors::ErrFileChangedWhileRead; a failed look with the look's
  // error, before anything is hashed; anything else with the platform's
  // PathError (a folder: EISDIR; a pipe or device: EINVAL).
  virtual Result<FileRead> ReadFile(const std::string& path, const FileLook& look) = 0;
  // A regular file (links followed) opened for reading from its start. The
  // stream owns the open file and closes it when destroyed; read errors are
  // PathErrors.
  virtual Result<std::unique_ptr<ByteSource>> OpenRead(const std::string& path) = 0;
  // ReadFile, OpenRead and OpenFileIn of the photo `rel` (a library path)
  // inside the album folder `root`, read beneath it: the album folder is
  // opened without following a link in its place, and every element of
  // `rel` through the folder above it without following any link (openat2
  // with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS), so a folder or file swapped
  // for a link to elsewhere is never read through. Names open by name
  // resolution. A symbolic link as the last element is followed only when
  // its target text leads to a regular file inside `root` with no further
  // link on the way (the file links IterFiles lists). Refusals fail with
  // fs_errors::ErrOutsideAlbum; errors name root joined with rel.
  virtual Result<FileRead> ReadFileIn(const std::string& root, const std::string& rel, const FileLook& look) = 0;
  virtual Result<std::unique_ptr<ByteSource>> OpenReadIn(const std::string& root, const std::string& rel) = 0;
  // The file open for reading by position (see OpenedFile): a photo to
  // decode, which the decoder reads as far as it needs.
  virtual Result<OpenedFile> OpenFileIn(const std::string& root, const std::string& rel) = 0;
  // SHA-256 of the file `rel` inside `root`, resolved without leaving root or
  // following links, with proof that it did not change while read (same
  // device, inode, size and modification time before and after). nullopt
  // when the file does not exist; ErrBackupUnsafeDestination when the path
  // is not acceptable or the file changed; the Context's error when it ends
  // during the read.
  virtual Result<std::optional<models::FileHash>> FileHashIn(const Context& ctx, const std::string& root,
                                                             const std::string& rel) = 0;

  // --- Identity and locks ----------------------------------------------

  // Takes an exclusive advisory lock (flock) on the lock file at `path`,
  // creating it (mode 0600) when missing; never writes it. The path is
  // opened without following links: a symbolic link or a folder there fails
  // with fs_errors::ErrLockFileNotRegular. While another holder (any process
  // or open file) has the lock, retries every 20 ms until ctx ends and then
  // returns ctx's error. Fails with the errors of fs_errors.h when the file
  // is not a regular file with a single name on a local file system
  // (ext2/3/4, tmpfs, XFS, Btrfs). On success the ownership's Validate
  // succeeds while the lock is held and the path still names the locked
  // file (same device and inode; metadata changes such as a chmod do not
  // matter); a renamed-away or replaced file fails it with
  // ErrLockIdentityChanged.
  virtual Result<FileLock> LockFile(const Context& ctx, const std::string& path) = 0;
  // For a file that must stay put while a lock beside it is held (the
  // database). Nothing at the path: no error and an empty function. A folder,
  // link or special file: ErrLockTargetNotRegular. Otherwise, after checking
  // single name and local file system, a function that fails with
  // ErrFileIdentityChanged once the path names another file.
  virtual Result<RecheckFunc> CheckLockTarget(const std::string& path) = 0;
  // Exclusive advisory lock on a folder, waiting as long as it takes. The
  // unlock function closes the folder, which releases the lock.
  virtual Result<std::function<void()>> LockDir(const std::string& path) = 0;

  // --- Confined writes -------------------------------------------------

  // Creates the new file `rel` inside `root` for the backup restore: never
  // replaces or follows anything already there; `root` must still have the
  // expected identity before and after writing; missing folders on the way
  // are made (mode 0750); the content is written by `writer` into a hidden
  // temporary file, flushed to stable storage, and renamed without
  // replacing, so the final name exists only for a complete file (mode
  // 0600); the folders made and the new name are flushed too before it
  // returns, so a file the caller goes on to record survives a power cut
  // under its name. An existing final name fails with the platform's already-exists
  // error (IsExist). `modified_at`, when given, becomes the file's
  // modification time. While the temporary file exists its writer holds an
  // advisory lock on it, which RemoveRestoreLeftovers respects.
  virtual Error WriteNew(const Context& ctx, const std::string& root, const std::string& rel,
                         const DirectoryIdentity& expected, const WriterFunc& writer,
                         std::optional<Time> modified_at) = 0;
  // Removes from the folder `folder` inside `root` (resolved as WriteNew
  // resolves its folders; "" or "." is the root itself) the temporary files
  // that a WriteNew left when its process died before the rename: regular
  // files named as WriteNew names them (IsRestoreTempName) whose writer no
  // longer holds them. Returns how many it removed; a missing folder is no
  // error, one that cannot be resolved safely is ErrBackupUnsafeDestination.
  virtual Result<int> RemoveRestoreLeftovers(const std::string& root, const std::string& folder) = 0;

  // --- Safe deletion -------------------------------------------------------
  //
  // Removes one album folder, subfolder or photo file so that nothing else
  // is ever removed. Errors: consts::ErrUnsafeDeletionPath (ill-formed or
  // ambiguous path, a symbolic link on the way, a mount point, an item that
  // is, holds or lies inside one of the library's own files),
  // consts::ErrDeletionTargetChanged (something is no longer what was
  // inspected), consts::ErrAlbumDiskUnavailable joined with the cause (the
  // disk holding the album is not there), consts::DeletionRecoveryError
  // (files that could not be put back, and where they are).

  // At preview time: walks from "/" to the item `rel` inside the album
  // folder `album` (absolute; `rel` empty for the album itself), resolving
  // every element to the name the disk holds and recording its status.
  // `folder`: the item is a folder. `expected`: the album folder's recorded
  // identity, when there is one. An item (or an album on its present disk)
  // that is already gone gives a snapshot and no error.
  virtual Result<DeletionSnapshot> InspectDeletion(const std::string& album, const std::string& rel, bool folder,
                                                   const std::optional<DirectoryIdentity>& expected) = 0;
  // After confirmation: proves every element is still the inspected one
  // (a file also by size and modification time) and that no other file
  // system is mounted inside a folder item, moves the item with one rename
  // into a private staging folder beside it, checks it again there, and
  // removes it. `rels` are the recorded photos and subfolders the deletion
  // covers, relative to the item ("." for the item itself); after a
  // part-way failure those proven gone are in Result.Gone and the rest is
  // moved back under the item's name.
  virtual DeletionOutcome Delete(const DeletionSnapshot& snapshot, const std::vector<std::string>& rels) = 0;

  // --- Journaled move ------------------------------------------------------
  //
  // Moves a folder or photo to another folder of the same album with one
  // rename (renameat2 RENAME_NOREPLACE between two pinned folders, then a
  // flush of both), and only after proving that the disk still looks
  // exactly like the snapshot. Refused on file systems other than ext2/3/4,
  // XFS and Btrfs (consts::ErrMoveUnsupported), on case-folding folders,
  // mount points, links and special files, and when the source is, holds or
  // lies inside one of the library's own files or the destination would
  // take the place of one or lie inside one (consts::ErrUnsafeMove), and on
  // any sign of a change since the snapshot (consts::ErrItemChanged). Every
  // regular file of the moved tree is read and hashed on each call.

  // Takes the snapshot: the identity of every folder from "/" to the source's
  // and the destination's parent, and the identity and content digest of
  // every entry of the moved tree. `source` and `destination` are relative
  // to `root` (the destination is the destination folder joined with the
  // item's name). Changes nothing.
  virtual Result<models::MoveSnapshot> PrepareMove(const Context& ctx, const std::string& root,
                                                   const std::string& source, const std::string& destination,
                                                   bool folder) = 0;
  // Where the snapshot's tree is now. When it is proven at the destination
  // and gone from the source, both parent folders are flushed.
  virtual MoveCheck CheckMove(const Context& ctx, const models::MoveSnapshot& snapshot) = 0;
  // Performs the move. See MoveOutcome for what Moved promises.
  virtual MoveOutcome Move(const Context& ctx, const models::MoveSnapshot& snapshot) = 0;
};

// The files the library keeps for itself, usually beside its database; an
// album folder may hold them (the home folder holds the default database's
// folder). Relative paths are taken against the working folder when the
// adapter is built; links on the way are resolved at every check.
struct LibraryFiles {
  // The database file; its "-wal", "-shm" and "-journal" companions and its
  // lock file ("<database>.library-lock") are reserved with it. Empty or
  // ":memory:": none of them.
  std::string Database;
  // The thumbnail cache folder, whether or not it exists yet. Empty: none.
  std::string Thumbnails;
};

// Whether any process holds an advisory lock on the lock file that a lock
// identity ("device:inode:...", as FileLock reports it) names, as the
// kernel lists locks in /proc/locks. Compared by inode alone, since some
// file systems list another device number than stat gives: a stray match
// only makes the answer more cautious. True when the identity cannot be
// read or the list cannot be read.
bool LockFileHeld(const std::string& identity);

// Whether `path` is a regular file of exactly `size` bytes whose SHA-256 is
// `sha256` (hexadecimal, either case).
bool FileMatchesDigest(IFsAdapter& fs, const std::string& path, int64_t size, std::string_view sha256);

// The program's one file-system adapter (built once by the container), with
// the library's own files to keep out of albums.
std::shared_ptr<IFsAdapter> NewFsAdapter(LibraryFiles library = {});

}  // namespace hollvane::adapters
