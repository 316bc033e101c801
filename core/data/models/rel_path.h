// RelPath: the path of a folder or photo inside its album, and Folders, a list
// of such paths.
//
// A stored RelPath is "/"-separated, in Unicode NFC, never begins or ends with
// "/", has no empty, "." or ".." component; the album root is the empty path.
// Values are plain text and copied freely.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hollvane::models {

class RelPath {
 public:
  RelPath() = default;
  explicit RelPath(std::string text) : text_(std::move(text)) {}

  const std::string& str() const { return text_; }
  bool empty() const { return text_.empty(); }

  // Every "\" turned into "/", then the whole text brought to NFC. Nothing
  // else changes: no trimming, duplicate separators stay. Meant for paths
  // typed or stored elsewhere; names read from disk are checked by the walk
  // instead, because on Linux "\" is an ordinary name character.
  RelPath Normalize() const;
  // The text before the last "/", or the album root when there is none.
  RelPath Folder() const;
  // The text after the last "/", or the whole text.
  std::string Name() const;
  // True when `base` is the root, equals this path, or is a whole-component
  // prefix of it ("a/bc" is not within "a/b").
  bool Within(const RelPath& base) const;
  // The path with "/" replaced by 0x01, so that a byte-wise sort lists a
  // folder right before its subfolders and before siblings sharing its prefix.
  std::string TreeOrder() const;
  // True for a non-empty, valid UTF-8, already normalised, clean relative
  // path (no leading/trailing "/", no empty, "." or ".." component).
  bool Valid() const;

  friend auto operator<=>(const RelPath&, const RelPath&) = default;
  friend bool operator==(const RelPath&, const RelPath&) = default;

 private:
  std::string text_;
};

using Folders = std::vector<RelPath>;

// The paths with their ancestor folders added, each path once and the album
// root never: each input path is followed by those of its ancestors not
// listed before, nearest first ("a/b/c", "a/d" gives a/b/c, a/b, a, a/d).
Folders WithAncestors(const Folders& paths);

// `path` is `folder` followed by "/" and more: it lies inside that folder.
bool PathBelow(std::string_view path, std::string_view folder);

}  // namespace hollvane::models

template <>
struct std::hash<hollvane::models::RelPath> {
  size_t operator()(const hollvane::models::RelPath& p) const noexcept {
    return std::hash<std::string>{}(p.str());
  }
};
