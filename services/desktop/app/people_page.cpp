/*
 * Connects the people browser page to the section interface that the shell drives. NewPeoplePage
 * gathers the drawing helpers into a host, takes the page's dependencies from the start-up record
 * and wraps the new page in an adapter. From then on the adapter passes each shell call straight
 * to the page and keeps no state besides its pointer to it.
 */
#include "services/desktop/app/people_page.h"

#include <utility>

#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/ui_loop.h"
#include "services/desktop/widgets/photo_grid/thumb_cache.h"

namespace hollvane::app {
namespace {

// The filmstrip's tiles: 21 thumbnails of 256 pixels fit many times over.
constexpr std::size_t kPeopleFilmstripBudget = 32u << 20;

class PeopleBrowserSection final : public IPeopleSection {
 public:
  explicit PeopleBrowserSection(std::shared_ptr<pages::people_browser::PeopleBrowser> page) : page_(std::move(page)) {}

  // Moves the callbacks into the page's own fields, replacing what was there. They have to be in
  // place before the page is drawn or entered, as it may call them from then on.
  void Build(PeopleSectionCallbacks callbacks) override {
    page_->Notify = std::move(callbacks.Notify);
    page_->OnAlbums = std::move(callbacks.OnAlbums);
    page_->OnPersonSaved = std::move(callbacks.OnPersonSaved);
    page_->OnOpenFolder = std::move(callbacks.OnOpenFolder);
  }
  void Draw(ImVec2 size) override { page_->Draw(size); }
  void Enter() override { page_->Enter(); }
  void Leave() override { page_->Leave(); }
  void Stop() override { page_->Stop(); }
  void Step(int delta) override { page_->Step(delta); }
  void Back() override { page_->Back(); }
  bool PhotoShown() const override { return page_->PhotoShown(); }
  // The page's name for this differs: the dialog in question is its deletion dialog.
  void EscapeDialogs() override { page_->DismissDeletion(); }

 private:
  // Shared ownership: the page lives at least as long as this section.
  std::shared_ptr<pages::people_browser::PeopleBrowser> page_;
};

}  // namespace

// Copied field by field, so a dependency added to the page's Deps keeps its default value until it
// is also assigned here.
pages::people_browser::Deps PeopleBrowserDepsOf(const Deps& deps) {
  pages::people_browser::Deps d;
  d.Albums = deps.Albums;
  d.Fs = deps.Fs;
  d.People = deps.People;
  d.Faces = deps.Faces;
  d.Photos = deps.Photos;
  d.ReadThumb = deps.ReadThumb;
  d.EnsureThumb = deps.EnsureThumb;
  d.RejectGuess = deps.RejectGuess;
  d.Suggest = deps.Suggest;
  d.FaceAssign = deps.FaceAssign;
  d.PersonCreate = deps.PersonCreate;
  d.PersonUpdate = deps.PersonUpdate;
  d.PersonDeletionRead = deps.PersonDeletionRead;
  d.PersonDelete = deps.PersonDelete;
  d.Images = deps.Images;
  d.Log = deps.Log;
  d.FaceSearch = deps.FaceSearch;
  return d;
}

std::shared_ptr<IPeopleSection> PeopleSectionOf(std::shared_ptr<pages::people_browser::PeopleBrowser> page) {
  return std::make_shared<PeopleBrowserSection>(std::move(page));
}

std::shared_ptr<IPeopleSection> NewPeoplePage(ui::OverlayStack* window, const Deps& deps) {
  pages::people_browser::PeopleBrowserHost host;
  // A raw pointer that the host does not own: the overlay stack must outlive the page's use of it.
  host.Window = window;
  // One uploader serves the page, the photo viewer and the filmstrip cache; each shares ownership
  // of it.
  auto uploader = std::make_shared<widgets::photo_grid::GlTextureUploader>();
  host.Uploader = uploader;
  host.Viewer.Decoder = std::make_shared<widgets::photo_panel::PhotoDecoder>(deps.Images);
  host.Viewer.Uploader = uploader;
  host.Viewer.Tiles = std::make_unique<widgets::photo_grid::ThumbCache>(
      widgets::photo_grid::ThumbCache::FileDecoder(deps.Images), uploader, kPeopleFilmstripBudget,
      lib::StartInBackground, ui::RunOnUiThread);
  // The host is moved into the page, so nothing here may use it afterwards.
  return PeopleSectionOf(pages::people_browser::New(PeopleBrowserDepsOf(deps), std::move(host)));
}

}  // namespace hollvane::app
