#include "core/usecases/backup/backup_restore_catalog_use_case.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "core/data/adapters/fs/path_text.h"
#include "core/data/consts/errors.h"
#include "core/data/models/rel_path.h"
#include "core/data/models/unicode.h"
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

namespace {

// A photo file the library records as present.
struct CatalogLibraryFile {
  std::string path;  // absolute
  std::string album;
  std::string rel;
  models::FileFacts facts;  // as recorded; unknown for older rows
  std::string hash;         // as recorded, lower case
};

// The photos the library records as present, by place and by content.
struct CatalogLibrary {
  std::vector<CatalogLibraryFile> files;
  std::unordered_map<std::string, size_t> by_place;
  std::unordered_multimap<std::string, size_t> by_hash;
};

}  // namespace

Error BackupRestoreCatalogUseCase::MarkInLibrary(const Context& ctx, models::BackupRestoreCatalog& catalog) const {
  CatalogLibrary lib;
  HV_ASSIGN_OR_RETURN(std::vector<models::AlbumInfo> albums, d_.albums->All(ctx));
  for (const auto& a : albums) {
    HV_ASSIGN_OR_RETURN(std::vector<repositories::PhotoPath> photos, d_.photos->RelPathsForAlbum(ctx, a.ID));
    for (auto& p : photos) {
      if (p.Missing) continue;
      std::string path = adapters::fs_internal::JoinPath(a.Path, p.RelPath.str());
      lib.by_place.emplace(path, lib.files.size());
      lib.by_hash.emplace(models::AsciiLower(p.Hash.str()), lib.files.size());
      lib.files.push_back({std::move(path), a.Path, p.RelPath.str(), p.Facts, models::AsciiLower(p.Hash.str())});
    }
  }
  // The content a library file holds on disk now (`now`: its facts read a
  // moment ago), or nothing when it is gone or cannot be read. The recorded
  // hash holds while the file is as the library last read it; a file
  // changed since (saved over by an editor), or one without a hash, is read
  // again.
  auto content = [&](const CatalogLibraryFile& file, const models::FileFacts& now) -> std::optional<std::string> {
    if (!now.Known()) return std::nullopt;
    const models::FileFacts& was = file.facts;
    const bool unchanged = !was.Known() || (was.Size == now.Size && was.ModifiedNs == now.ModifiedNs &&
                                            (was.ChangedNs == 0 || was.ChangedNs == now.ChangedNs));
    if (unchanged && !file.hash.empty()) return file.hash;
    Result<std::optional<models::FileHash>> read = d_.fs->FileHashIn(ctx, file.album, file.rel);
    if (!read.ok() || !*read) return std::nullopt;
    return (*read)->str();
  };
  // Facts of many library files in one pass, in the order given.
  auto facts_of = [&](const std::vector<size_t>& which) {
    std::vector<std::string_view> paths;
    paths.reserve(which.size());
    for (size_t k : which) paths.push_back(lib.files[k].path);
    std::vector<models::FileFacts> facts = d_.fs->FactsOf(paths);
    facts.resize(which.size());
    return facts;
  };

  constexpr size_t kNone = static_cast<size_t>(-1);
  std::vector<size_t> at_place(catalog.Files.size(), kNone);
  std::vector<size_t> placed;
  for (size_t i = 0; i < catalog.Files.size(); ++i) {
    const models::BackupRestoreFile& f = catalog.Files[i];
    auto hit = lib.by_place.find(adapters::fs_internal::JoinPath(f.AlbumKey, f.RelPath));
    if (hit == lib.by_place.end()) continue;
    at_place[i] = hit->second;
    placed.push_back(hit->second);
  }
  const std::vector<models::FileFacts> placed_facts = facts_of(placed);
  std::vector<bool> other_here(catalog.Files.size(), false);
  std::vector<size_t> looked_for;  // files whose content may lie elsewhere
  for (size_t i = 0, n = 0; i < catalog.Files.size(); ++i) {
    models::BackupRestoreFile& f = catalog.Files[i];
    f.InLibrary = f.ChangedInLibrary = false;
    f.InLibraryAs.clear();
    if (at_place[i] != kNone) {
      HV_RETURN_IF_ERROR(ctx.Err());
      std::optional<std::string> there = content(lib.files[at_place[i]], placed_facts[n++]);
      if (there && *there == models::AsciiLower(f.Hash)) {
        f.InLibrary = true;
        continue;
      }
      other_here[i] = there.has_value();
    }
    if (lib.by_hash.contains(models::AsciiLower(f.Hash))) looked_for.push_back(i);
  }
  // The same content at another place: every such library file is read
  // once, whichever catalog files look for it.
  std::vector<size_t> elsewhere;
  for (size_t i : looked_for) {
    auto [from, to] = lib.by_hash.equal_range(models::AsciiLower(catalog.Files[i].Hash));
    for (auto it = from; it != to; ++it) elsewhere.push_back(it->second);
  }
  std::sort(elsewhere.begin(), elsewhere.end());
  elsewhere.erase(std::unique(elsewhere.begin(), elsewhere.end()), elsewhere.end());
  const std::vector<models::FileFacts> elsewhere_facts = facts_of(elsewhere);
  std::unordered_map<size_t, bool> holds;  // library file to whether it holds its recorded content
  for (size_t k = 0; k < elsewhere.size(); ++k) {
    HV_RETURN_IF_ERROR(ctx.Err());
    std::optional<std::string> now = content(lib.files[elsewhere[k]], elsewhere_facts[k]);
    holds[elsewhere[k]] = now && *now == lib.files[elsewhere[k]].hash;
  }
  for (size_t i : looked_for) {
    models::BackupRestoreFile& f = catalog.Files[i];
    auto [from, to] = lib.by_hash.equal_range(models::AsciiLower(f.Hash));
    for (auto it = from; it != to && f.InLibraryAs.empty(); ++it)
      if (it->second != at_place[i] && holds[it->second]) f.InLibraryAs = lib.files[it->second].path;
  }
  for (size_t i = 0; i < catalog.Files.size(); ++i)
    catalog.Files[i].ChangedInLibrary = other_here[i] && catalog.Files[i].InLibraryAs.empty();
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

Error BackupRestoreCatalogUseCase::ProposeEachContentOnce(const Context& ctx,
                                                         models::BackupRestoreCatalog& catalog) const {
  HV_ASSIGN_OR_RETURN(std::vector<models::AlbumInfo> albums, d_.albums->All(ctx));
  std::set<std::string> own;
  for (const auto& a : albums) own.insert(a.Path);
  auto lost = [](const models::BackupRestoreFile& f) { return f.Selected && !f.InLibrary && f.InLibraryAs.empty(); };
  // What this library's own albums lost stays proposed, every name of it.
  // An album this library does not hold (another computer's) keeps a
  // content only where no own album, nor an album listed before it, has it
  // proposed already.
  std::unordered_map<std::string, std::string> kept;  // content to the album proposing it
  for (const models::BackupRestoreFile& f : catalog.Files)
    if (lost(f) && own.contains(f.AlbumKey)) kept.try_emplace(models::AsciiLower(f.Hash), f.AlbumKey);
  for (models::BackupRestoreFile& f : catalog.Files) {
    if (!lost(f) || own.contains(f.AlbumKey)) continue;
    auto [at, first] = kept.try_emplace(models::AsciiLower(f.Hash), f.AlbumKey);
    if (!first && at->second != f.AlbumKey) f.Selected = false;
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
    HV_ASSIGN_OR_RETURN(catalog.Albums, BackupPlaceAlbums(ctx, *d_.albums, catalog.Destination, catalog.Files));
    HV_RETURN_IF_ERROR(BackupCheckAlbumNesting(ctx, *d_.albums, catalog.Destination, catalog.Files));
    HV_RETURN_IF_ERROR(BackupFileTargets(ctx, *d_.fs, catalog));
    HV_RETURN_IF_ERROR(CheckRegistered(ctx, catalog));
    // What the library lost at its place is proposed even when the place
    // now holds the other content: it comes back under a version name.
    for (auto& f : catalog.Files)
      if (f.ChangedInLibrary && f.Available && !f.Older && !f.Present) f.Selected = true;
  }
  HV_RETURN_IF_ERROR(ProposeEachContentOnce(ctx, catalog));
  return catalog;
}

}  // namespace hollvane::usecases
