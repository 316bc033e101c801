// Naming faces from the album page's viewer over the program's real
// services: the buttons each face gets in its caption and inspector row,
// and the person card opened from a face, naming it with a similar one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/data/adapters/embedding_serializer_adapter.h"
#include "services/desktop/pages/album_browser/album_browser.h"
#include "testing/album_browser_fixtures.h"
#include "testing/people_fixtures.h"

namespace hollvane::pages::album_browser {
namespace {

using entities::face::FaceState;
using entities::face::FaceViewData;
using hollvane::testing::Axis;
using hollvane::testing::Shifted;

// Keeps the hints in button order, so comparing with a vector checks the order as well as the set
// of buttons.
std::vector<std::string> Hints(const entities::face::FaceActions& buttons) {
  std::vector<std::string> out;
  for (const auto& b : buttons) out.push_back(b->Hint.Text);
  return out;
}

class AlbumFaceNamingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three photos with one face each, spread over the root and two subfolders; the later checks
    // for exactly one face in the viewer rely on this.
    root_ = w_.AlbumFolder("Family", {"top.jpg", "2019/b.jpg", "2020/c.jpg"});
    album_ = w_.AddAlbum(root_);
    ASSERT_GT(album_, 0);
    ivan_ = w_.rows().Person("Ivan");
    // The surname is set because the expected hints spell out "Ivan Ivanov".
    w_.rows().Exec("UPDATE people SET last_name = 'Ivanov' WHERE id = ?", {ivan_});
    // Only the first face is stored with a person. The other two start from the same Axis(0)
    // vector, shifted by 0.3 and 0.4, so any link between them and Ivan has to come from the
    // embeddings and not from person_id.
    named_ = Face("top.jpg", ivan_, Axis(0));
    guessed_ = Face("2019/b.jpg", std::nullopt, Shifted(Axis(0), 2, 0.3f));
    similar_ = Face("2020/c.jpg", std::nullopt, Shifted(Axis(0), 2, 0.4f));
  }
  int64_t PhotoID(const std::string& rel) { return w_.rows().Int("SELECT id FROM photos WHERE rel_path = ?", {rel}); }
  int64_t Face(const std::string& photo, std::optional<int64_t> person, const models::Embedding& e) {
    w_.rows().Exec(
        "INSERT INTO faces (photo_id, person_id, x, y, w, h, embedding, created_at) "
        "VALUES (?, ?, 1, 1, 8, 8, ?, '2024-01-01T00:00:00Z')",
        {PhotoID(photo), person, adapters::EmbeddingSerializerAdapter().ToBlob(e)});
    // The highest id is the row just inserted as long as nothing else adds faces in between.
    return w_.rows().Int("SELECT max(id) FROM faces");
  }
  // Opens the photo in the viewer and waits for its faces.
  FaceViewData Open(const std::string& rel, int64_t face_id) {
    w_.page().ShowGrid(album_, models::RelPath(""));
    w_.Settle();
    // Goes through the grid's own open callback, so the page switches to the viewer as it does for
    // a user.
    w_.page().Grid()->OnOpen(PhotoID(rel));
    // Loading finishes later than the call, so the data is read only once the photo is found and
    // no load is running.
    EXPECT_TRUE(w_.SettleUntil([&] { return w_.page().Viewer()->Found() && !w_.page().Viewer()->Loading(); }));
    for (const FaceViewData& f : w_.page().Viewer()->Data().Faces) {
      if (f.Face.ID == face_id) return f;
    }
    // This records a failure without stopping the test; the caller gets a default face and carries
    // on to its own checks.
    ADD_FAILURE() << "face " << face_id << " not shown";
    return {};
  }
  std::optional<int64_t> PersonOf(int64_t face) {
    // Counting first tells a NULL person from a real id. A face that doesn't exist gives nullopt
    // as well, just like an unnamed one.
    const int64_t n = w_.rows().Int("SELECT count(*) FROM faces WHERE id = ? AND person_id IS NOT NULL", {face});
    if (n == 0) return std::nullopt;
    return w_.rows().Int("SELECT person_id FROM faces WHERE id = ?", {face});
  }

  hollvane::testing::AlbumBrowserWorld w_;
  std::filesystem::path root_;
  int64_t album_ = 0, ivan_ = 0, named_ = 0, guessed_ = 0, similar_ = 0;
};

// Compares both button lists for a guessed and a named face: the caption has one more button than
// the inspector row, deleting the face for a guess and clearing the name for a named one. It then
// taps the clear button to follow a write through to the reloaded viewer.
TEST_F(AlbumFaceNamingTest, CaptionsAndInspectorRowsGetTheButtonsOfTheirFace) {
  const FaceViewData guessed = Open("2019/b.jpg", guessed_);
  ASSERT_EQ(guessed.State, FaceState::kGuessed);
  EXPECT_EQ(Hints(w_.page().FaceButtons(guessed, true)),
            (std::vector<std::string>{"Yes, this is Ivan Ivanov", "No, not Ivan Ivanov", "Delete — this is not a face"}));
  EXPECT_EQ(Hints(w_.page().FaceButtons(guessed, false)),
            (std::vector<std::string>{"Yes, this is Ivan Ivanov", "No, not Ivan Ivanov"}));

  const FaceViewData named = Open("top.jpg", named_);
  ASSERT_EQ(named.State, FaceState::kNamed);
  EXPECT_EQ(Hints(w_.page().FaceButtons(named, true)),
            (std::vector<std::string>{"Edit person: Ivan Ivanov", "Clear the name"}));
  EXPECT_EQ(Hints(w_.page().FaceButtons(named, false)), (std::vector<std::string>{"Edit person: Ivan Ivanov"}));

  // Clearing the name writes it and reloads the photo, now unnamed.
  const int mutated = w_.mutated();
  // back() is "Clear the name" because the caption list checked above ends with it; a button added
  // after it would change what this taps.
  w_.page().FaceButtons(named, true).back()->Tap();
  EXPECT_EQ(PersonOf(named_), std::nullopt);
  // The counter rises through FacesChanged, which calls OnMutated after asking the viewer to
  // reload.
  EXPECT_GT(w_.mutated(), mutated);
  EXPECT_TRUE(w_.SettleUntil([&] { return !w_.page().Viewer()->Loading(); }));
  ASSERT_EQ(w_.page().Viewer()->Data().Faces.size(), 1u);
  // The state is unnamed, not guessed: the cleared face was the only one stored under Ivan.
  EXPECT_EQ(w_.page().Viewer()->Data().Faces[0].State, FaceState::kUnnamed);
}

// Follows a naming from the tap to the database: the card opens with the guess chosen, saving
// names the tapped face and one reviewed face, and the page reports the extra one and reloads.
TEST_F(AlbumFaceNamingTest, TappingAFaceNamesItWithTheReviewedSimilarFace) {
  const FaceViewData guessed = Open("2019/b.jpg", guessed_);
  w_.page().Viewer()->OnAssign(guessed);
  features::person_card::CardDialog* dialog = w_.page().PersonCard();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(dialog->Visible());
  // Lets the card run two frames before its selection is read. Ivan is then already selected,
  // though the test has picked nobody.
  w_.h().Frames(2);
  ASSERT_TRUE(dialog->card().Selected().has_value());
  EXPECT_EQ(dialog->card().Selected()->ID, ivan_);

  // Puts similar_ in the reviewed set directly, in place of ticking it in the card. That one extra
  // face is the count of 1 that NameFace turns into the status text below.
  dialog->card().SetReviewedFaces({similar_});
  dialog->card().Save();
  EXPECT_FALSE(dialog->Visible());
  EXPECT_EQ(PersonOf(guessed_), ivan_);
  EXPECT_EQ(PersonOf(similar_), ivan_);
  // Must stop the test on an empty list, since back() on one is undefined.
  ASSERT_FALSE(w_.statuses().empty());
  EXPECT_EQ(w_.statuses().back().first, "Also named on 1 similar face");
  EXPECT_TRUE(w_.SettleUntil([&] { return !w_.page().Viewer()->Loading(); }));
  ASSERT_EQ(w_.page().Viewer()->Data().Faces.size(), 1u);
  EXPECT_EQ(w_.page().Viewer()->Data().Faces[0].State, FaceState::kNamed);

  // Stopping the page closes a card that is still open.
  w_.page().Viewer()->OnAssign(w_.page().Viewer()->Data().Faces[0]);
  // PersonCard() is asked again instead of reusing the earlier pointer, because each tap makes
  // NameFace replace the page's dialog.
  ASSERT_TRUE(w_.page().PersonCard()->Visible());
  w_.page().Stop();
  EXPECT_FALSE(w_.page().PersonCard()->Visible());
}

}  // namespace
}  // namespace hollvane::pages::album_browser
