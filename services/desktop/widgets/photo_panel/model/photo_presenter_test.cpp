/*
 * Runs PhotoPresenter over small made-up albums and checks the records it returns. Each test
 * builds its own ViewerWorld, adds photo files, people and faces to it, and takes a presenter from
 * it, so thumbnails and the remembered failures of one test do not reach the next. Folder contexts
 * come from InFolder, while the sequence test fills ViewingContext by hand. Where a thumbnail is
 * expected, WarmFilmstripIn has to run first, because loading a photo or listing the filmstrip
 * only reads what is already there.
 */
#include "services/desktop/widgets/photo_panel/model/photo_presenter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/people_fixtures.h"
#include "testing/photo_viewer_fixtures.h"

namespace hollvane::widgets::photo_panel {
namespace {

using entities::face::FaceState;

ViewingContext InFolder(const std::string& folder, consts::FacesFilter faces = consts::kFacesFilterAll) {
  // Sequence stays null, which is what makes the presenter browse the folder subtree; with a
  // sequence set, Folder and Faces would not decide the list.
  ViewingContext where;
  where.Folder = models::RelPath(folder);
  where.Faces = std::string(faces);
  return where;
}

TEST(PhotoPresenterTest, LoadsThePhotoWithItsFacesInOneOrder) {
  testing::ViewerWorld w;
  const int64_t other = w.Jpeg("2019/a.jpg");
  const int64_t shown = w.Jpeg("2019/b.jpg", 64, 48);
  (void)w.Jpeg("2019/c.jpg");
  (void)w.Jpeg("root.jpg");
  const int64_t anna = w.Person("Petrova", "Anna", "1931", "2004");
  // Anna is named on the other photo; a face close to hers is suggested.
  (void)w.Face(other, anna, 1, 1, 5, 5, testing::Axis(0));
  // Faces go in as unnamed, named, guessed, orphan, so a result grouped by state instead of sorted
  // by id would fail the order check below.
  const int64_t unnamed = w.Face(shown, std::nullopt, 30, 2, 8, 8, testing::Axis(5));
  const int64_t ivan = w.Person("Ivanov", "Ivan");
  const int64_t named = w.Face(shown, ivan, 2, 2, 10, 10, testing::Axis(3));
  // Shifted by 0.5 from Axis(0), the vector of Anna's named face, which is the value Distance must
  // report. The faces on axes 5 and 7 must get no suggestion.
  const int64_t guessed = w.Face(shown, std::nullopt, 10, 20, 9, 9, testing::Shifted(testing::Axis(0), 1, 0.5f));
  // A face of a person whose row is gone.
  w.rows().Exec("PRAGMA foreign_keys = OFF");
  // Id 999 belongs to neither person added above, so a foreign key on the person would reject this
  // row if enforcement were still on.
  const int64_t orphan = w.Face(shown, int64_t{999}, 40, 30, 6, 6, testing::Axis(7));

  auto p = w.Presenter();
  Result<PhotoPresenter::Loaded> got = p->LoadIn(Context(), shown, InFolder("2019"));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_TRUE(got.value().Found);
  const PhotoViewData& d = got.value().Data;
  EXPECT_EQ(d.Path, "Family / 2019");
  EXPECT_EQ(d.Src, (w.root() / "2019/b.jpg").string());
  // The subtree 2019 holds a, b and c, so b is second of three; root.jpg lies outside it and is
  // not counted.
  EXPECT_EQ(d.Position, 2);
  EXPECT_EQ(d.Total, 3);
  EXPECT_GT(d.FileSize, 0);
  EXPECT_FALSE(d.Missing());
  // Fatal on purpose: the loop near the end of the test indexes by the ids collected from here.
  ASSERT_EQ(d.Faces.size(), 4u);
  std::vector<int64_t> ids;
  for (const auto& f : d.Faces) ids.push_back(f.Face.ID);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  for (const auto& f : d.Faces) {
    SCOPED_TRACE(f.Face.ID);
    // Fatal too, since the next checks dereference Scene.
    ASSERT_TRUE(f.Scene);
    EXPECT_EQ(f.Scene->PhotoWidth, 64);
    EXPECT_EQ(f.Scene->Filename, "b.jpg");
    if (f.Face.ID == named) {
      EXPECT_EQ(f.State, FaceState::kNamed);
      EXPECT_EQ(f.PersonName, "Ivan Ivanov");
      EXPECT_EQ(f.PersonFullName, "Ivanov Ivan");
      EXPECT_EQ(f.PersonDetails, "In 1 photo");
    } else if (f.Face.ID == guessed) {
      EXPECT_EQ(f.State, FaceState::kGuessed);
      EXPECT_EQ(f.GuessPersonID, anna);
      EXPECT_DOUBLE_EQ(f.Distance, 0.5);
      EXPECT_EQ(f.PersonName, "Anna Petrova");
      EXPECT_EQ(f.PersonFullName, "Petrova Anna (1931–2004)");
      // The count covers photos where Anna is named, here only the other one. The guess on the
      // shown photo does not raise it to 2.
      EXPECT_EQ(f.PersonDetails, "1931–2004 · In 1 photo");
    } else if (f.Face.ID == unnamed || f.Face.ID == orphan) {
      // An orphan has a person id but no person to describe, so it must come back looking like a
      // face nobody has named.
      EXPECT_EQ(f.State, FaceState::kUnnamed);
      EXPECT_EQ(f.PersonName, "");
    }
  }
  // The orphan still counts as assigned: its row names a person.
  EXPECT_EQ(d.AssignedCount(), 2);
  // Of the four faces, named and orphan are assigned, guessed is suggested, and unnamed falls in
  // neither count.
  EXPECT_EQ(d.SuggestedCount(), 1);
  // Loaded again, the faces come in the same order.
  Result<PhotoPresenter::Loaded> again = p->LoadIn(Context(), shown, InFolder("2019"));
  ASSERT_TRUE(again.ok());
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(again.value().Data.Faces[i].Face.ID, ids[i]);

  // No photo: not found, no error.
  for (int64_t id : {int64_t{0}, int64_t{9999}}) {
    Result<PhotoPresenter::Loaded> none = p->LoadIn(Context(), id, InFolder(""));
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none.value().Found);
  }
}

TEST(PhotoPresenterTest, AGoneFileShowsItsThumbnailAndIsUnavailable) {
  testing::ViewerWorld w;
  const int64_t id = w.Jpeg("gone.jpg");
  auto p = w.Presenter();
  // No warm-up has run and the row is not marked missing, so Missing() can be true here only
  // through Unavailable, and no thumbnail exists to take the place of the file.
  std::filesystem::remove(w.root() / "gone.jpg");
  Result<PhotoPresenter::Loaded> got = p->LoadIn(Context(), id, InFolder(""));
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got.value().Data.Unavailable);
  EXPECT_TRUE(got.value().Data.Missing());
  EXPECT_EQ(got.value().Data.Src, "");
  EXPECT_EQ(got.value().Data.FileSize, 0);


  // With a thumbnail made while the file was there, that stands in.
  const int64_t kept = w.Jpeg("kept.jpg");
  PhotoPresenter::Warmed warmed = p->WarmFilmstripIn(Context(), kept, 10, InFolder(""));
  ASSERT_FALSE(warmed.Err);
  EXPECT_TRUE(warmed.Made);
  // The test leaves kept.jpg on disk; the mark on its row alone must switch Src from the photo to
  // the thumbnail.
  w.rows().MarkMissing(kept);
  got = p->LoadIn(Context(), kept, InFolder(""));
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got.value().Data.Src.empty());
  EXPECT_EQ(got.value().Data.Src, got.value().Data.Thumb);
  EXPECT_TRUE(std::filesystem::exists(got.value().Data.Src));
}

TEST(PhotoPresenterTest, StepsAndWindowsThroughTheFilteredFolder) {
  testing::ViewerWorld w;
  std::vector<int64_t> ids;
  for (const char* rel : {"f/1.jpg", "f/2.jpg", "f/3.jpg", "f/sub/4.jpg", "g/5.jpg"}) ids.push_back(w.Jpeg(rel));
  // Unnamed faces on 1 and 3 only.
  (void)w.Face(ids[0], std::nullopt, 1, 1, 4, 4);
  (void)w.Face(ids[2], std::nullopt, 1, 1, 4, 4);
  auto p = w.Presenter();
  const ViewingContext all = InFolder("f");
  // The list for f runs sub/4, 1, 2, 3, so photo 1 has 2 after it and sub/4 before it.
  EXPECT_EQ(p->NeighbourIn(Context(), ids[0], 1, all).value(), ids[1]);
  EXPECT_EQ(p->NeighbourIn(Context(), ids[0], -1, all).value(), ids[3]);  // subfolders come first
  Result<std::vector<FilmstripItem>> strip = p->FilmstripIn(Context(), ids[0], 10, all);
  ASSERT_TRUE(strip.ok());
  // A radius of 10 reaches past both ends and is cut to the list: the four photos under f, without
  // g/5.
  ASSERT_EQ(strip.value().size(), 4u);

  const ViewingContext unnamed = InFolder("f", consts::kFacesFilterUnnamed);
  // From photo 2, which does not match, stepping still works.
  EXPECT_EQ(p->NeighbourIn(Context(), ids[1], 1, unnamed).value(), ids[2]);
  // Photo 2 is absent from the filtered list of 1 and 3, yet steps are taken from the place it
  // would have between them.
  EXPECT_EQ(p->NeighbourIn(Context(), ids[1], -1, unnamed).value(), ids[0]);
  Result<PhotoPresenter::Loaded> got = p->LoadIn(Context(), ids[1], unnamed);
  ASSERT_TRUE(got.ok());
  // Total counts only the matching photos, and Position 0 says the shown one is not among them,
  // even though it has neighbours.
  EXPECT_EQ(got.value().Data.Total, 2);
  EXPECT_EQ(got.value().Data.Position, 0);
  // Ends of the list.
  EXPECT_EQ(p->NeighbourIn(Context(), ids[2], 1, unnamed).value(), 0);
  // A photo outside the folder: no neighbours, a one-item filmstrip.
  EXPECT_EQ(p->NeighbourIn(Context(), ids[4], 1, all).value(), 0);
  strip = p->FilmstripIn(Context(), ids[4], 10, all);
  ASSERT_TRUE(strip.ok());
  // The photo being viewed keeps its own tile although the folder list does not contain it.
  ASSERT_EQ(strip.value().size(), 1u);
  EXPECT_EQ(strip.value()[0].PhotoID, ids[4]);
}

TEST(PhotoPresenterTest, SequencesSkipRemovedPhotos) {
  testing::ViewerWorld w;
  const int64_t first = w.Jpeg("a.jpg");
  const int64_t last = w.Jpeg("b.jpg");
  // 70 ids of photos that no longer exist between the two.
  std::vector<int64_t> ids{first};
  // The gap is far wider than the filmstrip radius used here, so a search that tried only the
  // adjacent id, or a few after it, would wrongly report the end of the sequence.
  for (int i = 0; i < 70; ++i) ids.push_back(100000 + i);
  ids.push_back(last);
  ViewingContext where;
  where.Sequence = std::make_shared<PhotoSequence>(ids);
  auto p = w.Presenter();
  // One step means one existing photo: the search passes all 70 dead ids within a single call.
  EXPECT_EQ(p->NeighbourIn(Context(), first, 1, where).value(), last);
  EXPECT_EQ(p->NeighbourIn(Context(), last, -1, where).value(), first);
  EXPECT_EQ(p->NeighbourIn(Context(), first, -1, where).value(), 0);
  // A step of 0 answers "none", not the photo itself.
  EXPECT_EQ(p->NeighbourIn(Context(), first, 0, where).value(), 0);
  EXPECT_EQ(p->NeighbourIn(Context(), 555, 1, where).value(), 0);
  Result<PhotoPresenter::Loaded> got = p->LoadIn(Context(), last, where);
  ASSERT_TRUE(got.ok());
  // Position and Total count places in the sequence, removed photos included: 1 + 70 + 1 = 72.
  EXPECT_EQ(got.value().Data.Position, 72);
  EXPECT_EQ(got.value().Data.Total, 72);
  Result<std::vector<FilmstripItem>> strip = p->FilmstripIn(Context(), 555, 10, where);
  ASSERT_TRUE(strip.ok());
  // Id 555 is not in the sequence and was never added as a photo, so there is not even the single
  // tile that a photo outside its folder gets.
  EXPECT_TRUE(strip.value().empty());
  // Without thumbnails yet, a sequence's tiles wait for the warm-up.
  strip = p->FilmstripIn(Context(), first, 10, where);
  ASSERT_TRUE(strip.ok());
  // Unlike a step, the window is measured in places: radius 10 from place 1 ends at place 11, all
  // of them removed photos, so the one at place 72 stays out.
  ASSERT_EQ(strip.value().size(), 1u);
  EXPECT_EQ(strip.value()[0].Src, "");
}

TEST(PhotoPresenterTest, WarmUpRemembersPhotosItCannotRender) {
  testing::ViewerWorld w;
  const int64_t good = w.Jpeg("good.jpg");
  const std::string text = "not a photo";
  // The row claims 10 x 10 pixels but the bytes are plain text, so the failure shows up only when
  // a thumbnail is attempted.
  const int64_t bad = w.Photo("bad.jpg", testing::Bytes(text.begin(), text.end()), 10, 10);
  auto p = w.Presenter();
  PhotoPresenter::Warmed made = p->WarmFilmstripIn(Context(), good, 10, InFolder(""));
  // One photo that cannot be rendered must not end the warm-up or surface as its error; it is only
  // remembered by id.
  ASSERT_FALSE(made.Err);
  EXPECT_TRUE(made.Made);
  EXPECT_TRUE(p->IsUnrenderable(bad));
  EXPECT_FALSE(p->IsUnrenderable(good));
  Result<std::vector<FilmstripItem>> strip = p->FilmstripIn(Context(), good, 10, InFolder(""));
  ASSERT_TRUE(strip.ok());
  for (const FilmstripItem& item : strip.value()) {
    // Cached means nothing is left to warm, so it holds for the bad photo as well, which has no
    // thumbnail and shows its original file.
    EXPECT_TRUE(item.Cached) << item.PhotoID;
    if (item.PhotoID == bad) {
      EXPECT_EQ(item.Src, (w.root() / "bad.jpg").string());
    }
  }
  // Nothing is left to make.
  made = p->WarmFilmstripIn(Context(), good, 10, InFolder(""));
  ASSERT_FALSE(made.Err);
  // The good photo has its thumbnail and the bad one is remembered as unrenderable, so the second
  // pass makes nothing.
  EXPECT_FALSE(made.Made);
  // A cancelled warm-up reports the cancellation.
  (void)w.Jpeg("late.jpg");
  auto [ctx, cancel] = Context().WithCancel();
  // Cancelled before the call begins, while late.jpg still needs a thumbnail, so there is work for
  // the cancellation to stop.
  cancel();
  EXPECT_TRUE(errors::Is(p->WarmFilmstripIn(ctx, good, 10, InFolder("")).Err, context_errors::ErrCanceled));
}

}  // namespace
}  // namespace hollvane::widgets::photo_panel
