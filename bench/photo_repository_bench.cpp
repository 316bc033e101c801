// Photo repository speed against bare SQLite on the same migrated file:
// - adding 100 000 photos one Add per file (each its own write-checked
//   transaction inside a real library write scope), and the way the album
//   scan does it (AddBatch of scan-sized batches in the same scope), beside
//   the same inserts made with one prepared statement in one transaction
//   through the C API;
// - listing an album of 100 000 photos in tree order (ForSubtree of the
//   root), beside the same SELECT stepped through the C API without a sort.
//
// One Add per photo commits once per photo, so on a disk whose fsync is slow
// the commit dominates; the per-row-transaction variant of the bare inserts, at a
// smaller count, shows how much of the gap is the commit and how much the
// repository and its write check.
//
// Run: build/bench/photo_repository_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_size.h"
#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/db/sqlite_adapter.h"
#include "core/data/adapters/time_adapter.h"
#include "core/data/repositories/library_write_repository.h"
#include "core/data/repositories/photo_repository.h"
#include "core/usecases/library/album_scan_use_case.h"
#include "core/usecases/library/library_write_use_case.h"
#include "services/desktop/app/migrations/runner.h"
#include "testing/db_fixtures.h"
#include "testing/temp_dir.h"

namespace hollvane {
namespace {

const int kPhotos = bench::Sized(100000);

class Clock final : public adapters::ITimeAdapter {
 public:
  Time Now() const override { return FromUnixSeconds(1700000000); }
};

std::string RelPathOf(int i) {
  // 100 folders of 1000 photos, two levels deep, like a dated archive.
  return "20" + std::to_string(10 + i / 10000) + "/" + std::to_string(i / 1000 % 10) + "/IMG_" + std::to_string(i) +
         ".jpg";
}

std::string HashOf(int i) {
  char buf[65];
  std::snprintf(buf, sizeof buf, "%064x", i);
  return buf;
}

// A migrated database file with one album, in a fresh temp folder.
struct Library {
  Library() {
    db = adapters::NewSqliteAdapter(Context(), (dir.path() / "library.db").string(), log.logger(), fs);
    if (!db || migrations::Run(*db, *log)) {
      db.reset();
      return;
    }
    writes = std::make_shared<repositories::LibraryWriteRepository>(db);
    scopes = std::make_unique<usecases::LibraryWriteUseCase>(db->WriteLock(), writes);
    checked = db->WithWriteCheck(scopes->AsWriteCheck());
    photos = std::make_unique<repositories::PhotoRepository>(checked, std::make_shared<Clock>(), fs);
    if (db->Execute(Context(),
                    "INSERT INTO albums (path, title, created_at) VALUES ('/archive', 'Archive', '2024-01-01T00:00:00Z')",
                    {})) {
      db.reset();
    }
  }
  ~Library() {
    photos.reset();
    checked.reset();
    if (db) (void)db->Close();
  }
  std::string Path() const { return (dir.path() / "library.db").string(); }

  hollvane::testing::TempDir dir;
  hollvane::testing::DbTestLog log;
  std::shared_ptr<adapters::IFsAdapter> fs = adapters::NewFsAdapter();
  std::shared_ptr<adapters::SqliteAdapter> db;
  std::shared_ptr<repositories::LibraryWriteRepository> writes;
  std::unique_ptr<usecases::LibraryWriteUseCase> scopes;
  std::shared_ptr<adapters::IDbAdapter> checked;
  std::unique_ptr<repositories::PhotoRepository> photos;
};

models::PhotoInfo PhotoOf(int i) {
  models::PhotoInfo p;
  p.AlbumID = 1;
  p.RelPath = models::RelPath(RelPathOf(i));
  p.Filename = p.RelPath.Name();
  p.Width = 4000;
  p.Height = 3000;
  p.FileHash = models::FileHash(HashOf(i));
  return p;
}

// What the scan does: one scope over the album, then one Add per new file.
void BM_AddThroughRepository(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto lib = std::make_unique<Library>();
    if (!lib->db) return state.SkipWithError("no database");
    state.ResumeTiming();
    auto scope = lib->scopes->Execute(Context(), {1}, "");
    if (!scope.ok()) return state.SkipWithError(scope.error().Message().c_str());
    for (int i = 0; i < rows; ++i) {
      auto id = lib->photos->Add(scope.value().ctx, PhotoOf(i));
      if (!id.ok()) return state.SkipWithError(id.error().Message().c_str());
    }
    if (Error err = scope.value().close()) return state.SkipWithError(err.Message().c_str());
    state.PauseTiming();
    lib.reset();
    state.ResumeTiming();
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}

// What the scan does: one scope over the album, then one AddBatch per
// batch of new files.
void BM_AddBatchesThroughRepository(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto lib = std::make_unique<Library>();
    if (!lib->db) return state.SkipWithError("no database");
    state.ResumeTiming();
    auto scope = lib->scopes->Execute(Context(), {1}, "");
    if (!scope.ok()) return state.SkipWithError(scope.error().Message().c_str());
    std::vector<models::PhotoInfo> batch;
    for (int i = 0; i < rows; ++i) {
      batch.push_back(PhotoOf(i));
      if (static_cast<int>(batch.size()) < usecases::kScanCommitEvery && i + 1 < rows) continue;
      auto ids = lib->photos->AddBatch(scope.value().ctx, batch);
      if (!ids.ok()) return state.SkipWithError(ids.error().Message().c_str());
      batch.clear();
    }
    if (Error err = scope.value().close()) return state.SkipWithError(err.Message().c_str());
    state.PauseTiming();
    lib.reset();
    state.ResumeTiming();
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}

bool Ok(sqlite3* db, int rc, benchmark::State& state) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
  state.SkipWithError(sqlite3_errmsg(db));
  return false;
}

// The same rows through one prepared statement on the same kind of file
// (same schema and triggers, WAL, synchronous FULL): in one transaction
// (the floor), or with `per_row` one transaction per row (the scan's commits
// without the repository).
void AddDirect(benchmark::State& state, bool per_row) {
  const int rows = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto lib = std::make_unique<Library>();
    if (!lib->db) return state.SkipWithError("no database");
    const std::string path = lib->Path();
    lib->photos.reset();
    lib->checked.reset();
    (void)lib->db->Close();
    lib->db.reset();
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return state.SkipWithError("open");
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON", nullptr,
                 nullptr, nullptr);
    state.ResumeTiming();
    sqlite3_stmt* stmt = nullptr;
    bool ok = (per_row || Ok(db, sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), state)) &&
              Ok(db,
                 sqlite3_prepare_v2(db,
                                    "INSERT INTO photos (album_id, rel_path, folder, filename, width, height, file_hash,"
                                    " taken_at, scanned_at) VALUES (1, ?, ?, ?, 4000, 3000, ?, NULL,"
                                    " '2023-11-14T22:13:20Z')",
                                    -1, &stmt, nullptr),
                 state);
    for (int i = 0; ok && i < rows; ++i) {
      const std::string rel = RelPathOf(i), hash = HashOf(i);
      const std::string folder = rel.substr(0, rel.rfind('/')), name = rel.substr(rel.rfind('/') + 1);
      if (per_row) ok = Ok(db, sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), state);
      sqlite3_bind_text(stmt, 1, rel.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 2, folder.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 3, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 4, hash.c_str(), -1, SQLITE_TRANSIENT);
      ok = ok && Ok(db, sqlite3_step(stmt), state);
      sqlite3_reset(stmt);
      if (ok && per_row) ok = Ok(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), state);
    }
    sqlite3_finalize(stmt);
    if (ok && !per_row) Ok(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), state);
    state.PauseTiming();
    sqlite3_close(db);
    lib.reset();
    state.ResumeTiming();
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_AddDirectOneTransaction(benchmark::State& state) { AddDirect(state, false); }
void BM_AddDirectTransactionPerRow(benchmark::State& state) { AddDirect(state, true); }

// One library of 100 000 photos shared by both listing benchmarks.
Library& Filled() {
  static Library* lib = [] {
    auto* l = new Library();
    if (!l->db) return l;
    sqlite3* db = nullptr;
    sqlite3_open(l->Path().c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO photos (album_id, rel_path, folder, filename, width, height, file_hash, scanned_at)"
                       " VALUES (1, ?, ?, ?, 4000, 3000, ?, '2023-11-14T22:13:20Z')",
                       -1, &stmt, nullptr);
    // Inserted in a shuffled order so that the engine's order is not the tree order.
    for (int k = 0; k < kPhotos; ++k) {
      const int i = static_cast<int>((static_cast<int64_t>(k) * 7919) % kPhotos);
      const std::string rel = RelPathOf(i), hash = HashOf(i);
      const std::string folder = rel.substr(0, rel.rfind('/')), name = rel.substr(rel.rfind('/') + 1);
      sqlite3_bind_text(stmt, 1, rel.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 2, folder.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 3, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 4, hash.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(stmt);
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return l;
  }();
  return *lib;
}

void BM_ListSubtreeThroughRepository(benchmark::State& state) {
  Library& lib = Filled();
  if (!lib.db) return state.SkipWithError("no database");
  for (auto _ : state) {
    auto got = lib.photos->ForSubtree(Context(), 1, models::RelPath(), consts::kFacesFilterAll);
    if (!got.ok() || got.value().size() != static_cast<size_t>(kPhotos)) return state.SkipWithError("list");
    benchmark::DoNotOptimize(got.value().data());
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kPhotos), benchmark::Counter::kIsIterationInvariantRate);
}

// The same SELECT, every column read, no sort, no records built.
void BM_ListSubtreeBareSqlite(benchmark::State& state) {
  Library& lib = Filled();
  if (!lib.db) return state.SkipWithError("no database");
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(lib.Path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    return state.SkipWithError("open");
  }
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT photos.id, photos.album_id, photos.rel_path, photos.filename, photos.width, photos.height,"
                     " photos.file_hash, photos.taken_at, photos.scanned_at, photos.faces_scanned_at,"
                     " photos.missing_since, albums.path, albums.revision, albums.items_revision"
                     " FROM photos JOIN albums ON albums.id = photos.album_id WHERE photos.album_id = ?",
                     -1, &stmt, nullptr);
  for (auto _ : state) {
    sqlite3_bind_int64(stmt, 1, 1);
    int rows = 0;
    size_t bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int c = 0; c < 14; ++c) {
        if (sqlite3_column_type(stmt, c) == SQLITE_TEXT) {
          bytes += static_cast<size_t>(sqlite3_column_bytes(stmt, c));
          benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
        } else {
          benchmark::DoNotOptimize(sqlite3_column_int64(stmt, c));
        }
      }
      ++rows;
    }
    sqlite3_reset(stmt);
    if (rows != kPhotos) return state.SkipWithError("rows");
    benchmark::DoNotOptimize(bytes);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(kPhotos), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_AddThroughRepository)->Arg(kPhotos)->Arg(bench::Sized(10000))->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_AddBatchesThroughRepository)->Arg(kPhotos)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_AddDirectOneTransaction)->Arg(kPhotos)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_AddDirectTransactionPerRow)->Arg(kPhotos)->Arg(bench::Sized(10000))->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ListSubtreeThroughRepository)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ListSubtreeBareSqlite)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace hollvane

BENCHMARK_MAIN();
