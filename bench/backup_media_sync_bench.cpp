// Backup with nothing changed, beside a bare SELECT of the same rows plus
// one status read per file: a library of 100 000 (and 10 000) photos, each
// a small real file, every one already stored at a connected provider and
// named in the previous manifest. The media sync reads the photo rows,
// checks each file's size and time, names it and finds it stored: it
// uploads nothing. An automatic run tells the library unchanged from the
// snapshot kept since the last run (the newest sealed manifest read and
// hashed, the records and files fingerprinted, the listing checked) and
// stops there; the whole run without that kept snapshot also loads the
// newest snapshot and compares the new one with it, writing nothing.
//
// The provider is the in-memory one behind the real multi-provider adapter,
// so the time is the use case's own and the provider's listing is one call.
// Beside it, the parts it cannot go below: the status read of every photo
// file alone, and the repository's tree-ordered listing alone.
//
// Also here: the peak memory of a first backup of the 100 000 rows (media
// sync and snapshot, to a provider that keeps nothing) above the memory the
// process held at its start, per photo, taken in a process of its own.
//
// Run: build/bench/backup_media_sync_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_size.h"
#include "bench/backup_bench_rig.h"
#include "bench/own_process.h"
#include "core/data/adapters/e2e/dek_adapter.h"
#include "core/data/adapters/e2e/owner_document_adapter.h"
#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/primitives/random.h"
#include "core/data/adapters/primitives/sha2.h"
#include "core/data/adapters/storage/multi_backup_storage_adapter.h"
#include "core/data/models/bytes.h"
#include "core/usecases/backup/backup_manifest_load_use_case.h"
#include "core/usecases/backup/backup_fingerprint.h"
#include "core/usecases/backup/backup_formats.h"
#include "core/usecases/backup/backup_media_sync_use_case.h"
#include "core/usecases/backup/backup_unchanged_use_case.h"
#include "testing/memory_cloud_provider.h"

namespace hollvane {
namespace {

std::string SyncBenchRel(int i) { return std::to_string(2000 + i / 1000) + "/IMG_" + std::to_string(i) + ".jpg"; }

// One album of `n` photo files, recorded with their hashes, and the records
// a previous backup stored for them.
struct SyncLibrary {
  explicit SyncLibrary(int n) {
    album = lib.dir.path() / "album";
    if (!lib.ok) return;

    bench::BenchPhotoRows rows(Path(), album.string());
    auto names = usecases::BackupObjectNamer(adapters::e2e::ObjectIDAdapter(), name_key);
    for (int i = 0; i < n; ++i) {
      const std::string rel = SyncBenchRel(i), content = "photo " + std::to_string(i);
      std::filesystem::create_directories((album / rel).parent_path());
      lib.dir.Write("album/" + rel, content);
      std::string hash = models::HexLower(adapters::primitives::Sha256(models::TextBytes(content)));
      rows.Add(rel, hash);
      models::BackupObjectRecord r;
      r.ID = usecases::BackupObjectID(*names, hash);
      r.Path = (album / rel).string();
      r.SetKey(bench::BackupBenchKey(static_cast<uint8_t>(i)));
      r.Size = static_cast<int64_t>(content.size());
      r.Sha256 = hash;
      r.MimeType = "image";
      provider->objects[r.ID] = "";
      existing[r.ID] = std::move(r);
    }
    ready = true;
  }
  std::string Path() const { return lib.Path(); }

  bench::BackupBenchLibrary lib;
  std::filesystem::path album;
  bool ready = false;
  std::shared_ptr<hollvane::testing::MemoryCloudProvider> provider =
      std::make_shared<hollvane::testing::MemoryCloudProvider>("gdrive");
  models::Key name_key = bench::BackupBenchKey(0x4e);
  std::map<std::string, models::BackupObjectRecord> existing;
};

// The media sync over the library's provider; nothing is uploaded, so
// nothing is journalled.
usecases::BackupMediaSyncUseCase Sync(SyncLibrary& lib) {
  auto random = adapters::primitives::SystemRandom();
  return usecases::BackupMediaSyncUseCase(
      {usecases::BackupMediaJournal{}, lib.lib.albums, lib.lib.photos,
       *adapters::e2e::NewDekAdapter("hollvane", "HLVN", random, adapters::e2e::NewOsAtomicFS()),
       std::make_shared<adapters::e2e::ObjectIDAdapter>(),
       adapters::NewMultiBackupStorageAdapter({lib.provider}), lib.lib.fs});
}

SyncLibrary& Library(int n) {
  static std::map<int, std::unique_ptr<SyncLibrary>> made;
  auto& slot = made[n];
  if (!slot) slot = std::make_unique<SyncLibrary>(n);
  return *slot;
}

// The floor of an unchanged run, measured as one: the photo rows through
// the C API, and one stat() of each file as the rows come.
double SelectAndStatSeconds(SyncLibrary& lib, int n) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(lib.Path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return -1;
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT photos.id, photos.rel_path, photos.filename, photos.file_hash, photos.missing_since,"
                     " albums.path FROM photos JOIN albums ON albums.id = photos.album_id",
                     -1, &stmt, nullptr);
  const auto start = std::chrono::steady_clock::now();
  int rows = 0, seen = 0;
  std::string path;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    path.assign(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 5)));
    path += '/';
    path += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    for (int c = 2; c < 5; ++c) benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
    struct stat st{};
    seen += ::stat(path.c_str(), &st) == 0;
    ++rows;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows == n && seen == n ? seconds : -1;
}

// An automatic run's work up to knowing the library unchanged, as the
// presenter does it: the manifest listing, the newest sealed bytes read and
// hashed, and the check against the snapshot kept since the last run.
Result<bool> UnchangedAutomaticRun(usecases::IBackupUnchangedUseCase& check, adapters::IBackupStorageAdapter& storage,
                                   const usecases::BackupKeys& keys) {
  std::vector<adapters::BackupManifestInfo> infos;
  HV_RETURN_IF_ERROR(storage.ListManifests(Context(), infos));
  HV_ASSIGN_OR_RETURN(adapters::LatestManifest newest, storage.GetLatestManifest(Context()));
  HV_ASSIGN_OR_RETURN(models::Bytes sealed, usecases::ReadSealedManifest(*newest.Stream));
  usecases::BackupUnchangedRequest req;
  req.Keys = keys;
  req.NewestSequence = newest.Sequence;
  req.NewestSealed = usecases::SealedManifestDigest(sealed);
  HV_ASSIGN_OR_RETURN(usecases::BackupUnchangedResult r, check.Execute(Context(), req));
  return r.Unchanged;
}

// The unchanged backup beside its floor, in six alternating rounds of one
// run each, reported as medians with their range: the floor, the media
// sync alone, the automatic run as the program makes it (told unchanged
// against the snapshot it kept), and the whole run that a computer without
// that record makes (the newest snapshot loaded, the sync, the new snapshot
// compared and not written).
void BM_UnchangedBackupBesideItsFloor(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  SyncLibrary& lib = Library(n);
  if (!lib.ready) return state.SkipWithError("no database");
  auto storage = adapters::NewMultiBackupStorageAdapter({lib.provider});
  bench::BenchBackupRun run(lib.lib, storage);
  // The snapshot an earlier run stored, with the files' times as they are.
  models::BackupManifest earlier;
  earlier.Objects.reserve(lib.existing.size());
  for (const auto& [id, record] : lib.existing) earlier.Objects.push_back(record);
  Result<bench::BenchBackupRun::Outcome> stored = run.Run(Context(), earlier);
  if (!stored.ok()) return state.SkipWithError(stored.error().Message().c_str());
  usecases::BackupRestoreManifestLoadUseCase loader(storage, run.Docs());
  usecases::BackupUnchangedUseCase check({lib.lib.state,
                                          {lib.lib.albums, lib.lib.photos, lib.lib.faces, lib.lib.people,
                                           lib.lib.rejections},
                                          lib.lib.fs,
                                          std::make_shared<adapters::e2e::ObjectIDAdapter>(),
                                          storage});
  if (Error err = check.Remember(Context(), run.Keys(), stored->snapshot.Manifest, stored->snapshot.SealedSha256))
    return state.SkipWithError(err.Message().c_str());

  // Each ratio is taken within its round, against the floor measured just
  // before it, so that a change in the machine's load moves both.
  constexpr int kRounds = 6;
  bench::RoundFigures floor, sync, automatic, whole, sync_ratio, automatic_ratio, whole_ratio;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      const double f = SelectAndStatSeconds(lib, n);
      if (f < 0) return state.SkipWithError("floor");
      floor.Add(f);

      usecases::BackupMediaSyncRequest req;
      req.Keys = run.Keys();
      req.NK = run.Keys().Name;
      for (const auto& o : stored->snapshot.Manifest.Objects) req.ExistingObjects[o.ID] = o;
      const auto timed = std::chrono::steady_clock::now();
      Result<usecases::BackupMediaSyncResult> r = Sync(lib).Execute(Context(), req);
      if (!r.ok() || r->UploadedFiles != 0) return state.SkipWithError("the media sync uploaded");
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - timed).count();
      sync.Add(s);
      sync_ratio.Add(s / f);

      const auto checked = std::chrono::steady_clock::now();
      Result<bool> unchanged = UnchangedAutomaticRun(check, *storage, run.Keys());
      if (!unchanged.ok() || !*unchanged) return state.SkipWithError("the unchanged library was not told so");
      const double a = std::chrono::duration<double>(std::chrono::steady_clock::now() - checked).count();
      automatic.Add(a);
      automatic_ratio.Add(a / f);

      const auto start = std::chrono::steady_clock::now();
      usecases::BackupRestoreManifestLoadRequest load;
      load.AccountID = run.Keys().AccountID;
      load.Keys = run.Keys().Epochs;
      Result<models::BackupManifest> latest = loader.Execute(Context(), load);
      if (!latest.ok()) return state.SkipWithError(latest.error().Message().c_str());
      Result<bench::BenchBackupRun::Outcome> again = run.Run(Context(), std::move(*latest));
      if (!again.ok() || !again->snapshot.Skipped) return state.SkipWithError("the unchanged run wrote a snapshot");
      const double w = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      whole.Add(w);
      whole_ratio.Add(w / f);
      std::printf("  %d photos, round %d: floor %.3f s, media sync %.3f s (%.2fx), automatic run %.3f s (%.2fx),"
                  " whole run without the kept snapshot %.3f s (%.2fx) (%s)\n",
                  n, round + 1, f, s, s / f, a, a / f, w, w / f, bench::MachineLoad().c_str());
    }
  }
  std::printf("  %d photos, %d rounds: floor %s s; automatic run %s s, %s x the floor (bound 2x); media sync %s x;"
              " whole run without the kept snapshot %s x\n",
              n, kRounds, floor.Text().c_str(), automatic.Text().c_str(), automatic_ratio.Text("%.2f").c_str(),
              sync_ratio.Text("%.2f").c_str(), whole_ratio.Text("%.2f").c_str());
  state.counters["floor_s"] = floor.Median();
  state.counters["media_sync_s"] = sync.Median();
  state.counters["automatic_run_s"] = automatic.Median();
  state.counters["whole_run_s"] = whole.Median();
  state.counters["sync_to_floor"] = sync_ratio.Median();
  state.counters["automatic_to_floor"] = automatic_ratio.Median();
  state.counters["automatic_to_floor_min"] = automatic_ratio.Min();
  state.counters["automatic_to_floor_max"] = automatic_ratio.Max();
  state.counters["whole_to_floor"] = whole_ratio.Median();
}

// A first backup of every row: peak memory above the start, per photo.
// Measured in a process of its own (bench/own_process.h), where the library
// is made and its making's garbage handed back before the backup starts.
void FirstBackupPeakMemoryHere(benchmark::State& state, int n) {
  SyncLibrary& lib = Library(n);
  if (!lib.ready) return state.SkipWithError("no database");
  auto empty = std::make_shared<hollvane::testing::MemoryCloudProvider>("gdrive");
  empty->keep_objects = false;
  bench::BenchBackupRun run(lib.lib, adapters::NewMultiBackupStorageAdapter({empty}));
  lib.existing.clear();  // another benchmark's records, not this run's
  for (auto _ : state) {
    if (Error err = lib.lib.db->Execute(Context(), "DELETE FROM app_state", {})) return state.SkipWithError("journal");
    const bool reset = bench::StartPeakHere();
    const double before = bench::ResidentMiB();
    const auto start = std::chrono::steady_clock::now();
    Result<bench::BenchBackupRun::Outcome> r = run.Run(Context());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!r.ok()) return state.SkipWithError(r.error().Message().c_str());
    if (r->synced.UploadedFiles != n) return state.SkipWithError("not every photo was uploaded");
    bench::ReportToParent("start_MiB", before);
    bench::ReportToParent("peak_MiB", bench::PeakResidentMiB());
    bench::ReportToParent("peak_reset", reset ? 1 : 0);
    bench::ReportToParent("sealed_MiB", static_cast<double>(r->snapshot.SealedBytesLen) / (1 << 20));
    bench::ReportToParent("seconds", seconds);
  }
}

void BM_FirstBackupPeakMemory(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  if (bench::InOwnProcess()) return FirstBackupPeakMemoryHere(state, n);
  for (auto _ : state) {
    auto got = bench::RunInOwnProcess("^BM_FirstBackupPeakMemory/" + std::to_string(n) + "/");
    if (!got || !got->count("peak_MiB")) return state.SkipWithError("the run of its own failed");
    std::map<std::string, double>& f = *got;
    for (const auto& [name, value] : f) state.counters[name] = value;
    state.counters["KiB/photo_above_start"] = (f["peak_MiB"] - f["start_MiB"]) * 1024.0 / n;
    std::printf("  first backup of %d rows: %.1f s, %.1f MiB at the start, peak %.1f MiB, %.2f KiB a photo (%s)\n",
                n, f["seconds"], f["start_MiB"], f["peak_MiB"], state.counters["KiB/photo_above_start"].value,
                bench::MachineLoad().c_str());
  }
}

void BM_MediaSyncNothingChanged(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  SyncLibrary& lib = Library(n);
  if (!lib.ready) return state.SkipWithError("no database");
  usecases::BackupMediaSyncUseCase sync = Sync(lib);
  usecases::BackupMediaSyncRequest req;
  req.Keys.AccountID = 1;
  req.Keys.Master = {bench::BackupBenchKey(1), 1};
  req.Keys.Epochs[1] = bench::BackupBenchKey(1);
  req.NK = lib.name_key;
  req.ExistingObjects = lib.existing;
  for (auto _ : state) {
    Result<usecases::BackupMediaSyncResult> r = sync.Execute(Context(), req);
    if (!r.ok()) return state.SkipWithError(r.error().Message().c_str());
    if (r->SkippedFiles != n || r->UploadedFiles != 0) return state.SkipWithError("something was uploaded");
    benchmark::DoNotOptimize(r->Objects.data());
  }
  state.counters["photos/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}

// The photo rows the sync reads, through the C API: no records, no files.
void BM_BareSelectOfThePhotos(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  SyncLibrary& lib = Library(n);
  if (!lib.ready) return state.SkipWithError("no database");
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(lib.Path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    return state.SkipWithError("open");
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT photos.id, photos.rel_path, photos.filename, photos.file_hash, photos.missing_since,"
                     " albums.path FROM photos JOIN albums ON albums.id = photos.album_id WHERE photos.album_id = 1",
                     -1, &stmt, nullptr);
  for (auto _ : state) {
    int rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int c = 0; c < 6; ++c) benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
      ++rows;
    }
    sqlite3_reset(stmt);
    if (rows != n) return state.SkipWithError("rows");
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  state.counters["photos/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}

// The floor of the per-file check: one status read of every photo file,
// folder by folder as the sync reads them, and nothing else.
void BM_StatusOfEveryPhotoFile(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  SyncLibrary& lib = Library(n);
  if (!lib.ready) return state.SkipWithError("no database");
  std::vector<std::string> paths;
  for (int i = 0; i < n; ++i) paths.push_back((lib.album / SyncBenchRel(i)).string());
  const std::vector<std::string_view> views(paths.begin(), paths.end());
  for (auto _ : state) {
    std::vector<models::FileFacts> facts = lib.lib.fs->FactsOf(views);
    if (facts.size() != views.size() || !facts.back().Known()) return state.SkipWithError("status");
    benchmark::DoNotOptimize(facts.data());
  }
  state.counters["photos/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}

// The photo listing the sync starts from, through the repository.
void BM_PhotoListingInTreeOrder(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  SyncLibrary& lib = Library(n);
  if (!lib.ready) return state.SkipWithError("no database");
  for (auto _ : state) {
    auto listed = lib.lib.photos->PresentFiles(Context(), 1);
    if (!listed.ok() || static_cast<int>(listed->size()) != n) return state.SkipWithError("listing");
    benchmark::DoNotOptimize(listed->data());
  }
  state.counters["photos/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_UnchangedBackupBesideItsFloor)->Arg(bench::Sized(10000))->Arg(bench::Sized(100000))->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_FirstBackupPeakMemory)->Arg(bench::Sized(100000))->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_MediaSyncNothingChanged)->Arg(bench::Sized(10000))->Arg(bench::Sized(100000))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareSelectOfThePhotos)->Arg(bench::Sized(10000))->Arg(bench::Sized(100000))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StatusOfEveryPhotoFile)->Arg(bench::Sized(10000))->Arg(bench::Sized(100000))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PhotoListingInTreeOrder)->Arg(bench::Sized(10000))->Arg(bench::Sized(100000))->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace hollvane

BENCHMARK_MAIN();
