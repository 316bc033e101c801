#include "core/usecases/backup_media_sync_use_case.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/data/consts/errors.h"
#include "core/lib/text_index.h"
#include "core/usecases/backup_object_upload.h"

namespace hollvane::usecases {
using namespace ::hollvane::consts;  // NOLINT: the error values

const Error ErrBackupMissingNameKey = errors::New("backup: missing name key (NK)");
const Error ErrBackupInconsistentObject = errors::New("backup: inconsistent existing object");
const Error ErrBackupUntrustedObject = errors::New("backup: object exists without a trusted DEK");

Error BackupMediaJournal::Write(const Context& ctx, const BackupKeys& keys,
                                const std::vector<const models::BackupObjectRecord*>& records) const {
  if (!State) return {};
  if (keys.Master.Key.IsZero() || keys.AccountID <= 0) return ErrAccountLocked;
  std::vector<std::pair<repositories::AppStateKey, std::string>> entries;
  entries.reserve(records.size());
  for (const models::BackupObjectRecord* record : records) {
    HV_ASSIGN_OR_RETURN(std::string sealed, SealJournalEntry(*OwnerDoc, *record, keys.Master));
    entries.emplace_back(JournalKey(keys.AccountID, record->ID), std::move(sealed));
  }
  return State->SetAll(ctx, entries);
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

constexpr size_t kJournalBatch = 16;
// Names of its own tried for one content before the run gives up on it;
// each one taken is another computer's unfinished upload of that content.
constexpr uint32_t kMaxObjectVariants = 16;

struct SyncPhoto {
  std::string Path;
  // Where it is read: the album folder (one of the run's, by position) and
  // the path below it, so that a folder swapped for a link to elsewhere
  // never sends another file's bytes.
  size_t Album = 0;
  std::string Rel;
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
using RecordsByText = TextIndex<const models::BackupObjectRecord*>;

// Where an object is stored: everywhere counts as stored; somewhere means
// the id is taken at a provider, by a copy that only a known data key can
// vouch for.
enum class Held { kNowhere, kSomewhere, kEverywhere };

// Where objects are stored: from one listing per connected provider when
// every provider listed, else asked per object.
class StoredObjects {
 public:
  explicit StoredObjects(adapters::IBackupStorageAdapter& storage) : storage_(storage) {
    multi_ = dynamic_cast<adapters::IMultiBackupStorageAdapter*>(&storage);
  }

  // A listing that failed for another reason than the context is no
  // failure: the objects are then looked up one by one.
  Error List(const Context& ctx) {
    std::vector<std::vector<std::string>> listings;
    std::vector<std::string> listed_by;
    if (multi_) {
      auto active = multi_->ActiveProviders(ctx);
      if (active.empty()) return ErrBackupNotConnected;
      for (const auto& p : active) {
        std::vector<std::string> ids;
        if (Error err = p->ListObjects(ctx, ids)) return ctx.Err();
        listings.push_back(std::move(ids));
        listed_by.push_back(p->ProviderID());
      }
    } else {
      std::vector<std::string> ids;
      if (Error err = storage_.ListObjects(ctx, ids)) return ctx.Err();
      listings.push_back(std::move(ids));
      if (auto* provider = dynamic_cast<adapters::ICloudStorageProvider*>(&storage_))
        listed_by.push_back(provider->ProviderID());
    }
    listed_by_ = std::move(listed_by);
    TextSet all;
    all.reserve(listings[0].size());
    all.insert(std::make_move_iterator(listings[0].begin()), std::make_move_iterator(listings[0].end()));
    // With several providers, also the ids that any one of them holds.
    TextSet any;
    if (listings.size() > 1) any = all;
    for (size_t i = 1; i < listings.size(); ++i) {
      TextSet next;
      next.reserve(std::min(all.size(), listings[i].size()));
      for (auto& id : listings[i]) {
        if (all.count(id)) next.insert(id);
        any.insert(std::move(id));
      }
      all = std::move(next);
    }
    everywhere_ = std::move(all);
    if (listings.size() > 1) somewhere_ = std::move(any);
    return {};
  }

  Result<Held> Has(const Context& ctx, std::string_view id) {
    if (everywhere_) {
      if (everywhere_->count(id)) return Held::kEverywhere;
      return somewhere_ && somewhere_->count(id) ? Held::kSomewhere : Held::kNowhere;
    }
    if (!multi_) {
      HV_ASSIGN_OR_RETURN(bool has, storage_.HasObject(ctx, std::string(id)));
      return has ? Held::kEverywhere : Held::kNowhere;
    }
    std::map<std::string, bool> presence;
    if (Error err = multi_->ObjectPresence(ctx, std::string(id), presence)) return err;
    size_t held = 0;
    for (const auto& [provider, present] : presence) held += present ? 1 : 0;
    if (held == 0) return Held::kNowhere;
    return held == presence.size() ? Held::kEverywhere : Held::kSomewhere;
  }

  // The providers whose listing showed `id` absent: all of them for an id
  // none of them listed; none when the objects were looked up one by one.
  const std::vector<std::string>& ListedAbsent(std::string_view id) const {
    static const std::vector<std::string> kNone;
    if (!everywhere_ || everywhere_->count(id) || (somewhere_ && somewhere_->count(id))) return kNone;
    return listed_by_;
  }

 private:
  adapters::IBackupStorageAdapter& storage_;
  adapters::IMultiBackupStorageAdapter* multi_ = nullptr;
  std::optional<TextSet> everywhere_;
  std::optional<TextSet> somewhere_;  // with several providers only
  std::vector<std::string> listed_by_;  // the providers listed, by id
};

// A few upload threads fed in order from the run's thread, which may run
// up to `waiting` uploads ahead of them: enough that the threads keep busy
// while it journals the next batch (a durable commit). The first failure
// stops the taking of new uploads; those already under way finish, so what
// reached storage has its journal entry either way.
class MediaUploads {
 public:
  MediaUploads(size_t threads, size_t waiting) : limit_(std::max<size_t>(waiting, 1)) {
    for (size_t i = 0; i < std::max<size_t>(threads, 1); ++i) threads_.emplace_back([this] { Work(); });
  }
  ~MediaUploads() { Join(); }
  MediaUploads(const MediaUploads&) = delete;
  MediaUploads& operator=(const MediaUploads&) = delete;

  // Waits while as many uploads as allowed are waiting; false, with
  // nothing taken, once an upload failed.
  bool Add(std::function<Error()> upload) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return waiting_.size() < limit_ || failed_; });
    if (failed_) return false;
    waiting_.push_back(std::move(upload));
    changed_.notify_all();
    return true;
  }

  bool Failed() {
    std::lock_guard lock(mu_);
    return static_cast<bool>(failed_);
  }

  // Waits for every upload taken; the first failure.
  Error Finish() {
    Join();
    std::lock_guard lock(mu_);
    return failed_;
  }

 private:
  void Join() {
    {
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }

  void Work() {
    std::unique_lock lock(mu_);
    for (;;) {
      changed_.wait(lock, [&] { return !waiting_.empty() || closing_; });
      if (waiting_.empty()) return;
      std::function<Error()> upload = std::move(waiting_.front());
      waiting_.pop_front();
      if (failed_) continue;
      changed_.notify_all();
      lock.unlock();
      Error err = upload();
      lock.lock();
      if (err && !failed_) failed_ = std::move(err);
      changed_.notify_all();
    }
  }

  const size_t limit_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::function<Error()>> waiting_;  // guarded by mu_
  bool closing_ = false;                        // guarded by mu_
  Error failed_;                                // guarded by mu_
  std::vector<std::thread> threads_;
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
  std::vector<std::string> album_paths;  // each album's once, not each photo's
  BackupMediaSyncResult out;
  HV_ASSIGN_OR_RETURN(std::vector<models::AlbumInfo> albums, d_.albums->All(ctx));
  for (const models::AlbumInfo& album : albums) {
    HV_ASSIGN_OR_RETURN(std::vector<repositories::PhotoFile> listed, d_.photos->PresentFiles(ctx, album.ID));
    if (listed.empty()) continue;
    album_paths.push_back(album.Path);
    photos.reserve(photos.size() + listed.size());
    for (repositories::PhotoFile& p : listed) {
      photos.push_back({std::move(p.Path), album_paths.size() - 1, p.RelPath.str(), std::move(p.Filename),
                        p.FileHash.str(), {}});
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

  // Keyed by views of the records' own texts, which outlive the tables. Room
  // for the larger of the two sets at once: grown by rehashing near its
  // end, a table of a large library is briefly there one and a half times.
  const size_t expected = std::max(req.ExistingObjects.size(), photos.size());
  RecordsByText by_id(expected), by_hash(expected);
  for (const auto& [id, record] : req.ExistingObjects) {
    by_id.Assign(id, &record);
    by_hash.Emplace(record.Sha256, &record);
  }

  StoredObjects stored(*d_.storage);
  if (!photos.empty()) {
    if (Error err = stored.List(ctx)) return err;
  }

  const int64_t total_files = static_cast<int64_t>(photos.size());
  int64_t visits = 0, finished_bytes = 0;
  // Bytes of the uploads finished so far, added to by the upload threads.
  std::atomic<int64_t> uploaded_bytes{0};
  auto report = [&](const char* phase, const SyncPhoto& p) {
    if (!req.Progress) return;
    models::BackupProgress progress;
    progress.Phase = phase;
    progress.CurrentFile = p.Filename;
    progress.ProcessedFiles = visits;
    progress.TotalFiles = total_files;
    progress.ProcessedBytes = finished_bytes + uploaded_bytes.load();
    progress.TotalBytes = out.TotalBytes;
    req.Progress(progress);
  };

  // Per photo, in visiting order whatever order the uploads finish in: its
  // record (a new one is pointed into by the look-up tables, so the table
  // never grows) and whether the snapshot keeps it: stored already, or its
  // upload finished. Each upload writes only its own photo's flag. The
  // records become the result in place: a large library's are tens of
  // megabytes.
  std::vector<models::BackupObjectRecord> records(photos.size());
  std::vector<uint8_t> kept(photos.size(), 0);
  // A record of this run's own names an object already on its way: a
  // second copy of the content counts it stored, wherever the listing
  // said it was not (should that upload fail, so does the run).
  auto made_by_this_run = [&](const models::BackupObjectRecord* r) {
    return std::less_equal<>()(records.data(), r) && std::less<>()(r, records.data() + records.size());
  };
  std::atomic<int64_t> uploaded_files{0}, stored_bytes{0};
  Error planning;
  {
    MediaUploads uploads(d_.uploads_at_once, std::max(d_.uploads_at_once, 2 * kJournalBatch));
    // New objects wait in a batch whose data keys are journalled in one
    // commit before any of their bytes leave: a durable commit per object
    // would cost more than its upload.
    struct NewObject {
      size_t index;
      const models::BackupObjectRecord* record;
      bool resumed;  // a journalled or recorded key: the object may be complete already
      const std::vector<std::string>* listed_absent;  // owned by `stored`
    };
    std::vector<NewObject> batch;
    auto send_batch = [&]() -> Error {
      if (batch.empty()) return {};
      std::vector<const models::BackupObjectRecord*> records;
      records.reserve(batch.size());
      for (const NewObject& o : batch) records.push_back(o.record);
      HV_RETURN_IF_ERROR(d_.journal.Write(ctx, req.Keys, records));
      for (const NewObject& o : batch) {
        HV_ASSIGN_OR_RETURN(models::Key key, o.record->GetKey());
        const bool taken = uploads.Add([&, o, key]() -> Error {
          const models::BackupObjectRecord& made = *o.record;
          const SyncPhoto& from = photos[o.index];
          HV_ASSIGN_OR_RETURN(std::unique_ptr<adapters::ByteSource> file,
                              d_.fs->OpenReadIn(album_paths[from.Album], from.Rel));
          Error err = UploadEncryptedObject(ctx, *d_.storage, *d_.dek, made.ID, key, std::move(file), made.Path,
                                            made.Size, made.Sha256, *o.listed_absent);
          // An object completed at the provider after the listing was read,
          // under this journal's key, is as good as this upload.
          if (err && !(o.resumed && errors::Is(err, ErrBackupObjectExists))) return err;
          kept[o.index] = 1;
          uploaded_files.fetch_add(1);
          stored_bytes.fetch_add(EncryptedObjectSize(made.Size));
          uploaded_bytes.fetch_add(made.Size);
          return {};
        });
        if (!taken) break;  // the failed upload's error is the run's
      }
      batch.clear();
      return {};
    };
    for (size_t index = 0; index < photos.size(); ++index) {
      SyncPhoto& photo = photos[index];
      if (uploads.Failed()) break;  // Finish gives its error
      ++visits;
      if (Error err = ctx.Err()) {
        planning = err;
        break;
      }
      // The size and time read when listing; a file that changed since fails
      // its upload, which checks the file against that size to the last byte.
      if (!photo.Facts.Known()) {
        ++out.UnreadableFiles;
        continue;
      }
      const int64_t size = photo.Facts.Size;
      if (photo.Hash.empty()) {
        Result<std::optional<models::FileHash>> hash = d_.fs->FileHashIn(ctx, album_paths[photo.Album], photo.Rel);
        if (!hash.ok() || !hash.value()) {
          ++out.UnreadableFiles;
          continue;
        }
        photo.Hash = hash.value()->str();
      }
      std::string& hash_text = photo.Hash;
      // A record of the same content names the object; only a new one is
      // named by its digest (which also replaces a hash text that is none).
      std::string named;
      std::string_view id;
      if (auto* same = by_hash.Find(hash_text)) {
        id = (*same)->ID;
      } else {
        named = BackupObjectID(*d_.objectID, req.NK, hash_text);
        id = named;
        // The hash text may have been replaced by its own digest, which a
        // record may hold.
        if (auto* same_again = by_hash.Find(hash_text)) id = (*same_again)->ID;
      }

      // The previous manifest's record, else this computer's journal entry.
      const models::BackupObjectRecord* trusted = nullptr;
      std::optional<models::BackupObjectRecord> journalled;
      Held held = Held::kNowhere;
      for (uint32_t variant = 1;; ++variant) {
        trusted = nullptr;
        if (auto* record = by_id.Find(id)) trusted = *record;
        if (trusted && made_by_this_run(trusted)) {
          held = Held::kEverywhere;
          break;
        }
        Result<Held> where = stored.Has(ctx, id);
        if (!where.ok()) {
          planning = where.error();
          break;
        }
        held = *where;
        if (!trusted) {
          Result<std::optional<models::BackupObjectRecord>> read = d_.journal.Read(ctx, req.Keys, std::string(id));
          if (!read.ok()) {
            planning = read.error();
            break;
          }
          journalled = std::move(*read);
          if (journalled) trusted = &*journalled;
        }
        if (trusted || held == Held::kNowhere) break;
        // The name is taken, at one provider or all, by an object whose data
        // key this computer never had (another computer's unfinished run):
        // it can be neither read nor replaced safely, and a copy of ours
        // under the same name would sit beside theirs at other providers,
        // the two not opening with one key. The photo is stored under a
        // name of its own instead.
        if (variant > kMaxObjectVariants) {
          planning = errors::Wrap(ErrBackupUntrustedObject, "backup " + photo.Path + " (object " + std::string(id) + ")");
          break;
        }
        named = BackupObjectVariantID(*d_.objectID, req.NK, hash_text, variant);
        id = named;
      }
      if (planning) break;
      if (trusted) {
        if (Error err = CheckTrusted(*trusted, photo)) {
          planning = err;
          break;
        }
      }
      if (held == Held::kEverywhere) {
        models::BackupObjectRecord& record = records[index] = *trusted;
        record.Path = std::move(photo.Path);  // the photo is done with it
        kept[index] = 1;
        record.ModifiedAt = ModifiedUnixSeconds(photo.Facts);
        ++out.SkippedFiles;
        finished_bytes += size;
        report("scanning", photo);
        continue;
      }

      report("uploading", photo);
      models::BackupObjectRecord* record = &records[index];
      record->ID = std::string(id);
      record->Path = std::move(photo.Path);
      record->Size = size;
      record->Sha256 = std::move(hash_text);  // the photo is done with it
      record->ModifiedAt = ModifiedUnixSeconds(photo.Facts);
      if (trusted) {
        record->DEK = trusted->DEK;
      } else {
        record->SetKey(d_.dek->NewKey());
      }
      record->MimeType = record->IsVideo() ? "video" : "image";
      const models::BackupObjectRecord* made = record;
      const std::vector<std::string>* listed_absent = &stored.ListedAbsent(made->ID);
      by_id.Assign(made->ID, made);
      by_hash.Emplace(made->Sha256, made);
      batch.push_back({index, made, trusted != nullptr, listed_absent});
      if (batch.size() >= kJournalBatch) {
        planning = send_batch();
        if (planning) break;
      }
    }
    if (!planning) planning = send_batch();
    if (Error err = uploads.Finish(); err && !planning) planning = err;
  }
  if (planning) return planning;

  out.UploadedFiles = uploaded_files.load();
  out.UploadedBytes = stored_bytes.load();
  size_t next = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    if (!kept[i]) continue;
    if (i != next) records[next] = std::move(records[i]);
    ++next;
  }
  records.resize(next);
  out.Objects = std::move(records);
  return out;
}

}  // namespace hollvane::usecases
