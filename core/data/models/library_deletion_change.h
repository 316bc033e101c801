// LibraryDeletionChange: a confirmed deletion plan, with the rule that makes
// a plan safe to apply (Valid) and the rule that it still fits the album as
// stored (Matches). Plain values and pure rules; no input or output.
#pragma once

#include <vector>

#include "core/data/models/library.h"
#include "core/data/models/library_deletion.h"
#include "core/data/models/library_move.h"

namespace hollvane::models {

struct LibraryDeletionChange {
  AlbumInfo Expected;  // the album when the plan was made (ID, revisions, path, folder identity)
  std::vector<PhotoInfo> Photos;
  std::vector<AlbumFolderInfo> Folders;
  ScanExclusions Exclusions;  // to add
  bool DeleteAlbum = false;   // remove the whole album instead of single rows
  bool ClearSelection = false;

  // A plan that removes only what it names and leaves nothing unexcluded:
  // - Expected has an ID and revision of 1 or more, an items revision of 0
  //   or more and a path; DeleteAlbum equals ClearSelection;
  // - deleting the album: valid exactly when no exclusion is added;
  // - otherwise every photo and folder has an ID of 1 or more (no ID twice
  //   among photos, nor among folders), the album's ID and a valid path;
  //   every exclusion has a valid path, a subtree one covers some planned
  //   path and a plain one names a planned photo; and every planned path is
  //   excluded. An empty plan is valid.
  bool Valid() const;
  // True when the album, as read inside the deleting transaction, is the
  // one the plan was made from (ID, path, both revisions, folder identity),
  // every planned photo and folder is still recorded under its ID with the
  // same path (and photo hash), and no recorded photo or folder inside an
  // area about to be excluded is left out of the plan. The album's existing
  // exclusions are not compared.
  bool Matches(const LibraryMoveState& state) const;
};

}  // namespace hollvane::models
