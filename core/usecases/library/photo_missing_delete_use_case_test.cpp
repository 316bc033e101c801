// Missing-photo deletion over a migrated SQLite file, the real library write
// scope and the real photo, face and person repositories.
#include "core/usecases/library/photo_missing_delete_use_case.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "core/data/consts/errors.h"
#include "core/usecases/people/person_suggest_use_case.h"
#include "testing/people_fixtures.h"

namespace hollvane::usecases {
namespace {

using hollvane::testing::Axis;

// The real scope use case, noting the albums of every scope opened.
class NotingWrites final : public ILibraryWriteUseCase {
 public:
  explicit NotingWrites(std::shared_ptr<ILibraryWriteUseCase> real) : real_(std::move(real)) {}
  // The albums are noted before the real call, so an attempt that is refused counts as well. The
  // lock is released first, because the real call may wait for another library writer.
  Result<LibraryWriteScope> Execute(const Context& ctx, const std::vector<int64_t>& albums,
                                    const std::string& operation) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      opened_.push_back(albums);
    }
    return real_->Execute(ctx, albums, operation);
  }
  // Returns a copy taken under the lock, so a test can compare it while later scopes are being
  // noted.
  std::vector<std::vector<int64_t>> opened() {
    std::lock_guard<std::mutex> lock(mu_);
    return opened_;
  }

 private:
  std::shared_ptr<ILibraryWriteUseCase> real_;
  std::mutex mu_;
  std::vector<std::vector<int64_t>> opened_;  // guarded by mu_
};

// Keeps the order of the people, so comparing the result checks the sorting as well as who is in
// it.
std::vector<int64_t> Ids(const models::People& people) {
  std::vector<int64_t> out;
  for (const auto& p : people) out.push_back(p.ID);
  return out;
}

// Two albums without photos and the three use cases over one set of repositories. GoogleTest
// builds a new fixture for each test, so rows and noted scopes do not carry over.
class PhotoMissingDeleteTest : public ::testing::Test {
 protected:
  PhotoMissingDeleteTest() {
    album_ = rows().Album("/album");
    other_album_ = rows().Album("/other");
  }
  hollvane::testing::PeopleRows& rows() { return *lib_.rows; }
  // A failed preview is recorded without ending the test, and an empty preview is returned in its
  // place. The message is streamed only when the check fails, so error() is not called on a good
  // result.
  MissingPhotosDeletion AlbumPreview(int64_t album) {
    auto d = album_preview_.Execute(Context(), album);
    EXPECT_TRUE(d.ok()) << d.error().Message();
    return d.value_or(MissingPhotosDeletion{});
  }
  MissingPhotosDeletion Preview(const std::vector<int64_t>& ids) {
    auto d = preview_.Execute(Context(), ids);
    EXPECT_TRUE(d.ok()) << d.error().Message();
    return d.value_or(MissingPhotosDeletion{});
  }
  // Counts the rows of both albums, missing or not.
  int64_t Photos() { return rows().Int("SELECT COUNT(*) FROM photos"); }

  // Declared before the members below because their initializers read it; they are also destroyed
  // before it.
  hollvane::testing::PeopleLibrary lib_;
  // Shared by both previews and the delete, so opened() lists the scopes of all three in one
  // sequence.
  std::shared_ptr<NotingWrites> writes_ = std::make_shared<NotingWrites>(lib_.writes);
  std::shared_ptr<repositories::PhotoRepository> photos_ =
      std::make_shared<repositories::PhotoRepository>(lib_.checked, lib_.clock, adapters::NewFsAdapter());
  PhotoMissingDeleteAlbumPreviewUseCase album_preview_{writes_, photos_, lib_.faces, lib_.people};
  PhotoMissingDeletePreviewUseCase preview_{writes_, photos_, lib_.faces, lib_.people};
  PhotoMissingDeleteUseCase delete_{writes_, photos_, lib_.faces};
  int64_t album_ = 0, other_album_ = 0;
};

TEST_F(PhotoMissingDeleteTest, NothingMissingIsAnEmptyPreviewAndRemovesNothing) {
  int64_t present = rows().Photo(album_, "a.jpg");
  // The present photo carries a named face, so the zero count and empty People below show that
  // faces on photos still there are left out.
  rows().Face(present, rows().Person("P", "P"));
  MissingPhotosDeletion d = AlbumPreview(album_);
  EXPECT_TRUE(d.Empty());
  EXPECT_EQ(d.Faces, 0);
  EXPECT_TRUE(d.People.empty());
  EXPECT_TRUE(Preview({present}).Empty());

  // Taken after the previews, which open scopes of their own even when they find nothing missing.
  // The difference is then the delete's alone.
  size_t scopes = writes_->opened().size();
  int64_t version = lib_.faces->Version();
  auto removed = delete_.Execute(Context(), d);
  ASSERT_TRUE(removed.ok()) << removed.error().Message();
  EXPECT_EQ(*removed, 0);
  EXPECT_EQ(writes_->opened().size(), scopes) << "a scope was opened for nothing";
  EXPECT_EQ(lib_.faces->Version(), version);
  EXPECT_EQ(Photos(), 1);
}

// The two missing photos carry two faces each, which gives 4. The person only_there has 2 of 2
// faces on them and is left without any; also_elsewhere has 1 of 2, the other being on the present
// photo.
TEST_F(PhotoMissingDeleteTest, PreviewCountsFacesAndThePeopleLeftWithout) {
  int64_t gone1 = rows().Photo(album_, "x/gone1.jpg", true);
  int64_t gone2 = rows().Photo(album_, "gone2.jpg", true);
  int64_t here = rows().Photo(album_, "here.jpg");
  int64_t only_there = rows().Person("Zeta", "Only");
  int64_t also_elsewhere = rows().Person("Alpha", "Both");
  rows().Face(gone1, only_there);
  rows().Face(gone2, only_there);
  rows().Face(gone1, also_elsewhere);
  rows().Face(here, also_elsewhere);
  // A face without a person raises Faces but adds nobody to People.
  rows().Face(gone2, std::nullopt);

  MissingPhotosDeletion d = AlbumPreview(album_);
  EXPECT_EQ(d.PhotoIDs, (std::vector<int64_t>{gone1, gone2}));  // tree order: subfolders first
  EXPECT_EQ(d.Faces, 4);
  EXPECT_EQ(Ids(d.People), (std::vector<int64_t>{also_elsewhere, only_there}));
  EXPECT_EQ(Ids(d.LeftWithoutFaces), (std::vector<int64_t>{only_there}));

  // The present photo is dropped from the choice. With gone2 not chosen, only_there has 1 of 2
  // faces on the chosen photos and keeps the other, so LeftWithoutFaces is empty.
  MissingPhotosDeletion chosen = Preview({here, gone1});
  EXPECT_EQ(chosen.PhotoIDs, (std::vector<int64_t>{gone1}));
  EXPECT_EQ(chosen.Faces, 2);
  EXPECT_EQ(Ids(chosen.People), (std::vector<int64_t>{also_elsewhere, only_there}));
  EXPECT_TRUE(chosen.LeftWithoutFaces.empty());
}

// The last name puts a first and the first name puts c after the two Ivanovs. Those two differ
// only in letter case, which the keys ignore, so the id decides and b2, created earlier, precedes
// b1.
TEST_F(PhotoMissingDeleteTest, PeopleSortByNameKeysThenId) {
  int64_t gone = rows().Photo(album_, "gone.jpg", true);
  int64_t b2 = rows().Person("ivanov", "Ivan");
  int64_t a = rows().Person("Aardvark", "Zed");
  int64_t b1 = rows().Person("Ivanov", "IVAN");
  int64_t c = rows().Person("Ivanov", "Petr");
  // Faces are added in an order unlike the expected one, so insertion order cannot pass for
  // sorting.
  for (int64_t p : {c, b1, a, b2}) rows().Face(gone, p);
  EXPECT_EQ(Ids(AlbumPreview(album_).People), (std::vector<int64_t>{a, b2, b1, c}));
}

TEST_F(PhotoMissingDeleteTest, DeleteRemovesThePhotosWithTheirFacesAndRefreshesSuggestions) {
  int64_t gone = rows().Photo(album_, "gone.jpg", true);
  int64_t here = rows().Photo(album_, "here.jpg");
  int64_t p = rows().Person("P", "P");
  rows().Face(gone, p, Axis(0));
  // The face that stays is unnamed, so after the removal no named face is left for a suggestion.
  rows().Face(here, std::nullopt, Axis(1));
  PersonSuggestUseCase suggest(lib_.faces, lib_.rejections, kFaceMatchThreshold);
  // Asked once before the removal, so that the second answer from the same object would show a
  // result kept from old faces.
  auto before = suggest.Nearest(Context(), Axis(0), std::nullopt);
  ASSERT_TRUE(before.ok() && before->has_value());

  MissingPhotosDeletion d = AlbumPreview(album_);
  int64_t version = lib_.faces->Version();
  auto removed = delete_.Execute(Context(), d);
  ASSERT_TRUE(removed.ok()) << removed.error().Message();
  EXPECT_EQ(*removed, 1);
  // Execute calls Touch once when at least one photo was removed, so the version moves by exactly
  // one.
  EXPECT_EQ(lib_.faces->Version(), version + 1);
  EXPECT_EQ(Photos(), 1);
  EXPECT_EQ(rows().Int("SELECT COUNT(*) FROM faces"), 1);
  EXPECT_EQ(rows().Int("SELECT COUNT(*) FROM people"), 1);  // people are never removed here
  auto after = suggest.Nearest(Context(), Axis(0), std::nullopt);
  ASSERT_TRUE(after.ok());
  EXPECT_FALSE(after->has_value());
  // The scope was given back.
  EXPECT_EQ(rows().Int("SELECT COUNT(*) FROM library_write_scope WHERE token IS NULL"), 1);
}

TEST_F(PhotoMissingDeleteTest, ChangesSincePreviewRefuseTheRemoval) {
  struct Case {
    const char* name;
    std::function<void(int64_t gone, int64_t other)> change;
  };
  const Case cases[] = {
      {"rescan marks another photo missing",
       [&](int64_t, int64_t other) {
         // This changes a photo outside the preview. The previewed photo's id, album and path stay
         // equal, so only the album revisions read with it can make SamePhotos fail.
         rows().Exec("UPDATE photos SET missing_since = '2024-03-01T00:00:00Z' WHERE id = ?", {other});
       }},
      {"scan finds the photo again",
       [&](int64_t gone, int64_t) { rows().Exec("UPDATE photos SET missing_since = NULL WHERE id = ?", {gone}); }},
      {"a folder was added",
       [&](int64_t, int64_t) { rows().Exec("INSERT INTO album_subfolders (album_id, rel_path) VALUES (?, 'new')", {album_}); }},
      {"the photo row went", [&](int64_t gone, int64_t) { rows().Exec("DELETE FROM photos WHERE id = ?", {gone}); }},
  };
  // The cases share one database, so the number keeps file names in the album distinct.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    int64_t gone = rows().Photo(album_, "gone" + std::to_string(n) + ".jpg", true);
    int64_t other = rows().Photo(album_, "other" + std::to_string(n) + ".jpg");
    rows().Face(gone, std::nullopt);
    // Previewed by id, not by album: photos left missing by earlier cases would otherwise join the
    // preview and break the size check below.
    MissingPhotosDeletion d = Preview({gone});
    ASSERT_EQ(d.PhotoIDs.size(), 1u);
    c.change(gone, other);
    // Counted after the change, because the last case deletes a photo row itself and only the
    // delete use case must leave the count alone.
    int64_t photos = Photos();
    int64_t version = lib_.faces->Version();
    auto removed = delete_.Execute(Context(), d);
    ASSERT_FALSE(removed.ok());
    EXPECT_TRUE(errors::Is(removed.error(), consts::ErrItemChanged)) << removed.error().Message();
    EXPECT_EQ(Photos(), photos);
    EXPECT_EQ(lib_.faces->Version(), version);
  }
}

// PhotoIDs grows to 2 while the private rows stay at 1, so Execute refuses on the sizes before it
// reads a photo or opens a scope.
TEST_F(PhotoMissingDeleteTest, AlteredPreviewIsRefused) {
  int64_t gone = rows().Photo(album_, "gone.jpg", true);
  MissingPhotosDeletion d = AlbumPreview(album_);
  d.PhotoIDs.push_back(gone);
  auto removed = delete_.Execute(Context(), d);
  ASSERT_FALSE(removed.ok());
  EXPECT_TRUE(errors::Is(removed.error(), consts::ErrItemChanged));
  EXPECT_EQ(Photos(), 1);
}

TEST_F(PhotoMissingDeleteTest, PhotosOfTwoAlbumsShareOneScope) {
  int64_t a = rows().Photo(album_, "a.jpg", true);
  int64_t b = rows().Photo(other_album_, "b.jpg", true);
  int64_t a2 = rows().Photo(album_, "a2.jpg", true);
  MissingPhotosDeletion d = Preview({a, b, a2});
  // Read after the preview, which opened a scope of its own, so the delete must account for
  // exactly one more.
  size_t before = writes_->opened().size();
  auto removed = delete_.Execute(Context(), d);
  ASSERT_TRUE(removed.ok()) << removed.error().Message();
  EXPECT_EQ(*removed, 3);
  auto opened = writes_->opened();
  ASSERT_EQ(opened.size(), before + 1);
  // The scope is asked for with one album per photo, in the order of the ids, so album_ appears
  // twice.
  EXPECT_EQ(opened.back(), (std::vector<int64_t>{album_, other_album_, album_}));
}

TEST_F(PhotoMissingDeleteTest, PendingMoveOfAnotherOperationRefusesEveryStep) {
  int64_t gone = rows().Photo(album_, "gone.jpg", true);
  // Previewed before the move is recorded, since afterwards the preview is refused too and there
  // would be nothing to hand to the delete.
  MissingPhotosDeletion d = Preview({gone});
  rows().Exec("INSERT INTO library_moves VALUES ('other-op', ?, 1, 'prepared', '{}')", {album_});
  auto album_preview = album_preview_.Execute(Context(), album_);
  ASSERT_FALSE(album_preview.ok());
  EXPECT_TRUE(errors::Is(album_preview.error(), consts::ErrMoveRecoveryRequired)) << album_preview.error().Message();
  auto chosen = preview_.Execute(Context(), {gone});
  ASSERT_FALSE(chosen.ok());
  EXPECT_TRUE(errors::Is(chosen.error(), consts::ErrMoveRecoveryRequired));
  // The refusal comes from opening the scope, ahead of DeleteMissing, so the photo is still there
  // below.
  auto removed = delete_.Execute(Context(), d);
  ASSERT_FALSE(removed.ok());
  EXPECT_TRUE(errors::Is(removed.error(), consts::ErrMoveRecoveryRequired));
  EXPECT_EQ(Photos(), 1);
}

TEST_F(PhotoMissingDeleteTest, PersonDeletedMeanwhileIsLeftOut) {
  int64_t gone = rows().Photo(album_, "gone.jpg", true);
  int64_t p = rows().Person("P", "P");
  rows().Face(gone, p);
  // A face whose person row is gone (as if deleted between the two reads)
  // is counted but names nobody.
  rows().Exec("PRAGMA foreign_keys = OFF");
  // No person has id 999, so the lookup answers ErrNotFound and the preview skips it, while the
  // face count does not look at people: 2 faces, 1 person. With foreign keys enforced SQLite would
  // reject this row.
  rows().Exec("INSERT INTO faces (photo_id, person_id, x, y, w, h, embedding, created_at)"
              " VALUES (?, 999, 0, 0, 1, 1, zeroblob(512), 't')",
              {gone});
  // Turning enforcement on again does not check rows already stored, so the orphaned face stays
  // for the preview.
  rows().Exec("PRAGMA foreign_keys = ON");
  MissingPhotosDeletion d = AlbumPreview(album_);
  EXPECT_EQ(d.Faces, 2);
  EXPECT_EQ(Ids(d.People), (std::vector<int64_t>{p}));
}

}  // namespace
}  // namespace hollvane::usecases
