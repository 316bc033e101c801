#include "core/usecases/backup/backup_media_sync_use_case.h"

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
#include "core/usecases/backup/backup_library_files.h"
#include "core/usecases/backup/backup_object_upload.h"
#include "core/usecases/backup/backup_stored_objects.h"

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

using RecordsByText = TextIndex<const models::BackupObjectRecord*>;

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

Error CheckTrusted(const models::BackupObjectRecord& trusted, const BackupFile& photo) {
  if (trusted.Size != photo.Facts.Size || trusted.Sha256 != photo.Hash)
    return errors::Wrap(ErrBackupInconsistentObject, "backup " + photo.Path);
  if (Result<models::Key> key = trusted.GetKey(); !key.ok()) return key.error();
  return {};
}

}  // namespace

Result<BackupMediaSyncResult> BackupMediaSyncUseCase::Execute(const Context& ctx, const BackupMediaSyncRequest& req) {
  if (req.NK.IsZero()) return ErrBackupMissingNameKey;

  HV_ASSIGN_OR_RETURN(BackupFiles listed, ListBackupFiles(ctx, *d_.albums, *d_.photos, *d_.fs));
  std::vector<BackupFile>& photos = listed.Photos;
  const std::vector<std::string>& album_paths = listed.AlbumPaths;
  BackupMediaSyncResult out;
  out.TotalBytes = listed.TotalBytes;
  std::unique_ptr<adapters::e2e::IObjectNamer> names = BackupObjectNamer(*d_.objectID, req.NK);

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
  // Bytes of the objects finished by the upload threads so far.
  std::atomic<int64_t> uploaded_bytes{0};
  // Objects handed to the upload threads and not finished: while there are
  // any, the run is uploading, whatever the photo it looks at is.
  std::atomic<int64_t> in_flight{0};
  // Made on the run's thread alone, one per photo visited and read.
  auto report = [&](const BackupFile& p) {
    if (!req.Progress) return;
    models::BackupProgress progress;
    progress.Phase = in_flight.load() > 0 ? "uploading" : "scanning";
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
  // upload finished. Each upload writes only its own photo's flags. The
  // records become the result in place: a large library's are tens of
  // megabytes.
  std::vector<models::BackupObjectRecord> records(photos.size());
  std::vector<uint8_t> kept(photos.size(), 0);
  // Set for a photo whose object's name is held, at some provider, by a
  // copy that does not open under its key: it is stored under the name of
  // its key instead, once every first upload has finished.
  std::vector<uint8_t> moved(photos.size(), 0);
  // For a photo whose content another photo of this run sends: that one's
  // index, whose name it takes in the end.
  std::vector<size_t> same_as(photos.size(), SIZE_MAX);
  // A record of this run's own names an object already on its way: a
  // second copy of the content counts it stored, wherever the listing
  // said it was not (should that upload fail, so does the run).
  auto made_by_this_run = [&](const models::BackupObjectRecord* r) {
    return std::less_equal<>()(records.data(), r) && std::less<>()(r, records.data() + records.size());
  };
  std::atomic<int64_t> uploaded_files{0}, stored_bytes{0}, verified_files{0};

  // What one object needs from the upload threads. Only a name every
  // provider's copy of which opens under the record's key may be recorded
  // with it: a name found held already (another computer of the account
  // uploading the same content at the same time, or this computer earlier)
  // is checked copy by copy, from the first chunk of each.
  enum class Task {
    kUpload,  // sent where the listing lacks it; an upload finding it held checks every copy
    kResume,  // a journalled key, held somewhere: the copies held are checked, then it is sent
    kCheck,   // a journalled key, held everywhere: every copy is checked
    kMove,    // a name held by a copy of no key this computer has: nothing is sent to it
  };
  struct NewObject {
    size_t index;
    const models::BackupObjectRecord* record;
    Task task;
    const std::vector<std::string>* listed_absent;  // owned by `stored`
  };
  // Stores one object; false when a provider holds its name under another
  // key.
  auto store = [&](const NewObject& o, const models::Key& key) -> Result<bool> {
    const models::BackupObjectRecord& made = *o.record;
    auto copies_open = [&](bool holders_only) {
      return StoredCopiesOpenWith(ctx, *d_.storage, *d_.dek, made.ID, key, made.Size, holders_only);
    };
    if (o.task == Task::kCheck) {
      HV_ASSIGN_OR_RETURN(const bool ours, copies_open(false));
      if (ours) verified_files.fetch_add(1);
      return ours;
    }
    if (o.task == Task::kResume) {
      HV_ASSIGN_OR_RETURN(const bool ours, copies_open(true));
      if (!ours) return false;
    }
    const BackupFile& from = photos[o.index];
    HV_ASSIGN_OR_RETURN(std::unique_ptr<adapters::ByteSource> file,
                        d_.fs->OpenReadIn(album_paths[from.Album], from.Rel));
    Error err = UploadEncryptedObject(ctx, *d_.storage, *d_.dek, made.ID, key, std::move(file), made.Path,
                                      made.Size, made.Sha256, *o.listed_absent);
    if (err && !errors::Is(err, ErrBackupObjectExists)) return err;
    if (err) {
      HV_ASSIGN_OR_RETURN(const bool ours, copies_open(false));
      if (!ours) return false;
    }
    uploaded_files.fetch_add(1);
    stored_bytes.fetch_add(EncryptedObjectSize(made.Size));
    return true;
  };

  // New objects wait in a batch whose data keys are journalled in one
  // commit before any of their bytes leave: a durable commit per object
  // would cost more than its upload. `held_elsewhere` is what becomes of an
  // object whose name another key's copy holds. `counted` adds the objects
  // finished to the progress.
  auto queue = [&](std::vector<NewObject>& batch, NewObject o) {
    if (o.task != Task::kMove) in_flight.fetch_add(1);
    batch.push_back(o);
  };
  auto send = [&](MediaUploads& uploads, std::vector<NewObject>& batch,
                  const std::function<Error(const NewObject&)>& held_elsewhere, bool counted) -> Error {
    if (batch.empty()) return {};
    std::vector<const models::BackupObjectRecord*> journalled;
    journalled.reserve(batch.size());
    for (const NewObject& o : batch) journalled.push_back(o.record);
    HV_RETURN_IF_ERROR(d_.journal.Write(ctx, req.Keys, journalled));
    for (const NewObject& o : batch) {
      if (o.task == Task::kMove) {
        HV_RETURN_IF_ERROR(held_elsewhere(o));
        continue;
      }
      HV_ASSIGN_OR_RETURN(const models::Key key, o.record->GetKey());
      const bool taken = uploads.Add([&, o, key]() -> Error {
        Result<bool> ours = store(o, key);
        Error err = ours.ok() ? Error() : ours.error();
        if (!err && *ours) kept[o.index] = 1;
        if (!err && !*ours) err = held_elsewhere(o);
        if (counted) uploaded_bytes.fetch_add(o.record->Size);
        in_flight.fetch_sub(1);
        return err;
      });
      if (!taken) break;  // the failed upload's error is the run's
    }
    batch.clear();
    return {};
  };

  Error planning;
  {
    MediaUploads uploads(d_.uploads_at_once, std::max(d_.uploads_at_once, 2 * kJournalBatch));
    std::vector<NewObject> batch;
    auto move_later = [&](const NewObject& o) -> Error {
      moved[o.index] = 1;
      return {};
    };
    for (size_t index = 0; index < photos.size(); ++index) {
      BackupFile& photo = photos[index];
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
        named = BackupObjectID(*names, hash_text);
        id = named;
        // The hash text may have been replaced by its own digest, which a
        // record may hold.
        if (auto* same_again = by_hash.Find(hash_text)) id = (*same_again)->ID;
      }

      // The previous manifest's record (whose copies were checked when it
      // was made), else this computer's journal entry.
      const models::BackupObjectRecord* trusted = nullptr;
      bool recorded = false;
      std::optional<models::BackupObjectRecord> journalled;
      Held held = Held::kNowhere;
      if (auto* record = by_id.Find(id)) trusted = *record, recorded = true;
      if (trusted && made_by_this_run(trusted)) {
        same_as[index] = static_cast<size_t>(trusted - records.data());
        held = Held::kEverywhere;
      } else {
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
      }
      // The name is held by an object whose data key this computer never
      // had. Earlier versions went on to names any computer may choose, in
      // turn; an upload they left unfinished is taken up again under its
      // journalled key. None is chosen anew.
      for (uint32_t variant = 1; !trusted && held != Held::kNowhere && variant <= kOldObjectVariants; ++variant) {
        std::string earlier = BackupObjectVariantID(*names, hash_text, variant);
        Result<std::optional<models::BackupObjectRecord>> read = d_.journal.Read(ctx, req.Keys, earlier);
        Result<Held> where = read.ok() ? stored.Has(ctx, earlier) : Result<Held>(read.error());
        if (!where.ok()) {
          planning = where.error();
          break;
        }
        if (*read) {
          journalled = std::move(**read);
          trusted = &*journalled;
          held = *where;
          named = std::move(earlier);
          id = named;
          break;
        }
        if (*where == Held::kNowhere) break;  // where those versions stopped
      }
      if (!planning && trusted) planning = CheckTrusted(*trusted, photo);
      if (planning) break;
      if (held == Held::kEverywhere && (recorded || same_as[index] != SIZE_MAX)) {
        models::BackupObjectRecord& record = records[index] = *trusted;
        record.Path = std::move(photo.Path);  // the photo is done with it
        kept[index] = 1;
        record.ModifiedAt = ModifiedUnixSeconds(photo.Facts);
        ++out.SkippedFiles;
        finished_bytes += size;
        report(photo);
        continue;
      }

      models::BackupObjectRecord* record = &records[index];
      // The photo is done with its path and its hash text.
      *record = FileObjectRecord(std::string(id), std::move(photo.Path), photo.Facts, std::move(hash_text));
      Task task = Task::kUpload;
      if (trusted) {
        record->DEK = trusted->DEK;
        if (!recorded && held != Held::kNowhere) task = held == Held::kEverywhere ? Task::kCheck : Task::kResume;
      } else {
        record->SetKey(d_.dek->NewKey());
        if (held != Held::kNowhere) task = Task::kMove;
      }
      const models::BackupObjectRecord* made = record;
      const std::vector<std::string>* listed_absent = &stored.ListedAbsent(made->ID);
      by_id.Assign(made->ID, made);
      by_hash.Emplace(made->Sha256, made);
      queue(batch, {index, made, task, listed_absent});
      report(photos[index]);
      if (batch.size() >= kJournalBatch) {
        planning = send(uploads, batch, move_later, true);
        if (planning) break;
      }
    }
    if (!planning) planning = send(uploads, batch, move_later, true);
    if (Error err = uploads.Finish(); err && !planning) planning = err;
  }
  if (planning) return planning;

  // The photos whose name another key's copy holds, stored under the names
  // of their own keys, which no other computer comes to. Their journal
  // entries at the first name keep the keys for a run that is cut short.
  std::vector<models::BackupObjectRecord> keyed;
  std::vector<size_t> keyed_at(records.size(), SIZE_MAX);
  for (size_t i = 0; i < records.size(); ++i) {
    if (!moved[i]) continue;
    models::BackupObjectRecord record = records[i];
    HV_ASSIGN_OR_RETURN(const models::Key key, record.GetKey());
    std::string hash_text = record.Sha256;
    record.ID = BackupObjectKeyedID(*names, hash_text, key);
    keyed_at[i] = keyed.size();
    keyed.push_back(std::move(record));
  }
  if (!keyed.empty()) {
    MediaUploads uploads(d_.uploads_at_once, std::max(d_.uploads_at_once, 2 * kJournalBatch));
    std::vector<NewObject> batch;
    auto untrusted = [&](const NewObject& o) -> Error {
      return errors::Wrap(ErrBackupUntrustedObject, "backup " + o.record->Path + " (object " + o.record->ID + ")");
    };
    for (size_t i = 0; i < records.size() && !planning; ++i) {
      if (keyed_at[i] == SIZE_MAX) continue;
      if (uploads.Failed()) break;
      if ((planning = ctx.Err())) break;
      const models::BackupObjectRecord* made = &keyed[keyed_at[i]];
      Result<Held> held = stored.Has(ctx, made->ID);
      if (!held.ok()) {
        planning = held.error();
        break;
      }
      // Held already: this computer's own upload of a run cut short.
      const Task task = *held == Held::kNowhere ? Task::kUpload : *held == Held::kEverywhere ? Task::kCheck
                                                                                             : Task::kResume;
      queue(batch, {i, made, task, &stored.ListedAbsent(made->ID)});
      if (batch.size() >= kJournalBatch) planning = send(uploads, batch, untrusted, false);
    }
    if (!planning) planning = send(uploads, batch, untrusted, false);
    if (Error err = uploads.Finish(); err && !planning) planning = err;
    if (planning) return planning;
    for (size_t i = 0; i < records.size(); ++i)
      if (keyed_at[i] != SIZE_MAX) records[i].ID = std::move(keyed[keyed_at[i]].ID);
  }
  // A second photo of content that was moved goes with it.
  for (size_t i = 0; i < records.size(); ++i)
    if (kept[i] && same_as[i] != SIZE_MAX && moved[same_as[i]]) records[i].ID = records[same_as[i]].ID;

  out.UploadedFiles = uploaded_files.load();
  out.UploadedBytes = stored_bytes.load();
  out.SkippedFiles += verified_files.load();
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
