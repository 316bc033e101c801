/*
 * Checks the helpers the SQL repositories share, from stored time text to IN lists, chunking and
 * the photo order. Most cases compare a helper's result with values written out beside it, but one
 * chunk test opens a real SQLite database in a temporary directory, because only the engine can
 * confirm the parameter limit. The sort tests give every photo its own ID and compare ID
 * sequences, so two photos with equal keys that swap places still fail the test.
 */
#include "core/data/repositories/sqlhelpers.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <numeric>

#include "core/data/adapters/db/sqlite_adapter.h"
#include "core/data/models/library.h"
#include "core/data/repositories/timefmt.h"
#include "core/data/adapters/fs/fs_adapter.h"
#include "testing/db_fixtures.h"
#include "testing/temp_dir.h"

namespace hollvane::repositories {
namespace {

using adapters::DbValue;

// The input carries both an offset and a fraction: 07:08:09.999 at +02:00 is stored as 05:08:09Z,
// where rounding would have given 05:08:10Z.
TEST(TimeFormatTest, WritesUtcWholeSecondsAndNullForAbsent) {
  auto t = ParseRfc3339("2024-03-05T07:08:09.999+02:00");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(FormatTime(t), DbValue("2024-03-05T05:08:09Z"));
  EXPECT_TRUE(FormatTime(std::nullopt).IsNull());
}

TEST(TimeFormatTest, ReadsStoredAndOffsetFormsAndTreatsGarbageAsAbsent) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::optional<std::string> want;  // as stored again, or absent
  };
  const std::vector<Case> cases = {
      {"NULL", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt},
      {"month 13", "2024-13-01T00:00:00Z", std::nullopt},
      {"not a time", "yesterday", std::nullopt},
      {"stored form", "2024-03-05T07:08:09Z", "2024-03-05T07:08:09Z"},
      {"offset", "2024-03-05T07:08:09+02:00", "2024-03-05T05:08:09Z"},
      {"fraction", "2024-03-05T07:08:09.5Z", "2024-03-05T07:08:09Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Time> got = ScanTime(c.text);
    // Fatal on a mismatch, because the comparison below dereferences c.want whenever a time was
    // parsed.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(FormatRfc3339(*got), *c.want);
    }
  }
}

TEST(InClauseTest, OnePlaceholderPerItemInOrder) {
  auto to_value = [](int64_t id) { return DbValue(id); };
  std::vector<int64_t> none;
  InList empty = InClause(std::span<const int64_t>(none), to_value);
  EXPECT_EQ(empty.placeholders, "");
  EXPECT_TRUE(empty.args.empty());

  std::vector<int64_t> one = {7};
  EXPECT_EQ(InClause(std::span<const int64_t>(one), to_value).placeholders, "?");

  // The paths are not in alphabetical order, so arguments that came back sorted would fail the
  // comparison.
  std::vector<std::string> paths = {"b/x.jpg", "a.jpg", "c"};
  InList three = InClause(std::span<const std::string>(paths), [](const std::string& p) { return DbValue(p); });
  EXPECT_EQ(three.placeholders, "?, ?, ?");
  EXPECT_EQ(three.args, (std::vector<DbValue>{"b/x.jpg", "a.jpg", "c"}));
}

TEST(ChunksTest, CutsWithinTheParameterLimit) {
  std::vector<int64_t> ids(kMaxSqlParams);
  std::iota(ids.begin(), ids.end(), 1);
  struct Case {
    std::size_t items;
    std::size_t other_params;
    std::vector<std::size_t> sizes;
  };
  // A chunk holds kMaxSqlParams minus other_params items: with 1 other parameter that is 32766 - 1
  // = 32765, which leaves 1 item for a second chunk. A case must not ask for more than
  // kMaxSqlParams items, since its list is cut from the front of ids.
  const std::vector<Case> cases = {
      {0, 0, {}},
      {kMaxSqlParams, 0, {32766}},
      {kMaxSqlParams, 1, {32765, 1}},
      {kMaxSqlParams, 2, {32764, 2}},
      {5, 2, {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.items) + " items, " + std::to_string(c.other_params) + " other");
    std::vector<int64_t> list(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(c.items));
    auto chunks = Chunks(list, c.other_params);
    std::vector<std::size_t> sizes;
    std::vector<int64_t> joined;
    for (auto chunk : chunks) {
      sizes.push_back(chunk.size());
      joined.insert(joined.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(sizes, c.sizes);
    EXPECT_EQ(joined, list);  // order kept, nothing lost
  }
}

TEST(ChunksTest, AFullChunkIsWhatTheEngineAccepts) {
  hollvane::testing::TempDir dir;
  hollvane::testing::DbTestLog log;
  std::shared_ptr<adapters::IFsAdapter> files = adapters::NewFsAdapter();
  auto db = adapters::NewSqliteAdapter(Context(), (dir.path() / "p.db").string(), log.logger(), files);
  ASSERT_NE(db, nullptr);
  // One item over the limit, with one other parameter, gives chunks of 32765 and 2 items. The
  // first statement then binds 1 + 32765 = 32766 parameters, exactly the maximum.
  std::vector<int64_t> ids(kMaxSqlParams + 1);
  std::iota(ids.begin(), ids.end(), 1);

  auto to_value = [](int64_t id) { return DbValue(id); };
  for (auto chunk : Chunks(ids, 1)) {
    InList in = InClause(chunk, to_value);
    std::vector<DbValue> args = {int64_t{0}};  // the statement's one other parameter comes first
    args.insert(args.end(), in.args.begin(), in.args.end());
    int64_t n = 0;
    ASSERT_FALSE(db->Row(Context(), "SELECT count(*) + ? FROM (SELECT 1) WHERE 1 IN (" + in.placeholders + ")",
                         args, {&n}));
  }
  // The engine's own limit is never below the one the chunks assume.
  auto lease = db->ReserveConnection(Context());
  ASSERT_TRUE(lease.ok());
  // A negative new value makes sqlite3_limit report the current limit without changing it.
  EXPECT_GE(sqlite3_limit(lease->conn().handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1),
            static_cast<int>(kMaxSqlParams));
  lease->Release();
  EXPECT_FALSE(db->Close());
}

models::PhotoInfo Photo(int64_t id, const std::string& rel_path, const std::string& filename) {
  models::PhotoInfo p;
  p.ID = id;
  p.RelPath = models::RelPath(rel_path);
  p.Filename = filename;
  return p;
}

TEST(SortByOrderTest, SubfoldersFirstThenRootAndEqualKeysKeepTheirPlace) {
  // Folder a appears in two separate runs, photo 3 and then photos 7 and 8. Regrouping by folder
  // joins them as x, é, Y, which is still out of order, so this input goes on to the full sort.
  std::vector<models::PhotoInfo> photos = {
      Photo(1, "b.jpg", "b.jpg"),      Photo(2, "z/a.jpg", "a.jpg"), Photo(3, "a/x.jpg", "x.jpg"),
      Photo(4, "a.jpg", "a.jpg"),      Photo(5, "a/b/c.jpg", "c.jpg"), Photo(6, "b.jpg", "b.jpg"),
      Photo(7, "a/\xc3\xa9.jpg", "\xc3\xa9.jpg"), Photo(8, "a/Y.jpg", "Y.jpg"),
  };
  // In the key a folder part is introduced by byte 0x01 and the file name by 0x02. So a/b/c.jpg
  // (01 a 01 b 02 ...) sorts before a/x.jpg (01 a 02 ...), and a root photo, whose key starts with
  // 02, comes after both.
  SortByOrder(photos);
  std::vector<int64_t> ids;
  for (const auto& p : photos) ids.push_back(p.ID);
  // A subfolder's photos (a/b) before its folder's own (a), byte-wise names
  // within a folder ("Y" < "x" < "é"), the root's photos last; the two
  // equal keys (1 and 6) keep their order.
  EXPECT_EQ(ids, (std::vector<int64_t>{5, 8, 3, 7, 2, 4, 1, 6}));
}

// Whatever order the rows come in (the index's folder and name order, which
// differs from the tree order at the root, at a folder beside its subfolder
// and at names sorting around "/", or any other), the photos end as a plain
// stable sort by Order() leaves them.
TEST(SortByOrderTest, AnyInputOrderGivesTheStableSortByOrder) {
  // A space and "." sort below "/" and "0" above it, so plain text order puts "a b" and "a.b"
  // before "a/b", while the key order puts a/b first. The path a/b/y.jpg appears twice, as IDs 3
  // and 11, to show whether equal keys keep their order.
  const std::vector<std::pair<std::string, std::string>> paths = {
      {"r.jpg", "r.jpg"},   {"a/x.jpg", "x.jpg"},       {"a/b/y.jpg", "y.jpg"},   {"a b/z.jpg", "z.jpg"},
      {"a.b/w.jpg", "w.jpg"}, {"a/b/c/v.jpg", "v.jpg"}, {"a0/u.jpg", "u.jpg"},    {"a/a.jpg", "a.jpg"},
      {"A/t.jpg", "t.jpg"}, {"\xc3\xa9/s.jpg", "s.jpg"},  {"a/b/y.jpg", "y.jpg"},   {"b.jpg", "b.jpg"},
  };
  std::vector<models::PhotoInfo> index_order;
  for (size_t i = 0; i < paths.size(); ++i)
    index_order.push_back(Photo(static_cast<int64_t>(i + 1), paths[i].first, paths[i].second));
  // Each folder ends up as one run with its names ascending, so regrouping the runs is enough to
  // sort this input.
  std::stable_sort(index_order.begin(), index_order.end(), [](const auto& a, const auto& b) {
    return std::pair(a.Folder().str(), a.Filename) < std::pair(b.Folder().str(), b.Filename);
  });
  // In the reversed and the interleaved list, folder a has x.jpg before a.jpg, so both need the
  // full sort. Photo 11 also comes before photo 3 there, and the result has to keep it that way.
  std::vector<models::PhotoInfo> reversed(index_order.rbegin(), index_order.rend());
  std::vector<models::PhotoInfo> interleaved;
  for (size_t i = 0; i < index_order.size(); i += 2) interleaved.push_back(index_order[i]);
  for (size_t i = 1; i < index_order.size(); i += 2) interleaved.push_back(index_order[i]);

  for (const auto& input : {index_order, reversed, interleaved}) {
    std::vector<models::PhotoInfo> want = input, got = input;
    std::stable_sort(want.begin(), want.end(), [](const auto& a, const auto& b) { return a.Order() < b.Order(); });
    SortByOrder(got);
    std::vector<int64_t> want_ids, got_ids;
    for (const auto& p : want) want_ids.push_back(p.ID);
    for (const auto& p : got) got_ids.push_back(p.ID);
    EXPECT_EQ(got_ids, want_ids);
  }
}

}  // namespace
}  // namespace hollvane::repositories
