// Building the restore catalog of a long backup history: 130 stored
// snapshots, of which the 100 newest are read, opened and merged, together
// holding 100 000 distinct files (1 000 new ones in each snapshot), of an
// album that the library still holds whole: a migrated library database
// records every photo, and every file is on disk, so each file's place is
// looked up and its content checked against the library's record.
//
// "from storage" reads every sealed snapshot from the in-memory provider
// first (the catalog the restore browser opens), timed beside its floor:
// the same 100 snapshots read and opened into their records alone, rounds
// of the two taken in turn; "kept sources" hands back
// the sealed copies of a previous catalog, as picking a destination does,
// so the time is opening, merging and the library check alone; "into a
// folder" also places every album in a new destination folder and looks
// up each file's place there.
//
// Run: build/bench/backup_restore_catalog_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "bench/backup_bench_rig.h"
#include "bench/bench_size.h"
#include "bench/rounds.h"
#include "core/data/adapters/e2e/owner_document_adapter.h"
#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/primitives/random.h"
#include "core/data/models/account.h"
#include "core/usecases/backup/backup_formats.h"
#include "core/usecases/backup/backup_manifest_load_use_case.h"
#include "core/usecases/backup/backup_restore_catalog_use_case.h"
#include "core/usecases/backup/backup_restore_files.h"
#include "testing/memory_cloud_provider.h"

namespace hollvane {
namespace {

constexpr int64_t kCatalogBenchAccount = 7;
constexpr int kCatalogBenchSnapshots = 130;
const int kCatalogBenchPerSnapshot = bench::Sized(1000);
constexpr int kCatalogBenchRead = 100;  // the newest snapshots the catalog reads
constexpr int kCatalogBenchRounds = 5;

struct CatalogBenchStore {
  std::shared_ptr<testing::MemoryCloudProvider> provider = std::make_shared<testing::MemoryCloudProvider>("gdrive");
  std::shared_ptr<adapters::e2e::IOwnerDocumentAdapter> docs;
  models::MasterKey master;
  bench::BackupBenchLibrary library;
  std::string album;  // the album folder, every photo in it on disk
  std::string error;

  CatalogBenchStore() {
    if (!library.ok) {
      error = "the library database could not be made";
      return;
    }
    album = (library.dir.path() / "Pictures").string();
    docs = *adapters::e2e::NewOwnerDocumentAdapter("hollvane", "HLVN", adapters::primitives::SystemRandom());
    for (uint8_t& b : master.Key.mutable_bytes()) b = 0x42;
    master.Epoch = 1;
    std::array<uint8_t, 32> dek{};
    dek[0] = 1;
    auto rows = std::make_unique<bench::BenchPhotoRows>(library.Path(), album);
    for (int s = 1; s <= kCatalogBenchSnapshots; ++s) {
      models::BackupManifest m;
      m.Schema = m.Version = 1;
      m.Sequence = s;
      m.CreatedAt = 1'700'000'000 + s;
      m.KeyEpoch = master.Epoch;
      m.AccountID = kCatalogBenchAccount;
      m.Payload.Albums.push_back({1, album, "Pictures", std::nullopt, ""});
      for (int i = 0; i < kCatalogBenchPerSnapshot; ++i) {
        const int n = s * kCatalogBenchPerSnapshot + i;
        const std::string rel = std::to_string(2000 + n / 5000) + "/IMG_" + std::to_string(n) + ".jpg";
        models::BackupPhotoInfo p;
        p.ID = n;
        p.AlbumID = 1;
        p.RelPath = rel;
        p.Filename = "IMG_" + std::to_string(n) + ".jpg";
        m.Payload.Photos.push_back(p);
        models::BackupObjectRecord o;
        o.ID = "obj" + std::to_string(n);
        o.Path = album + "/" + rel;
        o.Sha256 = usecases::BackupFileID("", "", o.ID);  // any 64 hex digits
        o.Size = 2'000'000 + n;
        o.SetKey(models::Key(dek));
        // The newest 100 snapshots' photos are in the library: recorded
        // (without facts, as older rows are) and on disk.
        if (s > kCatalogBenchSnapshots - kCatalogBenchRead) {
          rows->Add(rel, o.Sha256);
          std::filesystem::create_directories(std::filesystem::path(o.Path).parent_path());
          const int fd = ::open(o.Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
          if (fd < 0) {
            error = "cannot make " + o.Path;
            return;
          }
          ::close(fd);
        }
        m.Objects.push_back(std::move(o));
        provider->objects[m.Objects.back().ID] = "";
      }
      Result<models::Bytes> sealed = usecases::SealManifest(*docs, m, master);
      if (!sealed.ok()) {
        error = sealed.error().Message();
        return;
      }
      provider->manifests.push_back({"m" + std::to_string(s), s, std::string(sealed->begin(), sealed->end()), {}});
    }
  }

  usecases::BackupRestoreCatalogUseCase UseCase() {
    return usecases::BackupRestoreCatalogUseCase(
        {provider, std::make_shared<usecases::BackupRestoreManifestLoadUseCase>(provider, docs), library.fs,
         library.albums, library.photos});
  }
  usecases::BackupRestoreCatalogRequest Request() {
    usecases::BackupRestoreCatalogRequest req;
    req.AccountID = kCatalogBenchAccount;
    req.Keys[master.Epoch] = master.Key;
    return req;
  }
};

CatalogBenchStore& CatalogBenchShared() {
  static CatalogBenchStore store;
  return store;
}

void ReportCatalog(benchmark::State& state, const models::BackupRestoreCatalog& catalog) {
  int64_t held = 0;
  for (const auto& f : catalog.Files) held += f.InLibrary ? 1 : 0;
  state.counters["files"] = static_cast<double>(catalog.Files.size());
  state.counters["in_library"] = static_cast<double>(held);
  state.counters["sources"] = static_cast<double>(catalog.Sources.size());
  state.counters["skipped"] = static_cast<double>(catalog.SkippedSources);
}

// The catalog once an iteration; false, with the benchmark skipped, when
// one fails.
bool TimeCatalog(benchmark::State& state, usecases::BackupRestoreCatalogUseCase& uc,
                 const usecases::BackupRestoreCatalogRequest& req, models::BackupRestoreCatalog& last) {
  for (auto _ : state) {
    Result<models::BackupRestoreCatalog> catalog = uc.Execute(Context::Background(), req);
    if (!catalog.ok()) {
      state.SkipWithError(catalog.error().Message().c_str());
      return false;
    }
    last = std::move(*catalog);
  }
  return true;
}

// The request of a browser opened again: with the sources a first catalog
// read, or nothing (the benchmark skipped) when that one fails.
std::optional<usecases::BackupRestoreCatalogRequest> KeptSourcesRequest(benchmark::State& state,
                                                                        CatalogBenchStore& store,
                                                                        usecases::BackupRestoreCatalogUseCase& uc) {
  Result<models::BackupRestoreCatalog> first = uc.Execute(Context::Background(), store.Request());
  if (!first.ok()) {
    state.SkipWithError(first.error().Message().c_str());
    return std::nullopt;
  }
  usecases::BackupRestoreCatalogRequest req = store.Request();
  req.Sources = first->Sources;
  return req;
}

// The floor of a catalog read from storage: the snapshots it reads, each
// read from the provider and opened into its records, nothing merged or
// checked. False when one does not open.
bool ReadSnapshotsAlone(CatalogBenchStore& store) {
  const std::map<uint32_t, models::Key> keys{{store.master.Epoch, store.master.Key}};
  const auto& stored = store.provider->manifests;
  for (std::size_t i = stored.size() - kCatalogBenchRead; i < stored.size(); ++i) {
    const models::Bytes sealed(stored[i].Data.begin(), stored[i].Data.end());
    Result<models::BackupManifest> m = usecases::OpenManifest(*store.docs, sealed, keys);
    if (!m.ok()) return false;
    benchmark::DoNotOptimize(m->Objects.data());
  }
  return true;
}

void BM_RestoreCatalogFromStorage(benchmark::State& state) {
  CatalogBenchStore& store = CatalogBenchShared();
  if (!store.error.empty()) return state.SkipWithError(store.error.c_str());
  usecases::BackupRestoreCatalogUseCase uc = store.UseCase();
  models::BackupRestoreCatalog last;
  bench::Rounds catalog, floor;
  for (auto _ : state) {
    for (int r = 0; r < kCatalogBenchRounds; ++r) {
      bool ok = false;
      catalog.Add(bench::Seconds([&] {
        Result<models::BackupRestoreCatalog> got = uc.Execute(Context::Background(), store.Request());
        if ((ok = got.ok())) last = std::move(*got);
      }));
      if (!ok) return state.SkipWithError("the catalog failed");
      floor.Add(bench::Seconds([&] { ok = ReadSnapshotsAlone(store); }));
      if (!ok) return state.SkipWithError("a snapshot did not open");
    }
  }
  const std::size_t files = static_cast<std::size_t>(kCatalogBenchRead) * kCatalogBenchPerSnapshot;
  if (last.Files.size() != files) return state.SkipWithError("the catalog lost files");
  for (const auto& f : last.Files)
    if (!f.InLibrary) return state.SkipWithError("a photo the library holds was not found there");
  ReportCatalog(state, last);
  catalog.Report(state, "catalog_s");
  floor.Report(state, "snapshots_alone_s");
  state.counters["catalog_to_floor"] = catalog.Median() / floor.Median();
  std::printf("  catalog of %zu files from storage: %s s; reading the %d snapshots alone: %s s; ratio %.2f\n",
              files, catalog.Text().c_str(), kCatalogBenchRead, floor.Text().c_str(),
              catalog.Median() / floor.Median());
}
BENCHMARK(BM_RestoreCatalogFromStorage)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_RestoreCatalogKeptSources(benchmark::State& state) {
  CatalogBenchStore& store = CatalogBenchShared();
  if (!store.error.empty()) return state.SkipWithError(store.error.c_str());
  usecases::BackupRestoreCatalogUseCase uc = store.UseCase();
  std::optional<usecases::BackupRestoreCatalogRequest> req = KeptSourcesRequest(state, store, uc);
  models::BackupRestoreCatalog last;
  if (!req || !TimeCatalog(state, uc, *req, last)) return;
  ReportCatalog(state, last);
}
BENCHMARK(BM_RestoreCatalogKeptSources)->Unit(benchmark::kMillisecond)->Iterations(3);

// As the browser after a folder is chosen: the albums placed there and each
// file's target looked up on disk.
void BM_RestoreCatalogIntoAFolder(benchmark::State& state) {
  CatalogBenchStore& store = CatalogBenchShared();
  if (!store.error.empty()) return state.SkipWithError(store.error.c_str());
  usecases::BackupRestoreCatalogUseCase uc = store.UseCase();
  std::optional<usecases::BackupRestoreCatalogRequest> req = KeptSourcesRequest(state, store, uc);
  if (!req) return;
  req->Destination = (store.library.dir.path() / "Hollvane Restored").string();
  models::BackupRestoreCatalog last;
  if (!TimeCatalog(state, uc, *req, last)) return;
  if (last.Albums.size() != 1) return state.SkipWithError("the album was not placed");
  ReportCatalog(state, last);
}
BENCHMARK(BM_RestoreCatalogIntoAFolder)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace hollvane

BENCHMARK_MAIN();
