// The thumbnail use cases over the real file-system and image adapters, on
// real files in a temporary folder.
#include "core/usecases/library/photo_thumbnail_use_case.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/db_fixtures.h"
#include "testing/fs_mounts.h"
#include "testing/image_fixtures.h"
#include "testing/temp_dir.h"

namespace hollvane::usecases {
namespace {

namespace stdfs = std::filesystem;
using hollvane::testing::Bytes;

// Sixty-two a's plus "0f" make 64 lowercase hex characters, the form a file hash must have, and
// put the thumbnail in subfolder "aa". The tests pair it with photos of differing content, which
// works because Ensure takes the hash as given and does not compare it with the file.
const models::FileHash kHash(std::string(62, 'a') + "0f");

// Missing parent folders are made and an existing file is replaced. Empty `bytes` still creates
// the file, with length zero, which the tests of interrupted writes and bad images rely on.
void WriteBytesTo(const stdfs::path& p, const Bytes& bytes) {
  stdfs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadAll(const std::string& p) {
  std::string s = hollvane::testing::ReadFile(p);
  return Bytes(s.begin(), s.end());
}

// Every entry below `dir`, relative, so a test can see exactly what was left.
std::vector<std::string> Entries(const stdfs::path& dir) {
  std::vector<std::string> out;
  // The recursive iterator throws on a missing folder, so a folder that was not made counts as
  // empty.
  if (!stdfs::exists(dir)) return out;
  // Folders are listed as well as files, so one stored thumbnail gives two entries: "aa" and the
  // file inside it.
  for (const auto& e : stdfs::recursive_directory_iterator(dir)) out.push_back(stdfs::relative(e.path(), dir).string());
  // Directory iteration has no defined order; sorting lets tests compare against a literal list.
  std::sort(out.begin(), out.end());
  return out;
}

class ThumbnailTest : public ::testing::Test {
 protected:
  // Only names the folder. It stays absent until something writes there, so its absence shows that
  // a request stopped before storing anything.
  stdfs::path Thumbs() const { return tmp_.path() / "thumbnails"; }
  // Builds the path by hand instead of asking PathFor, so the folder layout itself is under test.
  std::string Expected(const models::FileHash& h) const {
    return (Thumbs() / h.str().substr(0, 2) / (h.str() + "_256.jpg")).string();
  }
  // A 600x300 JPEG photo at `rel` below the temp folder.
  std::string Photo(const std::string& rel) {
    stdfs::path p = tmp_.path() / "album" / rel;
    WriteBytesTo(p, hollvane::testing::Encode(hollvane::testing::GradientImage(600, 300), "jpeg"));
    return p.string();
  }

  // The thumbnail of the photo file at `path`, read beneath the album folder.
  std::string Ensure(PhotoThumbnailEnsureUseCase& ensure, const std::string& path, const models::FileHash& hash) {
    // The relative path is worked out on the text alone, so the photo need not exist and links are
    // not resolved. A path beside the album, such as "gone.jpg" in the temp folder, becomes
    // "../gone.jpg".
    const stdfs::path album = tmp_.path() / "album";
    return ensure.Execute(album.string(), stdfs::path(path).lexically_relative(album).string(), hash);
  }

  // Declaration order matters here: `read_` is initialised from `fs_` and from Thumbs(), which
  // needs `tmp_`, and `ensure_` copies the three pointers above it.
  hollvane::testing::TempDir tmp_;
  std::shared_ptr<adapters::IFsAdapter> fs_ = adapters::NewFsAdapter();
  std::shared_ptr<adapters::IImageAdapter> img_ = std::make_shared<adapters::ImageAdapter>();
  std::shared_ptr<PhotoThumbnailReadUseCase> read_ = std::make_shared<PhotoThumbnailReadUseCase>(fs_, Thumbs().string());
  // Built without a logger, so the plain tests also cover the null-log path. Tests that look at
  // messages build their own instance with a DbTestLog.
  PhotoThumbnailEnsureUseCase ensure_{fs_, img_, read_};
};

TEST_F(ThumbnailTest, ReadKnowsThePathOfAMissingThumbnail) {
  EXPECT_EQ(read_->PathFor(kHash), Expected(kHash));
  EXPECT_EQ(read_->Execute(kHash), "");
}

TEST_F(ThumbnailTest, NoPathIsBuiltFromAnInvalidHash) {
  // A real, decodable photo, so the hash alone can be the reason for each empty result below.
  std::string photo = Photo("a.jpg");
  // The upper-case text, the one with a slash and the one ending in ".." are all 64 characters
  // long (3 + 61 and 62 + 2 for the last two), so a length check alone would let them through.
  for (const std::string& text : {std::string(""), std::string("../../etc/passwd"), std::string(64, 'A'),
                                  std::string(63, 'a'), std::string(65, 'a'), "ab/" + std::string(61, 'a'),
                                  std::string(62, 'a') + ".."}) {
    SCOPED_TRACE(text);
    models::FileHash hash(text);
    EXPECT_EQ(read_->PathFor(hash), "");
    EXPECT_EQ(read_->Execute(hash), "");
    EXPECT_EQ(Ensure(ensure_, photo, hash), "");
  }
  EXPECT_FALSE(stdfs::exists(Thumbs()));
}

TEST_F(ThumbnailTest, FirstThumbnailMakesFoldersAndAWholeJpeg) {
  std::string path = Ensure(ensure_, Photo("a.jpg"), kHash);
  ASSERT_EQ(path, Expected(kHash));
  for (const stdfs::path& dir : {Thumbs(), Thumbs() / "aa"}) {
    SCOPED_TRACE(dir.string());
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The mask drops the file-type bits and keeps permissions along with setuid, setgid and
    // sticky, so an extra bit would fail the test too.
    EXPECT_EQ(st.st_mode & 07777, 0750u);
  }
  auto size = img_->Dimensions(ReadAll(path));
  ASSERT_TRUE(size.has_value());
  // The 600x300 photo is scaled by 256/600, so its height becomes 300 * 256 / 600 = 128.
  EXPECT_EQ(size->Width, 256);
  EXPECT_EQ(size->Height, 128);
  EXPECT_EQ(read_->Execute(kHash), path);
  // Nothing but the thumbnail itself is left (no temporary file).
  EXPECT_EQ(Entries(Thumbs()), (std::vector<std::string>{"aa", "aa/" + kHash.str() + "_256.jpg"}));
}

TEST_F(ThumbnailTest, ExistingThumbnailIsServedWithoutThePhoto) {
  stdfs::path thumb = Expected(kHash);
  // Three bytes that are no JPEG: an existing thumbnail is judged by being a regular file of more
  // than zero bytes, and its content is not decoded. Ensure returns it before it would open the
  // photo, which does not exist.
  WriteBytesTo(thumb, {1, 2, 3});
  EXPECT_EQ(Ensure(ensure_, (tmp_.path() / "gone.jpg").string(), kHash), thumb.string());
  EXPECT_EQ(ReadAll(thumb), (Bytes{1, 2, 3}));
}

TEST_F(ThumbnailTest, PhotosWithOneHashShareOneThumbnail) {
  std::string first = Ensure(ensure_, Photo("a.jpg"), kHash);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(Ensure(ensure_, Photo("copy/a.jpg"), kHash), first);
  EXPECT_EQ(Entries(Thumbs()).size(), 2u);
}

TEST_F(ThumbnailTest, LeftoversOfAnInterruptedWriteAreNeverServed) {
  // A crash may leave the temporary name, or an empty file at the final
  // name; neither counts as a thumbnail, and the next request makes a whole one.
  stdfs::path thumb = Expected(kHash);
  WriteBytesTo(thumb.string() + ".123456.tmp", Bytes(100, 0xff));
  // With size 0 the read use case answers "", so Ensure goes on to make the thumbnail and replaces
  // this file.
  WriteBytesTo(thumb, {});
  EXPECT_EQ(read_->Execute(kHash), "");
  std::string path = Ensure(ensure_, Photo("a.jpg"), kHash);
  ASSERT_EQ(path, thumb.string());
  EXPECT_TRUE(img_->Dimensions(ReadAll(path)).has_value());
}

// A full disk: the thumbnail fails like any other, the reason is logged,
// and nothing is left behind on the disk.
TEST_F(ThumbnailTest, FullDiskFailsTheThumbnailWithAMessage) {
  // The photo is written before the small disk is mounted and lies outside it, so reading and
  // decoding succeed and only storing can fail.
  const std::string photo = Photo("a.jpg");
  stdfs::create_directories(Thumbs());
  hollvane::testing::PrivateMounts mounts;
  if (!mounts.ok() || !mounts.Tmpfs(Thumbs().string())) GTEST_SKIP() << "needs a mount namespace of its own";
  {
    std::ofstream filler(Thumbs() / "filler", std::ios::binary);
    const std::string block(1 << 16, 'x');
    // Writes 64 KiB blocks until the stream reports failure, which is how the loop ends: the disk
    // is full by then.
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  hollvane::testing::DbTestLog log;
  PhotoThumbnailEnsureUseCase ensure(fs_, img_, read_, log.logger());
  EXPECT_EQ(Ensure(ensure, photo, kHash), "");
  std::optional<hollvane::testing::DbLogRecord> warned = log.Find("cannot store thumbnail");
  ASSERT_TRUE(warned.has_value());
  EXPECT_NE(warned->value.dump().find("no space left on device"), std::string::npos) << warned->value.dump();
  // "aa" remains because the folder is made before the bytes are written; the failed write leaves
  // neither a temporary file nor a thumbnail.
  EXPECT_EQ(Entries(Thumbs()), (std::vector<std::string>{"aa", "filler"}));
}

// What a kill between creating and renaming a thumbnail leaves is removed
// at the next start; everything else in the folder stays.
TEST_F(ThumbnailTest, UnfinishedThumbnailsAreRemovedAtStart) {
  const std::string base = Expected(kHash);
  const std::string other = (Thumbs() / "0f" / ("0f" + std::string(62, 'b') + "_256.jpg")).string();
  WriteBytesTo(base, Bytes(10, 1));
  const std::vector<std::string> leftovers = {base + ".123456.tmp", other + ".9.tmp"};
  const std::vector<std::string> kept = {
      base + ".77.tmp",                         // being written right now (fresh)
      base + ".x1.tmp",                         // not a name WriteBytes makes
      (Thumbs() / "aa" / "notes.123.tmp").string(),
      (Thumbs() / "stray_256.jpg.5.tmp").string(),  // not in a subfolder
  };
  for (const std::string& p : leftovers) WriteBytesTo(p, Bytes(10, 2));
  for (const std::string& p : kept) WriteBytesTo(p, Bytes(10, 3));
  stdfs::create_directories(other + ".42.tmp");  // a folder is never removed
  // One hour is well past the ten minutes of kUnfinishedThumbnailAge.
  const auto old = stdfs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const std::string& p : leftovers) stdfs::last_write_time(p, old);
  // Starts at 1 so that kept[0] stays fresh and is spared by its age alone. The others are made
  // just as old as the leftovers, so only their name or place can spare them.
  for (size_t i = 1; i < kept.size(); ++i) stdfs::last_write_time(kept[i], old);

  hollvane::testing::DbTestLog log;
  RemoveUnfinishedThumbnails(*fs_, Thumbs().string(), std::chrono::system_clock::now(), *log);
  for (const std::string& p : leftovers) EXPECT_FALSE(stdfs::exists(p)) << p;
  for (const std::string& p : kept) EXPECT_TRUE(stdfs::exists(p)) << p;
  EXPECT_TRUE(stdfs::is_directory(other + ".42.tmp"));
  EXPECT_TRUE(stdfs::exists(base));
  ASSERT_TRUE(log.Find("removed unfinished thumbnails").has_value());
  EXPECT_EQ(log.Find("removed unfinished thumbnails")->value["count"], 2);

  // No thumbnails folder yet (a new library): nothing to do, nothing said.
  hollvane::testing::DbTestLog quiet;
  RemoveUnfinishedThumbnails(*fs_, (tmp_.path() / "none").string(), std::chrono::system_clock::now(), *quiet);
  // No record at all means the call neither failed, which would warn, nor counted a removal, which
  // would be logged as information.
  EXPECT_TRUE(quiet.Records().empty());
}

TEST_F(ThumbnailTest, FolderAtTheThumbnailNameIsNoThumbnail) {
  stdfs::create_directories(Expected(kHash));
  EXPECT_EQ(read_->Execute(kHash), "");
  // The folder is not a regular file, so Ensure decodes the photo and tries to store the result;
  // the failure comes only at the write, and no temporary file may remain after it.
  EXPECT_EQ(Ensure(ensure_, Photo("a.jpg"), kHash), "");
  EXPECT_TRUE(stdfs::is_directory(Expected(kHash)));
  EXPECT_EQ(Entries(Thumbs()), (std::vector<std::string>{"aa", "aa/" + kHash.str() + "_256.jpg"}));
}

// A folder swapped for a link to elsewhere: the recorded hash must never
// name a picture of another file.
TEST_F(ThumbnailTest, APhotoReachedThroughALinkMakesNothingAndIsLogged) {
  // The "../" steps out of the album, giving a readable JPEG outside it. The refusal below
  // therefore comes from the link and not from a bad photo.
  const std::string outside = Photo("../outside/sub/a.jpg");
  stdfs::create_directories(tmp_.path() / "album");
  stdfs::create_directory_symlink(tmp_.path() / "outside" / "sub", tmp_.path() / "album" / "sub");
  hollvane::testing::DbTestLog log;
  PhotoThumbnailEnsureUseCase ensure(fs_, img_, read_, log.logger());
  // Calls Execute directly with the path as an album would record it, leading through the linked
  // folder.
  EXPECT_EQ(ensure.Execute((tmp_.path() / "album").string(), "sub/a.jpg", kHash), "");
  EXPECT_FALSE(stdfs::exists(Thumbs()));
  std::optional<hollvane::testing::DbLogRecord> refused = log.Find("thumbnail refused");
  ASSERT_TRUE(refused.has_value());
  EXPECT_NE(refused->value.dump().find("leads outside the album folder"), std::string::npos) << refused->value.dump();
}

TEST_F(ThumbnailTest, UnreadablePhotoMakesNothing) {
  stdfs::path folder = tmp_.path() / "album" / "folder.jpg";
  stdfs::create_directories(folder);
  for (const std::string& photo : {(tmp_.path() / "gone.jpg").string(), folder.string()}) {
    SCOPED_TRACE(photo);
    EXPECT_EQ(Ensure(ensure_, photo, kHash), "");
  }
  // The thumbnail folders are made only after a successful decode, so a photo that cannot be
  // opened leaves no trace.
  EXPECT_FALSE(stdfs::exists(Thumbs()));
}

TEST_F(ThumbnailTest, BadImageFilesMakeNoThumbnail) {
  Bytes jpeg = hollvane::testing::Encode(hollvane::testing::GradientImage(64, 48), "jpeg");
  Bytes corrupt = jpeg;
  // The first 200 bytes stay intact, so the file still begins as a JPEG and the damage is met
  // further in. The product is cut to one byte: at i = 200, 6200 becomes 56.
  for (size_t i = 200; i < corrupt.size(); ++i) corrupt[i] = static_cast<uint8_t>(i * 31);
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"zero bytes", {}},
      {"truncated jpeg", Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 3))},
      {"header only", Bytes(jpeg.begin(), jpeg.begin() + 4)},
      {"corrupt jpeg", corrupt},
      {"text labelled jpg", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}},
      {"truncated webp", [] {
         Bytes webp = hollvane::testing::Encode(hollvane::testing::GradientImage(64, 48), "webp");
         return Bytes(webp.begin(), webp.begin() + static_cast<long>(webp.size() / 2));
       }()},
      {"huge declared size", hollvane::testing::WithDeclaredSize(jpeg, 65000, 65000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::path photo = tmp_.path() / "album" / (std::string(c.name) + ".jpg");
    WriteBytesTo(photo, c.bytes);
    EXPECT_EQ(Ensure(ensure_, photo.string(), kHash), "");
    // Checked in each round because the cases share one hash: a thumbnail stored by one case would
    // be served to the next.
    EXPECT_EQ(Entries(Thumbs()), std::vector<std::string>{});
  }
}

TEST_F(ThumbnailTest, WebpPhotoGetsAThumbnail) {
  stdfs::path photo = tmp_.path() / "album" / "phone.webp";
  WriteBytesTo(photo, hollvane::testing::Encode(hollvane::testing::GradientImage(644, 484), "webp"));
  std::string path = Ensure(ensure_, photo.string(), kHash);
  ASSERT_EQ(path, Expected(kHash));
  // 484 * 256 / 644 is about 192.4, stored as 192.
  EXPECT_EQ(img_->Dimensions(ReadAll(path)), (adapters::ImageSize{256, 192}));
}

// A 600 MB film scan (100 megapixels at 16 bits a channel, sparse and
// black) gets its thumbnail: the decoder shrinks it as it reads the file.
TEST_F(ThumbnailTest, ALargeFilmScanGetsAThumbnail) {
  const stdfs::path photo = tmp_.path() / "album" / "scan.tif";
  const Bytes head = hollvane::testing::ScanTiffHead(10000, 10000);
  WriteBytesTo(photo, head);
  // Extends the file by 10000 * 10000 pixels of 6 bytes (three 16-bit channels), 600,000,000
  // bytes, without writing them. The gap reads as zeros, hence black, and takes up little disk
  // space.
  ASSERT_EQ(::truncate(photo.c_str(), static_cast<off_t>(head.size()) + off_t{10000} * 10000 * 6), 0);
  const std::string path = Ensure(ensure_, photo.string(), kHash);
  ASSERT_EQ(path, Expected(kHash));
  const std::optional<adapters::Image> thumb = img_->Decode(ReadAll(path));
  ASSERT_TRUE(thumb.has_value());
  EXPECT_EQ(thumb->Width, 256);
  EXPECT_EQ(thumb->Height, 256);
  // JPEG is lossy, so the pixel is allowed to be slightly above zero.
  EXPECT_LT(thumb->At(128, 128)[0], 8) << "the scan is black";
}

TEST_F(ThumbnailTest, MislabelledImageIsReadByItsContent) {
  stdfs::path photo = tmp_.path() / "album" / "really-a-png.jpg";
  WriteBytesTo(photo, hollvane::testing::Encode(hollvane::testing::GradientImage(64, 48), "png"));
  std::string path = Ensure(ensure_, photo.string(), kHash);
  ASSERT_EQ(path, Expected(kHash));
  auto size = img_->Dimensions(ReadAll(path));
  ASSERT_TRUE(size.has_value());
  // A photo smaller than the thumbnail size keeps its width of 64; it is not enlarged to 256.
  EXPECT_EQ(size->Width, 64);
}

TEST_F(ThumbnailTest, ConcurrentRequestsBothGetTheWholeFile) {
  std::string photo = Photo("a.jpg");
  std::string got[4];
  std::vector<std::thread> threads;
  // `p` gives each thread its own element of `got`, so the results need no lock; they are read
  // only after the joins. The four threads share one `ensure_`, which holds no changing state.
  for (auto& out : got) threads.emplace_back([&, p = &out] { *p = Ensure(ensure_, photo, kHash); });
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, Expected(kHash));
  EXPECT_TRUE(img_->Dimensions(ReadAll(Expected(kHash))).has_value());
  // The folder and one file: requests that raced to write the same thumbnail left no temporary
  // file behind.
  EXPECT_EQ(Entries(Thumbs()).size(), 2u);
}

}  // namespace
}  // namespace hollvane::usecases
