/*
 * Checks the naming rules and the file list of a restore on plain values, without a file system or
 * an album repository. The naming tests feed titles and paths straight to the helpers and compare
 * exact results. The list tests build small manifests through ListManifest and ListObject, damage
 * or extend them where a case needs it, and pass them to BackupArchiveFiles. Placement in a
 * destination and the comparison with files on disk are not exercised here.
 */
#include "core/usecases/backup/backup_restore_files.h"

#include <gtest/gtest.h>

#include <set>

#include "core/data/consts/errors.h"

namespace hollvane::usecases {
namespace {

TEST(BackupRestoreNames, SafeRelativePathsStayBelowTheirRoot) {
  // The path is a std::string with an explicit length where needed, because a literal would end at
  // the NUL that one case is about.
  struct Case {
    std::string rel;
    bool safe;
  };
  const Case cases[] = {
      {"a.jpg", true},        {"2024/summer/a.jpg", true}, {"", false},         {".", false},
      {"..", false},          {"../a.jpg", false},         {"a/../../b", false}, {"a/./b", false},
      {"a//b", false},        {"a/", false},               {"/etc/passwd", false}, {"a\\b", false},
      {std::string("a\0b", 3), false}, {"./a", false},
      // Names the scan records: ordinary on Linux, however odd elsewhere.
      {"c:/x", true},         {"12:30:45.png", true},      {"?*<>|\".jpg", true}, {".hidden/.a.jpg", true},
      {"dir /x .jpg", true},  {"dir./x..jpg", true},       {"line\nbreak.jpg", true}, {"...jpg", true},
      {"\xD0\x96.jpg", true},
  };
  for (const auto& c : cases) EXPECT_EQ(BackupSafeRelative(c.rel), c.safe) << c.rel;
}

TEST(BackupRestoreNames, AlbumTitlesBecomeFolderNamesThatNeverCollide) {
  const std::map<std::string, std::string> titles = {
      {"/p/one", "Trip"},        {"/p/two", "trip"},      {"/p/con", "CON.2019"}, {"/p/lpt", "lpt7"},
      {"/p/slash", "a/b"},       {"/p/dots", " .. . "},   {"/p/ctl", "x\ty\xC2\x85z"}, {"/p/plain", "Summer"},
      {"/p/com", "COM10"},
  };
  const std::map<std::string, std::string> folders = BackupAlbumFolders(titles);
  // The two titles fold to the same name, so both get a suffix, and each keeps its own spelling in
  // front of it.
  EXPECT_EQ(folders.at("/p/one"), "Trip-" + BackupFileID("/p/one", "", "").substr(0, 8));
  EXPECT_EQ(folders.at("/p/two"), "trip-" + BackupFileID("/p/two", "", "").substr(0, 8));
  // Skips the five characters of "Trip-" and compares the ids alone; the names would differ by
  // their first letter anyway.
  EXPECT_NE(folders.at("/p/one").substr(5), folders.at("/p/two").substr(5));
  EXPECT_EQ(folders.at("/p/con"), "Album CON.2019");
  EXPECT_EQ(folders.at("/p/lpt"), "Album lpt7");
  // Five characters before the dot rule applies, so this is not one of the numbered device names
  // and stays unchanged.
  EXPECT_EQ(folders.at("/p/com"), "COM10");
  EXPECT_EQ(folders.at("/p/slash"), "a_b");
  EXPECT_EQ(folders.at("/p/dots"), "Album");
  // The tab gives one "_", and the two bytes C2 85 together give only one more.
  EXPECT_EQ(folders.at("/p/ctl"), "x_y_z");
  EXPECT_EQ(folders.at("/p/plain"), "Summer");
}

TEST(BackupRestoreNames, LongTitlesAndStemsAreCutAtWholeCharacters) {
  // 119 ASCII bytes and then a two-byte letter: 121 bytes, cut to 119.
  std::string title(119, 'x');
  title += "\xD0\x96";
  EXPECT_EQ(BackupAlbumFolders({{"/k", title}}).at("/k"), std::string(119, 'x'));

  // 149 bytes and a two-byte letter make 151. The cut at 150 leaves half of the letter, which is
  // dropped as well, so the stem ends at 149 while the extension stays whole.
  std::string stem(149, 's');
  stem += "\xD0\x96";
  EXPECT_EQ(BackupVersionPath("d/" + stem + ".jpeg", "0123456789abcdef"),
            "d/" + std::string(149, 's') + " (backup-0123456789ab).jpeg");
}

TEST(BackupRestoreNames, VersionNamesKeepTheFolderAndTheExtension) {
  const std::string hash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  EXPECT_EQ(BackupVersionPath("Trip/img.jpg", hash), "Trip/img (backup-0123456789ab).jpg");
  EXPECT_EQ(BackupVersionPath("img", hash), "img (backup-0123456789ab)");
  // Only the last dot of the last element starts the extension: ".tar" stays in the stem, and the
  // dot in "b.c" belongs to the folder.
  EXPECT_EQ(BackupVersionPath("a/b.c/img.tar.gz", hash), "a/b.c/img.tar (backup-0123456789ab).gz");
}

// --- The file list --------------------------------------------------------------

constexpr const char* kHashA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
// Both constants have 64 hex digits, so they pass the record check and a test fails only for the
// reason it sets up.
constexpr const char* kHashB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

// Builds a record that passes the checks of BackupArchiveFiles, including a whole 32-byte data
// key, so that tests can spoil one field at a time.
models::BackupObjectRecord ListObject(const std::string& id, const std::string& path, const std::string& hash,
                                      int64_t size) {
  models::BackupObjectRecord o;
  o.ID = id;
  o.Path = path;
  o.Sha256 = hash;
  o.Size = size;
  std::array<uint8_t, 32> raw{};
  raw[0] = 7;
  o.SetKey(models::Key(raw));
  return o;
}

// One album "/lib/Trip" with the photos given as rel path to (object id, hash).
models::BackupManifest ListManifest(int64_t created,
                                    const std::vector<std::tuple<std::string, std::string, std::string>>& photos) {
  models::BackupManifest m;
  m.Schema = m.Version = 1;
  m.Sequence = 1;
  m.CreatedAt = created;
  // The album has no marker, so its identity comes from its path, and the album key in the results
  // is "/lib/Trip" itself.
  m.Payload.Albums.push_back({3, "/lib/Trip", "Trip", std::nullopt, ""});
  int64_t id = 10;
  for (const auto& [rel, object, hash] : photos) {
    models::BackupPhotoInfo p;
    p.ID = id++;
    p.AlbumID = 3;
    p.RelPath = rel;
    p.Filename = rel;
    m.Payload.Photos.push_back(p);
    // The object path is the album path plus the relative path. That string is the only link
    // between an object record and its photo, so the two must agree for the file to be listed.
    m.Objects.push_back(ListObject(object, "/lib/Trip/" + rel, hash, 100));
  }
  return m;
}

TEST(BackupRestoreFileList, OneContentInManyManifestsIsOneFileWithItsCandidatesNewestFirst) {
  const std::vector<models::BackupManifest> manifests = {
      ListManifest(200, {{"a.jpg", "oa", kHashA}}),
      ListManifest(300, {{"a.jpg", "oa", kHashA}}),
      ListManifest(100, {{"a.jpg", "oa", kHashA}}),
  };
  Result<std::vector<models::BackupRestoreFile>> files = BackupArchiveFiles(manifests, {"oa"});
  ASSERT_TRUE(files.ok()) << files.error().Message();
  ASSERT_EQ(files->size(), 1u);
  const models::BackupRestoreFile& f = (*files)[0];
  EXPECT_EQ(f.ID, BackupFileID("/lib/Trip", "a.jpg", kHashA));
  EXPECT_EQ(f.CreatedAt, 300);
  ASSERT_EQ(f.Candidates.size(), 3u);
  // The snapshots were created at 200, 300 and 100, so sorting newest first gives the positions 1,
  // 0, 2.
  EXPECT_EQ(f.Candidates[0].Source, 1);
  EXPECT_EQ(f.Candidates[1].Source, 0);
  EXPECT_EQ(f.Candidates[2].Source, 2);
  EXPECT_TRUE(f.Available && f.Selected && !f.Older);
  EXPECT_EQ(f.Folder, "Trip");
}

TEST(BackupRestoreFileList, AnOlderContentAtTheSamePlaceIsListedAfterTheNewerAndNotProposed) {
  const std::vector<models::BackupManifest> manifests = {
      ListManifest(100, {{"a.jpg", "old", kHashA}, {"b.jpg", "gone", kHashB}}),
      ListManifest(200, {{"a.jpg", "new", kHashB}}),
  };
  // "gone" is left out of the stored objects, which makes b.jpg a file that is listed but cannot
  // be restored.
  Result<std::vector<models::BackupRestoreFile>> files = BackupArchiveFiles(manifests, {"old", "new"});
  ASSERT_TRUE(files.ok()) << files.error().Message();
  ASSERT_EQ(files->size(), 3u);
  EXPECT_EQ((*files)[0].Hash, kHashB);
  EXPECT_EQ((*files)[0].RelPath, "a.jpg");
  EXPECT_TRUE((*files)[0].Selected);
  // This content is still in storage; it is left unselected only because a newer one exists at the
  // same path.
  EXPECT_EQ((*files)[1].Hash, kHashA);
  EXPECT_TRUE((*files)[1].Older);
  EXPECT_FALSE((*files)[1].Selected);
  EXPECT_EQ((*files)[2].RelPath, "b.jpg");
  EXPECT_FALSE((*files)[2].Available);
  EXPECT_FALSE((*files)[2].Selected);
}

TEST(BackupRestoreFileList, ABadObjectRecordFailsTheWholeList) {
  struct Case {
    const char* name;
    std::function<void(models::BackupManifest&)> damage;
  };
  // Each entry spoils one field of an otherwise good record, so a failure points to a single
  // condition of the check.
  const Case cases[] = {
      {"short hash", [](auto& m) { m.Objects[0].Sha256 = "abcd"; }},
      {"hash not hex", [](auto& m) { m.Objects[0].Sha256 = std::string(64, 'z'); }},
      {"negative size", [](auto& m) { m.Objects[0].Size = -1; }},
      {"over 64 GiB", [](auto& m) { m.Objects[0].Size = kMaxBackupFileSize + 1; }},
      {"short data key", [](auto& m) { m.Objects[0].DEK = models::SecretBytes(std::string_view("AAAA")); }},
  };
  for (const auto& c : cases) {
    std::vector<models::BackupManifest> manifests = {ListManifest(100, {{"a.jpg", "oa", kHashA}})};
    c.damage(manifests[0]);
    Result<std::vector<models::BackupRestoreFile>> files = BackupArchiveFiles(manifests, {"oa"});
    ASSERT_FALSE(files.ok()) << c.name;
    EXPECT_TRUE(errors::Is(files.error(), consts::ErrBackupCorrupted)) << c.name << ": " << files.error().Message();
  }
  // The same file recorded with two sizes.
  std::vector<models::BackupManifest> two = {ListManifest(100, {{"a.jpg", "oa", kHashA}}),
                                             ListManifest(200, {{"a.jpg", "oa", kHashA}})};
  // Path and hash stay the same, so both records fall under one file ID, and the sizes 100 and 101
  // contradict each other.
  two[1].Objects[0].Size = 101;
  EXPECT_TRUE(errors::Is(BackupArchiveFiles(two, {}).error(), consts::ErrBackupCorrupted));
  // A record of 64 GiB exactly is a file.
  std::vector<models::BackupManifest> big = {ListManifest(100, {{"a.jpg", "oa", kHashA}})};
  // The limit itself is allowed; together with the case one byte above, this fixes the boundary.
  big[0].Objects[0].Size = kMaxBackupFileSize;
  EXPECT_TRUE(BackupArchiveFiles(big, {}).ok());
}

TEST(BackupRestoreFileList, OnlyPathsThatLeaveTheirAlbumAreNotRestorable) {
  struct Case {
    std::string rel;
    bool listed;
  };
  const Case cases[] = {
      {"..", false}, {"x/../../etc/passwd", false}, {"/etc/passwd", false}, {"a\\b.jpg", false},
      {"x/../ok.jpg", false},  // its object path names ok.jpg, which is listed by its own record
      {"c:d.jpg", true}, {"Screenshot from 2020-05-01 12:30:45.png", true}, {"what?.jpg", true},
  };
  // One good photo is there from the start, so the list is not empty and the record of
  // "x/../ok.jpg" has something to meet.
  models::BackupManifest m = ListManifest(100, {{"ok.jpg", "o1", kHashA}});
  for (const Case& c : cases) {
    models::BackupPhotoInfo p;
    p.ID = 90 + static_cast<int64_t>(m.Payload.Photos.size());
    p.AlbumID = 3;
    p.RelPath = c.rel;
    m.Payload.Photos.push_back(p);
    // Uses the other hash on purpose: "/lib/Trip/x/../ok.jpg" cleans to the path of ok.jpg, and
    // with a different content it becomes a second file there instead of merging with the first.
    m.Objects.push_back(ListObject("o" + c.rel, "/lib/Trip/" + c.rel, kHashB, 5));
  }
  // With no stored objects the files are merely unavailable; they are still listed, which is what
  // this test counts.
  Result<std::vector<models::BackupRestoreFile>> files = BackupArchiveFiles({m}, {});
  ASSERT_TRUE(files.ok()) << files.error().Message();
  // A multiset, since one relative path can appear once per content.
  std::multiset<std::string> listed;
  for (const auto& f : *files) listed.insert(f.RelPath);
  EXPECT_EQ(listed.count("ok.jpg"), 2u);  // ok.jpg, and the record of "x/../ok.jpg" that names it
  for (const Case& c : cases)
    if (c.rel != "x/../ok.jpg") EXPECT_EQ(listed.count(c.rel), c.listed ? 1u : 0u) << c.rel;
}

}  // namespace
}  // namespace hollvane::usecases
