/*
 * Creates the presenter and composes the text shown before records of missing photos are removed.
 * Describe joins translated paragraphs with empty lines: counts first, the note about records
 * last, and between them the paragraphs of names that apply.
 */
#include "services/desktop/features/delete_missing/model/delete_missing_presenter.h"

#include "services/desktop/shared/ui/translate.h"

namespace hollvane::features::delete_missing {
namespace {

// Puts a comma between names but not before the first; an empty list gives an empty string.
std::string Names(const models::People& people) {
  std::string out;
  for (const auto& person : people) {
    if (!out.empty()) out += ", ";
    out += person.FullName();
  }
  return out;
}

}  // namespace

std::shared_ptr<DeleteMissingPresenter> NewDeleteMissingPresenter(
    std::shared_ptr<usecases::IPhotoMissingDeletePreviewUseCase> preview,
    std::shared_ptr<usecases::IPhotoMissingDeleteAlbumPreviewUseCase> album_preview,
    std::shared_ptr<usecases::IPhotoMissingDeleteUseCase> delete_missing) {
  return std::make_shared<DeleteMissingPresenter>(std::move(preview), std::move(album_preview),
                                                  std::move(delete_missing));
}

std::string DeleteMissingPresenter::Describe(const usecases::MissingPhotosDeletion& preview) const {
  std::string text = ui::Tr("deletion_counts", {{"Photos", static_cast<int64_t>(preview.PhotoIDs.size())},
                                                {"Faces", preview.Faces}});
  // Each names paragraph is left out when its list is empty, as its sentence would otherwise name
  // nobody. With both lists empty, two paragraphs remain.
  if (!preview.People.empty()) text += "\n\n" + ui::Tr("deletion_people", {{"Names", Names(preview.People)}});
  if (!preview.LeftWithoutFaces.empty()) {
    text += "\n\n" + ui::Tr("deletion_orphans", {{"Names", Names(preview.LeftWithoutFaces)}});
  }
  return text + "\n\n" + ui::Tr("deletion_records_only");
}

}  // namespace hollvane::features::delete_missing
