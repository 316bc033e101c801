// What the schema's constraints and triggers do, on a migrated database file.
#include <gtest/gtest.h>

#include "core/data/adapters/db/sqlite_adapter.h"
#include "services/desktop/app/migrations/runner.h"
#include "core/data/adapters/fs/fs_adapter.h"
#include "testing/db_fixtures.h"
#include "testing/temp_dir.h"

namespace hollvane::migrations {
namespace {

using adapters::DbArgs;
using adapters::IDbTransaction;

// The refused writes in the admission tests carry this one text, whether the album is outside the
// admitted list or a move is pending. Deleting an album with a pending move gives a different
// message, "library move pending", which is not a substring of this one.
constexpr const char* kRefused = "library write outside admitted album or move pending";
// Undone returns this from its transaction body to force the rollback, then checks that the same
// error comes back out.
const Error kUndo = errors::New("undo");

// GoogleTest builds a new fixture object for each test, so every test starts from its own
// directory, a newly migrated file and the same seed rows. Expected ids and revisions in the tests
// depend on that seed, so a change to it has to be carried through to them.
class SchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = adapters::NewSqliteAdapter(Context(), (dir_.path() / "photos.db").string(), log_.logger(), files_);
    ASSERT_NE(db_, nullptr);
    // An Error converts to true when something failed, so ASSERT_FALSE and EXPECT_FALSE on one
    // mean success throughout.
    ASSERT_FALSE(migrations::Run(*db_, *log_));
    // Albums 1 to 3 with a photo, a subfolder and an exclusion in albums 1
    // and 2; Ann named on the face of photo 10, an unnamed face on photo 20.
    ASSERT_FALSE(Exec(
        "INSERT INTO albums (id, path, title, created_at) VALUES (1, '/a1', 'One', 't'), (2, '/a2', 'Two', 't'),"
        " (3, '/a3', 'Three', 't');"
        "INSERT INTO photos (id, album_id, rel_path, filename, file_hash) VALUES (10, 1, 'x.jpg', 'x.jpg', 'h1'),"
        " (20, 2, 'y.jpg', 'y.jpg', 'h2');"
        "INSERT INTO album_subfolders (id, album_id, rel_path) VALUES (100, 1, 'f'), (200, 2, 'g');"
        "INSERT INTO library_exclusions (album_id, rel_path, subtree) VALUES (1, 'e', 0), (2, 'h', 0);"
        "INSERT INTO people (id, first_name, created_at) VALUES (1, 'Ann', 't'), (2, 'Bob', 't');"
        "INSERT INTO faces (id, photo_id, person_id, x, y, w, h, embedding, created_at) VALUES"
        " (1000, 10, 1, 0, 0, 1, 1, x'00', 't'), (2000, 20, NULL, 0, 0, 1, 1, x'00', 't');"
        "INSERT INTO face_rejections (face_id, person_id, rejected_at) VALUES (2000, 1, 't'), (1000, 2, 't');"));
  }
  void TearDown() override { EXPECT_FALSE(db_->Close()); }

  // Runs outside Undone, so what it writes stays for the rest of the test. The seed shows that one
  // call may hold several statements separated by semicolons.
  Error Exec(const std::string& sql, DbArgs args = {}) { return db_->Execute(Context(), sql, args); }

  int64_t Int(const std::string& sql) {
    // A failed query is recorded without ending the test, and the caller then gets this -1, a
    // value that no comparison here expects.
    int64_t n = -1;
    Error err = db_->Row(Context(), sql, {}, {&n});
    EXPECT_FALSE(err) << sql << ": " << err.Message();
    return n;
  }

  // Runs fn in a transaction that is always rolled back; fn's error, if any.
  Error Undone(const std::function<Error(IDbTransaction&)>& fn) {
    // The result of fn needs its own variable because the transaction body returns kUndo whatever
    // happened, so the error from Transaction says nothing about fn.
    Error inner;
    Error err = db_->Transaction(Context(), [&](IDbTransaction& tx) {
      inner = fn(tx);
      return kUndo;
    });
    // Any other result means the transaction did not end through the forced rollback, for instance
    // because it could not start, and then inner proves nothing.
    EXPECT_EQ(err, kUndo);
    return inner;
  }

  // Sets the single scope row that the admission triggers consult. A null token means no live
  // scope, albums is a JSON list of ids in which [] admits every album, and operation names the
  // move the writer belongs to. Called inside Undone, the change is rolled back with the rest.
  static Error Scope(IDbTransaction& tx, std::optional<std::string> token, const std::string& albums,
                     const std::string& operation) {
    return tx.Execute(Context(), "UPDATE library_write_scope SET token = ?, albums = ?, operation_id = ? WHERE id = 1",
                      {token, albums, operation});
  }

  // Reads through the open transaction, because the changes being measured are uncommitted and are
  // about to be undone.
  static int64_t TxInt(IDbTransaction& tx, const std::string& sql) {
    int64_t n = -1;
    Error err = tx.Row(Context(), sql, {}, {&n});
    EXPECT_FALSE(err) << sql << ": " << err.Message();
    return n;
  }

  // Members are destroyed in reverse order, so the directory and the log stay in place until the
  // adapter that was given them is gone.
  hollvane::testing::TempDir dir_;
  hollvane::testing::DbTestLog log_;
  std::shared_ptr<adapters::IFsAdapter> files_ = adapters::NewFsAdapter();
  std::shared_ptr<adapters::SqliteAdapter> db_;
};

// Looks for the text instead of just any error, so a statement that fails on a constraint or a
// typing mistake does not pass as a refused admission.
bool Refused(const Error& err) { return err && err.Message().find(kRefused) != std::string::npos; }

// Every admission trigger, each with a statement that fires it for one album.
struct AdmissionCase {
  // Used as a label in the failure trace and not looked up in the database, which is why an entry
  // can add a column name in brackets.
  const char* trigger;
  const char* statement;
  int64_t album;  // the album the statement touches
};

// Shared by the two admission tests and built once, on the first call. No entry may touch album 1:
// the scopes use [1] as the list that leaves the statement's album out, so such an entry would be
// admitted where a refusal is expected.
const std::vector<AdmissionCase>& AdmissionCases() {
  static const std::vector<AdmissionCase> cases = {
      {"library_admit_photo_insert",
       "INSERT INTO photos (album_id, rel_path, filename, file_hash) VALUES (2, 'n.jpg', 'n.jpg', 'h')", 2},
      {"library_admit_photo_delete", "DELETE FROM photos WHERE id = 20", 2},
      {"library_admit_photo_edit", "UPDATE photos SET rel_path = 'z.jpg' WHERE id = 20", 2},
      {"library_admit_photo_edit (faces_scanned_at)", "UPDATE photos SET faces_scanned_at = 't' WHERE id = 20", 2},
      {"library_admit_folder_insert", "INSERT INTO album_subfolders (album_id, rel_path) VALUES (2, 'n')", 2},
      {"library_admit_folder_delete", "DELETE FROM album_subfolders WHERE id = 200", 2},
      {"library_admit_folder_edit", "UPDATE album_subfolders SET rel_path = 'm' WHERE id = 200", 2},
      {"library_admit_exclusion_insert",
       "INSERT INTO library_exclusions (album_id, rel_path, subtree) VALUES (2, 'n', 1)", 2},
      {"library_admit_exclusion_delete", "DELETE FROM library_exclusions WHERE album_id = 2", 2},
      {"library_admit_exclusion_edit", "UPDATE library_exclusions SET subtree = 1 WHERE album_id = 2", 2},
      {"library_admit_album_register", "INSERT INTO albums (id, path, title, created_at) VALUES (4, '/a4', 'F', 't')",
       4},
      {"library_admit_album_relocate", "UPDATE albums SET path = '/moved' WHERE id = 2", 2},
      {"library_admit_face_detect",
       "INSERT INTO faces (photo_id, x, y, w, h, embedding, created_at) VALUES (20, 0, 0, 1, 1, x'00', 't')", 2},
      {"library_admit_album_scan", "UPDATE albums SET scanned_at = 't' WHERE id = 2", 2},
  };
  return cases;
}

TEST_F(SchemaTest, AdmissionRefusesWritesOutsideTheAdmittedAlbums) {
  struct ScopeCase {
    const char* name;
    std::optional<std::string> token;
    std::string albums;  // "%" stands for the album the statement touches
    bool admitted;
  };
  // The first case pairs a null token with a list that leaves the album out, so it passes only if
  // the list is ignored while no scope is live. The last case has the same list with a token and
  // must be refused.
  const std::vector<ScopeCase> scopes = {
      {"no live scope", std::nullopt, "[1]", true},
      {"live scope admitting every album", "tok", "[]", true},
      {"live scope admitting the album", "tok", "[1, %]", true},
      {"live scope admitting another album", "tok", "[1]", false},
  };
  for (const AdmissionCase& c : AdmissionCases()) {
    for (const ScopeCase& s : scopes) {
      SCOPED_TRACE(std::string(c.trigger) + ", " + s.name);
      std::string albums = s.albums;
      // For the statement that registers album 4, "[1, %]" becomes "[1, 4]"; for the others it
      // becomes "[1, 2]". Lists without the placeholder stay as they are.
      if (auto pos = albums.find('%'); pos != std::string::npos) albums.replace(pos, 1, std::to_string(c.album));
      Error err = Undone([&](IDbTransaction& tx) -> Error {
        HV_RETURN_IF_ERROR(Scope(tx, s.token, albums, ""));
        return tx.Execute(Context(), c.statement, {});
      });
      if (s.admitted) {
        EXPECT_FALSE(err) << err.Message();
      } else {
        EXPECT_TRUE(Refused(err)) << err.Message();
      }
    }
  }
}

// The scope admits every album here, so the pending move is the one thing that can refuse the
// write. A blank operation and a different one are both turned away, and the matching one gets
// through.
TEST_F(SchemaTest, PendingMoveAdmitsOnlyItsOwnOperation) {
  for (const AdmissionCase& c : AdmissionCases()) {
    for (const char* operation : {"", "op-other", "op-1"}) {
      SCOPED_TRACE(std::string(c.trigger) + ", scope operation '" + operation + "'");
      Error err = Undone([&](IDbTransaction& tx) -> Error {
        // The journal row is written for the album the statement touches. For the registering case
        // that is album 4, which has no albums row yet, so the journal must accept an album id
        // that does not exist at that point.
        HV_RETURN_IF_ERROR(tx.Execute(Context(),
                                      "INSERT INTO library_moves (operation_id, album_id, version, phase, snapshot) "
                                      "VALUES ('op-1', ?, 1, 'prepared', '{}')",
                                      {c.album}));
        HV_RETURN_IF_ERROR(Scope(tx, "tok", "[]", operation));
        return tx.Execute(Context(), c.statement, {});
      });
      if (std::string(operation) == "op-1") {
        EXPECT_FALSE(err) << err.Message();
      } else {
        EXPECT_TRUE(Refused(err)) << err.Message();
      }
    }
  }
}

// The live scope admits album 1 while the photo, album and face statements concern album 2, so
// they succeed only because no trigger watches those columns or operations. Compare
// faces_scanned_at on photos and scanned_at on albums, which are watched.
TEST_F(SchemaTest, WritesNoTriggerWatchesNeedNoAdmission) {
  const std::vector<const char*> statements = {
      "UPDATE photos SET width = 10, height = 20, taken_at = 't' WHERE id = 20",
      "UPDATE albums SET title = 'New', missing_since = 't', marker_id = 'm' WHERE id = 2",
      "UPDATE faces SET person_id = 2 WHERE id = 2000",
      "DELETE FROM faces WHERE id = 2000",
      "DELETE FROM face_rejections WHERE person_id = 1",
      "INSERT INTO people (first_name, created_at) VALUES ('Cy', 't')",
  };
  for (const char* statement : statements) {
    SCOPED_TRACE(statement);
    Error err = Undone([&](IDbTransaction& tx) -> Error {
      HV_RETURN_IF_ERROR(Scope(tx, "tok", "[1]", ""));
      return tx.Execute(Context(), statement, {});
    });
    EXPECT_FALSE(err) << err.Message();
  }
}

// Photo 10 starts in album 1, which is admitted, and goes to album 2, which is not. A check of the
// old album alone would let this through.
TEST_F(SchemaTest, MovingAPhotoTestsTheNewAlbumToo) {
  Error err = Undone([&](IDbTransaction& tx) -> Error {
    HV_RETURN_IF_ERROR(Scope(tx, "tok", "[1]", ""));
    return tx.Execute(Context(), "UPDATE photos SET album_id = 2 WHERE id = 10", {});
  });
  EXPECT_TRUE(Refused(err)) << err.Message();
}

TEST_F(SchemaTest, AlbumWithPendingMoveCannotBeDeletedUntilTheJournalRowIsGone) {
  // Committed through Exec, since the row has to outlast the rolled back attempts and be deleted
  // in a later step.
  ASSERT_FALSE(Exec("INSERT INTO library_moves (operation_id, album_id, version, phase, snapshot) "
                    "VALUES ('op-3', 3, 1, 'published', '{\"a\":1}')"));
  // Naming the move's own operation admits ordinary writes, but it does not help here: the delete
  // is refused with op-3 in the scope as well.
  for (const char* operation : {"", "op-3"}) {
    SCOPED_TRACE(operation);
    Error err = Undone([&](IDbTransaction& tx) -> Error {
      HV_RETURN_IF_ERROR(Scope(tx, "tok", "[]", operation));
      return tx.Execute(Context(), "DELETE FROM albums WHERE id = 3", {});
    });
    ASSERT_TRUE(err);
    EXPECT_NE(err.Message().find("library move pending"), std::string::npos) << err.Message();
  }
  // Removing the journal row needs no admission.
  ASSERT_FALSE(Exec("UPDATE library_write_scope SET token = 'tok', albums = '[1]' WHERE id = 1"));
  // Succeeds while the live scope lists album 1 and the row belongs to album 3.
  ASSERT_FALSE(Exec("DELETE FROM library_moves WHERE operation_id = 'op-3'"));
  // Puts album 3 in the live scope, so with the journal row gone nothing is left to refuse the
  // delete.
  ASSERT_FALSE(Exec("UPDATE library_write_scope SET albums = '[3]' WHERE id = 1"));
  EXPECT_FALSE(Exec("DELETE FROM albums WHERE id = 3"));
}

// Each statement changes at most one row of the three tables, so a counted change moves the
// revision by exactly 1. Moving photo 10 from album 1 to album 2 counts once in both, while scan
// marks, photo width, faces and album titles count in neither.
TEST_F(SchemaTest, ItemsRevisionFollowsPhotosSubfoldersAndExclusions) {
  struct Case {
    const char* statement;
    int64_t album1;  // change of album 1's items revision
    int64_t album2;
  };
  const std::vector<Case> cases = {
      {"INSERT INTO photos (album_id, rel_path, filename, file_hash) VALUES (1, 'n.jpg', 'n.jpg', 'h')", 1, 0},
      {"DELETE FROM photos WHERE id = 10", 1, 0},
      {"UPDATE photos SET rel_path = 'r.jpg' WHERE id = 10", 1, 0},
      {"UPDATE photos SET missing_since = 't' WHERE id = 10", 1, 0},
      {"UPDATE photos SET file_hash = 'h9' WHERE id = 10", 1, 0},
      {"UPDATE photos SET album_id = 2 WHERE id = 10", 1, 1},
      {"UPDATE photos SET faces_scanned_at = 't' WHERE id = 10", 0, 0},
      {"UPDATE photos SET width = 5 WHERE id = 10", 0, 0},
      {"INSERT INTO album_subfolders (album_id, rel_path) VALUES (1, 'n')", 1, 0},
      {"DELETE FROM album_subfolders WHERE id = 100", 1, 0},
      {"UPDATE album_subfolders SET rel_path = 'm' WHERE id = 100", 1, 0},
      {"UPDATE album_subfolders SET album_id = 2 WHERE id = 100", 1, 1},
      {"INSERT INTO library_exclusions (album_id, rel_path, subtree) VALUES (1, 'n', 1)", 1, 0},
      {"DELETE FROM library_exclusions WHERE album_id = 1", 1, 0},
      {"UPDATE library_exclusions SET subtree = 1 WHERE album_id = 1", 1, 0},
      {"INSERT INTO faces (photo_id, x, y, w, h, embedding, created_at) VALUES (10, 0, 0, 1, 1, x'00', 't')", 0, 0},
      {"UPDATE albums SET title = 'T', scanned_at = 't' WHERE id = 1", 0, 0},
  };
  const char* items = "SELECT items_revision FROM albums WHERE id = ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    Error err = Undone([&](IDbTransaction& tx) -> Error {
      // Both albums are read before and after, so a change credited to the wrong album shows up as
      // well as a missing one.
      int64_t before1 = TxInt(tx, std::string(items) + "1"), before2 = TxInt(tx, std::string(items) + "2");
      HV_RETURN_IF_ERROR(tx.Execute(Context(), c.statement, {}));
      EXPECT_EQ(TxInt(tx, std::string(items) + "1") - before1, c.album1);
      EXPECT_EQ(TxInt(tx, std::string(items) + "2") - before2, c.album2);
      // Success here still ends in a rollback through Undone, so every case starts from the seeded
      // rows and the order of the cases does not matter.
      return Error();
    });
    EXPECT_FALSE(err) << err.Message();
  }
}

// The kept folder figures after each of a run of photo writes, beside the
// figures counted from the photo rows themselves.
TEST_F(SchemaTest, FolderCountsFollowEveryPhotoWrite) {
  // Builds one string of album:folder:total:missing entries, so "1:a:2:1" is album 1, folder a,
  // two photos, one missing. The inner ordering keeps the string comparable, and coalesce turns
  // the NULL that group_concat gives for no rows into an empty string.
  const char* kept =
      "SELECT coalesce(group_concat(album_id || ':' || folder || ':' || total || ':' || missing, ' '), '')"
      " FROM (SELECT * FROM photo_folder_counts ORDER BY album_id, folder)";
  // COUNT(missing_since) skips NULLs and so counts the missing photos. A folder without photos
  // forms no group here, so the kept table must drop its row at zero instead of holding 0:0.
  const char* counted =
      "SELECT coalesce(group_concat(album_id || ':' || folder || ':' || n || ':' || m, ' '), '') FROM"
      " (SELECT album_id, folder, COUNT(*) AS n, COUNT(missing_since) AS m FROM photos"
      "  GROUP BY album_id, folder ORDER BY album_id, folder)";
  struct Case {
    const char* statement;
    const char* want;  // the kept figures after it
  };
  // These cases build on one another, so each expected string depends on all the writes before it.
  // Moving the missing a/2.jpg to b turns 1:a:2:1 and 1:b:1:0 into 1:a:1:0 and 1:b:2:1; moving
  // a/9.jpg to album 2 then removes 1:a altogether. Changing missing_since from 't' to 'later'
  // changes no figure, since the photos were missing already.
  const std::vector<Case> cases = {
      {"INSERT INTO photos (album_id, rel_path, folder, filename, file_hash) VALUES"
       " (1, 'a/1.jpg', 'a', '1.jpg', 'h'), (1, 'a/2.jpg', 'a', '2.jpg', 'h'), (1, 'b/3.jpg', 'b', '3.jpg', 'h')",
       "1::1:0 1:a:2:0 1:b:1:0 2::1:0"},
      {"INSERT INTO photos (album_id, rel_path, folder, filename, file_hash, missing_since) VALUES"
       " (2, 'a/4.jpg', 'a', '4.jpg', 'h', 't')",
       "1::1:0 1:a:2:0 1:b:1:0 2::1:0 2:a:1:1"},
      {"UPDATE photos SET missing_since = 't' WHERE folder = 'a'", "1::1:0 1:a:2:2 1:b:1:0 2::1:0 2:a:1:1"},
      {"UPDATE photos SET missing_since = 'later' WHERE folder = 'a'", "1::1:0 1:a:2:2 1:b:1:0 2::1:0 2:a:1:1"},
      {"UPDATE photos SET missing_since = NULL WHERE rel_path = 'a/1.jpg'",
       "1::1:0 1:a:2:1 1:b:1:0 2::1:0 2:a:1:1"},
      {"UPDATE photos SET rel_path = 'a/9.jpg', filename = '9.jpg' WHERE rel_path = 'a/1.jpg'",
       "1::1:0 1:a:2:1 1:b:1:0 2::1:0 2:a:1:1"},
      {"UPDATE photos SET rel_path = 'b/2.jpg', folder = 'b' WHERE rel_path = 'a/2.jpg' AND album_id = 1",
       "1::1:0 1:a:1:0 1:b:2:1 2::1:0 2:a:1:1"},
      {"UPDATE photos SET album_id = 2 WHERE rel_path = 'a/9.jpg'", "1::1:0 1:b:2:1 2::1:0 2:a:2:1"},
      {"DELETE FROM photos WHERE album_id = 1 AND folder = 'b' AND missing_since IS NOT NULL",
       "1::1:0 1:b:1:0 2::1:0 2:a:2:1"},
      {"DELETE FROM albums WHERE id = 2", "1::1:0 1:b:1:0"},
      {"DELETE FROM photos", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    // Fatal on failure, because the later cases would otherwise compare against a state that was
    // never reached.
    ASSERT_FALSE(Exec(c.statement));
    std::string have, want;
    ASSERT_FALSE(db_->Row(Context(), kept, {}, {&have}));
    ASSERT_FALSE(db_->Row(Context(), counted, {}, {&want}));
    // The literal pins the expected figures, and the next check ties them to the photo rows, so a
    // mistake shared by both queries does not go unnoticed.
    EXPECT_EQ(have, c.want);
    EXPECT_EQ(have, want);
  }
}

TEST_F(SchemaTest, RegistrationRevisionNeverGoesBack) {
  // The counter starts at 1, so the first album after the migration has 2.
  EXPECT_EQ(Int("SELECT revision FROM albums WHERE id = 1"), 2);
  // Albums 1, 2 and 3 were inserted in that order and drew 2, 3 and 4 from one counter shared by
  // all albums.
  EXPECT_EQ(Int("SELECT revision FROM albums WHERE id = 3"), 4);
  ASSERT_FALSE(Exec("UPDATE albums SET title = 'Renamed' WHERE id = 1"));
  EXPECT_EQ(Int("SELECT revision FROM albums WHERE id = 1"), 2);
  ASSERT_FALSE(Exec("UPDATE albums SET path = '/moved' WHERE id = 1"));
  // The next value of the shared counter is 5, so album 1 goes from 2 to 5 and not to 3. The
  // rename before it drew nothing.
  EXPECT_EQ(Int("SELECT revision FROM albums WHERE id = 1"), 5);
  // Also when the value stays the same.
  ASSERT_FALSE(Exec("UPDATE albums SET dir_inode = dir_inode WHERE id = 1"));
  EXPECT_EQ(Int("SELECT revision FROM albums WHERE id = 1"), 6);
  // A deleted album's id comes back with a new revision.
  ASSERT_FALSE(Exec("DELETE FROM albums WHERE id = 3"));
  // No id is given, so SQLite takes the highest remaining id plus one, which is 3 again.
  ASSERT_FALSE(Exec("INSERT INTO albums (path, title, created_at) VALUES ('/again', 'A', 't')"));
  EXPECT_EQ(Int("SELECT id FROM albums WHERE path = '/again'"), 3);
  // Album 3 had revision 4 before the delete and now has 7, so the pair of id and revision tells
  // the two registrations apart. The delete itself drew no value.
  EXPECT_EQ(Int("SELECT revision FROM albums WHERE id = 3"), 7);
}

TEST_F(SchemaTest, FacesRevisionChangesWithTheSetOfNamedFaces) {
  const std::string ann = "SELECT faces_revision FROM people WHERE id = 1";
  const std::string counter = "SELECT n FROM faces_revision_counter";
  // Each step compares with the value read just before it and asks only for an increase, so the
  // size of the step is left open.
  int64_t rev = Int(ann);

  ASSERT_FALSE(Exec("UPDATE faces SET person_id = 1 WHERE id = 2000"));  // named
  EXPECT_GT(Int(ann), rev);
  rev = Int(ann);
  ASSERT_FALSE(Exec("UPDATE faces SET photo_id = 20 WHERE id = 1000"));  // a named face moved
  EXPECT_GT(Int(ann), rev);
  rev = Int(ann);
  // Taking the name off a face counts for the person who loses it, here Ann.
  ASSERT_FALSE(Exec("UPDATE faces SET person_id = NULL WHERE id = 2000"));
  EXPECT_GT(Int(ann), rev);
  // Face 2000 belongs to nobody now, so the shared counter is watched instead of Ann's revision:
  // it would show a value drawn for anyone.
  int64_t n = Int(counter);
  ASSERT_FALSE(Exec("UPDATE faces SET photo_id = 10 WHERE id = 2000"));  // unnamed: nothing
  // Face 1000 is still Ann's, but its position is not part of which faces she has.
  ASSERT_FALSE(Exec("UPDATE faces SET x = 5 WHERE id = 1000"));
  EXPECT_EQ(Int(counter), n);
}

TEST_F(SchemaTest, DeletingAnAlbumTakesEverythingOfItAndTouchesNamedPeople) {
  const int64_t rev = Int("SELECT faces_revision FROM people WHERE id = 1");
  // The delete reaches down several levels: album 1, its photo 10, face 1000 on that photo, and
  // Bob's rejection of that face.
  ASSERT_FALSE(Exec("DELETE FROM albums WHERE id = 1"));
  EXPECT_EQ(Int("SELECT count(*) FROM photos WHERE album_id = 1"), 0);
  EXPECT_EQ(Int("SELECT count(*) FROM album_subfolders WHERE album_id = 1"), 0);
  EXPECT_EQ(Int("SELECT count(*) FROM library_exclusions WHERE album_id = 1"), 0);
  EXPECT_EQ(Int("SELECT count(*) FROM faces WHERE id = 1000"), 0);
  EXPECT_EQ(Int("SELECT count(*) FROM face_rejections WHERE face_id = 1000"), 0);
  // Ann loses face 1000 through the cascade, with no statement on faces, and her revision must
  // rise all the same.
  EXPECT_GT(Int("SELECT faces_revision FROM people WHERE id = 1"), rev);
  EXPECT_EQ(Int("SELECT count(*) FROM photos"), 1);  // album 2 untouched
}

TEST_F(SchemaTest, DeletingAPersonUnnamesFacesAndDropsTheirRefusals) {
  ASSERT_FALSE(Exec("DELETE FROM people WHERE id = 1"));
  // The face row stays and just loses its name, unlike the rejection rows, which go with the
  // person.
  EXPECT_EQ(Int("SELECT count(*) FROM faces WHERE id = 1000 AND person_id IS NULL"), 1);
  EXPECT_EQ(Int("SELECT count(*) FROM face_rejections WHERE person_id = 1"), 0);
  // Bob's rejection concerns face 1000, which was Ann's, and must survive her removal.
  EXPECT_EQ(Int("SELECT count(*) FROM face_rejections WHERE person_id = 2"), 1);
}

TEST_F(SchemaTest, ConstraintsOfTheLibraryTables) {
  struct Case {
    const char* statement;
    bool ok;
  };
  // A false here means the statement failed, without saying which constraint did it, so a new case
  // should be wrong in one respect alone. An UPDATE that matches no row would succeed, so the
  // refused updates also rely on the migration having put rows in those tables.
  const std::vector<Case> cases = {
      {"INSERT INTO people (sex, created_at) VALUES ('x', 't')", false},
      {"INSERT INTO people (sex, created_at) VALUES ('', 't')", true},
      {"INSERT INTO people (sex, created_at) VALUES ('f', 't')", true},
      {"INSERT INTO library_exclusions (album_id, rel_path, subtree) VALUES (2, 'h', 1)", true},  // beside subtree 0
      {"INSERT INTO library_exclusions (album_id, rel_path, subtree) VALUES (2, 'h', 0)", false},
      {"INSERT INTO library_exclusions (album_id, rel_path, subtree) VALUES (2, 'k', 2)", false},
      {"INSERT INTO photos (album_id, rel_path, filename, file_hash) VALUES (1, 'x.jpg', 'x.jpg', 'h')", false},
      {"INSERT INTO photos (album_id, rel_path, filename, file_hash) VALUES (9, 'q.jpg', 'q.jpg', 'h')", false},
      {"INSERT INTO photos (album_id, rel_path, filename, file_hash, width) VALUES (1, 'q.jpg', 'q', 'h', 'wide')",
       false},
      {"INSERT INTO album_subfolders (album_id, rel_path) VALUES (1, 'f')", false},
      {"INSERT INTO library_access (id, format_version, generation, mode, key_set) VALUES (2, 1, 1, 'guest', x'')",
       false},
      {"UPDATE library_access SET mode = 'open'", false},
      {"UPDATE account_client SET auto_sign_in = 2", false},
      {"INSERT INTO account_network_versions VALUES (0, 1, 1)", false},
      {"INSERT INTO library_moves VALUES ('op', 1, 1, 'prepared', 'not json')", false},
      {"INSERT INTO library_moves VALUES ('op', 1, 1, 'done', '{}')", false},
      {"UPDATE library_write_scope SET albums = '[1' WHERE id = 1", false},
      {"INSERT INTO library_lock_identity VALUES (1, '1:2:3:4')", true},
      {"INSERT INTO library_lock_identity VALUES (2, '1:2:3:4')", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    // The transaction never commits, so a refusal has to come from the statement itself, as with
    // the photo for album 9, which does not exist. The rollback also keeps accepted rows from
    // clashing with later cases.
    Error err = Undone([&](IDbTransaction& tx) { return tx.Execute(Context(), c.statement, {}); });
    EXPECT_EQ(!err, c.ok) << err.Message();
  }
}

// The highest seeded photo id is 20, so the insert gets 21, and gets 21 again once that row is
// deleted. A photo id held across a delete may therefore point to a different photo.
TEST_F(SchemaTest, IdsOfDeletedNewestRowsComeBack) {
  const std::string insert =
      "INSERT INTO photos (album_id, rel_path, filename, file_hash) VALUES (2, 'n.jpg', 'n.jpg', 'h')";
  ASSERT_FALSE(Exec(insert));
  EXPECT_EQ(Int("SELECT id FROM photos WHERE rel_path = 'n.jpg'"), 21);
  ASSERT_FALSE(Exec("DELETE FROM photos WHERE id = 21"));
  ASSERT_FALSE(Exec(insert));
  EXPECT_EQ(Int("SELECT id FROM photos WHERE rel_path = 'n.jpg'"), 21);
}

}  // namespace
}  // namespace hollvane::migrations
