#include "core/usecases/backup/backup_restore_catalog_use_case.h"

#include <map>
#include <set>

#include "core/data/adapters/fs/path_text.h"
#include "core/data/consts/errors.h"
#include "core/data/models/rel_path.h"
#include "core/usecases/backup/backup_formats.h"
#include "core/usecases/backup/backup_restore_files.h"

namespace hollvane::usecases {

Result<std::vector<models::BackupRestoreSource>> BackupRestoreCatalogUseCase::FetchSources(
    const Context& ctx, models::BackupRestoreCatalog& catalog) const {
  std::vector<adapters::BackupManifestInfo> listed;
  HV_RETURN_IF_ERROR(d_.storage->ListManifests(ctx, listed));
  if (listed.empty()) return consts::ErrBackupManifestNotFound;
  if (listed.size() > kMaxRestoreCatalogSources) {
    catalog.SkippedSources += static_cast<int64_t>(listed.size() - kMaxRestoreCatalogSources);
    listed.resize(kMaxRestoreCatalogSources);
  }
  std::vector<models::BackupRestoreSource> sources;
  for (const auto& entry : listed) {
    HV_RETURN_IF_ERROR(ctx.Err());
    Result<adapters::ClosableByteSource> stream = d_.storage->ReadManifest(ctx, entry.ID);
    if (!stream.ok()) {
      ++catalog.SkippedSources;
      continue;
    }
    // An unreadable or oversized copy is one snapshot less, not a failed catalog.
    Result<models::Bytes> sealed = ReadSealedManifest(**stream);
    stream->reset();
    if (!sealed.ok()) {
      HV_RETURN_IF_ERROR(ctx.Err());
      ++catalog.SkippedSources;
      continue;
    }
    sources.push_back({entry.ID, std::move(*sealed)});
  }
  return sources;
}

Error BackupRestoreCatalogUseCase::MarkInLibrary(const Context& ctx, models::BackupRestoreCatalog& catalog) const {
  // The places each album of the library records as present.
  std::map<std::string, std::set<std::string>> recorded;
  std::vector<std::string> paths;
  std::vector<size_t> files;
  for (size_t i = 0; i < catalog.Files.size(); ++i) {
    const models::BackupRestoreFile& f = catalog.Files[i];
    auto [at, first] = recorded.try_emplace(f.AlbumKey);
    if (first) {
      Result<models::AlbumInfo> album = d_.albums->Album(ctx, 0, f.AlbumKey);
      if (!album.ok() && !errors::Is(album.error(), consts::ErrNotFound)) return album.error();
      if (album.ok() && album->ID != 0) {
        HV_ASSIGN_OR_RETURN(std::vector<repositories::PhotoPath> photos, d_.photos->RelPathsForAlbum(ctx, album->ID));
        for (const auto& p : photos)
          if (!p.Missing) at->second.insert(p.RelPath.str());
      }
    }
    if (!at->second.contains(f.RelPath)) continue;
    paths.push_back(adapters::fs_internal::JoinPath(f.AlbumKey, f.RelPath));
    files.push_back(i);
  }
  // A file deleted since the last scan is not held, whatever the record says.
  const std::vector<std::string_view> views(paths.begin(), paths.end());
  const std::vector<models::FileFacts> facts = d_.fs->FactsOf(views);
  for (size_t k = 0; k < files.size() && k < facts.size(); ++k) catalog.Files[files[k]].InLibrary = facts[k].Known();
  return {};
}

Error BackupRestoreCatalogUseCase::CheckRegistered(const Context& ctx, models::BackupRestoreCatalog& catalog) const {
  const models::BackupRestoreDestination& d = catalog.Destination;
  for (auto& f : catalog.Files) {
    if (!f.Present) continue;
    bool known = false;
    Result<models::AlbumInfo> album = d_.albums->Album(ctx, 0, BackupAlbumFolderPath(d, f.Folder));
    if (album.ok()) {
      std::string inside = d.Prefix.empty() ? f.Folder : d.Prefix + "/" + f.Folder;
      std::string rel = f.TargetRel.starts_with(inside + "/") ? f.TargetRel.substr(inside.size() + 1) : f.TargetRel;
      Result<models::PhotoInfo> photo = d_.photos->Photo(ctx, 0, album->ID, models::RelPath(rel));
      if (!photo.ok() && !errors::Is(photo.error(), consts::ErrNotFound)) return photo.error();
      known = photo.ok() && photo->ID != 0;
    } else if (!errors::Is(album.error(), consts::ErrNotFound)) {
      return album.error();
    }
    if (!known) {
      f.Present = false;
      f.Selected = f.Available && !f.Older;
    }
  }
  return {};
}

Result<models::BackupRestoreCatalog> BackupRestoreCatalogUseCase::Execute(const Context& ctx,
                                                                          const BackupRestoreCatalogRequest& req) {
  if (req.AccountID < 1) return consts::ErrKeyWrapsMismatch;
  models::BackupRestoreCatalog catalog;
  catalog.AccountID = req.AccountID;
  std::vector<models::BackupRestoreSource> sources;
  if (req.Sources) {
    sources = *req.Sources;
  } else {
    HV_ASSIGN_OR_RETURN(sources, FetchSources(ctx, catalog));
  }

  std::vector<models::BackupManifest> manifests;
  // Whether every snapshot that did not open was sealed under other keys.
  bool others_only = !sources.empty();
  for (auto& source : sources) {
    HV_RETURN_IF_ERROR(ctx.Err());
    Result<models::BackupManifest> m =
        OpenKeptManifest(ctx, *d_.loader, req.AccountID, req.Keys, req.CurrentSequence, source.Sealed);
    if (!m.ok() || m->Schema != 1 || m->Version != 1 || m->Sequence < 1) {
      others_only = others_only && !m.ok() && errors::Is(m.error(), consts::ErrBackupOtherAccount);
      ++catalog.SkippedSources;
      continue;
    }
    if (catalog.FirstDate == 0 || m->CreatedAt < catalog.FirstDate) catalog.FirstDate = m->CreatedAt;
    catalog.LastDate = std::max(catalog.LastDate, m->CreatedAt);
    catalog.Sources.push_back(std::move(source));
    manifests.push_back(std::move(*m));
  }
  if (manifests.empty() && others_only) return errors::Join(consts::ErrBackupDecryption, consts::ErrBackupOtherAccount);
  if (manifests.empty()) return consts::ErrBackupDecryption;

  std::vector<std::string> ids;
  HV_RETURN_IF_ERROR(d_.storage->ListObjects(ctx, ids));
  const std::set<std::string> stored(ids.begin(), ids.end());
  HV_ASSIGN_OR_RETURN(catalog.Files, BackupArchiveFiles(manifests, stored));
  HV_RETURN_IF_ERROR(MarkInLibrary(ctx, catalog));

  if (!req.Destination.empty()) {
    HV_ASSIGN_OR_RETURN(catalog.Destination, BackupDestination(*d_.fs, req.Destination));
    BackupAlbumsInTheirPlace(catalog.Destination, catalog.Files);
    HV_RETURN_IF_ERROR(BackupCheckAlbumNesting(ctx, *d_.albums, catalog.Destination, catalog.Files));
    HV_RETURN_IF_ERROR(BackupFileTargets(ctx, *d_.fs, catalog));
    HV_RETURN_IF_ERROR(CheckRegistered(ctx, catalog));
  }
  return catalog;
}

}  // namespace hollvane::usecases
