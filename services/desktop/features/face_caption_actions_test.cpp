// The four caption actions of a face (clear the name, confirm or refuse a
// suggestion, not a face) over a migrated database: which faces get which
// button, and what a tap leaves in the database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/usecases/people/face_assign_use_case.h"
#include "core/usecases/people/person_suggest_use_case.h"
#include "services/desktop/features/clear_face_name/clear_face_name.h"
#include "services/desktop/features/confirm_guess/confirm_guess.h"
#include "services/desktop/features/forget_face/forget_face.h"
#include "services/desktop/features/reject_guess/reject_guess.h"
#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/resources.h"
#include "testing/people_fixtures.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::features {
namespace {

using entities::face::FaceActions;
using entities::face::FaceState;
using entities::face::FaceViewData;
using hollvane::testing::Axis;

// Builds the buttons as a face's caption would and taps them without drawing a screen. Each button
// gets the same refresh callback, so refreshes_ counts how often an action asked for a reload. The
// lists, not the database, show which actions are offered.
class FaceCaptionActionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { hollvane::testing::UseEnglishTexts(); }

  void SetUp() override {
    album_ = lib_.rows->Album("/photos");
    photo_ = lib_.rows->Photo(album_, "a.jpg");
    ivan_ = lib_.rows->Person("Ivanov", "Ivan");
  }

  // Only Face comes from the database. The state, the suggestion and the name are set by the
  // caller, so a test can describe a caption that the stored row alone would not produce.
  FaceViewData View(int64_t face_id, FaceState state, int64_t guess, std::string name) {
    FaceViewData v;
    Result<models::FaceInfo> face = lib_.faces->ByID(Context(), face_id);
    EXPECT_TRUE(face.ok());
    if (face.ok()) v.Face = *face;
    v.State = state;
    v.GuessPersonID = guess;
    v.PersonName = std::move(name);
    return v;
  }
  // The buttons of all four actions, in caption order: confirm, reject,
  // clear, not a face.
  struct Buttons {
    FaceActions confirm, reject, clear, forget;
  };
  Buttons All(const FaceViewData& face) {
    // Captures the fixture, so the buttons must not be tapped after the test has ended.
    auto refresh = [this] { ++refreshes_; };
    return Buttons{confirm_guess::Action(confirm_, face, lib_.log.logger(), refresh),
                   reject_guess::Action(reject_, face, lib_.log.logger(), refresh),
                   clear_face_name::Action(clear_, face, lib_.log.logger(), refresh),
                   forget_face::Action(forget_, face, lib_.log.logger(), refresh)};
  }
  // A failed read also returns nullopt, but the EXPECT has then already failed the test, so it
  // cannot pass for a face without a person.
  std::optional<int64_t> PersonOf(int64_t face_id) {
    Result<models::FaceInfo> face = lib_.faces->ByID(Context(), face_id);
    EXPECT_TRUE(face.ok());
    return face.ok() ? face->PersonID : std::nullopt;
  }

  hollvane::testing::PeopleLibrary lib_;
  hollvane::testing::KitHarness h_;
  // Reads the same rejections store that reject_ writes to, which is how a refusal reaches the
  // next suggestion.
  std::shared_ptr<usecases::PersonSuggestUseCase> suggest_ =
      std::make_shared<usecases::PersonSuggestUseCase>(lib_.faces, lib_.rejections, usecases::kFaceMatchThreshold);
  std::shared_ptr<clear_face_name::ClearFaceNamePresenter> clear_ =
      clear_face_name::NewClearFaceNamePresenter(lib_.faces);
  std::shared_ptr<confirm_guess::ConfirmGuessPresenter> confirm_ = confirm_guess::NewConfirmGuessPresenter(lib_.faces);
  std::shared_ptr<forget_face::ForgetFacePresenter> forget_ = forget_face::NewForgetFacePresenter(lib_.faces);
  std::shared_ptr<reject_guess::RejectGuessPresenter> reject_ = reject_guess::NewRejectGuessPresenter(
      std::make_shared<usecases::FaceGuessRejectUseCase>(lib_.rejections, lib_.faces));
  int64_t album_ = 0, photo_ = 0, ivan_ = 0;
  int refreshes_ = 0;
};

// A role the kit lacks would draw an empty round button.
TEST(FaceNamingIconsTest, EveryIconOfTheNamingScreensIsEmbedded) {
  for (const char* role : {"cancel", "confirm", "delete", "documentCreate", "search", "account"}) {
    SCOPED_TRACE(role);
    // The lookup may return null for an unknown role, so the ASSERT must come before the icon is
    // read.
    const ui::Resource* icon = entities::face::ThemeIcon(role);
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(icon->content.empty());
    EXPECT_FALSE(ui::IconNameOf(*icon).empty()) << "one of the kit's embedded Material icons";
  }
}

// The one stored face serves all rows, as the state, suggestion and name passed to View make the
// difference. An unoffered action must return an empty list, not a disabled button.
TEST_F(FaceCaptionActionsTest, EachFaceStateGetsItsButtons) {
  const int64_t face = lib_.rows->Face(photo_, std::nullopt, Axis(0));
  struct Case {
    const char* name;
    FaceState state;
    int64_t guess;
    std::string person;
    // The index is the action: in the guessed row, 0 and 1 carry the confirm and reject hints, 2
    // is empty and 3 is the delete hint.
    std::vector<std::string> hints;  // confirm, reject, clear, forget; "" for no button
  };
  const std::vector<Case> cases = {
      {"named", FaceState::kNamed, 0, "Ivan Ivanov", {"", "", "Clear the name", ""}},
      {"unnamed", FaceState::kUnnamed, 0, "", {"", "", "", "Delete — this is not a face"}},
      {"guessed",
       FaceState::kGuessed,
       ivan_,
       "Ivan Ivanov",
       {"Yes, this is Ivan Ivanov", "No, not Ivan Ivanov", "", "Delete — this is not a face"}},
      // A suggested person without first or last name cannot be named in a hint.
      {"guessed nameless", FaceState::kGuessed, ivan_, "", {"", "", "", "Delete — this is not a face"}},
      {"guessed without person", FaceState::kGuessed, 0, "Ivan Ivanov", {"", "", "", "Delete — this is not a face"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Buttons b = All(View(face, c.state, c.guess, c.person));
    // Must stay in the order of hints, as the loop pairs the two by index and treats 3 as the "not
    // a face" button.
    const FaceActions* lists[] = {&b.confirm, &b.reject, &b.clear, &b.forget};
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      if (c.hints[i].empty()) {
        EXPECT_TRUE(lists[i]->empty());
      } else {
        // An ASSERT, because front() on an empty list would be undefined.
        ASSERT_EQ(lists[i]->size(), 1u);
        EXPECT_EQ(lists[i]->front()->Hint.Text, c.hints[i]);
        EXPECT_EQ(lists[i]->front()->Radius, 999);
        // Only "not a face" rests on the error colour, as a red button.
        EXPECT_EQ(lists[i]->front()->Normal, i == 3 ? ui::ColorError : ui::ColorTransparent);
      }
    }
  }
}

// Taps clear, confirm and forget in turn and reads the face back after each one. refreshes_ runs
// 1, 2, 3, so every tap must ask for exactly one reload.
TEST_F(FaceCaptionActionsTest, TapsWriteTheFaceAndReload) {
  // Three faces on three photos, so that each tap has a row of its own and none changes what
  // another one checks.
  const int64_t named = lib_.rows->Face(photo_, ivan_, Axis(0));
  const int64_t guessed = lib_.rows->Face(lib_.rows->Photo(album_, "b.jpg"), std::nullopt, Axis(0));
  const int64_t stray = lib_.rows->Face(lib_.rows->Photo(album_, "c.jpg"), std::nullopt, Axis(5));

  // The temporary Buttons lives until the end of the full expression, which is long enough for the
  // tap.
  All(View(named, FaceState::kNamed, 0, "Ivan Ivanov")).clear.front()->Tap();
  EXPECT_EQ(PersonOf(named), std::nullopt);
  EXPECT_EQ(refreshes_, 1);

  // Undoes the clear, so the person is named on a face again before the suggestion is confirmed.
  lib_.rows->Exec("UPDATE faces SET person_id = ? WHERE id = ?", {ivan_, named});
  // The button acts on the face as it was built, even when the suggestion
  // was acted on elsewhere since.
  Buttons b = All(View(guessed, FaceState::kGuessed, ivan_, "Ivan Ivanov"));
  // Written after the button was built, so its copy of the face still has no person. The tap must
  // leave the same person in place and still reload.
  lib_.rows->Exec("UPDATE faces SET person_id = ? WHERE id = ?", {ivan_, guessed});
  b.confirm.front()->Tap();
  EXPECT_EQ(PersonOf(guessed), ivan_);
  EXPECT_EQ(refreshes_, 2);

  All(View(stray, FaceState::kUnnamed, 0, "")).forget.front()->Tap();
  Result<models::FaceInfo> gone = lib_.faces->ByID(Context(), stray);
  ASSERT_TRUE(gone.ok());
  // A missing face is read as a success with ID 0, not as an error, so ok() alone would not prove
  // the deletion.
  EXPECT_EQ(gone->ID, 0);
  EXPECT_EQ(refreshes_, 3);
  EXPECT_FALSE(lib_.log.Find("forget face").has_value());
}

// Follows a refusal from the button to the next suggestion: the use case proposes the person, the
// tap stores the pair, and the same question then gets no answer for this face.
TEST_F(FaceCaptionActionsTest, RefusedSuggestionIsNotOfferedAgain) {
  // The named face and the unnamed one below get the same Axis(0) vector, which makes this person
  // the match.
  lib_.rows->Face(photo_, ivan_, Axis(0));
  const int64_t photo = lib_.rows->Photo(album_, "b.jpg");
  const int64_t face = lib_.rows->Face(photo, std::nullopt, Axis(0));
  Result<std::vector<models::FaceInfo>> before = lib_.faces->ByPhoto(Context(), photo);
  ASSERT_TRUE(before.ok());
  Result<std::map<int64_t, usecases::FaceMatch>> guess = suggest_->Execute(Context(), *before);
  ASSERT_TRUE(guess.ok());
  // at() throws if the face got no suggestion, so the test stops here when its starting point is
  // missing.
  ASSERT_EQ(guess->at(face).PersonID, ivan_);

  All(View(face, FaceState::kGuessed, ivan_, "Ivan Ivanov")).reject.front()->Tap();
  EXPECT_EQ(refreshes_, 1);
  // Refusing records a rejection and leaves the face without a person.
  EXPECT_EQ(PersonOf(face), std::nullopt);
  EXPECT_EQ(lib_.rows->Int("SELECT count(*) FROM face_rejections WHERE face_id = ? AND person_id = ?", {face, ivan_}),
            1);
  // Asks with the same face list as before, so only the stored rejection can account for the
  // different answer.
  guess = suggest_->Execute(Context(), *before);
  ASSERT_TRUE(guess.ok());
  EXPECT_FALSE(guess->contains(face));
}

// A write that fails must leave a log record with the face and the error, and must still ask for
// the reload.
TEST_F(FaceCaptionActionsTest, FailedWriteIsLoggedAndStillReloads) {
  const int64_t face = lib_.rows->Face(photo_, std::nullopt, Axis(0));
  // Built before the table is renamed, because View reads the face from it.
  FaceActions forget = All(View(face, FaceState::kUnnamed, 0, "")).forget;
  // With the table gone under its usual name, the delete fails in the database itself and no fake
  // repository is needed.
  lib_.rows->Exec("ALTER TABLE faces RENAME TO faces_away");
  forget.front()->Tap();
  EXPECT_EQ(refreshes_, 1);
  std::optional<hollvane::testing::DbLogRecord> line = lib_.log.Find("forget face");
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->level, "ERROR");
  EXPECT_EQ(line->value["face"], face);
  EXPECT_FALSE(line->value["err"].get<std::string>().empty());
  // Puts the name back so that the count below can show the face was not deleted.
  lib_.rows->Exec("ALTER TABLE faces_away RENAME TO faces");
  EXPECT_EQ(lib_.rows->Int("SELECT count(*) FROM faces WHERE id = ?", {face}), 1);
}

}  // namespace
}  // namespace hollvane::features
