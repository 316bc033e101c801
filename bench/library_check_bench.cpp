// The checks of the library database at start (DatabaseHealth) over a
// migrated library of 10 000 and 100 000 photos with 1.5 faces each (a
// 512-byte embedding per face), as the program runs them:
//
//   BM_LibraryCheckWarm  the quick check (SQLite's quick_check of every
//                        page), which writes wait for, on the check's own
//                        thread while the start screen is shown; the file
//                        in the page cache (a second start)
//   BM_LibraryCheckCold  the same with the file dropped from the page cache
//                        first (posix_fadvise DONTNEED), as after a reboot
//   BM_LibraryCheckAfterUncleanEnd
//                        the look at a -wal a killed run left beside the
//                        file, before the first connection opens: its
//                        stamps and the full integrity_check through it;
//                        the start waits for all of it (warm)
//
// Counters: db_mb, the size of the database file; full_ms (Warm, Cold),
// the full integrity_check that follows the quick one on the same thread
// while the program goes on, which nothing at the start waits for.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "bench/bench_size.h"
#include "core/data/adapters/db/db_health.h"
#include "core/data/adapters/db/library_stamp.h"
#include "services/desktop/app/container.h"
#include "services/desktop/app/migrations/runner.h"
#include "testing/db_fixtures.h"
#include "testing/temp_dir.h"

namespace hollvane::app {
namespace {

// A migrated database of one album with `photos` photos and half as many
// again faces, built once per size for the whole run.
const std::string& CheckedLibrary(int photos) {
  static testing::TempDir dir;
  static std::map<int, std::string> built;
  if (auto it = built.find(photos); it != built.end()) return it->second;
  const std::string path = (dir.path() / ("library-" + std::to_string(photos) + ".db")).string();
  {
    testing::DbTestLog log;
    Container c(Context::Background(), path);
    auto db = c.BuildDB();
    if (!db || migrations::Run(*db, *log)) return built[photos] = "";
    (void)db->Close();
  }
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  const std::string n = std::to_string(photos);
  const std::string script =
      "BEGIN;"
      "INSERT INTO albums (id, path, title, created_at) VALUES (1, '/photos/Album', 'Album', '2026-01-01T00:00:00Z');"
      "WITH RECURSIVE i(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM i WHERE k + 1 < " + n + ") "
      "INSERT INTO photos (album_id, rel_path, filename, width, height, file_hash, scanned_at) "
      "SELECT 1, '2026/' || (k / 500) || '/IMG_' || k || '.jpg', 'IMG_' || k || '.jpg', 4000, 3000, "
      "printf('%064d', k), '2026-01-01T00:00:00Z' FROM i;"
      "WITH RECURSIVE i(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM i WHERE k + 1 < " + n + " * 3 / 2) "
      "INSERT INTO faces (photo_id, x, y, w, h, embedding, created_at) "
      "SELECT 1 + k % " + n + ", 10, 20, 100, 120, randomblob(512), '2026-01-01T00:00:00Z' FROM i;"
      "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);";
  char* err = nullptr;
  if (sqlite3_exec(db, script.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "library: %s\n", err ? err : "?");
    sqlite3_free(err);
    sqlite3_close(db);
    return built[photos] = "";
  }
  sqlite3_close(db);
  return built[photos] = path;
}

void DropFromPageCache(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// A copy of the library of `photos` photos with what a run killed after
// its last commit leaves beside it: a -wal of a hundred new photos, stamped
// as the program stamps it, never copied into the file.
const std::string& LeftoverWalLibrary(int photos) {
  static testing::TempDir dir;
  static std::map<int, std::string> built;
  if (auto it = built.find(photos); it != built.end()) return it->second;
  const std::string& sound = CheckedLibrary(photos);
  if (sound.empty()) return built[photos] = "";
  const std::string path = (dir.path() / ("unclean-" + std::to_string(photos) + ".db")).string();
  std::filesystem::copy_file(sound, path);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  const char* script =
      "WITH RECURSIVE i(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM i WHERE k + 1 < 100) "
      "INSERT INTO photos (album_id, rel_path, filename, width, height, file_hash, scanned_at) "
      "SELECT 1, 'new/IMG_' || k || '.jpg', 'IMG_' || k || '.jpg', 4000, 3000, printf('%064d', k + 10000000), "
      "'2026-01-02T00:00:00Z' FROM i;";
  const bool written = sqlite3_exec(db, script, nullptr, nullptr, nullptr) == SQLITE_OK &&
                       adapters::sqlite::WriteLibraryStamp(
                           db, adapters::sqlite::ReadWalHeader(path + "-wal").salts) == SQLITE_OK;
  sqlite3_close(db);
  return built[photos] = written ? path : "";
}

void RunCheck(benchmark::State& state, bool cold) {
  const std::string& path = CheckedLibrary(static_cast<int>(state.range(0)));
  if (path.empty()) {
    state.SkipWithError("the library could not be built");
    return;
  }
  struct stat st {};
  ::stat(path.c_str(), &st);
  double full_seconds = 0;
  for (auto _ : state) {
    if (cold) DropFromPageCache(path);
    const auto began = std::chrono::steady_clock::now();
    adapters::DatabaseHealth health(path, nullptr);
    health.StartCheck();
    Error verdict = health.AwaitWritable(Context::Background());
    const auto writable = std::chrono::steady_clock::now();
    if (!verdict) verdict = health.AwaitChecked(Context::Background());
    const auto checked = std::chrono::steady_clock::now();
    if (verdict || !health.Verified()) {
      state.SkipWithError(("the sound library was not verified: " + verdict.Message()).c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(writable - began).count());
    full_seconds += std::chrono::duration<double>(checked - writable).count();
  }
  state.counters["db_mb"] = static_cast<double>(st.st_size) / (1 << 20);
  state.counters["full_ms"] = 1000 * full_seconds / static_cast<double>(state.iterations());
}

void BM_LibraryCheckWarm(benchmark::State& state) { RunCheck(state, false); }
void BM_LibraryCheckCold(benchmark::State& state) { RunCheck(state, true); }

void BM_LibraryCheckAfterUncleanEnd(benchmark::State& state) {
  const std::string& path = LeftoverWalLibrary(static_cast<int>(state.range(0)));
  if (path.empty()) {
    state.SkipWithError("the library with its -wal could not be built");
    return;
  }
  struct stat st {};
  ::stat(path.c_str(), &st);
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    adapters::DatabaseHealth health(path, nullptr, /*guarded=*/true);
    const bool settled = health.CheckLeftoverWal();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    if (!settled || health.Damage() || !health.Verified()) {
      state.SkipWithError(("the -wal was not judged sound: " + health.Damage().Message()).c_str());
      return;
    }
    state.SetIterationTime(took.count());
  }
  state.counters["db_mb"] = static_cast<double>(st.st_size) / (1 << 20);
}

BENCHMARK(BM_LibraryCheckWarm)->Arg(bench::Sized(10000))->Arg(bench::Sized(100000))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryCheckCold)->Arg(bench::Sized(10000))->Arg(bench::Sized(100000))->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryCheckAfterUncleanEnd)->Arg(bench::Sized(10000))->Arg(bench::Sized(100000))->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hollvane::app

BENCHMARK_MAIN();
