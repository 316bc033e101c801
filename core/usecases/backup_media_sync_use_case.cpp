#include "core/usecases/backup_media_sync_use_case.h"

#include <chrono>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/data/consts/errors.h"
#include "core/data/consts/faces_filter.h"
#include "core/usecases/backup_object_upload.h"

namespace hollvane::usecases {
using namespace ::hollvane::consts;  // NOLINT: the error values

const Error ErrBackupMissingNameKey = errors::New("backup: missing name key (NK)");
const Error ErrBackupInconsistentObject = errors::New("backup: inconsistent existing object");

Error BackupMediaJournal::Write(const Context& ctx, const BackupKeys& keys,
                                const models::BackupObjectRecord& record) const {
  if (!State) return {};
  if (keys.Master.Key.IsZero() || keys.AccountID <= 0) return ErrAccountLocked;
  HV_ASSIGN_OR_RETURN(std::string sealed, SealJournalEntry(*OwnerDoc, record, keys.Master));
  return State->Set(ctx, JournalKey(keys.AccountID, record.ID), sealed);
}

Result<std::optional<models::BackupObjectRecord>> BackupMediaJournal::Read(const Context& ctx,
                                                                           const BackupKeys& keys,
                                                                           const std::string& id) const {
  using Found = std::optional<models::BackupObjectRecord>;
  if (!State) return Found();
  const std::string key = JournalKey(keys.AccountID, id);
  HV_ASSIGN_OR_RETURN(repositories::AppStateValue v, State->Get(ctx, key));
  if (!v.found) return Found();
  HV_ASSIGN_OR_RETURN(JournalEntry entry, OpenJournalEntry(*OwnerDoc, keys.AccountID, key, v.value, keys.Epochs,
                                                           /*check_schema=*/false));
  return Found(std::move(entry.Object));
}

namespace {

using consts::kFacesFilterAll;

struct SyncPhoto {
  std::string Path;
  std::string Filename;
  std::string Hash;  // the recorded hash text, or the file's own
  models::FileFacts Facts;  // unknown: the file could not be read
};

// As ModifiedAt gives it, in whole seconds.
int64_t ModifiedUnixSeconds(const models::FileFacts& facts) {
  return UnixSeconds(Time(std::chrono::duration_cast<Time::duration>(std::chrono::nanoseconds(facts.ModifiedNs))));
}

// Look-ups by id or hash text without a copy of the text.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
using RecordsByText = std::unordered_map<std::string_view, const models::BackupObjectRecord*>;

// Which objects count as stored: from one listing per connected provider
// when every provider listed, an object counting only when all of them
// hold it; else asked per object.
class StoredObjects {
 public:
  explicit StoredObjects(adapters::IBackupStorageAdapter& storage) : storage_(storage) {
    multi_ = dynamic_cast<adapters::IMultiBackupStorageAdapter*>(&storage);
  }

  // A listing that failed for another reason than the context is no
  // failure: the objects are then looked up one by one.
  Error List(const Context& ctx) {
    std::vector<std::vector<std::string>> listings;
    if (multi_) {
      auto active = multi_->ActiveProviders(ctx);
      if (active.empty()) return ErrBackupNotConnected;
      for (const auto& p : active) {
        std::vector<std::string> ids;
        if (Error err = p->ListObjects(ctx, ids)) return ctx.Err();
        listings.push_back(std::move(ids));
      }
    } else {
      std::vector<std::string> ids;
      if (Error err = storage_.ListObjects(ctx, ids)) return ctx.Err();
      listings.push_back(std::move(ids));
    }
    TextSet all;
    all.reserve(listings[0].size());
    all.insert(std::make_move_iterator(listings[0].begin()), std::make_move_iterator(listings[0].end()));
    for (size_t i = 1; i < listings.size(); ++i) {
      TextSet next;
      next.reserve(std::min(all.size(), listings[i].size()));
      for (auto& id : listings[i])
        if (all.count(id)) next.insert(std::move(id));
      all = std::move(next);
    }
    listed_ = std::move(all);
    return {};
  }

  Result<bool> Has(const Context& ctx, std::string_view id) {
    if (listed_) return listed_->count(id) > 0;
    if (!multi_) return storage_.HasObject(ctx, std::string(id));
    std::map<std::string, bool> presence;
    if (Error err = multi_->ObjectPresence(ctx, std::string(id), presence)) return err;
    for (const auto& [provider, present] : presence)
      if (!present) return false;
    return !presence.empty();
  }

  void MarkStored(const std::string& id) {
    if (listed_) listed_->insert(id);
  }

 private:
  adapters::IBackupStorageAdapter& storage_;
  adapters::IMultiBackupStorageAdapter* multi_ = nullptr;
  std::optional<TextSet> listed_;
};

Error CheckTrusted(const models::BackupObjectRecord& trusted, const SyncPhoto& photo) {
  if (trusted.Size != photo.Facts.Size || trusted.Sha256 != photo.Hash)
    return errors::Wrap(ErrBackupInconsistentObject, "backup " + photo.Path);
  if (Result<models::Key> key = trusted.GetKey(); !key.ok()) return key.error();
  return {};
}

}  // namespace

Result<BackupMediaSyncResult> BackupMediaSyncUseCase::Execute(const Context& ctx, const BackupMediaSyncRequest& req) {
  if (req.NK.IsZero()) return ErrBackupMissingNameKey;

  std::vector<SyncPhoto> photos;
  BackupMediaSyncResult out;
  HV_ASSIGN_OR_RETURN(std::vector<models::AlbumInfo> albums, d_.albums->All(ctx));
  for (const models::AlbumInfo& album : albums) {
    HV_ASSIGN_OR_RETURN(std::vector<models::PhotoInfo> listed,
                        d_.photos->ForSubtree(ctx, album.ID, models::RelPath(), kFacesFilterAll));
    photos.reserve(photos.size() + listed.size());
    for (models::PhotoInfo& p : listed) {
      if (p.IsMissing()) continue;
      photos.push_back({std::move(p.Path), std::move(p.Filename), p.FileHash.str(), {}});
    }
  }
  // One status read per file gives both its size and its time; the photos
  // come folder by folder, so each file costs one call relative to its
  // folder.
  {
    std::vector<std::string_view> paths;
    paths.reserve(photos.size());
    for (const SyncPhoto& photo : photos) paths.push_back(photo.Path);
    std::vector<models::FileFacts> facts = d_.fs->FactsOf(paths);
    for (size_t i = 0; i < photos.size() && i < facts.size(); ++i) {
      photos[i].Facts = facts[i];
      if (facts[i].Known()) out.TotalBytes += facts[i].Size;
    }
  }

  // Keyed by views of the records' own texts, which outlive the tables.
  RecordsByText by_id, by_hash;
  by_id.reserve(req.ExistingObjects.size());
  by_hash.reserve(req.ExistingObjects.size());
  for (const auto& [id, record] : req.ExistingObjects) {
    by_id[id] = &record;
    by_hash.emplace(record.Sha256, &record);
  }
  // Records uploaded in this run; the look-up tables point into it.
  std::vector<std::unique_ptr<models::BackupObjectRecord>> uploaded;

  StoredObjects stored(*d_.storage);
  if (!photos.empty()) {
    if (Error err = stored.List(ctx)) return err;
  }

  out.Objects.reserve(photos.size());
  const int64_t total_files = static_cast<int64_t>(photos.size());
  int64_t visits = 0, finished_bytes = 0;
  auto report = [&](const char* phase, const SyncPhoto& p, int64_t processed_bytes) {
    if (!req.Progress) return;
    models::BackupProgress progress;
    progress.Phase = phase;
    progress.CurrentFile = p.Filename;
    progress.ProcessedFiles = visits;
    progress.TotalFiles = total_files;
    progress.ProcessedBytes = processed_bytes;
    progress.TotalBytes = out.TotalBytes;
    req.Progress(progress);
  };

  for (SyncPhoto& photo : photos) {
    ++visits;
    if (Error err = ctx.Err()) return err;
    // The size and time read when listing; a file that changed since fails
    // its upload, which checks the file against that size to the last byte.
    if (!photo.Facts.Known()) continue;
    const int64_t size = photo.Facts.Size;
    if (photo.Hash.empty()) {
      std::optional<models::FileHash> hash = d_.fs->FileHash(photo.Path);
      if (!hash) continue;
      photo.Hash = hash->str();
    }
    std::string& hash_text = photo.Hash;
    // A record of the same content names the object; only a new one is
    // named by its digest (which also replaces a hash text that is none).
    std::string named;
    std::string_view id;
    if (auto it = by_hash.find(hash_text); it != by_hash.end()) {
      id = it->second->ID;
    } else {
      named = BackupObjectID(*d_.objectID, req.NK, hash_text);
      id = named;
      if (auto again = by_hash.find(hash_text); again != by_hash.end()) id = again->second->ID;
    }

    // The previous manifest's record, else this computer's journal entry.
    const models::BackupObjectRecord* trusted = nullptr;
    if (auto it = by_id.find(id); it != by_id.end()) trusted = it->second;
    HV_ASSIGN_OR_RETURN(bool is_stored, stored.Has(ctx, id));
    std::optional<models::BackupObjectRecord> journalled;
    if (!trusted) {
      HV_ASSIGN_OR_RETURN(journalled, d_.journal.Read(ctx, req.Keys, std::string(id)));
      if (journalled) trusted = &*journalled;
    }
    if (trusted) {
      if (Error err = CheckTrusted(*trusted, photo)) return err;
    }
    if (is_stored && !trusted) {
      // Without its data key the stored object can be neither read nor
      // replaced safely; the photo waits for the run that made it.
      out.UntrustedObjects.emplace_back(id);
      finished_bytes += size;
      continue;
    }
    if (is_stored) {
      models::BackupObjectRecord& record = out.Objects.emplace_back(*trusted);
      record.Path = std::move(photo.Path);  // the photo is done with it
      record.ModifiedAt = ModifiedUnixSeconds(photo.Facts);
      ++out.SkippedFiles;
      report("scanning", photo, finished_bytes + size);
      finished_bytes += size;
      continue;
    }

    report("uploading", photo, finished_bytes);
    auto record = std::make_unique<models::BackupObjectRecord>();
    record->ID = std::string(id);
    record->Path = photo.Path;
    record->Size = size;
    record->Sha256 = hash_text;
    record->ModifiedAt = ModifiedUnixSeconds(photo.Facts);
    if (trusted) {
      record->DEK = trusted->DEK;
    } else {
      record->SetKey(d_.dek->NewKey());
    }
    record->MimeType = record->IsVideo() ? "video" : "image";
    if (Error err = d_.journal.Write(ctx, req.Keys, *record)) return err;
    HV_ASSIGN_OR_RETURN(models::Key key, record->GetKey());
    HV_ASSIGN_OR_RETURN(std::unique_ptr<adapters::ByteSource> file, d_.fs->OpenRead(photo.Path));
    Error err = UploadEncryptedObject(ctx, *d_.storage, *d_.dek, record->ID, key, std::move(file), photo.Path, size,
                                      hash_text);
    // An object completed at the provider after the listing was read, under
    // this journal's key, is as good as this upload.
    if (err && !(trusted && errors::Is(err, ErrBackupObjectExists))) return err;
    stored.MarkStored(record->ID);
    by_id[record->ID] = record.get();
    by_hash.emplace(record->Sha256, record.get());
    out.Objects.push_back(*record);
    ++out.UploadedFiles;
    out.UploadedBytes += EncryptedObjectSize(size);
    uploaded.push_back(std::move(record));
    finished_bytes += size;
  }
  return out;
}

}  // namespace hollvane::usecases
