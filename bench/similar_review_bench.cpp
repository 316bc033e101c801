// The similar-face review's first screen of candidates for one face among
// 100 000 unnamed faces (1 000 clusters of 100, each face on a photo of its
// own) in a real database: the bare distance search of the person-suggest
// use case beside the presenter's candidates, which read every hit's face
// and photo again. Reading the crops from the photo files is left out: it
// is one decode per candidate and depends on the files.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "bench/bench_size.h"
#include "core/data/adapters/embedding_serializer_adapter.h"
#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/db/sqlite_adapter.h"
#include "core/data/adapters/time_adapter.h"
#include "core/data/repositories/face_repository.h"
#include "core/data/repositories/person_repository.h"
#include "core/data/repositories/photo_repository.h"
#include "core/usecases/people/face_assign_use_case.h"
#include "core/usecases/people/person_save_use_case.h"
#include "core/usecases/people/person_suggest_use_case.h"
#include "services/desktop/app/migrations/runner.h"
#include "services/desktop/features/person_card/model/person_card_presenter.h"
#include "testing/db_fixtures.h"
#include "testing/temp_dir.h"

namespace hollvane {
namespace {

const int kClusters = bench::Sized(1000);
constexpr int kFacesPerCluster = 100;

models::Embedding Unit(models::Embedding e) {
  double sum = 0;
  for (float v : e) sum += static_cast<double>(v) * v;
  const float scale = static_cast<float>(1.0 / std::sqrt(sum));
  for (float& v : e) v *= scale;
  return e;
}

struct ReviewLibrary {
  ReviewLibrary() {
    db = adapters::NewSqliteAdapter(Context(), (dir.path() / "bench.db").string(), log.logger(),
                                    adapters::NewFsAdapter());
    if (!db || migrations::Run(*db, *log)) std::abort();
    auto clock = std::make_shared<adapters::TimeAdapter>();
    faces = std::make_shared<repositories::FaceRepository>(db, db, clock,
                                                           std::make_shared<adapters::EmbeddingSerializerAdapter>());
    auto people = std::make_shared<repositories::PersonRepository>(db, clock);
    auto photos = std::make_shared<repositories::PhotoRepository>(db, clock, adapters::NewFsAdapter());
    auto rejections = std::make_shared<repositories::FaceRejectionRepository>(db, clock);
    suggest = std::make_shared<usecases::PersonSuggestUseCase>(faces, rejections, usecases::kFaceMatchThreshold);
    presenter = features::person_card::NewPersonCardPresenter(
        people, faces, photos, suggest, std::make_shared<usecases::FaceAssignUseCase>(faces, rejections, suggest),
        std::make_shared<usecases::PersonCreateUseCase>(people), std::make_shared<usecases::PersonUpdateUseCase>(people));

    std::mt19937 rng(11);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    adapters::EmbeddingSerializerAdapter blobs;
    std::vector<std::vector<adapters::DbValue>> photo_rows, face_rows;
    if (db->Execute(Context(), "INSERT INTO albums (id, path, title, created_at) VALUES (1, '/a', 'a', 't')", {}))
      std::abort();
    for (int c = 0; c < kClusters; ++c) {
      models::Embedding center;
      for (float& v : center) v = normal(rng);
      center = Unit(center);
      for (int i = 0; i < kFacesPerCluster; ++i) {
        models::Embedding e = center;
        for (float& v : e) v += 0.05f * normal(rng);
        const int64_t photo = static_cast<int64_t>(c) * kFacesPerCluster + i + 1;
        photo_rows.push_back({photo, "p" + std::to_string(photo) + ".jpg"});
        face_rows.push_back({photo, photo, blobs.ToBlob(Unit(e))});
        if (photo == 1) face.Embedding = Unit(e);
      }
    }
    if (db->ExecuteBatch(Context(),
                         "INSERT INTO photos (id, album_id, rel_path, filename, file_hash) VALUES (?, 1, ?, 'f', 'h')",
                         photo_rows) ||
        db->ExecuteBatch(Context(),
                         "INSERT INTO faces (id, photo_id, person_id, x, y, w, h, embedding, created_at)"
                         " VALUES (?, ?, NULL, 0, 0, 1, 1, ?, 't')",
                         face_rows)) {
      std::abort();
    }
    face.ID = 1;
    face.PhotoID = 1;
  }

  testing::TempDir dir;
  testing::DbTestLog log;
  std::shared_ptr<adapters::SqliteAdapter> db;
  std::shared_ptr<repositories::FaceRepository> faces;
  std::shared_ptr<usecases::PersonSuggestUseCase> suggest;
  std::shared_ptr<features::person_card::PersonCardPresenter> presenter;
  models::FaceInfo face;
};

ReviewLibrary& Shared() {
  static ReviewLibrary* lib = new ReviewLibrary();  // lives for the whole run
  return *lib;
}

// The bare search: unnamed faces like the face, one per photo.
void BM_UnassignedLike(benchmark::State& state) {
  ReviewLibrary& lib = Shared();
  size_t hits = 0;
  for (auto _ : state) {
    auto got = lib.suggest->UnassignedLike(Context(), lib.face.Embedding, lib.face.ID, lib.face.PhotoID, 0);
    hits = got.ok() ? got->size() : 0;
    benchmark::DoNotOptimize(got);
  }
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_UnassignedLike)->Unit(benchmark::kMillisecond);

// What the review waits for before its first screen: the search, then each
// hit's face and photo read again.
void BM_SimilarCandidates(benchmark::State& state) {
  ReviewLibrary& lib = Shared();
  size_t candidates = 0;
  for (auto _ : state) {
    auto got = lib.presenter->SimilarCandidates(Context(), 0, lib.face);
    candidates = got.ok() ? got->size() : 0;
    benchmark::DoNotOptimize(got);
  }
  state.counters["candidates"] = static_cast<double>(candidates);
}
BENCHMARK(BM_SimilarCandidates)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hollvane

BENCHMARK_MAIN();
