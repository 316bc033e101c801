/*
 * Builds the on-screen name of an album folder by joining the title to the spaced folder path.
 */
#include "services/desktop/entities/album/model/album_path.h"

namespace hollvane::entities::album {

std::string SpacedFolder(const models::RelPath& folder) {
  std::string out;
  // Room for four separators, since each "/" grows by two characters; more still work.
  out.reserve(folder.str().size() + 8);
  for (char c : folder.str()) {
    if (c == '/') {
      out += " / ";
    } else {
      out += c;
    }
  }
  return out;
}

std::string AlbumPath(const std::string& title, const models::RelPath& folder) {
  if (folder.empty()) return title;
  return title + " / " + SpacedFolder(folder);
}

}  // namespace hollvane::entities::album
