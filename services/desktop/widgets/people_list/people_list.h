// PeopleList: the People page's left column: a heading with the number of
// people, a search field, the "All" / "No photos" filter and the people as
// rows with an avatar, the full name and a detail line; a spinner during
// the first load, a failure row with Retry, and a message (with an action
// where one helps) when there are no rows.
//
// The rows are virtualised: a frame builds and draws only the rows in view.
// Avatars come from the shared AvatarLoader, which resolves them in batches
// off the UI thread; a finished batch wakes the window, and each avatar is
// uploaded as a texture while its row is in view.
//
// UI thread only. The presenter reloads on a background task started
// through lib::StartInBackground; its result and the loader's batches come
// back through ui::RunOnUiThread and are dropped once the list is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include "core/data/adapters/log/logger_adapter.h"
#include "services/desktop/entities/face/model/face_search.h"
#include "services/desktop/entities/person/model/avatar_loader.h"
#include "services/desktop/shared/ui/clickable.h"
#include "services/desktop/shared/ui/entry.h"
#include "services/desktop/shared/ui/segmented.h"
#include "services/desktop/widgets/people_list/model/people_list_presenter.h"
#include "services/desktop/widgets/photo_grid/thumb_cache.h"

namespace hollvane::widgets::people_list {

// The row's second line: life years and photo count, or "No photos".
std::string PersonRowDetails(const PersonRow& row);

// The message of an empty list, one text a paragraph. With no people while
// faces are off, it says that nobody can be named until faces are turned
// on, and how.
std::vector<std::string> EmptyMessage(Empty kind, const entities::face::FaceSearchNotice& faces);

class PeopleList {
 public:
  static constexpr float kMinWidth = 300;
  static constexpr float kRowHeight = 48;
  static constexpr float kAvatarSize = 32;
  static constexpr float kTextWidth = 217;

  // Renders the presenter's current view once (spinner on until a load).
  PeopleList(std::shared_ptr<PeopleListPresenter> presenter, std::shared_ptr<entities::person::AvatarLoader> avatars,
             std::shared_ptr<adapters::ILoggerAdapter> log, std::shared_ptr<photo_grid::ITextureUploader> uploader);
  ~PeopleList();  // releases the avatar textures
  PeopleList(const PeopleList&) = delete;
  PeopleList& operator=(const PeopleList&) = delete;

  // With the new selection whenever a refresh finds it changed, and after
  // every reload with the selection when there is one.
  std::function<void(int64_t person_id)> OnSelect;
  // The "Go to albums" button of the empty list.
  std::function<void()> OnAlbums;
  // Whether faces are searched in this run, for the empty list's message.
  std::shared_ptr<const entities::face::FaceSearchNotice> FaceSearch = entities::face::NewFaceSearchOfBuild();

  // Reloads the people in the background, then refreshes.
  void Reload();
  void Tap(int64_t person_id);
  // Empties the search field; its change handler runs as for typing.
  void ClearQuery();
  // The view last rendered.
  const PeopleListView& View() const { return view_; }

  // Draws the column at the cursor filling `size` (the available region
  // where a size is 0 or less; at least kMinWidth wide).
  void Draw(ImVec2 size = ImVec2(0, 0));

  // What the last frames showed, for tests.
  ui::Entry& SearchField() { return *entry_; }
  ui::Segmented& FilterControl() { return *filter_; }
  bool Spinning() const { return spinning_; }
  const std::string& Heading() const { return heading_; }
  // The row clickable of a person drawn in the last frame, or null.
  ui::Clickable* RowOf(int64_t person_id) const;
  // Persons whose rows the last frame drew, in order.
  std::vector<int64_t> DrawnRows() const;
  // Where the last frame drew the empty state's button and the Retry
  // button (absolute); empty when it drew none.
  ui::TargetRect EmptyActionRect() const { return empty_action_; }
  ui::TargetRect RetryRect() const { return retry_; }
  // Avatars uploaded as textures now.
  std::size_t AvatarTextures() const { return textures_.size(); }

 private:
  struct RowWidget {
    const PersonRow* row = nullptr;  // into view_.Rows; rebuilt with the view
    std::unique_ptr<ui::Clickable> click;
  };
  struct AvatarTexture {
    entities::person::Avatar image;
    ImTextureID texture = nullptr;
    bool used = false;
  };

  void Refresh();
  void DrawHeader();
  void DrawBody(ImVec2 size);
  void DrawEmpty();
  void DrawRows(ImVec2 size);
  void DrawRowContent(const PersonRow& row, bool selected);
  void DrawAvatar(int64_t person_id, float size);
  RowWidget& Bind(std::size_t index);
  void ReleaseUnusedTextures();

  std::shared_ptr<PeopleListPresenter> presenter_;
  std::shared_ptr<entities::person::AvatarLoader> avatars_;
  std::shared_ptr<adapters::ILoggerAdapter> log_;
  std::shared_ptr<photo_grid::ITextureUploader> uploader_;

  std::shared_ptr<ui::Entry> entry_;
  std::unique_ptr<ui::Segmented> filter_;
  std::unique_ptr<ui::Clickable> clear_;
  bool clear_shown_ = false;
  PeopleListView view_;
  std::string heading_;
  bool spinning_ = true;
  uint64_t reloads_ = 0;  // reloads started; only the newest one's end is applied
  std::map<std::size_t, RowWidget> rows_;  // by row index, the rows in view
  std::map<int64_t, AvatarTexture> textures_;
  ui::TargetRect empty_action_, retry_;
  std::vector<std::function<void()>> deferred_;  // taps, run once the frame is drawn
  // Posted reload results and avatar batches check it, so none reaches a
  // destroyed list.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

std::unique_ptr<PeopleList> NewPeopleList(std::shared_ptr<PeopleListPresenter> presenter,
                                          std::shared_ptr<entities::person::AvatarLoader> avatars,
                                          std::shared_ptr<adapters::ILoggerAdapter> log,
                                          std::shared_ptr<photo_grid::ITextureUploader> uploader);

}  // namespace hollvane::widgets::people_list
