// AlbumPath: how a folder of an album is named on screen, shared by the
// navigator, the photo grid, the viewer and the people screens so that one
// folder always reads the same everywhere. Pure; safe from any thread.
#pragma once

#include <string>

#include "core/data/models/rel_path.h"

namespace hollvane::entities::album {

// The title alone for the album root; otherwise the title, " / " and the
// folder with every "/" spaced the same way ("Summer / 2020 / beach").
[[nodiscard]] std::string AlbumPath(const std::string& title, const models::RelPath& folder);

// The folder with every "/" replaced by " / ".
[[nodiscard]] std::string SpacedFolder(const models::RelPath& folder);

}  // namespace hollvane::entities::album
