/*
 * Tests the presenter behind the people list without any drawing: what View reports after Reload,
 * SetQuery, SetWithoutPhotos and Select. The fixture stores people, photos and faces through
 * lib_.rows, and the presenter reads people through a wrapper around the real repository. New rows
 * show up in View after a Reload, while a query or filter change shows at once. The wrapper can
 * start a second reload in the middle of the first one's read, which plays out overlapping reloads
 * on a single thread.
 */
#include "services/desktop/widgets/people_list/model/people_list_presenter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/data/consts/errors.h"
#include "testing/people_fixtures.h"

namespace hollvane::widgets::people_list {
namespace {

// The real person repository, with a hook run inside All after it read
// and an error All may then return instead of what it read.
class HookedPeople final : public repositories::IPersonRepository {
 public:
  explicit HookedPeople(std::shared_ptr<repositories::IPersonRepository> real) : real_(std::move(real)) {}

  // Runs once: All takes the function out before calling it. A hook that itself reloads therefore
  // comes back into All without starting itself again.
  std::function<void()> AfterRead;
  // Used up by one All, so the read after the failing one succeeds without any reset in the test.
  Error FailAll;

  Result<int64_t> Add(const Context& ctx, const models::PersonInfo& p) override { return real_->Add(ctx, p); }
  Result<models::PersonInfo> ByID(const Context& ctx, int64_t id) override { return real_->ByID(ctx, id); }
  Result<models::People> All(const Context& ctx) override {
    // The read comes before the hook, so `got` holds the people as they were then. Whatever the
    // hook stores or reloads makes this result an outdated one.
    Result<models::People> got = real_->All(ctx);
    if (auto hook = std::exchange(AfterRead, nullptr)) hook();
    // Taken after the hook has run, so a hook can set FailAll for the very read it interrupts. Set
    // before the call instead, with a hook that reloads, the error would go to the inner read.
    if (Error err = std::exchange(FailAll, Error()); err) return err;
    return got;
  }
  Error Update(const Context& ctx, const models::PersonInfo& p) override { return real_->Update(ctx, p); }
  Error Delete(const Context& ctx, int64_t id) override { return real_->Delete(ctx, id); }
  Result<int64_t> FacesRevision(const Context& ctx, int64_t id) override { return real_->FacesRevision(ctx, id); }
  Result<bool> DeleteIfUnchanged(const Context& ctx, const models::PersonInfo& p, int64_t rev) override {
    return real_->DeleteIfUnchanged(ctx, p, rev);
  }
  Result<models::People> FindSame(const Context& ctx, const models::PersonKey& key) override {
    return real_->FindSame(ctx, key);
  }

 private:
  std::shared_ptr<repositories::IPersonRepository> real_;
};

// Keeps the order of the rows, so comparing with a list of ids checks the order as well as the
// membership.
std::vector<int64_t> RowIDs(const PeopleListView& view) {
  std::vector<int64_t> out;
  for (const PersonRow& r : view.Rows) out.push_back(r.Person.ID);
  return out;
}

class PeopleListPresenterTest : public ::testing::Test {
 protected:
  // lib_ is declared before people_ and is therefore built first; the wrapper needs its repository
  // here.
  PeopleListPresenterTest() : people_(std::make_shared<HookedPeople>(lib_.people)) {
    presenter_ = NewPeopleListPresenter(people_, lib_.faces);
    album_ = lib_.rows->Album("/photos");
  }
  // `n` photos, each with a face of the person.
  void PhotosOf(int64_t person, int n) {
    for (int i = 0; i < n; ++i) {
      lib_.rows->Face(lib_.rows->Photo(album_, "p" + std::to_string(++photo_) + ".jpg"), person);
    }
  }

  testing::PeopleLibrary lib_;
  std::shared_ptr<HookedPeople> people_;
  std::shared_ptr<PeopleListPresenter> presenter_;
  int64_t album_ = 0;
  // Counts across calls, so photo names stay unique within a test: p1.jpg, p2.jpg and so on,
  // whoever the person is.
  int photo_ = 0;
};

TEST_F(PeopleListPresenterTest, EmptyKindsFollowPeopleQueryAndFilter) {
  EXPECT_FALSE(presenter_->View().Loaded);
  EXPECT_EQ(presenter_->View().Empty, Empty::kNone) << "nothing to say before the first load";
  // Reload returns an Error that tests true when something failed, so ASSERT_FALSE means the load
  // worked.
  ASSERT_FALSE(presenter_->Reload(Context()));
  EXPECT_EQ(presenter_->View().Empty, Empty::kNoPeople);
  EXPECT_EQ(presenter_->View().Total, 0);

  const int64_t ivan = lib_.rows->Person("Ivanov", "Ivan", "1950");
  const int64_t olga = lib_.rows->Person("Petrova", "Olga");
  // These two calls create p1.jpg to p3.jpg for ivan and p4.jpg for olga. The query by file name
  // further down relies on that numbering, so keep the order and the counts.
  PhotosOf(ivan, 3);
  PhotosOf(olga, 1);
  // A second face of hers on the photo already counted.
  lib_.rows->Face(lib_.rows->Int("SELECT id FROM photos WHERE rel_path = 'p4.jpg'"), olga);
  ASSERT_FALSE(presenter_->Reload(Context()));
  PeopleListView all = presenter_->View();
  ASSERT_EQ(RowIDs(all), (std::vector<int64_t>{ivan, olga}));
  EXPECT_EQ(all.Rows[0].Photos, 3);
  // Olga has two faces but both lie on p4.jpg: photos are counted, not faces.
  EXPECT_EQ(all.Rows[1].Photos, 1);

  struct Case {
    std::string query;
    bool without_photos;
    Empty empty;
    int rows;
  };
  // Both people have photos, so the filter alone leaves no rows. With "zz" and the filter together
  // the answer is kNoMatch: a query that finds nobody takes precedence. A query of blanks behaves
  // like an empty one.
  for (const Case& c : {Case{"zz", false, Empty::kNoMatch, 0}, Case{"zz", true, Empty::kNoMatch, 0},
                        Case{"   ", true, Empty::kAllHavePhotos, 0}, Case{"", true, Empty::kAllHavePhotos, 0},
                        Case{" ", false, Empty::kNone, 2}}) {
    SCOPED_TRACE("query '" + c.query + "'" + (c.without_photos ? " without photos" : ""));
    presenter_->SetQuery(c.query);
    presenter_->SetWithoutPhotos(c.without_photos);
    const PeopleListView v = presenter_->View();
    EXPECT_EQ(v.Empty, c.empty);
    EXPECT_EQ(static_cast<int>(v.Rows.size()), c.rows);
    EXPECT_EQ(v.Total, 2) << "the heading counts everybody loaded";
  }
}

// Names as people type them: scripts mixed, letter case, blanks, very long.
TEST_F(PeopleListPresenterTest, SearchesWordPrefixesOfEveryNamePart) {
  const int64_t ivanova = lib_.rows->Person("Иванова", "Мария");
  // Person takes only the last and first name here, so the other two name parts are written
  // straight to the table.
  lib_.rows->Exec("UPDATE people SET maiden_name = 'Smith', patronymic = 'Петровна' WHERE id = ?", {ivanova});
  const int64_t mixed = lib_.rows->Person("O'Brien-Иванов", "Seán");
  const int64_t blank = lib_.rows->Person(" ", "Zoë");
  const std::string long_name(5000, 'a');
  const int64_t longer = lib_.rows->Person(long_name, "Ivan");
  // The only photo in this test; the filter check at the end depends on it.
  PhotosOf(mixed, 1);
  ASSERT_FALSE(presenter_->Reload(Context()));
  struct Case {
    std::string query;
    std::vector<int64_t> want;
  };
  // "ИВАН" must not find O'Brien-Иванов: the part after the hyphen does not count as the start of
  // a word. "мар ivan" finds nobody, because the Latin word does not match the Cyrillic Иванова,
  // and the person called Ivan has no part starting with "мар".
  for (const Case& c : {
           Case{"ИВАН", {ivanova}},           // case-folded Cyrillic prefix
           Case{"мар пет", {ivanova}},        // every word must match some part
           Case{"мар ivan", {}},              // ... not just one of them
           Case{"smith", {ivanova}},          // the maiden name counts
           Case{"SEÁN", {mixed}},
           Case{"zoë", {blank}},
           Case{"aaaa ivan", {longer}},
           Case{"ria", {}},                   // prefixes only
       }) {
    SCOPED_TRACE(c.query);
    presenter_->SetQuery(c.query);
    EXPECT_EQ(RowIDs(presenter_->View()), c.want);
  }
  // The last query of the loop matched nobody, so it has to go before the filter is looked at
  // alone.
  presenter_->SetQuery("");
  presenter_->SetWithoutPhotos(true);
  const std::vector<int64_t> no_photos = RowIDs(presenter_->View());
  EXPECT_EQ(std::count(no_photos.begin(), no_photos.end(), mixed), 0);
  // Four people were stored and one has a photo, which leaves three.
  EXPECT_EQ(no_photos.size(), 3u);
}

TEST_F(PeopleListPresenterTest, SelectionIsDroppedOnceItsPersonLeavesTheRows) {
  const int64_t ivan = lib_.rows->Person("Ivanov", "Ivan");
  const int64_t olga = lib_.rows->Person("Petrova", "Olga");
  // Gives the filter someone to hide: olga drops out under "without photos", ivan stays.
  PhotosOf(olga, 1);
  ASSERT_FALSE(presenter_->Reload(Context()));
  presenter_->Select(olga);
  presenter_->SetQuery("ivan");
  EXPECT_EQ(presenter_->View().Selected, 0);
  presenter_->SetQuery("");
  EXPECT_EQ(presenter_->View().Selected, 0) << "clearing the query does not bring it back";

  presenter_->Select(ivan);
  presenter_->SetWithoutPhotos(true);
  EXPECT_EQ(presenter_->View().Selected, ivan);
  // Olga is not among the rows while the filter is on. Setting the filter to the value it already
  // has is still enough to drop her.
  presenter_->Select(olga);
  presenter_->SetWithoutPhotos(true);
  EXPECT_EQ(presenter_->View().Selected, 0);

  // The selected person deleted while shown: the next reload drops them.
  presenter_->SetWithoutPhotos(false);
  presenter_->Select(ivan);
  // Deletes through the repository, past the presenter, which learns of it only by reading again.
  ASSERT_FALSE(lib_.people->Delete(Context(), ivan));
  ASSERT_FALSE(presenter_->Reload(Context()));
  EXPECT_EQ(presenter_->View().Selected, 0);
  EXPECT_EQ(RowIDs(presenter_->View()), std::vector<int64_t>{olga});
}

TEST_F(PeopleListPresenterTest, OnlyTheLastReloadStartedIsApplied) {
  const Error boom = errors::New("disk on fire");
  const int64_t ivan = lib_.rows->Person("Ivanov", "Ivan");
  // The first reload reads one person; meanwhile a second is added and a
  // newer reload finishes before the first one's read returns.
  people_->AfterRead = [&] {
    lib_.rows->Person("Petrova", "Olga");
    ASSERT_FALSE(presenter_->Reload(Context()));
  };
  // The outer read returns ivan alone, after the inner reload has applied both people. A total of
  // 1 here would mean that the older result had replaced the newer.
  ASSERT_FALSE(presenter_->Reload(Context()));
  EXPECT_EQ(presenter_->View().Total, 2);

  // Overtaken and failing: dropped silently, the error too.
  people_->AfterRead = [&] {
    ASSERT_FALSE(presenter_->Reload(Context()));
    people_->FailAll = boom;  // what the first reload's read then meets
  };
  // The inner reload succeeds first, then the outer read returns boom. The outer call still
  // reports no error, and Failed stays unset.
  EXPECT_FALSE(presenter_->Reload(Context()));
  EXPECT_FALSE(presenter_->View().Failed);

  // A failure of the last reload shows, and keeps the rows loaded before.
  people_->FailAll = boom;
  Error err = presenter_->Reload(Context());
  EXPECT_TRUE(errors::Is(err, boom));
  PeopleListView failed = presenter_->View();
  EXPECT_TRUE(failed.Failed);
  // Failed and Loaded are independent: a failed reload does not take back the earlier successful
  // one.
  EXPECT_TRUE(failed.Loaded);
  EXPECT_EQ(failed.Rows.size(), 2u);
  EXPECT_EQ(failed.Rows[0].Person.ID, ivan);
  // The error was used up by the previous read, so this reload succeeds and clears Failed.
  ASSERT_FALSE(presenter_->Reload(Context()));
  EXPECT_FALSE(presenter_->View().Failed);
}

}  // namespace
}  // namespace hollvane::widgets::people_list
