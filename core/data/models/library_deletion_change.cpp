/*
 * Checks a deletion plan in two ways: Valid looks at the plan alone, Matches compares it with the
 * album state passed in. Both gather the planned paths in a hash set and ask
 * ScanExclusions::Contains what the new exclusions cover. Matches does not call Valid, so a caller
 * that needs both guarantees has to run both.
 */
#include "core/data/models/library_deletion_change.h"

#include <unordered_map>
#include <unordered_set>

namespace hollvane::models {
namespace {

// The slash test keeps siblings apart: ab/c.jpg starts with a, but its character at index 1 is b,
// so it is not below a.
bool AtOrBelow(const std::string& path, const std::string& base) {
  return path == base ||
         (path.size() > base.size() && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/');
}

// One row of the plan (photo or folder) belongs to the album and has a
// usable path; its ID is not taken yet in `ids`.
bool RowFits(int64_t id, int64_t album_id, const RelPath& path, int64_t expected_album,
             std::unordered_set<int64_t>& ids) {
  // The insert comes last, so an ID is taken only by a row that passed the other checks; inserting
  // it again yields false.
  return id >= 1 && album_id == expected_album && path.Valid() && ids.insert(id).second;
}

}  // namespace

bool LibraryDeletionChange::Valid() const {
  if (Expected.ID < 1 || Expected.Revision < 1 || Expected.ItemsRevision < 0 || Expected.Path.empty()) return false;
  if (DeleteAlbum != ClearSelection) return false;
  if (DeleteAlbum) return Exclusions.empty();

  std::unordered_set<std::string> planned;
  // Folder paths are also kept apart because a plain exclusion on a folder would leave what lies
  // below it to later scans.
  std::unordered_set<std::string> folder_paths;
  std::unordered_set<int64_t> photo_ids;
  for (const PhotoInfo& p : Photos) {
    if (!RowFits(p.ID, p.AlbumID, p.RelPath, Expected.ID, photo_ids)) return false;
    planned.insert(p.RelPath.str());
  }
  std::unordered_set<int64_t> folder_ids;
  for (const AlbumFolderInfo& f : Folders) {
    if (!RowFits(f.ID, f.AlbumID, f.RelPath, Expected.ID, folder_ids)) return false;
    planned.insert(f.RelPath.str());
    folder_paths.insert(f.RelPath.str());
  }
  for (const ScanExclusion& ex : Exclusions) {
    if (!ex.RelPath.Valid()) return false;
    if (ex.Subtree) {
      bool covers = false;
      for (const std::string& p : planned) {
        if (AtOrBelow(p, ex.RelPath.str())) {
          covers = true;
          break;
        }
      }
      if (!covers) return false;
    } else if (!planned.count(ex.RelPath.str()) || folder_paths.count(ex.RelPath.str())) {
      return false;
    }
  }
  // The converse of the loop above: there each exclusion has to cover something planned, here each
  // planned path has to be covered, else a later scan would not leave it out.
  for (const std::string& p : planned) {
    if (!Exclusions.Contains(RelPath(p))) return false;
  }
  return true;
}

bool LibraryDeletionChange::Matches(const LibraryMoveState& state) const {
  if (Expected.ID != state.AlbumID || Expected.Path != state.Root) return false;
  if (Expected.Revision != state.Revision || Expected.ItemsRevision != state.ItemsRevision) return false;
  if (Expected.DirDevice != state.Device || Expected.DirInode != state.Inode) return false;

  std::unordered_map<int64_t, const LibraryMovePhoto*> photos;
  for (const LibraryMovePhoto& p : state.Photos) photos.emplace(p.ID, &p);
  std::unordered_map<int64_t, const AlbumFolderInfo*> folders;
  for (const AlbumFolderInfo& f : state.Folders) folders.emplace(f.ID, &f);

  std::unordered_set<std::string> collected;
  for (const PhotoInfo& p : Photos) {
    auto it = photos.find(p.ID);
    if (it == photos.end() || it->second->RelPath != p.RelPath || it->second->Hash != p.FileHash.str()) return false;
    collected.insert(p.RelPath.str());
  }
  for (const AlbumFolderInfo& f : Folders) {
    auto it = folders.find(f.ID);
    if (it == folders.end() || it->second->AlbumID != f.AlbumID || it->second->RelPath != f.RelPath) return false;
    collected.insert(f.RelPath.str());
  }
  // Nothing inside an area about to be excluded may be left out of the plan.
  for (const LibraryMovePhoto& p : state.Photos) {
    // With a subtree exclusion on a and a stored a/new.jpg unknown to the plan, Contains is true
    // and the count is 0, so the plan no longer fits.
    if (Exclusions.Contains(p.RelPath) && !collected.count(p.RelPath.str())) return false;
  }
  for (const AlbumFolderInfo& f : state.Folders) {
    if (Exclusions.Contains(f.RelPath) && !collected.count(f.RelPath.str())) return false;
  }
  return true;
}

}  // namespace hollvane::models
