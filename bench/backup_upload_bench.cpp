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

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/backup_bench_rig.h"
#include "core/data/adapters/e2e/dek_adapter.h"
#include "core/data/adapters/e2e/owner_document_adapter.h"
#include "core/data/adapters/http_adapter.h"
#include "core/data/adapters/primitives/random.h"
#include "core/data/adapters/primitives/sha2.h"
#include "core/data/adapters/storage/dropbox_storage_adapter.h"
#include "core/data/adapters/storage/google_drive_storage_adapter.h"
#include "core/data/adapters/storage/multi_backup_storage_adapter.h"
#include "core/data/models/bytes.h"
#include "core/data/repositories/app_state_repository.h"
#include "core/usecases/backup_media_sync_use_case.h"
#include "testing/fake_drive_server.h"
#include "testing/fake_dropbox_server.h"
#include "testing/fake_oauth_connection.h"
#include "testing/scoped_env.h"

namespace hollvane {
namespace {

// `n` photo files in one album, recorded with their hashes as a scan
// records them.
struct UploadLibrary {
  explicit UploadLibrary(int n) {
    album = lib.dir.path() / "album";
    std::filesystem::create_directories(lib.dir.path() / "spool");
    if (!lib.ok) return;
    state = std::make_shared<repositories::AppStateRepository>(lib.db, lib.clock);

    bench::BenchPhotoRows rows(lib.Path(), album.string());
    const size_t photo_size = static_cast<size_t>(bench::kBackupBenchBytesPer10k / 10000);
    std::string content(photo_size, '\0');
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < n; ++i) {
      const std::string folder = std::to_string(2000 + i / 500);
      const std::string name = "IMG_" + std::to_string(i) + ".jpg";
      const std::string rel = folder + "/" + name;
      if (i % 500 == 0) std::filesystem::create_directories(album / folder);
      bench::FillBenchPhoto(content, seed);
      std::ofstream(album / rel, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
      bytes += static_cast<int64_t>(content.size());
      std::string hash = models::HexLower(adapters::primitives::Sha256(models::TextBytes(content)));
      rows.Add(rel, hash);
    }
    drive_server.keep_contents = false;
    drive_server.http().RecordRequests(false);
    dropbox_server.keep_contents = false;
    dropbox_server.http().RecordRequests(false);
    ready = true;
  }

  bench::BackupBenchLibrary lib;
  std::filesystem::path album;
  int64_t bytes = 0;
  bool ready = false;
  std::shared_ptr<repositories::AppStateRepository> state;
  hollvane::testing::FakeDriveServer drive_server;
  hollvane::testing::FakeDropboxServer dropbox_server;
};

void BM_FirstBackupToBothFakeProviders(benchmark::State& bench) {
  const int n = static_cast<int>(bench.range(0));
  static const double openssl = bench::OpensslAesGcmBytesPerSecond();
  UploadLibrary lib(n);
  if (!lib.ready) return bench.SkipWithError("no database");
  // The multi-provider adapter spools into the library's temp folder.
  hollvane::testing::ScopedEnv spool("TMPDIR", (lib.lib.dir.path() / "spool").string().c_str());
  auto random = adapters::primitives::SystemRandom();
  auto drive = adapters::NewGoogleDriveStorageAdapter(
      std::make_shared<hollvane::testing::FakeOAuthConnection>("drive-token"), adapters::NewHTTPAdapter(),
      lib.drive_server.URL());
  auto dropbox = adapters::NewDropboxStorageAdapter(
      std::make_shared<hollvane::testing::FakeOAuthConnection>("dbx-token"), adapters::NewHTTPAdapter(),
      adapters::DropboxEndpoints{lib.dropbox_server.URL(), lib.dropbox_server.URL()});
  usecases::BackupMediaJournal journal{lib.state, *adapters::e2e::NewOwnerDocumentAdapter("hollvane", "HLVN", random)};
  usecases::BackupMediaSyncUseCase sync(
      {journal, lib.lib.albums, lib.lib.photos,
       *adapters::e2e::NewDekAdapter("hollvane", "HLVN", random, adapters::e2e::NewOsAtomicFS()),
       std::make_shared<adapters::e2e::ObjectIDAdapter>(), adapters::NewMultiBackupStorageAdapter({drive, dropbox}),
       lib.lib.fs});
  usecases::BackupMediaSyncRequest req;
  req.Keys.AccountID = 1;
  req.Keys.Master = {bench::BackupBenchKey(1), 1};
  req.Keys.Epochs[1] = bench::BackupBenchKey(1);
  req.Keys.Name = bench::BackupBenchKey(0x4e);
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
  bench.counters["VmHWM_MiB"] = bench::PeakResidentMiB();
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
