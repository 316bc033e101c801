// The album browser page on the program's real services: a migrated SQLite
// file and real album folders with small JPEGs in a temp folder, the app's
// container and its start-up record, and the page drawn headless on a UI
// loop with a hand-moved clock. Background work started through
// lib::StartInBackground is recorded and run on the test thread by Settle,
// so every result reaches the page in a known order. Header-only; tests
// that include it link the app layer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/data/adapters/image_adapter.h"
#include "services/desktop/app/container.h"
#include "services/desktop/app/migrations/runner.h"
#include "services/desktop/app/startup_deps.h"
#include "services/desktop/app/window.h"
#include "services/desktop/pages/album_browser/album_browser.h"
#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/translate.h"
#include "testing/app_container.h"
#include "testing/db_fixtures.h"
#include "testing/image_fixtures.h"
#include "testing/library_fixtures.h"
#include "testing/temp_dir.h"
#include "testing/texture_uploaders.h"
#include "testing/ui_texts.h"
#include "testing/ui_kit_harness.h"

namespace hollvane::testing {

// Hands out the folders a test queued, one per Open; nothing once empty.
// A deferred one waits for Answer, as the real dialog waits for the user.
class QueuedFolderChooser final : public features::add_album::IFolderChooser {
 public:
  void Open(std::string, float, float, features::add_album::ChooserDone done) override {
    ++opened;
    if (deferred) {
      pending = std::move(done);
      return;
    }
    std::optional<std::string> next;
    if (!queue.empty()) {
      next = queue.front();
      queue.pop_front();
    }
    done(next);
  }
  void Answer(std::optional<std::string> folder) {
    features::add_album::ChooserDone done = std::move(pending);
    pending = nullptr;
    if (done) done(std::move(folder));
  }
  std::deque<std::string> queue;
  int opened = 0;
  bool deferred = false;
  features::add_album::ChooserDone pending;
};

struct AlbumBrowserOptions {
  bool with_move = true;
  ImVec2 display{1100, 700};
  // Each chooser the page asks for is a new deferred one that only the page
  // holds, as the program's own are.
  bool fresh_choosers = false;
};

class AlbumBrowserWorld {
 public:
  using Page = pages::album_browser::AlbumBrowser;

  explicit AlbumBrowserWorld(AlbumBrowserOptions options = {})
      : h_(options.display), display_(options.display) {
    UseEnglishTexts();
    MigratedContainer app = NewMigratedContainer(dir_.path() / "library.db", log_);
    container_ = std::move(app.container);
    db_ = std::move(app.db);
    rows_ = std::make_unique<LibraryRows>(*db_);
    deps_ = app::NewBuildDeps(*container_)(Context::Background());
    tasks_.clear();  // the keyring clean-up of old versions: no keyring here

    pages::album_browser::AlbumBrowserDeps page_deps = app::AlbumBrowserDepsOf(deps_);
    if (!options.with_move) page_deps.Move = nullptr;
    pages::album_browser::AlbumBrowserHost host;
    host.Window = &h_.Canvas();
    host.Thumbs = std::make_unique<widgets::photo_grid::ThumbCache>(
        widgets::photo_grid::ThumbCache::FileDecoder(deps_.Images), std::make_shared<NullTextureUploader>(),
        widgets::photo_grid::ThumbCache::kDefaultBudget, [](std::function<void()>) {},
        [](std::function<void()> t) { return ui::RunOnUiThread(std::move(t)); });
    if (options.fresh_choosers) {
      host.Chooser = [this](const std::string&) -> std::shared_ptr<features::add_album::IFolderChooser> {
        auto chooser = std::make_shared<QueuedFolderChooser>();
        chooser->deferred = true;
        last_chooser_ = chooser;
        return chooser;
      };
    } else {
      host.Chooser = [this](const std::string&) { return chooser_; };
    }
    auto uploader = std::make_shared<NullTextureUploader>();
    host.Viewer.Decoder = std::make_shared<widgets::photo_panel::PhotoDecoder>(deps_.Images);
    host.Viewer.Uploader = uploader;
    host.Viewer.Tiles = std::make_unique<widgets::photo_grid::ThumbCache>(
        widgets::photo_grid::ThumbCache::FileDecoder(deps_.Images), uploader,
        widgets::photo_grid::ThumbCache::kDefaultBudget, [](std::function<void()>) {},
        [](std::function<void()> t) { return ui::RunOnUiThread(std::move(t)); });
    page_ = pages::album_browser::New(std::move(page_deps), std::move(host));
    page_->OnMutated = [this] { ++mutated_; };
    page_->Notify = [this](const std::string& text) { notes_.push_back(text); };
    page_->OnLibraryChanging = [this] { ++changing_; };
    page_->SetStatus = [this](const std::string& text, bool busy) { statuses_.push_back({text, busy}); };
    page_->Build();
    h_.Content = [this] { page_->Draw(display_); };
  }

  ~AlbumBrowserWorld() {
    if (page_) {
      page_->Stop();
      page_.reset();
    }
    tasks_.clear();
  }
  AlbumBrowserWorld(const AlbumBrowserWorld&) = delete;
  AlbumBrowserWorld& operator=(const AlbumBrowserWorld&) = delete;

  // A small JPEG at `root`/`rel`, folders made as needed.
  static void Jpeg(const std::filesystem::path& root, const std::string& rel) {
    const std::filesystem::path path = root / rel;
    std::filesystem::create_directories(path.parent_path());
    const Bytes bytes = Encode(GradientImage(32, 24), "jpeg");
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // A folder under the temp folder holding these photos.
  std::filesystem::path AlbumFolder(const std::string& name, const std::vector<std::string>& photos) {
    const std::filesystem::path root = dir_.path() / name;
    std::filesystem::create_directories(root);
    for (const std::string& rel : photos) Jpeg(root, rel);
    return root;
  }

  // Registers the folder through the page's add-album feature (the welcome
  // screen's and the navigator's button) and lets the scan it starts end.
  int64_t AddAlbum(const std::filesystem::path& root) {
    chooser_->queue.push_back(root.string());
    page_->Adder().Ask();
    if (auto fresh = last_chooser_.lock(); fresh && fresh->pending) fresh->Answer(root.string());
    Settle();
    return rows_->Int("SELECT id FROM albums WHERE path = ?", {root.string()});
  }

  // One round: the background work recorded so far and the scans run, then
  // what they posted to the UI thread; returns how much ran.
  int RunRound() {
    int ran = 0;
    while (!tasks_.empty()) {
      std::vector<std::function<void()>> now = std::move(tasks_);
      tasks_.clear();
      for (auto& task : now) {
        task();
        ++ran;
      }
    }
    page_->Scanner().WaitTasks();
    return ran + h_.Loop().Advance(std::chrono::milliseconds(1));
  }
  // Rounds until nothing is left.
  void Settle() {
    for (int round = 0; round < 100; ++round) {
      if (RunRound() == 0 && tasks_.empty()) return;
    }
    ADD_FAILURE() << "the page's background work never settled";
  }
  // Rounds until `done` holds; false when it never does.
  bool SettleUntil(const std::function<bool()>& done) {
    for (int round = 0; round < 100 && !done(); ++round) (void)RunRound();
    return done();
  }
  // Background work recorded and not run yet.
  size_t Queued() const { return tasks_.size(); }

  // A point on the navigator's folder row (right of its chevron), as last
  // drawn; nothing when the row is not shown.
  std::optional<ImVec2> RowPoint(const std::string& folder) const {
    for (const auto& r : page_->Navigator()->Rows()) {
      if (!r.IsAlbum && r.Folder.str() == folder) {
        return ImVec2(r.Rect.min.x + 120, (r.Rect.min.y + r.Rect.max.y) / 2);
      }
    }
    return std::nullopt;
  }
  // The registered folder as a move or deletion item.
  models::LibraryItem FolderItem(int64_t album, const std::string& rel) {
    return {std::string(models::LibraryItemFolder), album, models::RelPath(rel), 0,
            rows_->Int("SELECT id FROM album_subfolders WHERE album_id = ? AND rel_path = ?", {album, rel})};
  }

  Page& page() { return *page_; }
  std::shared_ptr<Page> page_ptr() { return page_; }
  KitHarness& h() { return h_; }
  LibraryRows& rows() { return *rows_; }
  DbTestLog& log() { return log_; }
  const app::Deps& deps() const { return deps_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  QueuedFolderChooser& chooser() { return *chooser_; }
  std::shared_ptr<QueuedFolderChooser> LastFreshChooser() const { return last_chooser_.lock(); }
  int mutated() const { return mutated_; }
  int changing() const { return changing_; }
  const std::vector<std::string>& notes() const { return notes_; }
  const std::vector<std::pair<std::string, bool>>& statuses() const { return statuses_; }
  ImVec2 display() const { return display_; }

 private:
  TempDir dir_;
  DbTestLog log_;
  KitHarness h_;
  ImVec2 display_;
  std::vector<std::function<void()>> tasks_;
  BackgroundStarterSwap starter_{[this](std::function<void()> task) { tasks_.push_back(std::move(task)); }};
  std::unique_ptr<app::Container> container_;
  std::shared_ptr<adapters::SqliteAdapter> db_;
  std::unique_ptr<LibraryRows> rows_;
  app::Deps deps_;
  std::shared_ptr<QueuedFolderChooser> chooser_ = std::make_shared<QueuedFolderChooser>();
  std::weak_ptr<QueuedFolderChooser> last_chooser_;
  std::shared_ptr<Page> page_;
  int mutated_ = 0;
  int changing_ = 0;
  std::vector<std::string> notes_;
  std::vector<std::pair<std::string, bool>> statuses_;
};

}  // namespace hollvane::testing
