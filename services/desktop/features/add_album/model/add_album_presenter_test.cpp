/*
 * Checks folder listing against real directories in a temporary folder, and the refusal wording
 * against prepared errors. Each test gets its own folder and adapter from the fixture; the listing
 * tests create what they need on disk and compare the path, parent and names that ListFolder
 * returns.
 */
#include "services/desktop/features/add_album/model/add_album_presenter.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/data/adapters/fs/fs_adapter_impl.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "services/desktop/shared/ui/i18n/embedded_translations.h"
#include "testing/temp_dir.h"
#include "testing/ui_texts.h"
#include "testing/unicode_names.h"

namespace hollvane::features::add_album {
namespace {

class AddAlbumModel : public ::testing::Test {
 protected:
  // Runs once before the first test, because the expected titles and texts below are English
  // literals.
  static void SetUpTestSuite() {
    testing::UseEnglishTexts();
  }
  testing::TempDir dir_;
  adapters::FsAdapter fs_;
};

// Both nesting directions share one title and differ only in the text; an error that is neither
// nesting nor a missing folder shows its own message.
TEST_F(AddAlbumModel, RefusalsNameTheOtherAlbumOrTheChosenPath) {
  struct Case {
    Error err;
    std::string title, text;
  } cases[] = {
      {errors::Make(consts::AlbumNestingError{consts::Nesting::kInside, "Trips", "/home/u/Photos"}), "Not allowed",
       "The folder lies inside the album “Trips” (/home/u/Photos)"},
      {errors::Make(consts::AlbumNestingError{consts::Nesting::kContains, "Trips", "/home/u/Photos/a"}),
       "Not allowed", "The folder contains the album “Trips” (/home/u/Photos/a)"},
      {usecases::NotDirectoryError("/gone/x"), "Folder unavailable", "Folder not found: /gone/x"},
      {errors::New("disk on fire"), "Folder unavailable", "disk on fire"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(RefusalTitle(c.err), c.title);
    EXPECT_EQ(RefusalText(c.err, "/gone/x"), c.text);
  }
}

TEST_F(AddAlbumModel, ListsVisibleSubfoldersInByteOrderWithTheParent) {
  // "b/inner" makes two levels, of which only b may be listed. In byte order "C" (0x43) comes
  // before "a" (0x61).
  for (auto rel : {"b/inner", "a", ".hidden", "C"}) std::filesystem::create_directories(dir_.path() / rel);
  (void)dir_.Write("file.jpg", "x");
  auto level = ListFolder(fs_, dir_.str());
  ASSERT_TRUE(level.ok()) << level.error().Message();
  // The expected path is normalised as well, since the temporary folder may itself be reached
  // through a link.
  EXPECT_EQ(level.value().Path, *fs_.Normalize(dir_.str()));
  EXPECT_EQ(level.value().Parent, std::filesystem::path(level.value().Path).parent_path().string());
  EXPECT_EQ(level.value().Folders, (std::vector<std::string>{"C", "a", "b"}));
}

// Folders named in NFD are offered in NFC, open by that name and register
// under it; two folders that read the same are not offered at all.
TEST_F(AddAlbumModel, FoldersNamedInNfdAreOfferedAndEnteredInNfc) {
  using testing::kCafe;
  using testing::kKyiv;
  std::filesystem::create_directories(dir_.path() / kKyiv.nfd / kCafe.nfd);
  std::filesystem::create_directories(dir_.path() / kCafe.nfc);
  // Both spellings become the same NFC name, which could not say which of the two folders is
  // meant.
  std::filesystem::create_directories(dir_.path() / kCafe.nfd);
  auto level = ListFolder(fs_, dir_.str());
  ASSERT_TRUE(level.ok()) << level.error().Message();
  EXPECT_EQ(level.value().Folders, (std::vector<std::string>{kKyiv.nfc}));

  // The disk holds this folder in NFD, yet the child path is built from the NFC name, as the
  // chooser's Enter does.
  auto inner = ListFolder(fs_, fs_.Child(level.value().Path, {kKyiv.nfc}));
  ASSERT_TRUE(inner.ok()) << inner.error().Message();
  EXPECT_EQ(inner.value().Path, level.value().Path + "/" + kKyiv.nfc);
  EXPECT_EQ(inner.value().Folders, (std::vector<std::string>{kCafe.nfc}));
}

TEST_F(AddAlbumModel, RefusesWhatIsNoFolderAndNeverInterpretsTheText) {
  (void)dir_.Write("file.jpg", "x");
  // The last four do not begin with "/", so they are refused as relative before the disk is asked.
  const std::string cases[] = {dir_.str() + "/file.jpg", dir_.str() + "/missing", "relative/dir", "",
                               "$(touch " + dir_.str() + "/pwned)", "~"};
  for (const auto& path : cases) {
    SCOPED_TRACE(path);
    auto level = ListFolder(fs_, path);
    ASSERT_FALSE(level.ok());
    EXPECT_TRUE(errors::Is(level.error(), consts::ErrNotDirectory));
  }
  // The file would exist if the text had been run by a shell.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "pwned"));
}

// The chooser disables its up button when Parent is empty.
TEST_F(AddAlbumModel, TheRootHasNoParent) {
  auto level = ListFolder(fs_, "/");
  ASSERT_TRUE(level.ok());
  EXPECT_EQ(level.value().Parent, "");
}

}  // namespace
}  // namespace hollvane::features::add_album
