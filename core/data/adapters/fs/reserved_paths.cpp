#include "core/data/adapters/fs/reserved_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "core/data/adapters/fs/name_resolution.h"
#include "core/data/adapters/fs/path_text.h"
#include "core/data/adapters/fs/sys.h"

namespace hollvane::adapters::fs_internal {
namespace {

// The companions SQLite keeps beside the database (write-ahead log, its
// shared-memory index, the rollback journal) and the write lock's file
// (the suffix the SQLite adapter locks).
constexpr const char* kDatabaseCompanions[] = {"-wal", "-shm", "-journal", ".library-lock"};

// `path` made absolute against the working folder and cleaned; "" for an
// empty path or when the working folder cannot be read.
std::string Absolute(const std::string& path) {
  if (path.empty()) return "";
  if (path.front() == '/') return CleanPath(path);
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof(cwd)) == nullptr) return "";
  return JoinPath(cwd, path);
}

void AddOnce(std::vector<std::string>& out, std::string path) {
  if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(std::move(path));
}

}  // namespace

std::string ResolveExisting(const std::string& path) {
  // An album recorded in NFC may be spelled otherwise on disk; realpath
  // takes only the disk's spelling. An ambiguous name resolves nothing and
  // is then compared as given (opening it fails anyway).
  const std::string clean = CleanPath(path);
  std::string current = ResolveNames(clean).value_or(clean);
  std::string rest;  // the elements below `current` that did not resolve
  while (true) {
    if (std::optional<std::string> real = RealPath(current)) return rest.empty() ? *real : JoinPath(*real, rest);
    if (current == "/" || current == ".") return CleanPath(path);
    const std::string name = BaseName(current);
    rest = rest.empty() ? name : name + "/" + rest;
    current = DirName(current);
  }
}

bool AtOrBelow(const std::string& path, const std::string& base) {
  if (path == base || base == "/") return true;
  return path.size() > base.size() && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/';
}

ReservedPaths::ReservedPaths(const LibraryFiles& library) {
  const std::string database = Absolute(library.Database);
  // A database in memory or without a name keeps nothing on disk.
  if (!database.empty() && library.Database != ":memory:") {
    paths_.push_back(database);
    for (const char* suffix : kDatabaseCompanions) paths_.push_back(database + suffix);
  }
  const std::string thumbnails = Absolute(library.Thumbnails);
  if (!thumbnails.empty()) paths_.push_back(thumbnails);
}

std::vector<std::string> ReservedPaths::Canonical() const {
  std::vector<std::string> out;
  out.reserve(paths_.size() * 2);
  for (const std::string& p : paths_) {
    AddOnce(out, ResolveExisting(p));
    if (p != "/") AddOnce(out, JoinPath(ResolveExisting(DirName(p)), BaseName(p)));
  }
  return out;
}

std::optional<ReservedOverlap> ReservedPaths::Overlap(const std::string& path) const {
  if (paths_.empty()) return std::nullopt;
  const std::string absolute = Absolute(path);
  if (absolute.empty()) return std::nullopt;
  const std::string target = ResolveExisting(absolute);
  for (const std::string& reserved : Canonical()) {
    if (AtOrBelow(reserved, target)) return ReservedOverlap{reserved, true};
    if (AtOrBelow(target, reserved)) return ReservedOverlap{reserved, false};
  }
  return std::nullopt;
}

bool ReservedPaths::AtOrInside(const std::string& path) const {
  if (paths_.empty()) return false;
  const std::string absolute = Absolute(path);
  if (absolute.empty()) return false;
  const std::string target = ResolveExisting(absolute);
  for (const std::string& reserved : Canonical()) {
    if (AtOrBelow(target, reserved)) return true;
  }
  return false;
}

WalkReservations ReservedPaths::ForWalk(const std::string& root) const {
  WalkReservations out;
  if (paths_.empty()) return out;
  const std::string absolute = Absolute(root);
  if (absolute.empty()) return out;
  const std::string canonical_root = ResolveExisting(absolute);
  const std::string walk_root = CleanPath(root);
  for (const std::string& p : paths_) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.Files.insert({st.st_dev, st.st_ino});
  }
  for (const std::string& reserved : Canonical()) {
    if (AtOrBelow(canonical_root, reserved)) {
      out.WholeRoot = true;
      return out;
    }
    if (!AtOrBelow(reserved, canonical_root)) continue;
    const size_t skip = canonical_root == "/" ? 1 : canonical_root.size() + 1;
    out.Paths.insert(JoinPath(walk_root, reserved.substr(skip)));
  }
  return out;
}

}  // namespace hollvane::adapters::fs_internal
