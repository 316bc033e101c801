/*
 * Checks the presenter's text helpers with tables of inputs and expected English texts, without a
 * dialog or use cases. One test covers the name line for each item kind, the other the order in
 * which error causes are matched.
 */
#include "services/desktop/features/delete_library_items/model/delete_library_items_presenter.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "services/desktop/shared/ui/i18n/embedded_translations.h"
#include "testing/ui_texts.h"

namespace hollvane::features::delete_library_items {
namespace {

class DeleteItemsModel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::UseEnglishTexts();
  }
};

// Builds only the fields Describe reads; the album title is fixed, so an album's name starts with
// "Trips" whatever path is given.
usecases::LibraryDeletion Deletion(std::string_view kind, std::string rel, int photos) {
  usecases::LibraryDeletion d;
  d.Target.Kind = std::string(kind);
  d.Target.RelPath = models::RelPath(std::move(rel));
  d.Album.Title = "Trips";
  d.PhotoCount = photos;
  return d;
}

// The cases cover no count at 0, singular at 1 and plural at 12. The photo has a count of 1 that
// must not show, and the unknown kind "shelf" must give empty texts despite its 3 photos.
TEST_F(DeleteItemsModel, NameCarriesThePhotoCountExceptForAPhoto) {
  struct Case {
    usecases::LibraryDeletion d;
    std::string title, name;
  } cases[] = {
      {Deletion(models::LibraryItemFolder, "2019/summer", 0), "Delete folder?", "2019/summer"},
      {Deletion(models::LibraryItemFolder, "2019/summer", 1), "Delete folder?", "2019/summer · 1 photo"},
      {Deletion(models::LibraryItemAlbum, "", 12), "Delete album?", "Trips · 12 photos"},
      {Deletion(models::LibraryItemPhoto, "a/b.jpg", 1), "Delete photo?", "a/b.jpg"},
      {Deletion("shelf", "x", 3), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto desc = Describe(c.d);
    EXPECT_EQ(desc.Title, c.title);
    EXPECT_EQ(desc.Name, c.name);
    // Title and body must be both empty or both filled.
    EXPECT_EQ(desc.Body.empty(), c.title.empty());
  }
}

// Several cases match more than one check. The recovery error carries an EACCES cause, yet its own
// text must win.
TEST_F(DeleteItemsModel, ErrorsMapThroughTheirWrappingChainsFirstMatchWins) {
  const auto permission = adapters::PathErr("unlink", "/a/b.jpg", EACCES);
  struct Case {
    Error err;
    std::string starts;
  } cases[] = {
      {errors::Make(consts::DeletionRecoveryError{"/stage/x", permission}),
       "Could not restore the remaining files to their original path. They were preserved at /stage/x."},
      {errors::Wrap(consts::ErrMoveRecoveryRequired, "scope"), "An unfinished move needs attention."},
      {consts::ErrUnsafeDeletionPath, "This disk path cannot be safely deleted"},
      {errors::Wrap(consts::ErrNotFound, "album 3"), "The item or its path has changed."},
      {consts::ErrDeletionTargetChanged, "The item or its path has changed."},
      {errors::Join(consts::ErrDeletionNotCommitted, errors::New("disk I/O error")), "Could not update the library."},
      {errors::Wrap(permission, "delete"), "Some files could not be deleted: access denied."},
      {adapters::PathErr("open", "/media/x", ENOENT), "The album disk is unavailable."},
      {consts::ErrAlbumDiskUnavailable, "The album disk is unavailable."},
      {errors::New("boom"), "Could not delete all files."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err.Message());
    // Compares only the start, since a message may go on after the expected sentence.
    EXPECT_EQ(DeletionError(c.err).rfind(c.starts, 0), 0u) << DeletionError(c.err);
  }
}

}  // namespace
}  // namespace hollvane::features::delete_library_items
