/*
 * Tests the add-album flow against a fake chooser and a fake registration, and the real folder
 * chooser against a temporary folder tree. Background tasks are held until a test calls Finish,
 * which lets it look at the state between a request and its result. The flow tests play the
 * chooser's part by calling the stored callback themselves. The chooser tests use clicks and keys
 * through the headless harness as well as direct calls, and collect what the chooser hands back in
 * results_.
 */
#include "services/desktop/features/add_album/add_album.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>

#include "core/data/adapters/fs/fs_adapter_impl.h"
#include "core/data/consts/typed_errors.h"
#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/fonts.h"
#include "services/desktop/shared/ui/i18n/embedded_translations.h"
#include "services/desktop/shared/ui/theme.h"
#include "testing/temp_dir.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::features::add_album {
namespace {

// Records the folder before answering, so refused attempts are counted too. While err is set it
// refuses every call with that error.
class FakeRegister final : public usecases::IAlbumRegisterUseCase {
 public:
  Result<models::AlbumInfo> Execute(const Context&, const std::string& folder) override {
    folders.push_back(folder);
    if (err) return err;
    models::AlbumInfo album;
    album.ID = 5;
    album.Path = folder;
    return album;
  }
  Error err;
  std::vector<std::string> folders;
};

// Opens nothing: it keeps the callback, and the test calls done with the answer a user would have
// given.
class FakeChooser final : public IFolderChooser {
 public:
  void Open(std::string title, float, float, ChooserDone d) override {
    ++opens;
    last_title = std::move(title);
    done = std::move(d);
  }
  int opens = 0;
  std::string last_title;
  ChooserDone done;
};

class Fixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::UseEnglishTexts();
  }
  void SetUp() override {
    // From here on background tasks wait for RunAll instead of running by themselves; TearDown
    // ends this.
    held_.emplace();
  }
  void TearDown() override { held_.reset(); }
  // The order matters: the held tasks run first and post their results, the loop then delivers
  // those posts without moving the clock, and two frames draw the outcome.
  void Finish() {
    held_->RunAll();
    h_.Loop().Advance(std::chrono::milliseconds(0));
    h_.Frames(2);
  }

  testing::KitHarness h_{ImVec2(1200, 800)};
  std::optional<testing::HeldBackgroundTasks> held_;
};

class AddAlbumFlow : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    // The null logger is allowed, as Ask checks for it before writing.
    feature_ = NewAddAlbum(NewAddAlbumPresenter(register_), &h_.Canvas(), chooser_, nullptr);
    feature_->OnAdded = [this](const models::AlbumInfo& a) { added_.push_back(a.Path); };
  }
  std::shared_ptr<FakeRegister> register_ = std::make_shared<FakeRegister>();
  std::shared_ptr<FakeChooser> chooser_ = std::make_shared<FakeChooser>();
  std::shared_ptr<AddAlbum> feature_;
  std::vector<std::string> added_;
};

TEST_F(AddAlbumFlow, ChosenFolderIsRegisteredInTheBackgroundAndReported) {
  feature_->Ask();
  ASSERT_EQ(chooser_->opens, 1);
  EXPECT_EQ(chooser_->last_title, "Choose the album folder");
  chooser_->done(std::optional<std::string>("/home/u/Photos"));
  EXPECT_TRUE(feature_->Registering());
  // The task is still held at this point, so a folder recorded here could only come from a direct
  // call.
  EXPECT_TRUE(register_->folders.empty()) << "the registration must not run on the UI thread";
  feature_->Ask();
  EXPECT_EQ(chooser_->opens, 1) << "no second chooser while registering";
  Finish();
  EXPECT_FALSE(feature_->Registering());
  EXPECT_EQ(added_, (std::vector<std::string>{"/home/u/Photos"}));
  EXPECT_EQ(feature_->Refusal(), nullptr);
}

TEST_F(AddAlbumFlow, RefusalsShowTheExplainingDialog) {
  struct Case {
    Error err;
    std::string title;
  } cases[] = {
      {errors::Make(consts::AlbumNestingError{consts::Nesting::kInside, "Trips", "/home/u/Photos"}), "Not allowed"},
      {usecases::NotDirectoryError("/home/u/gone"), "Folder unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    register_->err = c.err;
    feature_->Ask();
    chooser_->done(std::optional<std::string>("/home/u/gone"));
    Finish();
    EXPECT_TRUE(added_.empty());
    ASSERT_NE(feature_->Refusal(), nullptr);
    EXPECT_TRUE(feature_->Refusal()->Visible());
    EXPECT_EQ(feature_->Refusal()->Title(), c.title);
    // Closed so that the Visible check of the next case cannot be met by this dialog.
    feature_->Refusal()->Hide();
  }
}

TEST_F(AddAlbumFlow, ClosingTheChooserDoesNothing) {
  feature_->Ask();
  // A success holding no path is how the chooser reports being closed, as opposed to an error.
  chooser_->done(std::optional<std::string>());
  Finish();
  EXPECT_TRUE(register_->folders.empty());
  EXPECT_TRUE(added_.empty());
  EXPECT_EQ(feature_->Refusal(), nullptr);
}

TEST_F(AddAlbumFlow, ScanningDisablesTheButtonAndDrivesTheRing) {
  feature_->SetScanProgress(true, 0);
  EXPECT_TRUE(feature_->Ring().Preparing());
  feature_->Ask();
  EXPECT_EQ(chooser_->opens, 0);
  feature_->SetScanProgress(true, 0.4);
  EXPECT_FALSE(feature_->Ring().Preparing());
  EXPECT_DOUBLE_EQ(feature_->Ring().Value(), 0.4);
  h_.Content = [this] { feature_->Button(); };
  // Drawn once as the busy pill before any idle button, so also with no idle size recorded yet.
  h_.Frames(2);
  // With scanning false the 1 does not reach the ring; the call only frees the button, which the
  // next Ask confirms.
  feature_->SetScanProgress(false, 1);
  h_.Frames(2);
  feature_->Ask();
  EXPECT_EQ(chooser_->opens, 1);
}

// Whether the last frame drew the named icon at that edge (its atlas image's
// corner appears among the vertices).
bool AddAlbumDrewIcon(std::string_view name, float edge) {
  const ui::IconImage* img = ui::CurrentFontBook()->Icons().Find(name, edge);
  if (img == nullptr) return false;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l) {
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
      // Exact comparison of the floats is meant: the vertex carries the image's own corner
      // coordinates, not values computed anew.
      if (v.uv.x == img->uv0.x && v.uv.y == img->uv0.y) return true;
    }
  }
  return false;
}

TEST_F(AddAlbumFlow, TheButtonCarriesThePlusIconBeforeItsText) {
  h_.Content = [this] { feature_->Button(); };
  h_.Frames(2);
  EXPECT_TRUE(AddAlbumDrewIcon("add", ui::AppTheme().Size("iconInline"))) << "\"+ Album\"";
  // Tapping it on its icon (it stands at the window's top left corner)
  // opens the chooser.
  h_.Click(ImVec2(12, 12));
  EXPECT_EQ(chooser_->opens, 1);
}

class Chooser : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    // Gives the root two folders, one with two subfolders and one empty, so each level has a
    // listing that can be told apart.
    for (auto rel : {"Photos/2019", "Photos/2020", "Other"}) std::filesystem::create_directories(dir_.path() / rel);
    chooser_ = NewFolderChooser(std::make_shared<adapters::FsAdapter>(), &h_.Canvas(), dir_.str());
    // The page behind the chooser is left empty, so clicks can only meet the dialog.
    h_.Content = [] {};
  }
  // Returns with the first listing loaded and drawn, or with the error already in results_.
  void Open() {
    chooser_->Open("Choose", 800, 560, [this](Result<std::optional<std::string>> r) { results_.push_back(r); });
    Finish();
  }
  testing::TempDir dir_;
  std::shared_ptr<FolderChooser> chooser_;
  std::vector<Result<std::optional<std::string>>> results_;
};

TEST_F(Chooser, WalksDownAndUpAndHandsBackTheChosenFolder) {
  Open();
  ASSERT_TRUE(chooser_->Level().has_value());
  EXPECT_EQ(chooser_->Level()->Folders, (std::vector<std::string>{"Other", "Photos"}));
  chooser_->Enter("Photos");
  Finish();
  EXPECT_EQ(chooser_->Level()->Folders, (std::vector<std::string>{"2019", "2020"}));
  chooser_->Enter("2020");
  Finish();
  // Goes from 2020 back to Photos. Nothing is selected there, so Choose hands back Photos itself.
  chooser_->Up();
  Finish();
  EXPECT_EQ(chooser_->Level()->Folders, (std::vector<std::string>{"2019", "2020"}));
  chooser_->Choose();
  ASSERT_EQ(results_.size(), 1u);
  ASSERT_TRUE(results_[0].ok());
  EXPECT_EQ(*results_[0].value(), *adapters::FsAdapter().Normalize(dir_.str() + "/Photos"));
  EXPECT_FALSE(chooser_->Dialog().Visible());
}

// A click only selects. Both clicks of a double-click fall on the listing
// they opened from, however fast the next listing arrives: the second one,
// pressed and released over the spot where the new listing shows another
// row, neither opens nor selects that row.
TEST_F(Chooser, AClickSelectsAndADoubleClickOpensOneLevelOnly) {
  Open();
  const std::string root = chooser_->Level()->Path;
  const ImVec2 photos = chooser_->RowCentre("Photos");
  // Makes sure the row was really found on screen before its position is clicked.
  ASSERT_GT(photos.y, 0);
  h_.Click(photos);
  Finish();
  // A second round gives a folder opened by mistake the time to load and show, so the check below
  // would notice it.
  Finish();
  EXPECT_EQ(chooser_->Level()->Path, root) << "a single click opened the folder";
  EXPECT_EQ(chooser_->Selected(), "Photos");

  // No Wait separates this press from the click above at the same point, which is what makes it
  // the second click of a pair.
  h_.Press(photos);  // the double-click
  Finish();
  Finish();  // the listing of Photos is shown while the button is still down
  h_.Release(photos);
  Finish();
  Finish();
  ASSERT_EQ(chooser_->Level()->Path, *adapters::FsAdapter().Normalize(root + "/Photos"));
  EXPECT_EQ(chooser_->Level()->Folders, (std::vector<std::string>{"2019", "2020"}));
  EXPECT_EQ(chooser_->Selected(), "") << "the double-click's release selected a row of the new listing";

  // A new click there, well after the double-click, selects as usual.
  h_.Wait(std::chrono::seconds(1));
  h_.Click(chooser_->RowCentre("2020"));
  EXPECT_EQ(chooser_->Selected(), "2020");
}

// Return opens the selected folder; OK hands back the selected folder, or
// the one shown when nothing is selected.
TEST_F(Chooser, ReturnOpensTheSelectionAndOkChoosesIt) {
  const std::string root = *adapters::FsAdapter().Normalize(dir_.str());
  // In {"Photos", "2019"} Photos is clicked and opened with Return, then 2019 is clicked and only
  // selected, so OK gives "/Photos/2019". An empty name means no click in that listing.
  struct Case {
    const char* name;
    std::vector<std::string> clicks;  // rows clicked, one listing each, then Return after all but the last
    std::string chosen;               // below the root
  };
  const Case cases[] = {
      {"nothing selected", {}, ""},
      {"a row selected", {"Other"}, "/Other"},
      {"opened with Return, then a row selected", {"Photos", "2019"}, "/Photos/2019"},
      {"opened with Return, nothing selected", {"Photos", ""}, "/Photos"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    results_.clear();
    // Each case opens the chooser anew and starts from the root, whatever folder the case before
    // ended in.
    Open();
    for (size_t i = 0; i < c.clicks.size(); ++i) {
      if (!c.clicks[i].empty()) {
        h_.Wait(std::chrono::seconds(1));  // no double-click with the last one
        h_.Click(chooser_->RowCentre(c.clicks[i]));
        ASSERT_EQ(chooser_->Selected(), c.clicks[i]);
      }
      if (i + 1 < c.clicks.size()) {
        h_.Tap(testing::HeadlessUi::kEnterKey);
        Finish();
        Finish();
      }
    }
    chooser_->Choose();
    ASSERT_EQ(results_.size(), 1u);
    ASSERT_TRUE(results_[0].ok());
    EXPECT_EQ(*results_[0].value(), root + c.chosen);
  }
}

TEST_F(Chooser, OnlyListedNamesCanBeEntered) {
  Open();
  const auto before = chooser_->Level()->Path;
  // "Photos/2019" does exist below the root, yet it is refused because it is not a name in the
  // current listing; ".." must not serve as a way up either.
  for (const std::string name : {"..", "/", "Photos/2019", "missing"}) {
    SCOPED_TRACE(name);
    chooser_->Enter(name);
    Finish();
    EXPECT_EQ(chooser_->Level()->Path, before);
  }
}

TEST_F(Chooser, DismissGivesNoFolderAndAStartThatCannotBeListedIsAnError) {
  Open();
  // Escape has to answer the callback, once, with a success that holds no folder.
  chooser_->Dialog().Escape();
  ASSERT_EQ(results_.size(), 1u);
  ASSERT_TRUE(results_[0].ok());
  EXPECT_FALSE(results_[0].value().has_value());

  // A relative start has no listing to show, so the error goes to the callback and no dialog stays
  // open.
  chooser_ = NewFolderChooser(std::make_shared<adapters::FsAdapter>(), &h_.Canvas(), "not/absolute");
  Open();
  ASSERT_EQ(results_.size(), 2u);
  EXPECT_FALSE(results_[1].ok());
  EXPECT_FALSE(chooser_->Dialog().Visible());
}

// A start that does not exist yet (a destination still to be made, an
// album that moved away) opens at the nearest folder above it.
TEST_F(Chooser, AMissingStartOpensAtTheNearestFolderThatExists) {
  for (const std::string start : {"/Photos/2021/summer", "/Other/file.jpg/inside"}) {
    SCOPED_TRACE(start);
    // The second start passes through a file, which exists but cannot be listed, so the search
    // upwards has to go past it to Other.
    std::ofstream(dir_.str() + "/Other/file.jpg") << "a file, not a folder";
    chooser_ = NewFolderChooser(std::make_shared<adapters::FsAdapter>(), &h_.Canvas(), dir_.str() + start);
    Open();
    ASSERT_TRUE(results_.empty());
    ASSERT_TRUE(chooser_->Level().has_value());
    // Takes the first part of the start: for "/Photos/2021/summer" the second slash is at 7, so
    // six characters from position 1 give "Photos".
    const std::string parent = start.substr(1, start.find('/', 1) - 1);
    EXPECT_EQ(chooser_->Level()->Path, *adapters::FsAdapter().Normalize(dir_.str() + "/" + parent));
    EXPECT_TRUE(chooser_->Dialog().Visible());
    chooser_->Cancel();
    // Cancel has just reported a result; without this the next pass would fail its check that
    // results_ is empty.
    results_.clear();
  }
}

// Unlike a start that cannot be listed, a failed step down is not reported to the callback. The
// old listing stays as it was and so still names the removed folder.
TEST_F(Chooser, AVanishedSubfolderKeepsTheCurrentListing) {
  Open();
  std::filesystem::remove_all(dir_.path() / "Other");
  chooser_->Enter("Other");
  Finish();
  EXPECT_TRUE(results_.empty());
  EXPECT_EQ(chooser_->Level()->Folders, (std::vector<std::string>{"Other", "Photos"}));
  EXPECT_TRUE(chooser_->Dialog().Visible());
}

}  // namespace
}  // namespace hollvane::features::add_album
