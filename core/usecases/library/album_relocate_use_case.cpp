/*
 * Moves the registrations of one or more albums to new folders as a single request, under one
 * write scope. A first pass compares the revisions, a second checks each new place for overlap and
 * its content against stored photo hashes, and only when every move has passed are all new paths
 * written in one call. A refusal in either pass therefore changes no album. The albums are then
 * read back and returned in the order of the request.
 */
#include "core/usecases/library/album_relocate_use_case.h"

#include <algorithm>

#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/usecases/library/album_register_use_case.h"
#include "core/usecases/library/info_line.h"

namespace hollvane::usecases {

Result<std::vector<models::AlbumInfo>> AlbumRelocateUseCase::Execute(const Context& ctx,
                                                                     const std::vector<AlbumMove>& moves,
                                                                     bool force) {
  std::vector<int64_t> ids;
  ids.reserve(moves.size());
  for (const AlbumMove& m : moves) ids.push_back(m.Album.ID);
  // An empty request covers the whole library, so it too waits for (and is
  // refused by) any pending move.
  HV_ASSIGN_OR_RETURN(LibraryWriteScope scope, writes_->Execute(ctx, ids, ""));
  Result<std::vector<models::AlbumInfo>> out = RelocateInScope(scope.ctx, moves, force);
  Error err = out.error();
  // Runs whether the relocation worked or not, and before `err` is tested, so the scope is
  // finished on both ways out.
  FinishLibraryWrite(err, scope.close);
  if (err) return err;
  return out;
}

Result<std::vector<models::AlbumInfo>> AlbumRelocateUseCase::RelocateInScope(const Context& ctx,
                                                                             const std::vector<AlbumMove>& moves,
                                                                             bool force) {
  std::vector<int64_t> moving;
  std::vector<models::AlbumInfo> requested;
  // Completes before any folder is checked, because the overlap check needs the IDs of all moving
  // albums, including those later in the list.
  for (const AlbumMove& m : moves) {
    HV_ASSIGN_OR_RETURN(models::AlbumInfo stored, albums_->Album(ctx, m.Album.ID, ""));
    // Revision moves with the album's path and folder identity: the caller
    // decided on a registration that is no longer the stored one.
    if (stored.Revision != m.Album.Revision) return consts::ErrItemChanged;
    moving.push_back(stored.ID);
    requested.push_back(std::move(stored));
  }
  HV_ASSIGN_OR_RETURN(std::vector<models::AlbumInfo> all, albums_->All(ctx));

  std::vector<Claim> claims;
  std::vector<Queued> queued;
  for (size_t i = 0; i < moves.size(); ++i) {
    const models::AlbumInfo& album = requested[i];
    std::optional<std::string> path = fs_->Normalize(moves[i].Folder);
    // Resolving the path is not enough; the folder must also exist. The error carries the folder
    // as the caller wrote it.
    if (!path || !fs_->Exists(*path)) return NotDirectoryError(moves[i].Folder);
    HV_RETURN_IF_ERROR(RejectOverlap(*path, album, all, moving, claims));
    // Added only after the album's own check, so a move cannot collide with itself; the moves
    // after it are compared with this claim.
    claims.push_back(Claim{*path, album});

    // The content is inspected even with `force`, which lifts only the refusal below; the counts
    // are still needed for the log line.
    HV_ASSIGN_OR_RETURN(ContentCheck check, Inspect(ctx, album.ID, *path));
    if (!check.Convincing() && !force) {
      return errors::Make(consts::AlbumContentMismatchError{check.Checked, check.Matched});
    }
    repositories::AlbumRelocation r;
    r.ID = album.ID;
    r.Path = *path;
    // Without a readable identity the move goes ahead with both fields unset.
    if (std::optional<adapters::DirectoryIdentity> id = fs_->Identity(*path)) {
      r.DirDevice = id->Device;
      r.DirInode = id->Inode;
    }
    queued.push_back(Queued{std::move(r), check});
  }

  std::vector<repositories::AlbumRelocation> relocations;
  relocations.reserve(queued.size());
  for (const Queued& q : queued) relocations.push_back(q.Relocation);
  // All moves go to the repository together. In a swap each album takes a path that the other
  // still holds, so writing them as separate requests would meet an occupied place. An empty
  // request passes an empty list.
  HV_RETURN_IF_ERROR(albums_->RelocateMany(ctx, relocations));

  std::vector<models::AlbumInfo> relocated;
  for (const Queued& q : queued) {
    // A failed read here is returned as an error although the repository call above has already
    // succeeded.
    HV_ASSIGN_OR_RETURN(models::AlbumInfo album, albums_->Album(ctx, q.Relocation.ID, ""));
    WriteInfoLine("album " + std::to_string(q.Relocation.ID) + " relocated to " + q.Relocation.Path + " (matched " +
                  std::to_string(q.Check.Matched) + "/" + std::to_string(q.Check.Checked) + ")");
    relocated.push_back(std::move(album));
  }
  return relocated;
}

// Symmetric, since neither the stored albums nor the claims have a fixed role as the outer or
// inner folder. Equal paths count as overlap.
bool AlbumRelocateUseCase::Overlaps(const std::string& a, const std::string& b) {
  return a == b || fs_->IsInside(a, b) || fs_->IsInside(b, a);
}

// Checks a new place first against albums that stay, then against places taken earlier in this
// request. If two albums are to move to "/a" and "/a/b", neither may clash with a stored album,
// yet the second is refused because of the first one's claim.
Error AlbumRelocateUseCase::RejectOverlap(const std::string& path, const models::AlbumInfo& album,
                                          const std::vector<models::AlbumInfo>& all,
                                          const std::vector<int64_t>& moving, const std::vector<Claim>& claims) {
  for (const models::AlbumInfo& other : all) {
    // Albums of this request leave their old places, so those may be taken
    // (two albums may swap folders).
    if (other.ID == album.ID || std::find(moving.begin(), moving.end(), other.ID) != moving.end()) continue;
    if (Overlaps(path, other.Path)) {
      return errors::Make(consts::AlbumNestingError{consts::Nesting::kOverlaps, other.Title, other.Path});
    }
  }
  for (const Claim& claim : claims) {
    if (Overlaps(path, claim.Path)) {
      return errors::Make(
          consts::AlbumNestingError{consts::Nesting::kOverlapsNewPlaceOf, claim.Album.Title, claim.Path});
    }
  }
  return Error();
}

// Compares a sample of the album's stored photos with the files at the same relative paths below
// the new folder. A photo whose file cannot be hashed counts as checked but not as matched: with 5
// sampled and 3 found unchanged the result is 3 of 5. An album without photos gives 0 of 0.
Result<ContentCheck> AlbumRelocateUseCase::Inspect(const Context& ctx, int64_t album_id, const std::string& path) {
  HV_ASSIGN_OR_RETURN(std::vector<models::PhotoInfo> sample, photos_->Sample(ctx, album_id, kSampleSize));
  ContentCheck check;
  for (const models::PhotoInfo& photo : sample) {
    ++check.Checked;
    std::optional<models::FileHash> hash = fs_->FileHash(fs_->Child(path, {photo.RelPath.str()}));
    if (hash && *hash == photo.FileHash) ++check.Matched;
  }
  return check;
}

}  // namespace hollvane::usecases
