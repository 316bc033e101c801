/*
 * Holds the rules that tie a move journal, the database change that publishes it and its end
 * record to each other. LibraryMoveOperation::Valid is the gate: it compares Before and After
 * through AddressTransition, then validPaths recomputes each path from the disk source and
 * destination. Publication and Completion derive records from the journal, and the two Matches
 * methods compare a given record with what a valid journal implies. Before and After are walked by
 * index, so both have to list the same rows in the same order.
 */
#include "core/data/models/library_move.h"

#include <algorithm>

namespace hollvane::models {
namespace {

bool KnownPhase(std::string_view phase) { return phase == LibraryMovePrepared || phase == LibraryMovePublished; }

ScanExclusions SortedExclusions(ScanExclusions list) {
  std::sort(list.begin(), list.end(), [](const ScanExclusion& a, const ScanExclusion& b) {
    if (a.RelPath.str() != b.RelPath.str()) return a.RelPath.str() < b.RelPath.str();
    // Plain sorts before subtree for equal paths, so two lists with the same entries end up in one
    // order and can be compared element by element.
    return !a.Subtree && b.Subtree;
  });
  return list;
}


// The path of a rebase from S to D, for a folder or a photo move.
struct Rebase {
  std::string S;
  std::string D;
  bool folder = false;

  std::string operator()(const std::string& p) const {
    if (p == S) return D;
    // The rest keeps its leading slash: with S a/b and D x/b, a/b/c.jpg becomes x/b plus /c.jpg.
    // In a photo move only the exact path changes.
    if (folder && PathBelow(p, S)) return D + p.substr(S.size());
    return p;
  }
};

// The text before the last "/", empty when there is none.
std::string FolderPart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string LastElement(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// --- LibraryMoveState -----------------------------------------------------------

bool LibraryMoveState::Equal(const LibraryMoveState& other) const {
  return AlbumID == other.AlbumID && ItemsRevision == other.ItemsRevision && Revision == other.Revision &&
         Root == other.Root && Device == other.Device && Inode == other.Inode && Photos == other.Photos &&
         Folders == other.Folders &&
         SortedExclusions(Exclusions) == SortedExclusions(other.Exclusions);
}

bool LibraryMoveState::AddressTransition(const LibraryMoveState& after) const {
  // Equal sizes have to be settled first, as the loops below index both lists with the same i.
  if (Photos.size() != after.Photos.size() || Folders.size() != after.Folders.size() ||
      Exclusions.size() != after.Exclusions.size()) {
    return false;
  }
  int64_t changed = 0;
  for (size_t i = 0; i < Photos.size(); ++i) {
    const LibraryMovePhoto& b = Photos[i];
    const LibraryMovePhoto& a = after.Photos[i];
    if (a.ID != b.ID || a.Hash != b.Hash || a.Missing != b.Missing) return false;
    if (!a.RelPath.Valid() || !b.RelPath.Valid()) return false;
    if (a.RelPath != b.RelPath) ++changed;
  }
  for (size_t i = 0; i < Folders.size(); ++i) {
    const AlbumFolderInfo& b = Folders[i];
    const AlbumFolderInfo& a = after.Folders[i];
    if (a.ID != b.ID || a.AlbumID != AlbumID || b.AlbumID != AlbumID) return false;
    if (!a.RelPath.Valid() || !b.RelPath.Valid()) return false;
    if (a.RelPath != b.RelPath) ++changed;
  }
  for (size_t i = 0; i < Exclusions.size(); ++i) {
    const ScanExclusion& b = Exclusions[i];
    const ScanExclusion& a = after.Exclusions[i];
    if (a.Subtree != b.Subtree || !a.RelPath.Valid() || !b.RelPath.Valid()) return false;
    if (a.RelPath != b.RelPath) ++changed;
  }
  // With an items revision of 10 and a move that changes two photos, two folders and one
  // exclusion, `after` has to hold exactly 15.
  return ItemsRevision + changed == after.ItemsRevision;
}

// --- LibraryMoveOperation -------------------------------------------------------

bool LibraryMoveOperation::Valid() const {
  if (!KnownPhase(Phase) || ID.empty() || Version != 1) return false;
  if (AlbumID <= 0 || Before.AlbumID != AlbumID || After.AlbumID != AlbumID) return false;
  if (Before.Revision != After.Revision || Before.Root != After.Root || Before.Device != After.Device ||
      Before.Inode != After.Inode) {
    return false;
  }
  if (Disk.Root != Before.Root || Disk.Version != 1 || Disk.Entries.empty()) return false;
  return Before.AddressTransition(After) && validPaths();
}

// AddressTransition alone would let a path change to any other valid one; this ties each change to
// the single rename from Source to Destination.
bool LibraryMoveOperation::validPaths() const {
  // The disk's spelling is normalised before it is compared with the recorded paths, which are
  // used as they are.
  const RelPath s = RelPath(Disk.Source).Normalize();
  const RelPath d = RelPath(Disk.Destination).Normalize();
  if (!s.Valid() || !d.Valid()) return false;
  // A move changes the folder and keeps the name, so a/p.jpg to b/q.jpg is refused.
  if (LastElement(s.str()) != LastElement(d.str())) return false;
  const std::string dest_folder = FolderPart(d.str());
  // The album root is never a destination folder: a move lands in a subfolder.
  if (!RelPath(dest_folder).Valid()) return false;
  if (Before.Photos.size() != After.Photos.size() || Before.Folders.size() != After.Folders.size() ||
      Before.Exclusions.size() != After.Exclusions.size()) {
    return false;
  }

  const Rebase rebase{s.str(), d.str(), Disk.Directory};
  bool source_found = false;
  bool destination_found = false;
  for (size_t i = 0; i < Before.Photos.size(); ++i) {
    const LibraryMovePhoto& b = Before.Photos[i];
    if (After.Photos[i].RelPath.str() != rebase(b.RelPath.str())) return false;
    // A photo recorded as missing cannot be the source, since the move needs a file to rename.
    if (!Disk.Directory && b.RelPath == s && !b.Missing) source_found = true;
  }
  for (size_t i = 0; i < Before.Folders.size(); ++i) {
    const AlbumFolderInfo& b = Before.Folders[i];
    if (After.Folders[i].RelPath.str() != rebase(b.RelPath.str())) return false;
    if (Disk.Directory && b.RelPath == s) source_found = true;
    // The destination folder has to be recorded before the move, whether a photo or a folder
    // moves.
    if (b.RelPath.str() == dest_folder) destination_found = true;
  }
  for (size_t i = 0; i < Before.Exclusions.size(); ++i) {
    if (After.Exclusions[i].RelPath.str() != rebase(Before.Exclusions[i].RelPath.str())) return false;
  }
  return source_found && destination_found;
}

LibraryMovePublication LibraryMoveOperation::Publication() const {
  LibraryMovePublication p;
  // A caller can tell an invalid journal by the empty ID, as Valid requires one that is not empty.
  if (!Valid()) return p;
  p.ID = ID;
  p.Version = Version;
  p.Phase = Phase;
  p.Before = Before;
  p.After = After;
  for (size_t i = 0; i < After.Photos.size(); ++i) {
    if (After.Photos[i].RelPath != Before.Photos[i].RelPath) p.Photos.push_back(After.Photos[i]);
  }
  for (size_t i = 0; i < After.Folders.size(); ++i) {
    if (After.Folders[i].RelPath != Before.Folders[i].RelPath) p.Folders.push_back(After.Folders[i]);
  }
  for (size_t i = 0; i < After.Exclusions.size(); ++i) {
    if (After.Exclusions[i] != Before.Exclusions[i]) {
      p.Exclusions.push_back({Before.Exclusions[i], After.Exclusions[i]});
    }
  }
  return p;
}

LibraryMoveCompletion LibraryMoveOperation::Completion(std::string_view phase) const {
  LibraryMoveCompletion c;
  c.ID = ID;
  c.Version = Version;
  c.Phase = std::string(phase);
  // A phase other than published yields Before, even an unknown one; LibraryMoveCompletion::Valid
  // is what rejects that.
  c.State = phase == LibraryMovePublished ? After : Before;
  return c;
}

// --- Publication and completion ---------------------------------------------------

bool LibraryMovePublication::Matches(const LibraryMoveOperation& operation) const {
  if (!operation.Valid()) return false;
  const bool phase_fits = Phase == operation.Phase ||
                          (Phase == LibraryMovePrepared && operation.Phase == LibraryMovePublished);
  if (!phase_fits) return false;
  LibraryMovePublication derived = operation.Publication();
  // Only the phase may differ, and only as prepared against published, so it is copied over before
  // the comparison; the other fields have to be equal, with exclusions in the same order.
  derived.Phase = Phase;
  return *this == derived;
}

bool LibraryMoveCompletion::Valid() const {
  return !ID.empty() && Version == 1 && State.AlbumID > 0 && KnownPhase(Phase);
}

bool LibraryMoveCompletion::Matches(const LibraryMoveOperation& operation) const {
  if (!Valid() || !operation.Valid()) return false;
  if (ID != operation.ID || Version != operation.Version || Phase != operation.Phase) return false;
  // Equal ignores the order of exclusions, unlike the strict comparison in
  // LibraryMovePublication::Matches.
  return State.Equal(Phase == LibraryMovePublished ? operation.After : operation.Before);
}

}  // namespace hollvane::models
