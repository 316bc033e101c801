#include "services/desktop/features/scan_albums/model/scan_albums_presenter.h"

#include "core/data/adapters/db/db_adapter.h"

#include "services/desktop/shared/lib/i18n/translations.h"
#include "services/desktop/shared/ui/translate.h"

namespace hollvane::features::scan_albums {
namespace {

std::vector<std::string> FileChanges(int missing, int returned, int moved) {
  std::vector<std::string> phrases;
  if (missing > 0) phrases.push_back(ui::Tr("file_changes_missing", {{"Count", missing}}));
  if (returned > 0) phrases.push_back(ui::Tr("file_changes_returned", {{"Count", returned}}));
  if (moved > 0) phrases.push_back(ui::Tr("file_changes_moved", {{"Count", moved}}));
  return phrases;
}

// " · 3 files were left out: their names cannot be read", and the same of
// links that lead outside the album, or nothing.
std::string LeftOut(int names, int links) {
  std::string text;
  if (names > 0) text += i18n::Plural("names_skipped", names);
  if (links > 0) text += i18n::Plural("links_skipped", links);
  return text;
}

// Why faces were not searched: the models of a build with face search are
// missing or damaged (every time), or the build has none (once a run).
std::string FacesNotSearched(bool models_missing, entities::face::FaceSearchNotice& faces, const char* missing_key) {
  if (!models_missing) return "";
  if (faces.InBuild()) return ui::Tr(missing_key);
  return faces.TakeNotInBuildNotice() ? ui::Tr("faces_not_in_build_note") : "";
}

std::string Join(const std::vector<std::string>& phrases) {
  const std::string separator = ui::Tr("list_separator");
  std::string out;
  for (size_t i = 0; i < phrases.size(); ++i) {
    if (i > 0) out += separator;
    out += phrases[i];
  }
  return out;
}

}  // namespace

std::shared_ptr<ScanAlbumsPresenter> NewScanAlbumsPresenter(std::shared_ptr<usecases::IAlbumScanUseCase> scan,
                                                            std::shared_ptr<usecases::IAlbumRescanAllUseCase> rescan_all,
                                                            std::shared_ptr<adapters::ILoggerAdapter> log) {
  return std::make_shared<ScanAlbumsPresenter>(std::move(scan), std::move(rescan_all), std::move(log));
}

std::string ScanAlbumsPresenter::Scan(const Context& ctx, const models::AlbumInfo& album,
                                      const usecases::ScanProgressFunc& progress) {
  usecases::ScanOutcome out = scan_->Execute(ctx, album, progress);
  if (out.Err) {
    log_->Error("scan", models::LogValue(models::LogFields{{"album", models::LogValue(album.Path)},
                                                           {"err", models::LogValue(out.Err.Message())}}));
    // The engine's text would show a statement; the user needs the cause.
    if (adapters::IsDiskFull(out.Err)) return ui::Tr("scan_failed_disk_full");
    return ui::Tr("scan_failed", {{"Error", out.Err.Message()}});
  }
  return ScanDone(out.Stats, *faces_);
}

RescanAllResult ScanAlbumsPresenter::RescanAll(const Context& ctx, const usecases::OnAlbumFunc& on_album,
                                               const usecases::ProgressForFunc& progress_for,
                                               usecases::RescanSummary* summary) {
  usecases::RescanOutcome out = rescan_all_->Execute(ctx, on_album, progress_for);
  if (summary != nullptr) *summary = out.Summary;
  if (out.Err) {
    log_->Error("rescan all", models::LogValue(models::LogFields{{"err", models::LogValue(out.Err.Message())}}));
    if (adapters::IsDiskFull(out.Err)) return {ui::Tr("rescan_failed_disk_full"), out.Err};
    return {ui::Tr("rescan_failed", {{"Error", out.Err.Message()}}), out.Err};
  }
  return {RescanDone(out.Summary, *faces_), Error()};
}

double ScanAlbumsPresenter::Progress(const usecases::ScanProgress& p) {
  return p.Total > 0 ? static_cast<double>(p.Processed) / p.Total : 0;
}

std::string ScanDone(const usecases::ScanStats& s, entities::face::FaceSearchNotice& faces) {
  std::string text = ui::Tr("scan_done", {{"Added", s.PhotosAdded}});
  if (s.PhotosDetected > 0) text += i18n::Plural("scan_done_faces", s.PhotosDetected, {{"Faces", s.FacesFound}});
  if (s.Errors > 0) text += ui::Tr("scan_done_errors", {{"Errors", s.Errors}});
  std::vector<std::string> changes = FileChanges(s.PhotosMissing, s.PhotosReturned, s.PhotosMoved);
  if (!changes.empty()) text += ui::Tr("scan_done_changes", {{"Changes", Join(changes)}});
  text += LeftOut(s.NamesSkipped, s.LinksSkipped);
  text += FacesNotSearched(s.ModelsMissing, faces, "scan_done_models_missing");
  return text;
}

std::string RescanDone(const usecases::RescanSummary& r, entities::face::FaceSearchNotice& faces) {
  const std::string faces_note = FacesNotSearched(r.ModelsMissing, faces, "rescan_done_models_missing");
  if (r.Added <= 0 && r.Missing <= 0 && r.Returned <= 0 && r.Moved <= 0 && r.Errors == 0 && r.Failed.empty() &&
      faces_note.empty() && r.NamesSkipped <= 0 && r.LinksSkipped <= 0) {
    return "";
  }
  std::vector<std::string> phrases;
  if (r.Added > 0) phrases.push_back(ui::Tr("rescan_done_added", {{"Count", r.Added}}));
  for (std::string& p : FileChanges(r.Missing, r.Returned, r.Moved)) phrases.push_back(std::move(p));
  std::string text = phrases.empty() ? ui::Tr("rescan_done_nothing")
                                     : ui::Tr("rescan_done_changes", {{"Changes", Join(phrases)}});
  if (r.Errors > 0) text += ui::Tr("rescan_done_errors", {{"Errors", r.Errors}});
  if (!r.Failed.empty()) {
    std::vector<std::string> titles;
    for (const std::string& t : r.Failed) titles.push_back(ui::Tr("quoted", {{"Title", t}}));
    text += ui::Tr("rescan_done_failed", {{"Titles", Join(titles)}});
  }
  text += LeftOut(r.NamesSkipped, r.LinksSkipped);
  text += faces_note;
  return text;
}

}  // namespace hollvane::features::scan_albums
