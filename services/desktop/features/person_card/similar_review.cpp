/*
 * Lets the user tick which similar faces show the same person, in a dialog that first loads them.
 * Show opens the dialog with a progress bar and starts a background task, which reads the
 * candidates and their crops and posts each step back to the UI thread. The last step builds the
 * review, and from then on the dialog draws it in place of the progress bar. Confirming hands over
 * the ticked faces and closes; closing also cancels the task and makes steps still queued do
 * nothing. The dialog holds itself while shown and lets go when it closes.
 */
#include "services/desktop/features/person_card/similar_review.h"

#include <algorithm>
#include <utility>

#include <imgui.h>

#include "services/desktop/entities/face/face_crop.h"
#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::features::person_card {
namespace {

// Kept as floats for the width arithmetic in Draw; the column count is cast to an integer where
// the row breaks are worked out.
constexpr float kReviewColumns = 3, kReviewTileGap = 8;

void LowText(const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(ui::ColorTextMuted.U32()));
  ui::Paragraph(text);
  ImGui::PopStyleColor();
}

}  // namespace

// ---- Crops --------------------------------------------------------------------------

SimilarReviewImages LoadSimilarReviewImages(const Context& ctx, const adapters::IImageAdapter& images,
                                            const std::vector<SimilarFace>& candidates, int crop_pixels,
                                            const std::function<void(int done, int total)>& progress,
                                            const entities::face::FaceViewData& face) {
  // A cancelled load returns what it has read so far, so the caller has to check the context again
  // before using the result.
  SimilarReviewImages out;
  if (ctx.Done()) return out;
  // The reference face counts as a step too: with 4 candidates the total is 5, the reference
  // reports 1 of 5 and the last candidate (i = 3) reports 5 of 5.
  const int total = static_cast<int>(candidates.size()) + 1;
  out.Source = entities::face::ReadFaceCrop(images, face.Scene.get(), crop_pixels, face.Face);
  if (progress) progress(1, total);
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (ctx.Done()) return out;
    const SimilarFace& c = candidates[i];
    entities::face::FaceScene scene;
    scene.Src = c.Photo.Path;
    scene.PhotoWidth = c.Photo.Width;
    scene.PhotoHeight = c.Photo.Height;
    // The entry is stored whatever the read gave. The review treats an entry without a value like
    // a missing one, so one bad photo does not stop the rest.
    out.Faces[c.Face.ID] = entities::face::ReadFaceCrop(images, &scene, crop_pixels, c.Face);
    if (progress) progress(static_cast<int>(i) + 2, total);
  }
  return out;
}

// ---- Review content --------------------------------------------------------------------

SimilarReview::SimilarReview(const entities::face::FaceCrops& crops, SimilarReviewImages images,
                             std::string display_name, std::vector<SimilarFace> candidates,
                             std::function<void(std::vector<int64_t>)> on_confirm, const std::vector<int64_t>& ticked,
                             std::function<void()> on_cancel)
    : name_(std::move(display_name)),
      candidates_(std::move(candidates)),
      source_(crops, images.Source),
      on_confirm_(std::move(on_confirm)),
      on_cancel_(std::move(on_cancel)) {
  // Every candidate gets an entry in checks_, but only readable ones get a texture in tiles_. Draw
  // relies on both: it looks up checks_ directly and passes a null tile where there is no texture.
  for (const SimilarFace& c : candidates_) {
    const int64_t id = c.Face.ID;
    auto image = images.Faces.find(id);
    const bool readable = image != images.Faces.end() && image->second.has_value();
    // A face whose photo could not be read is never chosen, even when it
    // was chosen before: nobody could see what they were choosing.
    checks_[id] = Check{readable && std::find(ticked.begin(), ticked.end(), id) != ticked.end(), !readable};
    if (readable) tiles_.emplace(id, entities::face::CropTexture(crops, image->second));
  }
}

// Walks the candidates and not the check map, so the identifiers come out in the order the faces
// are shown.
std::vector<int64_t> SimilarReview::SelectedFaces() const {
  std::vector<int64_t> out;
  for (const SimilarFace& c : candidates_) {
    auto it = checks_.find(c.Face.ID);
    if (it != checks_.end() && it->second.ticked && !it->second.disabled) out.push_back(c.Face.ID);
  }
  return out;
}

// Counted afresh on every draw, so the number on the button follows the ticks.
std::string SimilarReview::ConfirmText() const {
  return ui::Tr("similar_use_selection", {{"Count", static_cast<int64_t>(SelectedFaces().size())}});
}

bool SimilarReview::Available(int64_t face_id) const {
  auto it = checks_.find(face_id);
  return it != checks_.end() && !it->second.disabled;
}

bool SimilarReview::Ticked(int64_t face_id) const {
  auto it = checks_.find(face_id);
  return it != checks_.end() && it->second.ticked;
}

// Unknown and unavailable faces are ignored here, which keeps the rule set by the constructor: a
// disabled face is never ticked.
void SimilarReview::Toggle(int64_t face_id) {
  auto it = checks_.find(face_id);
  if (it == checks_.end() || it->second.disabled) return;
  it->second.ticked = !it->second.ticked;
}

// An empty selection is passed on as well. The callback may close the dialog that owns this
// review, so no member may be touched after it.
void SimilarReview::Confirm() {
  if (on_confirm_) on_confirm_(SelectedFaces());
}

void SimilarReview::Cancel() {
  if (on_cancel_) on_cancel_();
}

void SimilarReview::Draw() {
  ImGui::PushID(this);
  const float width = ui::AvailableWidth();
  // The head: the reference face beside the name and the question.
  ui::Row(12, {[&] { entities::face::DrawFaceTile(&source_, entities::face::kFaceTile); },
               [&] {
                 ImGui::BeginGroup();
                 ui::Col(4, {[&] { ui::Paragraph(name_.empty() ? ui::Tr("similar_reference_face") : name_); },
                             [&] { LowText(ui::Tr("similar_compare")); }});
                 ImGui::EndGroup();
               }});
  ui::Gap(0, 12);
  LowText(ui::Tr("similar_review_hint"));
  ui::Gap(0, 12);
  if (candidates_.empty()) {
    LowText(ui::Tr("similar_none"));
  } else {
    // Three tiles share the width left after two gaps: at 600 that is (600 - 16) / 3, about 194.7.
    // Below a width of 316 the tiles stay at 100 and no longer fit.
    const float tile_w = std::max((width - (kReviewColumns - 1) * kReviewTileGap) / kReviewColumns, 100.0f);
    for (size_t i = 0; i < candidates_.size(); ++i) {
      const SimilarFace& c = candidates_[i];
      const int64_t id = c.Face.ID;
      // Tiles 0, 3, 6 and so on start a new row; the others continue the current one.
      if (i % static_cast<size_t>(kReviewColumns) != 0) ImGui::SameLine(0, kReviewTileGap);
      // The checkboxes all have the same label, so the face identifier is what keeps their ImGui
      // identifiers apart.
      ImGui::PushID(static_cast<int>(id));
      Check& check = checks_[id];
      // The frame can only be drawn once the height of the content is known, so the top corner is
      // remembered here.
      const ImVec2 at = ImGui::GetCursorScreenPos();
      ImGui::BeginGroup();
      ui::Pad(12, 12, 8, 8, [&] {
        ImGui::PushItemWidth(tile_w - 16);
        const float inner = tile_w - 16;
        // Centres the crop; the lower bound of 0 keeps a crop wider than the tile from being
        // shifted left out of it.
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max((inner - entities::face::kFaceTile) / 2, 0.0f));
        auto tile = tiles_.find(id);
        entities::face::DrawFaceTile(tile == tiles_.end() ? nullptr : &tile->second, entities::face::kFaceTile);
        // Refers to the item drawn just before, the crop, so nothing may be drawn between the two.
        // The toggle waits until the end of Draw, which keeps the ticks the same for the whole
        // frame.
        if (ImGui::IsItemClicked() && !check.disabled) deferred_ = [this, id] { Toggle(id); };
        ui::Gap(0, 4);
        const float text = ui::ThemeSize("text");
        ui::Text(ui::Fit(c.Photo.Filename, text, false, inner), ui::ColorTextMuted, false, text);
        ui::Gap(0, 4);
        ImGui::BeginDisabled(check.disabled);
        // The checkbox flips this copy only. Given the real flag, it would flip it at once and the
        // deferred Toggle would flip it back.
        bool ticked = check.ticked;
        if (ImGui::Checkbox(ui::Tr("similar_same_person").c_str(), &ticked)) deferred_ = [this, id] { Toggle(id); };
        ImGui::EndDisabled();
        if (check.disabled) LowText(ui::Tr("similar_photo_unavailable"));
        ImGui::PopItemWidth();
      });
      ImGui::EndGroup();
      // The width is the tile's share and the height that of its own content, so tiles in one row
      // may have frames of different heights.
      const ImVec2 end(at.x + tile_w, ImGui::GetItemRectMax().y);
      ui::DrawRect(ImGui::GetWindowDrawList(), at, end, ui::ColorTransparent, 9,
                   check.ticked && !check.disabled ? ui::ColorAccent : ui::ColorBorder);
      ImGui::PopID();
    }
  }
  ui::Gap(0, 12);
  std::vector<ui::ModalButton> buttons;
  auto cancel = std::make_shared<ui::ButtonModel>();
  cancel->text = ui::Tr("cancel");
  // The tap only records the action, because the buttons and the ImGui identifier scope are still
  // in use while it runs.
  cancel->on_tapped = [this] { deferred_ = [this] { Cancel(); }; };
  auto confirm = std::make_shared<ui::ButtonModel>();
  confirm->text = ConfirmText();
  confirm->importance = ui::Importance::High;
  confirm->on_tapped = [this] { deferred_ = [this] { Confirm(); }; };
  ui::ModalActions({cancel, confirm});
  // The scope has to be closed before the deferred action, after which this review may no longer
  // exist.
  ImGui::PopID();
  // A tap may close the dialog and with it this review: run it last.
  if (deferred_) std::exchange(deferred_, nullptr)();
}

// ---- The dialog -----------------------------------------------------------------------

SimilarReviewDialog::SimilarReviewDialog(ui::OverlayStack* window, entities::face::FaceCrops crops,
                                         SimilarReviewRequest request)
    : modal_(ui::Tr("similar_review_title"), window),
      crops_(std::move(crops)),
      request_(std::move(request)),
      loading_(ui::Tr("similar_loading")) {
  bar_.SetShowPercent(false);
  bar_.SetTrackHeight(8);
  modal_.SetWidth(600);
  // The order matters: the flag goes down first so that queued steps do nothing, then the task is
  // cancelled, and only then does the owner hear of it.
  modal_.OnClosed = [this] {
    *alive_ = false;
    // Empty until Show has set it.
    if (cancel_) cancel_();
    // The close callback may drop the last other hold of this dialog.
    std::shared_ptr<SimilarReviewDialog> keep = std::move(self_);
    // Moving self_ into the local ended the dialog's hold on itself; the local keeps it, and this
    // request, alive until the callback has returned.
    if (request_.OnClose) request_.OnClose();
  };
}

void SimilarReviewDialog::Close() { modal_.Hide(); }

// review_ stays empty until the task's last step has run, so this one test decides between the
// progress view and the review.
void SimilarReviewDialog::DrawContent() {
  if (review_) {
    review_->Draw();
    return;
  }
  ui::MinSized(ImVec2(360, 0), [&] {
    ui::Col(12, {[&] { LowText(loading_); }, [&] { bar_.Draw(); },
                 [&] {
                   auto cancel = std::make_shared<ui::ButtonModel>();
                   cancel->text = ui::Tr("cancel");
                   cancel->on_tapped = [this] { Close(); };
                   ui::ModalActions({cancel});
                 }});
  });
}

std::shared_ptr<SimilarReviewDialog> SimilarReviewDialog::Show(ui::OverlayStack* window,
                                                               entities::face::FaceCrops crops,
                                                               std::shared_ptr<PersonCardPresenter> presenter,
                                                               SimilarReviewRequest request,
                                                               std::shared_ptr<adapters::ILoggerAdapter> log) {
  auto dialog = std::make_shared<SimilarReviewDialog>(window, std::move(crops), std::move(request));
  auto [ctx, cancel] = Context::Background().WithCancel();
  // Set before the dialog is shown, so that closing it at any moment can stop the task.
  dialog->cancel_ = cancel;
  // Held while it draws, so a tap that closes it finishes on a live dialog.
  dialog->modal_.SetContent(
      [weak = std::weak_ptr<SimilarReviewDialog>(dialog)] {
        if (auto d = weak.lock()) d->DrawContent();
      },
      {});
  // From here on the dialog lives without the caller's handle. This is a cycle on purpose, ended
  // by OnClosed.
  dialog->self_ = dialog;
  dialog->modal_.Show();

  // ImGui::GetIO needs a current context, so without one a null is passed on. The size is worked
  // out here because the task must not touch ImGui.
  const ImGuiIO* io = ImGui::GetCurrentContext() != nullptr ? &ImGui::GetIO() : nullptr;
  const int crop_pixels = ui::ImagePixelSize(io, entities::face::kFaceTile);
  std::weak_ptr<SimilarReviewDialog> weak = dialog;
  std::shared_ptr<bool> alive = dialog->alive_;
  const int64_t person_id = dialog->request_.PersonID;
  // The task reads the face's scene while the viewer goes on drawing: it
  // gets a scene of its own.
  entities::face::FaceViewData face = dialog->request_.Face;
  if (face.Scene) face.Scene = std::make_shared<const entities::face::FaceScene>(*face.Scene);
  // The task shares ownership of the image adapter, so it can finish a read even after the dialog
  // is gone.
  std::shared_ptr<adapters::IImageAdapter> images = dialog->crops_.Images;
  // What the task posts runs only while the dialog is open: `alive` is
  // read on the UI thread, the context tells the task to stop early.
  auto post = [weak, alive](std::function<void(SimilarReviewDialog&)> step) {
    (void)ui::RunOnUiThread([weak, alive, step = std::move(step)] {
      // Checked when the step runs and not when it is posted, so a step queued just before the
      // dialog closed is dropped.
      if (!*alive) return;
      // The lock holds the dialog for the whole step, which matters for the failure step, since it
      // closes the dialog.
      if (auto d = weak.lock()) step(*d);
    });
  };
  lib::StartInBackground([ctx, presenter, log, post, person_id, face, images, crop_pixels] {
    Result<std::vector<SimilarFace>> candidates = presenter->SimilarCandidates(ctx, person_id, face.Face);
    // Tested before the result, so a read cut short by closing the dialog is not logged as a
    // failure.
    if (ctx.Done()) return;
    if (!candidates.ok()) {
      log->Error("load similar faces", {{"face", face.Face.ID}, {"err", candidates.error()}});
      post([](SimilarReviewDialog& d) {
        // The failure is reported before closing, so the owner knows of it by the time OnClose
        // runs.
        if (d.request_.OnFailure) d.request_.OnFailure();
        d.Close();
      });
      return;
    }
    SimilarReviewImages crops;
    // Without an image adapter the crops stay empty: the candidates are still listed, but each one
    // is unavailable.
    if (images) {
      crops = LoadSimilarReviewImages(ctx, *images, *candidates, crop_pixels,
                                      [&post](int done, int total) {
                                        post([done, total](SimilarReviewDialog& d) {
                                          // The cast keeps the fraction: 2 of 5 gives 0.4, where
                                          // integer division would give 0.
                                          d.bar_.SetValue(static_cast<double>(done) / total);
                                          d.loading_ = ui::Tr("similar_loading_progress",
                                                              {{"Done", done}, {"Total", total}});
                                        });
                                      },
                                      face);
    }
    if (ctx.Done()) return;
    // The step is passed around as a std::function, which may be copied; shared pointers keep such
    // copies from duplicating the crops and the list. The step moves the contents out, so it can
    // run only once.
    auto shared = std::make_shared<SimilarReviewImages>(std::move(crops));
    auto list = std::make_shared<std::vector<SimilarFace>>(std::move(*candidates));
    post([shared, list](SimilarReviewDialog& d) {
      // A raw pointer is enough because the dialog owns the review that holds these callbacks; a
      // shared one would make a cycle.
      SimilarReviewDialog* raw = &d;
      d.review_ = std::make_unique<SimilarReview>(
          d.crops_, std::move(*shared), d.request_.DisplayName, std::move(*list),
          [raw](std::vector<int64_t> chosen) {
            // The choice is handed over before closing, so the owner already has it when OnClose
            // runs.
            if (raw->request_.OnSelect) raw->request_.OnSelect(std::move(chosen));
            raw->Close();
          },
          d.request_.Ticked, [raw] { raw->Close(); });
    });
  });
  // Returned while the candidates are still loading, so the caller gets a dialog that has no
  // review yet.
  return dialog;
}

}  // namespace hollvane::features::person_card
