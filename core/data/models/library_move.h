// Records of a journaled move of a folder or photo inside its album.
//
// A move changes the disk (one rename) and the database (the paths of every
// photo, subfolder and scan exclusion it touches), and the two cannot change
// together. So a record of the whole move, LibraryMoveOperation, is stored
// before anything changes; afterwards a comparison of that record with the
// disk and the database brings any interruption to one of two consistent
// ends. The validity rules here are the last line of defence: the move
// repository refuses to store, publish or finish anything that fails them.
//
// Plain values without input or output; every operation is pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/models/library.h"
#include "core/data/models/library_deletion.h"
#include "core/data/models/rel_path.h"
#include "core/lib/result.h"

namespace hollvane::models {

// The two phases of a journal: stored with the database still holding the
// old paths, and with the database holding the new ones.
inline constexpr std::string_view LibraryMovePrepared = "prepared";
inline constexpr std::string_view LibraryMovePublished = "published";

// One photo row as the move sees it.
struct LibraryMovePhoto {
  int64_t ID = 0;
  models::RelPath RelPath;
  std::string Hash;                    // the photo's FileHash text
  std::optional<std::string> Missing;  // missing-since as stored; absent while present

  friend bool operator==(const LibraryMovePhoto&, const LibraryMovePhoto&) = default;
};

// Everything of one album that a move may change, read in one query.
struct LibraryMoveState {
  int64_t AlbumID = 0;
  int64_t ItemsRevision = 0;  // raised by one for every photo, subfolder or exclusion row changed
  int64_t Revision = 0;       // the album's registration revision
  std::string Root;           // absolute path of the album folder
  std::optional<int64_t> Device;
  std::optional<int64_t> Inode;
  std::vector<LibraryMovePhoto> Photos;  // ordered by id
  std::vector<AlbumFolderInfo> Folders;  // ordered by id
  ScanExclusions Exclusions;             // ordered by path, then subtree flag

  // Same album in the same state: every field equal, photos and folders in
  // the same order; exclusions in any order (compared sorted by path, a
  // plain exclusion before a subtree one of the same path).
  bool Equal(const LibraryMoveState& other) const;
  // True when `after` is this state with nothing but paths changed, every
  // path valid, and the items revision raised by exactly the number of
  // paths that changed. Album id, revision, root and folder identity are not
  // compared here.
  bool AddressTransition(const LibraryMoveState& after) const;

  friend bool operator==(const LibraryMoveState&, const LibraryMoveState&) = default;
};

// One exclusion row before and after a move.
struct LibraryMoveExclusionChange {
  ScanExclusion Before;
  ScanExclusion After;

  friend bool operator==(const LibraryMoveExclusionChange&, const LibraryMoveExclusionChange&) = default;
};

// What the disk says about one file or folder (the adapter fills it).
struct MoveIdentity {
  std::string ID;        // "major:minor:inode:birth-seconds:birth-nanoseconds"
  std::string Volume;    // the mounted file system the entry lives on
  std::string Metadata;  // owner, group, attributes, extended-attribute digest
  int64_t Device = 0;
  int64_t Inode = 0;
  int64_t Modified = 0;  // nanoseconds since 1970-01-01 UTC
  int64_t Changed = 0;   // nanoseconds since 1970-01-01 UTC
  int64_t Size = 0;
  // Permissions in bits 0-8, sticky 20, set-group-id 22, set-user-id 23;
  // type: folder 31, link 27, device 26, pipe 25, socket 24, character
  // device 21, irregular 19; a regular file has no type bit.
  uint32_t Mode = 0;

  friend bool operator==(const MoveIdentity&, const MoveIdentity&) = default;
};

// Mode bits of MoveIdentity.
inline constexpr uint32_t kMoveModeDir = 1u << 31;
inline constexpr uint32_t kMoveModeSymlink = 1u << 27;
inline constexpr uint32_t kMoveModeDevice = 1u << 26;
inline constexpr uint32_t kMoveModeNamedPipe = 1u << 25;
inline constexpr uint32_t kMoveModeSocket = 1u << 24;
inline constexpr uint32_t kMoveModeSetuid = 1u << 23;
inline constexpr uint32_t kMoveModeSetgid = 1u << 22;
inline constexpr uint32_t kMoveModeCharDevice = 1u << 21;
inline constexpr uint32_t kMoveModeSticky = 1u << 20;
inline constexpr uint32_t kMoveModeIrregular = 1u << 19;

// One entry of the moved tree.
struct MoveEntry {
  std::string Name;  // "." for the moved item, else its "/"-separated path below it
  MoveIdentity Identity;
  std::string Hash;  // SHA-256 of a regular file's content, lower-case hex; empty for a folder

  friend bool operator==(const MoveEntry&, const MoveEntry&) = default;
};

// The disk side of a move, taken before anything changes.
struct MoveSnapshot {
  int Version = 0;          // 1
  std::string Root;         // absolute path of the album folder
  std::string Source;       // relative to Root; last element as the disk spells it
  std::string Destination;  // destination folder joined with the same last element
  bool Directory = false;   // the item is a folder
  bool CaseSensitive = false;
  std::vector<MoveIdentity> SourceChain;       // "/" and every folder down to the source's parent
  std::vector<MoveIdentity> DestinationChain;  // the same for the destination's parent
  std::vector<MoveEntry> Entries;              // the item first, then depth first in byte order

  friend bool operator==(const MoveSnapshot&, const MoveSnapshot&) = default;
};

struct LibraryMovePublication;
struct LibraryMoveCompletion;

// The journal of one move.
struct LibraryMoveOperation {
  std::string ID;  // 26 base32 characters from the cryptographic random source
  int64_t AlbumID = 0;
  int Version = 0;    // 1
  std::string Phase;  // "prepared" or "published"
  LibraryMoveState Before;
  LibraryMoveState After;
  MoveSnapshot Disk;

  // A well-formed journal: known phase, id set, version 1; the same album,
  // revision, root and folder identity before and after; the disk snapshot
  // of that root; After an address transition of Before whose every path is
  // Before's rebased from the source to the destination, with the source
  // (a present photo, or a folder) and the destination folder recorded.
  bool Valid() const;
  // The database change that publishes the move; empty when not Valid.
  LibraryMovePublication Publication() const;
  // The end record for `phase`: After for "published", Before otherwise.
  LibraryMoveCompletion Completion(std::string_view phase) const;

  friend bool operator==(const LibraryMoveOperation&, const LibraryMoveOperation&) = default;

 private:
  bool validPaths() const;
};

// The database change that publishes a move: the rows whose path changes.
struct LibraryMovePublication {
  std::string ID;
  int Version = 0;
  std::string Phase;
  LibraryMoveState Before;
  LibraryMoveState After;
  std::vector<LibraryMovePhoto> Photos;  // After's photos whose path changed, in list order
  std::vector<AlbumFolderInfo> Folders;  // likewise for folders
  std::vector<LibraryMoveExclusionChange> Exclusions;

  // True when `operation` is valid, this is its publication field for field,
  // and the phases agree (a "prepared" publication also fits a published
  // journal, so publishing again after a crash is accepted).
  bool Matches(const LibraryMoveOperation& operation) const;

  friend bool operator==(const LibraryMovePublication&, const LibraryMovePublication&) = default;
};

// The end of a move: the journal may go when the album looks like State.
struct LibraryMoveCompletion {
  std::string ID;
  int Version = 0;
  std::string Phase;       // the phase the journal must have
  LibraryMoveState State;  // what the album must look like

  // Id set, version 1, an album id, a known phase.
  bool Valid() const;
  // Both valid, same id, version and phase, and State equal to what that
  // phase promises (After when published, else Before).
  bool Matches(const LibraryMoveOperation& operation) const;

  friend bool operator==(const LibraryMoveCompletion&, const LibraryMoveCompletion&) = default;
};

// --- JSON ---------------------------------------------------------------------
//
// The journal as stored in library_moves.snapshot: one object with the keys
// "ID", "AlbumID", "Version", "Phase", "Before", "After", "Disk".
//
//   state    | "album_id", "items_revision", "revision", "root", "Device",
//            | "Inode" (null when absent), "photos", "folders", "exclusions"
//   photo    | "id", "rel_path", "hash", "missing" (null while present)
//   folder   | "ID", "AlbumID", "RelPath"
//   exclusion| "RelPath", "Subtree"
//   Disk     | "Version", "Root", "Source", "Destination", "Directory",
//            | "CaseSensitive", "SourceChain", "DestinationChain", "Entries"
//   identity | "ID", "Volume", "Metadata", "Device", "Inode", "Modified",
//            | "Changed", "Size", "Mode"
//   entry    | "Name", "Identity", "Hash"
//
// Numbers are plain JSON numbers. Lists are written as arrays (empty ones
// too); readers take null for an empty list and refuse any key they do not
// know.

// Journals of very large trees are big, but bounded.
inline constexpr size_t kMaxLibraryMoveJson = size_t{256} << 20;

Result<std::string> EncodeLibraryMoveOperation(const LibraryMoveOperation& operation);
Result<LibraryMoveOperation> DecodeLibraryMoveOperation(std::string_view json);
Result<std::string> EncodeLibraryMoveState(const LibraryMoveState& state);
Result<LibraryMoveState> DecodeLibraryMoveState(std::string_view json);

}  // namespace hollvane::models
