/*
 * These tests cover the sort key that puts photos in folder tree order, the missing marks of
 * photos and albums, and the thumbnail path derived from a file hash.
 */
#include "core/data/models/library.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace hollvane::models {
namespace {

PhotoInfo Photo(const std::string& rel) {
  PhotoInfo p;
  p.RelPath = RelPath(rel);
  p.Filename = p.RelPath.Name();
  return p;
}

// Each folder name is preceded by \x01 and the file name by \x02. The literals are split because
// "\x01a" would be read as the single character 0x1a.
TEST(PhotoInfoTest, OrderKeys) {
  EXPECT_EQ(Photo("x.jpg").Order(), "\x02x.jpg");
  EXPECT_EQ(Photo("a/b/x.jpg").Order(), std::string("\x01" "a" "\x01" "b" "\x02" "x.jpg"));
  EXPECT_EQ(Photo("a/z.jpg").Order(), std::string("\x01" "a" "\x02" "z.jpg"));
}

// \x01 sorts before \x02, so subfolders precede files at every level. Both sort below a space,
// which keeps all of "a" ahead of "a b".
TEST(PhotoInfoTest, OrderSortsSubfoldersInTreeOrderBeforeTheRoot) {
  std::vector<std::string> rels = {"z.jpg", "a/z.jpg", "a b/c.jpg", "a/b/x.jpg", "a.jpg", "a/a.jpg"};
  std::sort(rels.begin(), rels.end(),
            [](const std::string& x, const std::string& y) { return Photo(x).Order() < Photo(y).Order(); });
  EXPECT_EQ(rels, (std::vector<std::string>{"a/b/x.jpg", "a/a.jpg", "a/z.jpg", "a b/c.jpg", "a.jpg", "z.jpg"}));
}

TEST(PhotoInfoTest, MissingAndFolder) {
  PhotoInfo p = Photo("a/b.jpg");
  EXPECT_FALSE(p.IsMissing());
  p.MissingSince = Time{};  // present, even at the epoch
  EXPECT_TRUE(p.IsMissing());
  EXPECT_EQ(p.Folder(), RelPath("a"));
  AlbumInfo album;
  EXPECT_FALSE(album.IsMissing());
  album.MissingSince = std::chrono::system_clock::now();
  EXPECT_TRUE(album.IsMissing());
}

TEST(FileHashTest, ThumbnailPathOfAValidHash) {
  const std::string hex = "ab" + std::string(62, '0');
  Result<std::string> path = FileHash(hex).ThumbnailPath(256);
  ASSERT_TRUE(path.ok()) << path.error().Message();
  // The first two hash digits name the folder, and the size follows the full hash.
  EXPECT_EQ(*path, "ab/" + hex + "_256.jpg");
}

TEST(FileHashTest, ThumbnailPathRefusesAnythingButAHash) {
  const std::string valid = std::string(64, 'a');
  // Several of these are exactly 64 characters long, so checking the length alone would let them
  // through.
  const std::string cases[] = {
      "",
      "a",                              // too short
      valid + "0",                      // too long
      "AB" + std::string(62, '0'),      // upper case
      "../" + std::string(61, 'a'),     // would climb out of the thumbnails folder
      "ab/" + std::string(61, 'a'),     // would add a folder
      std::string(63, 'a') + "g",       // not hex
      std::string(63, 'a') + '\0',      // NUL
  };
  for (const std::string& hex : cases) {
    SCOPED_TRACE(hex);
    Result<std::string> path = FileHash(hex).ThumbnailPath(64);
    ASSERT_FALSE(path.ok());
    EXPECT_TRUE(errors::Is(path.error(), ErrInvalidFileHash));
  }
}

}  // namespace
}  // namespace hollvane::models
