// Person suggestions for one face against 100 000 named faces of 1 000
// people in a real database, beside a plain float64 distance loop over the
// same embeddings held in memory. The suggestions should stay within 3x of
// the loop while the index is warm.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "bench/bench_size.h"
#include "core/data/adapters/embedding_serializer_adapter.h"
#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/db/sqlite_adapter.h"
#include "core/data/repositories/face_repository.h"
#include "core/usecases/people/person_suggest_use_case.h"
#include "services/desktop/app/migrations/runner.h"
#include "testing/db_fixtures.h"
#include "testing/temp_dir.h"

namespace hollvane {
namespace {

const int kPeople = bench::Sized(1000);
constexpr int kFacesPerPerson = 100;

models::Embedding Normalized(models::Embedding e) {
  double sum = 0;
  for (float v : e) sum += static_cast<double>(v) * v;
  const float scale = static_cast<float>(1.0 / std::sqrt(sum));
  for (float& v : e) v *= scale;
  return e;
}

// One database for every benchmark of the run: people whose faces lie in
// a tight cluster around a random direction of their own, as recognition
// embeddings do.
struct Library {
  Library() {
    db = adapters::NewSqliteAdapter(Context(), (dir.path() / "bench.db").string(), log.logger(),
                                    adapters::NewFsAdapter());
    if (!db || migrations::Run(*db, *log)) std::abort();
    faces = std::make_shared<repositories::FaceRepository>(db, db, std::make_shared<adapters::TimeAdapter>(),
                                                           std::make_shared<adapters::EmbeddingSerializerAdapter>());
    std::mt19937 rng(7);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    adapters::EmbeddingSerializerAdapter blobs;
    std::vector<std::vector<adapters::DbValue>> people_rows, photo_rows, face_rows;
    if (db->Execute(Context(), "INSERT INTO albums (id, path, title, created_at) VALUES (1, '/a', 'a', 't')", {}))
      std::abort();
    for (int p = 1; p <= kPeople; ++p) {
      people_rows.push_back({p, "Last" + std::to_string(p)});
      models::Embedding center;
      for (float& v : center) v = normal(rng);
      center = Normalized(center);
      if (p == 1) query = center;
      for (int i = 0; i < kFacesPerPerson; ++i) {
        models::Embedding e = center;
        for (float& v : e) v += 0.05f * normal(rng);
        e = Normalized(e);
        const int64_t photo = static_cast<int64_t>(p - 1) * kFacesPerPerson + i + 1;
        photo_rows.push_back({photo, "p" + std::to_string(photo) + ".jpg"});
        face_rows.push_back({photo, p, blobs.ToBlob(e)});
        embeddings.push_back(e);
      }
    }
    query = Normalized([&] {
      models::Embedding e = query;
      for (float& v : e) v += 0.05f * normal(rng);
      return e;
    }());
    if (db->ExecuteBatch(Context(), "INSERT INTO people (id, last_name, created_at) VALUES (?, ?, 't')",
                         people_rows) ||
        db->ExecuteBatch(Context(),
                         "INSERT INTO photos (id, album_id, rel_path, filename, file_hash) VALUES (?, 1, ?, 'f', 'h')",
                         photo_rows) ||
        db->ExecuteBatch(Context(),
                         "INSERT INTO faces (photo_id, person_id, x, y, w, h, embedding, created_at)"
                         " VALUES (?, ?, 0, 0, 1, 1, ?, 't')",
                         face_rows)) {
      std::abort();
    }
  }

  testing::TempDir dir;
  testing::DbTestLog log;
  std::shared_ptr<adapters::SqliteAdapter> db;
  std::shared_ptr<repositories::FaceRepository> faces;
  std::vector<models::Embedding> embeddings;  // the same faces, in memory
  models::Embedding query{};
};

Library& Shared() {
  static Library* lib = new Library();  // lives for the whole run
  return *lib;
}

// The reference: one float64 distance per stored face, nothing else.
void BM_PlainDistanceLoop(benchmark::State& state) {
  Library& lib = Shared();
  for (auto _ : state) {
    double best = INFINITY;
    for (const models::Embedding& e : lib.embeddings) {
      double sum = 0;
      for (size_t k = 0; k < models::kEmbeddingSize; ++k) {
        const double d = static_cast<double>(lib.query[k]) - static_cast<double>(e[k]);
        sum += d * d;
      }
      best = std::min(best, std::sqrt(sum));
    }
    benchmark::DoNotOptimize(best);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lib.embeddings.size()));
}
BENCHMARK(BM_PlainDistanceLoop)->Unit(benchmark::kMillisecond);

// Suggestions for the one unnamed face of a photo, index warm.
void BM_SuggestOneFace(benchmark::State& state) {
  Library& lib = Shared();
  usecases::PersonSuggestUseCase suggest(lib.faces, nullptr, usecases::kFaceMatchThreshold);
  models::FaceInfo face;
  face.ID = 1 << 30;
  face.Embedding = lib.query;
  const std::vector<models::FaceInfo> photo{face};
  if (!suggest.Execute(Context(), photo).ok()) std::abort();  // builds the index
  size_t suggested = 0;
  for (auto _ : state) {
    auto got = suggest.Execute(Context(), photo);
    suggested = got.ok() ? got->size() : 0;
    benchmark::DoNotOptimize(got);
  }
  state.counters["suggested"] = static_cast<double>(suggested);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lib.embeddings.size()));
}
BENCHMARK(BM_SuggestOneFace)->Unit(benchmark::kMillisecond);

// The nearest person to one embedding, index warm.
void BM_NearestOneFace(benchmark::State& state) {
  Library& lib = Shared();
  usecases::PersonSuggestUseCase suggest(lib.faces, nullptr, usecases::kFaceMatchThreshold);
  if (!suggest.Nearest(Context(), lib.query, std::nullopt).ok()) std::abort();
  for (auto _ : state) {
    auto got = suggest.Nearest(Context(), lib.query, std::nullopt);
    benchmark::DoNotOptimize(got);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lib.embeddings.size()));
}
BENCHMARK(BM_NearestOneFace)->Unit(benchmark::kMillisecond);

// The first call after a change: every named face read from the database.
void BM_SuggestAfterChange(benchmark::State& state) {
  Library& lib = Shared();
  usecases::PersonSuggestUseCase suggest(lib.faces, nullptr, usecases::kFaceMatchThreshold);
  for (auto _ : state) {
    lib.faces->Touch();
    auto got = suggest.Nearest(Context(), lib.query, std::nullopt);
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_SuggestAfterChange)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hollvane

BENCHMARK_MAIN();
