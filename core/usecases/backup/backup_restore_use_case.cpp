#include "core/usecases/backup/backup_restore_use_case.h"

#include <cerrno>
#include <deque>
#include <memory>
#include <set>
#include <unordered_map>

#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/adapters/fs/path_text.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/data/models/bytes.h"
#include "core/data/models/unicode.h"
#include "core/lib/time.h"
#include "core/usecases/backup/backup_formats.h"
#include "core/usecases/backup/backup_restore_download.h"
#include "core/usecases/backup/backup_restore_files.h"
#include "core/usecases/backup/backup_restore_merge.h"
#include "core/usecases/backup/backup_transfer_pool.h"

namespace hollvane::usecases {

namespace {

using adapters::fs_internal::JoinPath;

// The chosen ids checked against the files rebuilt from the snapshots and
// against what the catalog showed: every id once, still restorable, and its
// place one of the two names the catalog could have given it.
Result<std::vector<models::BackupRestoreFile>> BackupReviewedFiles(const std::vector<std::string>& chosen,
                                                                   const std::vector<models::BackupRestoreFile>& rebuilt,
                                                                   const models::BackupRestoreCatalog& catalog) {
  std::unordered_map<std::string, const models::BackupRestoreFile*> fresh, shown;
  for (const auto& f : rebuilt) fresh[f.ID] = &f;
  for (const auto& f : catalog.Files) shown[f.ID] = &f;
  std::set<std::string> seen;
  std::vector<models::BackupRestoreFile> out;
  for (const std::string& id : chosen) {
    auto r = fresh.find(id);
    auto c = shown.find(id);
    if (r == fresh.end() || c == shown.end() || !seen.insert(id).second) return consts::ErrBackupSelectionChanged;
    const models::BackupRestoreFile& was = *c->second;
    if (!was.Available || was.TargetRel.empty() || !BackupSafeRelative(was.TargetRel))
      return consts::ErrBackupSelectionChanged;
    const models::BackupRestoreFile& now = *r->second;
    std::string expected = JoinPath(JoinPath(catalog.Destination.Prefix, now.Folder), now.RelPath);
    if (now.Older) expected = BackupVersionPath(expected, now.Hash);
    if (was.TargetRel != expected && was.TargetRel != BackupVersionPath(expected, now.Hash))
      return consts::ErrBackupSelectionChanged;
    out.push_back(now);
    out.back().TargetRel = was.TargetRel;
  }
  return out;
}

// The records of one restored file: its album placed at the destination
// (titled and marked as a copy when that is not the album's own place),
// its photo at the restored name, and what hangs on that photo.
Result<models::BackupPayload> BackupSelectedPayload(const models::BackupManifest& m,
                                                    const models::BackupObjectRecord& record,
                                                    const models::BackupRestoreFile& file,
                                                    const models::BackupRestoreDestination& dest,
                                                    const std::string& copy_suffix) {
  const std::string wanted = BackupArchivePath(record.Path);
  const models::BackupPhotoInfo* photo = nullptr;
  const models::BackupAlbumInfo* album = nullptr;
  for (const auto& p : m.Payload.Photos) {
    if (!BackupSafeRelative(p.RelPath)) continue;
    for (const auto& a : m.Payload.Albums)
      if (a.ID == p.AlbumID && JoinPath(BackupArchivePath(a.Path), p.RelPath) == wanted) {
        photo = &p, album = &a;
        break;
      }
    if (photo) break;
  }
  if (!photo) return consts::ErrBackupCorrupted;
  models::BackupPayload out;
  out.Albums.push_back(*album);
  models::BackupAlbumInfo& into = out.Albums[0];
  into.Path = BackupAlbumFolderPath(dest, file.Folder);
  if (into.Path != BackupArchivePath(album->Path)) {
    // A copy carries the identity of the album it copies, so that the next
    // restore into this folder fills it instead of making another, and its
    // own snapshots are known for what they are; it is named after that
    // album, as a copy (once).
    into.MarkerID = file.AlbumIdentity;
    if (!file.AlbumTitle.empty()) into.Title = file.AlbumTitle;
    if (!copy_suffix.empty() && !into.Title.ends_with(" " + copy_suffix)) into.Title += " " + copy_suffix;
  }
  const std::string inside = JoinPath(dest.Prefix, file.Folder) + "/";
  out.Photos.push_back(*photo);
  models::BackupPhotoInfo& p = out.Photos[0];
  p.RelPath = file.TargetRel.starts_with(inside) ? file.TargetRel.substr(inside.size()) : file.TargetRel;
  p.Filename = adapters::fs_internal::BaseName(p.RelPath);
  p.FileHash = file.Hash;
  std::set<int64_t> faces, people;
  for (const auto& f : m.Payload.Faces)
    if (f.PhotoID == photo->ID) {
      out.Faces.push_back(f);
      faces.insert(f.ID);
      if (f.PersonID) people.insert(*f.PersonID);
    }
  for (const auto& r : m.Payload.FaceRejections)
    if (faces.contains(r.FaceID)) {
      out.FaceRejections.push_back(r);
      people.insert(r.PersonID);
    }
  for (const auto& person : m.Payload.People)
    if (people.contains(person.ID)) out.People.push_back(person);
  return out;
}

}  // namespace

// One selected-file restore, after the selection was checked.
struct BackupRestoreUseCase::Run {
  const Deps& d;
  const Context& ctx;
  const models::BackupRestoreDestination& dest;
  const std::vector<models::BackupManifest>& manifests;
  const std::string& copy_suffix;
  RestoreTurns& turns;
  // Learnt when the first file needs a download; its failure is then every
  // such file's.
  std::unique_ptr<BackupObjectCopies> copies;
  Error no_copies;

  // A file's content in place, or why not.
  struct Fetched {
    Error err;
    const models::BackupRestoreCandidate* taken = nullptr;
    bool downloaded = false;
  };

  std::string AbsolutePath(const models::BackupRestoreFile& f) const { return JoinPath(dest.Root, f.TargetRel); }

  Error Download(const models::BackupObjectRecord& record, const std::string& rel) const {
    Result<models::Key> key = record.GetKey();
    if (!key.ok()) return consts::ErrBackupCorrupted;
    if (no_copies) return no_copies;
    return RestoreBackupObject(ctx, *copies, turns, *d.fs, *d.dek, {dest.Root, rel, {dest.Device, dest.Inode}}, record,
                               *key);
  }

  // The file's place, then its content, reused or downloaded. Runs on a
  // transfer thread.
  Fetched Fetch(const models::BackupRestoreFile& f) const {
    Fetched out;
    if (f.Candidates.empty()) {
      out.err = consts::ErrBackupCorrupted;
      return out;
    }
    Result<std::optional<models::FileHash>> there = d.fs->FileHashIn(ctx, dest.Root, f.TargetRel);
    if (!there.ok()) {
      out.err = there.error();
      return out;
    }
    if (*there && (*there)->str() != models::AsciiLower(f.Hash)) {
      out.err = consts::ErrBackupUnsafeDestination;
      return out;
    }
    if (*there) {
      out.taken = &f.Candidates.front();
      return out;
    }
    std::vector<Error> failures;
    for (const auto& c : f.Candidates) {
      Error err = Download(manifests[c.Source].Objects[c.Object], f.TargetRel);
      if (!err) {
        out.taken = &c;
        out.downloaded = true;
        return out;
      }
      if ((out.err = ctx.Err())) return out;
      failures.push_back(err);
    }
    out.err = errors::Join(std::move(failures));
    return out;
  }

  // The records of a file whose content is in place, merged on the
  // restoring thread under `merge`, a context that outlives the run's end:
  // a file in place is always registered.
  models::BackupRestoreFileResult Register(const Context& merge, const models::BackupRestoreFile& f,
                                           const Fetched& fetched, models::BackupRestoreStats& stats) const {
    models::BackupRestoreFileResult result{f.ID, "", fetched.err};
    if (result.Err) return result;
    if (fetched.downloaded) {
      ++stats.DownloadedFiles;
      stats.DownloadedBytes += f.Size;
    }
    const models::BackupManifest& m = manifests[fetched.taken->Source];
    Result<models::BackupPayload> payload =
        BackupSelectedPayload(m, m.Objects[fetched.taken->Object], f, dest, copy_suffix);
    if (!payload.ok()) {
      result.Err = payload.error();
      return result;
    }
    result.Path = AbsolutePath(f);
    result.Err = RestoreBackupPayload(merge, *d.db, d.embeddings.get(),
                                      {*payload, FormatRfc3339(d.clock->Now()), /*selected=*/true}, stats);
    return result;
  }
};

Error BackupRestoreUseCase::RestoreSelected(const Context& ctx, const BackupRestoreRequest& req,
                                            models::BackupRestoreStats& stats) const {
  const models::BackupRestoreSelection& sel = *req.Selection;
  const models::BackupRestoreCatalog& catalog = sel.Catalog;
  const models::BackupRestoreDestination& dest = catalog.Destination;
  if (req.AccountID < 1 || req.AccountID != catalog.AccountID || sel.Files.empty() || dest.Path.empty() ||
      req.MarkupOnly || req.ManifestReader)
    return consts::ErrBackupSelectionChanged;
  std::optional<adapters::DirectoryIdentity> root = d_.fs->Identity(dest.Root);
  if (!root || root->Device != dest.Device || root->Inode != dest.Inode || JoinPath(dest.Root, dest.Prefix) != dest.Path)
    return consts::ErrBackupUnsafeDestination;

  std::vector<models::BackupManifest> manifests;
  std::set<std::string> listed;
  for (const auto& source : catalog.Sources) {
    HV_ASSIGN_OR_RETURN(models::BackupManifest m, OpenKeptManifest(ctx, *d_.loader, req.AccountID, req.Keys,
                                                                   req.CurrentSequence, source.Sealed));
    for (const auto& o : m.Objects) listed.insert(o.ID);
    manifests.push_back(std::move(m));
  }
  HV_ASSIGN_OR_RETURN(std::vector<models::BackupRestoreFile> rebuilt, BackupArchiveFiles(manifests, listed));
  // Placed again against the library as it is now: a folder that has become
  // another album's since the catalog changes the places, and the
  // selection is refused below.
  HV_RETURN_IF_ERROR(BackupPlaceAlbums(ctx, *d_.albums, dest, rebuilt).error());
  HV_ASSIGN_OR_RETURN(std::vector<models::BackupRestoreFile> files, BackupReviewedFiles(sel.Files, rebuilt, catalog));
  // The library may have gained an album around the destination since the catalog.
  HV_RETURN_IF_ERROR(BackupCheckAlbumNesting(ctx, *d_.albums, dest, files));
  RestoreLeftoverSweep sweep(*d_.fs);
  for (const auto& f : files) sweep.Before(dest.Root, f.TargetRel);

  models::BackupProgress progress;
  progress.Phase = "downloading";
  progress.TotalFiles = static_cast<int64_t>(files.size());
  for (const auto& f : files) progress.TotalBytes += f.Size;
  RestoreTurns turns(d_.restores_at_once);
  Run run{d_, ctx, dest, manifests, req.CopyTitleSuffix, turns, nullptr, {}};
  std::vector<Error> failures;
  // A few files are fetched at once; each is registered, reported and
  // listed in the order chosen, as its turn comes. Once the task has ended
  // nothing more is started: a file whose fetch it cut short is left out as
  // if never begun, one that was already complete is registered all the
  // same, also when the end comes while its records are being written, so
  // no restored file is left without its records.
  BackupTransferPool<Run::Fetched> transfers(turns.Threads());
  std::deque<const models::BackupRestoreFile*> taken;
  bool left_out = false;
  // A full destination: no later file fits either, so none is begun; the
  // failure then says how much room the files not restored need.
  bool no_space = false;
  int64_t restored_bytes = 0;
  auto collect = [&] {
    const models::BackupRestoreFile& f = *taken.front();
    taken.pop_front();
    Run::Fetched fetched = transfers.Collect();
    const bool ended = static_cast<bool>(ctx.Err());
    if (ended && fetched.err) {
      left_out = true;
      return;
    }
    progress.CurrentFile = adapters::fs_internal::BaseName(f.RelPath);
    if (req.Progress) req.Progress(progress);
    models::BackupRestoreFileResult result = run.Register(ctx.WithoutCancel(), f, fetched, stats);
    if (result.Err) {
      failures.push_back(result.Err);
      const int code = adapters::ErrnoOf(result.Err);
      no_space = no_space || code == ENOSPC || code == EDQUOT;
    } else {
      ++progress.SuccessfulFiles;
      restored_bytes += f.Size;
    }
    stats.Files.push_back(std::move(result));
    ++progress.ProcessedFiles;
    progress.ProcessedBytes += f.Size;
    if (req.Progress) req.Progress(progress);
  };
  for (const auto& f : files) {
    while (transfers.Full()) collect();
    if (ctx.Err()) {
      left_out = true;
      break;
    }
    if (no_space) break;
    if (!run.copies && !run.no_copies) {
      Result<std::unique_ptr<BackupObjectCopies>> copies = BackupObjectCopies::For(ctx, *d_.storage);
      if (copies.ok()) run.copies = std::move(*copies);
      else run.no_copies = copies.error();
    }
    transfers.Take([&run, &f] { return run.Fetch(f); });
    taken.push_back(&f);
  }
  while (transfers.Pending() > 0) collect();
  if (left_out) failures.push_back(ctx.Err());
  if (no_space)
    failures.insert(failures.begin(),
                    errors::Make(consts::RestoreNoSpaceError{dest.Path, progress.TotalBytes - restored_bytes,
                                                             d_.fs->FreeSpace(dest.Root).value_or(-1)}));
  return errors::Join(std::move(failures));
}

BackupRestoreOutcome BackupRestoreUseCase::Execute(const Context& ctx, const BackupRestoreRequest& req) {
  BackupRestoreOutcome out;
  Result<LibraryWriteScope> scope = d_.writes->Execute(ctx, {}, "");
  if (!scope.ok()) {
    out.Err = scope.error();
    return out;
  }
  out.Err = req.Selection ? RestoreSelected(scope->ctx, req, out.Stats) : RestoreLibrary(scope->ctx, req, out.Stats);
  FinishLibraryWrite(out.Err, scope->close);
  return out;
}

}  // namespace hollvane::usecases
