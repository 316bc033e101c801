// The library's own files as the adapter guards them: the database with its
// companions and lock file, and the thumbnail cache folder. Walks leave them
// out; safe deletion and the journaled move refuse any item that is one of
// them, holds one of them or lies inside one of them. Internal to the fs
// adapter; other layers only hand in LibraryFiles.
//
// The paths are kept as given (made absolute once, against the working
// folder at construction) and resolved again at every check, so a cache
// folder made after start-up, or a path that reaches them through a
// symbolic link, is still recognised. Paths are compared by canonical form
// and whole elements: "/a/b" holds "/a/b/c", not "/a/bc".
//
// Constant after construction; safe from any thread. Every check reads the
// disk (realpath of each reserved path), nothing is cached.
#pragma once

#include <sys/types.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <unordered_set>
#include <vector>

#include "core/data/adapters/fs/fs_adapter.h"

namespace hollvane::adapters::fs_internal {

// `path` (absolute) with its longest existing leading part resolved through
// every link (realpath) and the elements that do not exist appended as they
// are; cleaned. A path whose parts cannot be resolved at all comes back
// cleaned only.
std::string ResolveExisting(const std::string& path);

// `path` is `base` or lies below it, comparing whole elements of two
// cleaned absolute paths.
bool AtOrBelow(const std::string& path, const std::string& base);

// What a walk of one root must leave out.
struct WalkReservations {
  // The root itself is reserved, or lies inside a reserved folder: nothing
  // below it may be listed.
  bool WholeRoot = false;
  // Reserved entries below the root, spelled as the walk spells its paths
  // (the cleaned root joined with the names below it).
  std::unordered_set<std::string> Paths;
  // Device and inode of each reserved file that exists: a link inside the
  // album that leads to one (the database, its -wal or -shm) must not be
  // listed either, since reading the database through another descriptor
  // and closing it would drop SQLite's locks on it.
  std::set<std::pair<dev_t, ino_t>> Files;
};

// A reserved entry that a checked path meets.
struct ReservedOverlap {
  std::string Reserved;  // the reserved entry, in canonical form
  bool Holds = false;    // the checked path is it or lies above it (else it lies inside it)
};

class ReservedPaths {
 public:
  ReservedPaths() = default;  // nothing reserved
  explicit ReservedPaths(const LibraryFiles& library);

  bool empty() const { return paths_.empty(); }

  // The reserved entry that `path` (absolute, or relative to the working
  // folder) is, holds or lies inside; nullopt when it overlaps none.
  std::optional<ReservedOverlap> Overlap(const std::string& path) const;

  // `path` (absolute, or relative to the working folder) is a reserved
  // entry or lies inside one.
  bool AtOrInside(const std::string& path) const;

  // The reserved entries a walk of `root` meets.
  WalkReservations ForWalk(const std::string& root) const;

 private:
  // Every reserved entry in canonical form, now: each resolved through its
  // links, and each also as the name in its resolved folder (a link that
  // stands for the file is guarded as well as what it points to).
  std::vector<std::string> Canonical() const;

  std::vector<std::string> paths_;  // absolute and cleaned, as given
};

}  // namespace hollvane::adapters::fs_internal
