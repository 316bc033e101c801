// A first backup of a library through the real media sync: every photo is
// read, checked against its recorded hash, encrypted and uploaded to the
// fake Google Drive and the fake Dropbox on 127.0.0.1 through the real
// providers and the multi-provider adapter, with the upload journal in a
// migrated library database.
//
// The library is 1 GiB per 10 000 photos of random bytes behind a JPEG
// header (the sync never decodes a photo). Beside the throughput, the run
// reports what `openssl speed -evp aes-256-gcm -bytes 16384` gives on the
// same machine, spawned by this process, and the process's peak resident
// memory (VmHWM) after each library size: run 2 500 photos, then 10 000, and
// compare. The fakes keep no object bytes, so the memory is the program's.
//
// Run: build/bench/backup_upload_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/data/adapters/e2e/dek_adapter.h"
#include "core/data/adapters/e2e/owner_document_adapter.h"
#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/http_adapter.h"
#include "core/data/adapters/primitives/random.h"
#include "core/data/adapters/primitives/sha2.h"
#include "core/data/adapters/sqlite_adapter.h"
#include "core/data/adapters/storage/dropbox_storage_adapter.h"
#include "core/data/adapters/storage/google_drive_storage_adapter.h"
#include "core/data/adapters/storage/multi_backup_storage_adapter.h"
#include "core/data/adapters/time_adapter.h"
#include "core/data/models/bytes.h"
#include "core/data/repositories/album_repository.h"
#include "core/data/repositories/app_state_repository.h"
#include "core/data/repositories/library_write_repository.h"
#include "core/data/repositories/photo_repository.h"
#include "core/usecases/backup_media_sync_use_case.h"
#include "core/usecases/library_write_use_case.h"
#include "services/desktop/app/migrations/runner.h"
#include "testing/db_fixtures.h"
#include "testing/fake_drive_server.h"
#include "testing/fake_dropbox_server.h"
#include "testing/fake_oauth_connection.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace hollvane {
namespace {

constexpr int64_t kLibraryBytesPer10k = int64_t{1} << 30;

class UploadBenchClock final : public adapters::ITimeAdapter {
 public:
  Time Now() const override { return FromUnixSeconds(1700000000); }
};

models::Key UploadBenchKey(uint8_t fill) {
  models::Key k;
  for (uint8_t& b : k.mutable_bytes()) b = fill;
  return k;
}

// Random bytes behind a JPEG start-of-image and JFIF header.
void FillPhoto(std::string& out, uint64_t& state) {
  static constexpr unsigned char kHeader[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
  size_t i = 0;
  for (; i + 8 <= out.size(); i += 8) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    std::memcpy(out.data() + i, &state, 8);
  }
  for (; i < out.size(); ++i) out[i] = static_cast<char>(state >> (i % 8));
  std::memcpy(out.data(), kHeader, std::min(out.size(), sizeof kHeader));
}

// `n` photo files in one album, recorded with their hashes as a scan
// records them.
struct UploadLibrary {
  explicit UploadLibrary(int n) {
    album = dir.path() / "album";
    std::filesystem::create_directories(dir.path() / "spool");
    db = adapters::NewSqliteAdapter(Context(), (dir.path() / "library.db").string(), log.logger(), fs);
    if (!db || migrations::Run(*db, *log)) {
      db.reset();
      return;
    }
    writes = std::make_shared<usecases::LibraryWriteUseCase>(
        db->WriteLock(), std::make_shared<repositories::LibraryWriteRepository>(db));
    checked = db->WithWriteCheck(writes->AsWriteCheck());
    auto clock = std::make_shared<UploadBenchClock>();
    albums = std::make_shared<repositories::AlbumRepository>(checked, db, clock);
    photos = std::make_shared<repositories::PhotoRepository>(checked, clock, fs);
    state = std::make_shared<repositories::AppStateRepository>(db, clock);

    sqlite3* raw = nullptr;
    sqlite3_open((dir.path() / "library.db").c_str(), &raw);
    sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
    const std::string insert_album = "INSERT INTO albums (path, title, created_at) VALUES ('" + album.string() +
                                     "', 'Album', '2024-01-01T00:00:00Z')";
    sqlite3_exec(raw, insert_album.c_str(), nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(raw,
                       "INSERT INTO photos (album_id, rel_path, folder, filename, width, height, file_hash, scanned_at)"
                       " VALUES (1, ?, ?, ?, 4000, 3000, ?, '2023-11-14T22:13:20Z')",
                       -1, &stmt, nullptr);
    const size_t photo_size = static_cast<size_t>(kLibraryBytesPer10k / 10000);
    std::string content(photo_size, '\0');
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < n; ++i) {
      const std::string folder = std::to_string(2000 + i / 500);
      const std::string name = "IMG_" + std::to_string(i) + ".jpg";
      const std::string rel = folder + "/" + name;
      if (i % 500 == 0) std::filesystem::create_directories(album / folder);
      FillPhoto(content, seed);
      std::ofstream(album / rel, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
      bytes += static_cast<int64_t>(content.size());
      std::string hash = models::HexLower(adapters::primitives::Sha256(models::TextBytes(content)));
      sqlite3_bind_text(stmt, 1, rel.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 2, folder.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 3, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 4, hash.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(stmt);
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    drive_server.keep_contents = false;
    drive_server.http().RecordRequests(false);
    dropbox_server.keep_contents = false;
    dropbox_server.http().RecordRequests(false);
  }
  ~UploadLibrary() {
    if (db) (void)db->Close();
  }

  hollvane::testing::TempDir dir;
  hollvane::testing::DbTestLog log;
  std::filesystem::path album;
  int64_t bytes = 0;
  std::shared_ptr<adapters::IFsAdapter> fs = adapters::NewFsAdapter();
  std::shared_ptr<adapters::SqliteAdapter> db;
  std::shared_ptr<usecases::LibraryWriteUseCase> writes;
  std::shared_ptr<adapters::IDbAdapter> checked;
  std::shared_ptr<repositories::AlbumRepository> albums;
  std::shared_ptr<repositories::PhotoRepository> photos;
  std::shared_ptr<repositories::AppStateRepository> state;
  hollvane::testing::FakeDriveServer drive_server;
  hollvane::testing::FakeDropboxServer dropbox_server;
};

// The 16384-byte column of `openssl speed -evp aes-256-gcm -bytes 16384`, in
// bytes per second; 0 when it cannot be run or read.
double OpensslAesGcmBytesPerSecond() {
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
    std::string last = line.substr(line.find_last_of(' ') + 1);
    // Thousands of bytes per second, written with a trailing "k".
    out = std::stod(last) * 1000.0;
  }
  return out;
}

double PeakResidentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

void BM_FirstBackupToBothFakeProviders(benchmark::State& bench) {
  const int n = static_cast<int>(bench.range(0));
  static const double openssl = OpensslAesGcmBytesPerSecond();
  UploadLibrary lib(n);
  if (!lib.db) return bench.SkipWithError("no database");
  // The multi-provider adapter spools into the library's temp folder.
  hollvane::testing::ScopedEnv spool("TMPDIR", (lib.dir.path() / "spool").string().c_str());
  auto random = adapters::primitives::SystemRandom();
  auto drive = adapters::NewGoogleDriveStorageAdapter(
      std::make_shared<hollvane::testing::FakeOAuthConnection>("drive-token"), adapters::NewHTTPAdapter(),
      lib.drive_server.URL());
  auto dropbox = adapters::NewDropboxStorageAdapter(
      std::make_shared<hollvane::testing::FakeOAuthConnection>("dbx-token"), adapters::NewHTTPAdapter(),
      adapters::DropboxEndpoints{lib.dropbox_server.URL(), lib.dropbox_server.URL()});
  usecases::BackupMediaJournal journal{lib.state, *adapters::e2e::NewOwnerDocumentAdapter("hollvane", "HLVN", random)};
  usecases::BackupMediaSyncUseCase sync(
      {journal, lib.albums, lib.photos,
       *adapters::e2e::NewDekAdapter("hollvane", "HLVN", random, adapters::e2e::NewOsAtomicFS()),
       std::make_shared<adapters::e2e::ObjectIDAdapter>(), adapters::NewMultiBackupStorageAdapter({drive, dropbox}),
       lib.fs});
  usecases::BackupMediaSyncRequest req;
  req.Keys.AccountID = 1;
  req.Keys.Master = {UploadBenchKey(1), 1};
  req.Keys.Epochs[1] = UploadBenchKey(1);
  req.Keys.Name = UploadBenchKey(0x4e);
  req.NK = req.Keys.Name;
  for (auto _ : bench) {
    Result<usecases::BackupMediaSyncResult> r = sync.Execute(Context(), req);
    if (!r.ok()) return bench.SkipWithError(r.error().Message().c_str());
    if (r->UploadedFiles != n) return bench.SkipWithError("not every photo was uploaded");
    benchmark::DoNotOptimize(r->Objects.data());
  }
  const double mb = 1e6;
  bench.counters["MB/s"] = benchmark::Counter(static_cast<double>(lib.bytes) / mb, benchmark::Counter::kIsRate);
  bench.counters["openssl_MB/s"] = openssl / mb;
  bench.counters["VmHWM_MiB"] = PeakResidentMiB();
  bench.counters["library_MiB"] = static_cast<double>(lib.bytes) / (1 << 20);
}

BENCHMARK(BM_FirstBackupToBothFakeProviders)
    ->Arg(2500)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace hollvane

BENCHMARK_MAIN();
