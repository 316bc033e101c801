// Reads beneath an album folder: the files a scan, a thumbnail or a backup
// takes as the album's own are opened so that nothing outside the folder can
// stand in for them.
//
// The album folder is opened without following a link in its own place, and
// every element below it through the folder above it without following any
// link (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS): a folder or a
// file swapped for a symbolic link after the walk listed it is refused, never
// read through. The one link followed is a file link that the walk lists,
// the last element of a path, whose target text leads to a file below the
// album folder; its target's folder is then opened the same confined way (a
// folder link on the target's way is refused), and a target that is itself
// such a file link is followed in turn, up to kMaxLinkHops links.
//
// Internal to the fs adapter (implemented in confined.cpp). A BeneathRoot
// belongs to one caller at a time; nothing is shared between them.
// Refusals are fs_errors::ErrOutsideAlbum (wrapped with the path); other
// failures are PathErrors.
#pragma once

#include <optional>
#include <string>

#include "core/data/adapters/fs/unique_fd.h"
#include "core/lib/result.h"

namespace hollvane::adapters::fs_internal {

// File links followed one after the other before a path is refused.
inline constexpr int kMaxLinkHops = 8;

// An album folder opened for reads beneath it.
class BeneathRoot {
 public:
  // Opens `root` (absolute, by name resolution) without following a link in
  // its place: a link there is ErrOutsideAlbum, a missing folder ENOENT.
  static Result<BeneathRoot> Open(const std::string& root);
  // Takes an open folder: `fd` is the root spelled `disk` on disk.
  BeneathRoot(UniqueFd fd, std::string disk) : fd_(std::move(fd)), disk_(std::move(disk)) {}

  int fd() const { return fd_.get(); }
  // The root as the disk spells it.
  const std::string& disk() const { return disk_; }

  // Opens the regular file `rel` (a clean relative path; its elements are
  // resolved to the names the disk holds) for reading. `shown` names the
  // file in errors.
  Result<UniqueFd> OpenFile(const std::string& rel, const std::string& shown) const;

  // Opens the regular file that the entry `name` of the folder `parent_fd`
  // (`parent_rel` below the root, as the disk spells it) stands for: the
  // entry itself, or, when it is a symbolic link, its target when the link
  // leads below the root. `flags`: O_RDONLY, or O_PATH to take its status
  // only (O_CLOEXEC and O_NOFOLLOW are added).
  Result<UniqueFd> OpenEntry(int parent_fd, const std::string& parent_rel, const std::string& name, int flags,
                             const std::string& shown) const;

 private:
  // A folder below the root (its descriptor, or -1 with errno set), opened
  // without following links; "" is the root itself.
  int OpenFolderBelow(const std::string& rel) const;
  // The target of the link `name` in `parent_fd` as a path below the root,
  // when its text leads there.
  std::optional<std::string> LinkTargetBelow(int parent_fd, const std::string& parent_rel,
                                             const std::string& name) const;

  UniqueFd fd_;
  std::string disk_;
  mutable std::optional<std::string> real_;  // disk_ with its links resolved, once a link needs it
};

}  // namespace hollvane::adapters::fs_internal
