// Records of the photo library: albums, their subfolders, photos and the photo
// counts of a folder. Plain values filled by the repositories; optional
// fields are absent, not zero, when unknown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/data/models/file_facts.h"
#include "core/data/models/file_hash.h"
#include "core/data/models/rel_path.h"
#include "core/lib/time.h"

namespace hollvane::models {

// One registered album folder.
struct AlbumInfo {
  int64_t ID = 0;
  int64_t Revision = 0;       // revision counter of the album row
  int64_t ItemsRevision = 0;  // revision counter of its photos and folders
  std::string Path;           // absolute path of the album folder
  std::string Title;
  std::optional<std::string> MarkerID;  // identifier of the folder marker, when recorded
  std::optional<int64_t> DirDevice;     // device number of the album folder
  std::optional<int64_t> DirInode;      // inode number of the album folder
  std::optional<Time> MissingSince;     // absent while the folder is present
  std::optional<Time> ScannedAt;
  std::optional<Time> CreatedAt;

  bool IsMissing() const { return MissingSince.has_value(); }
};

// One subfolder of an album (a row of album_subfolders).
struct AlbumFolderInfo {
  int64_t ID = 0;
  int64_t AlbumID = 0;
  models::RelPath RelPath;

  std::string TreeOrder() const { return RelPath.TreeOrder(); }

  friend bool operator==(const AlbumFolderInfo&, const AlbumFolderInfo&) = default;
};

// Sort key of a photo in a folder listing: photos of subfolders first, by
// folder in tree order, then the album root's photos; within a folder by
// file name. Root photos: 0x02 + filename; others: "/" + folder with every
// "/" as 0x01, then 0x02, then filename.
std::string PhotoOrder(const models::RelPath& rel, std::string_view filename);

// One photo row read together with its album.
struct PhotoInfo {
  int64_t ID = 0;
  int64_t AlbumID = 0;
  int64_t AlbumRevision = 0;  // the album's Revision when read
  int64_t ItemsRevision = 0;  // the album's ItemsRevision when read
  models::RelPath RelPath;    // path of the file inside the album
  std::string Filename;
  int Width = 0;   // 0 when not recorded
  int Height = 0;  // 0 when not recorded
  models::FileHash FileHash;
  std::string Path;  // album path joined with RelPath when the row is read
  std::string AlbumPath;  // the album's folder when the row is read; files are read beneath it
  std::optional<Time> TakenAt;
  std::optional<Time> ScannedAt;
  std::optional<Time> FacesScannedAt;
  std::optional<Time> MissingSince;  // absent while the file is present
  // The file as last read by a scan; written by Add, not read back by the
  // photo selects.
  models::FileFacts Facts;

  bool IsMissing() const { return MissingSince.has_value(); }
  models::RelPath Folder() const { return RelPath.Folder(); }
  std::string Order() const { return PhotoOrder(RelPath, Filename); }
};

// Photo counts of one folder.
struct FolderCount {
  int Total = 0;    // photos recorded in the folder
  int Missing = 0;  // those of them found missing
};

}  // namespace hollvane::models
