// Speed of removing a large album from the library: the preview and the
// confirmed deletion of an album (or of one folder) holding 10 000 photo
// rows in 100 subfolders, from the library only, on a real database file.
// Each iteration builds the album afresh outside the timed part.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/bench_size.h"
#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/db/sqlite_adapter.h"
#include "core/data/repositories/album_repository.h"
#include "core/data/repositories/library_deletion_repository.h"
#include "core/data/repositories/library_write_repository.h"
#include "core/data/repositories/photo_repository.h"
#include "core/usecases/library/library_item_delete_use_case.h"
#include "core/usecases/library/library_write_use_case.h"
#include "services/desktop/app/migrations/runner.h"
#include "testing/db_fixtures.h"
#include "testing/temp_dir.h"

namespace {

using namespace hollvane;

// Sized decides the real row count, which can differ from the 10000 in the benchmark names; the
// "photos" counter reports the value used.
const int kPhotos = bench::Sized(10000);
constexpr int kFolders = 100;

// A fixed time, so whatever the repositories derive from the clock is the same in each iteration.
class Clock final : public adapters::ITimeAdapter {
 public:
  Time Now() const override { return FromUnixSeconds(1700000000); }
};

// The deletion use cases wired to a real database file and file system. The constructor's order
// matters: the schema must exist before rows are added, and the write use case must exist before
// the checked database that the repositories are built on.
struct Library {
  Library() {
    fs = adapters::NewFsAdapter();
    db = adapters::NewSqliteAdapter(Context(), dir.str() + "/library.db", log.logger(), fs);
    if (!db || migrations::Run(*db, *log)) std::abort();
    writes = std::make_shared<usecases::LibraryWriteUseCase>(
        db->WriteLock(), std::make_shared<repositories::LibraryWriteRepository>(db));
    auto checked = db->WithWriteCheck(writes->AsWriteCheck());
    auto clock = std::make_shared<Clock>();
    deps = usecases::LibraryDeletionDeps{std::make_shared<repositories::AlbumRepository>(checked, db, clock),
                                         std::make_shared<repositories::AlbumSubFoldersRepository>(checked),
                                         std::make_shared<repositories::PhotoRepository>(checked, clock, fs),
                                         fs,
                                         writes,
                                         std::make_shared<repositories::LibraryDeletionRepository>(checked)};
  }
  ~Library() { (void)db->Close(); }

  // An album of kPhotos rows under "all/f<i>", its folder on disk empty.
  int64_t AddAlbum(int n) {
    // The number must be new for each call on one Library, because the id is read back below by
    // this path.
    const std::string path = dir.str() + "/album" + std::to_string(n);
    if (fs->MakeDir(path)) std::abort();
    if (db->Execute(Context(), "INSERT INTO albums (path, title, created_at) VALUES (?, 'A', 'x')", {path})) {
      std::abort();
    }
    int64_t id = 0;
    if (db->Row(Context(), "SELECT id FROM albums WHERE path = ?", {path}, {&id})) std::abort();
    // The parent "all" gets a row of its own, so an album has 101 subfolder rows.
    std::vector<std::vector<adapters::DbValue>> folders = {{id, std::string("all")}};
    std::vector<std::vector<adapters::DbValue>> photos;
    for (int f = 0; f < kFolders; ++f) folders.push_back({id, "all/f" + std::to_string(f)});
    for (int p = 0; p < kPhotos; ++p) {
      // Photos are dealt out in turn: photo 205 becomes all/f5/IMG_205.jpg. With 10 000 photos
      // each folder gets 100. Only rows are made, no image files, and they all carry the same
      // 64-character hash.
      std::string folder = "all/f" + std::to_string(p % kFolders);
      std::string name = "IMG_" + std::to_string(p) + ".jpg";
      photos.push_back({id, folder + "/" + name, folder, name, std::string(64, 'a')});
    }
    if (db->ExecuteBatch(Context(), "INSERT INTO album_subfolders (album_id, rel_path) VALUES (?, ?)", folders) ||
        db->ExecuteBatch(Context(),
                         "INSERT INTO photos (album_id, rel_path, folder, filename, file_hash) VALUES (?, ?, ?, ?, ?)",
                         photos)) {
      std::abort();
    }
    return id;
  }

  // Members are destroyed in reverse order, so the directory, declared first, goes last, after the
  // database whose file lies in it.
  hollvane::testing::TempDir dir;
  hollvane::testing::DbTestLog log;
  std::shared_ptr<adapters::IFsAdapter> fs;
  std::shared_ptr<adapters::SqliteAdapter> db;
  std::shared_ptr<usecases::LibraryWriteUseCase> writes;
  usecases::LibraryDeletionDeps deps;
};

// Times preview and deletion together, since the deletion takes the preview's result as input.
// Both variants cover the same photos: the album is addressed by an empty path, the folder by
// "all", which holds every photo row.
void Remove(benchmark::State& state, bool whole_album) {
  Library lib;
  usecases::LibraryItemDeletePreviewUseCase preview(lib.deps);
  usecases::LibraryItemDeleteUseCase remove(lib.deps);
  int n = 0;
  for (auto _ : state) {
    // Inserting the rows is kept out of the time. The database itself is reused, so each iteration
    // adds a new album to the same file.
    state.PauseTiming();
    int64_t id = lib.AddAlbum(n++);
    models::LibraryItem item{whole_album ? "album" : "folder", id, models::RelPath(whole_album ? "" : "all"), 0, 0};
    state.ResumeTiming();

    Result<usecases::LibraryDeletion> p = preview.Execute(Context(), item);
    if (!p.ok()) {
      state.SkipWithError(p.error().Message().c_str());
      break;
    }
    usecases::LibraryDeletionOutcome out = remove.Execute(Context(), p.value(), false);
    // The count is checked as well as the error, so a deletion that removed only part of the rows
    // cannot pass as a fast one.
    if (out.Err || out.Result.PhotosDeleted != kPhotos) {
      state.SkipWithError(out.Err ? out.Err.Message().c_str() : "not every photo was removed");
      break;
    }
  }
  state.counters["photos"] = kPhotos;
}

void BM_RemoveAlbumOf10000Photos(benchmark::State& state) { Remove(state, true); }
void BM_RemoveFolderOf10000Photos(benchmark::State& state) { Remove(state, false); }

// A fixed iteration count bounds the run: the paused inserts do not count towards measured time,
// so a count chosen by the library from that time could make the whole run much longer.
BENCHMARK(BM_RemoveAlbumOf10000Photos)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RemoveFolderOf10000Photos)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
