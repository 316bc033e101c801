/*
 * Drives AvatarLoader against real rows and image files, with the background starter replaced by a
 * list. A request therefore only leaves a worker in tasks_, and nothing is resolved until
 * RunWorkers runs it on the test's own thread. The decoder given to the loader notes each attempt
 * in calls_ and then makes the crop with the real FaceCropPortrait, while the listener gathers the
 * reported batches in batches_. A test makes its photos and faces first, requests people, runs the
 * workers, and then compares Get, calls_ and batches_.
 */
#include "services/desktop/entities/person/model/avatar_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/data/adapters/image_adapter.h"
#include "services/desktop/shared/lib/background.h"
#include "testing/browse_library.h"
#include "testing/image_fixtures.h"

namespace hollvane::entities::person {
namespace {

// One decode attempt; the path tells whether the photo file or its thumbnail was tried.
struct DecodeCall {
  int64_t face = 0;
  std::string path;
};

class AvatarLoaderTest : public ::testing::Test {
 protected:
  AvatarLoaderTest() {
    // The starter is one variable shared by the whole program. The old value is kept so the
    // destructor can put it back; otherwise a later test would call a lambda that points at a dead
    // fixture.
    previous_ = lib::StartInBackground;
    lib::StartInBackground = [this](std::function<void()> task) { tasks_.push_back(std::move(task)); };
    album_ = b_.Album("Family");
    auto real = FaceCropPortrait(images_, pixels_);
    loader_ = NewAvatarLoader(b_.lib.faces, b_.photos, b_.read_thumb,
                              [this, real](const models::FaceInfo& face, const std::string& path, int64_t w,
                                           int64_t h) {
                                {
                                  // The lock covers the append only. The hook and the crop run
                                  // after its release, so a hook may call back into the loader.
                                  std::lock_guard lock(mu_);
                                  calls_.push_back({face.ID, path});
                                }
                                if (during_decode_) during_decode_();
                                return real(face, path, w, h);
                              });
    loader_->Listen([this](const std::vector<int64_t>& ids) { batches_.push_back(ids); });
  }
  ~AvatarLoaderTest() override { lib::StartInBackground = previous_; }

  // A photo row of the recorded 120 x 80 raster; `bytes` written to its
  // file unless empty; a thumbnail made from those bytes when asked.
  int64_t PhotoOf(const std::string& name, const testing::Bytes& bytes, bool thumbnail = false) {
    const int64_t id = b_.Photo(album_, name);
    // The face box lies in this recorded size, which the loader passes to the decoder, so the row
    // has to agree with the raster in the file.
    b_.lib.rows->Exec("UPDATE photos SET width = 120, height = 80 WHERE id = ?", {id});
    const std::filesystem::path path = std::filesystem::path(b_.AlbumPath(album_)) / name;
    if (!bytes.empty()) {
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    if (thumbnail) {
      // The thumbnail is made under the hash already in the row, so it is read back here. This has
      // to come after the file is written, because the thumbnail is made from it.
      std::string hash;
      EXPECT_FALSE(b_.lib.db->Row(Context(), "SELECT file_hash FROM photos WHERE id = ?", {id}, {&hash}));
      EXPECT_NE(b_.ensure_thumb->Execute(b_.AlbumPath(album_), name, models::FileHash(hash)), "");
    }
    return id;
  }
  // The photo's file gone and the row marked missing, as a scan leaves it.
  void Vanish(int64_t photo, const std::string& name) {
    // A thumbnail made earlier stays in place, which leaves a face on this photo one source to be
    // cropped from.
    std::filesystem::remove(std::filesystem::path(b_.AlbumPath(album_)) / name);
    b_.lib.rows->Exec("UPDATE photos SET missing_since = '2024-02-02T00:00:00Z' WHERE id = ?", {photo});
  }
  int64_t FaceOf(int64_t photo, int64_t person) {
    const int64_t id = b_.lib.rows->Face(photo, person);
    // The box covers x 20 to 44 and y 10 to 34 of the 120 x 80 raster. Being off centre, it gives
    // a wrong result if a turn is applied wrongly.
    b_.lib.rows->Exec("UPDATE faces SET x = 20, y = 10, w = 24, h = 24 WHERE id = ?", {id});
    return id;
  }
  // Runs the started workers to their end, in order.
  void RunWorkers() {
    while (!tasks_.empty()) {
      // Taken out of the list before it runs, so a worker that causes another start can append to
      // tasks_ without disturbing the running one.
      auto task = std::move(tasks_.front());
      tasks_.erase(tasks_.begin());
      task();
    }
  }
  // Face ids in the order of the attempts, with repeats kept, so one comparison checks both the
  // order and that no face is tried twice.
  std::vector<int64_t> DecodedFaces() {
    std::vector<int64_t> out;
    for (const DecodeCall& c : calls_) out.push_back(c.face);
    return out;
  }

  // Declared first and so destroyed last, after loader_ and any task still holding it, because the
  // loader works through these repositories.
  testing::BrowseLibrary b_;
  std::shared_ptr<adapters::ImageAdapter> images_ = std::make_shared<adapters::ImageAdapter>();
  std::shared_ptr<std::atomic<int>> pixels_ = std::make_shared<std::atomic<int>>(84);
  int64_t album_ = 0;
  lib::BackgroundStarter previous_;
  std::vector<std::function<void()>> tasks_;
  std::mutex mu_;
  std::vector<DecodeCall> calls_;
  // Runs inside a decode, when the batch is under way but not yet stored.
  std::function<void()> during_decode_;
  std::vector<std::vector<int64_t>> batches_;
  std::shared_ptr<AvatarLoader> loader_;
};

// Four faces are the fewest that need a second round after a first one of three. The junk files
// have no thumbnail, so each costs one decode; the face on the vanished photo has no source at all
// and costs none.
TEST_F(AvatarLoaderTest, LooksFurtherInGrowingRoundsAndTriesEachFaceOnce) {
  const testing::Bytes jpeg = testing::Encode(testing::FaceSquareRaster(), "jpeg");
  const testing::Bytes junk = {'n', 'o', 't'};
  // Four faces: three on files that do not decode, the fourth good.
  const int64_t many = b_.lib.rows->Person("Ivanova", "Maria");
  std::vector<int64_t> faces;
  for (int i = 0; i < 3; ++i) faces.push_back(FaceOf(PhotoOf("junk" + std::to_string(i) + ".jpg", junk), many));
  faces.push_back(FaceOf(PhotoOf("good.jpg", jpeg), many));
  // Two faces, neither usable: one undecodable, one missing without thumbnail.
  const int64_t none = b_.lib.rows->Person("Petrov", "Pyotr");
  const int64_t bad = FaceOf(PhotoOf("bad.jpg", junk), none);
  const int64_t gone_photo = PhotoOf("gone.jpg", jpeg);
  FaceOf(gone_photo, none);
  Vanish(gone_photo, "gone.jpg");
  const int64_t nobody = b_.lib.rows->Person("Sidorov", "");  // no faces at all
  const int64_t deleted = 999;                                  // no such person

  for (int64_t id : {many, none, nobody, deleted}) loader_->Request(id);
  ASSERT_EQ(tasks_.size(), 1u) << "one worker for the whole batch";
  RunWorkers();

  // Round 1 tries the three lowest faces of each; round 2 (6 candidates)
  // finds the fourth only and tries it alone.
  EXPECT_EQ(DecodedFaces(), (std::vector<int64_t>{faces[0], faces[1], faces[2], bad, faces[3]}));
  auto [avatar, known] = loader_->Get(many);
  EXPECT_TRUE(known);
  ASSERT_NE(avatar, nullptr);
  EXPECT_LE(std::max(avatar->Width, avatar->Height), 84);
  EXPECT_TRUE(testing::WhiteAtCentre(*avatar));
  for (int64_t id : {none, nobody, deleted}) {
    SCOPED_TRACE(id);
    auto [img, k] = loader_->Get(id);
    EXPECT_TRUE(k) << "looked at, nothing usable";
    EXPECT_EQ(img, nullptr);
  }
  ASSERT_EQ(batches_.size(), 1u);
  // Sorted because the listener is promised ascending ids, whatever ids the rows were given beside
  // the fixed 999.
  std::vector<int64_t> want = {many, none, nobody, deleted};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(batches_[0], want);

  // Cached people are not asked for again until a reset.
  calls_.clear();
  // This person's cached avatar is null, and it must still count as an answer, or people without a
  // usable face would be resolved again on every request.
  loader_->Request(none);
  loader_->Request(many);
  EXPECT_TRUE(tasks_.empty());
  loader_->Reset();
  EXPECT_FALSE(loader_->Get(many).second);
  loader_->Request(many);
  RunWorkers();
  // Reset keeps no memory of failed faces either: the search starts over at round one and decodes
  // the three junk files again.
  EXPECT_EQ(DecodedFaces(), (std::vector<int64_t>{faces[0], faces[1], faces[2], faces[3]}));
}

TEST_F(AvatarLoaderTest, RequestsWithinTheWindowMakeOneBatchInAscendingOrder) {
  // No rows exist for these ids. That is enough here, since a person without faces is still looked
  // at and reported.
  for (int64_t id : {7, 3, 5}) loader_->Request(id);
  ASSERT_EQ(tasks_.size(), 1u);
  RunWorkers();
  ASSERT_EQ(batches_.size(), 1u);
  EXPECT_EQ(batches_[0], (std::vector<int64_t>{3, 5, 7}));
}

TEST_F(AvatarLoaderTest, ResetWhileResolvingDropsTheBatch) {
  const int64_t person = b_.lib.rows->Person("Ivanov", "Ivan");
  FaceOf(PhotoOf("a.jpg", testing::Encode(testing::FaceSquareRaster(), "jpeg")), person);
  during_decode_ = [this] {
    during_decode_ = nullptr;
    loader_->Reset();
  };
  loader_->Request(person);
  RunWorkers();
  EXPECT_FALSE(loader_->Get(person).second) << "the stale answer is not stored";
  EXPECT_TRUE(batches_.empty()) << "and nobody is told";
  // Asking again must start new work: if the dropped batch left the id marked as being resolved,
  // this request would be ignored.
  loader_->Request(person);
  RunWorkers();
  EXPECT_NE(loader_->Get(person).first, nullptr);
  EXPECT_EQ(batches_.size(), 1u);
}

// Boxes lie in the stored raster; the photo file carries its turn, its
// thumbnail is upright without one. Either way the avatar shows the face.
TEST_F(AvatarLoaderTest, CropsTheFaceFromTurnedPhotosAndTheirThumbnails) {
  const testing::Bytes plain = testing::Encode(testing::FaceSquareRaster(), "jpeg");
  for (bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "thumbnail of a missing photo" : "photo file");
    const std::string name = missing ? "turned-gone.jpg" : "turned.jpg";
    const int64_t person = b_.lib.rows->Person("Turned", name);
    // Orientation 6 means the raster is shown after a quarter turn clockwise, so 120 x 80 pixels
    // appear as 80 x 120. The thumbnail is made in both passes, so the passes differ only in
    // whether the file is there.
    const int64_t photo = PhotoOf(name, testing::WithOrientation(plain, 6), /*thumbnail=*/true);
    FaceOf(photo, person);
    if (missing) Vanish(photo, name);
    calls_.clear();
    loader_->Request(person);
    RunWorkers();
    // One attempt in each pass: a present file is used without touching the thumbnail, and a
    // missing one is not tried first.
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].path.find(b_.thumbs_dir().string()) == 0, missing);
    Avatar avatar = loader_->Get(person).first;
    ASSERT_NE(avatar, nullptr);
    EXPECT_TRUE(testing::WhiteAtCentre(*avatar));
  }
}

}  // namespace
}  // namespace hollvane::entities::person
