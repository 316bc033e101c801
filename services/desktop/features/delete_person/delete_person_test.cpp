/*
 * Tests the dialog against the real read and delete use cases over a library of test rows, so
 * outcomes are checked in the tables as well as on screen. Thin wrappers can make one call fail.
 * Background work is held until Finish, which gives a test room to change rows, close the dialog
 * or dispose of it between a request and its result. OnRemoved calls are collected in removed_ as
 * pairs of id and deleted flag.
 */
#include "services/desktop/features/delete_person/delete_person.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "core/data/consts/errors.h"
#include "testing/people_fixtures.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::features::delete_person {
namespace {

using State = DeletePerson::State;
using Message = DeletePerson::Message;

// The real use cases, with a failure that a test can arm for the next call.
class ArmableRead final : public usecases::IPersonDeletionReadUseCase {
 public:
  explicit ArmableRead(std::shared_ptr<usecases::IPersonDeletionReadUseCase> real) : real_(std::move(real)) {}
  Result<usecases::PersonDeletion> Execute(const Context& ctx, int64_t id) override {
    // Exchange hands out the armed error and leaves an empty one, so the following call reaches
    // the real use case.
    if (fail) return std::exchange(fail, Error());
    return real_->Execute(ctx, id);
  }
  Error fail;

 private:
  std::shared_ptr<usecases::IPersonDeletionReadUseCase> real_;
};

class ArmableDelete final : public usecases::IPersonDeleteUseCase {
 public:
  explicit ArmableDelete(std::shared_ptr<usecases::IPersonDeleteUseCase> real) : real_(std::move(real)) {}
  Result<usecases::PersonDeleteResult> Execute(const Context& ctx, const usecases::PersonDeletion& p) override {
    // Counted before the failure check, so a call that fails on purpose is included.
    ++calls;
    if (fail) return std::exchange(fail, Error());
    return real_->Execute(ctx, p);
  }
  Error fail;
  int calls = 0;

 private:
  std::shared_ptr<usecases::IPersonDeleteUseCase> real_;
};

class DeletePersonDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::UseEnglishTexts(); }

  void SetUp() override {
    held_.emplace();
    // The delete use case gets this real read directly, not the wrapper, so a failure armed on
    // read_ can hit the dialog's preview but not the deletion.
    auto real_read = std::make_shared<usecases::PersonDeletionReadUseCase>(lib_.people, lib_.faces);
    read_ = std::make_shared<ArmableRead>(real_read);
    remove_ = std::make_shared<ArmableDelete>(
        std::make_shared<usecases::PersonDeleteUseCase>(lib_.people, lib_.faces, real_read));
    dialog_ = NewDeletePerson(std::make_shared<DeletePersonPresenter>(read_, remove_), &h_.Canvas(),
                              lib_.log.logger());
    dialog_->OnRemoved = [this](int64_t id, bool deleted) { removed_.emplace_back(id, deleted); };
    album_ = lib_.rows->Album("/photos/trips");
    photo_ = lib_.rows->Photo(album_, "2019/a.jpg");
    person_ = lib_.rows->Person("Ivanova", "Maria", "1931");
    face_ = lib_.rows->Face(photo_, person_);
  }
  void TearDown() override {
    // Released before held_; tasks still waiting hold the dialog weakly and do not keep it alive.
    dialog_.reset();
    held_.reset();
  }

  // Runs the background work, then its posted results, and draws.
  void Finish() {
    held_->RunAll();
    h_.Loop().Advance(std::chrono::milliseconds(0));
    h_.Frames(2);
  }
  // The person as the page would pass it in. The id is the stored one, but the names may differ
  // from the row, which lets a test see them replaced.
  models::PersonInfo Shown(std::string last = "Ivanova", std::string first = "Maria") {
    models::PersonInfo p;
    p.ID = person_;
    p.LastName = std::move(last);
    p.FirstName = std::move(first);
    return p;
  }
  // A failed ASSERT returns from this helper only; the test itself goes on with its next line.
  void TapConfirm() {
    ASSERT_NE(dialog_->Confirm(), nullptr);
    ASSERT_FALSE(dialog_->Confirm()->disabled);
    dialog_->Confirm()->on_tapped();
  }
  int64_t PeopleRows() { return lib_.rows->Int("SELECT count(*) FROM people WHERE id = ?", {person_}); }
  // Counts named faces in the whole library, not just those of person_.
  int64_t NamedFaces() { return lib_.rows->Int("SELECT count(*) FROM faces WHERE person_id IS NOT NULL"); }

  testing::PeopleLibrary lib_;
  // Declared before dialog_, and so destroyed after it, because the dialog uses the harness's
  // canvas as its overlay stack.
  testing::KitHarness h_{ImVec2(1200, 800)};
  std::optional<testing::HeldBackgroundTasks> held_;
  std::shared_ptr<ArmableRead> read_;
  std::shared_ptr<ArmableDelete> remove_;
  std::shared_ptr<DeletePerson> dialog_;
  std::vector<std::pair<int64_t, bool>> removed_;
  int64_t album_ = 0, photo_ = 0, person_ = 0, face_ = 0;
};

TEST_F(DeletePersonDialog, DeletesAfterThePreviewAndKeepsThePhotoWithAnUnnamedFace) {
  // An outdated name is passed on purpose, to be corrected by the read.
  dialog_->Show(Shown("Old", "Name"));
  EXPECT_EQ(dialog_->CurrentState(), State::kReading);
  EXPECT_TRUE(dialog_->Confirm()->disabled);
  EXPECT_EQ(dialog_->Messages(), (std::vector<Message>{{"Reading the person and linked photographs…", false}}));
  Finish();
  EXPECT_EQ(dialog_->CurrentState(), State::kReady);
  // The stored name replaces the one the page had.
  EXPECT_EQ(dialog_->Person().FullName(), "Ivanova Maria");
  EXPECT_EQ(dialog_->Dialog().Title(), "Delete person?");
  EXPECT_EQ(dialog_->Messages(), (std::vector<Message>{{"Deletion cannot be undone. Photographs will be kept.", false}}));
  EXPECT_EQ(dialog_->Confirm()->text, "Delete");
  EXPECT_EQ(dialog_->Confirm()->importance, ui::Importance::Danger);

  TapConfirm();
  // The tap alone disables the button, before the held deletion has run, so a second tap cannot
  // send another.
  EXPECT_TRUE(dialog_->Confirm()->disabled);
  Finish();
  EXPECT_EQ(removed_, (std::vector<std::pair<int64_t, bool>>{{person_, true}}));
  EXPECT_FALSE(dialog_->Dialog().Visible());
  EXPECT_EQ(PeopleRows(), 0);
  EXPECT_EQ(NamedFaces(), 0);
  // The face row survives without its person, and the photo row is untouched.
  EXPECT_EQ(lib_.rows->Int("SELECT count(*) FROM faces WHERE id = ?", {face_}), 1);
  EXPECT_EQ(lib_.rows->Int("SELECT count(*) FROM photos WHERE id = ?", {photo_}), 1);
}

TEST_F(DeletePersonDialog, FacesNamedSinceThePreviewAskAgainWithTheNewPreview) {
  dialog_->Show(Shown());
  Finish();
  ASSERT_EQ(dialog_->CurrentState(), State::kReady);
  // Another screen names a second face and renames the person meanwhile.
  lib_.rows->Face(lib_.rows->Photo(album_, "2019/b.jpg"), person_);
  lib_.rows->Exec("UPDATE people SET first_name = 'Marija' WHERE id = ?", {person_});

  // Sends the snapshot from before the two changes. It no longer matches, so nothing is deleted
  // and the current details come back for a second confirmation.
  TapConfirm();
  Finish();
  EXPECT_TRUE(removed_.empty());
  EXPECT_EQ(PeopleRows(), 1);
  EXPECT_EQ(dialog_->CurrentState(), State::kChanged);
  EXPECT_EQ(dialog_->Person().FullName(), "Ivanova Marija");
  EXPECT_EQ(dialog_->Messages(), (std::vector<Message>{{"Deletion cannot be undone. Photographs will be kept.", false},
                                                       {"Details updated. Confirm deletion again.", false}}));
  // Now the refreshed snapshot is sent, and with no further change it goes through.
  TapConfirm();
  Finish();
  EXPECT_EQ(removed_, (std::vector<std::pair<int64_t, bool>>{{person_, true}}));
  EXPECT_EQ(NamedFaces(), 0);
}

TEST_F(DeletePersonDialog, APersonDeletedElsewhereIsReportedGoneAtReadOrAtDeletion) {
  for (bool at_read : {true, false}) {
    SCOPED_TRACE(at_read ? "gone before the read" : "gone before the deletion");
    removed_.clear();
    // Each pass needs a new person, since the row used in the pass before has been deleted.
    person_ = lib_.rows->Person("Petrov", at_read ? "Ivan" : "Pyotr");
    lib_.rows->Face(photo_, person_);
    dialog_->Show(Shown("Petrov", "Ivan"));
    // Show has only queued the read, so deleting the row here makes the read find nobody when
    // Finish runs it.
    if (at_read) lib_.rows->Exec("DELETE FROM people WHERE id = ?", {person_});
    Finish();
    if (!at_read) {
      ASSERT_EQ(dialog_->CurrentState(), State::kReady);
      lib_.rows->Exec("DELETE FROM people WHERE id = ?", {person_});
      TapConfirm();
      Finish();
    }
    EXPECT_EQ(dialog_->CurrentState(), State::kGone);
    EXPECT_EQ(dialog_->Messages(), (std::vector<Message>{{"This person has already been deleted.", false}}));
    EXPECT_EQ(dialog_->Confirm(), nullptr);
    ASSERT_EQ(dialog_->Dialog().Buttons().size(), 1u);
    EXPECT_EQ(dialog_->Dialog().Buttons()[0]->text, "OK");
    dialog_->Dialog().Buttons()[0]->on_tapped();
    // The flag is false because the person was removed elsewhere, not by this dialog.
    EXPECT_EQ(removed_, (std::vector<std::pair<int64_t, bool>>{{person_, false}}));
    EXPECT_FALSE(dialog_->Dialog().Visible());
  }
}

TEST_F(DeletePersonDialog, FailuresAreLoggedAndRetriedThroughAFreshPreview) {
  read_->fail = errors::New("disk I/O error");
  dialog_->Show(Shown());
  Finish();
  EXPECT_EQ(dialog_->CurrentState(), State::kReadFailed);
  EXPECT_EQ(dialog_->Messages(), (std::vector<Message>{{"Could not load details. Try again.", true}}));
  EXPECT_EQ(dialog_->Confirm()->text, "Retry");
  auto read_log = lib_.log.Find("read person deletion");
  ASSERT_TRUE(read_log.has_value());
  EXPECT_EQ(read_log->value["person"], person_);
  EXPECT_EQ(read_log->value["err"], "disk I/O error");

  // The armed error was used up by the first read, so Retry now gets a real preview.
  TapConfirm();
  EXPECT_EQ(dialog_->CurrentState(), State::kReading);
  Finish();
  ASSERT_EQ(dialog_->CurrentState(), State::kReady);

  remove_->fail = errors::New("database is locked");
  TapConfirm();
  Finish();
  EXPECT_EQ(dialog_->CurrentState(), State::kDeleteFailed);
  EXPECT_EQ(dialog_->Messages(), (std::vector<Message>{{"Deletion cannot be undone. Photographs will be kept.", false},
                                                       {"Could not delete the person. Try again.", true}}));
  ASSERT_TRUE(lib_.log.Find("delete person").has_value());
  // Delete after a failed deletion reads the preview again before anything.
  TapConfirm();
  // Still 1, from the failed attempt: this tap started a read and sent no deletion.
  EXPECT_EQ(remove_->calls, 1);
  Finish();
  EXPECT_EQ(dialog_->CurrentState(), State::kReady);
  EXPECT_EQ(PeopleRows(), 1);
}

TEST_F(DeletePersonDialog, LateResultsAfterCancelAreDroppedButADeletionIsStillReported) {
  dialog_->Show(Shown());
  // A second Show during the read is ignored.
  models::PersonInfo other = Shown("Other", "Person");
  other.ID = person_ + 100;
  dialog_->Show(other);
  EXPECT_EQ(dialog_->Person().ID, person_);
  dialog_->Close();
  Finish();
  EXPECT_TRUE(dialog_->Closed());
  EXPECT_FALSE(dialog_->Dialog().Visible());
  // The late preview was dropped before it could touch the state, which therefore still says
  // reading. It did clear pending_, so the next Show is accepted.
  EXPECT_EQ(dialog_->CurrentState(), State::kReading);

  dialog_->Show(Shown());
  Finish();
  TapConfirm();
  h_.Escape();  // the user dismisses the dialog while the deletion runs
  EXPECT_TRUE(dialog_->Closed());
  Finish();
  // The deletion had already been sent when the dialog was dismissed, so the page must still learn
  // of it.
  EXPECT_EQ(removed_, (std::vector<std::pair<int64_t, bool>>{{person_, true}}));
  EXPECT_FALSE(dialog_->Dialog().Visible());
}

TEST_F(DeletePersonDialog, DisposedDialogShowsNothingAndAppliesNothing) {
  dialog_->Show(Shown());
  Finish();
  TapConfirm();
  // Disposing does not stop the deletion already handed over; Finish runs it, and its result is
  // then ignored.
  dialog_->Dispose();
  Finish();
  EXPECT_TRUE(removed_.empty());  // the page has stopped; nobody is told
  dialog_->Show(Shown());
  EXPECT_FALSE(dialog_->Dialog().Visible());
  // Deleted clears pending_ before it checks disposed_, and the Show above returned without
  // starting a read.
  EXPECT_FALSE(dialog_->Pending());
}

TEST_F(DeletePersonDialog, APersonWithoutNamePartsCanStillBeDeleted) {
  // Empty name parts give an empty heading, yet the deletion works by id and snapshot, so it must
  // still succeed.
  lib_.rows->Exec("UPDATE people SET last_name = '', first_name = '', born = '' WHERE id = ?", {person_});
  dialog_->Show(Shown("", ""));
  Finish();
  ASSERT_EQ(dialog_->CurrentState(), State::kReady);
  EXPECT_EQ(dialog_->Person().FullName(), "");
  TapConfirm();
  Finish();
  EXPECT_EQ(removed_, (std::vector<std::pair<int64_t, bool>>{{person_, true}}));
}

}  // namespace
}  // namespace hollvane::features::delete_person
