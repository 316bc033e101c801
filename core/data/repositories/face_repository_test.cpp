// The face and face rejection repositories on a real SQLite file holding the
// face tables and a few photo and person rows.
#include "core/data/repositories/face_repository.h"

#include <gtest/gtest.h>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/sqlite_adapter.h"
#include "core/data/repositories/testdb_for_test.h"
#include "testing/db_fixtures.h"
#include "testing/temp_dir.h"

namespace hollvane::repositories {
namespace {

constexpr const char* kTables[] = {
    "CREATE TABLE photos (id INTEGER PRIMARY KEY, faces_scanned_at TEXT) STRICT",
    "CREATE TABLE people (id INTEGER PRIMARY KEY) STRICT",
    "CREATE TABLE faces (id INTEGER PRIMARY KEY, photo_id INTEGER NOT NULL REFERENCES photos (id) ON DELETE CASCADE,"
    " person_id INTEGER REFERENCES people (id) ON DELETE SET NULL, x INTEGER NOT NULL, y INTEGER NOT NULL,"
    " w INTEGER NOT NULL, h INTEGER NOT NULL, embedding BLOB NOT NULL, created_at TEXT NOT NULL) STRICT",
    "CREATE TABLE face_rejections (face_id INTEGER NOT NULL REFERENCES faces (id) ON DELETE CASCADE,"
    " person_id INTEGER NOT NULL REFERENCES people (id) ON DELETE CASCADE, rejected_at TEXT NOT NULL,"
    " PRIMARY KEY (face_id, person_id)) STRICT, WITHOUT ROWID",
    "INSERT INTO photos (id) VALUES (1), (2), (3)",
    "INSERT INTO people (id) VALUES (1), (2)",
};

class StepClock final : public adapters::ITimeAdapter {
 public:
  Time Now() const override { return FromUnixSeconds(1700000000 + (n_++)); }
  mutable int n_ = 0;
};

class FaceRepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = adapters::NewSqliteAdapter(Context(), (dir_.path() / "photos.db").string(), log_.logger(),
                                     adapters::NewFsAdapter());
    ASSERT_NE(db_, nullptr);
    for (const char* sql : kTables) ASSERT_FALSE(db_->Execute(Context(), sql, {})) << sql;
  }
  void TearDown() override { EXPECT_FALSE(db_->Close()); }

  int64_t Int(const std::string& sql) {
    int64_t n = -1;
    EXPECT_FALSE(db_->Row(Context(), sql, {}, {&n})) << sql;
    return n;
  }
  static models::FaceInfo Face(int x, std::optional<int64_t> person = std::nullopt) {
    models::FaceInfo f;
    f.X = x;
    f.W = f.H = 10;
    f.PersonID = person;
    f.Embedding[0] = static_cast<float>(x);
    return f;
  }

  hollvane::testing::TempDir dir_;
  hollvane::testing::DbTestLog log_;
  std::shared_ptr<adapters::IDbAdapter> db_;
  std::shared_ptr<StepClock> clock_ = std::make_shared<StepClock>();
  std::shared_ptr<FaceRepository> faces_;
  FaceRepository& Repo() {
    if (!faces_)
      faces_ = std::make_shared<FaceRepository>(db_, db_, clock_,
                                                std::make_shared<adapters::EmbeddingSerializerAdapter>());
    return *faces_;
  }
};

TEST_F(FaceRepositoryTest, AddDetectedStoresFacesWithOneTimeAndMarksThePhoto) {
  ASSERT_FALSE(Repo().AddDetected(Context(), 1, {}));
  EXPECT_EQ(Repo().Version(), 1);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM photos WHERE id = 1 AND faces_scanned_at IS NOT NULL"), 1);
  ASSERT_FALSE(Repo().AddDetected(Context(), 2, {Face(1), Face(2, 1), Face(3)}));
  ASSERT_FALSE(Repo().AddDetected(Context(), 2, {Face(4)}));
  EXPECT_EQ(Repo().Version(), 3);
  EXPECT_EQ(Int("SELECT COUNT(DISTINCT created_at) FROM faces WHERE x <= 3"), 1);
  auto got = Repo().ByPhoto(Context(), 2);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->size(), 4u);
  auto one = Repo().ByID(Context(), (*got)[1].ID);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->PersonID, (*got)[1].PersonID);
  EXPECT_EQ(one->Embedding, (*got)[1].Embedding);
  EXPECT_TRUE(one->CreatedAt.has_value());
}

TEST_F(FaceRepositoryTest, ChangesRaiseTheCounterOnlyWhenTheyHappen) {
  ASSERT_FALSE(Repo().AddDetected(Context(), 1, {Face(1)}));
  int64_t id = Int("SELECT id FROM faces");
  int64_t v = Repo().Version();
  ASSERT_FALSE(Repo().Assign(Context(), id, 1));
  EXPECT_EQ(Repo().Version(), ++v);
  ASSERT_FALSE(Repo().Unassign(Context(), id));
  EXPECT_EQ(Repo().Version(), ++v);
  Repo().Touch();
  EXPECT_EQ(Repo().Version(), ++v);
  auto [ctx, cancel] = Context().WithCancel();
  cancel();
  EXPECT_TRUE(Repo().Assign(ctx, id, 1));
  EXPECT_EQ(Repo().Version(), v);
  ASSERT_FALSE(Repo().Delete(Context(), id));
  EXPECT_EQ(Repo().Version(), ++v);
  auto gone = Repo().ByID(Context(), id);
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(gone->ID, 0);
}

TEST_F(FaceRepositoryTest, ReadsOfPersonsAndCounts) {
  ASSERT_FALSE(db_->Execute(Context(),
                            "INSERT INTO faces (id, photo_id, person_id, x, y, w, h, embedding, created_at) VALUES"
                            " (9, 1, 1, 0, 0, 1, 1, x'', 't'), (4, 2, 1, 0, 0, 1, 1, x'', 't'),"
                            " (7, 2, 1, 0, 0, 1, 1, x'', 't'), (5, 3, NULL, 0, 0, 1, 1, x'', 't')",
                            {}));
  auto portraits = Repo().PortraitCandidates(Context(), {1, 2}, 2);
  ASSERT_TRUE(portraits.ok());
  ASSERT_EQ(portraits->size(), 1u);
  ASSERT_EQ(portraits->at(1).size(), 2u);
  EXPECT_EQ(portraits->at(1)[0].ID, 4);
  EXPECT_EQ(portraits->at(1)[1].ID, 7);
  EXPECT_TRUE(Repo().PortraitCandidates(Context(), {1}, 0)->empty());
  EXPECT_EQ(*Repo().Count(Context(), {}, 0), 0);
  EXPECT_EQ(*Repo().Count(Context(), {}, 1), 3);
  EXPECT_EQ(*Repo().Count(Context(), {2, 3}, 0), 3);
  EXPECT_EQ(*Repo().Count(Context(), {2, 3}, 1), 2);
  std::vector<int64_t> many(32766, 2);
  // Two statements (32765 ids, then 1), each within the parameter limit and
  // each counting photo 2 once.
  EXPECT_EQ(*Repo().Count(Context(), many, 1), 4);
  EXPECT_TRUE(Repo().PeopleOnPhotos(Context(), {3})->empty());
  auto people = Repo().PeopleOnPhotos(Context(), {2});
  ASSERT_TRUE(people.ok());
  EXPECT_EQ(people->at(1), (PersonFaces{2, 3}));
  auto counts = Repo().FaceCounts(Context(), {2, 3});
  ASSERT_TRUE(counts.ok());
  EXPECT_EQ(counts->at(2), (models::FaceCount{2, 2}));
  EXPECT_EQ(counts->at(3), (models::FaceCount{1, 0}));
  EXPECT_EQ(Repo().PhotoCounts(Context())->at(1), 2);
  // Box reads never touch the (here malformed) blobs; full reads fail on them.
  EXPECT_EQ(Repo().ForPerson(Context(), 1)->size(), 3u);
  EXPECT_FALSE(Repo().Assigned(Context()).ok());
}

TEST_F(FaceRepositoryTest, RejectionKeepsTheFirstTime) {
  ASSERT_FALSE(Repo().AddDetected(Context(), 1, {Face(1)}));
  int64_t id = Int("SELECT id FROM faces");
  FaceRejectionRepository rejections(db_, clock_);
  ASSERT_FALSE(rejections.Add(Context(), id, 2));
  std::string first;
  ASSERT_FALSE(db_->Row(Context(), "SELECT rejected_at FROM face_rejections", {}, {&first}));
  ASSERT_FALSE(rejections.Add(Context(), id, 2));
  std::string again;
  ASSERT_FALSE(db_->Row(Context(), "SELECT rejected_at FROM face_rejections", {}, {&again}));
  EXPECT_EQ(again, first);
  EXPECT_EQ(*rejections.AllPairs(Context()), (std::vector<FaceRejectionPair>{{id, 2}}));
  EXPECT_FALSE(rejections.Remove(Context(), id, 1));
  ASSERT_FALSE(rejections.Remove(Context(), id, 2));
  EXPECT_TRUE(rejections.AllPairs(Context())->empty());
}

// The same repositories over the migrated schema, inside a live scope that
// admits one album, where the schema's triggers and cascades take part.
class FaceRepositorySchemaTest : public testdb::RepoDbTest {
 protected:
  void SetUp() override {
    RepoDbTest::SetUp();
    faces_ = std::make_unique<FaceRepository>(plain_, checked_, clock_,
                                              std::make_shared<adapters::EmbeddingSerializerAdapter>());
    rejections_ = std::make_unique<FaceRejectionRepository>(plain_, clock_);
    album_ = AddAlbum("/lib/a");
    other_ = AddAlbum("/lib/b");
    photo_ = AddPhoto(album_);
    elsewhere_ = AddPhoto(other_);
    ASSERT_FALSE(Exec("INSERT INTO people (last_name, created_at) VALUES ('P', '2024-01-01T00:00:00Z')"));
    person_ = Int("SELECT MAX(id) FROM people");
    ASSERT_FALSE(Exec("UPDATE library_write_scope SET token = 'scope', albums = json_array(?) WHERE id = 1", {album_}));
  }
  int64_t AddAlbum(const std::string& path) {
    EXPECT_FALSE(Exec("INSERT INTO albums (path, title, created_at) VALUES (?, 't', '2024-01-01T00:00:00Z')", {path}));
    return Int("SELECT id FROM albums WHERE path = ?", {path});
  }
  int64_t AddPhoto(int64_t album) {
    EXPECT_FALSE(Exec("INSERT INTO photos (album_id, rel_path, filename, file_hash) VALUES (?, 'x.jpg', 'x.jpg', 'h')",
                      {album}));
    return Int("SELECT MAX(id) FROM photos");
  }
  static models::FaceInfo Face(std::optional<int64_t> person = std::nullopt) {
    models::FaceInfo f;
    f.W = f.H = 10;
    f.PersonID = person;
    return f;
  }
  std::unique_ptr<FaceRepository> faces_;
  std::unique_ptr<FaceRejectionRepository> rejections_;
  int64_t album_ = 0, other_ = 0, photo_ = 0, elsewhere_ = 0, person_ = 0;
};

TEST_F(FaceRepositorySchemaTest, DetectionIsRefusedOutsideTheScopeWhileNamingIsNot) {
  ASSERT_FALSE(faces_->AddDetected(Context(), photo_, {Face()}));
  const int64_t face = Int("SELECT id FROM faces");
  ASSERT_EQ(Text("SELECT faces_scanned_at FROM photos WHERE id = ?", {elsewhere_}), "<null>");
  const int64_t version = faces_->Version();

  struct Case {
    const char* name;
    bool refuse;     // the adapter's write check refuses
    int64_t photo;   // the photo the detection is stored on
    std::string want;
  } cases[] = {
      {"write check refuses", true, photo_, testdb::ErrRefused.Message()},
      {"album not admitted", false, elsewhere_, "library write outside admitted album or move pending"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    refuse_ = c.refuse;
    Error err = faces_->AddDetected(Context(), c.photo, {Face(), Face()});
    ASSERT_TRUE(err);
    EXPECT_NE(err.Message().find(c.want), std::string::npos) << err.Message();
    // Nothing of the refused transaction stays, and the counter stays.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM faces"), 1);
    EXPECT_EQ(faces_->Version(), version);
  }

  EXPECT_EQ(Text("SELECT faces_scanned_at FROM photos WHERE id = ?", {elsewhere_}), "<null>");

  // Naming and rejections go through the plain adapter.
  refuse_ = true;
  EXPECT_FALSE(faces_->Assign(Context(), face, person_));
  EXPECT_FALSE(rejections_->Add(Context(), face, person_));
  EXPECT_FALSE(faces_->Unassign(Context(), face));
  EXPECT_EQ(Int("SELECT COUNT(*) FROM face_rejections"), 1);
}

TEST_F(FaceRepositorySchemaTest, DeletingAPhotoTakesItsFacesAndRejectionsAndRaisesTheirPeople) {
  ASSERT_FALSE(Exec("INSERT INTO people (last_name, created_at) VALUES ('Q', '2024-01-01T00:00:00Z')"));
  const int64_t bystander = Int("SELECT MAX(id) FROM people");
  ASSERT_FALSE(faces_->AddDetected(Context(), photo_, {Face(person_), Face()}));
  ASSERT_FALSE(Exec("UPDATE library_write_scope SET albums = json_array(?, ?) WHERE id = 1", {album_, other_}));
  ASSERT_FALSE(faces_->AddDetected(Context(), elsewhere_, {Face(person_)}));
  const int64_t unnamed = Int("SELECT id FROM faces WHERE photo_id = ? AND person_id IS NULL", {photo_});
  ASSERT_FALSE(rejections_->Add(Context(), unnamed, bystander));
  const int64_t before = Int("SELECT faces_revision FROM people WHERE id = ?", {person_});
  const int64_t bystander_before = Int("SELECT faces_revision FROM people WHERE id = ?", {bystander});

  ASSERT_FALSE(checked_->Execute(Context(), "DELETE FROM photos WHERE id = ?", {photo_}));
  EXPECT_EQ(Int("SELECT COUNT(*) FROM faces WHERE photo_id = ?", {photo_}), 0);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM faces"), 1) << "the other photo's face stays";
  EXPECT_EQ(Int("SELECT COUNT(*) FROM face_rejections"), 0);
  EXPECT_GT(Int("SELECT faces_revision FROM people WHERE id = ?", {person_}), before);
  EXPECT_EQ(Int("SELECT faces_revision FROM people WHERE id = ?", {bystander}), bystander_before)
      << "a refused suggestion names nobody on the photo";
  auto left = faces_->ForPerson(Context(), person_);
  ASSERT_TRUE(left.ok()) << left.error().Message();
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].PhotoID, elsewhere_);
}

}  // namespace
}  // namespace hollvane::repositories
