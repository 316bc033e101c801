// What the backup benchmarks share: a migrated library database in a temp
// folder with its write check and repositories, photo-like content, a fixed
// clock, and the figures a run is judged by (the machine's own AES-GCM
// speed, the process's peak resident memory and CPU time).
#pragma once

#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/data/adapters/e2e/dek_adapter.h"
#include "core/data/adapters/e2e/owner_document_adapter.h"
#include "core/data/adapters/embedding_serializer_adapter.h"
#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/db/sqlite_adapter.h"
#include "core/data/adapters/time_adapter.h"
#include "core/data/adapters/primitives/random.h"
#include "core/data/models/key.h"
#include "core/data/repositories/album_repository.h"
#include "core/data/repositories/app_state_repository.h"
#include "core/data/repositories/face_repository.h"
#include "core/data/repositories/library_write_repository.h"
#include "core/data/repositories/person_repository.h"
#include "core/data/repositories/photo_repository.h"
#include "core/usecases/backup/backup_media_sync_use_case.h"
#include "core/usecases/backup/backup_snapshot_create_use_case.h"
#include "core/usecases/library/library_write_use_case.h"
#include "services/desktop/app/migrations/runner.h"
#include "testing/db_fixtures.h"
#include "testing/temp_dir.h"

namespace hollvane::bench {

// Photo sizes of the throughput benchmarks: 1 GiB per 10 000 photos.
constexpr int64_t kBackupBenchBytesPer10k = int64_t{1} << 30;

class BackupBenchClock final : public adapters::ITimeAdapter {
 public:
  Time Now() const override { return FromUnixSeconds(1700000000); }
};

inline models::Key BackupBenchKey(uint8_t fill) {
  models::Key k;
  for (uint8_t& b : k.mutable_bytes()) b = fill;
  return k;
}

// Random bytes behind a JPEG start-of-image and JFIF header; `state` carries
// the generator from one photo to the next.
inline void FillBenchPhoto(std::string& out, uint64_t& state) {
  static constexpr unsigned char kHeader[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
  size_t i = 0;
  for (; i + 8 <= out.size(); i += 8) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    std::memcpy(out.data() + i, &state, 8);
  }
  for (; i < out.size(); ++i) out[i] = static_cast<char>(state >> (i % 8));
  std::memcpy(out.data(), kHeader, std::min(out.size(), sizeof kHeader));
}

// The 16384-byte column of `openssl speed -evp aes-256-gcm -bytes 16384`, in
// bytes per second; 0 when it cannot be run or read.
inline double OpensslAesGcmBytesPerSecond() {
  FILE* p = ::popen("openssl speed -evp aes-256-gcm -bytes 16384 2>/dev/null", "r");
  if (p == nullptr) return 0;
  std::string text;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  ::pclose(p);
  std::istringstream lines(text);
  std::string line;
  double out = 0;
  while (std::getline(lines, line)) {
    if (!line.starts_with("AES-256-GCM")) continue;
    // Thousands of bytes per second, written with a trailing "k".
    out = std::stod(line.substr(line.find_last_of(' ') + 1)) * 1000.0;
  }
  return out;
}

inline double StatusMiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field)) return std::stod(line.substr(std::strlen(field))) / 1024.0;
  return 0;
}
inline double PeakResidentMiB() { return StatusMiB("VmHWM:"); }
inline double ResidentMiB() { return StatusMiB("VmRSS:"); }
// Starts the peak (VmHWM) again from the resident size now; false when the
// kernel does not let it (then the peak is the whole process's).
inline bool ResetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// The load of the machine while a benchmark ran: the 1-minute load average
// and the number of processors, for the report beside the figures.
inline std::string MachineLoad() {
  std::ifstream load("/proc/loadavg");
  std::string one;
  load >> one;
  return "load " + one + " on " + std::to_string(std::thread::hardware_concurrency()) + " cores";
}

// One figure over several rounds: its median and its range, which is what
// a comparison across runs on a shared machine can rely on.
struct RoundFigures {
  std::vector<double> values;

  void Add(double v) { values.push_back(v); }
  double Median() const {
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
  double Min() const { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }
  double Max() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
  // "median 1.23 (1.10-1.40)", each with `format`.
  std::string Text(const char* format = "%.3f") const {
    char median[32], low[32], high[32];
    std::snprintf(median, sizeof median, format, Median());
    std::snprintf(low, sizeof low, format, Min());
    std::snprintf(high, sizeof high, format, Max());
    return std::string("median ") + median + " (" + low + "-" + high + ")";
  }
};

// User and system time of the whole process (the fakes' threads included).
inline double ProcessCpuSeconds() {
  rusage use{};
  ::getrusage(RUSAGE_SELF, &use);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(use.ru_utime) + seconds(use.ru_stime);
}

// An empty migrated library database in its own temp folder, with the
// library write check and the repositories the backup use cases read and
// write through. `ok` is false when the database could not be made.
struct BackupBenchLibrary {
  BackupBenchLibrary() {
    db = adapters::NewSqliteAdapter(Context(), Path(), log.logger(), fs);
    if (!db || migrations::Run(*db, *log)) {
      db.reset();
      return;
    }
    writes = std::make_shared<usecases::LibraryWriteUseCase>(
        db->WriteLock(), std::make_shared<repositories::LibraryWriteRepository>(db));
    checked = db->WithWriteCheck(writes->AsWriteCheck());
    albums = std::make_shared<repositories::AlbumRepository>(checked, db, clock);
    photos = std::make_shared<repositories::PhotoRepository>(checked, clock, fs);
    people = std::make_shared<repositories::PersonRepository>(checked, clock);
    faces = std::make_shared<repositories::FaceRepository>(db, checked, clock,
                                                           std::make_shared<adapters::EmbeddingSerializerAdapter>());
    rejections = std::make_shared<repositories::FaceRejectionRepository>(checked, clock);
    state = std::make_shared<repositories::AppStateRepository>(db, clock);
    ok = true;
  }
  ~BackupBenchLibrary() {
    if (db) (void)db->Close();
  }
  BackupBenchLibrary(const BackupBenchLibrary&) = delete;
  BackupBenchLibrary& operator=(const BackupBenchLibrary&) = delete;

  std::string Path() const { return (dir.path() / "library.db").string(); }

  hollvane::testing::TempDir dir;
  hollvane::testing::DbTestLog log;
  std::shared_ptr<adapters::IFsAdapter> fs = adapters::NewFsAdapter();
  std::shared_ptr<adapters::ITimeAdapter> clock = std::make_shared<BackupBenchClock>();
  std::shared_ptr<adapters::SqliteAdapter> db;
  std::shared_ptr<usecases::LibraryWriteUseCase> writes;
  std::shared_ptr<adapters::IDbAdapter> checked;
  std::shared_ptr<repositories::AlbumRepository> albums;
  std::shared_ptr<repositories::PhotoRepository> photos;
  std::shared_ptr<repositories::PersonRepository> people;
  std::shared_ptr<repositories::FaceRepository> faces;
  std::shared_ptr<repositories::FaceRejectionRepository> rejections;
  std::shared_ptr<repositories::AppStateRepository> state;
  bool ok = false;
};

// One backup run as the presenter makes it, without the presenter: the
// media sync of every photo, then the snapshot of the library's records,
// sealed and saved, under fixed keys. `previous`, when given, is the
// snapshot an automatic run compares with (nothing is written when equal).
class BenchBackupRun {
 public:
  BenchBackupRun(BackupBenchLibrary& lib, std::shared_ptr<adapters::IBackupStorageAdapter> storage,
                 size_t uploads_at_once = 4)
      : storage_(std::move(storage)) {
    auto random = adapters::primitives::SystemRandom();
    docs_ = *adapters::e2e::NewOwnerDocumentAdapter("hollvane", "HLVN", random);
    usecases::BackupMediaSyncUseCase::Deps sync{
        usecases::BackupMediaJournal{lib.state, docs_}, lib.albums, lib.photos,
        *adapters::e2e::NewDekAdapter("hollvane", "HLVN", random, adapters::e2e::NewOsAtomicFS()),
        std::make_shared<adapters::e2e::ObjectIDAdapter>(), storage_, lib.fs};
    sync.uploads_at_once = uploads_at_once;
    sync_ = std::make_unique<usecases::BackupMediaSyncUseCase>(std::move(sync));
    snapshot_ = std::make_unique<usecases::BackupSnapshotCreateUseCase>(usecases::BackupSnapshotCreateUseCase::Deps{
        lib.albums, lib.photos, lib.people, lib.faces, lib.rejections, docs_, storage_, lib.clock});
    keys_.AccountID = 1;
    keys_.Master = {BackupBenchKey(1), 1};
    keys_.Epochs[1] = keys_.Master.Key;
    keys_.Name = BackupBenchKey(0x4e);
  }

  struct Outcome {
    usecases::BackupMediaSyncResult synced;
    usecases::BackupSnapshotCreateResult snapshot;
  };
  // Takes `previous` whole, as the presenter hands its snapshot on.
  Result<Outcome> Run(const Context& ctx, std::optional<models::BackupManifest> previous = std::nullopt) {
    usecases::BackupMediaSyncRequest req;
    req.Keys = keys_;
    req.NK = keys_.Name;
    if (previous)
      for (const auto& o : previous->Objects) req.ExistingObjects[o.ID] = o;
    Outcome out;
    HV_ASSIGN_OR_RETURN(out.synced, sync_->Execute(ctx, req));
    usecases::BackupSnapshotCreateRequest snap;
    snap.KeyEpoch = keys_.Master.Epoch;
    snap.MK = keys_.Master.Key;
    snap.AccountID = keys_.AccountID;
    snap.Objects = std::move(out.synced.Objects);
    snap.PreviousManifest = std::move(previous);
    HV_ASSIGN_OR_RETURN(out.snapshot, snapshot_->Execute(ctx, std::move(snap)));
    return out;
  }

  const usecases::BackupKeys& Keys() const { return keys_; }
  std::shared_ptr<adapters::e2e::IOwnerDocumentAdapter> Docs() const { return docs_; }

 private:
  std::shared_ptr<adapters::IBackupStorageAdapter> storage_;
  std::shared_ptr<adapters::e2e::IOwnerDocumentAdapter> docs_;
  std::unique_ptr<usecases::BackupMediaSyncUseCase> sync_;
  std::unique_ptr<usecases::BackupSnapshotCreateUseCase> snapshot_;
  usecases::BackupKeys keys_;
};

// Photo rows written straight into a library file as a scan records them:
// the album at `album` (id 1), then each photo added, all committed in one
// transaction when the writer goes.
class BenchPhotoRows {
 public:
  BenchPhotoRows(const std::string& db_path, const std::string& album) {
    sqlite3_open(db_path.c_str(), &db_);
    sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    const std::string insert_album = "INSERT INTO albums (path, title, created_at) VALUES ('" + album +
                                     "', 'Album', '2024-01-01T00:00:00Z')";
    sqlite3_exec(db_, insert_album.c_str(), nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db_,
                       "INSERT INTO photos (album_id, rel_path, folder, filename, width, height, file_hash, scanned_at)"
                       " VALUES (1, ?, ?, ?, 4000, 3000, ?, '2023-11-14T22:13:20Z')",
                       -1, &stmt_, nullptr);
  }
  ~BenchPhotoRows() {
    sqlite3_finalize(stmt_);
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }
  BenchPhotoRows(const BenchPhotoRows&) = delete;
  BenchPhotoRows& operator=(const BenchPhotoRows&) = delete;

  // `rel` is "folder/name" inside the album.
  void Add(const std::string& rel, const std::string& hash) {
    const size_t slash = rel.rfind('/');
    const std::string folder = rel.substr(0, slash), name = rel.substr(slash + 1);
    sqlite3_bind_text(stmt_, 1, rel.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt_, 2, folder.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt_, 3, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt_, 4, hash.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(stmt_);
    sqlite3_reset(stmt_);
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace hollvane::bench
