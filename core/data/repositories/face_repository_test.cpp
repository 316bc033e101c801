// The face and face rejection repositories over a real SQLite file migrated
// by the real migrations: photos, albums and people are plain SQL rows, and
// detected faces go through a write-checked twin whose check the test
// switches, so both the check and the schema's admission triggers are met.
#include "core/data/repositories/face_repository.h"

#include <gtest/gtest.h>

#include "core/data/repositories/testdb_for_test.h"

namespace hollvane::repositories {
namespace {

// Part of the message that the schema's triggers raise. The tests search for it in the error text,
// so it has to follow the wording in the migrations.
constexpr std::string_view kRefusedByTrigger = "library write outside admitted album or move pending";

// Face changes can be watched in three places: the repository's own version, the faces_revision
// that the schema keeps per person, and checks_, which counts the passes through the write check.
// Setting refuse_ makes that check fail, and clock_->now sets the time that gets stored.
class FaceRepositoryTest : public testdb::RepoDbTest {
 protected:
  void SetUp() override {
    RepoDbTest::SetUp();
    // A fatal failure in the base SetUp leaves that function only, so without this return the
    // inserts below would run on a database that was not set up.
    if (HasFatalFailure()) return;
    // Album 1 holds photos 1 and 2, album 2 holds photo 3.
    ASSERT_FALSE(Exec("INSERT INTO albums (id, path, title, created_at) VALUES"
                      " (1, '/a', 'A', '2023-01-01T00:00:00Z'), (2, '/b', 'B', '2023-01-01T00:00:00Z')"));
    ASSERT_FALSE(Exec("INSERT INTO photos (id, album_id, rel_path, filename, file_hash) VALUES"
                      " (1, 1, '1.jpg', '1.jpg', 'h1'), (2, 1, '2.jpg', '2.jpg', 'h2'), (3, 2, '3.jpg', '3.jpg', 'h3')"));
    // People 1 and 2 are the only ones, so ids such as 42 and 77 stand for missing persons in the
    // tests.
    ASSERT_FALSE(Exec("INSERT INTO people (id, created_at) VALUES (1, '2023-01-01T00:00:00Z'),"
                      " (2, '2023-01-01T00:00:00Z')"));
    // The order matters: the first adapter serves reads and naming, the second the detection
    // writes. Swapped, naming would pass through the check.
    faces_ = std::make_unique<FaceRepository>(plain_, checked_, clock_,
                                              std::make_shared<adapters::EmbeddingSerializerAdapter>());
    rejections_ = std::make_unique<FaceRejectionRepository>(plain_, clock_);
  }

  // The x value tells the faces apart: Face(3) lies at 3, 4 with size 10 by 12. The first and the
  // last of the 128 embedding values are set, so a shortened or shifted vector would not compare
  // equal, and both are exact as floats.
  static models::FaceInfo Face(int x, std::optional<int64_t> person = std::nullopt) {
    models::FaceInfo f;
    f.PhotoID = 99;  // never used: the photo is the argument of AddDetected
    f.X = x;
    f.Y = x + 1;
    f.W = 10;
    f.H = 12;
    f.PersonID = person;
    f.Embedding[0] = static_cast<float>(x);
    f.Embedding[127] = -0.5f;
    return f;
  }

  // Inserts a face row directly (for reads that need chosen ids).
  void Row(int64_t id, int64_t photo, std::optional<int64_t> person, const std::string& blob = "zeroblob(512)") {
    // `blob` is pasted in as an SQL expression, not bound, so a test can choose the size. The
    // default of 512 bytes holds 128 floats of 4 bytes. An absent person is bound as NULL.
    ASSERT_FALSE(Exec("INSERT INTO faces (id, photo_id, person_id, x, y, w, h, embedding, created_at) VALUES"
                      " (?, ?, ?, 1, 2, 3, 4, " + blob + ", '2023-01-01T00:00:00Z')",
                      {id, photo, person ? adapters::DbValue(*person) : adapters::DbValue()}));
  }

  // Yields the text <null> while the photo has not been scanned, which the tests compare with.
  std::string ScannedAt(int64_t photo) { return Text("SELECT faces_scanned_at FROM photos WHERE id = ?", {photo}); }
  int64_t FacesOn(int64_t photo) { return Int("SELECT COUNT(*) FROM faces WHERE photo_id = ?", {photo}); }
  // Raised by the schema when a person's faces change; no statement of the repository writes it.
  int64_t Revision(int64_t person) { return Int("SELECT faces_revision FROM people WHERE id = ?", {person}); }

  std::unique_ptr<FaceRepository> faces_;
  std::unique_ptr<FaceRejectionRepository> rejections_;
};

TEST_F(FaceRepositoryTest, AddDetectedStoresTheFacesAndTheScanTimeTogether) {
  ASSERT_FALSE(faces_->AddDetected(Context(), 1, {}));
  // The scan mark is a change of its own, so the version rises although no face was stored.
  EXPECT_EQ(faces_->Version(), 1);
  EXPECT_EQ(FacesOn(1), 0);
  EXPECT_NE(ScannedAt(1), "<null>") << "a photo without faces is scanned too";

  // Moves the clock so that the times expected below belong to this call.
  clock_->now = FromUnixSeconds(1700000100);
  ASSERT_FALSE(faces_->AddDetected(Context(), 2, {Face(1), Face(2, 1), Face(3)}));
  EXPECT_EQ(checks_, 2) << "every detection write passes the check";
  EXPECT_EQ(FacesOn(2), 3);
  // The photo id carried by the faces themselves must not be used.
  EXPECT_EQ(FacesOn(99), 0);
  EXPECT_EQ(Int("SELECT COUNT(DISTINCT created_at) FROM faces"), 1);
  // A single creation time that equals the scan mark shows that the clock was read once for the
  // whole transaction.
  EXPECT_EQ(Text("SELECT DISTINCT created_at FROM faces"), ScannedAt(2));

  auto got = faces_->ByPhoto(Context(), 2);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(got->size(), 3u);
  // Sorted by x because the test does not rely on the order in which ByPhoto returns the rows.
  std::sort(got->begin(), got->end(), [](const auto& a, const auto& b) { return a.X < b.X; });
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Rebuilds the faces as they were given: the middle one, Face(2, 1), is the one with a person.
    const models::FaceInfo want = Face(i + 1, i == 1 ? std::optional<int64_t>(1) : std::nullopt);
    EXPECT_EQ((*got)[i].PhotoID, 2);
    EXPECT_EQ((*got)[i].PersonID, want.PersonID);
    EXPECT_EQ(std::tie((*got)[i].X, (*got)[i].Y, (*got)[i].W, (*got)[i].H), std::tie(want.X, want.Y, want.W, want.H));
    EXPECT_EQ((*got)[i].Embedding, want.Embedding);
    EXPECT_EQ((*got)[i].CreatedAt, std::optional<Time>(clock_->now));
  }

  // Detection again adds a second set; the first stays.
  ASSERT_FALSE(faces_->AddDetected(Context(), 2, {Face(4)}));
  EXPECT_EQ(FacesOn(2), 4);
  // Three successful calls so far: the empty one, the one with three faces and the one with a
  // single face.
  EXPECT_EQ(faces_->Version(), 3);
}

// A photo whose file changed: its earlier faces, named or not, make way for
// the new ones in the same transaction; names come with the new faces.
TEST_F(FaceRepositoryTest, ReplaceDetectedTakesThePlaceOfEarlierFaces) {
  ASSERT_FALSE(faces_->AddDetected(Context(), 2, {Face(1), Face(2, 1)}));
  // Taken after the first detection, so the rise checked below comes from the replacement alone.
  const int64_t revision = Revision(1);
  ASSERT_FALSE(faces_->ReplaceDetected(Context(), 2, {Face(7, 1)}));
  EXPECT_EQ(FacesOn(2), 1);
  EXPECT_EQ(Int("SELECT x FROM faces WHERE photo_id = 2"), 7);
  EXPECT_EQ(Int("SELECT person_id FROM faces WHERE photo_id = 2"), 1);
  EXPECT_GT(Revision(1), revision);
  // Faces of other photos stay.
  ASSERT_FALSE(faces_->AddDetected(Context(), 1, {Face(3)}));
  // Replacing with an empty list clears the photo's faces but leaves it marked as scanned.
  ASSERT_FALSE(faces_->ReplaceDetected(Context(), 2, {}));
  EXPECT_EQ(FacesOn(2), 0);
  EXPECT_EQ(FacesOn(1), 1);
  EXPECT_NE(ScannedAt(2), "<null>");
}

TEST_F(FaceRepositoryTest, AddDetectedOutsideTheAdmittedScopeStoresNothing) {
  struct Case {
    const char* name;
    int64_t photo;
    std::string setup;  // SQL run before, on the plain adapter
    bool check_refuses;
    std::string error;  // a part of the error text
  };
  // The cases fail at different depths: at the check, at the schema's admission triggers, halfway
  // through the inserts and at the final mark. The outcome has to be the same in each. Photo 1
  // belongs to album 1 and photo 3 to album 2, which decides what the scope and the pending move
  // forbid.
  const Case cases[] = {
      {"the write check refuses", 1, "", true, testdb::ErrRefused.Message()},
      {"the scope admits another album", 1,
       "UPDATE library_write_scope SET token = 't', albums = json_array(2) WHERE id = 1", false,
       std::string(kRefusedByTrigger)},
      {"another operation's move is pending", 3,
       "INSERT INTO library_moves (operation_id, album_id, version, phase, snapshot)"
       " VALUES ('op', 2, 1, 'prepared', '{}')",
       false, std::string(kRefusedByTrigger)},
      // The last face fails after the first ones went in.
      {"a later face is refused", 1,
       "CREATE TRIGGER test_refuse_face BEFORE INSERT ON faces WHEN NEW.x = 3"
       " BEGIN SELECT RAISE(ABORT, 'face refused by test'); END",
       false, "face refused by test"},
      // The faces went in; only the scan mark at the end fails.
      {"the scan mark is refused", 2,
       "CREATE TRIGGER test_refuse_mark BEFORE UPDATE OF faces_scanned_at ON photos"
       " BEGIN SELECT RAISE(ABORT, 'mark refused by test'); END",
       false, "mark refused by test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes what the previous case set up. If test_refuse_face stayed, the last case would stop
    // at Face(3) with the wrong message and never reach the scan mark. A scope without a token
    // lets the writes through.
    ASSERT_FALSE(Exec("UPDATE library_write_scope SET token = NULL, albums = '[]' WHERE id = 1"));
    ASSERT_FALSE(Exec("DELETE FROM library_moves"));
    ASSERT_FALSE(Exec("DROP TRIGGER IF EXISTS test_refuse_face"));
    ASSERT_FALSE(Exec("DROP TRIGGER IF EXISTS test_refuse_mark"));
    if (!c.setup.empty()) {
      ASSERT_FALSE(Exec(c.setup));
    }
    refuse_ = c.check_refuses;
    const int64_t version = faces_->Version();
    const int64_t revision = Revision(1);

    // Face(1, 1) is named and comes first, so an insert that was not rolled back would show in the
    // person's revision. Face(3) matches the x = 3 of the face trigger after two inserts have
    // succeeded.
    Error err = faces_->AddDetected(Context(), c.photo, {Face(1, 1), Face(2), Face(3)});
    ASSERT_TRUE(err);
    EXPECT_NE(err.Message().find(c.error), std::string::npos) << err.Message();
    if (c.check_refuses) {
      EXPECT_TRUE(errors::Is(err, testdb::ErrRefused)) << "returned unchanged";
    }
    // Counts over the whole table, so a face stored under another photo would be noticed too.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM faces"), 0);
    EXPECT_EQ(ScannedAt(c.photo), "<null>");
    EXPECT_EQ(Revision(1), revision) << "no named face was stored";
    EXPECT_EQ(faces_->Version(), version);
  }
  // Clears what the last case left behind. The write that follows shows that the refusals came
  // from the setups and that a failed transaction does not block the next one.
  refuse_ = false;
  ASSERT_FALSE(Exec("DROP TRIGGER test_refuse_mark"));
  ASSERT_FALSE(Exec("DELETE FROM library_moves"));
  EXPECT_FALSE(faces_->AddDetected(Context(), 1, {Face(1)})) << "admitted again, the write goes through";
}

TEST_F(FaceRepositoryTest, NamingAndForgettingUseThePlainAdapter) {
  ASSERT_FALSE(faces_->AddDetected(Context(), 1, {Face(1), Face(2)}));
  const int64_t id = Int("SELECT MIN(id) FROM faces");
  // Puts both people at 0, so that their revisions can be compared with each other and not just
  // with their own earlier values.
  ASSERT_FALSE(Exec("UPDATE people SET faces_revision = 0"));
  // Neither the check nor a scope over another album stands in the way.
  refuse_ = true;
  // Photo 1 is in album 1, so under this scope a detection write for it would be refused.
  ASSERT_FALSE(Exec("UPDATE library_write_scope SET token = 't', albums = json_array(2) WHERE id = 1"));
  const int checks = checks_;
  // Follows the expected version: it is raised by one just before each comparison, so a change
  // that counted twice or not at all would fail there.
  int64_t v = faces_->Version();

  ASSERT_FALSE(faces_->Assign(Context(), id, 1));
  EXPECT_EQ(faces_->Version(), ++v);
  EXPECT_EQ(faces_->ByID(Context(), id)->PersonID, std::optional<int64_t>(1));
  const int64_t named = Revision(1);
  const int64_t other = Revision(2);
  EXPECT_GT(named, other) << "the schema counts the person's faces";

  // Moving a face from one person to another changes the faces of both, so both revisions have to
  // rise.
  ASSERT_FALSE(faces_->Assign(Context(), id, 2));
  EXPECT_EQ(faces_->Version(), ++v);
  EXPECT_GT(Revision(1), named);
  EXPECT_GT(Revision(2), other);

  ASSERT_FALSE(faces_->Unassign(Context(), id));
  EXPECT_EQ(faces_->Version(), ++v);
  EXPECT_EQ(faces_->ByID(Context(), id)->PersonID, std::nullopt);

  faces_->Touch();
  EXPECT_EQ(faces_->Version(), ++v);

  // Failed changes leave the counter alone.
  EXPECT_TRUE(faces_->Assign(Context(), id, 77)) << "no such person";
  // The second failure comes from the context, not from the data: person 1 exists, but the context
  // is already cancelled when the call starts.
  auto [cancelled, cancel] = Context().WithCancel();
  cancel();
  EXPECT_TRUE(faces_->Assign(cancelled, id, 1));
  // Checked after both failures, so neither of them may have moved the version or named the face.
  EXPECT_EQ(faces_->Version(), v);
  EXPECT_EQ(faces_->ByID(Context(), id)->PersonID, std::nullopt);

  // Gives the deletion below a rejection to take along.
  ASSERT_FALSE(rejections_->Add(Context(), id, 1));
  ASSERT_FALSE(faces_->Delete(Context(), id));
  EXPECT_EQ(faces_->Version(), ++v);
  auto gone = faces_->ByID(Context(), id);
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(gone->ID, 0);
  EXPECT_TRUE(rejections_->AllPairs(Context())->empty()) << "its rejections went with it";
  // Unchanged since before the first Assign, so naming, un-naming and deleting did not pass
  // through the check.
  EXPECT_EQ(checks_, checks);
}

TEST_F(FaceRepositoryTest, DeletingAPhotoOrAPersonCascades) {
  // Faces 1 and 2 are on photo 1, face 3 on photo 2 and face 4 on photo 3. Persons 1 and 2 both
  // have named faces, and face 2 has none, so each deletion below meets a different mix.
  Row(1, 1, 1);
  Row(2, 1, std::nullopt);
  Row(3, 2, 1);
  Row(4, 3, 2);
  ASSERT_FALSE(rejections_->Add(Context(), 2, 1));
  ASSERT_FALSE(rejections_->Add(Context(), 3, 2));
  ASSERT_FALSE(rejections_->Add(Context(), 4, 1));
  const int64_t revision = Revision(1);

  // Takes faces 1 and 2 and with them the rejection of face 2; those of faces 3 and 4 stay.
  ASSERT_FALSE(Exec("DELETE FROM photos WHERE id = 1"));
  EXPECT_EQ(FacesOn(1), 0);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM faces"), 2);
  EXPECT_GT(Revision(1), revision) << "a named face went with its photo";
  auto pairs = rejections_->AllPairs(Context());
  ASSERT_TRUE(pairs.ok());
  std::sort(pairs->begin(), pairs->end(), [](const auto& a, const auto& b) { return a.FaceID < b.FaceID; });
  EXPECT_EQ(*pairs, (std::vector<FaceRejectionPair>{{3, 2}, {4, 1}}));

  // A deleted person leaves its faces unnamed and takes its rejections.
  ASSERT_FALSE(Exec("DELETE FROM people WHERE id = 2"));
  EXPECT_EQ(faces_->ByID(Context(), 4)->PersonID, std::nullopt);
  // The pair of face 3 named the deleted person 2. Face 4 had been assigned to that person too,
  // but its rejection concerns person 1 and so remains.
  EXPECT_EQ(*rejections_->AllPairs(Context()), (std::vector<FaceRejectionPair>{{4, 1}}));

  // A removed album takes its photos and their faces.
  ASSERT_FALSE(Exec("DELETE FROM albums WHERE id = 2"));
  // Face 4 went with photo 3 of album 2, and its rejection with it; face 3 on photo 2 is the one
  // left.
  EXPECT_EQ(Int("SELECT COUNT(*) FROM faces"), 1);
  EXPECT_TRUE(rejections_->AllPairs(Context())->empty());
}

TEST_F(FaceRepositoryTest, ListReads) {
  // The ids go in out of order, so a read that returned rows as inserted would fail: person 1 gets
  // 9, 4 and 7 and has to come back as 4, 7, 9.
  Row(9, 1, 1);
  Row(4, 2, 1);
  Row(7, 2, 1);
  Row(5, 3, std::nullopt);
  Row(6, 3, 2);
  Row(2, 3, std::nullopt);

  // A failed read turns into an empty list, which then differs from the ids expected below.
  auto ids = [](const Result<std::vector<models::FaceInfo>>& got) {
    std::vector<int64_t> out;
    if (got.ok()) {
      for (const auto& f : *got) out.push_back(f.ID);
    }
    return out;
  };
  // For the reads whose row order the test leaves open; the ordered ones are compared through
  // `ids` as they come.
  auto sorted = [&](const Result<std::vector<models::FaceInfo>>& got) {
    auto out = ids(got);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(sorted(faces_->ByPhoto(Context(), 2)), (std::vector<int64_t>{4, 7}));
  EXPECT_EQ(sorted(faces_->Assigned(Context())), (std::vector<int64_t>{4, 6, 7, 9}));
  EXPECT_EQ(ids(faces_->Unassigned(Context())), (std::vector<int64_t>{2, 5}));
  EXPECT_EQ(ids(faces_->ForPerson(Context(), 1)), (std::vector<int64_t>{4, 7, 9}));
  // An unknown photo or person is a successful read without rows, not an error.
  EXPECT_TRUE(faces_->ByPhoto(Context(), 42).ok() && faces_->ByPhoto(Context(), 42)->empty());
  EXPECT_TRUE(faces_->ForPerson(Context(), 42).ok() && faces_->ForPerson(Context(), 42)->empty());

  auto full = faces_->ByID(Context(), 7);
  ASSERT_TRUE(full.ok());
  // These are the fixed box values that the Row helper writes.
  EXPECT_EQ(std::tie(full->PhotoID, full->X, full->Y, full->W, full->H), std::make_tuple(int64_t{2}, 1, 2, 3, 4));
  EXPECT_EQ(full->PersonID, std::optional<int64_t>(1));
  EXPECT_EQ(full->CreatedAt, ParseRfc3339("2023-01-01T00:00:00Z").value());

  // Person 1 has faces 4, 7 and 9, so with a limit of 2 the highest id drops out. Person 77 does
  // not exist.
  auto portraits = faces_->PortraitCandidates(Context(), {1, 2, 77}, 2);
  ASSERT_TRUE(portraits.ok());
  ASSERT_EQ(portraits->size(), 2u) << "a person without faces is absent";
  EXPECT_EQ(ids(portraits->at(1)), (std::vector<int64_t>{4, 7}));
  EXPECT_EQ(ids(portraits->at(2)), (std::vector<int64_t>{6}));
  for (int n : {0, -1}) EXPECT_TRUE(faces_->PortraitCandidates(Context(), {1, 2}, n)->empty()) << n;
}

TEST_F(FaceRepositoryTest, WrongSizedEmbeddingFailsOnlyFullReads) {
  // One byte short of the 512 that a full embedding takes, beside a good row for the same photo
  // and person.
  Row(1, 1, 1, "zeroblob(511)");
  Row(2, 1, 1);
  EXPECT_FALSE(faces_->ByID(Context(), 1).ok());
  EXPECT_FALSE(faces_->ByPhoto(Context(), 1).ok());
  EXPECT_FALSE(faces_->Assigned(Context()).ok()) << "the whole read fails, not only the row";
  EXPECT_TRUE(faces_->ByID(Context(), 2).ok());

  // The same two rows are readable here, because the box columns leave the blob out.
  auto boxes = faces_->ForPerson(Context(), 1);
  ASSERT_TRUE(boxes.ok()) << boxes.error().Message();
  ASSERT_EQ(boxes->size(), 2u);
  EXPECT_EQ((*boxes)[0].Embedding, models::Embedding{}) << "boxes come without embeddings";
  EXPECT_TRUE(faces_->PortraitCandidates(Context(), {1}, 5).ok());
  EXPECT_EQ(*faces_->Count(Context(), {1}, 1), 2);
}

TEST_F(FaceRepositoryTest, Counts) {
  // Person 1 has three faces on two photos, and photo 2 holds three faces, one of them unnamed.
  // The number of faces, of named faces and of photos therefore differ, and a mixed-up count
  // shows.
  Row(1, 1, 1);
  Row(2, 2, 1);
  Row(3, 2, 1);
  Row(4, 2, std::nullopt);
  Row(5, 3, 2);

  struct Case {
    const char* name;
    std::vector<int64_t> photos;
    int64_t person;
    int want;
  };
  // On photos 2 and 3 there are 3 + 1 = 4 faces, two of them of person 1. In the long lists photo
  // 2 is repeated: with a person the two statements find 2 + 2 = 4, without one a single statement
  // finds its 3 faces once.
  const Case cases[] = {
      {"no photos, no person", {}, 0, 0},
      {"no photos, a person: all their faces", {}, 1, 3},
      {"photos, any person", {2, 3}, 0, 4},
      {"photos, one person", {2, 3}, 1, 2},
      {"photos without faces", {42}, 1, 0},
      // Two statements (32765 ids, then 1), each counting photo 2 once.
      {"more ids than one statement binds, with a person", std::vector<int64_t>(32766, 2), 1, 4},
      {"as many ids as one statement binds", std::vector<int64_t>(32766, 2), 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = faces_->Count(Context(), c.photos, c.person);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }

  auto counts = faces_->FaceCounts(Context(), {1, 2, 3, 42});
  ASSERT_TRUE(counts.ok());
  // Total first, then named: photo 2 has three faces, two with a person. Photo 42 has no row and
  // so no entry.
  EXPECT_EQ(*counts, (std::map<int64_t, models::FaceCount>{{1, {1, 1}}, {2, {3, 2}}, {3, {1, 1}}}));
  EXPECT_TRUE(faces_->FaceCounts(Context(), {})->empty());

  // Person 1 has two faces on photo 2, which count as one photo, so photos 1 and 2 give 2.
  EXPECT_EQ(*faces_->PhotoCounts(Context()), (std::map<int64_t, int>{{1, 2}, {2, 1}}));

  auto people = faces_->PeopleOnPhotos(Context(), {2});
  ASSERT_TRUE(people.ok());
  // Two faces of person 1 are on photo 2 and three in the library. The unnamed face there adds no
  // entry.
  EXPECT_EQ(*people, (std::map<int64_t, PersonFaces>{{1, {2, 3}}}));
  ASSERT_FALSE(Exec("UPDATE faces SET person_id = NULL WHERE photo_id = 3"));
  EXPECT_TRUE(faces_->PeopleOnPhotos(Context(), {3})->empty()) << "no named faces there";
  EXPECT_TRUE(faces_->PeopleOnPhotos(Context(), {})->empty());
}

TEST_F(FaceRepositoryTest, RejectionsKeepTheFirstTime) {
  Row(1, 1, std::nullopt);
  ASSERT_FALSE(rejections_->Add(Context(), 1, 2));
  const std::string first = Text("SELECT rejected_at FROM face_rejections");
  // Moves the clock, so that a repeated rejection that overwrote the time would be noticed.
  clock_->now = FromUnixSeconds(1700009999);
  ASSERT_FALSE(rejections_->Add(Context(), 1, 2));
  EXPECT_EQ(Int("SELECT COUNT(*) FROM face_rejections"), 1);
  EXPECT_EQ(Text("SELECT rejected_at FROM face_rejections"), first);
  ASSERT_FALSE(rejections_->Add(Context(), 1, 1));

  // The insert skips a repeated pair without an error, but an unknown face or person still has to
  // fail.
  EXPECT_TRUE(rejections_->Add(Context(), 42, 1)) << "no such face";
  EXPECT_TRUE(rejections_->Add(Context(), 1, 42)) << "no such person";
  auto pairs = rejections_->AllPairs(Context());
  ASSERT_TRUE(pairs.ok());
  // AllPairs promises no order, so the pairs are sorted before they are compared.
  std::sort(pairs->begin(), pairs->end(), [](const auto& a, const auto& b) { return a.PersonID < b.PersonID; });
  EXPECT_EQ(*pairs, (std::vector<FaceRejectionPair>{{1, 1}, {1, 2}}));

  EXPECT_FALSE(rejections_->Remove(Context(), 1, 77)) << "a pair that is not there";
  ASSERT_FALSE(rejections_->Remove(Context(), 1, 2));
  EXPECT_EQ(*rejections_->AllPairs(Context()), (std::vector<FaceRejectionPair>{{1, 1}}));
  // The face itself was inserted with plain SQL, so nothing in this test went through a call that
  // raises the version.
  EXPECT_EQ(faces_->Version(), 0) << "rejections are not face changes";
}

}  // namespace
}  // namespace hollvane::repositories
