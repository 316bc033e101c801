/*
 * Decides by text which paths a library item or a list of scan exclusions covers, and computes
 * where a contained path lands after a move.
 */
#include "core/data/models/library_deletion.h"

namespace hollvane::models {
namespace {


}  // namespace

bool LibraryItem::ContainsPath(const models::RelPath& path) const {
  if (Kind == LibraryItemAlbum) return true;
  if (Kind == LibraryItemPhoto) return path == RelPath;
  if (Kind == LibraryItemFolder) return RelPath.empty() || path == RelPath || PathBelow(path.str(), RelPath.str());
  return false;
}

models::RelPath LibraryItem::RebasePath(const models::RelPath& path, const models::RelPath& base) const {
  // For a folder or photo, containment means the item's path is a prefix of `path`, so the substr
  // below starts inside the text and cannot throw.
  if (!ContainsPath(path)) return path;
  return models::RelPath(base.str() + path.str().substr(RelPath.str().size()));
}

bool ScanExclusions::Contains(const models::RelPath& path) const {
  const std::string wanted = path.Normalize().str();
  for (const ScanExclusion& ex : *this) {
    if (ex.RelPath.str() == wanted) return true;
    if (!ex.Subtree) continue;
    if (ex.RelPath.empty() || PathBelow(wanted, ex.RelPath.str())) return true;
  }
  return false;
}

}  // namespace hollvane::models
