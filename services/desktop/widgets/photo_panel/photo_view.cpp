#include "services/desktop/widgets/photo_panel/photo_view.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "services/desktop/entities/face/face_crop.h"
#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::widgets::photo_panel {

using entities::face::FaceViewData;

namespace {

constexpr int kStripRadius = 10;
// A screen the size of which is decoded while the pane has not been laid
// out yet.
constexpr float kDefaultBoundW = 1920, kDefaultBoundH = 1080;
// A sharper picture of the whole photo is decoded while it stays within
// this many times the pane's pixels; beyond that only the visible part is.
constexpr double kWholeSharpFactor = 2;

}  // namespace

PhotoView::PhotoView(std::shared_ptr<PhotoPresenter> presenter, std::shared_ptr<adapters::ILoggerAdapter> log,
                     PhotoViewHost host)
    : presenter_(std::move(presenter)),
      log_(std::move(log)),
      decoder_(std::move(host.Decoder)),
      uploader_(std::move(host.Uploader)),
      tiles_(std::move(host.Tiles)) {}

PhotoView::~PhotoView() {
  Stop();
  ReleaseAll();
  alive_.reset();
}

// ---- Showing and loading ----------------------------------------------------

void PhotoView::Show(int64_t photo_id, const models::RelPath& folder, const std::string& faces) {
  ViewingContext where;
  where.Folder = folder;
  where.Faces = faces;
  ShowIn(photo_id, where);
}

void PhotoView::ShowIn(int64_t photo_id, const ViewingContext& where) {
  const bool same = photo_id == photo_id_ && found_;
  where_ = where;
  if (same) return Reload();
  // What stands in at once: the page's thumbnail, else the filmstrip tile.
  std::optional<Thumb> stand_in;
  if (StandIn) stand_in = StandIn(photo_id);
  if (!stand_in && tiles_) {
    for (const FilmstripItem& item : strip_) {
      if (item.PhotoID == photo_id && !item.Src.empty()) stand_in = tiles_->Get(item.Src);
    }
  }
  Release(base_);
  Release(detail_);
  pixels_.reset();
  photo_id_ = photo_id;
  fit_pending_ = true;
  inspector_to_top_ = true;
  offset_ = ImVec2(0, 0);
  loaded_once_ = false;
  found_ = false;
  data_ = PhotoViewData{};
  boxes_.clear();
  links_.clear();
  rows_.clear();
  stand_in_ = stand_in;
  // Decoded ahead while the previous photo was shown: sharp at once.
  const ImVec2 bound = DecodeBound();
  if (std::optional<adapters::DisplayImage> kept =
          decoder_->Kept(photo_id, "", static_cast<int>(bound.x), static_cast<int>(bound.y))) {
    SetBase(std::move(*kept), photo_id);
  }
  StartLoad(false);
}

void PhotoView::Reload() {
  if (photo_id_ == 0) return;
  StartLoad(true);
}

void PhotoView::SetPanelSize(ImVec2 size) { panel_size_ = size; }

ImVec2 PhotoView::DecodeBound() const {
  ImVec2 pane = view_size_;
  if ((pane.x <= 0 || pane.y <= 0) && panel_size_.x > 0 && panel_size_.y > 0) {
    // Not drawn yet: the pane is the panel less the header, the filmstrip
    // and the inspector's opening width.
    const PanelLayout l = LayoutPanel(panel_size_.x, panel_size_.y);
    pane = ImVec2(std::max(l.split.size.x - 300 - ui::Split::DividerWidth(), 1.0f), std::max(l.split.size.y, 1.0f));
  }
  if (pane.x <= 0 || pane.y <= 0) return ImVec2(kDefaultBoundW, kDefaultBoundH);
  return ImVec2(std::ceil(pane.x * pixel_scale_), std::ceil(pane.y * pixel_scale_));
}

void PhotoView::StartLoad(bool keep_shown) {
  if (warm_stop_) {
    warm_stop_();
    warm_stop_ = nullptr;
  }
  if (load_stop_) load_stop_();
  ++epoch_;
  auto [ctx, cancel] = Context().WithCancel();
  load_ctx_ = ctx;
  load_stop_ = cancel;
  load_keep_shown_ = keep_shown;
  load_wanted_ = true;
  loading_ = true;
  KickLoad();
}

// One load task at a time: a request made while one runs waits for it to
// end (its context is cancelled, so it stops at the next check), and only
// the newest request then starts. Holding an arrow key thus never runs
// several whole decodes side by side.
void PhotoView::KickLoad() {
  if (load_running_ || !load_wanted_) return;
  load_running_ = true;
  const Context ctx = load_ctx_;
  const uint64_t epoch = epoch_;
  const int64_t id = photo_id_;
  const ViewingContext where = where_;
  const bool in_sequence = where_.Sequence != nullptr;
  const ImVec2 bound = DecodeBound();
  // A reload of the shown photo keeps its sharp picture unless the file changed.
  const bool have_base = base_.id != nullptr;
  const std::string shown_src = load_keep_shown_ ? data_.Src : std::string();
  std::weak_ptr<bool> alive = alive_;
  auto presenter = presenter_;
  auto decoder = decoder_;
  auto log = log_;
  lib::StartInBackground([=, this] {
    // However the task ends, the view hears of it last (after everything
    // it posted) and starts the newest request, if one is waiting.
    struct Ended {
      PhotoView* view;
      std::weak_ptr<bool> alive;
      ~Ended() {
        (void)ui::RunOnUiThread([view = view, alive = alive] {
          if (alive.expired()) return;
          view->load_running_ = false;
          view->KickLoad();
        });
      }
    } ended{this, alive};
    Result<PhotoPresenter::Loaded> loaded = presenter->LoadIn(ctx, id, where);
    if (ctx.Err()) return;
    if (!loaded.ok()) {
      Error err = loaded.error();
      ui::RunOnUiThread([this, alive, epoch, err, in_sequence] {
        if (alive.expired() || epoch != epoch_) return;
        log_->Error(in_sequence ? "load person photo" : "load photo", {{"photo", photo_id_}, {"err", err.Message()}});
        Applied(PhotoViewData{}, false, {});
      });
      return;
    }
    PhotoPresenter::Loaded got = std::move(loaded).value();
    std::vector<FilmstripItem> strip;
    Error strip_err;
    if (got.Found) {
      Result<std::vector<FilmstripItem>> read = presenter->FilmstripIn(ctx, id, kStripRadius, where);
      if (read.ok()) {
        strip = std::move(read).value();
      } else {
        strip_err = read.error();
      }
    }
    if (ctx.Err()) return;
    const std::string src = got.Data.Src;
    ui::RunOnUiThread([this, alive, epoch, in_sequence, got = std::move(got), strip = std::move(strip),
                       strip_err]() mutable {
      if (alive.expired() || epoch != epoch_) return;
      // A failed filmstrip read leaves the photo shown, only without a strip.
      if (strip_err) {
        log_->Error(in_sequence ? "load person photo" : "filmstrip",
                    {{"photo", photo_id_}, {"err", strip_err.Message()}});
      }
      Applied(std::move(got.Data), got.Found, std::move(strip));
    });
    if (!got.Found || src.empty() || (have_base && src == shown_src)) return;
    const int bw = static_cast<int>(bound.x), bh = static_cast<int>(bound.y);
    std::optional<adapters::DisplayImage> image = decoder->Kept(id, src, bw, bh);
    if (!image) {
      PhotoDecoder::Decoded decoded = decoder->Decode(src, {bw, bh, 0, 0, 0, 0});
      if (!decoded.image) {
        log->Error(decoded.failed == "open" ? "open photo" : "decode photo", {{"path", src}, {"err", decoded.reason}});
      }
      image = std::move(decoded.image);
    }
    if (ctx.Err() || !image) return;
    ui::RunOnUiThread([this, alive, epoch, id, image = std::move(*image)]() mutable {
      if (alive.expired() || epoch != epoch_ || id != photo_id_) return;
      SetBase(std::move(image), id);
      EnsureSharp();
      WarmNeighbours();
    });
  });
}

void PhotoView::Applied(PhotoViewData data, bool found, std::vector<FilmstripItem> strip) {
  loading_ = false;
  load_wanted_ = false;
  load_stop_ = nullptr;
  const bool src_changed = data.Src != data_.Src;
  data_ = std::move(data);
  found_ = found;
  loaded_once_ = true;
  strip_ = std::move(strip);
  if (!found_ || data_.Src.empty() || src_changed) {
    // The picture shown belongs to another file (or to none): only a
    // thumbnail may stand in until the new one is decoded.
    if (src_changed && base_.id != nullptr && !decoder_->Holds(photo_id_)) {
      Release(base_);
      Release(detail_);
      pixels_.reset();
    }
  }
  if (!data_.Thumb.empty() && base_.id == nullptr && !stand_in_ && tiles_) stand_in_ = tiles_->Get(data_.Thumb);
  Render();
  Warm();
}

void PhotoView::SetBase(adapters::DisplayImage image, int64_t photo_id) {
  if (photo_id != photo_id_) return;
  Release(detail_);
  if (!Upload(base_, image)) return;
  orientation_ = image.Orientation;
  const bool swap = entities::face::SwapsSides(image.Orientation);
  file_w_ = swap ? image.StoredHeight : image.StoredWidth;
  file_h_ = swap ? image.StoredWidth : image.StoredHeight;
  pixels_ = std::move(image.Pixels);
  stand_in_.reset();
  Render();
}

bool PhotoView::Upload(Texture& t, const adapters::DisplayImage& image) {
  Release(t);
  const ImTextureID id = uploader_->Upload(image.Pixels);
  if (id == nullptr) return false;
  t.id = id;
  t.w = image.Pixels.Width;
  t.h = image.Pixels.Height;
  t.bytes = image.Pixels.Pix.size();
  t.rx = image.RegionX;
  t.ry = image.RegionY;
  t.rw = image.RegionW;
  t.rh = image.RegionH;
  return true;
}

void PhotoView::Release(Texture& t) {
  if (t.id != nullptr) uploader_->Release(t.id);
  t = Texture{};
}

void PhotoView::ReleaseAll() {
  Release(base_);
  Release(detail_);
  for (auto& [id, t] : crops_) Release(t);
  crops_.clear();
  pixels_.reset();
  stand_in_.reset();
}

int64_t PhotoView::Neighbour(int step) {
  Result<int64_t> got = presenter_->NeighbourIn(Context(), photo_id_, step, where_);
  if (!got.ok()) {
    log_->Error("neighbour", {{"photo", photo_id_}, {"err", got.error().Message()}});
    return 0;
  }
  return got.value();
}

void PhotoView::Step(int delta) {
  const int64_t id = Neighbour(delta);
  if (id != 0 && OnOpen) OnOpen(id);
}

void PhotoView::Stop() {
  ++epoch_;
  ++warm_epoch_;
  ++sharp_epoch_;
  sharp_running_ = false;
  loading_ = false;
  load_wanted_ = false;  // a running load still ends before another starts
  if (load_stop_) load_stop_();
  load_stop_ = nullptr;
  if (warm_stop_) warm_stop_();
  warm_stop_ = nullptr;
  if (strip_hover_) strip_hover_->Reset();
  strip_pressed_ = 0;
  SetStripHovered(false);
}

void PhotoView::ClosePhoto() {
  Stop();
  ReleaseAll();
  if (tiles_) tiles_->Clear();
  strip_.clear();
  boxes_.clear();
  links_.clear();
  rows_.clear();
  found_ = false;
  loaded_once_ = false;
  offset_ = ImVec2(0, 0);
}

// ---- What a render builds -------------------------------------------------------

int PhotoView::Orientation() const {
  if (base_.id != nullptr) return orientation_;
  if (stand_in_) {
    return entities::face::StandInOrientation(1, data_.Photo.Width, data_.Photo.Height, stand_in_->Width,
                                              stand_in_->Height);
  }
  return 1;
}

ImVec2 PhotoView::PhotoSize() const {
  if (data_.Photo.Width > 0 && data_.Photo.Height > 0) {
    const auto s = entities::face::DisplaySize(data_.Photo.Width, data_.Photo.Height, Orientation());
    return ImVec2(static_cast<float>(s[0]), static_cast<float>(s[1]));
  }
  if (base_.id != nullptr) return ImVec2(static_cast<float>(base_.w), static_cast<float>(base_.h));
  if (stand_in_) return ImVec2(static_cast<float>(stand_in_->Width), static_cast<float>(stand_in_->Height));
  return ImVec2(54, 54);
}

void PhotoView::Render() {
  for (auto& [id, t] : crops_) Release(t);
  crops_.clear();
  // The boxes are made anew when the decoded picture comes or the faces are
  // read again, which can fall between a press and its release.
  std::set<int64_t> pressed;
  for (const auto& box : boxes_) {
    if (box->Pressed()) pressed.insert(box->FaceID());
  }
  boxes_.clear();
  std::map<int64_t, FaceLink> links;
  // The scene's orientation is the picture's, known once it is decoded. A
  // scene handed out is never written again (the similar-face review reads
  // its copy on a background thread): a new orientation gets a new scene.
  std::map<const entities::face::FaceScene*, std::shared_ptr<const entities::face::FaceScene>> oriented;
  for (FaceViewData& face : data_.Faces) {
    FaceLink link;
    link.selected = where_.PersonID != 0 && face.Face.PersonID == where_.PersonID;
    links[face.Face.ID] = link;
    if (face.Scene && face.Scene->Orientation != Orientation()) {
      std::shared_ptr<const entities::face::FaceScene>& scene = oriented[face.Scene.get()];
      if (!scene) {
        auto turned = std::make_shared<entities::face::FaceScene>(*face.Scene);
        turned->Orientation = Orientation();
        scene = std::move(turned);
      }
      face.Scene = scene;
    }
    std::vector<std::unique_ptr<ui::Clickable>> actions;
    if (FaceActions) actions = FaceActions(face);
    const FaceViewData copy = face;
    auto box = std::make_unique<entities::face::FaceBox>(
        face,
        [this, copy] {
          deferred_.push_back([this, copy] {
            if (OnAssign) OnAssign(copy);
          });
        },
        std::move(actions));
    const int64_t face_id = face.Face.ID;
    box->OnHover = [this, face_id](bool in) { UpdateLink(face_id, 4, in); };
    box->OnCaptionHover = [this, face_id](bool in) { UpdateLink(face_id, 8, in); };
    box->SetHighlighted(link.selected);
    if (pressed.count(face_id) != 0) box->KeepPress();
    boxes_.push_back(std::move(box));
    // The inspector's crop, cut from the picture on screen.
    if (pixels_) {
      const int px = static_cast<int>(std::ceil(44 * pixel_scale_));
      std::optional<adapters::Image> crop =
          entities::face::CropPixels(&*pixels_, face.Scene.get(), px, face.Face);
      if (crop) {
        Texture t;
        t.id = uploader_->Upload(*crop);
        t.w = crop->Width;
        t.h = crop->Height;
        t.bytes = crop->Pix.size();
        if (t.id != nullptr) crops_[face_id] = t;
      }
    }
  }
  links_ = std::move(links);
  BuildRows();
}

void PhotoView::UpdateLink(int64_t face_id, unsigned bit, bool on) {
  auto it = links_.find(face_id);
  if (it == links_.end()) return;
  if (on) {
    it->second.active |= bit;
  } else {
    it->second.active &= ~bit;
  }
  for (std::size_t i = 0; i < data_.Faces.size() && i < boxes_.size(); ++i) {
    if (data_.Faces[i].Face.ID == face_id) {
      boxes_[i]->SetHighlighted(it->second.active != 0 || it->second.selected);
    }
  }
  if (auto row = rows_.find(face_id); row != rows_.end()) row->second.row->SetHighlighted(it->second.active != 0);
}

bool PhotoView::RowHighlighted(int64_t face_id) const {
  const InspectorFaceRow* row = Row(face_id);
  return row != nullptr && row->Highlighted();
}

const InspectorFaceRow* PhotoView::Row(int64_t face_id) const {
  auto it = rows_.find(face_id);
  return it == rows_.end() ? nullptr : it->second.row.get();
}

// ---- Filmstrip warm-up and neighbours -----------------------------------------

void PhotoView::Warm() {
  if (warm_stop_) {
    warm_stop_();
    warm_stop_ = nullptr;
  }
  const bool needed =
      std::any_of(strip_.begin(), strip_.end(), [](const FilmstripItem& i) { return !i.Cached && !i.Missing; });
  if (!needed) return;
  auto [ctx, cancel] = Context().WithCancel();
  warm_stop_ = cancel;
  const int64_t id = photo_id_;
  const ViewingContext where = where_;
  std::weak_ptr<bool> alive = alive_;
  auto presenter = presenter_;
  auto log = log_;
  const uint64_t warm_epoch = warm_epoch_;
  lib::StartInBackground([=, this, ctx = ctx] {
    PhotoPresenter::Warmed made = presenter->WarmFilmstripIn(ctx, id, kStripRadius, where);
    if (made.Err && !ctx.Err()) log->Error("warm filmstrip", {{"photo", id}, {"err", made.Err.Message()}});
    if (!made.Made) return;
    if (ctx.Err()) {
      // Cut short by a newer load, whose filmstrip may have been read
      // before these thumbnails existed (and whose own warm-up then finds
      // nothing to make): the shown photo is read again so they show. A
      // stopped view asks for nothing.
      ui::RunOnUiThread([this, alive, warm_epoch] {
        if (alive.expired() || warm_epoch != warm_epoch_ || !found_) return;
        Reload();
      });
      return;
    }
    Result<std::vector<FilmstripItem>> strip = presenter->FilmstripIn(ctx, id, kStripRadius, where);
    if (!strip.ok()) {
      log->Error("filmstrip", {{"photo", id}, {"err", strip.error().Message()}});
      return;
    }
    ui::RunOnUiThread([this, alive, ctx, id, items = std::move(strip).value()]() mutable {
      if (alive.expired() || ctx.Err() || id != photo_id_) return;
      strip_ = std::move(items);
    });
  });
}

void PhotoView::WarmNeighbours() {
  int current = -1;
  for (std::size_t i = 0; i < strip_.size(); ++i) {
    if (strip_[i].PhotoID == photo_id_) current = static_cast<int>(i);
  }
  if (current < 0) return;
  const ImVec2 bound = DecodeBound();
  const int bw = static_cast<int>(bound.x), bh = static_cast<int>(bound.y);
  std::vector<int64_t> ids;
  for (int d : {1, -1}) {
    const int i = current + d;
    if (i < 0 || i >= static_cast<int>(strip_.size()) || strip_[static_cast<std::size_t>(i)].Missing) continue;
    if (!decoder_->Holds(strip_[static_cast<std::size_t>(i)].PhotoID)) {
      ids.push_back(strip_[static_cast<std::size_t>(i)].PhotoID);
    }
  }
  if (ids.empty()) return;
  auto photos = presenter_;
  auto decoder = decoder_;
  const ViewingContext where = where_;
  lib::StartInBackground([photos, decoder, ids, where, bw, bh] {
    for (int64_t id : ids) {
      Result<PhotoPresenter::Loaded> got = photos->LoadIn(Context(), id, where);
      if (!got.ok() || !got.value().Found || got.value().Data.Src.empty() || got.value().Data.Missing()) continue;
      const std::string src = got.value().Data.Src;
      if (decoder->Kept(id, src, bw, bh)) continue;
      // A neighbour that cannot be read is simply not warmed; opening it
      // reports why.
      PhotoDecoder::Decoded decoded = decoder->Decode(src, {bw, bh, 0, 0, 0, 0});
      if (decoded.image) decoder->Keep(id, src, bw, bh, std::move(*decoded.image));
    }
  });
}

// ---- Zoom -------------------------------------------------------------------------

std::string PhotoView::ZoomCaption() const {
  return ui::Tr("photo_zoom_percent", {{"Percent", ZoomPercent(zoom_)}});
}

std::string PhotoView::PositionCaption() const {
  if (!where_.Sequence) return "";
  return ui::Tr("photo_position", {{"Pos", data_.Position}, {"Total", data_.Total}});
}

void PhotoView::FitPhoto() {
  fit_pending_ = true;
  offset_ = ImVec2(0, 0);
}

void PhotoView::SetZoom(float zoom) { ZoomAbout(zoom, ImVec2(-1, -1)); }

void PhotoView::ZoomAbout(float zoom, ImVec2 anchor) {
  zoom = ClampZoom(zoom);
  if (std::isnan(zoom)) return;
  fit_pending_ = false;
  if (zoom == zoom_) return;
  const ImVec2 size = PhotoSize();
  const float old_scale = zoom_ / pixel_scale_, new_scale = zoom / pixel_scale_;
  const PhotoPlacement before = PlacePhoto(view_size_.x, view_size_.y, size.x, size.y, old_scale);
  const PhotoPlacement after = PlacePhoto(view_size_.x, view_size_.y, size.x, size.y, new_scale);
  // The anchor relative to the viewport; its centre unless a point is given.
  ImVec2 at(view_size_.x / 2, view_size_.y / 2);
  if (anchor.x >= 0 && anchor.y >= 0) at = ImVec2(anchor.x - view_min_.x, anchor.y - view_min_.y);
  offset_ = ClampOffset(ZoomOffset(offset_, at, before.origin, after.origin, old_scale, new_scale), after.content,
                        view_size_);
  zoom_ = zoom;
  EnsureSharp();
}

void PhotoView::ToggleFaces() {
  presenter_->ShowFaces = !presenter_->ShowFaces;
  Render();
}

// A zoom that asks for more pixels than the picture has gets a sharper one:
// the whole photo while that stays near the pane's size, else the part in
// view (with a margin) at the zoom's resolution.
void PhotoView::EnsureSharp() {
  if (base_.id == nullptr || data_.Src.empty() || sharp_running_ || view_size_.x <= 0 || file_w_ <= 0) return;
  const ImVec2 photo = PhotoSize();
  // File pixels per photo pixel (the recorded size and the file agree
  // unless the file changed since it was recorded).
  const double fx = file_w_ / photo.x, fy = file_h_ / photo.y;
  const double need = std::min(static_cast<double>(zoom_) / fx, 1.0);  // device pixels per file pixel
  const double units_per_px = zoom_ / pixel_scale_;
  const PhotoPlacement place = PlacePhoto(view_size_.x, view_size_.y, photo.x, photo.y, static_cast<float>(units_per_px));
  // The part in view, in file pixels.
  const double vx = std::max(0.0, (offset_.x - place.origin.x) / units_per_px) * fx;
  const double vy = std::max(0.0, (offset_.y - place.origin.y) / units_per_px) * fy;
  const double vw = std::min<double>(photo.x, view_size_.x / units_per_px) * fx;
  const double vh = std::min<double>(photo.y, view_size_.y / units_per_px) * fy;
  auto sharp_enough = [&](const Texture& t) {
    if (t.id == nullptr || t.rw <= 0) return false;
    const bool covers =
        t.rx <= vx + 0.5 && t.ry <= vy + 0.5 && t.rx + t.rw >= vx + vw - 0.5 && t.ry + t.rh >= vy + vh - 0.5;
    return covers && t.w / t.rw >= need * 0.98;
  };
  if (sharp_enough(base_) || sharp_enough(detail_)) return;
  const double pane_px = static_cast<double>(view_size_.x) * pixel_scale_ * view_size_.y * pixel_scale_;
  adapters::DisplayRequest request;
  if (file_w_ * need * file_h_ * need <= kWholeSharpFactor * pane_px) {
    request.MaxWidth = static_cast<int>(std::ceil(file_w_ * need));
    request.MaxHeight = static_cast<int>(std::ceil(file_h_ * need));
  } else {
    const double mx = vw * 0.25, my = vh * 0.25;
    const double x0 = std::max(0.0, vx - mx), y0 = std::max(0.0, vy - my);
    const double x1 = std::min<double>(file_w_, vx + vw + mx), y1 = std::min<double>(file_h_, vy + vh + my);
    request.RegionX = static_cast<int>(x0);
    request.RegionY = static_cast<int>(y0);
    request.RegionW = std::max(1, static_cast<int>(std::ceil(x1 - x0)));
    request.RegionH = std::max(1, static_cast<int>(std::ceil(y1 - y0)));
    request.MaxWidth = static_cast<int>(std::ceil(request.RegionW * need));
    request.MaxHeight = static_cast<int>(std::ceil(request.RegionH * need));
  }
  sharp_running_ = true;
  const uint64_t epoch = ++sharp_epoch_;
  const int64_t id = photo_id_;
  const std::string src = data_.Src;
  auto decoder = decoder_;
  std::weak_ptr<bool> alive = alive_;
  lib::StartInBackground([=, this] {
    PhotoDecoder::Decoded decoded = decoder->Decode(src, request);
    ui::RunOnUiThread([this, alive, epoch, id, decoded = std::move(decoded)]() mutable {
      if (alive.expired() || epoch != sharp_epoch_) return;
      sharp_running_ = false;
      if (id != photo_id_ || !decoded.image) return;
      if (!Upload(detail_, *decoded.image)) return;
      EnsureSharp();
    });
  });
}

PhotoView::Shown PhotoView::Picture() const {
  Shown s;
  if (base_.id != nullptr) {
    s.base_w = base_.w;
    s.base_h = base_.h;
  } else if (stand_in_) {
    s.base_w = stand_in_->Width;
    s.base_h = stand_in_->Height;
    s.stand_in = true;
  }
  s.detail_w = detail_.w;
  s.detail_h = detail_.h;
  return s;
}

std::size_t PhotoView::TextureBytes() const {
  std::size_t n = base_.bytes + detail_.bytes;
  for (const auto& [id, t] : crops_) n += t.bytes;
  return n;
}

}  // namespace hollvane::widgets::photo_panel
