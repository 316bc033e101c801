// Rows for people and face tests, written with plain SQL into a migrated
// database (albums, photos, people, faces), and embeddings at chosen
// distances. Header only; each helper fails the current test on an error.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "core/data/adapters/db/db_adapter.h"
#include "core/data/adapters/embedding_serializer_adapter.h"
#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/db/sqlite_adapter.h"
#include "core/data/adapters/time_adapter.h"
#include "core/data/models/embedding.h"
#include "core/data/repositories/face_repository.h"
#include "core/data/repositories/library_write_repository.h"
#include "core/data/repositories/person_repository.h"
#include "core/usecases/library/library_write_use_case.h"
#include "services/desktop/app/migrations/runner.h"
#include "testing/db_fixtures.h"
#include "testing/temp_dir.h"

namespace hollvane::testing {

class PeopleRows {
 public:
  explicit PeopleRows(std::shared_ptr<adapters::IDbAdapter> db) : db_(std::move(db)) {}

  int64_t Album(const std::string& path) {
    return Insert("INSERT INTO albums (path, title, created_at) VALUES (?, ?, '2024-01-01T00:00:00Z') RETURNING id",
                  {path, path});
  }
  // A photo row; `missing` sets missing_since.
  int64_t Photo(int64_t album, const std::string& rel_path, bool missing = false) {
    auto slash = rel_path.rfind('/');
    std::string folder = slash == std::string::npos ? "" : rel_path.substr(0, slash);
    std::string name = slash == std::string::npos ? rel_path : rel_path.substr(slash + 1);
    return Insert(
        "INSERT INTO photos (album_id, rel_path, folder, filename, file_hash, missing_since) VALUES (?, ?, ?, ?, ?, ?) "
        "RETURNING id",
        {album, rel_path, folder, name, std::string(64, 'a'),
         missing ? adapters::DbValue("2024-02-01T00:00:00Z") : adapters::DbValue()});
  }
  int64_t Person(const std::string& last, const std::string& first, const std::string& born = "") {
    return Insert(
        "INSERT INTO people (last_name, first_name, born, created_at) VALUES (?, ?, ?, '2024-01-01T00:00:00Z') "
        "RETURNING id",
        {last, first, born});
  }
  int64_t Face(int64_t photo, std::optional<int64_t> person, const models::Embedding& e = {}) {
    return Insert(
        "INSERT INTO faces (photo_id, person_id, x, y, w, h, embedding, created_at) "
        "VALUES (?, ?, 0, 0, 10, 10, ?, '2024-01-01T00:00:00Z') RETURNING id",
        {photo, person, adapters::EmbeddingSerializerAdapter().ToBlob(e)});
  }
  void Exec(const std::string& sql, adapters::DbArgs args = {}) {
    Error err = db_->Execute(Context(), sql, args);
    Check(err, sql);
  }
  int64_t Int(const std::string& sql, adapters::DbArgs args = {}) {
    int64_t n = -1;
    Error err = db_->Row(Context(), sql, args, {&n});
    Check(err, sql);
    return n;
  }

 private:
  static void Check(const Error& err, const std::string& sql) {
    if (err) ADD_FAILURE() << sql << ": " << err.Message();
  }
  int64_t Insert(const std::string& sql, adapters::DbArgs args) {
    int64_t id = 0;
    Error err = db_->Row(Context(), sql, args, {&id});
    Check(err, sql);
    return id;
  }

  std::shared_ptr<adapters::IDbAdapter> db_;
};

// A migrated database file in a temp folder wired as the container wires it
// for faces and people: the library write scope over the adapter's write
// lock, the write-checked twin, and the face, rejection and person
// repositories. Test binaries using it link the migrations.
struct PeopleLibrary {
  PeopleLibrary() {
    db = adapters::NewSqliteAdapter(Context(), (dir.path() / "library.db").string(), log.logger(),
                                    adapters::NewFsAdapter());
    if (!db) {
      ADD_FAILURE() << "no database";
      return;
    }
    if (Error err = migrations::Run(*db, *log); err) ADD_FAILURE() << err.Message();
    writes = std::make_shared<usecases::LibraryWriteUseCase>(
        db->WriteLock(), std::make_shared<repositories::LibraryWriteRepository>(db));
    checked = db->WithWriteCheck(writes->AsWriteCheck());
    faces = std::make_shared<repositories::FaceRepository>(
        db, checked, clock, std::make_shared<adapters::EmbeddingSerializerAdapter>());
    rejections = std::make_shared<repositories::FaceRejectionRepository>(db, clock);
    people = std::make_shared<repositories::PersonRepository>(db, clock);
    rows = std::make_unique<PeopleRows>(db);
  }
  ~PeopleLibrary() {
    checked.reset();
    if (db) {
      EXPECT_FALSE(db->Close());
    }
  }
  PeopleLibrary(const PeopleLibrary&) = delete;
  PeopleLibrary& operator=(const PeopleLibrary&) = delete;

  TempDir dir;
  DbTestLog log;
  std::shared_ptr<adapters::ITimeAdapter> clock = std::make_shared<adapters::TimeAdapter>();
  std::shared_ptr<adapters::SqliteAdapter> db;
  std::shared_ptr<usecases::LibraryWriteUseCase> writes;
  std::shared_ptr<adapters::IDbAdapter> checked;
  std::shared_ptr<repositories::FaceRepository> faces;
  std::shared_ptr<repositories::FaceRejectionRepository> rejections;
  std::shared_ptr<repositories::PersonRepository> people;
  std::unique_ptr<PeopleRows> rows;
};

// The unit vector along `axis`.
inline models::Embedding Axis(size_t axis) {
  models::Embedding e{};
  e[axis] = 1.0f;
  return e;
}

// `base` with `delta` at an `axis` where base is 0: its distance from base is
// then |delta| exactly in float64 (the square of a float32 is exact in
// float64, and so is the square root of that square).
inline models::Embedding Shifted(const models::Embedding& base, size_t axis, float delta) {
  models::Embedding e = base;
  EXPECT_EQ(e[axis], 0.0f);
  e[axis] = delta;
  return e;
}

}  // namespace hollvane::testing
