// PhotoView: the photo viewer that the album page (and later the people
// page) embeds: one photo at a time with its header, the photo pane (the
// photo upright, its face boxes and captions, the missing-file banner and
// the floating zoom tools), the inspector beside it and the filmstrip of
// its neighbours along the bottom.
//
// Loading: Show and Reload ask for a background load that reads the photo
// through the presenter, decodes its file at the pane's pixel size, and
// reads the filmstrip; results come back through ui::RunOnUiThread, and a
// generation counter drops those of a photo no longer asked for. One load
// task runs per view: requests made meanwhile cancel it and wait, and when
// it ends only the newest of them starts. Until the
// photo arrives its thumbnail stands in (StandIn, or a filmstrip tile), so
// a tap shows something on its first frame. Sharper pictures are decoded
// only when a zoom needs them, and then only of the visible part once the
// whole photo at that zoom would be far larger than the pane, so no texture
// is ever much larger than the pane in device pixels. The neighbours of
// the shown photo are decoded ahead at the pane's size, so a step usually
// shows the next photo sharp at once. Missing thumbnails of the filmstrip
// are made by a cancellable warm-up.
//
// UI thread only, except the background tasks, which touch only the
// presenter, the decoder and the values they were given. The presenter,
// decoder and uploader must outlive the view; Stop must run before the
// database closes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "core/data/adapters/log/logger_adapter.h"
#include "core/lib/context.h"
#include "services/desktop/entities/face/face_box.h"
#include "services/desktop/entities/face/model/face_search.h"
#include "services/desktop/shared/ui/clickable.h"
#include "services/desktop/shared/ui/float_panel.h"
#include "services/desktop/shared/ui/split.h"
#include "services/desktop/widgets/photo_grid/thumb_cache.h"
#include "services/desktop/widgets/photo_panel/model/photo_presenter.h"
#include "services/desktop/widgets/photo_panel/filmstrip_hover.h"
#include "services/desktop/widgets/photo_panel/inspector_face_row.h"
#include "services/desktop/widgets/photo_panel/photo_decoder.h"
#include "services/desktop/widgets/photo_panel/photo_layout.h"

namespace hollvane::widgets::photo_panel {

using photo_grid::Thumb;

struct PhotoViewHost {
  std::shared_ptr<PhotoDecoder> Decoder;
  std::shared_ptr<photo_grid::ITextureUploader> Uploader;
  // The filmstrip's thumbnail textures.
  std::unique_ptr<photo_grid::ThumbCache> Tiles;
};

class PhotoView {
 public:
  PhotoView(std::shared_ptr<PhotoPresenter> presenter, std::shared_ptr<adapters::ILoggerAdapter> log,
            PhotoViewHost host);
  ~PhotoView();  // Stop, then releases every texture
  PhotoView(const PhotoView&) = delete;
  PhotoView& operator=(const PhotoView&) = delete;

  // Set by the page; each may stay unset.
  std::function<std::vector<std::unique_ptr<ui::Clickable>>(const entities::face::FaceViewData&)> FaceActions;
  std::function<std::vector<std::unique_ptr<ui::Clickable>>(const entities::face::FaceViewData&)> InspectorActions;
  std::function<std::vector<ui::Body>(const PhotoViewData&)> MissingActions;
  std::function<void(const entities::face::FaceViewData&)> OnAssign;
  std::function<void()> OnBack;
  std::function<void(int64_t photo_id)> OnOpen;
  std::function<std::vector<ui::Body>(const PhotoViewData&)> HeaderActions;
  // The thumbnail texture the page already has for a photo (the grid's).
  std::function<std::optional<Thumb>(int64_t photo_id)> StandIn;
  // Whether faces are searched in this run: without it the inspector says
  // why and how to turn them on rather than waiting for faces, and a photo
  // without faces offers no faces toggle.
  std::shared_ptr<const entities::face::FaceSearchNotice> FaceSearch = entities::face::NewFaceSearchOfBuild();

  void Show(int64_t photo_id, const models::RelPath& folder, const std::string& faces);
  void ShowIn(int64_t photo_id, const ViewingContext& where);
  void Reload();
  // The photo `step` places away in the context, or 0; an error is logged.
  int64_t Neighbour(int step);
  void Stop();
  void ClosePhoto();

  void FitPhoto();
  void SetZoom(float zoom);
  // Zooms to `zoom` keeping the photo point under `anchor` (absolute) in place.
  void ZoomAbout(float zoom, ImVec2 anchor);
  void ToggleFaces();

  // The size the viewer will be drawn at; the page tells it before the
  // first draw, so the first picture is decoded for the pane it will fill.
  void SetPanelSize(ImVec2 size);

  // Draws the viewer at the cursor filling `size`.
  void Draw(ImVec2 size);

  // What the view holds, for the page and the tests.
  int64_t PhotoID() const { return photo_id_; }
  const PhotoViewData& Data() const { return data_; }
  bool Found() const { return found_; }
  bool Loading() const { return loading_; }
  // The last Draw showed only the loading spinner.
  bool SpinnerShown() const { return spinner_shown_; }
  const ViewingContext& Where() const { return where_; }
  const std::vector<FilmstripItem>& Strip() const { return strip_; }
  float Zoom() const { return zoom_; }
  bool FitPending() const { return fit_pending_; }
  std::string ZoomCaption() const;
  // The header's middle text in a sequence ("3 of 17"); empty elsewhere.
  std::string PositionCaption() const;
  // The header's back button, once drawn.
  const ui::Clickable* BackButton() const { return back_.get(); }
  float PixelScale() const { return pixel_scale_; }
  // The photo's picture on screen: its texture's size in pixels, and which
  // part of the upright photo the sharper texture shows, if there is one.
  struct Shown {
    int base_w = 0, base_h = 0;
    bool stand_in = false;
    int detail_w = 0, detail_h = 0;
  };
  Shown Picture() const;
  // Where the photo and each face box were drawn last (absolute).
  Rect PhotoRect() const { return photo_rect_; }
  // The missing-file banner's height as last laid out; 0 without one.
  float BannerShownHeight() const { return banner_height_; }
  // The filmstrip: whether the pointer is over it, and the arrows (once drawn).
  bool StripHovered() const { return strip_hovered_; }
  const ui::Clickable* StripArrowButton(bool next) const { return next ? next_.get() : previous_.get(); }
  bool StripArrowVisible(bool next) const { return StripArrowShown(next); }
  std::vector<std::pair<int64_t, Rect>> FaceRects() const;
  const std::vector<std::unique_ptr<entities::face::FaceBox>>& Boxes() const { return boxes_; }
  bool RowHighlighted(int64_t face_id) const;
  // The inspector's row of a face, once rendered; null when none.
  const InspectorFaceRow* Row(int64_t face_id) const;
  // The inspector's line under "People" and its "Dimensions" value (the
  // photo as shown, turned upright), empty when the size is not recorded.
  std::string PeopleLine() const;
  std::string DimensionsText() const;
  // Whether the zoom tools offer the faces toggle: not while faces are off
  // and the photo has none to show.
  bool FacesToggleOffered() const;
  std::size_t TextureBytes() const;
  ImVec2 ScrollOffset() const { return offset_; }

 private:
  struct Texture {
    ImTextureID id = nullptr;
    int w = 0, h = 0;
    std::size_t bytes = 0;
    // The part of the upright file it shows, in the file's full-size pixels.
    double rx = 0, ry = 0, rw = 0, rh = 0;
  };
  struct FaceLink {
    unsigned active = 0;
    bool selected = false;
  };
  // A face's inspector row and its buttons, made by each render.
  struct FaceRow {
    std::unique_ptr<InspectorFaceRow> row;
    std::vector<std::unique_ptr<ui::Clickable>> actions;
    bool over_action = false;  // the pointer was on one of the actions last frame
  };

  void StartLoad(bool keep_shown);
  void KickLoad();
  void Applied(PhotoViewData data, bool found, std::vector<FilmstripItem> strip);
  void SetBase(adapters::DisplayImage image, int64_t photo_id);
  // Uploads the picture into `t` (released first); false when the upload failed.
  bool Upload(Texture& t, const adapters::DisplayImage& image);
  void Release(Texture& t);
  void ReleaseAll();
  void Render();
  void Warm();
  void WarmNeighbours();
  void EnsureSharp();
  void UpdateLink(int64_t face_id, unsigned bit, bool on);
  ImVec2 DecodeBound() const;
  ImVec2 PhotoSize() const;  // upright, in photo pixels
  int Orientation() const;
  void Step(int delta);

  void DrawHeader(ImVec2 origin, float width);
  void DrawPane(ImVec2 size);
  void DrawPhoto(ImVec2 origin, ImVec2 size);
  void DrawBanner(ImVec2 origin, float width, float height, const std::string& text, float text_h);
  void DrawTools();
  void DrawInspector(ImVec2 size);
  void DrawFaceRows(float width);
  InspectorFaceRow::FocusMove DrawFaceRow(const entities::face::FaceViewData& face, float width);
  void BuildRows();
  void DrawField(const std::string& label, const std::string& value, float width);
  void DrawFilmstrip(ImVec2 origin, float width);
  bool StripArrowShown(bool next) const;
  void SetStripHovered(bool on);
  void HandleZoomInput(ImVec2 view_min, ImVec2 view_max);

  std::shared_ptr<PhotoPresenter> presenter_;
  std::shared_ptr<adapters::ILoggerAdapter> log_;
  std::shared_ptr<PhotoDecoder> decoder_;
  std::shared_ptr<photo_grid::ITextureUploader> uploader_;
  std::unique_ptr<photo_grid::ThumbCache> tiles_;

  int64_t photo_id_ = 0;
  ViewingContext where_;
  PhotoViewData data_;
  bool found_ = false;
  bool loaded_once_ = false;  // a load of the current photo has been applied
  std::vector<FilmstripItem> strip_;

  uint64_t epoch_ = 0;  // raised by every load and by Stop; posted results of older ones are dropped
  Context load_ctx_;     // of the newest load request
  Context::CancelFunc load_stop_;
  bool load_keep_shown_ = false;  // the newest request reloads the shown photo
  bool load_wanted_ = false;      // a load was asked for and its result is not applied yet
  bool load_running_ = false;     // a load task runs (until it has posted its end)
  bool loading_ = false;
  bool spinner_shown_ = false;
  Context::CancelFunc warm_stop_;
  uint64_t warm_epoch_ = 0;  // raised by Stop: a stopped warm-up asks for nothing
  uint64_t sharp_epoch_ = 0;
  bool sharp_running_ = false;

  Texture base_, detail_;
  std::optional<adapters::Image> pixels_;  // the base picture's pixels, for the face crops
  int orientation_ = 1;
  double file_w_ = 0, file_h_ = 0;  // the decoded file's upright full size
  std::optional<Thumb> stand_in_;
  std::map<int64_t, Texture> crops_;  // face id -> its crop of this render

  float zoom_ = 1;
  bool fit_pending_ = true;
  float pixel_scale_ = 1;
  ImVec2 view_min_{0, 0};   // the photo's viewport last drawn (absolute)
  ImVec2 view_size_{0, 0};
  ImVec2 panel_size_{0, 0};  // as last told or drawn
  ImVec2 offset_{0, 0};
  bool panning_ = false;
  Rect photo_rect_;
  float banner_height_ = 0;

  std::vector<std::unique_ptr<entities::face::FaceBox>> boxes_;
  std::map<int64_t, FaceLink> links_;
  std::map<int64_t, FaceRow> rows_;
  bool inspector_to_top_ = false;  // a new photo: the inspector scrolls back to its top
  int64_t scroll_to_row_ = 0;      // a row the keyboard focused, to bring into view

  std::unique_ptr<ui::Split> split_;
  std::unique_ptr<ui::FloatPanel> float_panel_;
  std::vector<float> tool_widths_;  // the zoom tools' widths as last drawn
  std::unique_ptr<ui::Clickable> back_, zoom_out_, zoom_in_, fit_, actual_, faces_toggle_;
  std::unique_ptr<ui::Clickable> previous_, next_;
  std::unique_ptr<FilmstripHover> strip_hover_;
  bool strip_can_previous_ = false, strip_can_next_ = false;
  int64_t strip_pressed_ = 0;  // what a press on the band began on: a photo, -1 or -2 for the arrows
  ImVec2 header_actions_{0, 0};  // the header actions' size as last drawn
  ImVec2 banner_actions_{0, 0};  // the missing-file banner's actions, the same
  bool strip_hovered_ = false;
  std::vector<std::function<void()>> deferred_;  // taps, run once the frame is drawn

  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace hollvane::widgets::photo_panel
