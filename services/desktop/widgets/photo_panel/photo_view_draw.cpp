// The viewer's drawing: header, photo pane (photo, face boxes, banner,
// zoom tools), inspector and filmstrip, and the pointer input that zooms
// and pans the photo.
#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>

#include <imgui_internal.h>

#include "services/desktop/shared/lib/text.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/progress_ring.h"
#include "services/desktop/shared/ui/resources.h"
#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/theme.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/shared/ui/ui_loop.h"
#include "services/desktop/widgets/photo_panel/filmstrip_hover.h"
#include "services/desktop/widgets/photo_panel/inspector_face_row.h"
#include "services/desktop/widgets/photo_panel/photo_view.h"

namespace hollvane::widgets::photo_panel {

using entities::face::FaceState;
using entities::face::FaceViewData;

namespace {

// The filmstrip's hit test and its drawing both build a tile from these two sizes, so a tap lands
// on exactly the tile that is seen.
constexpr float kTileW = 96, kTileH = 56;
constexpr float kSpinnerSize = 32;

// The right and bottom edges are excluded, so two areas that share an edge never both claim the
// same point.
bool Inside(ImVec2 p, ImVec2 min, ImVec2 max) { return p.x >= min.x && p.y >= min.y && p.x < max.x && p.y < max.y; }

// Picks the centred part of a picture that fills `box` without distortion, as two texture corners
// between 0 and 1. A 4000 by 3000 picture (aspect 1.333) in a 96 by 56 tile (1.714) keeps 0.778 of
// its height, from v 0.111 to 0.889. A size of zero or less gives the whole texture instead of
// dividing by zero.
std::pair<ImVec2, ImVec2> CoverUv(int w, int h, ImVec2 box) {
  if (w <= 0 || h <= 0 || box.x <= 0 || box.y <= 0) return {ImVec2(0, 0), ImVec2(1, 1)};
  const float image_aspect = static_cast<float>(w) / static_cast<float>(h), box_aspect = box.x / box.y;
  if (image_aspect > box_aspect) {
    // A picture wider than the box loses its sides: 200 by 100 in the 96 by 56 tile keeps 0.857 of
    // its width, from u 0.071 to 0.929.
    const float keep = box_aspect / image_aspect;
    return {ImVec2((1 - keep) / 2, 0), ImVec2((1 + keep) / 2, 1)};
  }
  const float keep = image_aspect / box_aspect;
  return {ImVec2(0, (1 - keep) / 2), ImVec2(1, (1 + keep) / 2)};
}

const ui::Resource* ThemeIcon(std::string_view role) { return ui::CurrentTheme().Icon(role).source; }


// The button is 32 wide and high, which is the slot DrawTools reserves for each icon; changing one
// means changing the other.
std::unique_ptr<ui::Clickable> ToolIcon(std::string_view icon, std::string tint, std::string hint,
                                        std::function<void()> tap) {
  auto button = ui::IconButton(&ui::MaterialIcon(icon), std::move(tint), std::move(hint), std::move(tap), 18, 32);
  button->Radius = 4;
  return button;
}

}  // namespace

// Everything is laid out from `size` and drawn at the cursor. Button taps that could change the
// view or leave the photo are queued in deferred_ by the parts and run at the very end, when no
// loop over faces, rows or tiles is still in progress.
void PhotoView::Draw(ImVec2 size) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // Read before anything is drawn, because the fit and the step from zoom to screen units in
  // DrawPhoto use it in this same frame.
  pixel_scale_ = ui::CanvasPixelScale(&ImGui::GetIO());
  panel_size_ = size;
  ui::DrawRect(dl, origin, ImVec2(origin.x + size.x, origin.y + size.y), ui::ColorBackground, 0);
  // Any one of the three is enough to draw the full viewer: the photo's record, a thumbnail
  // standing in, or a decoded picture.
  const bool something = found_ || stand_in_ || base_.id != nullptr;
  spinner_shown_ = !something && loading_;
  if (!something) {
    // Nothing of the photo at hand yet: the spinner while it loads (it
    // asks for frames only while drawn), else the not-found text.
    if (spinner_shown_) {
      const ImVec2 at(origin.x + (size.x - kSpinnerSize) / 2, origin.y + (size.y - kSpinnerSize) / 2);
      ui::DrawSpinner(dl, at, kSpinnerSize, ui::ColorTextMuted, 3);
    } else {
      const std::string text = ui::Tr("photo_not_found");
      const ImVec2 m = ui::MeasureText(text, 13, false);
      ui::DrawText(dl, ImVec2(origin.x + (size.x - m.x) / 2, origin.y + (size.y - m.y) / 2), text,
                   ui::ColorTextMuted, false, 13);
    }
    // Text and spinner go straight to the draw list and do not move the cursor, so the panel's
    // space is reserved here to keep the caller's layout the same in both states.
    ImGui::Dummy(size);
    return;
  }
  const PanelLayout l = LayoutPanel(size.x, size.y);
  // LayoutPanel works from the panel's own corner; this turns its rectangles into the absolute
  // positions that the draw list and cursor need.
  auto at = [&](const Rect& r) { return ImVec2(origin.x + r.pos.x, origin.y + r.pos.y); };
  DrawHeader(at(l.header), size.x);
  ui::DrawRect(dl, at(l.top_line), ImVec2(at(l.top_line).x + size.x, at(l.top_line).y + 1), ui::ColorSeparator, 0);
  if (!split_) {
    split_ = std::make_unique<ui::Split>(nullptr, nullptr, ui::SplitOptions{240, 220, 300});
  }
  // The split is kept between frames, but its two bodies are handed over again on each one. Both
  // take the space they are given from the content region, not from `size`.
  split_->SetContent([this] { DrawPane(ImGui::GetContentRegionAvail()); },
                     [this] { DrawInspector(ImGui::GetContentRegionAvail()); });
  ImGui::SetCursorScreenPos(at(l.split));
  split_->Draw(l.split.size);
  ui::DrawRect(dl, at(l.bottom_line), ImVec2(at(l.bottom_line).x + size.x, at(l.bottom_line).y + 1),
               ui::ColorSeparator, 0);
  DrawFilmstrip(at(l.filmstrip), size.x);
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(size);
  // The queue is moved out before it runs, so a tap that queues another one does not change the
  // vector being walked; the new one waits for the next drawn frame. The clear is needed because a
  // moved-from vector has no promised content.
  std::vector<std::function<void()>> taps = std::move(deferred_);
  deferred_.clear();
  for (auto& tap : taps) tap();
}

// ---- Header --------------------------------------------------------------------

void PhotoView::DrawHeader(ImVec2 origin, float width) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ui::DrawRect(dl, origin, ImVec2(origin.x + width, origin.y + kHeaderHeight), ui::ColorBackground, 0);
  if (!back_) {
    // OnBack is looked up when the queued tap runs, not when the button is made, so the page may
    // set or replace it at any time.
    back_ = ui::IconButton(ThemeIcon("arrowBack"), "foreground", "", [this] {
      deferred_.push_back([this] {
        if (OnBack) OnBack();
      });
    }, 18, 32);
  }
  // The button is made once but the context can change under it, so the hint is chosen again on
  // each frame.
  back_->Hint.Text = ui::Tr(where_.PersonID != 0 ? "people_back" : "back");
  // Uses the actions' size from the last time they were drawn, since this frame's size is not
  // known until the row below has been laid out.
  const HeaderLayout l = LayoutHeader(width, header_actions_);
  ImGui::SetCursorScreenPos(ImVec2(origin.x + l.back.pos.x, origin.y + l.back.pos.y));
  back_->Draw(l.back.size);
  // Outside a sequence the header is the back button alone, and header_actions_ keeps the size it
  // last had.
  if (!where_.Sequence) return;
  std::vector<ui::Body> actions;
  if (HeaderActions) actions = HeaderActions(data_);
  if (!actions.empty()) {
    ImGui::SetCursorScreenPos(ImVec2(origin.x + l.actions.pos.x, origin.y + l.actions.pos.y));
    // The group makes the whole row one item, so GetItemRectSize further down returns the size of
    // all actions together. No other item may be submitted between EndGroup and that call.
    ImGui::BeginGroup();
    ui::Row(8, actions);
    ImGui::EndGroup();
  }
  // The actions' size is known once drawn; a change moves them (and the
  // middle text) in the next frame, which one more frame settles.
  ui::SettleDrawnSize(header_actions_, actions.empty() ? ImVec2(0, 0) : ImGui::GetItemRectSize());
  const std::string position = PositionCaption();
  const ImVec2 m = ui::MeasureText(position, 12, false);
  ui::DrawText(dl,
               ImVec2(origin.x + l.middle.pos.x + (l.middle.size.x - m.x) / 2,
                      origin.y + (kHeaderHeight - m.y) / 2),
               position, ui::ColorTextMuted, false, 12);
}

// ---- Photo pane -------------------------------------------------------------------

void PhotoView::DrawPane(ImVec2 size) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // Needs found_ as well, so that the banner shows only for a photo whose record was really read.
  const bool missing = found_ && data_.Missing();
  std::string banner_text;
  if (missing) {
    banner_text = ui::Tr("photo_file_missing", {{"Path", data_.Photo.RelPath.str()}});
    // The date is optional; without it the banner names only the path.
    if (data_.Photo.MissingSince) {
      banner_text += ui::Tr("photo_file_missing_since", {{"Since", lib::Date(*data_.Photo.MissingSince)}});
    }
  }
  const float text_h = missing ? ui::MeasureText(banner_text, 12, false).y : 0;
  // The banner's height is made from the text measured now and the buttons' height as last drawn,
  // so a change in the buttons reaches the photo's area one frame later.
  const PaneLayout pane = LayoutPane(size.x, size.y, missing, BannerHeight(text_h, banner_actions_.y));
  banner_height_ = pane.banner.size.y;
  if (banner_height_ > 0) DrawBanner(origin, size.x, banner_height_, banner_text, text_h);
  const ImVec2 view(origin.x + pane.photo.pos.x, origin.y + pane.photo.pos.y);
  DrawPhoto(view, pane.photo.size);
  // The banner and the photo have moved the cursor, so it goes back to the corner before the
  // pane's full size is reserved.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(size);
}

void PhotoView::DrawBanner(ImVec2 origin, float width, float height, const std::string& text, float text_h) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The box sits 12 in from the sides and its text another 8. At a width of 600 it runs from 12 to
  // 588, and the text starts at 20 with 552 to fit in; the lower bound of 1 keeps a very narrow
  // pane from giving a negative width.
  const ImVec2 min(origin.x + 12, origin.y + 8), max(origin.x + width - 12, origin.y + height - 8);
  ui::DrawRect(dl, min, max, ui::ColorAccent.WithAlpha(36), 9);
  ui::DrawText(dl, ImVec2(min.x + 8, min.y + 8), ui::Fit(text, 12, false, std::max(width - 48, 1.0f)),
               ui::ColorAccent, false, 12);
  std::vector<ui::Body> actions;
  if (MissingActions) actions = MissingActions(data_);
  // Stays zero without actions, so the banner gives back the space of buttons that are gone.
  ImVec2 drawn(0, 0);
  if (!actions.empty()) {
    ImGui::SetCursorScreenPos(ImVec2(min.x + 8, min.y + 8 + text_h + 4));
    ImGui::BeginGroup();
    ui::Row(4, actions);
    ImGui::EndGroup();
    drawn = ImGui::GetItemRectSize();
  }
  // The actions' height is known once drawn; the banner grows to hold them
  // from the next frame, which one more frame brings.
  ui::SettleDrawnSize(banner_actions_, drawn);
}

// The order matters: a pending fit sets the zoom, input then changes zoom and offset, and only
// after that is the photo placed and the offset clamped. Picture, face boxes and photo_rect_
// therefore all come from the same numbers within a frame.
void PhotoView::DrawPhoto(ImVec2 view_min, ImVec2 view_size) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Compared before view_size_ is overwritten below; after that the old size is lost.
  const bool resized = view_size.x != view_size_.x || view_size.y != view_size_.y;
  view_min_ = view_min;
  view_size_ = view_size;
  const ImVec2 view_max(view_min.x + view_size.x, view_min.y + view_size.y);
  const ImVec2 photo = PhotoSize();
  const bool recorded = data_.Photo.Width > 0 && data_.Photo.Height > 0;
  // A fit needs a pane of more than 32 each way and something that tells the photo's shape.
  // Otherwise it stays pending and is tried again in the next frame.
  if (fit_pending_ && view_size.x > 32 && view_size.y > 32 && (recorded || stand_in_ || base_.id != nullptr)) {
    const float fit = FitZoom(photo.x, photo.y, view_size.x, view_size.y, pixel_scale_);
    // A result of zero leaves the present zoom alone and the fit pending.
    if (fit > 0) {
      zoom_ = fit;
      offset_ = ImVec2(0, 0);
      // Only the recorded size settles the fit; a stand-in's own size may
      // differ from the photo's.
      if (recorded && loaded_once_) fit_pending_ = false;
      EnsureSharp();
    }
  } else if (resized) {
    // A resize without a pending fit keeps the zoom, but a pane of another size shows a different
    // part of the photo, so the sharp picture has to be checked again.
    EnsureSharp();
  }
  HandleZoomInput(view_min, view_max);
  // zoom_ counts device pixels per photo pixel, while ImGui places things in its own units. At
  // zoom 1 on a display with pixel scale 2 this is 0.5: a photo 4000 pixels wide covers 2000
  // units, which are again 4000 device pixels.
  const float scale = zoom_ / pixel_scale_;
  const PhotoPlacement place = PlacePhoto(view_size.x, view_size.y, photo.x, photo.y, scale);
  // Wheel, drag, zoom and resize change the offset or its limits without checking them, so it is
  // brought back into range here, before it is used for drawing.
  offset_ = ClampOffset(offset_, place.content, view_size);
  // The offset is subtracted: a larger offset_.x shows more of the photo's right side, by moving
  // the photo left.
  const ImVec2 pmin(view_min.x + place.origin.x - offset_.x, view_min.y + place.origin.y - offset_.y);
  const ImVec2 pmax(pmin.x + place.w, pmin.y + place.h);
  // This is the whole photo's rectangle, not cut to the viewport, so when zoomed in it reaches
  // beyond the pane.
  photo_rect_ = {pmin, ImVec2(place.w, place.h)};

  // A zoomed photo and its face boxes can be far larger than the viewport and would otherwise be
  // painted over the banner and the inspector.
  dl->PushClipRect(view_min, view_max, true);
  const ImU32 tint = IM_COL32(255, 255, 255, found_ && data_.Missing() ? 128 : 255);
  bool image = false;
  if (base_.id != nullptr) {
    // The base picture covers the whole photo and stays under the sharper part, so areas that the
    // detail does not reach are soft rather than empty while panning.
    dl->AddImage(base_.id, pmin, pmax, ImVec2(0, 0), ImVec2(1, 1), tint);
    image = true;
    if (detail_.id != nullptr && file_w_ > 0 && file_h_ > 0) {
      // The detail's rectangle is in the decoded file's pixels, so it is scaled by the file's size
      // and not by the recorded one. With a file 6000 wide drawn 1500 wide, kx is 0.25: a detail
      // at rx 2000 and rw 1200 starts 500 from the photo's left edge and is 300 wide.
      const float kx = place.w / static_cast<float>(file_w_), ky = place.h / static_cast<float>(file_h_);
      const ImVec2 dmin(pmin.x + static_cast<float>(detail_.rx) * kx, pmin.y + static_cast<float>(detail_.ry) * ky);
      const ImVec2 dmax(dmin.x + static_cast<float>(detail_.rw) * kx, dmin.y + static_cast<float>(detail_.rh) * ky);
      dl->AddImage(detail_.id, dmin, dmax, ImVec2(0, 0), ImVec2(1, 1), tint);
    }
  } else if (stand_in_) {
    dl->AddImage(stand_in_->Texture, pmin, pmax, ImVec2(0, 0), ImVec2(1, 1), tint);
    image = true;
  } else if (found_) {
    ui::DrawRect(dl, pmin, pmax, ui::ColorSurface, 12);
    // Over the viewed person's face when there is one, else centred.
    ImVec2 imin(pmin.x + (place.w - 54) / 2, pmin.y + (place.h - 54) / 2), imax(imin.x + 54, imin.y + 54);
    // The recorded size is required because the face box is turned into a fraction of it below; a
    // face at X 1000 in a photo 4000 wide sits a quarter of the way across the placeholder.
    if (recorded && presenter_->ShowFaces && where_.PersonID != 0) {
      for (const FaceViewData& f : data_.Faces) {
        if (f.Face.PersonID != where_.PersonID) continue;
        const entities::face::BoxF b = entities::face::DisplayBoxOf(f.Face, f.Scene.get());
        imin = ImVec2(pmin.x + static_cast<float>(b.X / photo.x) * place.w,
                      pmin.y + static_cast<float>(b.Y / photo.y) * place.h);
        imax = ImVec2(imin.x + static_cast<float>(b.W / photo.x) * place.w,
                      imin.y + static_cast<float>(b.H / photo.y) * place.h);
        // The first face of that person is enough, since only one icon is drawn.
        break;
      }
    }
    if (const ui::Resource* icon = ThemeIcon("broken-image")) {
      ui::DrawIcon(dl, *icon, ui::ThemeColor("placeholder"), imin, imax);
    }
  }
  // Face boxes are given in the recorded photo's pixels, so without a recorded size they cannot be
  // placed, even when a picture is on screen.
  if (image && presenter_->ShowFaces && recorded) {
    std::vector<ImVec2> captions;
    // boxes_ and data_.Faces are matched by index. The double bound keeps the loop within the
    // shorter of the two.
    for (std::size_t i = 0; i < data_.Faces.size() && i < boxes_.size(); ++i) {
      const FaceViewData& f = data_.Faces[i];
      const entities::face::BoxF b = entities::face::DisplayBoxOf(f.Face, f.Scene.get());
      const ImVec2 bmin(pmin.x + static_cast<float>(b.X) * scale, pmin.y + static_cast<float>(b.Y) * scale);
      const ImVec2 bmax(bmin.x + static_cast<float>(b.W) * scale, bmin.y + static_cast<float>(b.H) * scale);
      // The box gets its absolute position here, which is what FaceRects reads back through
      // BoxRect.
      boxes_[i]->DrawBox(dl, bmin, bmax);
      captions.push_back(
          ImVec2(bmin.x, pmin.y + CaptionTop(static_cast<float>(b.Y) * scale, static_cast<float>(b.H) * scale)));
    }
    // Every caption above every box.
    for (std::size_t i = 0; i < captions.size(); ++i) boxes_[i]->DrawCaption(dl, captions[i]);
  }
  dl->PopClipRect();
  // Drawn after the clip is popped and after the photo, so the tools lie on top of the picture,
  // faces and captions.
  DrawTools();
}

// Turns wheel, drag and typed characters into changes of zoom_ and offset_. It runs before the
// photo is placed, so the input shows in the same frame.
void PhotoView::HandleZoomInput(ImVec2 view_min, ImVec2 view_max) {
  const ImGuiIO& io = ImGui::GetIO();
  const bool hovered = ImGui::IsWindowHovered() && Inside(io.MousePos, view_min, view_max);
  if (hovered && io.MouseWheel != 0) {
    if (io.KeyCtrl) {
      // The step is raised to the wheel's movement: two notches apply it twice, one notch back
      // divides by it, and a touchpad's half notch gives its square root. Equal turns in and out
      // thus cancel, as long as no zoom limit is met.
      ZoomAbout(zoom_ * std::pow(kZoomStep, io.MouseWheel), io.MousePos);
    } else {
      // One notch moves the photo by 60 units. Rolling down gives -1, so offset_.y grows by 60 and
      // the photo moves up.
      const float step = 60 * io.MouseWheel;
      if (io.KeyShift) {
        offset_.x -= step;
      } else {
        offset_.y -= step;
      }
      EnsureSharp();
    }
  }
  if (hovered && io.MouseWheelH != 0) {
    offset_.x -= 60 * io.MouseWheelH;
    EnsureSharp();
  }
  // A drag on the photo pans it.
  if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) panning_ = true;
  // Only the press has to be over the photo. After that the drag goes on while the button is held,
  // even when the pointer leaves the pane.
  if (panning_ && ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
    if (io.MouseDelta.x != 0 || io.MouseDelta.y != 0) {
      // The offset moves against the pointer, which makes the photo move with it.
      offset_.x -= io.MouseDelta.x;
      offset_.y -= io.MouseDelta.y;
      EnsureSharp();
    }
  } else if (panning_) {
    panning_ = false;
  }
  // Keys while the pointer is over the photo: + and - step the zoom about
  // the centre, 0 fits, 1 shows 100 %.
  if (hovered && !io.WantTextInput) {
    for (ImWchar c : io.InputQueueCharacters) {
      // Characters are read instead of key codes, so the keyboard layout and the number pad do not
      // matter; "=" counts as plus because on many layouts it is the same key without Shift.
      if (c == '+' || c == '=') SetZoom(zoom_ * kZoomStep);
      if (c == '-') SetZoom(zoom_ / kZoomStep);
      if (c == '0') FitPhoto();
      if (c == '1') SetZoom(1);
    }
  }
}

void PhotoView::DrawTools() {
  // The four buttons are made together on the first draw, so testing one is enough, and they are
  // kept so that their state lasts between frames.
  if (!zoom_out_) {
    zoom_out_ = ToolIcon("zoom_out", "foreground", ui::Tr("photo_zoom_out"), [this] { SetZoom(zoom_ / kZoomStep); });
    zoom_in_ = ToolIcon("zoom_in", "foreground", ui::Tr("photo_zoom_in"), [this] { SetZoom(zoom_ * kZoomStep); });
    fit_ = std::make_unique<ui::Clickable>(nullptr, [this] { FitPhoto(); });
    fit_->Hover = ui::ColorRaised;
    fit_->Hint.Text = ui::Tr("photo_zoom_fit_hint");
    actual_ = std::make_unique<ui::Clickable>(nullptr, [this] { SetZoom(1); });
    actual_->Hover = ui::ColorRaised;
    actual_->Hint.Text = ui::Tr("photo_zoom_actual");
  }
  const bool shown = presenter_->ShowFaces;
  // The tooltip doubles as the record of which state the button was built for: when it no longer
  // agrees with ShowFaces, the button is made anew with the other icon, tint and hint. This
  // happens before the button is drawn, never during it.
  if (!faces_toggle_ || (faces_toggle_->Hint.Text == ui::Tr("hide_faces")) != shown) {
    faces_toggle_ = ToolIcon(shown ? "face" : "face_retouching_off", shown ? "primary" : "placeholder",
                             ui::Tr(shown ? "hide_faces" : "show_faces"),
                             [this] { deferred_.push_back([this] { ToggleFaces(); }); });
    if (shown) faces_toggle_->Normal = ui::ColorRaised;
  }
  const std::string fit_text = ui::Tr("photo_zoom_fit"), actual_text = ui::Tr("photo_zoom_100");
  // The text is centred in its button, so the extra 16 leaves 8 on each side.
  const float fit_w = ui::MeasureText(fit_text, 12, false).x + 16;
  const float actual_w = ui::MeasureText(actual_text, 12, false).x + 16;
  // The divider and the faces toggle come together or not at all.
  const bool toggle = FacesToggleOffered();
  // The order of this list is the order that pos(i) uses below: 0 the zoom group, 1 fit, 2 actual
  // size, 3 the divider, 4 the faces toggle. The first is 116 wide: two buttons of 32 with the
  // caption's 52 between them.
  std::vector<float> widths{32 + 52 + 32, fit_w, actual_w};
  if (toggle) widths.insert(widths.end(), {1, 32});
  // Kept in a member because ContentSize is set once, when the panel is made, yet has to measure
  // the widths of the current frame.
  tool_widths_ = widths;
  // Widths and texts are captured by value, since the panel holds this body after DrawTools has
  // returned.
  auto body = [this, widths, fit_text, actual_text, toggle] {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 o = ImGui::GetCursorScreenPos();
    const float w = ToolsSize(widths, ImGui::GetContentRegionAvail().x).x;
    const std::vector<ImVec2> at = PlaceTools(widths, w);
    auto pos = [&](std::size_t i) { return ImVec2(o.x + at[i].x, o.y + at[i].y); };
    ui::DrawRect(dl, pos(0), ImVec2(pos(0).x + widths[0], pos(0).y + 32), ui::ColorHeader, 4);
    ImGui::SetCursorScreenPos(pos(0));
    zoom_out_->Draw(ImVec2(32, 32));
    const std::string caption = ZoomCaption();
    const ImVec2 m = ui::MeasureText(caption, 12, false);
    ui::DrawText(dl, ImVec2(pos(0).x + 32 + (52 - m.x) / 2, pos(0).y + (32 - m.y) / 2), caption, ui::ColorText,
                 false, 12);
    // 84 is the minus button's 32 plus the caption's 52.
    ImGui::SetCursorScreenPos(ImVec2(pos(0).x + 84, pos(0).y));
    zoom_in_->Draw(ImVec2(32, 32));
    auto text_button = [&](ui::Clickable& c, const std::string& text, ImVec2 p, float width) {
      // `text` and `width` are copied into the closure because the button keeps it longer than
      // this call lasts.
      c.Content = [text, width] {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const ImVec2 tm = ui::MeasureText(text, 12, false);
        ui::DrawText(ImGui::GetWindowDrawList(), ImVec2(at.x + (width - tm.x) / 2, at.y + (32 - tm.y) / 2), text,
                     ui::ColorText, false, 12);
      };
      ImGui::SetCursorScreenPos(p);
      c.Draw(ImVec2(width, 32));
    };
    text_button(*fit_, fit_text, pos(1), widths[1]);
    text_button(*actual_, actual_text, pos(2), widths[2]);
    if (toggle) {
      ui::DrawRect(dl, ImVec2(pos(3).x, pos(3).y + 6), ImVec2(pos(3).x + 1, pos(3).y + 26), ui::ColorSeparator,
                   0);
      ImGui::SetCursorScreenPos(pos(4));
      faces_toggle_->Draw(ImVec2(32, 32));
    }
    // The buttons have moved the cursor about, so it returns to the corner and the full size is
    // reserved, matching what ContentSize reports for the same width.
    ImGui::SetCursorScreenPos(o);
    ImGui::Dummy(ImVec2(w, ToolsSize(widths, w).y));
  };
  if (!float_panel_) {
    ui::FloatPanelOptions options;
    options.Title = ui::Tr("photo_controls");
    options.ContentSize = [this](const ui::Body&, float available) { return ToolsSize(tool_widths_, available); };
    float_panel_ = std::make_unique<ui::FloatPanel>(body, std::move(options));
  } else {
    float_panel_->SetContent(body);
  }
  // The bounds are the photo's viewport rather than the whole pane, and they are renewed on each
  // frame because the viewport changes with the banner and the split.
  float_panel_->SetBounds(view_size_.x, view_size_.y);
  float_panel_->Draw(view_min_);
}

// ---- Inspector ----------------------------------------------------------------------

void PhotoView::DrawInspector(ImVec2 size) {
  ImGui::BeginChild("##photo-inspector", size, false);
  // SetScrollY acts on the current window, so this has to come after BeginChild. The flag is
  // cleared at once, or the user could not scroll away from the top.
  if (inspector_to_top_) {
    inspector_to_top_ = false;
    ImGui::SetScrollY(0);
  }
  // Leaves 16 on each side, and never goes below zero in a narrow split.
  const float width = std::max(size.x - 32, 0.0f);
  ImGui::SetCursorPos(ImVec2(16, 16));
  ImGui::BeginGroup();
  (void)ui::Text(ui::Tr("about_photo"), ui::ColorText, true, 15);
  ImGui::Dummy(ImVec2(0, 4));
  const models::PhotoInfo& p = data_.Photo;
  // The count appears only after a search; before it, a count of zero would read as if the photo
  // had no people.
  const std::string heading =
      p.FacesScannedAt ? ui::Tr("photo_people_count", {{"Count", static_cast<int64_t>(data_.Faces.size())}})
                       : ui::Tr("photo_people");
  (void)ui::Text(heading, ui::ColorText, true, 13);
  // The line is wrapped to the inspector's width first and each piece then becomes its own text
  // item.
  for (const std::string& l : ui::WrapLines(PeopleLine(), 12, width)) (void)ui::Text(l, ui::ColorTextFaint, false, 12);
  DrawFaceRows(width);
  ImGui::Dummy(ImVec2(0, 8));
  ui::DrawRect(ImGui::GetWindowDrawList(), ImGui::GetCursorScreenPos(),
               ImVec2(ImGui::GetCursorScreenPos().x + width, ImGui::GetCursorScreenPos().y + 1), ui::ColorSeparator,
               0);
  // The separator was only painted, which takes no space in the layout, so its one unit of height
  // is reserved here.
  ImGui::Dummy(ImVec2(width, 1));
  ImGui::Dummy(ImVec2(0, 4));
  (void)ui::Text(ui::Tr("photo_file_details"), ui::ColorText, true, 13);
  DrawField(ui::Tr("info_file"), p.Filename, width);
  DrawField(ui::Tr("info_folder"), data_.Path, width);
  if (const std::string dimensions = DimensionsText(); !dimensions.empty()) {
    DrawField(ui::Tr("info_pixels"), dimensions, width);
  }
  if (data_.FileSize > 0) DrawField(ui::Tr("info_size"), lib::FileSize(data_.FileSize), width);
  ImGui::EndGroup();
  ImGui::Dummy(ImVec2(0, 16));
  ImGui::EndChild();
}

// The checks go from the reason no search result exists to the result itself, and the first that
// fits wins. In the summaries the unnamed number is all faces less the named ones: five faces with
// two named give three unnamed, however many have suggestions.
std::string PhotoView::PeopleLine() const {
  const models::PhotoInfo& p = data_.Photo;
  const int named = data_.AssignedCount(), total = static_cast<int>(data_.Faces.size());
  // Comes before the other cases without a search, so a missing file is not described as waiting
  // for one.
  if (!p.FacesScannedAt && data_.Missing()) return ui::Tr("faces_not_searched");
  // No search comes in this run: say why and how to turn faces on instead
  // of waiting for one.
  if (!p.FacesScannedAt && FaceSearch->Off()) return entities::face::FacesOffText(*FaceSearch);
  if (!p.FacesScannedAt) return ui::Tr("faces_pending");
  if (total == 0) return ui::Tr("photo_no_faces");
  if (data_.SuggestedCount() > 0) {
    return ui::Tr("photo_people_summary_suggested",
                  {{"Named", named}, {"Unnamed", total - named}, {"Suggested", data_.SuggestedCount()}});
  }
  return ui::Tr("photo_people_summary", {{"Named", named}, {"Unnamed", total - named}});
}

// With face search off the toggle still appears for a photo that already has faces. FaceSearch is
// read without a null test here and in PeopleLine, so a page that replaces it must give a real
// object.
bool PhotoView::FacesToggleOffered() const { return !FaceSearch->Off() || !data_.Faces.empty(); }

std::string PhotoView::DimensionsText() const {
  const models::PhotoInfo& p = data_.Photo;
  // Both sides must be recorded; otherwise the empty text makes DrawInspector leave out the field.
  if (p.Width < 1 || p.Height < 1) return "";
  // As shown: a photo turned upright by its orientation has its sides swapped.
  const auto shown = entities::face::DisplaySize(p.Width, p.Height, Orientation());
  // A 4000 by 3000 photo that is shown after a quarter turn reads 3000 by 4000.
  return ui::Tr("photo_pixel_size", {{"Width", shown[0]}, {"Height", shown[1]}});
}

void PhotoView::DrawFaceRows(float width) {
  // Where the keyboard sends the focus: the row before or after the one
  // that has it, or, with no row focused, Tab enters the first row (and
  // Shift+Tab the last) while the viewer has the keyboard.
  int focused = -1, target = -1;
  const int count = static_cast<int>(data_.Faces.size());
  for (int i = 0; i < count; ++i) {
    const InspectorFaceRow::FocusMove move = DrawFaceRow(data_.Faces[static_cast<std::size_t>(i)], width);
    // The row is looked up by id after it was drawn instead of being held across the call, since
    // drawing can lead to the rows being rebuilt.
    if (const InspectorFaceRow* row = Row(data_.Faces[static_cast<std::size_t>(i)].Face.ID); row && row->Focused()) {
      focused = i;
    }
    // The target stops at the ends and does not wrap: with three faces, moving on from index 2
    // gives 2 again, which the test further down treats as no move.
    if (move == InspectorFaceRow::FocusMove::kNext) target = std::min(i + 1, count - 1);
    if (move == InspectorFaceRow::FocusMove::kPrevious) target = std::max(i - 1, 0);
  }
  const ImGuiIO& io = ImGui::GetIO();
  const int tab = ImGui::GetKeyIndex(ImGuiKey_Tab);
  // Tab enters the list only when no row has the focus or asked to move in this frame, and nothing
  // else is active. GetKeyIndex returns -1 when the platform maps no Tab key, and passing false
  // ignores the repeats of a held key.
  if (focused < 0 && target < 0 && count > 0 && tab >= 0 && ImGui::IsKeyPressed(tab, false) && !io.WantTextInput &&
      ImGui::GetActiveID() == 0 && ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows)) {
    target = io.KeyShift ? count - 1 : 0;
  }
  if (target < 0 || target == focused) return;
  const int64_t id = data_.Faces[static_cast<std::size_t>(target)].Face.ID;
  if (auto it = rows_.find(id); it != rows_.end()) {
    it->second.row->Focus();
    // The scroll waits for the next time this row is drawn, because only DrawFaceRow knows where
    // the row lies.
    scroll_to_row_ = id;
  }
}

void PhotoView::BuildRows() {
  // Rebuilding throws the row objects away, including a press that is still held. The pressed ids
  // are noted first and handed to the new rows with KeepPress, so a tap is not lost when the rows
  // change between press and release.
  std::set<int64_t> pressed;
  for (const auto& [id, parts] : rows_) {
    if (parts.row->Pressed()) pressed.insert(id);
  }
  rows_.clear();
  for (const FaceViewData& face : data_.Faces) {
    const int64_t id = face.Face.ID;
    std::string hint = entities::face::Decorate(face).Hint;
    // A guessed face gets a hint that names the suggested person in place of the general one.
    if (face.State == FaceState::kGuessed) hint = ui::Tr("photo_review_person", {{"Name", face.PersonFullName}});
    // The tap may run after data_ has been replaced by a reload, so the closure owns a copy of the
    // face rather than a reference into data_.
    const FaceViewData copy = face;
    FaceRow parts;
    // The row reports two separate causes with bits 1 and 2, and its action buttons use 16 in
    // DrawFaceRow. A new cause needs a free bit of its own, so that the end of one does not look
    // like the end of another.
    parts.row = std::make_unique<InspectorFaceRow>(
        id, std::move(hint),
        [this, copy] {
          deferred_.push_back([this, copy] {
            if (OnAssign) OnAssign(copy);
          });
        },
        [this, id](bool in) { UpdateLink(id, 1, in); }, [this, id](bool in) { UpdateLink(id, 2, in); });
    if (pressed.count(id) != 0) parts.row->KeepPress();
    if (InspectorActions) parts.actions = InspectorActions(face);
    rows_[id] = std::move(parts);
  }
}

InspectorFaceRow::FocusMove PhotoView::DrawFaceRow(const FaceViewData& face, float width) {
  const int64_t id = face.Face.ID;
  auto found = rows_.find(id);
  // A face that has no row yet is skipped, without taking any height in the list.
  if (found == rows_.end()) return InspectorFaceRow::FocusMove::kNone;
  FaceRow& parts = found->second;
  const std::size_t n = parts.actions.size();
  // Each button is 28 wide with 4 between neighbours, so two need 60 and three need 92. The
  // drawing loop below steps by 32, which is the same 28 plus 4.
  const float aw = n == 0 ? 0 : 28 * static_cast<float>(n) + 4 * static_cast<float>(n - 1);
  const FaceRowLayout l = LayoutFaceRow(width, aw, n == 0 ? 0 : 28, face.Guessed());
  const ImVec2 o = ImGui::GetCursorScreenPos();
  // Cleared before scrolling, so the row is brought into view once and the user can scroll on
  // freely.
  if (scroll_to_row_ == id) {
    scroll_to_row_ = 0;
    ImGui::ScrollToBringRectIntoView(ImGui::GetCurrentWindow(), ImRect(o, ImVec2(o.x + width, o.y + l.height)));
  }
  std::string title, subtitle;
  ui::Rgba title_color = ui::ColorText, subtitle_color = ui::ColorTextMuted;
  switch (face.State) {
    case FaceState::kUnnamed:
      title = ui::Tr("photo_unknown_person");
      subtitle = ui::Tr("photo_add_name");
      subtitle_color = ui::ColorAccent;
      break;
    case FaceState::kNamed:
      title = face.PersonName;
      subtitle = face.PersonDetails;
      break;
    case FaceState::kGuessed:
      title = ui::Tr("photo_possible_person", {{"Name", face.PersonName}});
      title_color = ui::ColorAccent;
      subtitle = ui::Tr("photo_check_person");
      break;
  }
  // Only a confirmed name is bold; the same flag goes to the fitting and the drawing of the title,
  // because bold text is wider.
  const bool bold = face.State == FaceState::kNamed;
  // Captures this function's variables by reference, so it may be called only during the row's
  // Draw below and must not be kept.
  auto content = [&] {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The crop tile, or the placeholder.
    const ImVec2 cmin(o.x + 8, o.y + 8), cmax(o.x + 52, o.y + 52);
    ui::DrawRect(dl, cmin, cmax, ui::ColorInput, 12);
    // A face without a crop texture shows the outlined placeholder instead; the crops are looked
    // up by face id, not by position.
    if (auto it = crops_.find(id); it != crops_.end()) {
      dl->AddImageRounded(it->second.id, cmin, cmax, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 12);
    } else {
      ui::DrawRect(dl, cmin, cmax, ui::ColorTransparent, 12, ui::ColorBorder, 1);
      if (const ui::Resource* icon = ThemeIcon("account")) {
        ui::DrawIcon(dl, *icon, ui::ThemeColor("placeholder"), ImVec2(cmin.x + 11, cmin.y + 11),
                     ImVec2(cmax.x - 11, cmax.y - 11));
      }
    }
    ui::DrawText(dl, ImVec2(o.x + 64, o.y + 11), FitInspectorText(title, 13, bold, l.text_width), title_color, bold,
                 13);
    ui::DrawText(dl, ImVec2(o.x + 64, o.y + 32), FitInspectorText(subtitle, 12, false, l.text_width),
                 subtitle_color, false, 12);
  };
  // The row is drawn before its buttons, so whether the pointer is on one of them is known only
  // from the last frame.
  const InspectorFaceRow::FocusMove move = parts.row->Draw(ImVec2(width, l.height), parts.over_action, content);
  // The buttons go over the row, which lets them have the pointer and the tap.
  bool over_action = false;
  for (std::size_t i = 0; i < n; ++i) {
    ImGui::SetCursorScreenPos(ImVec2(o.x + l.actions.x + 32 * static_cast<float>(i), o.y + l.actions.y));
    parts.actions[i]->Draw(ImVec2(28, 28));
    // A tap may have rebuilt the rows.
    auto still = rows_.find(id);
    if (still == rows_.end() || &still->second != &parts) return move;
    over_action = over_action || parts.actions[i]->Hovered();
  }
  // The link is told only of a change, not on every frame that the pointer rests on a button.
  if (over_action != parts.over_action) {
    parts.over_action = over_action;
    UpdateLink(id, 16, over_action);
  }
  // The buttons were placed freely, so the cursor returns to the row's corner and its height is
  // reserved; the next row starts below it.
  ImGui::SetCursorScreenPos(o);
  ImGui::Dummy(ImVec2(width, l.height));
  return move;
}

void PhotoView::DrawField(const std::string& label, const std::string& value, float width) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 o = ImGui::GetCursorScreenPos();
  // The label's measured width goes into the layout, which decides from it where the value stands
  // and how wide it may be.
  const FieldLayout l = LayoutField(width, ui::MeasureText(label, 12, false).x);
  ui::DrawText(dl, o, label, ui::ColorTextFaint, false, 12);
  ui::DrawText(dl, ImVec2(o.x + l.value.x, o.y + l.value.y), FitInspectorText(value, 13, false, l.value_width),
               ui::ColorText, false, 13);
  ImGui::Dummy(ImVec2(width, l.height));
}

// ---- Filmstrip ------------------------------------------------------------------------

void PhotoView::DrawFilmstrip(ImVec2 origin, float width) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 max(origin.x + width, origin.y + kFilmstripHeight);
  ui::DrawRect(dl, origin, max, ui::ColorHeader, 0);
  // Stays -1 when the shown photo is not in the strip, for example while the strip has not been
  // read.
  int current = -1;
  for (std::size_t i = 0; i < strip_.size(); ++i) {
    if (strip_[i].PhotoID == photo_id_) current = static_cast<int>(i);
  }
  // Both arrows and the hover tracker are made together, so one test covers them and the code
  // below can use all three without checking.
  if (!previous_) {
    previous_ = ui::IconButton(&ui::MaterialIcon("chevron_left"), "foreground", ui::Tr("previous_photo"),
                               [this] { deferred_.push_back([this] { Step(-1); }); }, 22, 40);
    next_ = ui::IconButton(&ui::MaterialIcon("chevron_right"), "foreground", ui::Tr("next_photo"),
                           [this] { deferred_.push_back([this] { Step(1); }); }, 22, 40);
    for (ui::Clickable* c : {previous_.get(), next_.get()}) {
      c->Normal = ui::ColorScrim;
      c->Hover = ui::ColorRaised;
    }
    strip_hover_ = std::make_unique<FilmstripHover>([this](bool on) { SetStripHovered(on); });
  }
  strip_can_previous_ = current > 0;
  // The test for zero or more is needed: with -1 the sum is 0, which is below the size of any
  // filled strip and would offer a next photo from nowhere. In a strip of five, index 0 has only a
  // next photo and index 4 only a previous one.
  strip_can_next_ = current >= 0 && current + 1 < static_cast<int>(strip_.size());
  const StripEnds ends = LayoutStripEnds(width, kFilmstripHeight);
  auto absolute = [&](const Rect& r) { return ui::TargetRect{ImVec2(origin.x + r.pos.x, origin.y + r.pos.y),
                                                              ImVec2(origin.x + r.Max().x, origin.y + r.Max().y)}; };
  // Hover and taps both ask this function, so they agree on where the arrows are. A hidden arrow
  // is not found, and the tile beneath it can be tapped.
  auto arrow_at = [&](ImVec2 p) -> std::optional<std::pair<ui::Clickable*, ui::TargetRect>> {
    switch (StripArrowAt(ends, StripArrowShown(false), StripArrowShown(true), ImVec2(p.x - origin.x, p.y - origin.y))) {
      case StripArrow::kPrevious:
        return std::make_pair(previous_.get(), absolute(ends.previous));
      case StripArrow::kNext:
        return std::make_pair(next_.get(), absolute(ends.next));
      case StripArrow::kNone:
        break;
    }
    return std::nullopt;
  };

  // The catcher over the whole band has the pointer: the band's hover, and
  // which arrow is under it.
  const ImGuiIO& io = ImGui::GetIO();
  const bool inside = ImGui::IsWindowHovered() && Inside(io.MousePos, origin, max);
  // Runs before taps are handled, since it can change strip_hovered_ through SetStripHovered and
  // with it which arrows target_at may find.
  strip_hover_->Frame(inside, io.MousePos, arrow_at);
  if (inside) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);

  // Taps go to what lies under the pointer: a shown arrow, else a tile.
  auto target_at = [&](ImVec2 p) -> int64_t {
    // The arrows lie over the tiles, so they are asked first. They are told from photos by -1 and
    // -2, and 0 means nothing was hit; photo ids must therefore be positive.
    if (auto a = arrow_at(p)) return a->first == previous_.get() ? -1 : -2;
    for (std::size_t i = 0; i < strip_.size(); ++i) {
      const float x = TileX(width, static_cast<int>(i), current);
      if (!TileVisible(x, width)) continue;
      const ImVec2 tmin(origin.x + x, origin.y + 8);
      if (Inside(p, tmin, ImVec2(tmin.x + kTileW, tmin.y + kTileH))) return strip_[i].PhotoID;
    }
    return 0;
  };
  // Stores what the press began on, not where, so the pointer may move a little within the same
  // tile or arrow.
  if (inside && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) strip_pressed_ = target_at(io.MousePos);
  if (strip_pressed_ != 0 && ImGui::IsMouseReleased(ImGuiMouseButton_Left)) {
    // The stored target is cleared whatever the release hits, so a press that ends elsewhere
    // cannot complete later.
    const int64_t pressed = std::exchange(strip_pressed_, 0);
    if (inside && target_at(io.MousePos) == pressed) {
      if (pressed == -1) {
        // The arrows are never drawn as ordinary buttons here, so their tap is called by hand; it
        // queues the step for the end of the frame.
        previous_->Tap();
      } else if (pressed == -2) {
        next_->Tap();
      } else if (pressed != photo_id_) {
        deferred_.push_back([this, pressed] {
          if (OnOpen) OnOpen(pressed);
        });
      }
    }
  }

  dl->PushClipRect(origin, max, true);
  for (std::size_t i = 0; i < strip_.size(); ++i) {
    const FilmstripItem& item = strip_[i];
    const float x = TileX(width, static_cast<int>(i), current);
    if (!TileVisible(x, width)) continue;
    const ImVec2 tmin(origin.x + x, origin.y + 8), tmax(tmin.x + kTileW, tmin.y + kTileH);
    ui::DrawRect(dl, tmin, tmax, ui::ColorSurface, 4);
    std::optional<Thumb> t;
    // Thumbnails are asked for only for tiles in sight. One that is not ready leaves the plain
    // tile, while a photo without a thumbnail source gets the icon.
    if (tiles_ && !item.Src.empty()) t = tiles_->Get(item.Src);
    if (t) {
      const auto [uv0, uv1] = CoverUv(t->Width, t->Height, ImVec2(kTileW, kTileH));
      dl->AddImageRounded(t->Texture, tmin, tmax, uv0, uv1, IM_COL32(255, 255, 255, item.Missing ? 128 : 255), 4);
    } else if (item.Src.empty()) {
      if (const ui::Resource* icon = ThemeIcon("broken-image")) {
        const ImVec2 imin(tmin.x + (kTileW - 18) / 2, tmin.y + (kTileH - 18) / 2);
        ui::DrawIcon(dl, *icon, ui::ThemeColor("placeholder"), imin, ImVec2(imin.x + 18, imin.y + 18));
      }
    }
    // Comes after the picture, which would otherwise cover the frame that marks the shown photo.
    if (item.PhotoID == photo_id_) ui::DrawRect(dl, tmin, tmax, ui::ColorTransparent, 4, ui::ColorAccent, 2);
  }
  // Called once for each drawn strip, after the last Get of the frame.
  if (tiles_) tiles_->EndFrame();

  // The end areas: a gradient from the band's colour to clear towards the
  // middle, and the arrow (its round background, the ring, the icon).
  auto end_area = [&](ui::Clickable& c, const Rect& area, const Rect& arrow, bool right) {
    const ui::TargetRect a = absolute(area);
    // The clear end is the band's own colour with zero alpha. Fading towards transparent black
    // would darken the middle of the gradient.
    const ImU32 solid = ui::ColorHeader.U32(), clear = ui::ColorHeader.WithAlpha(0).U32();
    // The corners go clockwise from the upper left: the left area is solid, clear, clear, solid,
    // and the right one is its mirror image.
    dl->AddRectFilledMultiColor(a.min, a.max, right ? clear : solid, right ? solid : clear, right ? solid : clear,
                                right ? clear : solid);
    const ui::TargetRect b = absolute(arrow);
    ui::DrawRect(dl, b.min, b.max, c.Hovered() ? c.Hover : c.Normal, 999);
    ui::DrawRect(dl, b.min, b.max, ui::ColorTransparent, 999, ui::ColorBorder, 1);
    ImGui::SetCursorScreenPos(b.min);
    // Only the icon is drawn. The button's own Draw would handle the pointer a second time, beside
    // the hover tracker and the taps above.
    if (c.Content) c.Content();
  };
  // The ends come last, so they fade out the tiles that run beneath them.
  if (StripArrowShown(false)) end_area(*previous_, ends.left, ends.previous, false);
  if (StripArrowShown(true)) end_area(*next_, ends.right, ends.next, true);
  dl->PopClipRect();
}

bool PhotoView::StripArrowShown(bool next) const {
  return strip_hovered_ && (next ? strip_can_next_ : strip_can_previous_);
}

void PhotoView::SetStripHovered(bool on) {
  // Must be set before the loop, because StripArrowShown reads it to decide which arrows have just
  // been hidden.
  strip_hovered_ = on;
  // A hidden arrow ends its hover: resting background, no tooltip.
  for (bool next : {false, true}) {
    ui::Clickable* c = next ? next_.get() : previous_.get();
    // The arrows do not exist until the filmstrip is first drawn, so null is allowed here.
    if (c != nullptr && !StripArrowShown(next) && c->Hovered()) c->PointerExited();
  }
}

std::vector<std::pair<int64_t, Rect>> PhotoView::FaceRects() const {
  std::vector<std::pair<int64_t, Rect>> out;
  // Pairs each box with the face at the same index, stopping at the shorter list. The rectangles
  // are those the boxes hold from their last drawing, so they do not change while faces are
  // hidden.
  for (std::size_t i = 0; i < boxes_.size() && i < data_.Faces.size(); ++i) {
    const ui::TargetRect& r = boxes_[i]->BoxRect();
    out.push_back({data_.Faces[i].Face.ID, Rect{r.min, ImVec2(r.Width(), r.Height())}});
  }
  return out;
}

}  // namespace hollvane::widgets::photo_panel
