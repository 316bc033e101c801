/*
 * Runs the photo repository against a real SQLite database with the library's schema and checks
 * its results both through its own reads and through plain SQL. The fixture puts a recording
 * adapter between the repository and the write-checked one, so a test can see how many statements
 * ran, how many values each bound and how many transactions were opened. Rows are set up partly
 * through the repository and partly by direct SQL, where a state is wanted that the repository
 * does not write itself. Writes need a live write scope that admits the album, so set-up registers
 * the albums first and opens the scope afterwards. Tests of refusal then narrow that scope, make
 * the adapter's check fail or record a pending move.
 */
#include "core/data/repositories/photo_repository.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/data/consts/errors.h"
#include "core/data/repositories/testdb_for_test.h"

namespace hollvane::repositories {
namespace {

using adapters::DbArgs;
using adapters::DbDests;
using adapters::DbValue;
using adapters::IDbAdapter;
using models::FileHash;
using models::PhotoInfo;
using models::RelPath;

// Text the schema's triggers raise when they refuse a write. It has to match the schema word for
// word, and the tests search for it inside the error's message instead of comparing the whole.
constexpr const char* kRefused = "library write outside admitted album or move pending";

// Forwards to the real adapter and records how many values each statement
// bound, so that tests see how a long list was cut. `before_tx` runs just
// before a transaction of statements, to change the database between a
// read and the write that follows it.
class RecordingDb final : public IDbAdapter {
 public:
  // The wrapped adapter keeps its write check, so statements sent through the recorder are refused
  // just as they would be without it.
  explicit RecordingDb(std::shared_ptr<IDbAdapter> inner) : inner_(std::move(inner)) {}

  Error Close() override { return inner_->Close(); }
  std::string DSN() const override { return inner_->DSN(); }
  // Recorded before it is forwarded, so a statement that is refused or fails still appears in the
  // log.
  Error Execute(const Context& ctx, std::string_view query, DbArgs args) override {
    Record(query, args.size());
    return inner_->Execute(ctx, query, args);
  }
  // Passed on without a record: ArgCounts does not see batches sent this way.
  Error ExecuteBatch(const Context& ctx, std::string_view query,
                     const std::vector<std::vector<DbValue>>& rows) override {
    return inner_->ExecuteBatch(ctx, query, rows);
  }
  // Each statement of the list is logged on its own, while the list as a whole counts as one
  // transaction. That lets a test tell three chunks in one transaction from three separate
  // commits.
  Error ExecuteTx(const Context& ctx, const std::vector<adapters::Statement>& statements) override {
    for (const auto& s : statements) Record(s.SQL, s.Args.size());
    ++transactions;
    // Called when the statements are already built and logged but not yet run, and with mu_
    // released, so the callback may use the database, even through this recorder.
    if (before_tx) before_tx();
    return inner_->ExecuteTx(ctx, statements);
  }
  Error Row(const Context& ctx, std::string_view query, DbArgs args, DbDests dest) override {
    Record(query, args.size());
    return inner_->Row(ctx, query, args, dest);
  }
  Result<std::unique_ptr<adapters::IRowReader>> Rows(const Context& ctx, std::string_view query,
                                                     DbArgs args) override {
    Record(query, args.size());
    return inner_->Rows(ctx, query, args);
  }
  std::chrono::nanoseconds Timeout() const override { return inner_->Timeout(); }
  // What `fn` runs goes to the inner adapter's transaction, past Record, and does not raise
  // `transactions`, which counts calls of ExecuteTx alone.
  Error Transaction(const Context& ctx, const adapters::TransactionFunc& fn) override {
    return inner_->Transaction(ctx, fn);
  }
  // The adapter returned here comes from the inner one, so statements sent through it leave no
  // trace in this log.
  std::shared_ptr<IDbAdapter> WithWriteCheck(adapters::WriteCheck check) override {
    return inner_->WithWriteCheck(std::move(check));
  }

  // Bound values of the recorded statements whose text starts with `head`.
  std::vector<size_t> ArgCounts(const std::string& head) {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<size_t> out;
    for (const auto& [sql, n] : log_) {
      // rfind with position 0 can match at the very start and nowhere else, which makes it a
      // prefix test. An empty `head` therefore matches every entry, and ArgCounts("").empty()
      // means that nothing was recorded at all.
      if (sql.rfind(head, 0) == 0) out.push_back(n);
    }
    return out;
  }
  // Called just before the step under test, so that statements from preparing the rows do not mix
  // into its counts. `before_tx` stays set.
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    log_.clear();
    transactions = 0;
  }

  std::function<void()> before_tx;
  int transactions = 0;

 private:
  void Record(std::string_view sql, size_t n) {
    std::lock_guard<std::mutex> lock(mu_);
    // The text is copied, because the view belongs to the caller and may end with the call, while
    // the log is read later.
    log_.emplace_back(std::string(sql), n);
  }
  std::shared_ptr<IDbAdapter> inner_;
  std::mutex mu_;
  // Statement text and number of bound values, in the order the statements were sent.
  std::vector<std::pair<std::string, size_t>> log_;
};

// A made-up hash of 64 equal characters: the same letter stands for the same content, different
// letters for different content.
std::string Hash(char c) { return std::string(64, c); }

// Fixture for all tests below. Its helpers that return a value use EXPECT, since ASSERT works only
// in functions returning void; those that return void use ASSERT, which ends the helper but not
// the test that called it.
class PhotoRepositoryTest : public testdb::RepoDbTest {
 protected:
  void SetUp() override {
    // The base comes first: checked_, clock_ and fs_, handed to the repository below, are
    // inherited from it.
    RepoDbTest::SetUp();
    rec_ = std::make_shared<RecordingDb>(checked_);
    photos_ = std::make_unique<PhotoRepository>(rec_, clock_, fs_);
    // Both albums are registered before the scope is opened, because adding an album inside a
    // scope over other albums is refused. A test that needs a third album has to close the scope
    // for a moment.
    album_ = AddAlbum("/lib/a", "A");
    other_ = AddAlbum("/lib/b", "B");
    // Every test runs inside a live scope that admits both albums, as the
    // scan and the removals do.
    ASSERT_FALSE(Exec("UPDATE library_write_scope SET token = 'scope', albums = json_array(?, ?) WHERE id = 1",
                      {album_, other_}));
  }

  // An Error tests true when it holds a failure, so EXPECT_FALSE around Exec demands success. The
  // id is read back by path, which works because each test album has a path of its own.
  int64_t AddAlbum(const std::string& path, const std::string& title) {
    EXPECT_FALSE(Exec("INSERT INTO albums (path, title, created_at) VALUES (?, ?, '2024-01-01T00:00:00Z')",
                      {path, title}));
    return Int("SELECT id FROM albums WHERE path = ?", {path});
  }
  // Goes through the repository, so the folder is derived and scanned_at is stamped as in real
  // use. On failure the test is marked failed and 0 is returned, an id that stands for no row.
  int64_t Add(int64_t album, const std::string& rel, char hash = 'a') {
    PhotoInfo p;
    p.AlbumID = album;
    p.RelPath = RelPath(rel);
    p.Filename = RelPath(rel).Name();
    p.FileHash = FileHash(Hash(hash));
    auto id = photos_->Add(Context(), p);
    EXPECT_TRUE(id.ok()) << rel << ": " << id.error().Message();
    return id.ok() ? id.value() : 0;
  }
  // `n` photos "p<i>.jpg" of the album in one statement, for lists long
  // enough to need several chunks.
  void AddMany(int64_t album, int n, bool missing) {
    // The placeholders are filled in text order: the row count inside the recursive part, then the
    // album, then the mark. The folder is given as '' because plain SQL skips the repository's
    // derivation, and each row gets its own hash 'h1', 'h2' and so on. On an empty table the ids
    // run from 1 to n, which the tests of long id lists depend on.
    ASSERT_FALSE(Exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?)"
        " INSERT INTO photos (album_id, rel_path, folder, filename, file_hash, missing_since)"
        " SELECT ?, 'p' || i || '.jpg', '', 'p' || i || '.jpg', 'h' || i, ? FROM n",
        {n, album, missing ? DbValue("2024-01-01T00:00:00Z") : DbValue(nullptr)}));
  }
  // The same names, counted from 1, that AddMany stores, so ManyPaths(n) names exactly the rows of
  // AddMany with the same n.
  std::vector<RelPath> ManyPaths(int n) {
    std::vector<RelPath> out;
    for (int i = 1; i <= n; ++i) out.emplace_back("p" + std::to_string(i) + ".jpg");
    return out;
  }
  // Writes the mark directly, with a fixed time, so a test can prepare a missing photo without
  // relying on MarkMissing or the clock. It is still a write to the photo, so the scope has to
  // admit the album.
  void SetMissing(int64_t id, bool missing) {
    ASSERT_FALSE(Exec("UPDATE photos SET missing_since = ? WHERE id = ?",
                      {missing ? DbValue("2024-01-01T00:00:00Z") : DbValue(nullptr), id}));
  }
  // The person just inserted has the highest id, so MAX(id) finds it without a lookup by name.
  int64_t AddPerson(const std::string& last) {
    EXPECT_FALSE(Exec("INSERT INTO people (last_name, created_at) VALUES (?, '2024-01-01T00:00:00Z')", {last}));
    return Int("SELECT MAX(id) FROM people");
  }
  // A null `person` stores a face that nobody has named yet. The box and the embedding are filler
  // that no test here compares.
  void AddFace(int64_t photo, std::optional<int64_t> person) {
    ASSERT_FALSE(Exec("INSERT INTO faces (photo_id, person_id, x, y, w, h, embedding, created_at)"
                      " VALUES (?, ?, 1, 2, 3, 4, zeroblob(512), '2024-01-01T00:00:00Z')",
                      {photo, person}));
  }
  // Cuts records down to their relative paths in the order given, so one comparison checks both
  // which photos came back and how they were sorted.
  static std::vector<std::string> Paths(const std::vector<PhotoInfo>& photos) {
    std::vector<std::string> out;
    for (const auto& p : photos) out.push_back(p.RelPath.str());
    return out;
  }

  // Kept beside the repository that writes through it: tests read the log from here while photos_
  // does the work.
  std::shared_ptr<RecordingDb> rec_;
  std::unique_ptr<PhotoRepository> photos_;
  int64_t album_ = 0;
  int64_t other_ = 0;
};

// --- Add and Photo ------------------------------------------------------------

TEST_F(PhotoRepositoryTest, AddDerivesTheFolderAndReadsEveryColumnBack) {
  struct Case {
    std::string rel, folder;
  } cases[] = {{"a/b/c.jpg", "a/b"}, {"c.jpg", ""}, {"ä/é.jpg", "ä"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    // Built anew for each case and filled in every field Add stores, so the read below can compare
    // column by column. The three cases are a nested folder, the album's root, whose folder is the
    // empty text, and a path with letters of more than one byte.
    PhotoInfo in;
    in.AlbumID = album_;
    in.RelPath = RelPath(c.rel);
    in.Filename = RelPath(c.rel).Name();
    in.Width = 640;
    in.Height = 480;
    in.FileHash = FileHash(Hash('f'));
    in.TakenAt = FromUnixSeconds(1600000000);
    in.MissingSince = FromUnixSeconds(1);  // a new row is never missing
    auto id = photos_->Add(Context(), in);
    ASSERT_TRUE(id.ok()) << id.error().Message();
    // Read by SQL because PhotoInfo's checks below do not cover the folder: "a/b/c.jpg" must have
    // stored "a/b", and "c.jpg" the empty text.
    EXPECT_EQ(Text("SELECT folder FROM photos WHERE id = ?", {id.value()}), c.folder);

    // An album of 0 and an empty path count as keys not given, so this looks the row up by id
    // alone.
    auto got = photos_->Photo(Context(), id.value(), 0, RelPath());
    ASSERT_TRUE(got.ok()) << got.error().Message();
    const PhotoInfo& p = got.value();
    EXPECT_EQ(p.ID, id.value());
    EXPECT_EQ(p.AlbumID, album_);
    EXPECT_EQ(p.RelPath.str(), c.rel);
    EXPECT_EQ(p.Filename, in.Filename);
    EXPECT_EQ(p.Width, 640);
    EXPECT_EQ(p.Height, 480);
    EXPECT_EQ(p.FileHash, in.FileHash);
    EXPECT_EQ(p.Path, "/lib/a/" + c.rel);
    EXPECT_EQ(p.TakenAt, in.TakenAt);
    // Add takes the time from the injected clock, which stands still unless a test moves it, so an
    // exact comparison is possible.
    EXPECT_EQ(p.ScannedAt, clock_->now);
    EXPECT_FALSE(p.FacesScannedAt);
    EXPECT_FALSE(p.IsMissing());
    // The revisions belong to the album and are raised by the schema, so they are compared with
    // what the album's row says now and not with fixed numbers.
    EXPECT_EQ(p.AlbumRevision, Int("SELECT revision FROM albums WHERE id = ?", {album_}));
    EXPECT_EQ(p.ItemsRevision, Int("SELECT items_revision FROM albums WHERE id = ?", {album_}));
  }
}

// Rows from other writers may lack sizes or hold texts that are no time. Reading such a row has to
// succeed with 0 for the size and no value for the time; if it failed instead, one bad row would
// spoil a whole listing.
TEST_F(PhotoRepositoryTest, ReadsNullSizesAndDamagedTimesAsUnknown) {
  ASSERT_FALSE(Exec("INSERT INTO photos (album_id, rel_path, filename, file_hash, taken_at, scanned_at)"
                    " VALUES (?, 'x.jpg', 'x.jpg', 'h', 'not a time', NULL)",
                    {album_}));
  auto got = photos_->Photo(Context(), 0, album_, RelPath("x.jpg"));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // Rules out the zero record, which is returned without an error when no row matches and would
  // pass all the checks that follow.
  EXPECT_NE(got.value().ID, 0);
  EXPECT_EQ(got.value().Width, 0);
  EXPECT_EQ(got.value().Height, 0);
  EXPECT_FALSE(got.value().TakenAt);
  EXPECT_FALSE(got.value().ScannedAt);
}

// Callers that want to treat a known path specially have to look for the engine's
// unique-constraint code themselves, since the repository does not translate it.
TEST_F(PhotoRepositoryTest, AddOfARecordedPathFailsWithTheEngineUniqueError) {
  Add(album_, "x.jpg");
  PhotoInfo again;
  again.AlbumID = album_;
  again.RelPath = RelPath("x.jpg");
  again.Filename = "x.jpg";
  again.FileHash = FileHash(Hash('b'));
  auto id = photos_->Add(Context(), again);
  ASSERT_FALSE(id.ok());
  // As looks for the engine's error inside the one returned, so the extended code can be read even
  // where text was added around it.
  const auto* engine = errors::As<adapters::SqliteError>(id.error());
  ASSERT_NE(engine, nullptr) << id.error().Message();
  EXPECT_EQ(engine->extended_code, SQLITE_CONSTRAINT_UNIQUE);
  EXPECT_FALSE(errors::Is(id.error(), consts::ErrAlreadyExists));
  EXPECT_EQ(Int("SELECT COUNT(*) FROM photos"), 1);
  // The first hash is still there, so the second insert neither replaced nor updated the row.
  EXPECT_EQ(Text("SELECT file_hash FROM photos"), Hash('a'));
  // The same path in another album is another photo.
  EXPECT_NE(Add(other_, "x.jpg"), 0);
}

// Builds a record without storing it, for lists passed to AddBatch. Width and height differ, so a
// swap of the two columns would show.
PhotoInfo NewPhoto(int64_t album, const std::string& rel, char hash) {
  PhotoInfo p;
  p.AlbumID = album;
  p.RelPath = RelPath(rel);
  p.Filename = RelPath(rel).Name();
  p.Width = 10;
  p.Height = 20;
  p.FileHash = FileHash(Hash(hash));
  return p;
}

TEST_F(PhotoRepositoryTest, AddBatchWritesWhatAddWritesAndReturnsIdsInInputOrder) {
  // The folder expected for each entry of `batch`, by position: "z/last.jpg" gives "z", both
  // "a.jpg" give the root, "m/ä.jpg" gives "m".
  const std::vector<std::string> folders = {"z", "", "", "m"};
  // Out of path order and across albums, so that neither the row order
  // nor a sort can stand in for the input order.
  std::vector<PhotoInfo> batch = {NewPhoto(album_, "z/last.jpg", 'z'), NewPhoto(other_, "a.jpg", 'a'),
                                  NewPhoto(album_, "a.jpg", 'b'), NewPhoto(album_, "m/ä.jpg", 'c')};
  // One photo has a time and the others have none, so the comparison below covers a stored time as
  // well as a null one.
  batch[0].TakenAt = FromUnixSeconds(1600000000);
  auto ids = photos_->AddBatch(Context(), batch);
  ASSERT_TRUE(ids.ok()) << ids.error().Message();
  ASSERT_EQ(ids.value().size(), batch.size());
  for (size_t i = 0; i < batch.size(); ++i) {
    SCOPED_TRACE(batch[i].RelPath.str());
    // Each row is fetched by the id at its place in the result. Ids handed back in another order
    // would pair a record with the wrong path here.
    auto got = photos_->Photo(Context(), ids.value()[i], 0, RelPath());
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got.value().AlbumID, batch[i].AlbumID);
    EXPECT_EQ(got.value().RelPath, batch[i].RelPath);
    EXPECT_EQ(got.value().FileHash, batch[i].FileHash);
    EXPECT_EQ(got.value().Width, 10);
    EXPECT_EQ(got.value().TakenAt, batch[i].TakenAt);
    EXPECT_EQ(got.value().ScannedAt, clock_->now);
    EXPECT_EQ(Text("SELECT folder FROM photos WHERE id = ?", {ids.value()[i]}), folders[i]);
  }
  auto none = photos_->AddBatch(Context(), {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().empty());
}

TEST_F(PhotoRepositoryTest, AddBatchRollsBackTheWholeBatchOnAUniqueFailure) {
  Add(album_, "taken.jpg", 't');
  // Taken after the first photo is in, as the value the album must still show after each failed
  // batch.
  const int64_t revision = Int("SELECT items_revision FROM albums WHERE id = ?", {album_});
  // In the first case the clash is with a row already stored, in the second between two entries of
  // the list itself. Both have valid rows ahead of the failing one, and these are the rows the
  // rollback has to remove.
  struct Case {
    const char* name;
    std::vector<PhotoInfo> batch;
  } cases[] = {
      {"a recorded path", {NewPhoto(album_, "new1.jpg", '1'), NewPhoto(album_, "taken.jpg", '2'),
                           NewPhoto(album_, "new3.jpg", '3')}},
      {"a path twice in the batch", {NewPhoto(album_, "dup.jpg", '1'), NewPhoto(other_, "x.jpg", '2'),
                                     NewPhoto(album_, "dup.jpg", '3')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ids = photos_->AddBatch(Context(), c.batch);
    ASSERT_FALSE(ids.ok());
    const auto* engine = errors::As<adapters::SqliteError>(ids.error());
    ASSERT_NE(engine, nullptr) << ids.error().Message();
    EXPECT_EQ(engine->extended_code, SQLITE_CONSTRAINT_UNIQUE);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM photos"), 1);
    EXPECT_EQ(Text("SELECT file_hash FROM photos"), Hash('t'));
    // The revision is raised by triggers within the same transaction, so it has to fall back
    // together with the rows; otherwise readers would see a change where there is none.
    EXPECT_EQ(Int("SELECT items_revision FROM albums WHERE id = ?", {album_}), revision);
  }
}

// Listings build every absolute path from the album's path once per read;
// a path as stored may still be untidy and must come out cleaned all the same.
TEST_F(PhotoRepositoryTest, PathsOfListedPhotosAreCleanedWhateverWasStored) {
  struct Case {
    std::string album, rel, path;
  } cases[] = {
      {"/lib/c", "x/y.jpg", "/lib/c/x/y.jpg"},        {"/lib//d/", "y.jpg", "/lib/d/y.jpg"},
      {"/lib/e/./f/..", "a.jpg", "/lib/e/a.jpg"},       {"/", "top.jpg", "/top.jpg"},
      {"/lib/g", "x/../up.jpg", "/lib/g/up.jpg"},       {"/lib/h", "./dot.jpg", "/lib/h/dot.jpg"},
      {"/lib/i", "a//b.jpg", "/lib/i/a/b.jpg"},         {"/lib/j", "../out.jpg", "/lib/out.jpg"},
      {"relative/k", "r.jpg", "relative/k/r.jpg"},      {"/lib/l", "trail/", "/lib/l/trail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.album + " + " + c.rel);
    // All cases share one album and allow one listed photo, so the row of the case before has to
    // go first.
    ASSERT_FALSE(Exec("DELETE FROM photos WHERE album_id = ?", {album_}));
    ASSERT_FALSE(Exec("UPDATE albums SET path = ? WHERE id = ?", {c.album, album_}));
    // Inserted by SQL so that the untidy path reaches the table exactly as written in the case.
    ASSERT_FALSE(Exec("INSERT INTO photos (album_id, rel_path, folder, filename, file_hash) VALUES (?, ?, '', 'f', 'h')",
                      {album_, c.rel}));
    auto listed = photos_->ForSubtree(Context(), album_, RelPath(), consts::kFacesFilterAll);
    ASSERT_TRUE(listed.ok()) << listed.error().Message();
    ASSERT_EQ(listed.value().size(), 1u);
    EXPECT_EQ(listed.value()[0].Path, c.path);
    // The prefix kept for one read is a shortcut and must give the same text as the adapter's full
    // join. For "/lib/e/./f/.." and "a.jpg" both have to arrive at "/lib/e/a.jpg".
    EXPECT_EQ(listed.value()[0].Path, fs_->Child(c.album, {c.rel}));
  }
  // One read over several albums takes each row's own album path.
  ASSERT_FALSE(Exec("DELETE FROM photos", {}));
  // The loop left the album with the path of its last case, while the paths expected below are
  // under /lib/a.
  ASSERT_FALSE(Exec("UPDATE albums SET path = '/lib/a' WHERE id = ?", {album_}));
  // Two albums in one read: a prefix built for the first album's rows must not be used for the
  // photo of the second.
  const std::vector<int64_t> ids = {Add(album_, "1.jpg"), Add(other_, "2.jpg"), Add(album_, "3.jpg")};
  auto got = photos_->ByIDs(Context(), ids);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  std::vector<std::string> paths;
  for (const PhotoInfo& p : got.value()) paths.push_back(p.Path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/lib/a/1.jpg", "/lib/b/2.jpg", "/lib/a/3.jpg"}));
}

TEST_F(PhotoRepositoryTest, PhotoMatchesEveryGivenKey) {
  int64_t x = Add(album_, "x.jpg");
  int64_t y = Add(other_, "x.jpg");
  // Given keys are joined by "and": x exists, but not in other_, so that pair finds nothing. An id
  // of 0 or below counts as not given, which is why -5 with album_ and "x.jpg" still finds x.
  struct Case {
    int64_t id, album;
    std::string rel;
    int64_t want;  // 0: the zero record
  } cases[] = {
      {x, 0, "", x},     {0, album_, "x.jpg", x}, {0, other_, "x.jpg", y}, {y, other_, "", y},
      {x, other_, "", 0}, {x, 0, "y.jpg", 0},     {999, 0, "", 0},         {-5, album_, "x.jpg", x},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " " + std::to_string(c.album) + " " + c.rel);
    auto got = photos_->Photo(Context(), c.id, c.album, RelPath(c.rel));
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got.value().ID, c.want);
  }
}

TEST_F(PhotoRepositoryTest, PhotoWithoutKeysDoesNotQuery) {
  rec_->Clear();
  auto got = photos_->Photo(Context(), 0, 0, RelPath());
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got.value().ID, 0);
  // An empty head matches any statement, so this says that not one was sent. Without the early
  // return a select with no condition could pick some arbitrary photo.
  EXPECT_TRUE(rec_->ArgCounts("").empty());
}

// --- Lists by id ----------------------------------------------------------------

TEST_F(PhotoRepositoryTest, ByIDsKeepsTheGivenOrderSkipsUnknownAndRepeats) {
  int64_t a = Add(album_, "a.jpg");
  int64_t b = Add(album_, "b.jpg");
  // Four ids give three records: b, then a, then b again, while 99999 has no row and leaves no
  // gap. The database does not return rows in the order of an id list, so the repository has to
  // put them back in it.
  auto got = photos_->ByIDs(Context(), {b, 99999, a, b});
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(got.value().size(), 3u);
  EXPECT_EQ(got.value()[0].ID, b);
  EXPECT_EQ(got.value()[1].ID, a);
  EXPECT_EQ(got.value()[2].ID, b);
  EXPECT_EQ(got.value()[2].Path, "/lib/a/b.jpg");

  rec_->Clear();
  auto none = photos_->ByIDs(Context(), {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().empty());
  EXPECT_TRUE(rec_->ArgCounts("").empty()) << "an empty list makes no query";
}

// SQLite allows 32766 bound values in a statement by default. With one value per id, 70000 ids
// need two full chunks and a rest of 70000 - 2 * 32766 = 4468. The deletion comes last because it
// empties the table the two reads need.
TEST_F(PhotoRepositoryTest, LongIdListsAreCutWithinTheParameterLimit) {
  AddMany(album_, 70000, /*missing=*/true);
  std::vector<int64_t> ids;
  for (int64_t id = 1; id <= 70000; ++id) ids.push_back(id);

  rec_->Clear();
  auto got = photos_->ByIDs(Context(), ids);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got.value().size(), 70000u);
  EXPECT_EQ(rec_->ArgCounts("SELECT photos.id"), (std::vector<size_t>{32766, 32766, 4468}));

  rec_->Clear();
  auto missing = photos_->MissingIDs(Context(), ids);
  ASSERT_TRUE(missing.ok()) << missing.error().Message();
  // The ids come back as one list in the given order, so the seams between chunks must not show.
  EXPECT_EQ(missing.value(), ids);
  EXPECT_EQ(rec_->ArgCounts("SELECT id FROM photos"), (std::vector<size_t>{32766, 32766, 4468}));

  rec_->Clear();
  auto deleted = photos_->DeleteMissing(Context(), ids);
  ASSERT_TRUE(deleted.ok()) << deleted.error().Message();
  EXPECT_EQ(deleted.value(), 70000);
  EXPECT_EQ(rec_->ArgCounts("DELETE FROM photos"), (std::vector<size_t>{32766, 32766, 4468}));
  // Unlike the marks, which commit chunk by chunk, all three deletes belong to one transaction.
  EXPECT_EQ(rec_->transactions, 1);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM photos"), 0);
}

TEST_F(PhotoRepositoryTest, MissingIDsKeepsTheGivenOrderWithRepeats) {
  int64_t a = Add(album_, "a.jpg");
  int64_t b = Add(album_, "b.jpg");
  int64_t c = Add(album_, "c.jpg");
  SetMissing(a, true);
  SetMissing(c, true);
  // b is present and 777 has no row, so both drop out; c is asked for twice and appears twice,
  // leaving c, a, c.
  auto got = photos_->MissingIDs(Context(), {c, b, a, 777, c});
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got.value(), (std::vector<int64_t>{c, a, c}));
}

// --- Missing and present marks --------------------------------------------------

TEST_F(PhotoRepositoryTest, MarksChangeOnlyRowsInTheOtherStateOfTheAlbum) {
  int64_t a = Add(album_, "a.jpg");
  Add(album_, "b.jpg");
  int64_t twin = Add(other_, "a.jpg");
  // Moved on from the time Add stamped, so the mark's time can be told from scanned_at.
  clock_->now = FromUnixSeconds(1710000000);

  int marked = -1;
  // "gone.jpg" has no row. It is passed over without an error and does not count, so the result is
  // 1 for two paths.
  ASSERT_FALSE(photos_->MarkMissing(Context(), album_, {RelPath("a.jpg"), RelPath("gone.jpg")}, &marked));
  EXPECT_EQ(marked, 1);
  EXPECT_EQ(photos_->Photo(Context(), a, 0, RelPath()).value().MissingSince, clock_->now);
  EXPECT_FALSE(photos_->Photo(Context(), twin, 0, RelPath()).value().IsMissing()) << "another album's path";

  // Already marked: nothing counted, no write attempted, first time kept.
  clock_->now = FromUnixSeconds(1720000000);
  // checks_ is compared before and after: the rows to change are counted first, and when there are
  // none no update is sent. A repeated scan of unchanged files then asks for no write, and the
  // first missing time is not replaced by a later one.
  int checks = checks_;
  ASSERT_FALSE(photos_->MarkMissing(Context(), album_, {RelPath("a.jpg")}, &marked));
  EXPECT_EQ(marked, 0);
  EXPECT_EQ(checks_, checks);
  EXPECT_EQ(photos_->Photo(Context(), a, 0, RelPath()).value().MissingSince, FromUnixSeconds(1710000000));

  ASSERT_FALSE(photos_->MarkPresent(Context(), album_, {RelPath("a.jpg"), RelPath("b.jpg")}, &marked));
  EXPECT_EQ(marked, 1) << "only a.jpg was missing";
  EXPECT_FALSE(photos_->Photo(Context(), a, 0, RelPath()).value().IsMissing());

  // An empty list still sets the count: it was 1 from the call before and must be 0 now.
  ASSERT_FALSE(photos_->MarkPresent(Context(), album_, {}, &marked));
  EXPECT_EQ(marked, 0);
}

TEST_F(PhotoRepositoryTest, MarksAreCutInChunksThatCommitOneByOne) {
  // One path more than a chunk holds. The update binds two values besides its paths, so 32766 - 2
  // = 32764 paths fit, and the last one goes into a second statement.
  AddMany(album_, 32765, /*missing=*/false);
  const std::vector<RelPath> paths = ManyPaths(32765);
  int marked = -1;
  ASSERT_FALSE(photos_->MarkMissing(Context(), album_, paths, &marked));
  EXPECT_EQ(marked, 32765);
  EXPECT_EQ(rec_->ArgCounts("UPDATE photos"), (std::vector<size_t>{32766, 3}));
  // The counting select uses the same chunks as the update but binds one value besides the paths,
  // hence 32764 + 1 = 32765 and then 1 + 1 = 2.
  EXPECT_EQ(rec_->ArgCounts("SELECT COUNT(*)"), (std::vector<size_t>{32765, 2}));

  // The second chunk's write is refused: the first chunk's marks stay and
  // are counted beside the error.
  int writes_left = 1;
  // A separate adapter with its own check, which lets the first write pass (1 > 0) and refuses the
  // next (0 > 0). Reads are not counted, so the budget is one chunk's update.
  auto checked = plain_->WithWriteCheck(
      [&](const Context&, adapters::IDbTransaction&, const adapters::RegisterCallback&) -> Error {
        return writes_left-- > 0 ? Error() : testdb::ErrRefused;
      });
  // A second repository over the same database, built on the limited adapter; photos_ and its
  // recorder take no part in this call.
  PhotoRepository limited(checked, clock_, fs_);
  Error err = limited.MarkPresent(Context(), album_, paths, &marked);
  ASSERT_TRUE(errors::Is(err, testdb::ErrRefused)) << err.Message();
  EXPECT_EQ(marked, 32764);
  // Agrees with the reported count: the 32764 photos of the first chunk are present again, and the
  // single photo of the second is still missing.
  EXPECT_EQ(Int("SELECT COUNT(*) FROM photos WHERE missing_since IS NULL"), 32764);
}

TEST_F(PhotoRepositoryTest, RelPathsByHashGroupsTheGivenRecordedPaths) {
  Add(album_, "a.jpg", 'x');
  Add(album_, "sub/a-copy.jpg", 'x');
  int64_t gone = Add(album_, "b.jpg", 'y');
  Add(album_, "c.jpg", 'z');
  Add(other_, "a.jpg", 'x');
  SetMissing(gone, true);

  // Of the four paths "n.jpg" has no row and is left out. "c.jpg" is recorded but not asked for,
  // and other_ has an "a.jpg" with the same hash that must not join the group. That leaves the
  // groups 'x' and 'y'.
  auto got = photos_->RelPathsByHash(Context(), album_,
                                     {RelPath("a.jpg"), RelPath("sub/a-copy.jpg"), RelPath("b.jpg"), RelPath("n.jpg")});
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(got.value().size(), 2u);
  auto both = got.value().at(FileHash(Hash('x')));
  // Sorted first, because the order of paths within a group is not promised.
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, (std::vector<RelPath>{RelPath("a.jpg"), RelPath("sub/a-copy.jpg")}));
  EXPECT_EQ(got.value().at(FileHash(Hash('y'))), (std::vector<RelPath>{RelPath("b.jpg")})) << "missing rows count";

  auto none = photos_->RelPathsByHash(Context(), album_, {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().empty());
}

TEST_F(PhotoRepositoryTest, RelPathsByHashCutsPathsBesideTheAlbumId) {
  // The album id takes one of the 32766 values, so 32765 paths fit in the first statement. The
  // last path goes into a second one with two values. Since AddMany gives each row its own hash,
  // the result has one group for each path, gathered from both chunks.
  AddMany(album_, 32766, /*missing=*/false);
  rec_->Clear();
  auto got = photos_->RelPathsByHash(Context(), album_, ManyPaths(32766));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got.value().size(), 32766u);
  EXPECT_EQ(rec_->ArgCounts("SELECT file_hash"), (std::vector<size_t>{32766, 2}));
}

// --- Single-row writes ------------------------------------------------------------

TEST_F(PhotoRepositoryTest, MoveGivesANewPlaceAndKeepsTheRowAndItsFaces) {
  int64_t id = Add(album_, "old/x.jpg");
  // The face proves that the row was updated in place: deleting and inserting it again would lose
  // the face or leave it tied to another id.
  AddFace(id, std::nullopt);
  SetMissing(id, true);
  // One call changes path, folder and filename together and clears the missing mark, because a
  // photo given a new place is one whose file was found there.
  ASSERT_FALSE(photos_->Move(Context(), id, RelPath("new/deep/y.jpg"), "y.jpg"));
  auto got = photos_->Photo(Context(), 0, album_, RelPath("new/deep/y.jpg")).value();
  EXPECT_EQ(got.ID, id);
  EXPECT_EQ(got.Filename, "y.jpg");
  EXPECT_FALSE(got.IsMissing());
  EXPECT_EQ(Text("SELECT folder FROM photos WHERE id = ?", {id}), "new/deep");
  EXPECT_EQ(Int("SELECT COUNT(*) FROM faces WHERE photo_id = ?", {id}), 1);

  // Back to the album's root: the folder must become the empty text and not keep "new/deep".
  ASSERT_FALSE(photos_->Move(Context(), id, RelPath("top.jpg"), "top.jpg"));
  EXPECT_EQ(Text("SELECT folder FROM photos WHERE id = ?", {id}), "");
  EXPECT_FALSE(photos_->Move(Context(), 424242, RelPath("z.jpg"), "z.jpg")) << "no row is no error";
  EXPECT_FALSE(photos_->SetFacesScannedNow(Context(), 424242));
}

TEST_F(PhotoRepositoryTest, NeedingFacesListsAndCountsPresentUnscannedPhotosInTreeOrder) {
  Add(album_, "z.jpg");
  Add(album_, "a/b/y.jpg");
  Add(album_, "a/x.jpg");
  int64_t scanned = Add(album_, "a/b/done.jpg");
  // Missing and without detection. It must stay out of NeedingFaces, since there is no file to
  // read, and turn up in MissingIDsForAlbum at the end.
  int64_t gone = Add(album_, "a/gone.jpg");
  Add(other_, "elsewhere.jpg");
  clock_->now = FromUnixSeconds(1710000000);
  ASSERT_FALSE(photos_->SetFacesScannedNow(Context(), scanned));
  SetMissing(gone, true);
  EXPECT_EQ(photos_->Photo(Context(), scanned, 0, RelPath()).value().FacesScannedAt, clock_->now);

  auto got = photos_->NeedingFaces(Context(), album_);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // Tree order puts the subfolders of a folder before its own files, at each level: "a/b" before
  // "a/x.jpg", and all of "a" before "z.jpg" in the root.
  EXPECT_EQ(Paths(got.value()), (std::vector<std::string>{"a/b/y.jpg", "a/x.jpg", "z.jpg"}));
  EXPECT_EQ(photos_->CountNeedingFaces(Context(), album_).value(), 3);
  EXPECT_EQ(photos_->CountNeedingFaces(Context(), other_).value(), 1);

  auto missing = photos_->MissingIDsForAlbum(Context(), album_);
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing.value(), (std::vector<int64_t>{gone}));
}

// --- Album reads ------------------------------------------------------------------

TEST_F(PhotoRepositoryTest, AlbumListsCountsAndSamples) {
  // Added in an order that is not tree order: "r.jpg" has the lowest id although it would be
  // listed last. Sample can therefore be seen to go by id.
  int64_t first = Add(album_, "r.jpg");
  int64_t second = Add(album_, "f/a.jpg");
  int64_t third = Add(album_, "f/b.jpg");
  Add(other_, "o.jpg");
  SetMissing(third, true);

  auto paths = photos_->RelPathsForAlbum(Context(), album_);
  ASSERT_TRUE(paths.ok()) << paths.error().Message();
  std::vector<std::pair<std::string, bool>> seen;
  for (const auto& p : paths.value()) seen.emplace_back(p.RelPath.str(), p.Missing);
  // The read promises no order, so the pairs are sorted before they are compared.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"f/a.jpg", false}, {"f/b.jpg", true}, {"r.jpg", false}}));

  auto counts = photos_->CountByFolder(Context(), album_);
  ASSERT_TRUE(counts.ok()) << counts.error().Message();
  // An entry for each folder that holds photos of this album: the root under the empty path, and
  // "f". The missing photo counts in Total as well, so "f" has 2 in all and 1 missing.
  ASSERT_EQ(counts.value().size(), 2u);
  EXPECT_EQ(counts.value().at(RelPath("")).Total, 1);
  EXPECT_EQ(counts.value().at(RelPath("")).Missing, 0);
  EXPECT_EQ(counts.value().at(RelPath("f")).Total, 2);
  EXPECT_EQ(counts.value().at(RelPath("f")).Missing, 1);

  // A limit of 0 gives nothing, a negative one gives all, and one above the number of photos is no
  // error.
  struct Case {
    int n;
    std::vector<int64_t> want;
  } cases[] = {{0, {}}, {2, {first, second}}, {-1, {first, second, third}}, {10, {first, second, third}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    auto got = photos_->Sample(Context(), album_, c.n);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    std::vector<int64_t> ids;
    for (const auto& p : got.value()) ids.push_back(p.ID);
    EXPECT_EQ(ids, c.want);
  }
}

// The counts are kept beside the rows, not counted from them: after each of
// the repository's own writes they must still say what the rows say.
TEST_F(PhotoRepositoryTest, FolderCountsFollowTheRepositoryWrites) {
  // The figures as the repository reports them, turned into plain pairs of total and missing, so
  // that a whole album can be compared at once.
  auto counts_of = [&](int64_t album) {
    std::map<std::string, std::pair<int64_t, int64_t>> out;
    auto counts = photos_->CountByFolder(Context(), album);
    EXPECT_TRUE(counts.ok()) << counts.error().Message();
    if (counts.ok()) {
      for (const auto& [folder, c] : counts.value()) out[folder.str()] = {c.Total, c.Missing};
    }
    return out;
  };
  // The same figures counted from the rows themselves, for the folders this test uses.
  // COUNT(missing_since) skips nulls and so gives the missing ones. Folders without photos are
  // left out, as CountByFolder has no entry for them either.
  auto counted = [&](int64_t album) {
    std::map<std::string, std::pair<int64_t, int64_t>> out;
    for (const char* folder : {"", "f", "g", "g/h"}) {
      const std::vector<DbValue> at{album, std::string(folder)};
      const int64_t n = Int("SELECT COUNT(*) FROM photos WHERE album_id = ? AND folder = ?", at);
      const int64_t m = Int("SELECT COUNT(missing_since) FROM photos WHERE album_id = ? AND folder = ?", at);
      if (n > 0) out[folder] = {n, m};
    }
    return out;
  };
  using Want = std::map<std::string, std::pair<int64_t, int64_t>>;
  // Builds a record without storing it. The hash is the same for all, since nothing here depends
  // on it.
  auto add = [&](const std::string& rel) {
    PhotoInfo p;
    p.AlbumID = album_;
    p.RelPath = RelPath(rel);
    p.Filename = p.RelPath.Name();
    p.FileHash = FileHash(Hash('b'));
    return p;
  };
  auto batch = photos_->AddBatch(Context(), {add("r.jpg"), add("f/1.jpg"), add("f/2.jpg"), add("g/h/3.jpg")});
  ASSERT_TRUE(batch.ok()) << batch.error().Message();
  EXPECT_EQ(counts_of(album_), (Want{{"", {1, 0}}, {"f", {2, 0}}, {"g/h", {1, 0}}}));

  int marked = 0;
  ASSERT_FALSE(photos_->MarkMissing(Context(), album_, {RelPath("f/1.jpg"), RelPath("g/h/3.jpg")}, &marked));
  EXPECT_EQ(counts_of(album_), (Want{{"", {1, 0}}, {"f", {2, 1}}, {"g/h", {1, 1}}}));
  ASSERT_FALSE(photos_->MarkPresent(Context(), album_, {RelPath("f/1.jpg")}, &marked));
  EXPECT_EQ(counts_of(album_), (Want{{"", {1, 0}}, {"f", {2, 0}}, {"g/h", {1, 1}}}));
  // A missing photo found elsewhere: it leaves its folder, and its mark.
  ASSERT_FALSE(photos_->Move(Context(), (*batch)[3], RelPath("g/3.jpg"), "3.jpg"));
  // "g/h" lost its last photo and must vanish instead of staying with zeros. The photo now counts
  // in "g" as 1 in all and 0 missing, because Move cleared the mark along with the change of
  // folder.
  EXPECT_EQ(counts_of(album_), (Want{{"", {1, 0}}, {"f", {2, 0}}, {"g", {1, 0}}}));
  // Deleted by plain SQL, past the repository: the figures still have to follow, since the schema
  // keeps them. The root's entry goes with its only photo.
  ASSERT_FALSE(Exec("DELETE FROM photos WHERE id = ?", {(*batch)[0]}));
  EXPECT_EQ(counts_of(album_), (Want{{"f", {2, 0}}, {"g", {1, 0}}}));
  EXPECT_EQ(counts_of(album_), counted(album_));
  EXPECT_TRUE(counts_of(other_).empty());
}

TEST_F(PhotoRepositoryTest, ForSubtreeKeepsTheFolderAndWhatIsBelowIt) {
  // Holds near misses for a folder "a/b": "a/bc/no.jpg" and "a/b.jpg" begin with the same text but
  // lie outside it, as "äx/no.jpg" does for "ä". A comparison by prefix has to include the slash
  // to keep them out.
  for (const char* rel : {"root.jpg", "a/top.jpg", "a/b/x.jpg", "a/b/c/y.jpg", "a/bc/no.jpg", "a/b.jpg",
                          "ä/ö/deep.jpg", "ä/flat.jpg", "äx/no.jpg", "日本/写真/z.jpg"}) {
    Add(album_, rel);
  }
  // The same folder name in another album, so that a search by folder without the album would
  // show.
  Add(other_, "a/b/other.jpg");
  // Paths are expected in tree order. Inside "a" come the files of "a/b/c", then of "a/b", then of
  // "a/bc", and last the folder's own "a/b.jpg" and "a/top.jpg". A folder that does not exist
  // gives an empty list and no error.
  struct Case {
    std::string folder;
    std::vector<std::string> want;
  } cases[] = {
      {"a/b", {"a/b/c/y.jpg", "a/b/x.jpg"}},
      {"a", {"a/b/c/y.jpg", "a/b/x.jpg", "a/bc/no.jpg", "a/b.jpg", "a/top.jpg"}},
      // The prefix length counts characters: "ä/" is 2 characters, 3 bytes.
      {"ä", {"ä/ö/deep.jpg", "ä/flat.jpg"}},
      {"日本", {"日本/写真/z.jpg"}},
      {"", {"a/b/c/y.jpg", "a/b/x.jpg", "a/bc/no.jpg", "a/b.jpg", "a/top.jpg", "ä/ö/deep.jpg", "ä/flat.jpg",
            "äx/no.jpg", "日本/写真/z.jpg", "root.jpg"}},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    auto got = photos_->ForSubtree(Context(), album_, RelPath(c.folder), consts::kFacesFilterAll);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(Paths(got.value()), c.want);
  }
}

// What a backup reads of each file is what the full listing says of it,
// in the same order, less the photos marked missing.
TEST_F(PhotoRepositoryTest, PresentFilesAreTheFullListingLessTheMissing) {
  int h = 0;
  for (const char* rel : {"root.jpg", "a/top.jpg", "a/b/x.jpg", "a/bc/no.jpg", "a/b.jpg", "ä/ö/deep.jpg",
                          "Z.jpg", "日本/写真/z.jpg"}) {
    // A different hash for each photo, so a hash read from another row would be noticed.
    Add(album_, rel, static_cast<char>('a' + h++));
  }
  SetMissing(Add(album_, "a/b/gone.jpg"), true);
  Add(other_, "a/b/other.jpg");

  auto all = photos_->ForSubtree(Context(), album_, RelPath(), consts::kFacesFilterAll);
  auto files = photos_->PresentFiles(Context(), album_);
  ASSERT_TRUE(all.ok() && files.ok());
  std::vector<std::string> want, got;
  // Each photo becomes one line of path, relative path, filename and hash, so a single comparison
  // covers the fields and the order.
  for (const PhotoInfo& p : all.value()) {
    if (!p.IsMissing()) want.push_back(p.Path + " " + p.RelPath.str() + " " + p.Filename + " " + p.FileHash.str());
  }
  for (const PhotoFile& f : files.value()) {
    got.push_back(f.Path + " " + f.RelPath.str() + " " + f.Filename + " " + f.FileHash.str());
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.size(), 8u);
  // The album lies at "/lib/a" and the photo at "a/b/x.jpg" in it, which is why "a" appears twice.
  EXPECT_EQ(files.value().front().Path, "/lib/a/a/b/x.jpg");

  // An album that does not exist reads like an empty one.
  auto none = photos_->PresentFiles(Context(), 9999);
  ASSERT_TRUE(none.ok()) << none.error().Message();
  EXPECT_TRUE(none.value().empty());
}

// A snapshot's photo records say what the full listing says of each photo,
// missing ones included, in the same order, with each time as whole
// seconds in UTC however it was stored.
TEST_F(PhotoRepositoryTest, SnapshotRecordsAreTheFullListingAsASnapshotWritesIt) {
  int h = 0;
  for (const char* rel : {"root.jpg", "a/top.jpg", "a/b/x.jpg", "a/bc/no.jpg", "a/b.jpg", "ä/ö/deep.jpg", "Z.jpg"}) {
    Add(album_, rel, static_cast<char>('a' + h++));
  }
  const int64_t gone = Add(album_, "a/b/gone.jpg");
  SetMissing(gone, true);
  Add(other_, "a/b/other.jpg");
  // Times as other writers may have stored them: an offset, a fraction, and
  // a text that is no time at all.
  for (auto [column, text] : std::vector<std::pair<const char*, const char*>>{
           {"taken_at", "2024-03-05T09:08:09.75+02:00"}, {"faces_scanned_at", "2024-03-05T07:08:09Z"},
           {"scanned_at", "not a time"}}) {
    // The column's name is joined into the text because SQL can bind values but not names; the
    // names come from the fixed list above.
    ASSERT_FALSE(Exec(std::string("UPDATE photos SET ") + column + " = ? WHERE id = ?", {text, gone}));
  }
  // A missing width must read as 0 in the snapshot just as in the full listing, although the two
  // are read by different methods.
  ASSERT_FALSE(Exec("UPDATE photos SET width = NULL WHERE rel_path = 'Z.jpg'", {}));

  auto all = photos_->ForSubtree(Context(), album_, RelPath(), consts::kFacesFilterAll);
  auto records = photos_->SnapshotRecords(Context(), album_);
  ASSERT_TRUE(all.ok() && records.ok());
  // Writes a time the way a snapshot does, and leaves an absent one absent instead of making it an
  // empty text.
  auto text = [](const std::optional<Time>& t) -> std::optional<std::string> {
    if (!t) return std::nullopt;
    return FormatRfc3339(*t);
  };
  // The expectation is built from ForSubtree, so the two reads are held to each other: a column or
  // a sort order changed in one alone fails here.
  std::vector<models::BackupPhotoInfo> want;
  for (const PhotoInfo& p : all.value()) {
    want.push_back({p.ID, p.AlbumID, p.RelPath.str(), p.Filename, p.Width, p.Height, p.FileHash.str(),
                    text(p.TakenAt), text(p.ScannedAt), text(p.FacesScannedAt)});
  }
  EXPECT_EQ(records.value(), want);
  ASSERT_EQ(records.value().size(), 8u);
  // Looked up by id, so the checks on its times do not depend on where the missing photo is
  // sorted. The check for end() must come before the record is used.
  const auto missing = std::find_if(records.value().begin(), records.value().end(),
                                    [&](const models::BackupPhotoInfo& p) { return p.ID == gone; });
  ASSERT_NE(missing, records.value().end());
  // Stored as 09:08:09.75 at an offset of +02:00: two hours back gives 07:08:09 in UTC, and the
  // fraction is dropped.
  EXPECT_EQ(missing->TakenAt, "2024-03-05T07:08:09Z");
  EXPECT_EQ(missing->ScannedAt, std::nullopt);

  // With paths: the same records, and beside them the files PresentFiles
  // lists, in its order, the missing photo's left empty.
  auto with_paths = photos_->SnapshotWithPaths(Context(), album_);
  auto present = photos_->PresentFiles(Context(), album_);
  ASSERT_TRUE(with_paths.ok() && present.ok());
  EXPECT_EQ(with_paths.value().Records, records.value());
  // Paths and Records belong together by position, so the sizes have to agree before the loop uses
  // one index for both.
  ASSERT_EQ(with_paths.value().Paths.size(), records.value().size());
  std::vector<std::string> listed, want_listed;
  for (size_t i = 0; i < records.value().size(); ++i) {
    // Holds in both directions: the missing photo has an empty path, and no present photo has one.
    // A backup can thus take an empty path as the sign that there is no file to read.
    EXPECT_EQ(with_paths.value().Paths[i].empty(), records.value()[i].ID == gone) << records.value()[i].RelPath;
    if (!with_paths.value().Paths[i].empty()) listed.push_back(with_paths.value().Paths[i]);
  }
  for (const PhotoFile& f : present.value()) want_listed.push_back(f.Path);
  EXPECT_EQ(listed, want_listed);

  auto none = photos_->SnapshotRecords(Context(), 9999);
  ASSERT_TRUE(none.ok()) << none.error().Message();
  EXPECT_TRUE(none.value().empty());
  auto none_with_paths = photos_->SnapshotWithPaths(Context(), 9999);
  ASSERT_TRUE(none_with_paths.ok()) << none_with_paths.error().Message();
  EXPECT_TRUE(none_with_paths.value().Records.empty() && none_with_paths.value().Paths.empty());
}

TEST_F(PhotoRepositoryTest, ForSubtreeFiltersByFaces) {
  int64_t person = AddPerson("Ivanova");
  int64_t unscanned = Add(album_, "unscanned.jpg");
  int64_t faceless = Add(album_, "faceless.jpg");
  int64_t mixed = Add(album_, "mixed.jpg");
  int64_t named = Add(album_, "named.jpg");
  int64_t unnamed = Add(album_, "unnamed.jpg");
  // "unscanned.jpg" is left out on purpose. Like "faceless.jpg" it has no faces, but its detection
  // has not run, so nothing can be said of it yet and the faceless filter must not list it.
  for (int64_t id : {faceless, mixed, named, unnamed}) ASSERT_FALSE(photos_->SetFacesScannedNow(Context(), id));
  AddFace(mixed, person);
  AddFace(mixed, std::nullopt);
  AddFace(named, person);
  AddFace(unnamed, std::nullopt);
  AddFace(unnamed, std::nullopt);
  (void)unscanned;

  // The unnamed filter needs just one face without a person, so "mixed.jpg" passes although its
  // other face is named. "unnamed.jpg" has two such faces and must still appear once. An unknown
  // filter gives the same as no filter.
  struct Case {
    consts::FacesFilter filter;
    std::vector<std::string> want;
  } cases[] = {
      {consts::kFacesFilterAll, {"faceless.jpg", "mixed.jpg", "named.jpg", "unnamed.jpg", "unscanned.jpg"}},
      {consts::kFacesFilterUnnamed, {"mixed.jpg", "unnamed.jpg"}},
      {consts::kFacesFilterFaceless, {"faceless.jpg"}},
      {"bogus", {"faceless.jpg", "mixed.jpg", "named.jpg", "unnamed.jpg", "unscanned.jpg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.filter));
    auto got = photos_->ForSubtree(Context(), album_, RelPath(), c.filter);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(Paths(got.value()), c.want) << "each photo once, however many faces";
  }
}

TEST_F(PhotoRepositoryTest, IDsForPersonOrdersByTitleKeyAlbumAndTreeOrder) {
  // The two titles differ only in case, so they share one sort key and the album's id has to
  // decide between them.
  ASSERT_FALSE(Exec("UPDATE albums SET title = 'summer' WHERE id = ?", {other_}));
  ASSERT_FALSE(Exec("UPDATE albums SET title = 'Summer' WHERE id = ?", {album_}));
  // Registering an album is itself refused inside a scope over other albums.
  ASSERT_FALSE(Exec("UPDATE library_write_scope SET token = NULL WHERE id = 1"));
  int64_t autumn = AddAlbum("/lib/c", "  autumn ");
  // Opens the scope again, now with the third album in it; otherwise the photos added below would
  // be refused.
  ASSERT_FALSE(Exec("UPDATE library_write_scope SET token = 'scope', albums = json_array(?, ?, ?) WHERE id = 1",
                    {album_, other_, autumn}));
  int64_t person = AddPerson("Petrov");
  int64_t stranger = AddPerson("Sidorov");

  // Ids are given in another order than the one expected: the root photo is added before the one
  // in "sub", yet tree order lists the subfolder first.
  int64_t a_root = Add(album_, "root.jpg");
  int64_t a_sub = Add(album_, "sub/x.jpg");
  int64_t b_photo = Add(other_, "b.jpg");
  int64_t c_photo = Add(autumn, "c.jpg");
  int64_t not_his = Add(album_, "other.jpg");
  AddFace(a_root, person);
  AddFace(a_root, person);  // twice on one photo: listed once
  AddFace(a_sub, person);
  AddFace(b_photo, person);
  AddFace(c_photo, person);
  AddFace(not_his, stranger);
  // A missing photo stays in the person's list, because its row and its faces are still there.
  SetMissing(b_photo, true);

  auto got = photos_->IDsForPerson(Context(), person);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // album_ (id 1) before other_ (id 2): same key "summer", ordered by album id.
  EXPECT_EQ(got.value(), (std::vector<int64_t>{c_photo, a_sub, a_root, b_photo}));

  auto nobody = photos_->IDsForPerson(Context(), 9999);
  ASSERT_TRUE(nobody.ok());
  EXPECT_TRUE(nobody.value().empty());
}

// --- DeleteMissing ----------------------------------------------------------------

TEST_F(PhotoRepositoryTest, DeleteMissingDeletesOnlyMissingPhotosWithTheirFaces) {
  int64_t person = AddPerson("Petrov");
  int64_t kept = Add(album_, "kept.jpg");
  int64_t gone1 = Add(album_, "gone1.jpg");
  int64_t gone2 = Add(other_, "gone2.jpg");
  AddFace(gone1, person);
  // A rejection hangs on the face, which hangs on the photo, so the deletion has to reach two
  // levels down.
  ASSERT_FALSE(Exec("INSERT INTO face_rejections (face_id, person_id, rejected_at)"
                    " SELECT id, ?, '2024-01-01T00:00:00Z' FROM faces WHERE photo_id = ?",
                    {person, gone1}));
  AddFace(kept, person);
  SetMissing(gone1, true);
  SetMissing(gone2, true);
  // Read just before the deletion, as the value the person's revision must exceed once one of the
  // faces is gone.
  int64_t faces_revision = Int("SELECT faces_revision FROM people WHERE id = ?", {person});

  // Of the four ids "kept" is present and 4242 has no row; the two missing photos lie in different
  // albums and are deleted in one call.
  auto deleted = photos_->DeleteMissing(Context(), {kept, gone1, 4242, gone2});
  ASSERT_TRUE(deleted.ok()) << deleted.error().Message();
  EXPECT_EQ(deleted.value(), 2);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM photos"), 1);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM photos WHERE id = ?", {kept}), 1);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM faces"), 1);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM face_rejections"), 0);
  EXPECT_GT(Int("SELECT faces_revision FROM people WHERE id = ?", {person}), faces_revision);

  rec_->Clear();
  int checks = checks_;
  // Nothing in the list is missing, so the call ends after its read. It asks for no write check
  // and would succeed even where writing is refused.
  auto none = photos_->DeleteMissing(Context(), {kept});
  ASSERT_TRUE(none.ok()) << none.error().Message();
  EXPECT_EQ(none.value(), 0);
  EXPECT_EQ(rec_->transactions, 0);
  EXPECT_EQ(checks_, checks) << "no transaction was opened";
}

TEST_F(PhotoRepositoryTest, DeleteMissingRechecksTheMarkWhenDeleting) {
  int64_t found_again = Add(album_, "back.jpg");
  int64_t gone = Add(album_, "gone.jpg");
  SetMissing(found_again, true);
  SetMissing(gone, true);
  // A scan finds the file again between the read and the delete.
  rec_->before_tx = [&] { SetMissing(found_again, false); };
  // Both ids are missing when they are read, and one is present again when the delete runs. The
  // delete statement tests the mark once more, which saves that row and its faces. The result
  // still says 2, so callers must not take it for the number of rows removed.
  auto deleted = photos_->DeleteMissing(Context(), {found_again, gone});
  ASSERT_TRUE(deleted.ok()) << deleted.error().Message();
  EXPECT_EQ(deleted.value(), 2) << "the count is of the ids found missing";
  EXPECT_EQ(Int("SELECT COUNT(*) FROM photos WHERE id = ?", {found_again}), 1);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM photos WHERE id = ?", {gone}), 0);
}

TEST_F(PhotoRepositoryTest, DeleteMissingRollsBackEveryChunkOnFailure) {
  // The first chunk holds only album_'s photos; the second reaches other_,
  // whose move is pending, so the schema refuses it.
  AddMany(album_, 32766, /*missing=*/true);
  // Gets the id 32767, after the 32766 rows of AddMany, and is appended to the list behind them.
  // That fills the first chunk exactly and leaves this photo alone in the second.
  int64_t blocked = Add(other_, "blocked.jpg");
  SetMissing(blocked, true);
  std::vector<int64_t> ids;
  for (int64_t id = 1; id <= 32766; ++id) ids.push_back(id);
  ids.push_back(blocked);
  // Recorded only now, because a pending move closes the album to writes: adding the photo or
  // marking it missing after this would be refused.
  ASSERT_FALSE(Exec("INSERT INTO library_moves (operation_id, album_id, version, phase, snapshot)"
                    " VALUES ('op', ?, 1, 'prepared', '{}')",
                    {other_}));

  auto deleted = photos_->DeleteMissing(Context(), ids);
  ASSERT_FALSE(deleted.ok());
  EXPECT_NE(deleted.error().Message().find(kRefused), std::string::npos) << deleted.error().Message();
  EXPECT_EQ(Int("SELECT COUNT(*) FROM photos"), 32767) << "the first chunk was rolled back";
}

// --- The write check ----------------------------------------------------------------

// What the scan compares on the next rescan: kept by Add, listed with the
// paths, replaced by UpdateFiles (with the content, when that changed).
TEST_F(PhotoRepositoryTest, FileFactsAreKeptListedAndUpdated) {
  // Filled by hand because the fixture's Add leaves the facts unset, which is the very state
  // wanted for the second photo.
  PhotoInfo p;
  p.AlbumID = album_;
  p.RelPath = RelPath("a/x.jpg");
  p.Filename = "x.jpg";
  p.Width = 4;
  p.Height = 3;
  p.FileHash = FileHash(Hash('a'));
  // The file's size, then its modification time in nanoseconds. The time has a full nine digits
  // after the second, so a loss of precision on the way through the database would show.
  p.Facts = {1234, 1'700'000'000'123'456'789};
  auto x = photos_->Add(Context(), p);
  ASSERT_TRUE(x.ok()) << x.error().Message();
  const int64_t old = Add(album_, "old.jpg", 'b');  // recorded without facts
  // Gives both photos a detection time, so it can be seen below which update clears it and which
  // leaves it alone.
  ASSERT_FALSE(Exec("UPDATE photos SET faces_scanned_at = '2024-01-01T00:00:00Z'"));
  const int64_t revision = Int("SELECT items_revision FROM albums WHERE id = ?", {album_});

  auto listed = photos_->RelPathsForAlbum(Context(), album_);
  ASSERT_TRUE(listed.ok());
  // Sorted by id, because the listing has no defined order and the checks below go by position.
  std::sort(listed->begin(), listed->end(), [](const PhotoPath& a, const PhotoPath& b) { return a.ID < b.ID; });
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].ID, *x);
  EXPECT_EQ((*listed)[0].Facts, (models::FileFacts{1234, 1'700'000'000'123'456'789}));
  EXPECT_EQ((*listed)[1].ID, old);
  EXPECT_FALSE((*listed)[1].Facts.Known());

  rec_->Clear();
  // The two kinds of update in one list: without a hash the content is unchanged and only the
  // facts are stored; with a hash the new hash and sides are stored as well.
  ASSERT_FALSE(photos_->UpdateFiles(Context(), {{.ID = old, .Facts = {10, 20}},
                                                {.ID = *x, .Facts = {99, 30}, .Hash = FileHash(Hash('c')),
                                                 .Width = 40, .Height = 30}}));
  EXPECT_EQ(rec_->transactions, 1);
  // The same content: the facts alone; no revision, no new detection.
  EXPECT_EQ(Text("SELECT file_hash || ' ' || file_size || ' ' || file_mtime_ns || ' ' || faces_scanned_at "
                 "FROM photos WHERE id = ?", {old}),
            Hash('b') + " 10 20 2024-01-01T00:00:00Z");
  // Other content: hash, size and sides, and its faces are to be found again.
  EXPECT_EQ(Text("SELECT file_hash || ' ' || width || 'x' || height || ' ' || file_size || ' ' || file_mtime_ns "
                 "FROM photos WHERE id = ?", {*x}),
            Hash('c') + " 40x30 99 30");
  // Clearing the time is what brings the photo back into NeedingFaces.
  EXPECT_EQ(Int("SELECT faces_scanned_at IS NULL FROM photos WHERE id = ?", {*x}), 1);
  EXPECT_GT(Int("SELECT items_revision FROM albums WHERE id = ?", {album_}), revision);

  // One refused row (new content outside the admitted album) rolls back
  // the whole list.
  ASSERT_FALSE(Exec("UPDATE library_write_scope SET albums = json_array(?) WHERE id = 1", {other_}));
  EXPECT_TRUE(photos_->UpdateFiles(Context(), {{.ID = old, .Facts = {1, 1}},
                                               {.ID = *x, .Facts = {2, 2}, .Hash = FileHash(Hash('d'))}}));
  // A size of 1 here would mean that the first row's update had stayed although the second was
  // refused.
  EXPECT_EQ(Int("SELECT file_size FROM photos WHERE id = ?", {old}), 10);
  EXPECT_EQ(Int("SELECT file_size FROM photos WHERE id = ?", {*x}), 99);
  // Succeeds although the scope does not admit the album, since an empty list sends no write that
  // could be refused.
  EXPECT_FALSE(photos_->UpdateFiles(Context(), {}));
}

TEST_F(PhotoRepositoryTest, EveryWriteIsRefusedOutsideTheScopeAndReadsStillWork) {
  int64_t id = Add(album_, "x.jpg");
  // Marked missing so that MarkPresent and DeleteMissing have something to change. Without such a
  // row they would end before any write, and no refusal could be seen.
  SetMissing(id, true);
  const std::vector<RelPath> paths{RelPath("x.jpg")};
  PhotoInfo fresh;
  fresh.AlbumID = album_;
  fresh.RelPath = RelPath("new.jpg");
  fresh.Filename = "new.jpg";
  fresh.FileHash = FileHash(Hash('n'));

  // Runs the writes one after another and collects the errors instead of stopping at the first. It
  // is used twice, which works because a refused write changes nothing, so the second round meets
  // the same rows.
  auto run_writes = [&]() {
    int marked = -1;
    std::vector<std::pair<const char*, Error>> out;
    out.emplace_back("Add", photos_->Add(Context(), fresh).error());
    out.emplace_back("AddBatch", photos_->AddBatch(Context(), {fresh}).error());
    out.emplace_back("Move", photos_->Move(Context(), id, RelPath("m.jpg"), "m.jpg"));
    out.emplace_back("SetFacesScannedNow", photos_->SetFacesScannedNow(Context(), id));
    // Carries a hash, so that it is a change of content, which the schema refuses outside the
    // admitted albums.
    out.emplace_back("UpdateFiles content",
                     photos_->UpdateFiles(Context(), {{.ID = id, .Facts = {5, 6}, .Hash = FileHash(Hash('z'))}}));
    out.emplace_back("MarkPresent", photos_->MarkPresent(Context(), album_, paths, &marked));
    out.emplace_back("DeleteMissing", photos_->DeleteMissing(Context(), {id}).error());
    return out;
  };

  // The adapter's write check refuses (no live scope, a lost lock).
  refuse_ = true;
  for (const auto& [name, err] : run_writes()) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(errors::Is(err, testdb::ErrRefused)) << err.Message();
  }
  // Lets writes through to the database again, so that the refusals in the next round come from
  // the schema and not from the adapter.
  refuse_ = false;

  // The schema refuses a live scope that does not admit the album.
  ASSERT_FALSE(Exec("UPDATE library_write_scope SET albums = json_array(?) WHERE id = 1", {other_}));
  for (const auto& [name, err] : run_writes()) {
    SCOPED_TRACE(name);
    // Checked first, so a write that went through is reported as such and not as a message without
    // the expected text.
    ASSERT_TRUE(err);
    EXPECT_NE(err.Message().find(kRefused), std::string::npos) << err.Message();
  }

  // Reads need no scope. Path, mark and detection time are as they were before both rounds, and
  // there is still a single row, so none of the refused writes left a trace.
  auto got = photos_->Photo(Context(), id, 0, RelPath());
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got.value().RelPath.str(), "x.jpg");
  EXPECT_TRUE(got.value().IsMissing());
  EXPECT_FALSE(got.value().FacesScannedAt);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM photos"), 1);
  auto listed = photos_->ForSubtree(Context(), album_, RelPath(), consts::kFacesFilterAll);
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed.value().size(), 1u);
}

}  // namespace
}  // namespace hollvane::repositories
