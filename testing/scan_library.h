// The album scan over real components, for tests and benchmarks: a migrated
// SQLite file, the write scope use case and write-checked adapter, every
// library repository, the real file-system and image adapters and, when
// asked, the real face detector over the generated test models.
//
// Header only, so that the testing library keeps depending on core/lib alone.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "core/data/adapters/embedding_serializer_adapter.h"
#include "core/data/adapters/facedetector/onnx/face_detector_adapter.h"
#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/image_adapter.h"
#include "core/data/adapters/db/sqlite_adapter.h"
#include "core/data/adapters/time_adapter.h"
#include "core/data/models/face_model_info.h"
#include "core/data/repositories/album_repository.h"
#include "core/data/repositories/face_repository.h"
#include "core/data/repositories/library_deletion_repository.h"
#include "core/data/repositories/library_move_repository.h"
#include "core/data/repositories/library_write_repository.h"
#include "core/data/repositories/photo_repository.h"
#include "core/usecases/library/album_rescan_all_use_case.h"
#include "core/usecases/library/album_scan_use_case.h"
#include "core/usecases/library/check_face_models_use_case.h"
#include "core/usecases/library/library_move_use_case.h"
#include "core/usecases/library/library_write_use_case.h"
#include "services/desktop/app/migrations/runner.h"
#include "testing/db_fixtures.h"
#include "testing/face_models.h"
#include "testing/fs_forwarding_adapter.h"

namespace hollvane::testing {

// A clock the test moves by hand; starts at 2023-11-14T22:13:20Z.
class ScanClock final : public adapters::ITimeAdapter {
 public:
  Time Now() const override { return FromUnixSeconds(seconds.load()); }
  void Advance(int64_t s) { seconds += s; }
  std::atomic<int64_t> seconds{1700000000};
};

inline const char* kScanYunet = "face_detection_yunet_2023mar_dynamic.onnx";
inline const char* kScanSface = "face_recognition_sface_2021dec_int8.onnx";

// The model check's table pinning the generated models (or, when given, the
// detection model at `detection_model`) and the runtime the build placed
// beside the tests.
inline models::FaceModelTable ScanTestModelTable(adapters::IFsAdapter& fs, const std::string& detection_model = "") {
  auto digest = [&fs](const std::string& path) {
    std::optional<models::FileHash> h = fs.FileHash(path);
    return h ? h->str() : std::string();
  };
  models::FaceModelTable t;
  t.Detection = {kScanYunet,
                 digest(detection_model.empty() ? (TestFaceModelsDir() / kScanYunet).string() : detection_model)};
  t.Recognition = {kScanSface, digest((TestFaceModelsDir() / kScanSface).string())};
  t.Platform = models::BuildPlatform();
  t.Os = models::BuildOs();
  t.Arch = models::BuildArch();
  t.Runtimes[t.Platform] = {OnnxRuntimeLibrary().filename().string(), digest(OnnxRuntimeLibrary().string())};
  return t;
}

// The real file-system adapter with the scan's file reads counted, and
// hooks that change the disk at chosen moments of a scan.
class ScanWatchFs final : public ForwardingFsAdapter {
 public:
  std::atomic<int> hashes{0};
  std::atomic<int> reads{0};
  // Runs after the file walk has listed its paths, before it returns them.
  std::function<void(adapters::WalkResult&)> after_walk;  // may change what the scan is given
  // Runs before each FileHash or ReadFile(In) of a photo.
  std::function<void(const std::string&)> before_hash;
  // Runs before each ReadBytes or OpenFileIn.
  std::function<void(const std::string&)> before_read;

  std::optional<models::FileHash> FileHash(const std::string& path) override {
    if (before_hash) before_hash(path);
    ++hashes;
    return inner().FileHash(path);
  }
  std::optional<std::vector<uint8_t>> ReadBytes(const std::string& p) override {
    if (before_read) before_read(p);
    ++reads;
    return inner().ReadBytes(p);
  }
  // One read that hashes too: counted as both.
  Result<adapters::FileRead> ReadFile(const std::string& p, const adapters::FileLook& look) override {
    if (before_hash) before_hash(p);
    ++hashes;
    ++reads;
    return inner().ReadFile(p, look);
  }
  // The same reads beneath an album folder, counted the same way; the hooks
  // get the photo's absolute path.
  Result<adapters::FileRead> ReadFileIn(const std::string& root, const std::string& rel,
                                        const adapters::FileLook& look) override {
    if (before_hash) before_hash(root + "/" + rel);
    ++hashes;
    ++reads;
    return inner().ReadFileIn(root, rel, look);
  }
  Result<adapters::OpenedFile> OpenFileIn(const std::string& root, const std::string& rel) override {
    if (before_read) before_read(root + "/" + rel);
    ++reads;
    return inner().OpenFileIn(root, rel);
  }
  Result<adapters::WalkResult> IterFiles(const std::string& r, const std::vector<std::string>& e,
                                         const adapters::SkipFunc& s) override {
    Result<adapters::WalkResult> walk = inner().IterFiles(r, e, s);
    if (walk.ok() && after_walk) after_walk(walk.value());
    return walk;
  }
};

struct ScanLibraryOptions {
  std::shared_ptr<adapters::IFsAdapter> fs{};  // the scan's file-system adapter; null: the real one
  std::string models_dir{};                  // empty: the generated test models
  // Pinned in place of the generated detection model: the copy in
  // models_dir must be this file (the shipped model, for real photos).
  std::string detection_model{};
  // Replaces the real move recovery (to watch which journal is replayed).
  std::shared_ptr<usecases::ILibraryItemMoveRecoverUseCase> recover{};
  // Wraps the photo repository the scan uses (to watch its reads).
  std::function<std::shared_ptr<repositories::IPhotoRepository>(std::shared_ptr<repositories::IPhotoRepository>)>
      wrap_photos{};
};

class ScanLibrary {
 public:
  ScanLibrary(const std::string& db_path, ScanLibraryOptions options = {}) {
    fs = options.fs ? options.fs : real_fs;
    db = adapters::NewSqliteAdapter(Context(), db_path, log.logger(), real_fs);
    if (!db) return;
    migrated = !migrations::Run(*db, *log);
    write_repo = std::make_shared<repositories::LibraryWriteRepository>(db);
    writes = std::make_shared<usecases::LibraryWriteUseCase>(db->WriteLock(), write_repo);
    checked = db->WithWriteCheck(writes->AsWriteCheck());
    albums = std::make_shared<repositories::AlbumRepository>(checked, db, clock);
    subfolders = std::make_shared<repositories::AlbumSubFoldersRepository>(checked);
    photos = std::make_shared<repositories::PhotoRepository>(checked, clock, real_fs);
    faces = std::make_shared<repositories::FaceRepository>(
        db, checked, clock, std::make_shared<adapters::EmbeddingSerializerAdapter>());
    deletions = std::make_shared<repositories::LibraryDeletionRepository>(checked);
    moves = std::make_shared<repositories::LibraryMoveRepository>(checked);
    recover = options.recover ? options.recover
                              : std::make_shared<usecases::LibraryItemMoveRecoverUseCase>(
                                    usecases::LibraryMoveDeps{moves, writes, real_fs});
    const std::string models_dir =
        options.models_dir.empty() ? TestFaceModelsDir().string() : options.models_dir;
    models_check = std::make_shared<usecases::CheckFaceModelsUseCase>(
        real_fs, models_dir, OnnxRuntimeLibrary().string(), log.logger(),
        ScanTestModelTable(*real_fs, options.detection_model));
    detector = std::make_shared<adapters::onnx::FaceDetectorAdapter>(OnnxRuntimeLibrary().string(),
                                                               models_dir + "/" + kScanYunet,
                                                               models_dir + "/" + kScanSface);
    std::shared_ptr<repositories::IPhotoRepository> scan_photos = photos;
    if (options.wrap_photos) scan_photos = options.wrap_photos(photos);
    scan = std::make_shared<usecases::AlbumScanUseCase>(usecases::AlbumScanUseCase::Deps{
        fs, images, detector, models_check, albums, subfolders, scan_photos, faces, log.logger(), deletions, writes,
        moves, recover});
    rescan = std::make_shared<usecases::AlbumRescanAllUseCase>(albums, scan, log.logger());
  }
  ~ScanLibrary() {
    if (db) (void)db->Close();
  }
  ScanLibrary(const ScanLibrary&) = delete;
  ScanLibrary& operator=(const ScanLibrary&) = delete;

  bool ok() const { return db != nullptr && migrated; }

  // Registers an album folder (inside a scope of its own, as registration does).
  Result<int64_t> AddAlbum(const std::string& path, const std::string& title) {
    HV_ASSIGN_OR_RETURN(usecases::LibraryWriteScope scope, writes->Execute(Context(), {}, ""));
    models::AlbumInfo album;
    album.Path = path;
    album.Title = title;
    Result<int64_t> id = albums->Add(scope.ctx, album);
    Error err = id.error();
    usecases::FinishLibraryWrite(err, scope.close);
    if (err) return err;
    return id;
  }

  usecases::ScanOutcome Scan(int64_t album_id, const usecases::ScanProgressFunc& progress = {},
                             const Context& ctx = Context()) {
    models::AlbumInfo album;
    album.ID = album_id;
    return scan->Execute(ctx, album, progress);
  }

  DbTestLog log;
  std::shared_ptr<ScanClock> clock = std::make_shared<ScanClock>();
  std::shared_ptr<adapters::IFsAdapter> real_fs = adapters::NewFsAdapter();
  std::shared_ptr<adapters::IFsAdapter> fs;
  std::shared_ptr<adapters::IImageAdapter> images = std::make_shared<adapters::ImageAdapter>();
  std::shared_ptr<adapters::SqliteAdapter> db;
  bool migrated = false;
  std::shared_ptr<repositories::LibraryWriteRepository> write_repo;
  std::shared_ptr<usecases::LibraryWriteUseCase> writes;
  std::shared_ptr<adapters::IDbAdapter> checked;
  std::shared_ptr<repositories::AlbumRepository> albums;
  std::shared_ptr<repositories::AlbumSubFoldersRepository> subfolders;
  std::shared_ptr<repositories::PhotoRepository> photos;
  std::shared_ptr<repositories::FaceRepository> faces;
  std::shared_ptr<repositories::LibraryDeletionRepository> deletions;
  std::shared_ptr<repositories::LibraryMoveRepository> moves;
  std::shared_ptr<usecases::ILibraryItemMoveRecoverUseCase> recover;
  std::shared_ptr<usecases::CheckFaceModelsUseCase> models_check;
  std::shared_ptr<adapters::onnx::FaceDetectorAdapter> detector;
  std::shared_ptr<usecases::AlbumScanUseCase> scan;
  std::shared_ptr<usecases::AlbumRescanAllUseCase> rescan;
};

}  // namespace hollvane::testing
