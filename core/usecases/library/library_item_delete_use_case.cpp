/*
 * Works out which rows an item covers, inspects or removes its files, and turns the result into
 * one database change. Both entry points open a write scope on the target's album, go through Read
 * to get the covered photo and folder rows, and finish with FinishLibraryWrite. The preview then
 * adds a disk snapshot or the reason there is none. The deletion compares its fresh read with the
 * preview before it acts, and hands Plan either the full cover or just the rows whose files went.
 */
#include "core/usecases/library/library_item_delete_use_case.h"

#include <set>
#include <utility>

#include "core/data/consts/errors.h"
#include "core/data/consts/faces_filter.h"

namespace hollvane::usecases {

namespace {

bool IsKind(const models::LibraryItem& item, std::string_view kind) { return item.Kind == kind; }

// A target that names no removable item; checked before anything is read.
Error CheckTarget(const models::LibraryItem& t) {
  const bool album = IsKind(t, models::LibraryItemAlbum);
  if (!album && !IsKind(t, models::LibraryItemFolder) && !IsKind(t, models::LibraryItemPhoto)) {
    return consts::ErrUnsafeDeletionPath;
  }
  // IDs count from 1 here, so a target whose AlbumID was left at 0 is refused too.
  if (t.AlbumID < 1) return consts::ErrUnsafeDeletionPath;
  // The album root is removed as the album, never as a folder.
  if (!album && !t.RelPath.Valid()) return consts::ErrUnsafeDeletionPath;
  // Read selects rows by RelPath, while Plan drops the whole album for this kind. An album target
  // with a path would cover one subtree and still delete the album row.
  if (album && !t.RelPath.empty()) return consts::ErrUnsafeDeletionPath;
  return Error();
}

// "library deletion could not be committed: <cause>", matching both.
Error NotCommitted(const Error& cause) {
  return errors::WrapWithMessage(errors::Join(consts::ErrDeletionNotCommitted, cause),
                                 consts::ErrDeletionNotCommitted.Message() + ": " + cause.Message());
}

// `path` relative to the item at `target`: "." for the item itself.
std::string RelativeToTarget(const models::RelPath& path, const models::RelPath& target) {
  if (path == target) return ".";
  // The slash keeps siblings apart: for target "2019", "2019/b.jpg" becomes "b.jpg", while
  // "2019b/c.jpg" does not match and is returned as it is. An album target has an empty path, so
  // its rows keep their album-relative paths.
  const std::string prefix = target.str() + "/";
  if (!target.empty() && path.str().compare(0, prefix.size(), prefix) == 0) return path.str().substr(prefix.size());
  return path.str();
}

}  // namespace

// What a removal covers, read fresh from the repositories.
struct CoveredItems {
  std::vector<models::PhotoInfo> photos;
  // Holds the target folder's own row, if it has one, and those below it; empty for a photo.
  std::vector<models::AlbumFolderInfo> folders;
  LibraryDeletion deletion;  // Target, Album and folder_id_ filled
};

// The steps shared by the preview and the deletion; a friend of
// LibraryDeletion for its internal fields.
struct LibraryDeletionSteps {
  static Result<CoveredItems> Read(const Context& ctx, const LibraryDeletionDeps& deps,
                                   const models::LibraryItem& target);
  static models::LibraryDeletionChange Plan(const std::vector<models::PhotoInfo>& photos,
                                            const std::vector<models::AlbumFolderInfo>& folders, bool whole,
                                            const LibraryDeletion& current);
  static Result<LibraryDeletion> Preview(const Context& ctx, const LibraryDeletionDeps& deps,
                                         const models::LibraryItem& target);
  static LibraryDeletionOutcome Delete(const Context& ctx, const LibraryDeletionDeps& deps,
                                       const LibraryDeletion& preview, bool from_disk);
  static LibraryDeletionOutcome DeleteFromDisk(const Context& ctx, const LibraryDeletionDeps& deps,
                                               const LibraryDeletion& preview, const CoveredItems& covered);
};

Result<CoveredItems> LibraryDeletionSteps::Read(const Context& ctx, const LibraryDeletionDeps& deps,
                                                const models::LibraryItem& target) {
  HV_RETURN_IF_ERROR(CheckTarget(target));
  CoveredItems out;
  out.deletion.Target = target;
  HV_ASSIGN_OR_RETURN(out.deletion.Album, deps.albums->Album(ctx, target.AlbumID, ""));

  if (IsKind(target, models::LibraryItemPhoto)) {
    HV_ASSIGN_OR_RETURN(models::PhotoInfo photo, deps.photos->Photo(ctx, target.PhotoID, 0, models::RelPath()));
    if (photo.ID == 0) return consts::ErrNotFound;
    // The ID alone does not prove that this is still the photo the user chose; a row that now has
    // another album or path would lead to removing something else.
    if (photo.AlbumID != target.AlbumID || photo.RelPath != target.RelPath) return consts::ErrDeletionTargetChanged;
    out.photos.push_back(std::move(photo));
    return out;
  }

  HV_ASSIGN_OR_RETURN(std::vector<models::AlbumFolderInfo> folders, deps.folders->ForAlbum(ctx, target.AlbumID));
  const std::string prefix = target.RelPath.str() + "/";
  for (models::AlbumFolderInfo& folder : folders) {
    const std::string& path = folder.RelPath.str();
    // The ID has to be read before the push_back below moves the row away; `path` refers into the
    // same row and is not usable after that either.
    if (folder.RelPath == target.RelPath) out.deletion.folder_id_ = folder.ID;
    if (target.RelPath.empty() || folder.RelPath == target.RelPath || path.compare(0, prefix.size(), prefix) == 0) {
      out.folders.push_back(std::move(folder));
    }
  }
  HV_ASSIGN_OR_RETURN(out.photos,
                      deps.photos->ForSubtree(ctx, target.AlbumID, target.RelPath, consts::kFacesFilterAll));
  // A folder may be known only through its photos: with no row for "2019" but a photo
  // "2019/b.jpg", the removal goes on with folder_id_ 0. An album without photos or folders is
  // still a valid target.
  if (IsKind(target, models::LibraryItemFolder) && out.deletion.folder_id_ == 0 && out.photos.empty()) {
    return consts::ErrNotFound;
  }
  return out;
}

models::LibraryDeletionChange LibraryDeletionSteps::Plan(const std::vector<models::PhotoInfo>& photos,
                                                         const std::vector<models::AlbumFolderInfo>& folders,
                                                         bool whole, const LibraryDeletion& current) {
  models::LibraryDeletionChange plan;
  plan.Expected = current.Album;
  plan.Photos = photos;
  plan.Folders = folders;
  const models::LibraryItem& t = current.Target;
  // After a partial removal each vanished path gets its own exclusion. If "2019/b.jpg" went and
  // "2019/c.jpg" stayed, excluding "2019" as a whole would also cover the file that remains.
  // DeleteAlbum is not set here, so a partly removed album stays recorded.
  if (!whole) {
    for (const models::PhotoInfo& p : photos) plan.Exclusions.push_back({p.RelPath, false});
    for (const models::AlbumFolderInfo& f : folders) plan.Exclusions.push_back({f.RelPath, true});
  } else if (IsKind(t, models::LibraryItemAlbum)) {
    // The album's exclusions go with it.
    plan.DeleteAlbum = true;
    plan.ClearSelection = true;
  } else {
    // This single entry has to stand for everything under a folder, as the covered rows get none
    // of their own.
    plan.Exclusions.push_back({t.RelPath, IsKind(t, models::LibraryItemFolder)});
  }
  return plan;
}

Result<LibraryDeletion> LibraryDeletionSteps::Preview(const Context& ctx, const LibraryDeletionDeps& deps,
                                                      const models::LibraryItem& target) {
  // Refused before the scope: an album ID below 1 would otherwise surface
  // as the scope's refusal instead of naming the bad target.
  HV_RETURN_IF_ERROR(CheckTarget(target));
  HV_ASSIGN_OR_RETURN(LibraryWriteScope scope, deps.writes->Execute(ctx, {target.AlbumID}, ""));
  Result<CoveredItems> covered = Read(scope.ctx, deps, target);
  // The scope is open from here on, so a failed read is handled by hand: returning through the
  // macro would skip FinishLibraryWrite.
  if (!covered.ok()) {
    Error err = covered.error();
    FinishLibraryWrite(err, scope.close);
    return err;
  }
  LibraryDeletion preview = std::move(covered.value().deletion);
  preview.PhotoCount = static_cast<int>(covered.value().photos.size());

  // Device and inode count only as a pair; if either is missing, the inspection runs without an
  // expected identity.
  std::optional<adapters::DirectoryIdentity> expected;
  if (preview.Album.DirDevice && preview.Album.DirInode) {
    expected = adapters::DirectoryIdentity{*preview.Album.DirDevice, *preview.Album.DirInode};
  }
  // An inspection failure only rules out deleting from disk; removing the
  // item from the library stays possible.
  Result<adapters::DeletionSnapshot> snapshot = deps.disk->InspectDeletion(
      preview.Album.Path, target.RelPath.str(), !IsKind(target, models::LibraryItemPhoto), expected);
  if (snapshot.ok()) {
    preview.disk_ = std::move(snapshot.value());
  } else {
    preview.disk_error_ = snapshot.error();
  }

  // Starts empty, so an error found after the call comes from closing the scope, and the preview
  // is then not handed out.
  Error err;
  FinishLibraryWrite(err, scope.close);
  if (err) return err;
  return preview;
}

LibraryDeletionOutcome LibraryDeletionSteps::Delete(const Context& ctx, const LibraryDeletionDeps& deps,
                                                    const LibraryDeletion& preview, bool from_disk) {
  Result<CoveredItems> read = Read(ctx, deps, preview.Target);
  if (!read.ok()) return {{}, read.error()};
  const CoveredItems& covered = read.value();
  const models::AlbumInfo& now = covered.deletion.Album;
  // The rows are not compared one by one; the path, both revisions and the folder row's ID stand
  // for them. A folder row that appeared since the preview shows as, say, 0 then and 7 now.
  if (now.Path != preview.Album.Path || now.Revision != preview.Album.Revision ||
      now.ItemsRevision != preview.Album.ItemsRevision || covered.deletion.folder_id_ != preview.folder_id_) {
    return {{}, consts::ErrDeletionTargetChanged};
  }
  if (from_disk) return DeleteFromDisk(ctx, deps, preview, covered);

  models::LibraryDeletionChange plan = Plan(covered.photos, covered.folders, true, covered.deletion);
  if (Error err = deps.deletions->Apply(ctx, plan)) return {{}, NotCommitted(err)};
  return {{true, static_cast<int>(covered.photos.size()), true}, Error()};
}

LibraryDeletionOutcome LibraryDeletionSteps::DeleteFromDisk(const Context& ctx, const LibraryDeletionDeps& deps,
                                                            const LibraryDeletion& preview,
                                                            const CoveredItems& covered) {
  // Has to come first: the snapshot in disk_ was filled only if the inspection succeeded.
  if (preview.disk_error_) return {{}, preview.disk_error_};
  const models::RelPath& target = preview.Target.RelPath;
  std::vector<std::string> rels;
  rels.reserve(covered.photos.size() + covered.folders.size());
  for (const models::PhotoInfo& p : covered.photos) rels.push_back(RelativeToTarget(p.RelPath, target));
  for (const models::AlbumFolderInfo& f : covered.folders) rels.push_back(RelativeToTarget(f.RelPath, target));

  // The error is not checked right away, because a failed removal may still have taken some files,
  // and their rows must follow.
  adapters::DeletionOutcome disk = deps.disk->Delete(preview.disk_, rels);

  // The files are gone now: record that even when the caller has given up,
  // so the library never lists files that no longer exist without cause.
  const Context db_ctx = ctx.WithoutCancel();
  if (disk.Result.Complete) {
    models::LibraryDeletionChange plan = Plan(covered.photos, covered.folders, true, covered.deletion);
    if (Error err = deps.deletions->Apply(db_ctx, plan)) return {{}, NotCommitted(err)};
    // Complete and an error can come together, so the disk error is passed on beside the full
    // result.
    return {{true, static_cast<int>(covered.photos.size()), true}, disk.Err};
  }

  std::vector<models::PhotoInfo> gone_photos;
  std::vector<models::AlbumFolderInfo> gone_folders;
  for (const models::PhotoInfo& p : covered.photos) {
    // Gone is looked up with the same relative form that was passed to Delete; both places must
    // keep using RelativeToTarget, or vanished files would keep their rows.
    if (disk.Result.Gone.count(RelativeToTarget(p.RelPath, target))) gone_photos.push_back(p);
  }
  for (const models::AlbumFolderInfo& f : covered.folders) {
    if (disk.Result.Gone.count(RelativeToTarget(f.RelPath, target))) gone_folders.push_back(f);
  }
  // None of the covered rows lost its file, so nothing is written and Changed stays false.
  if (gone_photos.empty() && gone_folders.empty()) return {{}, disk.Err};

  models::LibraryDeletionChange plan = Plan(gone_photos, gone_folders, false, covered.deletion);
  if (Error err = deps.deletions->Apply(db_ctx, plan)) {
    // The result is empty although files are gone, since it counts rows and none were removed;
    // both causes are reported.
    return {{}, errors::Join(disk.Err, NotCommitted(err))};
  }
  // With three photos covered and two gone, this gives Complete false, PhotosDeleted 2 and Changed
  // true.
  return {{false, static_cast<int>(gone_photos.size()), true}, disk.Err};
}

Result<LibraryDeletion> LibraryItemDeletePreviewUseCase::Execute(const Context& ctx,
                                                                 const models::LibraryItem& item) {
  return LibraryDeletionSteps::Preview(ctx, deps_, item);
}

LibraryDeletionOutcome LibraryItemDeleteUseCase::Execute(const Context& ctx, const LibraryDeletion& preview,
                                                         bool from_disk) {
  if (Error err = CheckTarget(preview.Target)) return {{}, err};
  Result<LibraryWriteScope> scope = deps_.writes->Execute(ctx, {preview.Target.AlbumID}, "");
  if (!scope.ok()) return {{}, scope.error()};
  LibraryDeletionOutcome out = LibraryDeletionSteps::Delete(scope.value().ctx, deps_, preview, from_disk);
  // Runs after success and failure alike, and works on out.Err in place, so out.Result still tells
  // what was removed.
  FinishLibraryWrite(out.Err, scope.value().close);
  return out;
}

}  // namespace hollvane::usecases
