#include "services/desktop/widgets/photo_grid/model/grid_presenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "core/data/consts/errors.h"
#include "services/desktop/shared/lib/background.h"
#include "testing/browse_library.h"
#include "testing/image_fixtures.h"

namespace hollvane::widgets::photo_grid {
namespace {

using models::RelPath;

// The real ensure use case with its calls counted, cancelling a context on
// a chosen call (after the thumbnail was made), as a user leaving the
// folder mid-warm-up would.
class CountingEnsure final : public usecases::IPhotoThumbnailEnsureUseCase {
 public:
  explicit CountingEnsure(std::shared_ptr<usecases::IPhotoThumbnailEnsureUseCase> real) : real_(std::move(real)) {}
  std::string Execute(const std::string& album, const std::string& rel, const models::FileHash& hash) override {
    std::string made = real_->Execute(album, rel, hash);
    if (++calls == cancel_on && cancel) cancel();
    return made;
  }
  std::atomic<int> calls{0};
  int cancel_on = 0;
  Context::CancelFunc cancel;

 private:
  std::shared_ptr<usecases::IPhotoThumbnailEnsureUseCase> real_;
};

class GridPresenterTest : public ::testing::Test {
 protected:
  GridPresenterTest()
      : ensure_(std::make_shared<CountingEnsure>(b_.ensure_thumb)),
        presenter_(b_.albums, b_.photos, b_.lib.faces, b_.state, b_.read_thumb, ensure_) {}

  // A photo row whose file exists on disk as a small JPEG.
  int64_t PhotoOnDisk(int64_t album, const std::string& rel, testing::BrowsePhotoRow row = {}) {
    const std::filesystem::path path = std::filesystem::path(b_.AlbumPath(album)) / rel;
    std::filesystem::create_directories(path.parent_path());
    testing::Bytes jpeg = testing::Encode(testing::GradientImage(64, 48), "jpeg");
    EXPECT_FALSE(b_.fs->WriteBytes(path.string(), jpeg));
    return b_.Photo(album, rel, row);
  }
  // A photo row whose file is there but is no image.
  int64_t BrokenPhoto(int64_t album, const std::string& rel) {
    const std::filesystem::path path = std::filesystem::path(b_.AlbumPath(album)) / rel;
    std::filesystem::create_directories(path.parent_path());
    EXPECT_FALSE(b_.fs->WriteText(path.string(), "not a jpeg"));
    return b_.Photo(album, rel);
  }
  std::vector<GridSection> Sections(int64_t album, const std::string& folder,
                                    consts::FacesFilter filter = consts::kFacesFilterAll) {
    Result<std::vector<GridSection>> s = presenter_.Sections(Context(), album, RelPath(folder), filter);
    EXPECT_TRUE(s.ok()) << s.error().Message();
    return s.ok() ? *s : std::vector<GridSection>{};
  }
  const PhotoPreview* Find(const std::vector<GridSection>& sections, int64_t photo) {
    for (const GridSection& s : sections)
      for (const PhotoPreview& p : s.Previews)
        if (p.PhotoID == photo) return &p;
    ADD_FAILURE() << "no preview of photo " << photo;
    return nullptr;
  }
  // "folder|title|count|n previews" per section.
  static std::vector<std::string> Shape(const std::vector<GridSection>& sections) {
    std::vector<std::string> out;
    for (const GridSection& s : sections)
      out.push_back(s.Folder.str() + "|" + s.Title + "|" + std::to_string(s.Count) + "|" +
                    std::to_string(s.Previews.size()));
    return out;
  }

  testing::BrowseLibrary b_;
  std::shared_ptr<CountingEnsure> ensure_;
  GridPresenter presenter_;
};

TEST_F(GridPresenterTest, CaptionsAppearOnlyWhenPhotosComeFromSeveralFolders) {
  const int64_t album = b_.Album("Summer");
  b_.Photo(album, "a.jpg");
  b_.Photo(album, "b.jpg");
  EXPECT_EQ(Shape(Sections(album, "")), std::vector<std::string>{"||2|2"});

  b_.Photo(album, "2020/beach/c.jpg");
  // Subfolders come first in the photo order, the root's photos last.
  EXPECT_EQ(Shape(Sections(album, "")), (std::vector<std::string>{"2020/beach|2020 / beach|1|1", "|Summer|2|2"}));

  // A folder without photos of its own but a subfolder with some.
  EXPECT_EQ(Shape(Sections(album, "2020")), std::vector<std::string>{"2020/beach|2020 / beach|1|1"});
  // The subfolder alone: one folder, no captions.
  EXPECT_EQ(Shape(Sections(album, "2020/beach")), std::vector<std::string>{"2020/beach||1|1"});
  // A sibling sharing the text is not part of the subtree.
  b_.Photo(album, "2020 trip/d.jpg");
  EXPECT_EQ(Shape(Sections(album, "2020")), std::vector<std::string>{"2020/beach|2020 / beach|1|1"});
}

// The first sections are the start of Sections: the first photos in the
// photo order even where it is not the order of the folder names' bytes ("a
// b" after "a/x", subfolders before their parent, the root last), in their
// sections, the last one cut short where the photos asked for end; below a
// folder too. Under a filter they are a start of the filtered sections.
TEST_F(GridPresenterTest, FirstSectionsAreTheStartOfTheSections) {
  const int64_t album = b_.Album("Summer");
  for (const char* rel : {"root1.jpg", "root2.jpg", "a/1.jpg", "a/2.jpg", "a/x/1.jpg", "a b/1.jpg", "a b/2.jpg",
                          "a b/3.jpg", "b/1.jpg", "a/x/y/1.jpg"}) {
    b_.Photo(album, rel);
  }
  b_.Face(b_.Photo(album, "b/2.jpg"), false);
  // "folder|title|count" of each preview's section, then its photo.
  auto flat = [](const std::vector<GridSection>& sections) {
    std::vector<std::string> out;
    for (const GridSection& s : sections)
      for (const PhotoPreview& p : s.Previews)
        out.push_back(s.Folder.str() + "|" + s.Title + "|" + std::to_string(s.Count) + "|" + std::to_string(p.PhotoID));
    return out;
  };
  struct Case {
    const char* folder;
    consts::FacesFilter filter;
    int photos;
  };
  const Case cases[] = {
      {"", consts::kFacesFilterAll, 1},      {"", consts::kFacesFilterAll, 2},       {"", consts::kFacesFilterAll, 5},
      {"", consts::kFacesFilterAll, 7},      {"", consts::kFacesFilterAll, 99},      {"a", consts::kFacesFilterAll, 3},
      {"a", consts::kFacesFilterAll, 9},     {"", consts::kFacesFilterUnnamed, 1},  {"", consts::kFacesFilterUnnamed, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " " + std::string(c.filter) + " " + std::to_string(c.photos));
    const std::vector<std::string> all = flat(Sections(album, c.folder, c.filter));
    Result<std::vector<GridSection>> first = presenter_.FirstSections(Context(), album, RelPath(c.folder), c.filter,
                                                                      c.photos);
    ASSERT_TRUE(first.ok()) << first.error().Message();
    const std::vector<std::string> got = flat(*first);
    size_t want = std::min(all.size(), static_cast<size_t>(c.photos));
    if (c.filter != consts::kFacesFilterAll) want = std::min(want, got.size());
    EXPECT_EQ(got, std::vector<std::string>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(want)));
    // The first screen: the header, and these sections only when the node
    // shows more photos than asked for.
    Result<GridFirstScreen> screen = presenter_.FirstScreen(Context(), album, RelPath(c.folder), c.filter, c.photos);
    Result<GridHeader> header = presenter_.Header(Context(), album, RelPath(c.folder), c.filter);
    ASSERT_TRUE(screen.ok() && header.ok());
    EXPECT_EQ(screen->Header.ShownCount, header->ShownCount);
    EXPECT_EQ(screen->Header.PhotoCount, header->PhotoCount);
    EXPECT_EQ(screen->Header.Path, header->Path);
    EXPECT_EQ(flat(screen->Sections), header->ShownCount > c.photos ? got : std::vector<std::string>{});
  }
}

TEST_F(GridPresenterTest, HeaderCountsTheWholeSubtreeWhateverTheFilter) {
  const int64_t album = b_.Album("Summer");
  const int64_t unnamed = b_.Photo(album, "2020/a.jpg");
  b_.Face(unnamed, false);
  const int64_t named = b_.Photo(album, "2020/b.jpg");
  b_.Face(named, true);
  const int64_t gone = b_.Photo(album, "2020/c.jpg", {.missing = true});
  b_.Face(gone, false);
  b_.Photo(album, "2020/d.jpg");  // scanned, no faces
  b_.Photo(album, "2020/e.jpg", {.faces_scanned = false});
  b_.Photo(album, "2021/x.jpg", {.missing = true});
  b_.Photo(album, "2020x/y.jpg");

  struct Case {
    const char* folder;
    consts::FacesFilter filter;
    std::string path;
    int photos, missing, shown;
  };
  const Case cases[] = {
      {"", consts::kFacesFilterAll, "Summer", 7, 2, 7},
      {"2020", consts::kFacesFilterAll, "Summer / 2020", 5, 1, 5},
      {"2020", consts::kFacesFilterUnnamed, "Summer / 2020", 5, 1, 2},
      {"2020", consts::kFacesFilterFaceless, "Summer / 2020", 5, 1, 1},
      {"2021", consts::kFacesFilterUnnamed, "Summer / 2021", 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " " + std::string(c.filter));
    Result<GridHeader> h = presenter_.Header(Context(), album, RelPath(c.folder), c.filter);
    ASSERT_TRUE(h.ok()) << h.error().Message();
    EXPECT_EQ(h->Album.ID, album);
    EXPECT_EQ(h->Path, c.path);
    EXPECT_EQ(h->Faces, c.filter);
    EXPECT_EQ(h->PhotoCount, c.photos);
    EXPECT_EQ(h->MissingCount, c.missing);
    EXPECT_EQ(h->ShownCount, c.shown);
  }

  // Under the filter, each section's Count still counts every row of its folder.
  EXPECT_EQ(Shape(Sections(album, "2020", consts::kFacesFilterUnnamed)), std::vector<std::string>{"2020||5|2"});
}

TEST_F(GridPresenterTest, PreviewsCarryFacesBadgesAndTheDragItem) {
  const int64_t album = b_.Album("A");
  const int64_t all_named = b_.Photo(album, "p/1.jpg");
  for (int i = 0; i < 3; ++i) b_.Face(all_named, true);
  const int64_t two_named = b_.Photo(album, "p/2.jpg");
  b_.Face(two_named, true);
  b_.Face(two_named, true);
  b_.Face(two_named, false);
  const int64_t unscanned = b_.Photo(album, "p/3.jpg", {.faces_scanned = false});
  const int64_t missing = b_.Photo(album, "p/4.jpg", {.missing = true, .faces_scanned = false});
  b_.Face(missing, false);
  const int64_t faceless = b_.Photo(album, "p/5.jpg");

  std::vector<GridSection> sections = Sections(album, "");
  struct Case {
    int64_t photo;
    int total, named, unnamed;
    bool scanned, missing;
    TileBadge badge;
  };
  const Case cases[] = {
      {all_named, 3, 3, 0, true, false, TileBadgeNone},
      {two_named, 3, 2, 1, true, false, TileBadgeUnnamed},
      {unscanned, 0, 0, 0, false, false, TileBadgeSearching},
      {missing, 1, 0, 1, false, true, TileBadgeNone},
      {faceless, 0, 0, 0, true, false, TileBadgeNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.photo);
    const PhotoPreview* p = Find(sections, c.photo);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->FacesTotal, c.total);
    EXPECT_EQ(p->FacesNamed, c.named);
    EXPECT_EQ(p->FacesUnnamed(), c.unnamed);
    EXPECT_EQ(p->FacesScanned, c.scanned);
    EXPECT_EQ(p->Missing, c.missing);
    EXPECT_EQ(p->Badge, c.badge);
    // No thumbnails exist yet: only the missing photo needs no warm-up.
    EXPECT_EQ(p->Src, "");
    EXPECT_EQ(p->Cached, c.missing);
    EXPECT_EQ(p->Folder, RelPath("p"));
    EXPECT_EQ(p->Item.Kind, models::LibraryItemPhoto);
    EXPECT_EQ(p->Item.AlbumID, album);
    EXPECT_EQ(p->Item.PhotoID, c.photo);
    EXPECT_EQ(p->Item.FolderID, 0);
    EXPECT_EQ(p->Item.RelPath.Folder(), RelPath("p"));
  }
  EXPECT_EQ(Find(sections, faceless)->Filename, "5.jpg");
}

TEST_F(GridPresenterTest, WarmMakesThumbnailsAndRemembersPhotosThatCannotBeRendered) {
  const int64_t album = b_.Album("A");
  const int64_t good = PhotoOnDisk(album, "a/good.jpg");
  const int64_t broken = BrokenPhoto(album, "a/broken.jpg");
  const int64_t missing = b_.Photo(album, "a/missing.jpg", {.missing = true});

  // Each thumbnail written is told as it is made, so the grid can show it
  // before the warm-up ends; a photo that cannot be rendered is not.
  std::vector<std::pair<int64_t, std::string>> made;
  WarmResult first = presenter_.Warm(Context(), album, RelPath(), consts::kFacesFilterAll,
                                     [&](int64_t photo_id, const std::string& src) { made.emplace_back(photo_id, src); });
  EXPECT_FALSE(first.Err) << first.Err.Message();
  EXPECT_TRUE(first.Wrote);
  EXPECT_EQ(ensure_->calls.load(), 2);  // the missing photo is never tried

  std::vector<GridSection> sections = Sections(album, "");
  const PhotoPreview* g = Find(sections, good);
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(g->Cached);
  EXPECT_TRUE(std::filesystem::is_regular_file(g->Src)) << g->Src;
  EXPECT_TRUE(g->Src.rfind(b_.thumbs_dir().string(), 0) == 0);
  EXPECT_EQ(made, (std::vector<std::pair<int64_t, std::string>>{{good, g->Src}}));
  const PhotoPreview* bad = Find(sections, broken);
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(bad->Src, "");
  EXPECT_TRUE(bad->Cached);
  EXPECT_TRUE(Find(sections, missing)->Cached);

  // Nothing is left to make: the broken photo is skipped, the good one found.
  WarmResult second = presenter_.Warm(Context(), album, RelPath(), consts::kFacesFilterAll);
  EXPECT_FALSE(second.Err);
  EXPECT_FALSE(second.Wrote);
  EXPECT_EQ(ensure_->calls.load(), 2);

  // Forgetting the album's failures lets the broken photo be tried again.
  ASSERT_FALSE(presenter_.ForgetFailures(Context(), album));
  EXPECT_FALSE(Find(Sections(album, ""), broken)->Cached);
  WarmResult third = presenter_.Warm(Context(), album, RelPath(), consts::kFacesFilterAll);
  EXPECT_FALSE(third.Err);
  EXPECT_FALSE(third.Wrote);
  EXPECT_EQ(ensure_->calls.load(), 3);
}

TEST_F(GridPresenterTest, ForgetFailuresTouchesOnlyTheGivenAlbum) {
  const int64_t a = b_.Album("A");
  const int64_t other = b_.Album("B");
  const int64_t broken_a = BrokenPhoto(a, "x.jpg");
  const int64_t broken_b = BrokenPhoto(other, "y.jpg");
  EXPECT_FALSE(presenter_.Warm(Context(), a, RelPath(), consts::kFacesFilterAll).Err);
  EXPECT_FALSE(presenter_.Warm(Context(), other, RelPath(), consts::kFacesFilterAll).Err);
  ASSERT_FALSE(presenter_.ForgetFailures(Context(), a));
  EXPECT_FALSE(Find(Sections(a, ""), broken_a)->Cached);
  EXPECT_TRUE(Find(Sections(other, ""), broken_b)->Cached);
}

TEST_F(GridPresenterTest, WarmFollowsTheFilterAndTheFolder) {
  const int64_t album = b_.Album("A");
  const int64_t with_face = PhotoOnDisk(album, "f/a.jpg");
  b_.Face(with_face, false);
  PhotoOnDisk(album, "f/b.jpg");
  PhotoOnDisk(album, "g/c.jpg");
  WarmResult r = presenter_.Warm(Context(), album, RelPath("f"), consts::kFacesFilterUnnamed);
  EXPECT_FALSE(r.Err);
  EXPECT_TRUE(r.Wrote);
  EXPECT_EQ(ensure_->calls.load(), 1);
  EXPECT_NE(Find(Sections(album, ""), with_face)->Src, "");
}

TEST_F(GridPresenterTest, CancellingTheWarmUpStopsBeforeTheNextPhoto) {
  struct Case {
    const char* name;
    int cancel_on;      // ensure call that cancels; 0 = cancelled before the start
    bool want_wrote;
    int want_calls;
  };
  const Case cases[] = {
      {"before the first photo", 0, false, 0},
      // The generation that saw the cancellation is not counted ...
      {"during the first photo", 1, false, 1},
      // ... but one finished before it is.
      {"during the second photo", 2, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::BrowseLibrary lib;
    auto ensure = std::make_shared<CountingEnsure>(lib.ensure_thumb);
    GridPresenter presenter(lib.albums, lib.photos, lib.lib.faces, lib.state, lib.read_thumb, ensure);
    const int64_t album = lib.Album("A");
    std::vector<std::string> paths;
    for (const char* rel : {"a/1.jpg", "a/2.jpg", "a/3.jpg"}) {
      const std::filesystem::path path = std::filesystem::path(lib.AlbumPath(album)) / rel;
      std::filesystem::create_directories(path.parent_path());
      ASSERT_FALSE(lib.fs->WriteBytes(path.string(), testing::Encode(testing::GradientImage(32, 32), "jpeg")));
      lib.Photo(album, rel);
    }
    auto [ctx, cancel] = Context().WithCancel();
    if (c.cancel_on == 0) cancel();
    ensure->cancel_on = c.cancel_on;
    ensure->cancel = cancel;

    // Run as the grid runs it: on a background task that the owner joins.
    WarmResult r;
    {
      lib::BackgroundTasks tasks;
      ASSERT_TRUE(tasks.Start([&] { r = presenter.Warm(ctx, album, RelPath(), consts::kFacesFilterAll); }));
      tasks.Close();
    }
    EXPECT_TRUE(errors::Is(r.Err, context_errors::ErrCanceled)) << r.Err.Message();
    EXPECT_EQ(r.Wrote, c.want_wrote);
    EXPECT_EQ(ensure->calls.load(), c.want_calls);
    // A photo cut short by the cancellation is not marked unrenderable.
    Result<std::vector<GridSection>> sections =
        presenter.Sections(Context(), album, RelPath(), consts::kFacesFilterAll);
    ASSERT_TRUE(sections.ok());
    int made = 0;
    for (const GridSection& s : *sections) {
      for (const PhotoPreview& p : s.Previews) {
        EXPECT_EQ(p.Cached, !p.Src.empty()) << p.Filename;
        made += p.Src.empty() ? 0 : 1;
      }
    }
    // Nothing past the photo that saw the cancellation was generated.
    EXPECT_EQ(made, c.want_calls);
  }
}

TEST_F(GridPresenterTest, TileSizeFallsBackToTheDefault) {
  struct Case {
    const char* name;
    const char* stored;  // nullptr: no row
    int want;
  };
  const Case cases[] = {
      {"no row", nullptr, 220}, {"small", "160", 160}, {"large", "300", 300}, {"not in the table", "250", 220},
      {"not a number", "big", 220}, {"trailing text", "160px", 220}, {"negative", "-160", 220},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(b_.state->Set(Context(), kTileSizeKey, c.stored ? c.stored : ""));
    EXPECT_EQ(presenter_.TileSize(Context()), c.want);
  }
}

TEST_F(GridPresenterTest, SetTileSizeStoresOnlySizesOfTheTable) {
  ASSERT_FALSE(presenter_.SetTileSize(Context(), 300));
  EXPECT_EQ(presenter_.TileSize(Context()), 300);
  Error err = presenter_.SetTileSize(Context(), 250);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "tile size 250 is not one of [160 220 300]");
  Result<repositories::AppStateValue> stored = b_.state->Get(Context(), kTileSizeKey);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->value, "300");
}

TEST_F(GridPresenterTest, UnknownAlbumIsAnError) {
  EXPECT_TRUE(errors::Is(presenter_.Header(Context(), 42, RelPath(), consts::kFacesFilterAll).error(),
                         consts::ErrNotFound));
  EXPECT_TRUE(errors::Is(presenter_.Sections(Context(), 42, RelPath(), consts::kFacesFilterAll).error(),
                         consts::ErrNotFound));
}

}  // namespace
}  // namespace hollvane::widgets::photo_grid
