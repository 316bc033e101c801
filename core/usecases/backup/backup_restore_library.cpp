// The full restore: one snapshot's records merged into the library, then
// every media file that is missing at its recorded place brought back
// there as a new file. Files that exist are never touched, a damaged or
// missing object costs only its own file, and the records stay committed
// whatever the media phase meets.
#include <cerrno>
#include <deque>
#include <memory>
#include <unordered_map>

#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/adapters/fs/path_text.h"
#include "core/data/consts/errors.h"
#include "core/lib/time.h"
#include "core/usecases/backup/backup_formats.h"
#include "core/usecases/backup/backup_restore_download.h"
#include "core/usecases/backup/backup_restore_files.h"
#include "core/usecases/backup/backup_restore_merge.h"
#include "core/usecases/backup/backup_restore_use_case.h"
#include "core/usecases/backup/backup_transfer_pool.h"

namespace hollvane::usecases {

namespace {

using adapters::fs_internal::BaseName;
using adapters::fs_internal::CleanPath;
using adapters::fs_internal::DirName;
using adapters::fs_internal::JoinPath;

// A restorable object's album folder (absolute, as recorded) and its place
// inside that album.
struct LibraryMediaPlace {
  std::string album;
  std::string rel;
};

// Objects are placed through the album that holds their photo, so that a
// file is only ever created inside the folder of an album being restored,
// by a relative path that cannot climb out of it.
std::unordered_map<std::string, LibraryMediaPlace> LibraryMediaPlaces(const models::BackupPayload& payload) {
  std::unordered_map<int64_t, const models::BackupAlbumInfo*> albums;
  for (const auto& a : payload.Albums) albums[a.ID] = &a;
  std::unordered_map<std::string, LibraryMediaPlace> out;
  for (const auto& p : payload.Photos) {
    auto a = albums.find(p.AlbumID);
    if (a == albums.end() || !BackupSafeRelative(p.RelPath)) continue;
    out[JoinPath(BackupArchivePath(a->second->Path), p.RelPath)] = {a->second->Path, p.RelPath};
  }
  return out;
}

// The new file's place: below the deepest folder that exists at or above
// the album folder, so that missing folders are made by the confined
// writer and never through a link.
Result<BackupRestorePlace> LibraryRestorePlace(adapters::IFsAdapter& fs, const LibraryMediaPlace& at) {
  if (!at.album.starts_with("/") || CleanPath(at.album) != at.album)
    return errors::Wrap(consts::ErrBackupUnsafeDestination, "album folder " + at.album);
  std::string root = at.album;
  std::string below;
  for (;;) {
    if (std::optional<adapters::DirectoryIdentity> id = fs.Identity(root)) {
      if (fs.IsFile(root)) return errors::Wrap(consts::ErrBackupUnsafeDestination, root + " is not a folder");
      return BackupRestorePlace{root, JoinPath(below, at.rel), *id};
    }
    if (root == "/") return errors::Wrap(consts::ErrBackupUnsafeDestination, "no folder above " + at.album);
    below = JoinPath(BaseName(root), below);
    root = DirName(root);
  }
}

// No later file can fit either: the rest of the media phase is not tried.
bool LibraryDiskFull(const Error& err) {
  int code = adapters::ErrnoOf(err);
  return code == ENOSPC || code == EDQUOT;
}

}  // namespace

// The media phase of one full restore.
struct BackupRestoreUseCase::LibraryRun {
  const Deps& d;
  const Context& ctx;
  RestoreLeftoverSweep& sweep;
  RestoreTurns& turns;
  // Learnt when the first file needs a download; its failure is then every
  // such file's.
  std::unique_ptr<BackupObjectCopies> copies;
  Error no_copies;

  // One object brought back; an IsExist failure when its place was taken
  // meanwhile. Runs on a transfer thread.
  Error Object(const models::BackupObjectRecord& record, const LibraryMediaPlace& at) const {
    HV_ASSIGN_OR_RETURN(BackupRestorePlace place, LibraryRestorePlace(*d.fs, at));
    sweep.Before(place.root, place.rel);
    Result<models::Key> key = record.GetKey();
    if (!key.ok()) return errors::Wrap(key.error(), "backup: parse dek for object " + record.ID);
    Error err = no_copies ? no_copies : RestoreBackupObject(ctx, *copies, turns, *d.fs, *d.dek, place, record, *key);
    if (err && !adapters::IsExist(err))
      return errors::Wrap(err, "backup: restore object " + record.ID + " to " + record.Path);
    return err;
  }
};

Error BackupRestoreUseCase::RestoreLibrary(const Context& ctx, const BackupRestoreRequest& req,
                                           models::BackupRestoreStats& stats) const {
  BackupRestoreManifestLoadRequest load;
  load.AccountID = req.AccountID;
  load.Keys = req.Keys;
  load.CurrentSequence = req.CurrentSequence;
  load.ManifestReader = req.ManifestReader;
  HV_ASSIGN_OR_RETURN(models::BackupManifest m, d_.loader->Execute(ctx, load));

  // An album of the backup that lies inside a library album, or holds one,
  // would register the same files twice; refused before anything changes.
  std::set<std::string> folders;
  for (const auto& a : m.Payload.Albums) folders.insert(a.Path);
  HV_RETURN_IF_ERROR(BackupCheckFoldersApart(ctx, *d_.albums, folders));
  HV_RETURN_IF_ERROR(RestoreBackupPayload(ctx, *d_.db, d_.embeddings.get(),
                                          {m.Payload, FormatRfc3339(d_.clock->Now()), /*selected=*/false}, stats));
  if (req.MarkupOnly) return {};

  const std::unordered_map<std::string, LibraryMediaPlace> places = LibraryMediaPlaces(m.Payload);
  models::BackupProgress progress;
  progress.Phase = "downloading";
  progress.TotalFiles = static_cast<int64_t>(m.Objects.size());
  for (const auto& o : m.Objects) progress.TotalBytes += o.Size;
  RestoreLeftoverSweep sweep(*d_.fs);
  RestoreTurns turns(d_.restores_at_once);
  LibraryRun run{d_, ctx, sweep, turns, nullptr, {}};
  std::vector<Error> failures;
  // The files go in manifest order; a few are fetched at once, and each
  // one's outcome is counted in that order too. A full disk or the end of
  // the task starts nothing more; what is under way finishes or stops
  // without a trace, and is counted.
  BackupTransferPool<Error> transfers(turns.Threads());
  std::deque<const models::BackupObjectRecord*> taken;
  bool stopped = false, cancelled = false;
  auto collect = [&] {
    const models::BackupObjectRecord& record = *taken.front();
    taken.pop_front();
    Error err = transfers.Collect();
    if (!err) {
      ++stats.DownloadedFiles;
      stats.DownloadedBytes += EncryptedObjectSize(record.Size);
    } else if (adapters::IsExist(err)) {
      // Someone made the file since it was looked for; theirs stays.
      ++stats.SkippedFiles;
    } else {
      failures.push_back(err);
      if (ctx.Err()) stopped = cancelled = true;
      if (LibraryDiskFull(err)) stopped = true;
    }
  };
  for (const auto& record : m.Objects) {
    while (transfers.Full() && !stopped) collect();
    if (stopped) break;
    if (ctx.Err()) {
      stopped = cancelled = true;
      break;
    }
    ++progress.ProcessedFiles;
    // An object no photo of the snapshot holds would be shown by no album,
    // and has no album folder to be confined to: passed over, as the
    // catalog passes it over.
    auto at = places.find(BackupArchivePath(record.Path));
    if (d_.fs->Exists(record.Path)) {
      ++stats.SkippedFiles;
    } else if (at != places.end()) {
      progress.CurrentFile = BaseName(record.Path);
      if (req.Progress) req.Progress(progress);
      if (!run.copies && !run.no_copies) {
        Result<std::unique_ptr<BackupObjectCopies>> copies = BackupObjectCopies::For(ctx, *d_.storage);
        if (copies.ok()) run.copies = std::move(*copies);
        else run.no_copies = copies.error();
      }
      transfers.Take([&run, &record, place = at->second] { return run.Object(record, place); });
      taken.push_back(&record);
    }
    progress.ProcessedBytes += record.Size;
  }
  while (transfers.Pending() > 0) collect();
  if (cancelled) failures.push_back(ctx.Err());
  return errors::Join(std::move(failures));
}

}  // namespace hollvane::usecases
