// The units of removal and moving (LibraryItem) and the paths that removals
// exclude from later scans (ScanExclusion). Plain values and pure rules; no
// input or output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/models/rel_path.h"

namespace hollvane::models {

// Kind of a LibraryItem: "album", "photo" or "folder". Kept as text, so a
// kind read from elsewhere that is none of these is simply no item.
using LibraryItemKind = std::string;
inline constexpr std::string_view LibraryItemAlbum = "album";
inline constexpr std::string_view LibraryItemPhoto = "photo";
inline constexpr std::string_view LibraryItemFolder = "folder";

// What the user removes (album, folder or photo) or moves (folder or photo).
struct LibraryItem {
  LibraryItemKind Kind;
  int64_t AlbumID = 0;
  models::RelPath RelPath;  // empty for an album and for the album's root folder
  int64_t PhotoID = 0;      // a photo's ID, else 0
  int64_t FolderID = 0;     // a folder's subfolder row, else 0

  // Whether `path` belongs to the item, comparing text as it is: an album
  // holds everything; a photo only its own path; a folder its own path and
  // everything below it (the root folder everything). Other kinds: nothing.
  bool ContainsPath(const models::RelPath& path) const;
  // Where `path` goes when the item moves to `base`: unchanged when the item
  // does not contain it, else the item's path taken off its front and the
  // rest appended to `base` as it is (a/b moved to x/b: a/b/c.jpg -> x/b/c.jpg).
  models::RelPath RebasePath(const models::RelPath& path, const models::RelPath& base) const;

  friend bool operator==(const LibraryItem&, const LibraryItem&) = default;
};

// A path of an album that a removal excluded from every later scan. JSON
// form: {"RelPath": "...", "Subtree": true|false}.
struct ScanExclusion {
  models::RelPath RelPath;
  bool Subtree = false;  // the folder at RelPath and all below it; else exactly that path

  friend bool operator==(const ScanExclusion&, const ScanExclusion&) = default;
};

// The exclusions of one album.
class ScanExclusions : public std::vector<ScanExclusion> {
 public:
  using std::vector<ScanExclusion>::vector;

  // Whether a scan must leave `path` out. The argument is normalised first
  // (RelPath::Normalize); the stored exclusions are compared as they are.
  // A subtree exclusion with an empty path excludes everything.
  bool Contains(const models::RelPath& path) const;
};

}  // namespace hollvane::models
