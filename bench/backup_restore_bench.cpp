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
// memory, so the growth is what the restore itself needed. The process's
// CPU time covers the fake's threads too. Beside it, the same objects only
// downloaded and read to their end: the transport's part of the time.
//
// Run: build/bench/backup_restore_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/backup_bench_rig.h"
#include "core/data/adapters/e2e/dek_adapter.h"
#include "core/data/adapters/e2e/owner_document_adapter.h"
#include "core/data/adapters/e2e/stream.h"
#include "core/data/adapters/http_adapter.h"
#include "core/data/adapters/primitives/random.h"
#include "core/data/adapters/primitives/sha2.h"
#include "core/data/adapters/storage/google_drive_storage_adapter.h"
#include "core/data/adapters/storage/multi_backup_storage_adapter.h"
#include "core/data/models/bytes.h"
#include "core/usecases/backup_formats.h"
#include "core/usecases/backup_manifest_load_use_case.h"
#include "core/usecases/backup_restore_files.h"
#include "core/usecases/backup_restore_use_case.h"
#include "testing/fake_drive_server.h"
#include "testing/fake_oauth_connection.h"

namespace hollvane {
namespace {

constexpr int64_t kRestoreBenchAccount = 1;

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
    master.Key = bench::BackupBenchKey(0x42);
    master.Epoch = 1;
    album = lib.dir.path() / "restored" / "Pictures";
    if (!lib.ok) {
      Fail("no database");
      return;
    }
    if (!Objects(n)) return;
    drive_server.http().RecordRequests(false);
    ready = true;
  }

  bool Objects(int n) {
    models::BackupManifest m;
    m.Schema = m.Version = 1;
    m.Sequence = 1;
    m.CreatedAt = 1'700'000'000;
    m.KeyEpoch = master.Epoch;
    m.AccountID = kRestoreBenchAccount;
    m.Payload.Albums.push_back({1, album.string(), "Pictures", std::nullopt, ""});
    std::string content(static_cast<size_t>(bench::kBackupBenchBytesPer10k / 10000), '\0');
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    std::string objects_folder;
    for (int i = 0; i < n; ++i) {
      const std::string rel = std::to_string(2000 + i / 500) + "/IMG_" + std::to_string(i) + ".jpg";
      bench::FillBenchPhoto(content, seed);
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
      m.Objects.push_back(o);
      objects.push_back(std::move(o));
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
        {lib.writes, lib.albums, std::make_shared<usecases::BackupRestoreManifestLoadUseCase>(storage, docs), dek,
         storage, lib.fs, lib.clock, nullptr, lib.checked});
  }

  bench::BackupBenchLibrary lib;
  testing::FakeDriveServer drive_server;
  std::shared_ptr<adapters::e2e::IOwnerDocumentAdapter> docs;
  std::shared_ptr<adapters::e2e::IDekAdapter> dek;
  std::shared_ptr<adapters::GoogleDriveStorageAdapter> drive;
  std::shared_ptr<adapters::IBackupStorageAdapter> storage;
  models::MasterKey master;
  std::filesystem::path album;
  models::Bytes manifest;
  std::vector<models::BackupObjectRecord> objects;
  int64_t bytes = 0;
  bool ready = false;
  std::string error;
};

// Throughput, its ratio to the machine's AES-GCM speed, CPU time per photo
// and peak memory of one timed run over `bytes`.
void ReportRestoreRun(benchmark::State& bench, int n, int64_t bytes, double seconds, double cpu, double before) {
  static const double openssl = bench::OpensslAesGcmBytesPerSecond();
  const double mb = 1e6;
  bench.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / mb, benchmark::Counter::kIsRate);
  bench.counters["openssl_MB/s"] = openssl / mb;
  if (openssl > 0 && seconds > 0) bench.counters["ratio_to_openssl"] = static_cast<double>(bytes) / seconds / openssl;
  bench.counters["cpu_s"] = cpu;
  bench.counters["cpu_us/photo"] = cpu / n * 1e6;
  bench.counters["VmHWM_before_MiB"] = before;
  bench.counters["VmHWM_MiB"] = bench::PeakResidentMiB();
  bench.counters["library_MiB"] = static_cast<double>(bytes) / (1 << 20);
}

void BM_FullRestoreIntoAnEmptyFolder(benchmark::State& bench) {
  const int n = static_cast<int>(bench.range(0));
  RestoreBenchSetup setup(n);
  if (!setup.ready) return bench.SkipWithError(setup.error.c_str());
  usecases::BackupRestoreUseCase restore = setup.UseCase();
  const double before = bench::PeakResidentMiB();
  double seconds = 0, cpu = 0;
  for (auto _ : bench) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = bench::ProcessCpuSeconds();
    adapters::e2e::SpanSource reader(setup.manifest);
    usecases::BackupRestoreRequest req;
    req.AccountID = kRestoreBenchAccount;
    req.Keys[setup.master.Epoch] = setup.master.Key;
    req.ManifestReader = &reader;
    usecases::BackupRestoreOutcome out = restore.Execute(Context(), req);
    if (out.Err) return bench.SkipWithError(out.Err.Message().c_str());
    if (out.Stats.DownloadedFiles != n) return bench.SkipWithError("not every photo was restored");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += bench::ProcessCpuSeconds() - cpu_start;
  }
  ReportRestoreRun(bench, n, setup.bytes, seconds, cpu, before);
}

// The transport's share alone: every object fetched through the same
// provider and read to its end, nothing decrypted or written.
void BM_DownloadEveryObjectOnly(benchmark::State& bench) {
  const int n = static_cast<int>(bench.range(0));
  RestoreBenchSetup setup(n);
  if (!setup.ready) return bench.SkipWithError(setup.error.c_str());
  const double before = bench::PeakResidentMiB();
  std::vector<uint8_t> buf(64 * 1024);
  double seconds = 0, cpu = 0;
  for (auto _ : bench) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = bench::ProcessCpuSeconds();
    for (const models::BackupObjectRecord& o : setup.objects) {
      Result<adapters::ClosableByteSource> stream = setup.storage->DownloadObject(Context(), o.ID);
      if (!stream.ok()) return bench.SkipWithError(stream.error().Message().c_str());
      for (;;) {
        Result<size_t> got = (*stream)->Read(buf);
        if (!got.ok()) return bench.SkipWithError(got.error().Message().c_str());
        if (*got == 0) break;
      }
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += bench::ProcessCpuSeconds() - cpu_start;
  }
  ReportRestoreRun(bench, n, setup.bytes, seconds, cpu, before);
}

BENCHMARK(BM_FullRestoreIntoAnEmptyFolder)
    ->Arg(2500)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_DownloadEveryObjectOnly)->Arg(2500)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace hollvane

BENCHMARK_MAIN();
