// Building the restore catalog of a long backup history: 130 stored
// snapshots, of which the 100 newest are read, opened and merged, together
// holding 100 000 distinct files (1 000 new ones in each snapshot).
//
// "from storage" reads every sealed snapshot from the in-memory provider
// first (the catalog the restore browser opens); "kept sources" hands back
// the sealed copies of a previous catalog, as picking a destination does,
// so the time is opening and merging alone. No destination: the disk is not
// touched.
//
// Run: build/bench/backup_restore_catalog_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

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
constexpr int kCatalogBenchPerSnapshot = 1000;

struct CatalogBenchStore {
  std::shared_ptr<testing::MemoryCloudProvider> provider = std::make_shared<testing::MemoryCloudProvider>("gdrive");
  std::shared_ptr<adapters::e2e::IOwnerDocumentAdapter> docs;
  models::MasterKey master;
  std::string error;

  CatalogBenchStore() {
    docs = *adapters::e2e::NewOwnerDocumentAdapter("hollvane", "HLVN", adapters::primitives::SystemRandom());
    for (uint8_t& b : master.Key.mutable_bytes()) b = 0x42;
    master.Epoch = 1;
    std::array<uint8_t, 32> dek{};
    dek[0] = 1;
    for (int s = 1; s <= kCatalogBenchSnapshots; ++s) {
      models::BackupManifest m;
      m.Schema = m.Version = 1;
      m.Sequence = s;
      m.CreatedAt = 1'700'000'000 + s;
      m.KeyEpoch = master.Epoch;
      m.AccountID = kCatalogBenchAccount;
      m.Payload.Albums.push_back({1, "/home/user/Pictures", "Pictures", std::nullopt, ""});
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
        o.Path = "/home/user/Pictures/" + rel;
        o.Sha256 = usecases::BackupFileID("", "", o.ID);  // any 64 hex digits
        o.Size = 2'000'000 + n;
        o.SetKey(models::Key(dek));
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
        {provider, std::make_shared<usecases::BackupRestoreManifestLoadUseCase>(provider, docs),
         adapters::NewFsAdapter(), nullptr, nullptr});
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
  state.counters["files"] = static_cast<double>(catalog.Files.size());
  state.counters["sources"] = static_cast<double>(catalog.Sources.size());
  state.counters["skipped"] = static_cast<double>(catalog.SkippedSources);
}

void BM_RestoreCatalogFromStorage(benchmark::State& state) {
  CatalogBenchStore& store = CatalogBenchShared();
  if (!store.error.empty()) return state.SkipWithError(store.error.c_str());
  usecases::BackupRestoreCatalogUseCase uc = store.UseCase();
  models::BackupRestoreCatalog last;
  for (auto _ : state) {
    Result<models::BackupRestoreCatalog> catalog = uc.Execute(Context::Background(), store.Request());
    if (!catalog.ok()) return state.SkipWithError(catalog.error().Message().c_str());
    last = std::move(*catalog);
  }
  if (last.Files.size() != 100'000) return state.SkipWithError("the catalog lost files");
  ReportCatalog(state, last);
}
BENCHMARK(BM_RestoreCatalogFromStorage)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RestoreCatalogKeptSources(benchmark::State& state) {
  CatalogBenchStore& store = CatalogBenchShared();
  if (!store.error.empty()) return state.SkipWithError(store.error.c_str());
  usecases::BackupRestoreCatalogUseCase uc = store.UseCase();
  Result<models::BackupRestoreCatalog> first = uc.Execute(Context::Background(), store.Request());
  if (!first.ok()) return state.SkipWithError(first.error().Message().c_str());
  usecases::BackupRestoreCatalogRequest req = store.Request();
  req.Sources = first->Sources;
  models::BackupRestoreCatalog last;
  for (auto _ : state) {
    Result<models::BackupRestoreCatalog> catalog = uc.Execute(Context::Background(), req);
    if (!catalog.ok()) return state.SkipWithError(catalog.error().Message().c_str());
    last = std::move(*catalog);
  }
  ReportCatalog(state, last);
}
BENCHMARK(BM_RestoreCatalogKeptSources)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace hollvane

BENCHMARK_MAIN();
