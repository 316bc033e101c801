// The person repository on a real, migrated SQLite file.
#include "core/data/repositories/person_repository.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "core/data/consts/errors.h"
#include "core/data/repositories/testdb_for_test.h"
#include "testing/people_fixtures.h"

namespace hollvane::repositories {
namespace {

using models::PersonInfo;

// Sets only the three name parts; everything else keeps its default, so the ID stays 0 unless a
// test fills it in.
PersonInfo Named(std::string last, std::string first, std::string patronymic = "") {
  PersonInfo p;
  p.LastName = std::move(last);
  p.FirstName = std::move(first);
  p.Patronymic = std::move(patronymic);
  return p;
}

// Runs the repository on the plain adapter that the base fixture opens. PeopleRows writes through
// the same adapter and supplies what the repository has no method for: albums, photos, faces and
// raw SQL.
class PersonRepositoryTest : public testdb::RepoDbTest {
 protected:
  void SetUp() override {
    // The base must run first: it provides plain_ and clock_, which the two objects below are
    // built on.
    RepoDbTest::SetUp();
    rows_ = std::make_unique<hollvane::testing::PeopleRows>(plain_);
    repo_ = std::make_unique<PersonRepository>(plain_, clock_);
  }
  // A failed Add is reported by EXPECT, because ASSERT cannot be used in a function that returns a
  // value. The test then goes on with id 0.
  int64_t MustAdd(const PersonInfo& p) {
    auto id = repo_->Add(Context(), p);
    EXPECT_TRUE(id.ok()) << id.error().Message();
    return id.value_or(0);
  }
  // Like MustAdd, reports a failure without stopping and hands back an empty person, so the
  // caller's field checks still run.
  PersonInfo MustRead(int64_t id) {
    auto p = repo_->ByID(Context(), id);
    EXPECT_TRUE(p.ok()) << p.error().Message();
    return p.value_or(PersonInfo{});
  }

  std::unique_ptr<hollvane::testing::PeopleRows> rows_;
  std::unique_ptr<PersonRepository> repo_;
};

TEST_F(PersonRepositoryTest, AddStoresEveryFieldAndReadsItBack) {
  PersonInfo p = Named("Petrova", "Anna", "Ivanovna");
  p.ID = 99;  // ignored
  p.MaidenName = "Smirnova";
  p.Sex = "f";
  p.Born = models::PartialDate("1950-03-05");
  p.Birthplace = "Tver";
  p.Notes = "line one\nline two";
  int64_t id = MustAdd(p);
  ASSERT_GT(id, 0);
  // In a fresh table the engine hands out small ids, so 99 could only have come from the record.
  EXPECT_NE(id, 99);
  PersonInfo got = MustRead(id);
  EXPECT_EQ(got.ID, id);
  EXPECT_EQ(got.LastName, p.LastName);
  EXPECT_EQ(got.FirstName, p.FirstName);
  EXPECT_EQ(got.Patronymic, p.Patronymic);
  EXPECT_EQ(got.MaidenName, p.MaidenName);
  EXPECT_EQ(got.Sex, "f");
  EXPECT_EQ(got.Born.str(), "1950-03-05");
  EXPECT_TRUE(got.Died.empty());
  EXPECT_FALSE(got.Deceased);
  EXPECT_EQ(got.Birthplace, "Tver");
  EXPECT_EQ(got.Notes, p.Notes);
  // Stops here when the time is absent, since the next line dereferences it.
  ASSERT_TRUE(got.CreatedAt.has_value());
  EXPECT_EQ(UnixSeconds(*got.CreatedAt), UnixSeconds(clock_->now));
}

TEST_F(PersonRepositoryTest, DateOfDeathAlwaysStoresDeceased) {
  PersonInfo p = Named("Petrov", "Ivan");
  p.Died = models::PartialDate("1990");
  int64_t id = MustAdd(p);
  EXPECT_TRUE(MustRead(id).Deceased);
  // Reads the column itself, which shows that the flag is stored and not worked out while reading
  // the record.
  EXPECT_EQ(Int("SELECT deceased FROM people WHERE id = ?", {id}), 1);

  // The record read back already has Deceased set, so the date and the flag must both be cleared
  // before an update can store 0.
  PersonInfo q = MustRead(id);
  q.Died = models::PartialDate();
  q.Deceased = false;
  // An Error converts to true when it holds a failure, so ASSERT_FALSE on a write means that the
  // write succeeded.
  ASSERT_FALSE(repo_->Update(Context(), q));
  EXPECT_FALSE(MustRead(id).Deceased);
  q.Deceased = true;  // dead without a known date
  ASSERT_FALSE(repo_->Update(Context(), q));
  EXPECT_TRUE(MustRead(id).Deceased);
}

// Every person added in the same second must still get the id of its own
// row, also when other tasks add people at the same time (the clock here
// never moves, so every row has the same creation time).
TEST_F(PersonRepositoryTest, AddReturnsTheInsertedRowEvenWithinOneSecond) {
  int64_t a = MustAdd(Named("A", "One"));
  int64_t b = MustAdd(Named("B", "Two"));
  ASSERT_NE(a, b);
  EXPECT_EQ(MustRead(a).LastName.str(), "A");
  EXPECT_EQ(MustRead(b).LastName.str(), "B");

  constexpr int kTasks = 6;
  constexpr int kEach = 25;
  // Sized before the threads start, and each thread appends only to its own inner vector, so no
  // lock is needed.
  std::vector<std::vector<int64_t>> ids(kTasks);
  std::vector<std::thread> tasks;
  for (int t = 0; t < kTasks; ++t) {
    // t is captured by value because the loop changes it while the threads are already running.
    tasks.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto id = repo_->Add(Context(), Named("Task" + std::to_string(t), std::to_string(i)));
        // A failed Add records 0 instead of asserting in the thread; the checks after the join
        // catch it, because no person can be read under id 0.
        ids[t].push_back(id.value_or(0));
      }
    });
  }
  // All the threads must have finished before their vectors are read below.
  for (auto& task : tasks) task.join();
  std::set<int64_t> seen;
  for (int t = 0; t < kTasks; ++t) {
    for (int i = 0; i < kEach; ++i) {
      SCOPED_TRACE("task " + std::to_string(t) + " person " + std::to_string(i));
      // insert reports false for an id already in the set, so two Adds that returned the same row
      // fail here. 6 tasks of 25 people must give 150 different ids.
      EXPECT_TRUE(seen.insert(ids[t][i]).second);
      PersonInfo got = MustRead(ids[t][i]);
      EXPECT_EQ(got.LastName.str(), "Task" + std::to_string(t));
      EXPECT_EQ(got.FirstName.str(), std::to_string(i));
    }
  }
}

// The schema's CHECK refuses this value of Sex. The engine's own text must still be found in the
// returned message, and no row may be left behind.
TEST_F(PersonRepositoryTest, AddOfABadRowFailsAndStoresNothing) {
  PersonInfo p = Named("X", "Y");
  p.Sex = "x";
  auto id = repo_->Add(Context(), p);
  ASSERT_FALSE(id.ok());
  EXPECT_NE(id.error().Message().find("CHECK constraint failed"), std::string::npos) << id.error().Message();
  EXPECT_EQ(Int("SELECT COUNT(*) FROM people"), 0);
}

// The two reads report an absent person as ErrNotFound, while the two writes count it as success:
// their EXPECT_FALSE means that no error came back.
TEST_F(PersonRepositoryTest, AbsentPersonIsNotFound) {
  auto p = repo_->ByID(Context(), 42);
  ASSERT_FALSE(p.ok());
  EXPECT_TRUE(errors::Is(p.error(), consts::ErrNotFound));
  auto rev = repo_->FacesRevision(Context(), 42);
  ASSERT_FALSE(rev.ok());
  EXPECT_TRUE(errors::Is(rev.error(), consts::ErrNotFound));
  EXPECT_FALSE(repo_->Update(Context(), Named("A", "B")));  // id 0: nothing to change
  EXPECT_FALSE(repo_->Delete(Context(), 42));
}

// People are added in exactly the reverse of the expected order, so a listing by id would fail.
// Byte-wise, the empty last name comes first, and "Adams" comes before "adams" because 'A' is 0x41
// and 'a' is 0x61.
TEST_F(PersonRepositoryTest, AllOrdersByteWiseByLastThenFirstName) {
  MustAdd(Named("adams", "Zoe"));
  MustAdd(Named("Adams", "Bob"));
  MustAdd(Named("Adams", "Amy"));
  MustAdd(Named("", "Nobody"));
  auto all = repo_->All(Context());
  ASSERT_TRUE(all.ok());
  std::vector<std::string> names;
  for (const PersonInfo& p : *all) names.push_back(p.FullName());
  EXPECT_EQ(names, (std::vector<std::string>{"Nobody", "Adams Amy", "Adams Bob", "adams Zoe"}));
}

TEST_F(PersonRepositoryTest, UpdateKeepsCreationTimeAndFacesRevision) {
  int64_t id = MustAdd(Named("Old", "Name"));
  int64_t rev = repo_->FacesRevision(Context(), id).value_or(-1);
  PersonInfo p = MustRead(id);
  p.LastName = "New";
  // Three different times tell the possible sources apart: 1 would mean that the record's value
  // was written, 1800000000 that the clock was read again, and 1700000000 is the time of the Add.
  p.CreatedAt = FromUnixSeconds(1);
  clock_->now = FromUnixSeconds(1800000000);
  ASSERT_FALSE(repo_->Update(Context(), p));
  PersonInfo got = MustRead(id);
  EXPECT_EQ(got.LastName.str(), "New");
  EXPECT_EQ(UnixSeconds(*got.CreatedAt), 1700000000);
  EXPECT_EQ(repo_->FacesRevision(Context(), id).value_or(-1), rev);
}

// Uses two faces because the two effects need different rows: one is named after the person, the
// other has only a rejection of that person.
TEST_F(PersonRepositoryTest, DeleteUnnamesFacesAndDropsRejections) {
  int64_t photo = rows_->Photo(rows_->Album("/a"), "p.jpg");
  int64_t id = MustAdd(Named("P", "Q"));
  int64_t face = rows_->Face(photo, id);
  int64_t other = rows_->Face(photo, std::nullopt);
  rows_->Exec("INSERT INTO face_rejections VALUES (?, ?, 't')", {other, id});
  ASSERT_FALSE(repo_->Delete(Context(), id));
  EXPECT_EQ(Int("SELECT COUNT(*) FROM people"), 0);
  // The face row itself must survive the deletion; only its link to the person is cleared.
  EXPECT_EQ(Int("SELECT COUNT(*) FROM faces WHERE id = ? AND person_id IS NULL", {face}), 1);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM face_rejections"), 0);
}

// A person with one named face, read as the deletion preview shows it.
struct Shown {
  int64_t id = 0;
  int64_t photo = 0;
  int64_t face = 0;
  PersonInfo person;
  int64_t revision = 0;
};

// Each test builds a person with MakeShown, changes the database or the record, and then calls
// Delete with the state that was read before the change.
class DeleteIfUnchangedTest : public PersonRepositoryTest {
 protected:
  // The order matters: the face is named before the revision is read, because naming a face
  // changes faces_revision and a revision read earlier would no longer match.
  Shown MakeShown() {
    Shown s;
    // The album is created on first use and then shared; the counter gives each photo its own file
    // name, so a test can call this repeatedly.
    s.photo = rows_->Photo(album_ ? album_ : (album_ = rows_->Album("/a")), "p" + std::to_string(++n_) + ".jpg");
    PersonInfo p = Named("Petrov", "Ivan");
    p.Died = models::PartialDate("1990");  // stored as deceased though Deceased is false here
    s.id = MustAdd(p);
    s.face = rows_->Face(s.photo, s.id);
    // Read back instead of reusing p, so that Deceased holds the stored value that the deletion
    // compares.
    s.person = MustRead(s.id);
    s.revision = repo_->FacesRevision(Context(), s.id).value_or(-1);
    return s;
  }
  Result<bool> Delete(const Shown& s) { return repo_->DeleteIfUnchanged(Context(), s.person, s.revision); }
  bool Exists(int64_t id) { return Int("SELECT COUNT(*) FROM people WHERE id = ?", {id}) == 1; }

  int64_t album_ = 0;
  int n_ = 0;
};

TEST_F(DeleteIfUnchangedTest, DeletesTheStateJustRead) {
  Shown s = MakeShown();
  auto deleted = Delete(s);
  ASSERT_TRUE(deleted.ok()) << deleted.error().Message();
  EXPECT_TRUE(*deleted);
  EXPECT_FALSE(Exists(s.id));
  EXPECT_EQ(Int("SELECT COUNT(*) FROM faces WHERE id = ? AND person_id IS NULL", {s.face}), 1);
}

TEST_F(DeleteIfUnchangedTest, RefusesEveryChangeSinceTheRead) {
  struct Case {
    const char* name;
    std::function<void(const Shown&)> change;
    // Whether the person is still there after the refused deletion; false only where the change
    // itself removed the row.
    bool stays;
  };
  // The first four changes touch only faces, so the people columns still match and the revision
  // alone must refuse the deletion. The next two edit a compared column, and the last leaves no
  // row to match.
  const Case cases[] = {
      {"face un-named", [&](const Shown& s) { rows_->Exec("UPDATE faces SET person_id = NULL WHERE id = ?", {s.face}); },
       true},
      {"another face named", [&](const Shown& s) { rows_->Face(s.photo, s.id); }, true},
      {"face deleted", [&](const Shown& s) { rows_->Exec("DELETE FROM faces WHERE id = ?", {s.face}); }, true},
      {"face moved to another photo",
       [&](const Shown& s) {
         int64_t other = rows_->Photo(album_, "moved" + std::to_string(s.id) + ".jpg");
         rows_->Exec("UPDATE faces SET photo_id = ? WHERE id = ?", {other, s.face});
       },
       true},
      {"notes edited", [&](const Shown& s) { rows_->Exec("UPDATE people SET notes = 'x' WHERE id = ?", {s.id}); }, true},
      {"birth date edited",
       [&](const Shown& s) { rows_->Exec("UPDATE people SET born = '1950' WHERE id = ?", {s.id}); }, true},
      {"deleted elsewhere", [&](const Shown& s) { rows_->Exec("DELETE FROM people WHERE id = ?", {s.id}); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shown s = MakeShown();
    c.change(s);
    auto deleted = Delete(s);
    ASSERT_TRUE(deleted.ok()) << deleted.error().Message();
    EXPECT_FALSE(*deleted);
    EXPECT_EQ(Exists(s.id), c.stays);
  }
}

TEST_F(DeleteIfUnchangedTest, ComparesDeceasedAsGiven) {
  Shown s = MakeShown();
  // Died is still 1990, so a comparison that first derived the flag from the date would match and
  // delete the row. The flag is compared as it stands in the record.
  s.person.Deceased = false;  // the stored row says 1
  auto deleted = Delete(s);
  ASSERT_TRUE(deleted.ok());
  EXPECT_FALSE(*deleted);
  EXPECT_TRUE(Exists(s.id));
}

// The key ignores surrounding spaces and letter case, but the patronymic counts: a different one
// or none at all is another person.
TEST_F(PersonRepositoryTest, FindSameMatchesByNameKey) {
  int64_t a = MustAdd(Named("  Petrov ", "IVAN", "Sergeevich"));
  int64_t b = MustAdd(Named("petrov", "Ivan", "sergeevich"));
  MustAdd(Named("Petrov", "Ivan", "Petrovich"));
  MustAdd(Named("Petrov", "Ivan"));
  auto same = repo_->FindSame(Context(), Named("Petrov", "ivan", "Sergeevich").Key());
  ASSERT_TRUE(same.ok());
  std::vector<int64_t> ids;
  for (const PersonInfo& p : *same) ids.push_back(p.ID);
  // Names are stored as given and sorted byte-wise, so "  Petrov " with its leading space comes
  // before "petrov".
  EXPECT_EQ(ids, (std::vector<int64_t>{a, b}));
  auto none = repo_->FindSame(Context(), Named("Sidorov", "Ivan").Key());
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST_F(PersonRepositoryTest, ClosedDatabaseErrorsPassThrough) {
  // The close itself must succeed; after it, each call has to return an error and not an empty
  // result.
  ASSERT_FALSE(plain_->Close());
  EXPECT_FALSE(repo_->Add(Context(), Named("A", "B")).ok());
  EXPECT_FALSE(repo_->All(Context()).ok());
  EXPECT_FALSE(repo_->DeleteIfUnchanged(Context(), Named("A", "B"), 1).ok());
  // Reopen so that TearDown's close has a connection to close.
  plain_ = adapters::NewSqliteAdapter(Context(), (dir_.path() / "library.db").string(), log_.logger(), fs_);
}

}  // namespace
}  // namespace hollvane::repositories
