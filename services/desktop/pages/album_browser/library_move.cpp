// The page's side of drag-and-drop moves: where a drag may start, how the
// pointer is judged over the navigator and the grid, the feedback card and
// highlight, the pulse that scrolls and opens folders while the pointer
// rests, the hand-over to the move dialog, the banner of an interrupted move
// and the follow-up once a move has settled.
#include <algorithm>
#include <utility>

#include "services/desktop/pages/album_browser/album_browser.h"
#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::pages::album_browser {

using features::move_library_items::MoveRequest;
using widgets::album_navigator::FolderHit;

namespace {

// Shortest gap between two pulses. With kRestToOpen at 700 ms, a folder opens after about seven
// pulses of rest.
constexpr auto kPulse = std::chrono::milliseconds(100);
constexpr auto kRestToOpen = std::chrono::milliseconds(700);
// Limit for the title and the status text. A status of the full 390 gives a card 12 + 18 + 8 + 390
// + 12 = 440 wide.
constexpr float kCardTextWidth = 390;

// A drag source that forgets itself in the page's pressed slot when its row
// is rebuilt away, and says that it went.
class PageDragSource final : public ui::DragSource {
 public:
  // Both pointers are weak so that a row outliving the page has nothing left to write to when it
  // is destroyed.
  PageDragSource(const ui::Clickable& look, std::weak_ptr<ui::DragSource*> slot, std::weak_ptr<bool> lost)
      : ui::DragSource(look), slot_(std::move(slot)), lost_(std::move(lost)) {}
  ~PageDragSource() override {
    // The slot must still name this source. After a newer press, or after CancelDrag has emptied
    // the slot, destroying an old row must not raise the lost flag, or the page would take over a
    // gesture that isn't orphaned.
    if (auto slot = slot_.lock(); slot && *slot == this) {
      *slot = nullptr;
      if (auto lost = lost_.lock()) *lost = true;
    }
  }

 private:
  std::weak_ptr<ui::DragSource*> slot_;
  std::weak_ptr<bool> lost_;
};

bool IsFolder(const models::LibraryItem& item) { return item.Kind == models::LibraryItemFolder; }

}  // namespace

void AlbumBrowser::BuildMove() {
  // Without a move service there is no mover and rows get no drag source; BeginDrag also refuses
  // when mover_ is null.
  if (!move_p_) return;
  mover_ = features::move_library_items::NewMoveLibraryItems(move_p_, window_, log_);
  std::weak_ptr<AlbumBrowser> weak = weak_from_this();
  mover_->OnSettled = [weak](const MoveRequest& request, const usecases::LibraryMoveResult& result) {
    if (auto self = weak.lock()) self->LibraryMoved(request, result);
  };
  auto source = [weak](const models::LibraryItem& item, const ui::Clickable& look) -> std::unique_ptr<ui::DragSource> {
    auto self = weak.lock();
    return self ? self->DragSourceFor(item, look) : nullptr;
  };
  navigator_->FolderDrag = source;
  grid_->PhotoDrag = source;
}

std::unique_ptr<ui::DragSource> AlbumBrowser::DragSourceFor(const models::LibraryItem& item,
                                                           const ui::Clickable& look) {
  auto drag = std::make_unique<PageDragSource>(look, pressed_, press_lost_);
  std::weak_ptr<AlbumBrowser> weak = weak_from_this();
  // The raw pointer is captured by the source's own handler, so it is valid whenever that handler
  // runs. It serves as the identity that the destructor compares with the slot.
  ui::DragSource* raw = drag.get();
  // A new press takes the slot and clears a lost flag left by an earlier one; otherwise
  // FollowLostPress could act on a drag whose row is still there.
  drag->OnPress = [weak, raw] {
    if (auto self = weak.lock()) {
      *self->pressed_ = raw;
      *self->press_lost_ = false;
    }
  };
  // The item is copied because the row's data may be gone by the time the drag starts. False tells
  // the source that the drag was refused.
  drag->OnStart = [weak, item](ImVec2 pos) {
    auto self = weak.lock();
    return self && self->BeginDrag(item, pos);
  };
  drag->OnDrag = [weak](ImVec2 pos) {
    if (auto self = weak.lock()) self->DragTo(pos);
  };
  drag->OnDrop = [weak] {
    if (auto self = weak.lock()) self->Drop();
  };
  return drag;
}

ImVec2 AlbumBrowser::Canvas() const {
  if (CanvasSize) return CanvasSize();
  return ImGui::GetIO().DisplaySize;
}

bool AlbumBrowser::BeginDrag(const models::LibraryItem& item, ImVec2 pos) {
  // Refuses while a move is running or the window blocks input; a null window_ counts as not
  // blocking.
  if (!mover_ || mover_->Busy() || (window_ != nullptr && window_->BlocksInput())) return false;
  if (drag_.active) return false;
  // An album with an unfinished move can't start another, while other albums still can.
  for (const MoveRequest& pending : pending_moves_) {
    if (pending.Source.AlbumID == item.AlbumID) return false;
  }
  // The request carries the folders, occupied paths and exclusions that CandidateAt and Judge
  // consult for the whole drag, so judging a pointer move needs no further query.
  Result<MoveRequest> request = move_p_->Request(Context(), item);
  if (!request.ok()) {
    log_->Error("read move source", {{"err", request.error().Message()}});
    return false;
  }
  drag_.request = std::move(request).value();
  drag_.active = true;
  drag_.hover = models::RelPath();
  drag_.hover_at = Clock::now();
  ++drag_.generation;
  DragTo(pos);
  drag_.last_tick = Clock::now();
  // DragTo cancels when the start point lies outside the canvas, so the flag is returned instead
  // of a plain true.
  return drag_.active;
}

// The navigator is asked first. Grid sections are considered only when it gives no folder, and
// only for a photo whose own album is shown. A miss still returns a hit with FolderID 0, which
// Judge refuses.
std::optional<FolderHit> AlbumBrowser::CandidateAt(ImVec2 pos) const {
  FolderHit hit = navigator_->FolderAt(pos);
  const models::LibraryItem& source = drag_.request.Source;
  if (hit.Item.FolderID == 0 && source.Kind == models::LibraryItemPhoto && source.AlbumID == grid_->AlbumID()) {
    const widgets::photo_grid::FolderHit section = grid_->FolderAt(pos);
    // A grid section knows just its path; the request's folder map supplies the id that a move
    // needs. Sections that are unknown, empty in path or without height are left out.
    auto known = drag_.request.Folders.find(section.Folder);
    if (!section.Folder.empty() && section.Size.y > 0 && known != drag_.request.Folders.end()) {
      hit.Item = models::LibraryItem{};
      hit.Item.Kind = std::string(models::LibraryItemFolder);
      hit.Item.AlbumID = known->second.AlbumID;
      hit.Item.RelPath = known->second.RelPath;
      hit.Item.FolderID = known->second.ID;
      hit.Pos = section.Pos;
      hit.Size = section.Size;
    }
  }
  return hit;
}

// The first failing test decides the message. Dragging "2019/b.jpg" onto "2019" gives the
// same-folder text, as that is its parent; onto "2020" it looks up "2020/b.jpg" among the occupied
// paths and then checks the exclusions. A folder dragged into its own subtree is stopped before
// either.
std::string AlbumBrowser::Judge(const FolderHit& candidate, bool* accepted) const {
  *accepted = false;
  const models::LibraryItem& source = drag_.request.Source;
  const models::LibraryItem& c = candidate.Item;
  if (c.AlbumID != source.AlbumID || c.FolderID == 0) return ui::Tr("move_item_album_blocked");
  if (IsFolder(source) && c.RelPath.Within(source.RelPath) && !source.RelPath.empty()) {
    return ui::Tr("move_item_self");
  }
  if (c.RelPath == source.RelPath.Folder()) return ui::Tr("move_item_same");
  if (drag_.request.Occupied.count(models::RelPath(c.RelPath.str() + "/" + source.RelPath.Name())) > 0) {
    return ui::Tr("move_item_conflict");
  }
  if (drag_.request.Exclusions.Contains(c.RelPath)) return ui::Tr("move_item_unsafe");
  *accepted = true;
  return ui::Tr("move_item_target", {{"Path", c.RelPath.str()}});
}

void AlbumBrowser::DragTo(ImVec2 pos) {
  if (!drag_.active) return;
  drag_.pointer = pos;
  const ImVec2 canvas = Canvas();
  // The right and bottom edges are exclusive: on an 800 wide canvas, x = 800 already cancels the
  // drag.
  if (pos.x < 0 || pos.y < 0 || pos.x >= canvas.x || pos.y >= canvas.y) return CancelDrag();

  const std::optional<FolderHit> candidate = CandidateAt(pos);
  // The old target is dropped before judging, so a release over a refused spot can't use the last
  // folder that was accepted.
  drag_.target = models::LibraryItem{};
  drag_view_.Accepted = false;
  bool accepted = false;
  drag_view_.Status = candidate ? Judge(*candidate, &accepted) : ui::Tr("move_item_album_blocked");
  if (accepted) {
    drag_.target = candidate->Item;
    drag_view_.Accepted = true;
    drag_view_.Highlight = ui::TargetRect{candidate->Pos, ImVec2(candidate->Pos.x + candidate->Size.x,
                                                                  candidate->Pos.y + candidate->Size.y)};
  }
  drag_view_.Target = drag_.target;
  // The rest timer restarts only when the accepted path changes. A refused spot counts as an empty
  // path, so leaving "2020" for one and coming back starts the 700 ms again.
  if (drag_.target.RelPath != drag_.hover) {
    drag_.hover = drag_.target.RelPath;
    drag_.hover_at = Clock::now();
  }

  const models::LibraryItem& source = drag_.request.Source;
  const std::string name = source.RelPath.Name();
  drag_view_.Title = ui::Fit(ui::Tr(IsFolder(source) ? "move_item_folder" : "move_item_photo", {{"Name", name}}), 13,
                             true, kCardTextWidth);
  drag_view_.Status = ui::Fit(drag_view_.Status, 12, false, kCardTextWidth);
  const ImVec2 title = ui::MeasureText(drag_view_.Title, 13, true);
  const ImVec2 status = ui::MeasureText(drag_view_.Status, 12, false);
  // The status row reserves 18 for its mark and 8 for the gap. With a title 200 by 16 and a status
  // 150 by 14, the card is 12 + max(200, 176) + 12 = 224 wide and 12 + 16 + 4 + 18 + 12 = 62 high.
  drag_view_.CardSize = ImVec2(12 + std::max(title.x, 18 + 8 + status.x) + 12, 12 + title.y + 4 + std::max(18.0f, status.y) + 12);
  // The card sits right of and below the pointer but is pushed back inside the canvas: at x = 700
  // on an 800 wide canvas, a 224 wide card starts at 576, not 718. If it is larger than the
  // canvas, the outer max pins it to 0.
  drag_view_.Card = ImVec2(std::max(0.0f, std::min(pos.x + 18, canvas.x - drag_view_.CardSize.x)),
                           std::max(0.0f, std::min(pos.y + 20, canvas.y - drag_view_.CardSize.y)));
  drag_view_.Active = true;
}

void AlbumBrowser::PulseDrag(Clock::time_point now) {
  if (!drag_.active || now - drag_.last_tick < kPulse) return;
  drag_.last_tick = now;
  // A dialog can appear during a drag, so the block is tested on each pulse and not just at the
  // start.
  if (window_ != nullptr && window_->BlocksInput()) return CancelDrag();
  const FolderHit under = navigator_->FolderAt(drag_.pointer);
  // Needs the pointer over a navigator folder as well as an accepted target, so resting on a grid
  // section opens nothing. hover_at isn't reset here, so Expand is called again on later pulses
  // while the rest lasts.
  if (under.Item.FolderID != 0 && drag_.target.FolderID != 0 && now - drag_.hover_at >= kRestToOpen) {
    navigator_->Expand(drag_.target.AlbumID, drag_.target.RelPath);
  }
  navigator_->AutoScroll(drag_.pointer);
  if (drag_.request.Source.Kind == models::LibraryItemPhoto) grid_->AutoScroll(drag_.pointer);
  // Scrolling or opening a folder shifts rows under a still pointer, so the same position is
  // judged again.
  DragTo(drag_.pointer);
}

// The row or tile that began the drag can be rebuilt away while it is held
// (a scan that ends reloads the grid): the page then follows the pointer and
// takes the release itself, so the drop is neither lost nor left hanging.
void AlbumBrowser::FollowLostPress() {
  // The flag is raised by the destructor of PageDragSource; while the row lives, its own handlers
  // drive the drag.
  if (!drag_.active || !*press_lost_) return;
  const ImGuiIO& io = ImGui::GetIO();
  if (io.MouseDown[ImGuiMouseButton_Left]) {
    if (io.MousePos.x != drag_.pointer.x || io.MousePos.y != drag_.pointer.y) DragTo(io.MousePos);
    return;
  }
  *press_lost_ = false;
  // The button is up, so this is the release. The flag is cleared first so that it is handled
  // once, and Drop uses the target from the last judged position.
  Drop();
}

void AlbumBrowser::ClearDrag() {
  drag_.active = false;
  *pressed_ = nullptr;
  *press_lost_ = false;
  // The generation moves on at the end of a drag as well as at its start, so a value noted during
  // one drag never matches afterwards.
  ++drag_.generation;
  drag_view_ = DragView{};
}

void AlbumBrowser::CancelDrag() {
  // The slot is emptied before CancelGesture, so a nested call finds nothing to cancel twice. This
  // part runs even without an active drag, which also ends a press that hasn't become one.
  if (ui::DragSource* pressed = *pressed_) {
    *pressed_ = nullptr;
    pressed->CancelGesture();
  }
  if (drag_.active) ClearDrag();
}

void AlbumBrowser::Drop() {
  if (!drag_.active) return;
  if (drag_.target.FolderID == 0) return CancelDrag();
  // The request is copied and given its destination before ClearDrag resets the drag. The grid and
  // viewer are then stopped and listeners told, all before the mover starts changing the library.
  MoveRequest request = drag_.request;
  request.Destination = models::AlbumFolderInfo{drag_.target.FolderID, drag_.target.AlbumID, drag_.target.RelPath};
  ClearDrag();
  grid_->Stop();
  photo_view_->Stop();
  if (OnLibraryChanging) OnLibraryChanging();
  mover_->Start(request);
}

void AlbumBrowser::RefreshMoves() {
  if (!move_p_) return;
  Result<std::vector<MoveRequest>> pending = move_p_->Pending(Context());
  // On a failed read the earlier list and banner stay, so albums already known to have a pending
  // move remain blocked in BeginDrag.
  if (!pending.ok()) {
    log_->Error("read pending library moves", {{"err", pending.error().Message()}});
    return;
  }
  pending_moves_ = std::move(pending).value();
  banner_.reset();
  const int64_t shown = grid_ ? grid_->AlbumID() : 0;
  for (const MoveRequest& move : pending_moves_) {
    // With no album shown, the first pending move of any album gets the banner; otherwise it is
    // the first one of the shown album, or none.
    if (shown == 0 || move.Source.AlbumID == shown) {
      banner_ = move;
      break;
    }
  }
}

void AlbumBrowser::LibraryMoved(const MoveRequest& request, const usecases::LibraryMoveResult& result) {
  const models::LibraryItem& source = request.Source;
  const models::RelPath final_path = request.Final();
  if (result.Complete) {
    ForgetFailures(source.AlbumID);
    // Only a folder move changes where the grid stands; a moved photo just
    // leaves the folder shown.
    if (IsFolder(source)) {
      navigator_->FollowMove(source, final_path);
      if (source.AlbumID == grid_->AlbumID()) {
        // If "2019" moves to "2020/2019" while the grid shows "2019/trip", the grid follows to
        // "2020/2019/trip". A folder outside the moved one comes back unchanged, and the grid then
        // goes to the moved folder itself.
        const models::RelPath folder = source.RebasePath(grid_->Folder(), final_path);
        const models::RelPath follow = folder != grid_->Folder() ? folder : final_path;
        grid_->FollowFolder(follow);
        navigator_->Select(source.AlbumID, follow);
      } else {
        ShowGrid(source.AlbumID, final_path);
      }
    }
    if (Notify) Notify(ui::Tr("move_item_success", {{"Path", final_path.str()}}));
  }
  // Runs for incomplete results too, so the banner and the blocked albums match what is still
  // pending.
  RefreshMoves();
  navigator_->Reload();
  if (!result.Pending) grid_->SetScanning(scanning_id_ != 0 && scanning_id_ == grid_->AlbumID());
  grid_->Reload();
  // Drop stopped the viewer, so the photo has to be shown again, with the folder the grid has by
  // now.
  if (centre_ == Centre::Viewer) photo_view_->Show(selected_pic_, grid_->Folder(), grid_->Faces());
  if (!result.Complete) return;

  std::weak_ptr<AlbumBrowser> weak = weak_from_this();
  // The service is copied out so the background work needn't touch the page, which may be gone by
  // then.
  auto albums = albums_;
  lib::StartInBackground([weak, albums] {
    Error err = albums->CheckAvailability(Context::Background()).error();
    // Page state is touched only back on the UI thread, and stopped_ is tested there because the
    // page may have stopped during the check.
    ui::RunOnUiThread([weak, err] {
      auto self = weak.lock();
      if (!self || self->stopped_) return;
      if (err) {
        self->log_->Error("refresh availability after move", {{"err", err.Message()}});
        if (self->Notify) self->Notify(ui::Tr("move_item_refresh_failed"));
      }
      // The albums are reloaded even when the check failed; the failure adds a notice but doesn't
      // hold back the list.
      self->ReloadAlbums();
    });
  });
}

}  // namespace hollvane::pages::album_browser
