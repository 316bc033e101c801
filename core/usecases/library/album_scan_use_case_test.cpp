#include "core/usecases/library/album_scan_use_case.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <thread>
#include <tuple>

#include "core/data/consts/errors.h"
#include "core/data/consts/quote.h"
#include "core/data/adapters/fs/fs_steps.h"
#include "testing/fs_fault_adapter.h"
#include "testing/fs_privileges.h"
#include "testing/fs_tree.h"
#include "testing/image_fixtures.h"
#include "testing/killed_restore.h"
#include "testing/library_move_fixtures.h"
#include "testing/photo_repository_forwarding.h"
#include "testing/process_usage.h"
#include "testing/scan_library.h"
#include "testing/spawn_process.h"
#include "testing/temp_dir.h"
#include "testing/unicode_names.h"

namespace hollvane::usecases {

// Readable failure messages.
void PrintTo(const ScanStats& s, std::ostream* os) {
  *os << "{seen " << s.PhotosSeen << " added " << s.PhotosAdded << " skipped " << s.PhotosSkipped << " faces "
      << s.FacesFound << " errors " << s.Errors << " detected " << s.PhotosDetected << " models-missing "
      << s.ModelsMissing << " missing " << s.PhotosMissing << " returned " << s.PhotosReturned << " moved "
      << s.PhotosMoved << " changed " << s.PhotosChanged << " unrecorded " << s.Unrecorded << " logged "
      << s.ErrorsLogged << "}";
}
void PrintTo(const ScanProgress& p, std::ostream* os) {
  *os << "{" << p.Phase << " " << p.Processed << "/" << p.Total << " added " << p.PhotosAdded << " faces "
      << p.FacesFound << " errors " << p.Errors << " current '" << p.Current << "'}";
}

namespace {

namespace fs = std::filesystem;
using hollvane::testing::MakeDirs;
using hollvane::testing::MakeFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using hollvane::testing::kCafe;
using hollvane::testing::kKyiv;
using hollvane::testing::kYolka;
using hollvane::testing::kYoshkar;

std::string AsText(const hollvane::testing::Bytes& b) { return std::string(b.begin(), b.end()); }

// The scan's photo repository with its loads of photos for face work counted.
class FaceLoadCounter final : public hollvane::testing::ForwardingPhotoRepository {
 public:
  FaceLoadCounter(std::shared_ptr<repositories::IPhotoRepository> inner, std::shared_ptr<int> loads)
      : ForwardingPhotoRepository(std::move(inner)), loads_(std::move(loads)) {}
  Result<Photos> NeedingFaces(const Context& c, int64_t album) override {
    ++*loads_;
    return inner().NeedingFaces(c, album);
  }

 private:
  std::shared_ptr<int> loads_;
};

// A small JPEG; `seed` makes its bytes (and so its hash) differ.
std::string Jpeg(int seed, int w = 24, int h = 16) {
  adapters::Image img = hollvane::testing::GradientImage(w, h);
  img.Pix[0] = static_cast<uint8_t>(seed * 37);
  img.Pix[1] = static_cast<uint8_t>(seed * 11);
  return AsText(hollvane::testing::Encode(img, "jpeg"));
}

// A lossless photo with one face for the generated models: a saturated red
// square on one stride-32 cell of a black picture.
std::string FacePng(int seed) {
  adapters::Image img(96, 96);
  for (size_t i = 3; i < img.Pix.size(); i += 4) img.Pix[i] = 255;
  for (int y = 32; y < 64; ++y) {
    for (int x = 32; x < 64; ++x) img.At(x, y)[0] = 255;
  }
  img.At(0, 0)[1] = static_cast<uint8_t>(seed);
  return AsText(hollvane::testing::Encode(img, "png"));
}

// A photo in which the generated models find no face.
std::string DarkJpeg() {
  adapters::Image img(64, 64);
  for (size_t i = 3; i < img.Pix.size(); i += 4) img.Pix[i] = 255;
  return AsText(hollvane::testing::Encode(img, "jpeg"));
}

// One photo row as the tests look at it.
struct Row {
  std::string rel;
  bool missing = false;
  bool faces_scanned = false;
  friend bool operator==(const Row&, const Row&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << "{" << r.rel << (r.missing ? " missing" : "") << (r.faces_scanned ? " faces" : "") << "}";
  }
};

class AlbumScanTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(); }

  void Open(hollvane::testing::ScanLibraryOptions options = {}) {
    lib_.reset();
    if (!options.fs) options.fs = watch_;
    if (options.models_dir.empty() && !faces_) options.models_dir = (dir_.path() / "no-models").string();
    options.wrap_photos = [loads = face_loads_](std::shared_ptr<repositories::IPhotoRepository> photos) {
      return std::make_shared<FaceLoadCounter>(std::move(photos), loads);
    };
    lib_ = std::make_unique<hollvane::testing::ScanLibrary>(db_path_, options);
    ASSERT_TRUE(lib_->ok());
    if (album_id_ == 0) {
      MakeDirs(album_);
      auto id = lib_->AddAlbum(album_, "Family");
      ASSERT_TRUE(id.ok()) << id.error().Message();
      album_id_ = id.value();
    }
  }

  std::string At(const std::string& rel) const { return album_ + "/" + rel; }

  ScanStats ScanOk(const ScanProgressFunc& progress = {}) {
    ScanOutcome out = lib_->Scan(album_id_, progress);
    EXPECT_FALSE(out.Err) << out.Err.Message();
    return out.Stats;
  }

  std::vector<Row> Rows() {
    std::vector<Row> rows;
    auto reader = lib_->db->Rows(Context(),
                                 "SELECT rel_path, missing_since IS NOT NULL, faces_scanned_at IS NOT NULL "
                                 "FROM photos WHERE album_id = ? ORDER BY rel_path",
                                 {album_id_});
    EXPECT_TRUE(reader.ok());
    if (!reader.ok()) return rows;
    auto& rd = *reader.value();
    while (rd.Next()) {
      Row r;
      int64_t missing = 0, scanned = 0;
      EXPECT_FALSE(rd.Scan({&r.rel, &missing, &scanned}));
      r.missing = missing != 0;
      r.faces_scanned = scanned != 0;
      rows.push_back(r);
    }
    EXPECT_FALSE(rd.Err());
    return rows;
  }

  int64_t Int(const std::string& sql, adapters::DbArgs args = {}) {
    int64_t n = -1;
    Error err = lib_->db->Row(Context(), sql, args, {&n});
    EXPECT_FALSE(err) << sql << ": " << err.Message();
    return n;
  }
  std::string Text(const std::string& sql, adapters::DbArgs args = {}) {
    std::optional<std::string> s;
    Error err = lib_->db->Row(Context(), sql, args, {&s});
    EXPECT_FALSE(err) << sql << ": " << err.Message();
    return s.value_or("<null>");
  }
  int64_t PhotoID(const std::string& rel) {
    return Int("SELECT coalesce(max(id), 0) FROM photos WHERE album_id = ? AND rel_path = ?", {album_id_, rel});
  }
  std::vector<std::string> Folders() {
    auto folders = lib_->subfolders->ForAlbum(Context(), album_id_);
    EXPECT_TRUE(folders.ok());
    std::vector<std::string> out;
    if (folders.ok()) {
      for (const auto& f : folders.value()) out.push_back(f.RelPath.str());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string ScannedAt() { return Text("SELECT scanned_at FROM albums WHERE id = ?", {album_id_}); }
  void Exclude(const std::string& rel, bool subtree) {
    ASSERT_FALSE(lib_->db->Execute(Context(), "INSERT INTO library_exclusions VALUES (?, ?, ?)",
                                   {album_id_, rel, int64_t{subtree ? 1 : 0}}));
  }
  std::vector<std::string> Warnings() {
    std::vector<std::string> out;
    for (const auto& r : lib_->log.Records()) {
      if (r.level == "WARN") out.push_back(r.message);
    }
    return out;
  }
  // Starts AlbumScanChildProcess.ScansWhenAsked on this album, with `more`
  // of its settings.
  bool StartScanChild(hollvane::testing::BackgroundProcess& child,
                      const std::map<std::string, std::optional<std::string>>& more = {}) {
    hollvane::testing::ProcessOptions options;
    options.env = {{"HOLLVANE_SCAN_CHILD_DB", db_path_},
                   {"HOLLVANE_SCAN_CHILD_ALBUM", std::to_string(album_id_)},
                   {"HOLLVANE_SCAN_CHILD_MODELS", (dir_.path() / "no-models").string()}};
    for (const auto& [name, value] : more) options.env[name] = value;
    return child.Start({fs::read_symlink("/proc/self/exe").string(),
                        "--gtest_filter=AlbumScanChildProcess.ScansWhenAsked"},
                       options, true);
  }

  hollvane::testing::TempDir dir_;
  std::string db_path_ = (dir_.path() / "library.db").string();
  std::string album_ = (dir_.path() / "album").string();
  bool faces_ = false;  // whether Open finds the face models
  std::shared_ptr<int> face_loads_ = std::make_shared<int>(0);  // photo lists loaded for face work
  std::shared_ptr<hollvane::testing::ScanWatchFs> watch_ = std::make_shared<hollvane::testing::ScanWatchFs>();
  std::unique_ptr<hollvane::testing::ScanLibrary> lib_;
  int64_t album_id_ = 0;
};

TEST_F(AlbumScanTest, FirstScanRecordsPhotosAndFoldersAndReportsEachFile) {
  MakeFile(At("a.jpg"), Jpeg(1, 30, 20));
  MakeFile(At("2019/b.JPG"), Jpeg(2));
  MakeFile(At("2019/summer/c.jpeg"), Jpeg(3));
  MakeFile(At("2019/notes.txt"), "not a photo");
  MakeFile(At(".thumbs/d.jpg"), Jpeg(4));
  MakeDirs(At("empty/inner"));
  MakeFile(At("broken.png"), "PNG? no");

  std::vector<ScanProgress> reports;
  ScanStats stats = ScanOk([&](const ScanProgress& p) { reports.push_back(p); });

  EXPECT_EQ(stats,
            (ScanStats{.PhotosSeen = 4, .PhotosAdded = 3, .Errors = 1, .ModelsMissing = true, .ErrorsLogged = 1,
                        .ModelsTrouble = FaceModelsTrouble::kInstallation}));
  EXPECT_THAT(Rows(), ElementsAre(Row{"2019/b.JPG"}, Row{"2019/summer/c.jpeg"}, Row{"a.jpg"}));
  EXPECT_EQ(Int("SELECT width * 1000 + height FROM photos WHERE rel_path = 'a.jpg'"), 30020);
  EXPECT_EQ(Text("SELECT filename FROM photos WHERE rel_path = '2019/summer/c.jpeg'"), "c.jpeg");
  EXPECT_EQ(Text("SELECT file_hash FROM photos WHERE rel_path = 'a.jpg'"),
            lib_->real_fs->FileHash(At("a.jpg"))->str());
  EXPECT_THAT(Folders(), ElementsAre("2019", "2019/summer", "empty", "empty/inner"));
  EXPECT_NE(ScannedAt(), "<null>");
  EXPECT_THAT(Warnings(), ::testing::Contains("failed to register " + At("broken.png") + ": not a readable image: " +
                                              At("broken.png")));

  // The walk order decides the order of the per-file reports; the files
  // phase closes with every file processed, the faces phase follows.
  ASSERT_EQ(reports.size(), 7u);
  EXPECT_EQ(reports[0], (ScanProgress{.Total = 4, .Phase = "files"}));
  std::vector<std::string> currents;
  for (size_t i = 1; i <= 4; ++i) currents.push_back(reports[i].Current);
  EXPECT_THAT(currents, ElementsAre(At("2019/b.JPG"), At("2019/summer/c.jpeg"), At("a.jpg"), At("broken.png")));
  EXPECT_EQ(reports[4], (ScanProgress{.Total = 4, .Processed = 4, .PhotosAdded = 3, .Current = At("broken.png"),
                                      .Errors = 1, .Phase = "files"}));
  EXPECT_EQ(reports[5], (ScanProgress{.Total = 3, .PhotosAdded = 3, .Errors = 1, .Phase = "faces"}));
  EXPECT_EQ(reports[6], (ScanProgress{.PhotosAdded = 3, .Errors = 1, .Phase = "faces"}));
}

// The folders come from the file walk; an adapter whose walk does not name
// them has them listed by a walk of the folders instead, with the same
// result, hidden and excluded folders left out either way.
TEST_F(AlbumScanTest, FoldersAreTheSameWhetherOrNotTheFileWalkNamesThem) {
  MakeFile(At("2019/summer/c.jpeg"), Jpeg(3));
  MakeFile(At(".thumbs/d.jpg"), Jpeg(4));
  MakeDirs(At("empty/inner"));
  MakeDirs(At("skipped/deep"));
  Exclude("skipped", true);
  for (bool named : {true, false}) {
    SCOPED_TRACE(named);
    ASSERT_FALSE(lib_->db->Execute(Context(), "DELETE FROM album_subfolders", {}));
    watch_->after_walk = [named](adapters::WalkResult& walk) {
      if (!named) walk.Dirs.reset();
    };
    ScanOk();
    EXPECT_THAT(Folders(), ElementsAre("2019", "2019/summer", "empty", "empty/inner"));
  }
}

// Folders copied from macOS and many cameras' exports name their files in
// NFD. Each is recorded under its NFC RelPath, and that path opens it again:
// for face detection, for the next scans, for a move found by hash and for
// a deletion found by the walk.
TEST_F(AlbumScanTest, DecomposedNamesAreRecordedInNfcAndOpenedAgain) {
  faces_ = true;
  Open();
  MakeFile(At(kCafe.nfd + ".png"), FacePng(1));
  MakeFile(At(kKyiv.nfd + "/" + kYolka.nfd + ".jpg"), DarkJpeg());
  MakeFile(At(kYoshkar.nfd + "/" + kCafe.nfd + "/plain.jpg"), Jpeg(3));
  const std::string cafe = kCafe.nfc + ".png", yolka = kKyiv.nfc + "/" + kYolka.nfc + ".jpg",
                    plain = kYoshkar.nfc + "/" + kCafe.nfc + "/plain.jpg";

  ScanStats first = ScanOk();

  EXPECT_EQ(first, (ScanStats{.PhotosSeen = 3, .PhotosAdded = 3, .FacesFound = 1, .PhotosDetected = 3}));
  EXPECT_THAT(Rows(), UnorderedElementsAre(Row{cafe, false, true}, Row{yolka, false, true}, Row{plain, false, true}));
  EXPECT_THAT(Folders(), UnorderedElementsAre(kKyiv.nfc, kYoshkar.nfc, kYoshkar.nfc + "/" + kCafe.nfc));
  EXPECT_EQ(Text("SELECT filename FROM photos WHERE rel_path = ?", {yolka}), kYolka.nfc + ".jpg");
  EXPECT_THAT(Warnings(), IsEmpty());

  const int hashes = watch_->hashes;
  ScanStats again = ScanOk();
  EXPECT_EQ(again, (ScanStats{.PhotosSeen = 3, .PhotosSkipped = 3}));
  EXPECT_EQ(watch_->hashes, hashes);

  const int64_t id = PhotoID(cafe);
  fs::rename(At(kCafe.nfd + ".png"), At(kKyiv.nfd + "/" + kCafe.nfd + ".png"));
  ScanStats moved = ScanOk();
  EXPECT_EQ(moved.PhotosMoved, 1);
  EXPECT_EQ(moved.PhotosMissing, 0);
  EXPECT_EQ(PhotoID(kKyiv.nfc + "/" + cafe), id);

  fs::remove(At(kKyiv.nfd + "/" + kYolka.nfd + ".jpg"));
  ScanStats gone = ScanOk();
  EXPECT_EQ(gone.PhotosMissing, 1);
  EXPECT_THAT(Rows(), UnorderedElementsAre(Row{kKyiv.nfc + "/" + cafe, false, true}, Row{yolka, true, true},
                                           Row{plain, false, true}));
}

// A folder of broken files costs the log a few lines, not one per file: the
// first kScanWarningsPerKind of a kind name their files, then one line says
// how many more there were; a kind of its own is logged all the same. Each
// scan starts counting again.
TEST_F(AlbumScanTest, RepeatedWarningsOfOneKindAreLoggedOnceWithTheirCount) {
  const int empty = kScanWarningsPerKind + 25;
  for (int i = 0; i < empty; ++i) MakeFile(At("empty/e" + std::to_string(i) + ".jpg"), "");
  MakeFile(At("a.jpg"), Jpeg(1));
  MakeFile(At("x\\y.jpg"), Jpeg(2));
  for (int scan = 0; scan < 2; ++scan) {
    SCOPED_TRACE(scan);
    const size_t before = Warnings().size();
    ScanStats stats = ScanOk();
    EXPECT_EQ(stats.Errors, empty);
    EXPECT_EQ(stats.ErrorsLogged, kScanWarningsPerKind);
    const std::vector<std::string> all = Warnings();
    const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    int one_by_one = 0;
    for (const std::string& w : lines) one_by_one += w.rfind("failed to register " + At("empty/e"), 0) == 0;
    EXPECT_EQ(one_by_one, kScanWarningsPerKind);
    EXPECT_THAT(lines, ::testing::Contains("failed to register: not a readable image: 25 more not logged one by one"));
    EXPECT_THAT(lines,
                ::testing::Contains("left out " + consts::Quote(At("x\\y.jpg")) + ": name contains a backslash"));
    const auto of_kind = std::count_if(lines.begin(), lines.end(), [](const std::string& w) {
      return w.find("not a readable image") != std::string::npos;
    });
    EXPECT_EQ(of_kind, kScanWarningsPerKind + 1) << ::testing::PrintToString(lines);
  }
}

// What a RelPath cannot carry is left out; each name is logged with its
// path and counted for the scan's summary, and a recorded photo whose name
// became ambiguous is not taken for gone.
TEST_F(AlbumScanTest, NamesThatCannotBeRecordedAreLeftOutLoggedAndCounted) {
  MakeFile(At("a.jpg"), Jpeg(1));
  MakeFile(At(kYolka.nfc + ".jpg"), Jpeg(2));
  ScanOk();
  MakeFile(At(kYolka.nfd + ".jpg"), Jpeg(3));  // the NFD twin of a recorded name
  MakeFile(At("a\\b.jpg"), Jpeg(4));
  MakeFile(At("bad\xFF.jpg"), Jpeg(5));
  MakeFile(At("bad\xFE/in.jpg"), Jpeg(6));
  MakeFile(At(kKyiv.nfc + "/x.jpg"), Jpeg(7));
  MakeFile(At(kKyiv.nfd + "/y.jpg"), Jpeg(8));
  MakeFile(At("notes\xFF.txt"), "not a photo");
  const std::map<std::string, std::string> left_out = {
      {At(kYolka.nfc + ".jpg"), "another name in its folder reads the same in Unicode NFC"},
      {At(kYolka.nfd + ".jpg"), "another name in its folder reads the same in Unicode NFC"},
      {At(kKyiv.nfc), "another name in its folder reads the same in Unicode NFC"},
      {At(kKyiv.nfd), "another name in its folder reads the same in Unicode NFC"},
      {At("a\\b.jpg"), "name contains a backslash"},
      {At("bad\xFF.jpg"), "name is not valid UTF-8"},
      {At("bad\xFE"), "name is not valid UTF-8"},
  };

  ScanStats stats = ScanOk();

  EXPECT_EQ(stats.NamesSkipped, 7);
  EXPECT_EQ(stats.PhotosSeen, 1);
  EXPECT_EQ(stats.PhotosAdded, 0);
  EXPECT_EQ(stats.PhotosMissing, 0);
  EXPECT_THAT(Rows(), ElementsAre(Row{"a.jpg"}, Row{kYolka.nfc + ".jpg"}));
  EXPECT_THAT(Folders(), IsEmpty());
  std::vector<std::string> want;
  for (const auto& [path, why] : left_out) want.push_back("left out " + consts::Quote(path) + ": " + why);
  std::vector<std::string> logged;
  for (const std::string& w : Warnings()) {
    if (w.rfind("left out ", 0) == 0) logged.push_back(w);
  }
  EXPECT_THAT(logged, UnorderedElementsAre(want[0], want[1], want[2], want[3], want[4], want[5], want[6]));
  // The summary names them below the album, as text that can be shown.
  const auto& by = stats.LeftOut.ByReason;
  EXPECT_EQ(by.at(adapters::SkippedName::kBackslash), (LeftOutGroup{1, {"a\\b.jpg"}}));
  EXPECT_EQ(by.at(adapters::SkippedName::kInvalidUtf8).Count, 2);
  EXPECT_THAT(by.at(adapters::SkippedName::kInvalidUtf8).First,
              UnorderedElementsAre("bad\uFFFD.jpg", "bad\uFFFD"));
  EXPECT_EQ(by.at(adapters::SkippedName::kAmbiguous).Count, 4);
  EXPECT_EQ(by.at(adapters::SkippedName::kAmbiguous).First.size(), kLeftOutShown);

  // The start-up rescan sums them for its summary.
  RescanOutcome all = lib_->rescan->Execute(Context(), {}, {});
  ASSERT_FALSE(all.Err) << all.Err.Message();
  EXPECT_EQ(all.Summary.NamesSkipped, 7);
}

// A restore killed while it wrote into the album left its temporary files:
// the next scan (the start-up rescan among them) removes them, and they are
// never photos.
TEST_F(AlbumScanTest, TemporaryFilesOfAKilledRestoreAreRemovedAndNeverRecorded) {
  MakeFile(At("a.jpg"), Jpeg(1));
  MakeFile(At("2019/b.jpg"), Jpeg(2));
  ScanOk();
  const std::string at_root = hollvane::testing::KillRestoreWriterMidFile(album_, "c.jpg");
  const std::string below = hollvane::testing::KillRestoreWriterMidFile(album_, "2019/summer/d.jpg", 100);
  ASSERT_FALSE(at_root.empty());
  ASSERT_FALSE(below.empty());

  RescanOutcome all = lib_->rescan->Execute(Context(), {}, {});
  ASSERT_FALSE(all.Err) << all.Err.Message();

  EXPECT_FALSE(std::filesystem::exists(At(at_root)));
  EXPECT_FALSE(std::filesystem::exists(At("2019/summer/" + below)));
  EXPECT_THAT(Rows(), ElementsAre(Row{"2019/b.jpg"}, Row{"a.jpg"}));
  EXPECT_EQ(all.Summary.Added, 0);
  for (const std::string& w : Warnings()) EXPECT_EQ(w.find("restore"), std::string::npos) << w;
}

// A link is read through when a photo is opened, so one that leads out of
// the album would bring a file of elsewhere into the library and its backup.
TEST_F(AlbumScanTest, FileLinksLeadingOutOfTheAlbumAreNotRecorded) {
  const std::string outside = (dir_.path() / "outside").string();
  MakeFile(At("a.jpg"), Jpeg(1));
  MakeFile(outside + "/secret.jpg", Jpeg(2));
  hollvane::testing::MakeSymlink("a.jpg", At("copy.jpg"));
  hollvane::testing::MakeSymlink(outside + "/secret.jpg", At("secret.jpg"));
  hollvane::testing::MakeSymlink("../outside/secret.jpg", At("relative.jpg"));
  hollvane::testing::MakeSymlink(outside, At("folder.jpg"));

  ScanStats stats = ScanOk();

  EXPECT_EQ(stats.PhotosSeen, 2);
  EXPECT_EQ(stats.Errors, 0);
  EXPECT_THAT(Rows(), ElementsAre(Row{"a.jpg"}, Row{"copy.jpg"}));
}

TEST_F(AlbumScanTest, UnchangedAlbumOpensNoFileAndOnlyMovesTheScanTime) {
  MakeFile(At("a.jpg"), Jpeg(1));
  MakeFile(At("x/b.jpg"), Jpeg(2));
  ScanOk();
  const std::string first = ScannedAt();
  const int hashes = watch_->hashes, reads = watch_->reads;
  lib_->clock->Advance(3600);

  ScanStats stats = ScanOk();

  EXPECT_EQ(stats, (ScanStats{.PhotosSeen = 2, .PhotosSkipped = 2, .ModelsMissing = true,
                               .ModelsTrouble = FaceModelsTrouble::kInstallation}));
  EXPECT_EQ(watch_->hashes, hashes);
  EXPECT_EQ(watch_->reads, reads);
  EXPECT_NE(ScannedAt(), first);
  EXPECT_THAT(Rows(), ElementsAre(Row{"a.jpg"}, Row{"x/b.jpg"}));
}

// Rows are recorded in the order the scans found them, which a file added
// later puts out of the walk's order: each file still finds its own row.
TEST_F(AlbumScanTest, RowsRecordedOutOfTheWalksOrderAreStillMatched) {
  MakeFile(At("a.jpg"), Jpeg(1));
  MakeFile(At("x/b.jpg"), Jpeg(2));
  ScanOk();
  MakeFile(At("m.jpg"), Jpeg(3));
  MakeFile(At("0/first.jpg"), Jpeg(4));
  ScanOk();
  const int hashes = watch_->hashes, reads = watch_->reads;

  ScanStats stats = ScanOk();

  EXPECT_EQ(stats, (ScanStats{.PhotosSeen = 4, .PhotosSkipped = 4, .ModelsMissing = true,
                               .ModelsTrouble = FaceModelsTrouble::kInstallation}));
  EXPECT_EQ(watch_->hashes, hashes);
  EXPECT_EQ(watch_->reads, reads);
  EXPECT_THAT(Rows(), ElementsAre(Row{"0/first.jpg"}, Row{"a.jpg"}, Row{"m.jpg"}, Row{"x/b.jpg"}));
}

TEST_F(AlbumScanTest, DeletedPhotoIsMarkedMissingAndReturnsAtItsPath) {
  MakeFile(At("a.jpg"), Jpeg(1));
  MakeFile(At("b.jpg"), Jpeg(2));
  ScanOk();
  const std::string b = hollvane::testing::ReadFile(At("b.jpg"));
  const auto b_time = fs::last_write_time(At("b.jpg"));
  fs::remove(At("b.jpg"));

  ScanStats gone = ScanOk();
  EXPECT_EQ(gone.PhotosMissing, 1);
  EXPECT_EQ(gone.PhotosReturned, 0);
  EXPECT_THAT(Rows(), ElementsAre(Row{"a.jpg"}, Row{"b.jpg", true}));

  // A second scan does not count the same photo again.
  EXPECT_EQ(ScanOk().PhotosMissing, 0);

  // Back as it was (as a restore that keeps file times puts it): the
  // returned file is another file (its change time is new), read once to
  // prove it holds what was recorded, and then not opened again.
  MakeFile(At("b.jpg"), b);
  fs::last_write_time(At("b.jpg"), b_time);
  const int hashes = watch_->hashes;
  ScanStats back = ScanOk();
  EXPECT_EQ(back.PhotosReturned, 1);
  EXPECT_EQ(back.PhotosSkipped, 1);
  EXPECT_EQ(back.PhotosChanged, 0);
  EXPECT_EQ(watch_->hashes, hashes + 1);
  EXPECT_THAT(Rows(), ElementsAre(Row{"a.jpg"}, Row{"b.jpg"}));
  EXPECT_EQ(ScanOk().PhotosSkipped, 2);
  EXPECT_EQ(watch_->hashes, hashes + 1);
}

// Which recorded row a file found under a new name is taken for.
TEST_F(AlbumScanTest, NewNamesAreMatchedByHashOnlyWhenOneGonePhotoHasIt) {
  const std::string one = Jpeg(1), two = Jpeg(2), three = Jpeg(3);
  MakeFile(At("old/one.jpg"), one);
  MakeFile(At("twin-a.jpg"), two);
  MakeFile(At("twin-b.jpg"), two);
  MakeFile(At("keep.jpg"), three);
  ScanOk();
  const int64_t one_id = PhotoID("old/one.jpg");
  const int64_t twin_a = PhotoID("twin-a.jpg"), twin_b = PhotoID("twin-b.jpg");

  // one.jpg: renamed into two copies; the twins: both gone, one copy back.
  fs::remove_all(At("old"));
  MakeFile(At("new/1-first.jpg"), one);
  MakeFile(At("new/2-second.jpg"), one);
  fs::remove(At("twin-a.jpg"));
  fs::remove(At("twin-b.jpg"));
  MakeFile(At("twin-c.jpg"), two);

  ScanStats stats = ScanOk();

  EXPECT_EQ(stats.PhotosMoved, 1);
  EXPECT_EQ(stats.PhotosAdded, 2);
  EXPECT_EQ(stats.PhotosMissing, 2);
  EXPECT_EQ(PhotoID("new/1-first.jpg"), one_id);  // first in walk order takes the move
  EXPECT_NE(PhotoID("new/2-second.jpg"), 0);
  EXPECT_NE(PhotoID("twin-c.jpg"), twin_a);
  EXPECT_NE(PhotoID("twin-c.jpg"), twin_b);
  EXPECT_EQ(Text("SELECT filename FROM photos WHERE id = ?", {one_id}), "1-first.jpg");
  EXPECT_THAT(Rows(), ElementsAre(Row{"keep.jpg"}, Row{"new/1-first.jpg"}, Row{"new/2-second.jpg"},
                                  Row{"twin-a.jpg", true}, Row{"twin-b.jpg", true}, Row{"twin-c.jpg"}));
  // The old folder has no photo left and is gone from disk: not recorded.
  EXPECT_THAT(Folders(), ElementsAre("new"));
}

TEST_F(AlbumScanTest, RenamedPhotoKeepsItsFacesAndPerson) {
  faces_ = true;
  Open();
  MakeFile(At("p.png"), FacePng(1));
  ScanStats first = ScanOk();
  ASSERT_EQ(first.FacesFound, 1);
  const int64_t id = PhotoID("p.png");
  ASSERT_FALSE(lib_->db->Execute(Context(), "INSERT INTO people (last_name, first_name, created_at) "
                                            "VALUES ('Doe', 'Jane', '2020-01-01T00:00:00Z')",
                                 {}));
  ASSERT_FALSE(lib_->db->Execute(Context(), "UPDATE faces SET person_id = (SELECT max(id) FROM people)", {}));

  fs::create_directories(At("moved"));
  fs::rename(At("p.png"), At("moved/renamed.png"));
  ScanStats stats = ScanOk();

  EXPECT_EQ(stats.PhotosMoved, 1);
  EXPECT_EQ(stats.PhotosAdded, 0);
  EXPECT_EQ(stats.PhotosMissing, 0);
  EXPECT_EQ(stats.FacesFound, 0);  // detection does not run again on the moved row
  EXPECT_EQ(PhotoID("moved/renamed.png"), id);
  EXPECT_EQ(Int("SELECT count(*) FROM faces WHERE photo_id = ? AND person_id IS NOT NULL", {id}), 1);
  EXPECT_THAT(Folders(), ElementsAre("moved"));
}

// A photo edited or replaced in place keeps its row, and with it its id,
// its place and its names: the rescan notices the file's new size or time,
// reads it again and records the new content.
TEST_F(AlbumScanTest, PhotoChangedInPlaceIsReadAgainUnderItsId) {
  faces_ = true;
  Open();
  MakeFile(At("p.png"), FacePng(1));
  MakeFile(At("q.jpg"), Jpeg(2));
  MakeFile(At("same.jpg"), Jpeg(3));
  ASSERT_EQ(ScanOk().FacesFound, 1);
  const int64_t p = PhotoID("p.png"), q = PhotoID("q.jpg");
  ASSERT_FALSE(lib_->db->Execute(Context(), "INSERT INTO people (last_name, first_name, created_at) "
                                            "VALUES ('Doe', 'Jane', '2020-01-01T00:00:00Z')",
                                 {}));
  ASSERT_FALSE(lib_->db->Execute(Context(), "UPDATE faces SET person_id = (SELECT max(id) FROM people)", {}));
  const std::string first_found = Text("SELECT created_at FROM faces WHERE photo_id = ?", {p});

  // Edited: the face stays recognisable. Replaced: another picture of
  // another size. Both one hour later, as an editor would leave them.
  MakeFile(At("p.png"), FacePng(2));
  MakeFile(At("q.jpg"), Jpeg(4, 40, 30));
  const auto later = fs::last_write_time(At("same.jpg")) + std::chrono::hours(1);
  fs::last_write_time(At("p.png"), later);
  fs::last_write_time(At("q.jpg"), later);
  const int hashes = watch_->hashes;
  lib_->clock->Advance(3600);
  ScanStats stats = ScanOk();

  EXPECT_EQ(stats, (ScanStats{.PhotosSeen = 3, .PhotosSkipped = 1, .FacesFound = 1, .PhotosDetected = 2,
                              .PhotosChanged = 2}));
  EXPECT_EQ(watch_->hashes, hashes + 2);
  EXPECT_EQ(PhotoID("p.png"), p);
  EXPECT_EQ(PhotoID("q.jpg"), q);
  EXPECT_EQ(Text("SELECT file_hash FROM photos WHERE id = ?", {p}), lib_->real_fs->FileHash(At("p.png"))->str());
  EXPECT_EQ(Text("SELECT file_hash FROM photos WHERE id = ?", {q}), lib_->real_fs->FileHash(At("q.jpg"))->str());
  EXPECT_EQ(Int("SELECT width * 1000 + height FROM photos WHERE id = ?", {q}), 40030);
  EXPECT_EQ(Int("SELECT file_size FROM photos WHERE id = ?", {q}), static_cast<int64_t>(fs::file_size(At("q.jpg"))));
  // The face was found again on the new content and kept its name.
  EXPECT_EQ(Int("SELECT count(*) FROM faces WHERE photo_id = ?", {p}), 1);
  EXPECT_NE(Text("SELECT created_at FROM faces WHERE photo_id = ?", {p}), first_found);
  EXPECT_EQ(Int("SELECT count(*) FROM faces WHERE photo_id = ? AND person_id IS NOT NULL", {p}), 1);
  EXPECT_THAT(Rows(), ElementsAre(Row{"p.png", false, true}, Row{"q.jpg", false, true}, Row{"same.jpg", false, true}));

  // Recorded now as they are: the next scan opens nothing.
  ScanStats again = ScanOk();
  EXPECT_EQ(again.PhotosSkipped, 3);
  EXPECT_EQ(again.PhotosChanged, 0);
  EXPECT_EQ(watch_->hashes, hashes + 2);
}

// Facts that changed over the same content (a copy back from a backup, a
// touch), and rows recorded before facts were kept: read once, nothing
// else changes, and later scans open nothing.
TEST_F(AlbumScanTest, SameContentUnderNewFactsIsReadOnce) {
  MakeFile(At("a.jpg"), Jpeg(1));
  MakeFile(At("b.jpg"), Jpeg(2));
  MakeFile(At("c.jpg"), Jpeg(3));
  ScanOk();
  ASSERT_FALSE(lib_->db->Execute(Context(), "UPDATE photos SET faces_scanned_at = '2020-01-01T00:00:00Z'", {}));
  const int64_t revision = Int("SELECT items_revision FROM albums WHERE id = ?", {album_id_});
  fs::last_write_time(At("a.jpg"), fs::last_write_time(At("a.jpg")) - std::chrono::hours(5));
  ASSERT_FALSE(lib_->db->Execute(Context(), "UPDATE photos SET file_size = NULL, file_mtime_ns = NULL "
                                            "WHERE rel_path = 'b.jpg'", {}));
  const int hashes = watch_->hashes;

  ScanStats stats = ScanOk();
  EXPECT_EQ(stats, (ScanStats{.PhotosSeen = 3, .PhotosSkipped = 1}));
  EXPECT_EQ(watch_->hashes, hashes + 2);
  EXPECT_EQ(Int("SELECT count(*) FROM photos WHERE faces_scanned_at = '2020-01-01T00:00:00Z'"), 3);
  EXPECT_EQ(Int("SELECT items_revision FROM albums WHERE id = ?", {album_id_}), revision);
  EXPECT_EQ(Int("SELECT count(*) FROM photos WHERE file_size IS NULL"), 0);

  EXPECT_EQ(ScanOk().PhotosSkipped, 3);
  EXPECT_EQ(watch_->hashes, hashes + 2);
}

// A file rewritten between two reads of it must not be recorded with the
// hash of one version and the size of another.
TEST_F(AlbumScanTest, PhotoRewrittenWhileReadIsRecordedFromOneVersion) {
  const std::string first = Jpeg(1, 24, 16), second = Jpeg(2, 80, 60);
  MakeFile(At("a.jpg"), first);
  bool rewritten = false;
  auto rewrite = [&](const std::string&) {
    if (!rewritten) MakeFile(At("a.jpg"), second);
    rewritten = true;
  };
  // Between hashing and measuring, wherever those happen.
  watch_->before_read = rewrite;
  ScanOk();
  watch_->before_read = nullptr;
  const std::string hash = Text("SELECT file_hash FROM photos WHERE rel_path = 'a.jpg'");
  const int64_t sides = Int("SELECT width * 1000 + height FROM photos WHERE rel_path = 'a.jpg'");
  const int64_t size = Int("SELECT coalesce(file_size, -1) FROM photos WHERE rel_path = 'a.jpg'");
  MakeFile(At("a.jpg"), first);
  const std::string first_hash = lib_->real_fs->FileHash(At("a.jpg"))->str();
  if (hash == first_hash) {
    EXPECT_EQ(sides, 24016);
    EXPECT_EQ(size, static_cast<int64_t>(first.size()));
  } else {
    MakeFile(At("a.jpg"), second);
    EXPECT_EQ(hash, lib_->real_fs->FileHash(At("a.jpg"))->str());
    EXPECT_EQ(sides, 80060);
    EXPECT_EQ(size, static_cast<int64_t>(second.size()));
  }
}

// The system's own reason comes with every file that cannot be read.
TEST_F(AlbumScanTest, UnreadablePhotoIsReportedWithTheSystemsReason) {
  MakeFile(At("a.jpg"), Jpeg(1));
  ::chmod(At("a.jpg").c_str(), 0);
  ScanStats stats;
  {
    hollvane::testing::WithoutFileOverride no_override;
    if (!hollvane::testing::ReadRefused(At("a.jpg"))) GTEST_SKIP() << "permissions do not bite here";
    stats = ScanOk();
  }
  ::chmod(At("a.jpg").c_str(), 0644);
  EXPECT_EQ(stats.Errors, 1);
  EXPECT_THAT(Warnings(), ::testing::Contains("failed to register " + At("a.jpg") + ": cannot hash " + At("a.jpg") +
                                              ": open " + At("a.jpg") + ": permission denied"));
  EXPECT_EQ(ScanOk().PhotosAdded, 1);
}

TEST_F(AlbumScanTest, WebpPhotoIsRecordedWithItsSize) {
  MakeFile(At("phone.webp"), AsText(hollvane::testing::Encode(hollvane::testing::GradientImage(40, 30), "webp")));
  ScanStats stats = ScanOk();
  EXPECT_EQ(stats.PhotosAdded, 1);
  EXPECT_EQ(stats.Errors, 0);
  EXPECT_EQ(Int("SELECT width * 1000 + height FROM photos WHERE rel_path = 'phone.webp'"), 40030);
}

TEST_F(AlbumScanTest, FacesAreDetectedOnceAndStoredWithTheirBoxes) {
  faces_ = true;
  Open();
  MakeFile(At("a.png"), FacePng(1));
  MakeFile(At("b.jpg"), DarkJpeg());  // no face: still marked as scanned
  // The header reads, the raster does not decode (it declares more pixels
  // than any decode accepts): added, and its detection fails every scan.
  MakeFile(At("huge.jpg"), AsText(hollvane::testing::WithDeclaredSize(
                               hollvane::testing::Encode(hollvane::testing::GradientImage(8, 8), "jpeg"), 60000,
                               60000)));

  std::vector<ScanProgress> faces_reports;
  ScanStats stats = ScanOk([&](const ScanProgress& p) {
    if (p.Phase == "faces") faces_reports.push_back(p);
  });

  EXPECT_EQ(stats, (ScanStats{.PhotosSeen = 3, .PhotosAdded = 3, .FacesFound = 1, .Errors = 1, .PhotosDetected = 2,
                              .ErrorsLogged = 1}));
  EXPECT_EQ(Text("SELECT x || ',' || y || ',' || w || ',' || h FROM faces"), "32,32,32,32");
  EXPECT_EQ(Int("SELECT length(embedding) FROM faces"), 512);
  EXPECT_THAT(Rows(), ElementsAre(Row{"a.png", false, true}, Row{"b.jpg", false, true}, Row{"huge.jpg"}));
  EXPECT_THAT(Warnings(), ::testing::Contains("face detection failed on " + At("huge.jpg") + ": cannot decode " +
                                              At("huge.jpg")));
  ASSERT_EQ(faces_reports.size(), 5u);
  EXPECT_EQ(faces_reports.front(), (ScanProgress{.Total = 3, .PhotosAdded = 3, .Phase = "faces"}));
  EXPECT_EQ(faces_reports.back(), (ScanProgress{.Total = 3, .Processed = 3, .PhotosAdded = 3, .FacesFound = 1,
                                                .Errors = 1, .Phase = "faces"}));

  ScanStats again = ScanOk();
  EXPECT_EQ(again.PhotosDetected, 0);
  EXPECT_EQ(again.Errors, 1);  // only the undecodable one is tried again
  EXPECT_EQ(Int("SELECT count(*) FROM faces"), 1);
}

TEST_F(AlbumScanTest, WithoutModelsNoPhotoIsMarkedAndTheNextScanDetects) {
  MakeFile(At("a.png"), FacePng(1));
  MakeFile(At("b.png"), FacePng(2));
  std::vector<ScanProgress> faces_reports;
  ScanStats stats = ScanOk([&](const ScanProgress& p) {
    if (p.Phase == "faces") faces_reports.push_back(p);
  });

  EXPECT_TRUE(stats.ModelsMissing);
  EXPECT_EQ(stats.ModelsTrouble, FaceModelsTrouble::kInstallation) << "neither model is there";
  EXPECT_EQ(stats.PhotosDetected, 0);
  EXPECT_THAT(Rows(), ElementsAre(Row{"a.png"}, Row{"b.png"}));
  EXPECT_THAT(Warnings(), ::testing::Contains("face models unavailable; 2 photos left for the next scan"));
  for (const auto& r : lib_->log.Records()) {
    if (r.level == "WARN") EXPECT_EQ(r.value, nlohmann::ordered_json::object()) << r.message << ": no value of its own";
  }
  ASSERT_EQ(faces_reports.size(), 2u);
  EXPECT_EQ(faces_reports[0].Total, 2);
  EXPECT_EQ(faces_reports[1], (ScanProgress{.PhotosAdded = 2, .Phase = "faces"}));

  faces_ = true;
  Open();
  ScanStats later = ScanOk();
  EXPECT_FALSE(later.ModelsMissing);
  EXPECT_EQ(later.PhotosDetected, 2);
  EXPECT_EQ(later.FacesFound, 2);
}

// Photos are loaded for face work only when detection can run on them:
// never without the models, and not by a rescan with nothing left to detect.
TEST_F(AlbumScanTest, PhotosAreLoadedForFacesOnlyWhenDetectionRuns) {
  MakeFile(At("a.png"), FacePng(1));
  MakeFile(At("b.png"), FacePng(2));
  for (int scan = 0; scan < 2; ++scan) {
    ScanStats stats = ScanOk();
    EXPECT_TRUE(stats.ModelsMissing);
  }
  EXPECT_EQ(*face_loads_, 0);
  // The check answered once: its findings are logged by the first scan only.
  EXPECT_THAT(Warnings(), ElementsAre(::testing::HasSubstr(": not found"), ::testing::HasSubstr(": not found"),
                                      "face models unavailable; 2 photos left for the next scan",
                                      "face models unavailable; 2 photos left for the next scan"));

  faces_ = true;
  Open();
  EXPECT_EQ(ScanOk().PhotosDetected, 2);
  EXPECT_EQ(*face_loads_, 1);
  std::vector<ScanProgress> faces_reports;
  ScanStats rescan = ScanOk([&](const ScanProgress& p) {
    if (p.Phase == "faces") faces_reports.push_back(p);
  });
  EXPECT_EQ(rescan, (ScanStats{.PhotosSeen = 2, .PhotosSkipped = 2}));
  EXPECT_EQ(*face_loads_, 1);
  EXPECT_THAT(faces_reports, ElementsAre(ScanProgress{.Phase = "faces"}, ScanProgress{.Phase = "faces"}));
}

TEST_F(AlbumScanTest, ExclusionsHideFilesAndFoldersFromTheScan) {
  MakeFile(At("keep/a.jpg"), Jpeg(1));
  MakeFile(At("gone/b.jpg"), Jpeg(2));
  MakeFile(At("gone/deep/c.jpg"), Jpeg(3));
  MakeFile(At("keep/one.jpg"), Jpeg(4));
  MakeDirs(At("gone-too/empty"));
  Exclude("gone", true);
  Exclude("keep/one.jpg", false);
  Exclude("gone-too", true);

  ScanStats stats = ScanOk();

  EXPECT_EQ(stats.PhotosSeen, 1);
  EXPECT_THAT(Rows(), ElementsAre(Row{"keep/a.jpg"}));
  EXPECT_THAT(Folders(), ElementsAre("keep"));

  // An excluded folder is recorded again only for a photo still recorded in it.
  ASSERT_FALSE(lib_->db->Execute(Context(), "DELETE FROM library_exclusions WHERE rel_path = 'gone'", {}));
  ScanOk();
  Exclude("gone", true);
  EXPECT_EQ(ScanOk().PhotosMissing, 0);  // excluded files are not seen, yet their rows stay as they were
  EXPECT_THAT(Folders(), ElementsAre("gone", "gone/deep", "keep"));
}

TEST_F(AlbumScanTest, CancellationDuringTheWalkKeepsWhatWasAdded) {
  for (int i = 0; i < 5; ++i) MakeFile(At("f" + std::to_string(i) + ".jpg"), Jpeg(i));
  MakeFile(At("z-old.jpg"), Jpeg(19));
  ScanOk();
  fs::remove(At("z-old.jpg"));
  for (int i = 5; i < 10; ++i) MakeFile(At("g" + std::to_string(i) + ".jpg"), Jpeg(i));
  const std::string before = ScannedAt();
  lib_->clock->Advance(60);

  auto [ctx, cancel] = Context().WithCancel();
  ScanOutcome out = lib_->Scan(
      album_id_,
      [&, cancel = cancel](const ScanProgress& p) {
        if (p.Phase == "files" && p.Processed == 7) cancel();
      },
      ctx);

  EXPECT_TRUE(errors::Is(out.Err, context_errors::ErrCanceled)) << out.Err.Message();
  EXPECT_EQ(out.Stats.PhotosAdded, 2);  // g5, g6 came before the cancellation
  EXPECT_NE(PhotoID("g6.jpg"), 0);
  EXPECT_EQ(PhotoID("g7.jpg"), 0);
  EXPECT_EQ(Int("SELECT count(*) FROM photos WHERE missing_since IS NOT NULL"), 0);
  EXPECT_EQ(ScannedAt(), before);
  // The scope is closed: a new scan runs at once and finishes the work.
  ScanStats rest = ScanOk();
  EXPECT_EQ(rest.PhotosAdded, 3);
  EXPECT_EQ(rest.PhotosMissing, 1);
}

// A large album must never need one long transaction (the database allows
// each 10 s), nor pay a disk flush per file: new photos are committed in
// batches while the scan goes on, so another connection never lags more
// than one batch behind, and sees every photo before the faces phase.
TEST_F(AlbumScanTest, NewPhotosAreCommittedInBatchesAndAllBeforeTheFacesPhase) {
  const int n = kScanCommitEvery + 44;
  for (int i = 0; i < n; ++i) MakeFile(At("p" + std::to_string(i) + ".jpg"), Jpeg(i));
  hollvane::testing::DbTestLog other_log;
  auto other = adapters::NewSqliteAdapter(Context(), db_path_, other_log.logger(), adapters::NewFsAdapter());
  ASSERT_NE(other, nullptr);
  auto visible = [&] {
    int64_t count = -1;
    EXPECT_FALSE(other->Row(Context(), "SELECT count(*) FROM photos", {}, {&count}));
    return static_cast<int>(count);
  };
  int first_faces_report = -1;
  ScanStats stats = ScanOk([&](const ScanProgress& p) {
    if (p.Phase == "faces") {
      if (first_faces_report < 0) first_faces_report = visible();
      return;
    }
    if (p.Processed == 0) return;
    const int seen = visible();
    SCOPED_TRACE(p.Processed);
    EXPECT_LE(seen, p.Processed);
    EXPECT_GT(seen, p.Processed - kScanCommitEvery) << "more than one batch uncommitted";
    EXPECT_EQ(p.PhotosAdded, p.Processed) << "progress counts the queued files";
  });
  EXPECT_EQ(stats.PhotosAdded, n);
  EXPECT_EQ(first_faces_report, n);
  EXPECT_FALSE(other->Close());
}

// A slow disk must not keep registered photos from other readers for long.
TEST_F(AlbumScanTest, ASmallBatchIsCommittedOnceItIsOldEnough) {
  MakeFile(At("a.jpg"), Jpeg(1));
  MakeFile(At("b.jpg"), Jpeg(2));
  watch_->before_hash = [](const std::string&) {
    std::this_thread::sleep_for(kScanCommitInterval + std::chrono::milliseconds(100));
  };
  std::vector<int64_t> visible;
  ScanOk([&](const ScanProgress& p) {
    if (p.Phase == "files" && p.Processed > 0) visible.push_back(Int("SELECT count(*) FROM photos"));
  });
  ASSERT_EQ(visible.size(), 2u);
  EXPECT_EQ(visible[1], 2);
}

// A batch that the database refuses for one row is retried file by file:
// only that file counts as an error, its neighbours are recorded.
TEST_F(AlbumScanTest, ARowRefusedInABatchCostsOnlyItsOwnFile) {
  for (int i = 0; i < 4; ++i) MakeFile(At("p" + std::to_string(i) + ".jpg"), Jpeg(i));
  // Another writer records p2 while the scan hashes p0, after the scan read
  // the known paths: the batch then meets p2 as a unique-constraint failure.
  bool once = false;
  watch_->before_hash = [&](const std::string& path) {
    if (once || path != At("p0.jpg")) return;
    once = true;
    ASSERT_FALSE(lib_->db->Execute(Context(),
                                   "INSERT INTO photos (album_id, rel_path, folder, filename, file_hash)"
                                   " VALUES (?, 'p2.jpg', '', 'p2.jpg', 'other')",
                                   {album_id_}));
  };
  ScanStats stats = ScanOk();
  EXPECT_TRUE(once);
  EXPECT_EQ(stats.PhotosAdded, 3);
  EXPECT_EQ(stats.Errors, 1);
  EXPECT_THAT(Rows(), ElementsAre(Row{"p0.jpg"}, Row{"p1.jpg"}, Row{"p2.jpg"}, Row{"p3.jpg"}));
  EXPECT_EQ(Text("SELECT file_hash FROM photos WHERE rel_path = 'p2.jpg'"), "other");
  std::vector<std::string> failures;
  for (const std::string& w : Warnings()) {
    if (w.find("failed to register") != std::string::npos) failures.push_back(w);
  }
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_THAT(failures[0], HasSubstr("failed to register " + At("p2.jpg") + ": "));
  EXPECT_THAT(failures[0], HasSubstr("UNIQUE"));
}

TEST_F(AlbumScanTest, VanishedAlbumFolderMarksNothingAndStillSetsTheScanTime) {
  MakeFile(At("sub/a.jpg"), Jpeg(1));
  MakeFile(At("b.jpg"), Jpeg(2));
  ScanOk();  // without models: both still need detection
  ASSERT_FALSE(lib_->db->Execute(Context(), "UPDATE albums SET scanned_at = NULL", {}));
  faces_ = true;
  Open();
  fs::remove_all(album_);

  ScanStats stats = ScanOk();

  EXPECT_EQ(stats.PhotosSeen, 0);
  EXPECT_EQ(stats.PhotosMissing, 0);
  EXPECT_EQ(stats.Errors, 2);  // detection of both fails: "cannot read"
  EXPECT_THAT(Rows(), ElementsAre(Row{"b.jpg"}, Row{"sub/a.jpg"}));
  EXPECT_THAT(Folders(), ElementsAre("sub"));
  EXPECT_NE(ScannedAt(), "<null>");
  EXPECT_THAT(Warnings(), ::testing::Contains("face detection failed on " + At("b.jpg") + ": cannot read " + At("b.jpg") +
                                              ": open " + album_ + ": no such file or directory"));
}

// The walk leaves out what it cannot read; none of that may read as photos
// deleted from disk.
TEST_F(AlbumScanTest, UnreadableOrLinkedAwayFoldersMarkNoPhotoMissing) {
  MakeFile(At("a.jpg"), Jpeg(1));
  MakeFile(At("locked/b.jpg"), Jpeg(2));
  MakeFile(At("c.jpg"), Jpeg(3));
  ScanOk();
  const std::string elsewhere = (dir_.path() / "elsewhere").string();

  struct Case {
    const char* name;
    std::function<void()> change, undo;
    std::string logged;  // the warning that names the folder the walk could not read
  };
  const std::vector<Case> cases = {
      {"subfolder unreadable", [&] { ::chmod(At("locked").c_str(), 0); },
       [&] { ::chmod(At("locked").c_str(), 0755); },
       "cannot read folder " + At("locked") + ": open " + At("locked") + ": permission denied"},
      {"album folder unreadable", [&] { ::chmod(album_.c_str(), 0); }, [&] { ::chmod(album_.c_str(), 0755); },
       "cannot read folder " + album_ + ": open " + album_ + ": permission denied"},
      {"album folder swapped for a link to its moved contents",
       [&] {
         fs::rename(album_, elsewhere);
         fs::create_directory_symlink(elsewhere, album_);
       },
       [&] {
         fs::remove(album_);
         fs::rename(elsewhere, album_);
       },
       "cannot read folder " + album_ + ": open " + album_ + ": too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    ScanOutcome out;
    {
      hollvane::testing::WithoutFileOverride no_override;
      out = lib_->Scan(album_id_);
    }
    c.undo();
    EXPECT_FALSE(out.Err) << out.Err.Message();
    EXPECT_EQ(out.Stats.PhotosMissing, 0);
    EXPECT_THAT(Rows(), ElementsAre(Row{"a.jpg"}, Row{"c.jpg"}, Row{"locked/b.jpg"}));
    EXPECT_THAT(Warnings(), ::testing::Contains(c.logged));
  }
  // Once readable again, the album scans as unchanged.
  ScanStats stats = ScanOk();
  EXPECT_EQ(stats.PhotosSkipped, 3);
  EXPECT_EQ(stats.PhotosMissing, 0);
}

TEST_F(AlbumScanTest, AlbumFolderChangingDuringTheScanLosesNoPhoto) {
  MakeFile(At("a.jpg"), Jpeg(1));
  MakeFile(At("sub/b.jpg"), Jpeg(2));
  ScanOk();
  const std::string elsewhere = (dir_.path() / "elsewhere").string();
  struct Case {
    const char* name;
    std::function<void()> change, undo;
    int errors;  // the new file cannot be registered once its folder is gone
  };
  const std::vector<Case> cases = {
      {"album folder moved away", [&] { fs::rename(album_, elsewhere); }, [&] { fs::rename(elsewhere, album_); }, 1},
      // A link in the album folder's place is never read through: both new
      // files (this one's and the one the first case left) wait.
      {"album folder swapped for a link",
       [&] {
         fs::rename(album_, elsewhere);
         fs::create_directory_symlink(elsewhere, album_);
       },
       [&] {
         fs::remove(album_);
         fs::rename(elsewhere, album_);
       },
       2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fresh = "new" + std::to_string(n++) + ".jpg";
    MakeFile(At(fresh), Jpeg(10 + n));
    watch_->after_walk = [&](const adapters::WalkResult&) { c.change(); };
    ScanOutcome out = lib_->Scan(album_id_);
    watch_->after_walk = nullptr;
    c.undo();
    EXPECT_FALSE(out.Err) << out.Err.Message();
    EXPECT_EQ(out.Stats.PhotosMissing, 0);
    EXPECT_EQ(out.Stats.Errors, c.errors);
    EXPECT_NE(PhotoID("a.jpg"), 0);
    EXPECT_NE(PhotoID("sub/b.jpg"), 0);
    EXPECT_EQ(Int("SELECT count(*) FROM photos WHERE missing_since IS NOT NULL"), 0);
    EXPECT_THAT(Folders(), ElementsAre("sub"));
  }
  // Back in place, the next scan records what the interrupted ones left.
  ScanStats stats = ScanOk();
  EXPECT_EQ(stats.PhotosMissing, 0);
  EXPECT_THAT(Rows(), ElementsAre(Row{"a.jpg"}, Row{"new0.jpg"}, Row{"new1.jpg"}, Row{"sub/b.jpg"}));
}

TEST_F(AlbumScanTest, FilesChangingDuringTheScanEndInTheNextScan) {
  MakeFile(At("a.jpg"), Jpeg(1));
  MakeFile(At("b.jpg"), Jpeg(2));
  MakeFile(At("c.jpg"), Jpeg(3));
  // b.jpg vanishes after the walk listed it; c.jpg is renamed to a name the
  // walk never saw.
  watch_->after_walk = [&](const adapters::WalkResult&) {
    fs::remove(At("b.jpg"));
    fs::rename(At("c.jpg"), At("d.jpg"));
  };

  ScanStats first = ScanOk();
  watch_->after_walk = nullptr;

  EXPECT_EQ(first.PhotosSeen, 3);
  EXPECT_EQ(first.PhotosAdded, 1);
  EXPECT_EQ(first.Errors, 2);
  EXPECT_THAT(Warnings(), ::testing::Contains("failed to register " + At("b.jpg") + ": cannot hash " + At("b.jpg") +
                                              ": open " + At("b.jpg") + ": no such file or directory"));
  EXPECT_THAT(Rows(), ElementsAre(Row{"a.jpg"}));

  ScanStats second = ScanOk();
  EXPECT_EQ(second.PhotosAdded, 1);
  EXPECT_EQ(second.Errors, 0);
  EXPECT_THAT(Rows(), ElementsAre(Row{"a.jpg"}, Row{"d.jpg"}));
}

TEST_F(AlbumScanTest, RecordedPhotoRenamedDuringTheScanIsStillOneRow) {
  MakeFile(At("a.jpg"), Jpeg(1));
  ScanOk();
  const int64_t id = PhotoID("a.jpg");
  MakeFile(At("b.jpg"), Jpeg(2));
  // a.jpg is renamed while the new b.jpg is hashed: the walk saw a.jpg in
  // place, so this scan must neither mark it missing nor lose it.
  watch_->before_hash = [&](const std::string&) { fs::rename(At("a.jpg"), At("z.jpg")); };
  ScanStats during = ScanOk();
  watch_->before_hash = nullptr;
  EXPECT_EQ(during.PhotosMissing, 0);

  ScanStats after = ScanOk();
  EXPECT_EQ(after.PhotosMoved, 1);
  EXPECT_EQ(PhotoID("z.jpg"), id);
  EXPECT_THAT(Rows(), ElementsAre(Row{"b.jpg"}, Row{"z.jpg"}));
}

TEST_F(AlbumScanTest, UnknownAlbumEndsTheScanWithNotFound) {
  ScanOutcome out = lib_->Scan(album_id_ + 100);
  EXPECT_TRUE(errors::Is(out.Err, consts::ErrNotFound)) << out.Err.Message();
  EXPECT_EQ(out.Stats, ScanStats{});
  // The scope was closed: the next scan opens one at once.
  EXPECT_FALSE(lib_->Scan(album_id_).Err);
}

// Stands in for the move recovery to see which journal a scan replays.
class RecordingRecover final : public ILibraryItemMoveRecoverUseCase {
 public:
  RecordingRecover(std::function<Error(const std::string&)> act) : act_(std::move(act)) {}
  LibraryMoveOutcome Execute(const Context&, const std::string& id, const LibraryMoveProgress&) override {
    ids.push_back(id);
    return {LibraryMoveResult{.OperationID = id, .Complete = true}, act_(id)};
  }
  std::vector<std::string> ids;

 private:
  std::function<Error(const std::string&)> act_;
};

TEST_F(AlbumScanTest, PendingMoveOfTheAlbumIsReplayedFirst) {
  MakeFile(At("a.jpg"), Jpeg(1));
  auto other = lib_->AddAlbum((dir_.path() / "other").string(), "Other");
  ASSERT_TRUE(other.ok());
  auto journal = [&](const std::string& id, int64_t album) {
    ASSERT_FALSE(lib_->db->Execute(Context(), "INSERT INTO library_moves VALUES (?, ?, 1, 'prepared', '{}')",
                                   {id, album}));
  };
  journal("AAAA", other.value());
  journal("BBBB", album_id_);
  const Error refused = errors::New("recovery refused");
  bool refuse = true;
  auto recover = std::make_shared<RecordingRecover>([&](const std::string& id) -> Error {
    if (refuse) return refused;
    return lib_->db->Execute(Context(), "DELETE FROM library_moves WHERE operation_id = ?", {id});
  });
  Open({.recover = recover});

  ScanOutcome failed = lib_->Scan(album_id_);
  EXPECT_TRUE(errors::Is(failed.Err, refused));
  EXPECT_THAT(Rows(), IsEmpty());

  refuse = false;
  ScanOutcome out = lib_->Scan(album_id_);
  EXPECT_FALSE(out.Err) << out.Err.Message();
  EXPECT_THAT(recover->ids, ElementsAre("BBBB", "BBBB"));  // never the other album's journal
  EXPECT_EQ(out.Stats.PhotosAdded, 1);
}

// A move cut short after its rename on disk leaves a journal that blocks
// the album; the scan brings it to its end with the real recovery first and
// then finds the photos where the move put them, each still one row.
TEST(AlbumScanMoveReplayTest, InterruptedMoveIsFinishedBeforeTheScan) {
  hollvane::testing::TempDir tmp;
  int64_t album = 0, beach = 0;
  {
    hollvane::testing::MoveLibrary moves(tmp.str(), true);
    album = moves.album();
    beach = moves.rows().Int("SELECT id FROM photos WHERE rel_path = 'trip/day1/beach.jpg'");
    auto planned = moves.Plan("trip", "archive");
    ASSERT_TRUE(planned.ok()) << planned.error().Message();
    auto dies = std::make_shared<hollvane::testing::FaultFsAdapter>(
        [](adapters::StepHook hook) { return adapters::NewFsAdapterWithSteps(hook); });
    // Learn the points of a whole move on a copy of the plan, then die
    // right after the rename.
    size_t after_rename = 0;
    {
      hollvane::testing::TempDir probe_dir;
      hollvane::testing::MoveLibrary probe(probe_dir.str(), true);
      auto probe_plan = probe.Plan("trip", "archive");
      ASSERT_TRUE(probe_plan.ok());
      auto counting = std::make_shared<hollvane::testing::FaultFsAdapter>(
          [](adapters::StepHook hook) { return adapters::NewFsAdapterWithSteps(hook); });
      ASSERT_FALSE(LibraryItemMoveUseCase(probe.Deps(counting)).Execute(Context(), probe_plan.value()).Err);
      const std::vector<std::string> points = counting->Points();
      auto it = std::find(points.begin(), points.end(), "move:sync-source");
      ASSERT_NE(it, points.end());
      after_rename = static_cast<size_t>(it - points.begin());
    }
    dies->FailAt(after_rename, hollvane::testing::FaultFsAdapter::Mode::kStop);
    LibraryMoveOutcome cut = LibraryItemMoveUseCase(moves.Deps(dies)).Execute(Context(), planned.value());
    ASSERT_TRUE(cut.Result.Pending);
    ASSERT_EQ(moves.Journals(), 1);
    ASSERT_TRUE(fs::exists(tmp.str() + "/album/archive/trip/day1/beach.jpg"));
  }

  hollvane::testing::ScanLibrary lib(tmp.str() + "/library.db", {.models_dir = tmp.str() + "/no-models"});
  ASSERT_TRUE(lib.ok());
  ScanOutcome out = lib.Scan(album);

  ASSERT_FALSE(out.Err) << out.Err.Message();
  EXPECT_EQ(out.Stats.PhotosAdded, 0);
  EXPECT_EQ(out.Stats.PhotosMissing, 0);
  EXPECT_EQ(out.Stats.PhotosMoved, 0);  // the recovery moved the rows already
  int64_t journals = -1, at_new_path = -1, photos = -1;
  ASSERT_FALSE(lib.db->Row(Context(), "SELECT count(*) FROM library_moves", {}, {&journals}));
  ASSERT_FALSE(lib.db->Row(Context(), "SELECT id FROM photos WHERE rel_path = 'archive/trip/day1/beach.jpg'", {},
                           {&at_new_path}));
  ASSERT_FALSE(lib.db->Row(Context(), "SELECT count(*) FROM photos", {}, {&photos}));
  EXPECT_EQ(journals, 0);
  EXPECT_EQ(at_new_path, beach);
  EXPECT_EQ(photos, out.Stats.PhotosSeen);
}

TEST_F(AlbumScanTest, ScanWaitsForAnotherProcessHoldingTheLibrary) {
  MakeFile(At("a.jpg"), Jpeg(1));
  hollvane::testing::DbLockHolderProcess other(db_path_);
  ASSERT_TRUE(other.holding());
  auto [ctx, cancel] = Context().WithTimeout(std::chrono::milliseconds(300));
  ScanOutcome blocked = lib_->Scan(album_id_, {}, ctx);
  EXPECT_TRUE(errors::Is(blocked.Err, context_errors::ErrDeadlineExceeded)) << blocked.Err.Message();
  EXPECT_THAT(Rows(), IsEmpty());
  other.Release();
  EXPECT_EQ(ScanOk().PhotosAdded, 1);
}

// The address space this process uses now, in bytes (0 when unknown).
uint64_t AddressSpaceInUse() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

// The other process of the next tests: this test program run again with
// the database and album named in its environment, and with its address
// space limited to what it uses at start and HOLLVANE_SCAN_CHILD_MEMORY_MB
// more when that is set. It prints how many photos its scan added (or -1)
// and how many files it could not scan, then on a line of its own the most
// memory it had resident and the bytes its scan read.
TEST(AlbumScanChildProcess, ScansWhenAsked) {
  const char* db = std::getenv("HOLLVANE_SCAN_CHILD_DB");
  const char* album = std::getenv("HOLLVANE_SCAN_CHILD_ALBUM");
  const char* models = std::getenv("HOLLVANE_SCAN_CHILD_MODELS");
  if (db == nullptr || album == nullptr || models == nullptr) GTEST_SKIP() << "runs only as a child process";
  if (const char* memory = std::getenv("HOLLVANE_SCAN_CHILD_MEMORY_MB")) {
    // Each thread that meets a busy malloc arena may reserve a new one of
    // 64 MiB of address space it never touches; on a machine of many cores
    // those alone could reach the limit, which is meant for what the scan
    // reads.
    mallopt(M_ARENA_MAX, 2);
    const uint64_t limit = AddressSpaceInUse() + (std::stoull(memory) << 20);
    const struct rlimit cap = {limit, limit};
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &cap), 0);
  }
  int added = -1, unscanned = -1;
  hollvane::testing::ScanLibraryOptions options{.models_dir = models};
  if (const char* slow = std::getenv("HOLLVANE_SCAN_CHILD_SLOW_MS")) {
    auto watch = std::make_shared<hollvane::testing::ScanWatchFs>();
    const std::chrono::milliseconds pause(std::stoi(slow));
    watch->before_hash = [pause](const std::string&) { std::this_thread::sleep_for(pause); };
    options.fs = watch;
  }
  hollvane::testing::ScanLibrary lib(db, options);
  const uint64_t read_before = hollvane::testing::BytesReadSoFar();
  if (lib.ok()) {
    ScanOutcome out = lib.Scan(std::stoll(album));
    if (!out.Err) added = out.Stats.PhotosAdded;
    unscanned = out.Stats.Errors;
  }
  const uint64_t read = hollvane::testing::BytesReadSoFar() - read_before;
  std::printf("added %d unscanned %d\n", added, unscanned);
  std::printf("peak %llu read %llu\n", static_cast<unsigned long long>(hollvane::testing::PeakResidentBytes()),
              static_cast<unsigned long long>(read));
  std::fflush(stdout);
}

// Two processes scan one album of one database at the same time: the write
// scope runs them one after the other, so every file is recorded once.
TEST_F(AlbumScanTest, TwoProcessesScanningTogetherRecordEachPhotoOnce) {
  for (int i = 0; i < 40; ++i) MakeFile(At("d" + std::to_string(i % 3) + "/p" + std::to_string(i) + ".jpg"), Jpeg(i));
  hollvane::testing::BackgroundProcess child;
  ASSERT_TRUE(StartScanChild(child));

  ScanOutcome mine = lib_->Scan(album_id_);
  std::optional<std::string> line;
  while ((line = child.ReadLine(std::chrono::seconds(60)))) {
    if (line->rfind("added ", 0) == 0) break;
  }

  ASSERT_FALSE(mine.Err) << mine.Err.Message();
  ASSERT_TRUE(line.has_value());
  const int theirs = std::stoi(line->substr(6));
  ASSERT_GE(theirs, 0);
  EXPECT_EQ(mine.Stats.PhotosAdded + theirs, 40);
  EXPECT_EQ(Int("SELECT count(*) FROM photos"), 40);
  EXPECT_EQ(Int("SELECT count(DISTINCT rel_path) FROM photos"), 40);
  EXPECT_THAT(Folders(), ElementsAre("d0", "d1", "d2"));
}

// What a scan in a child process (AlbumScanChildProcess) told.
struct ChildScan {
  std::string counts;  // "added N unscanned M"; empty when the child died
  uint64_t peak = 0;   // bytes resident at most
  uint64_t read = 0;   // bytes its scan read
};

ChildScan ReadChildScan(hollvane::testing::BackgroundProcess& child) {
  ChildScan out;
  for (std::optional<std::string> line; (line = child.ReadLine(std::chrono::seconds(60)));) {
    if (line->rfind("added ", 0) == 0) out.counts = *line;
    unsigned long long peak = 0, read = 0;
    if (std::sscanf(line->c_str(), "peak %llu read %llu", &peak, &read) == 2) {
      out.peak = peak;
      out.read = read;
      break;
    }
  }
  child.Stop();
  return out;
}

// A photo of about `bytes` bytes that no encoder can make smaller: noise.
std::string NoisePng(size_t bytes) {
  const int w = 1024, h = static_cast<int>(bytes / (4 * 1024));
  adapters::Image img(w, h);
  std::mt19937 rng(7);
  for (uint8_t& v : img.Pix) v = static_cast<uint8_t>(rng());
  return AsText(hollvane::testing::Encode(img, "png"));
}

// Files of no image format that claim hundreds of megabytes or gigabytes
// (sparse ones take no disk) are refused as not images from their first
// bytes: never read through, and costing a scan no more memory than the 5 MB
// photo beside them, which is recorded. Each album is scanned by a child
// process of its own, the giants' under an address-space limit that an
// ordinary scan fits in.
TEST_F(AlbumScanTest, GiantFilesNeitherExhaustMemoryNorStopTheScan) {
  const std::string photo = NoisePng(5 << 20);
  MakeFile(At("photo.png"), photo);
  const std::string giants = (dir_.path() / "giants").string();
  MakeFile(giants + "/photo.png", photo);
  const std::vector<std::pair<std::string, int64_t>> sizes = {
      {"500m.jpg", int64_t{500} << 20}, {"4g.jpg", int64_t{4} << 30}, {"40g.jpg", int64_t{40} << 30}};
  for (const auto& [name, size] : sizes) {
    MakeFile(giants + "/" + name, "");
    ASSERT_EQ(::truncate((giants + "/" + name).c_str(), size), 0) << std::strerror(errno);
  }
  Result<int64_t> giants_id = lib_->AddAlbum(giants, "Giants");
  ASSERT_TRUE(giants_id.ok()) << giants_id.error().Message();

  hollvane::testing::BackgroundProcess alone_child, giants_child;
  ASSERT_TRUE(StartScanChild(alone_child));
  const ChildScan alone = ReadChildScan(alone_child);
  ASSERT_TRUE(StartScanChild(giants_child, {{"HOLLVANE_SCAN_CHILD_ALBUM", std::to_string(*giants_id)},
                                            {"HOLLVANE_SCAN_CHILD_MEMORY_MB", "1536"}}));
  const ChildScan beside = ReadChildScan(giants_child);

  ASSERT_EQ(alone.counts, "added 1 unscanned 0");
  ASSERT_EQ(beside.counts, "added 1 unscanned 3") << "the scan died";
  ASSERT_GT(alone.peak, 0u);
  EXPECT_LT(beside.peak, alone.peak + (uint64_t{16} << 20))
      << "the giants took " << ((beside.peak - alone.peak) >> 20) << " MiB more";
  EXPECT_LT(beside.read, alone.read + (uint64_t{16} << 20))
      << "the giants were read: " << ((beside.read - alone.read) >> 20) << " MiB more";
  EXPECT_EQ(Int("SELECT count(*) FROM photos"), 2);
  // The next scan, in this process, tells why.
  ScanOutcome again = lib_->Scan(*giants_id);
  ASSERT_FALSE(again.Err) << again.Err.Message();
  EXPECT_EQ(again.Stats.Errors, 3);
  std::vector<std::string> why;
  for (const auto& [name, size] : sizes) {
    const std::string path = giants + "/" + name;
    why.push_back("failed to register " + path + ": not a readable image: " + path);
  }
  EXPECT_THAT(Warnings(), ::testing::IsSupersetOf(why));
}

// A film scan of 100 megapixels at 16 bits a channel, 600 MB: within the
// decoder's pixel limit, so it is recorded, measured from its header and
// hashed whole, however large its file. The pixels are left black, so the
// file is sparse and takes almost no disk.
TEST_F(AlbumScanTest, ALargeFilmScanIsRecordedWithItsSizeAndHash) {
  const hollvane::testing::Bytes head = hollvane::testing::ScanTiffHead(10000, 10000);
  MakeFile(At("film/scan.tif"), AsText(head));
  const int64_t size = static_cast<int64_t>(head.size()) + int64_t{10000} * 10000 * 6;
  ASSERT_EQ(::truncate(At("film/scan.tif").c_str(), size), 0) << std::strerror(errno);

  const ScanStats stats = ScanOk();
  EXPECT_EQ(stats.PhotosAdded, 1);
  EXPECT_EQ(stats.Errors, 0);
  EXPECT_EQ(Int("SELECT width FROM photos WHERE rel_path = 'film/scan.tif'"), 10000);
  EXPECT_EQ(Int("SELECT height FROM photos WHERE rel_path = 'film/scan.tif'"), 10000);
  EXPECT_EQ(Text("SELECT file_hash FROM photos WHERE rel_path = 'film/scan.tif'"),
            lib_->real_fs->FileHash(At("film/scan.tif"))->str());
}

// A scan killed outright keeps its committed batches intact and loses only
// the uncommitted one, whose files the next scan registers.
TEST_F(AlbumScanTest, ScanKilledBetweenBatchesLosesOnlyItsLastBatch) {
  const int n = 300;
  for (int i = 0; i < n; ++i) MakeFile(At("p" + std::to_string(i) + ".jpg"), Jpeg(i));
  hollvane::testing::BackgroundProcess child;
  ASSERT_TRUE(StartScanChild(child, {{"HOLLVANE_SCAN_CHILD_SLOW_MS", "10"}}));
  hollvane::testing::DbTestLog other_log;
  auto other = adapters::NewSqliteAdapter(Context(), db_path_, other_log.logger(), adapters::NewFsAdapter());
  ASSERT_NE(other, nullptr);
  int64_t committed = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (committed == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(other->Row(Context(), "SELECT count(*) FROM photos", {}, {&committed}));
  }
  ASSERT_GT(committed, 0);
  ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
  child.Stop();
  int64_t kept = 0;
  ASSERT_FALSE(other->Row(Context(), "SELECT count(*) FROM photos", {}, {&kept}));
  ASSERT_LT(kept, n) << "the child finished before it was killed";
  EXPECT_FALSE(other->Close());

  EXPECT_EQ(Text("PRAGMA integrity_check"), "ok");
  ScanStats rest = ScanOk();
  EXPECT_EQ(rest.PhotosAdded, n - kept);
  EXPECT_EQ(rest.PhotosSkipped, kept);
  EXPECT_EQ(Int("SELECT count(DISTINCT rel_path) FROM photos"), n);
  EXPECT_EQ(Int("SELECT count(*) FROM photos"), n);
}

TEST(RescanSummaryTest, ChangedOnlyForAddedMissingReturnedOrMoved) {
  struct Case {
    const char* name;
    RescanSummary s;
    bool changed;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, false},
      {"errors and failures alone", {.Albums = 2, .Errors = 3, .ModelsMissing = true, .Failed = {"x"}}, false},
      {"added", {.Added = 1}, true},
      {"missing", {.Missing = 1}, true},
      {"returned", {.Returned = 1}, true},
      {"moved", {.Moved = 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.s.Changed(), c.changed);
  }
}

}  // namespace
}  // namespace hollvane::usecases
