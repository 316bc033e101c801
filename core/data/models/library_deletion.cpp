#include "core/data/models/library_deletion.h"

namespace hollvane::models {
namespace {

// `path` is `prefix` followed by "/" and more.
bool Below(const std::string& path, const std::string& prefix) {
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 && path[prefix.size()] == '/';
}

}  // namespace

bool LibraryItem::ContainsPath(const models::RelPath& path) const {
  if (Kind == LibraryItemAlbum) return true;
  if (Kind == LibraryItemPhoto) return path == RelPath;
  if (Kind == LibraryItemFolder) return RelPath.empty() || path == RelPath || Below(path.str(), RelPath.str());
  return false;
}

models::RelPath LibraryItem::RebasePath(const models::RelPath& path, const models::RelPath& base) const {
  if (!ContainsPath(path)) return path;
  return models::RelPath(base.str() + path.str().substr(RelPath.str().size()));
}

bool ScanExclusions::Contains(const models::RelPath& path) const {
  const std::string wanted = path.Normalize().str();
  for (const ScanExclusion& ex : *this) {
    if (ex.RelPath.str() == wanted) return true;
    if (!ex.Subtree) continue;
    if (ex.RelPath.empty() || Below(wanted, ex.RelPath.str())) return true;
  }
  return false;
}

}  // namespace hollvane::models
