// Similar-face review: while a face is being named, a dialog shows it beside
// the unnamed faces that look like it, one per photo, and lets the user tick
// those of the same person. The ticked faces go back to the card, which
// names them along with the face; the review itself writes nothing.
//
// The candidates and their crops are read by one background task (started
// through lib::StartInBackground) with a progress bar; every widget change
// comes back through ui::RunOnUiThread. Closing the dialog by any path
// cancels the task's context and clears the alive flag before the close
// callback runs, so later results change nothing.
//
// UI thread only, except LoadSimilarReviewImages (any thread; it blocks on
// file reads) and the presenter call of the loading task.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/data/adapters/image.h"
#include "core/data/adapters/image_adapter.h"
#include "core/data/adapters/log/logger_adapter.h"
#include "core/lib/context.h"
#include "services/desktop/entities/face/face_tile.h"
#include "services/desktop/entities/face/model/face_view_data.h"
#include "services/desktop/features/person_card/model/person_card_presenter.h"
#include "services/desktop/shared/ui/modal.h"
#include "services/desktop/shared/ui/progress_bar.h"

namespace hollvane::features::person_card {

struct SimilarReviewImages {
  std::optional<adapters::Image> Source;  // the crop of the face being named
  std::map<int64_t, std::optional<adapters::Image>> Faces;  // by face id; none when the photo is unreadable
};

// The crops of the face and of each candidate (from the candidate photo's
// file), in order; stops with what it has once the context ends. Progress
// is (done, total) with total = candidates + 1.
SimilarReviewImages LoadSimilarReviewImages(const Context& ctx, const adapters::IImageAdapter& images,
                                            const std::vector<SimilarFace>& candidates, int crop_pixels,
                                            const std::function<void(int done, int total)>& progress,
                                            const entities::face::FaceViewData& face);

// The review content: the reference face, the candidates with a "Same
// person" box each (disabled when the photo could not be read), Cancel and
// "Use selection (N)". Confirming with nothing ticked is allowed: it clears
// the card's earlier choice.
class SimilarReview {
 public:
  SimilarReview(const entities::face::FaceCrops& crops, SimilarReviewImages images, std::string display_name,
                std::vector<SimilarFace> candidates, std::function<void(std::vector<int64_t>)> on_confirm,
                const std::vector<int64_t>& ticked, std::function<void()> on_cancel);
  SimilarReview(const SimilarReview&) = delete;
  SimilarReview& operator=(const SimilarReview&) = delete;

  // Ticked and available candidates, in candidate order.
  std::vector<int64_t> SelectedFaces() const;
  std::string ConfirmText() const;
  const std::vector<SimilarFace>& Candidates() const { return candidates_; }
  bool Available(int64_t face_id) const;
  bool Ticked(int64_t face_id) const;
  // Flips the box unless it is disabled.
  void Toggle(int64_t face_id);
  void Confirm();
  void Cancel();

  void Draw();

 private:
  struct Check {
    bool ticked = false;
    bool disabled = false;
  };
  std::string name_;
  std::vector<SimilarFace> candidates_;
  std::map<int64_t, Check> checks_;
  entities::face::CropTexture source_;
  std::map<int64_t, entities::face::CropTexture> tiles_;
  std::function<void(std::vector<int64_t>)> on_confirm_;
  std::function<void()> on_cancel_;
  std::function<void()> deferred_;  // a tap, run once the frame is drawn
};

struct SimilarReviewRequest {
  std::string DisplayName;  // the name typed or selected; "" for none
  int64_t PersonID = 0;     // 0 for a typed name: no refusals to honour
  std::vector<int64_t> Ticked;
  entities::face::FaceViewData Face;
  std::function<void(std::vector<int64_t>)> OnSelect;
  std::function<void()> OnClose;
  std::function<void()> OnFailure;
};

class SimilarReviewDialog {
 public:
  // Opens the dialog on its loading state and starts the loading task.
  static std::shared_ptr<SimilarReviewDialog> Show(ui::OverlayStack* window, entities::face::FaceCrops crops,
                                                   std::shared_ptr<PersonCardPresenter> presenter,
                                                   SimilarReviewRequest request,
                                                   std::shared_ptr<adapters::ILoggerAdapter> log);
  SimilarReviewDialog(ui::OverlayStack* window, entities::face::FaceCrops crops, SimilarReviewRequest request);
  SimilarReviewDialog(const SimilarReviewDialog&) = delete;
  SimilarReviewDialog& operator=(const SimilarReviewDialog&) = delete;

  bool Visible() const { return modal_.Visible(); }
  // Closes as Cancel does.
  void Close();
  ui::Modal& modal() { return modal_; }
  SimilarReview* Review() const { return review_.get(); }
  const std::string& LoadingText() const { return loading_; }
  double Progress() const { return bar_.Value(); }

 private:
  void DrawContent();

  ui::Modal modal_;
  entities::face::FaceCrops crops_;
  SimilarReviewRequest request_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // UI thread only
  Context::CancelFunc cancel_;
  std::string loading_;
  ui::ProgressBar bar_;
  std::unique_ptr<SimilarReview> review_;
  std::shared_ptr<SimilarReviewDialog> self_;  // set while shown
};

}  // namespace hollvane::features::person_card
