// A full restore onto a new computer: 10 000 photos (1 GiB of random bytes
// behind a JPEG header) stored as encrypted objects in the fake Google Drive
// on 127.0.0.1, brought back through the real provider, the multi-provider
// adapter, decryption, the digest check and the confined restore writer
// into an empty folder, with the records merged into a migrated library
// database.
//
// Beside the throughput, the run reports what `openssl speed -evp
// aes-256-gcm -bytes 16384` gives on the same machine, spawned by this
// process, the ratio of the two, and the process's peak resident memory
// (VmHWM) before and after the restore: the fake holds every object in
// memory, so the growth is what the restore itself needed.
//
// Run: build/bench/backup_restore_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/data/adapters/e2e/dek_adapter.h"
#include "core/data/adapters/e2e/owner_document_adapter.h"
#include "core/data/adapters/e2e/stream.h"
#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/http_adapter.h"
#include "core/data/adapters/primitives/random.h"
#include "core/data/adapters/primitives/sha2.h"
#include "core/data/adapters/sqlite_adapter.h"
#include "core/data/adapters/storage/google_drive_storage_adapter.h"
#include "core/data/adapters/storage/multi_backup_storage_adapter.h"
#include "core/data/adapters/time_adapter.h"
#include "core/data/models/bytes.h"
#include "core/data/repositories/album_repository.h"
#include "core/data/repositories/library_write_repository.h"
#include "core/usecases/backup_formats.h"
#include "core/usecases/backup_manifest_load_use_case.h"
#include "core/usecases/backup_restore_files.h"
#include "core/usecases/backup_restore_use_case.h"
#include "core/usecases/library_write_use_case.h"
#include "services/desktop/app/migrations/runner.h"
#include "testing/db_fixtures.h"
#include "testing/fake_drive_server.h"
#include "testing/fake_oauth_connection.h"
#include "testing/temp_dir.h"

namespace hollvane {
namespace {

constexpr int64_t kRestoreBenchBytesPer10k = int64_t{1} << 30;
constexpr int64_t kRestoreBenchAccount = 1;

class RestoreBenchClock final : public adapters::ITimeAdapter {
 public:
  Time Now() const override { return FromUnixSeconds(1700000000); }
};

void RestoreBenchPhoto(std::string& out, uint64_t& state) {
  static constexpr unsigned char kHeader[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
  size_t i = 0;
  for (; i + 8 <= out.size(); i += 8) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    std::memcpy(out.data() + i, &state, 8);
  }
  for (; i < out.size(); ++i) out[i] = static_cast<char>(state >> (i % 8));
  std::memcpy(out.data(), kHeader, std::min(out.size(), sizeof kHeader));
}

double RestoreBenchOpensslBytesPerSecond() {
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
    out = std::stod(line.substr(line.find_last_of(' ') + 1)) * 1000.0;  // "k" bytes per second
  }
  return out;
}

double RestoreBenchPeakMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// A backup of `n` photos in the fake Drive, its sealed snapshot, and an
// empty library to restore it into.
struct RestoreBenchSetup {
  explicit RestoreBenchSetup(int n) {
    auto random = adapters::primitives::SystemRandom();
    docs = *adapters::e2e::NewOwnerDocumentAdapter("hollvane", "HLVN", random);
    dek = *adapters::e2e::NewDekAdapter("hollvane", "HLVN", random, adapters::e2e::NewOsAtomicFS());
    drive = adapters::NewGoogleDriveStorageAdapter(std::make_shared<testing::FakeOAuthConnection>("drive-token"),
                                                   adapters::NewHTTPAdapter(), drive_server.URL());
    storage = adapters::NewMultiBackupStorageAdapter({drive});
    for (uint8_t& b : master.Key.mutable_bytes()) b = 0x42;
    master.Epoch = 1;
    album = dir.path() / "restored" / "Pictures";
    if (!Library() || !Objects(n)) return;
    ready = true;
  }

  bool Library() {
    db = adapters::NewSqliteAdapter(Context(), (dir.path() / "library.db").string(), log.logger(), fs);
    if (!db || migrations::Run(*db, *log)) return Fail("no database");
    writes = std::make_shared<usecases::LibraryWriteUseCase>(db->WriteLock(),
                                                             std::make_shared<repositories::LibraryWriteRepository>(db));
    checked = db->WithWriteCheck(writes->AsWriteCheck());
    albums = std::make_shared<repositories::AlbumRepository>(checked, db, clock);
    return true;
  }

  bool Objects(int n) {
    models::BackupManifest m;
    m.Schema = m.Version = 1;
    m.Sequence = 1;
    m.CreatedAt = 1'700'000'000;
    m.KeyEpoch = master.Epoch;
    m.AccountID = kRestoreBenchAccount;
    m.Payload.Albums.push_back({1, album.string(), "Pictures", std::nullopt, ""});
    std::string content(static_cast<size_t>(kRestoreBenchBytesPer10k / 10000), '\0');
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    std::string objects_folder;
    for (int i = 0; i < n; ++i) {
      const std::string rel = std::to_string(2000 + i / 500) + "/IMG_" + std::to_string(i) + ".jpg";
      RestoreBenchPhoto(content, seed);
      bytes += static_cast<int64_t>(content.size());
      models::BackupObjectRecord o;
      o.ID = usecases::BackupFileID("", "", rel);
      o.Path = (album / rel).string();
      o.Size = static_cast<int64_t>(content.size());
      o.Sha256 = models::HexLower(adapters::primitives::Sha256(models::TextBytes(content)));
      models::Key key = dek->NewKey();
      o.SetKey(key);
      models::Bytes sealed;
      adapters::e2e::BytesSink sink(sealed);
      adapters::e2e::SpanSource plain(models::TextBytes(content));
      if (Error err = dek->EncryptObject(sink, key, plain, o.Size)) return Fail(err.Message());
      if (objects_folder.empty()) {
        // The first upload makes the provider's folders; the rest go straight in.
        adapters::e2e::SpanSource upload(sealed);
        if (Error err = drive->UploadObject(Context(), o.ID, upload, static_cast<int64_t>(sealed.size())))
          return Fail(err.Message());
        objects_folder = drive_server.Find("objects");
      } else {
        drive_server.Add(o.ID, objects_folder, std::string(sealed.begin(), sealed.end()));
      }
      models::BackupPhotoInfo p;
      p.ID = i + 1;
      p.AlbumID = 1;
      p.RelPath = rel;
      p.Filename = "IMG_" + std::to_string(i) + ".jpg";
      p.Width = 4000, p.Height = 3000;
      p.FileHash = o.Sha256;
      m.Payload.Photos.push_back(std::move(p));
      m.Objects.push_back(std::move(o));
    }
    Result<models::Bytes> sealed = usecases::SealManifest(*docs, m, master);
    if (!sealed.ok()) return Fail(sealed.error().Message());
    manifest = std::move(*sealed);
    return true;
  }

  bool Fail(std::string why) {
    error = std::move(why);
    return false;
  }

  usecases::BackupRestoreUseCase UseCase() {
    return usecases::BackupRestoreUseCase(
        {writes, albums, std::make_shared<usecases::BackupRestoreManifestLoadUseCase>(storage, docs), dek, storage, fs,
         clock, nullptr, checked});
  }

  testing::TempDir dir;
  testing::DbTestLog log;
  testing::FakeDriveServer drive_server;
  std::shared_ptr<adapters::IFsAdapter> fs = adapters::NewFsAdapter();
  std::shared_ptr<adapters::ITimeAdapter> clock = std::make_shared<RestoreBenchClock>();
  std::shared_ptr<adapters::e2e::IOwnerDocumentAdapter> docs;
  std::shared_ptr<adapters::e2e::IDekAdapter> dek;
  std::shared_ptr<adapters::GoogleDriveStorageAdapter> drive;
  std::shared_ptr<adapters::IBackupStorageAdapter> storage;
  std::shared_ptr<adapters::SqliteAdapter> db;
  std::shared_ptr<usecases::LibraryWriteUseCase> writes;
  std::shared_ptr<adapters::IDbAdapter> checked;
  std::shared_ptr<repositories::AlbumRepository> albums;
  models::MasterKey master;
  std::filesystem::path album;
  models::Bytes manifest;
  int64_t bytes = 0;
  bool ready = false;
  std::string error;
};

void BM_FullRestoreIntoAnEmptyFolder(benchmark::State& bench) {
  const int n = static_cast<int>(bench.range(0));
  static const double openssl = RestoreBenchOpensslBytesPerSecond();
  RestoreBenchSetup setup(n);
  if (!setup.ready) return bench.SkipWithError(setup.error.c_str());
  usecases::BackupRestoreUseCase restore = setup.UseCase();
  const double before = RestoreBenchPeakMiB();
  double seconds = 0;
  for (auto _ : bench) {
    const auto start = std::chrono::steady_clock::now();
    adapters::e2e::SpanSource reader(setup.manifest);
    usecases::BackupRestoreRequest req;
    req.AccountID = kRestoreBenchAccount;
    req.Keys[setup.master.Epoch] = setup.master.Key;
    req.ManifestReader = &reader;
    usecases::BackupRestoreOutcome out = restore.Execute(Context(), req);
    if (out.Err) return bench.SkipWithError(out.Err.Message().c_str());
    if (out.Stats.DownloadedFiles != n) return bench.SkipWithError("not every photo was restored");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double mb = 1e6;
  const double rate = static_cast<double>(setup.bytes) / mb;
  bench.counters["MB/s"] = benchmark::Counter(rate, benchmark::Counter::kIsRate);
  bench.counters["openssl_MB/s"] = openssl / mb;
  if (openssl > 0 && seconds > 0) bench.counters["ratio_to_openssl"] = static_cast<double>(setup.bytes) / seconds / openssl;
  bench.counters["VmHWM_before_MiB"] = before;
  bench.counters["VmHWM_MiB"] = RestoreBenchPeakMiB();
  bench.counters["library_MiB"] = static_cast<double>(setup.bytes) / (1 << 20);
}

BENCHMARK(BM_FullRestoreIntoAnEmptyFolder)
    ->Arg(2500)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace hollvane

BENCHMARK_MAIN();
