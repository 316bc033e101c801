#include "services/desktop/features/scan_albums/model/scan_albums_presenter.h"

#include "core/data/adapters/db/db_adapter.h"
#include "core/usecases/library/library_trouble.h"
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

std::string Join(const std::vector<std::string>& phrases) {
  const std::string separator = ui::Tr("list_separator");
  std::string out;
  for (size_t i = 0; i < phrases.size(); ++i) {
    if (i > 0) out += separator;
    out += phrases[i];
  }
  return out;
}

// The translation key of what was left out for `reason`.
const char* LeftOutKey(adapters::SkippedName reason) {
  switch (reason) {
    case adapters::SkippedName::kBackslash:
      return "left_out_backslash";
    case adapters::SkippedName::kInvalidUtf8:
      return "left_out_utf8";
    case adapters::SkippedName::kAmbiguous:
      return "left_out_twins";
    case adapters::SkippedName::kLinkOutside:
      return "left_out_link_outside";
    case adapters::SkippedName::kLinkDangling:
      return "left_out_link_dangling";
    case adapters::SkippedName::kLinkFolder:
      return "left_out_link_folder";
  }
  return "left_out_twins";
}

// " · 1 file was left out: its name contains “\”, ...: a\b.jpg", one
// phrase for each reason, naming the first few entries and then how many
// more there are.
std::string LeftOut(const usecases::LeftOutSummary& left_out) {
  std::string text;
  for (const auto& [reason, group] : left_out.ByReason) {
    if (group.Count <= 0) continue;
    std::string names = Join(group.First);
    const int more = group.Count - static_cast<int>(group.First.size());
    if (more > 0) names += ui::Tr("left_out_more", {{"Count", more}});
    text += i18n::Plural(LeftOutKey(reason), group.Count, {{"Names", names}});
  }
  return text;
}

// The library's own trouble in words ("the disk that holds the library is
// full"), or "" when the error is none of the library's.
std::string TroubleWords(const Error& err) {
  switch (usecases::LibraryTroubleOf(err)) {
    case usecases::LibraryTrouble::kNone:
      return "";
    case usecases::LibraryTrouble::kDiskFull:
      return ui::Tr("trouble_disk_full");
    case usecases::LibraryTrouble::kDamaged:
      return ui::Tr("trouble_damaged");
    case usecases::LibraryTrouble::kReadOnly:
      return ui::Tr("trouble_read_only");
    case usecases::LibraryTrouble::kIoError:
      return ui::Tr("trouble_io");
    case usecases::LibraryTrouble::kBusy:
      return ui::Tr("trouble_busy");
    case usecases::LibraryTrouble::kLockLost:
      return ui::Tr("trouble_lock_lost");
    case usecases::LibraryTrouble::kMovePending:
      return ui::Tr("trouble_move_pending");
    case usecases::LibraryTrouble::kOther:
      return ui::Tr("trouble_other");
  }
  return "";
}

// "976 photos could not be recorded because the disk that holds the library
// is full; the next scan tries them again · ", said before everything else;
// "" when every photo that could be read was recorded.
std::string Unrecorded(int count, const Error& cause) {
  if (count <= 0) return "";
  std::string words = TroubleWords(cause);
  if (words.empty()) words = ui::Tr("trouble_other");
  return i18n::Plural("scan_unrecorded", count, {{"Cause", words}});
}

// What the user reads of a failed scan: the library's trouble in words, or
// the error's own text (which names the file or folder it is about).
std::string FailureText(const Error& err) {
  std::string words = TroubleWords(err);
  return words.empty() ? err.Message() : words;
}

// Why faces were not searched, told in full by the first summary of the
// run (the check's answer holds for the run) and only recalled by later
// ones: the recognition model, with the command that fetches it; the
// installation's own files to reinstall; or, once only, a build that never
// searches faces. The run's screens learn of it too.
std::string FacesNotSearched(bool models_missing, usecases::FaceModelsTrouble trouble,
                             entities::face::FaceSearchNotice& faces) {
  if (!models_missing) return "";
  if (trouble != usecases::FaceModelsTrouble::kNone) faces.Checked(trouble);
  if (!faces.InBuild() || trouble == usecases::FaceModelsTrouble::kNotInBuild) {
    return faces.TakeNotInBuildNotice() ? ui::Tr("faces_not_in_build_note") : "";
  }
  if (!faces.TakeFilesMissingNotice()) return ui::Tr("rescan_done_models_missing");
  if (trouble == usecases::FaceModelsTrouble::kRecognitionModel) {
    return ui::Tr("faces_recognition_model_missing");
  }
  return ui::Tr("scan_done_models_missing");
}

}  // namespace

std::shared_ptr<ScanAlbumsPresenter> NewScanAlbumsPresenter(
    std::shared_ptr<usecases::IAlbumScanUseCase> scan, std::shared_ptr<usecases::IAlbumRescanAllUseCase> rescan_all,
    std::shared_ptr<adapters::ILoggerAdapter> log, std::shared_ptr<entities::face::FaceSearchNotice> faces) {
  return std::make_shared<ScanAlbumsPresenter>(std::move(scan), std::move(rescan_all), std::move(log),
                                               std::move(faces));
}

std::string ScanAlbumsPresenter::Scan(const Context& ctx, const models::AlbumInfo& album,
                                      const usecases::ScanProgressFunc& progress, int64_t restored) {
  usecases::ScanOutcome out = scan_->Execute(ctx, album, progress);
  if (out.Err) {
    log_->Error("scan", models::LogValue(models::LogFields{{"album", models::LogValue(album.Path)},
                                                           {"err", models::LogValue(out.Err.Message())}}));
    // The engine's text says nothing to the user; the cause in words does.
    if (adapters::IsDiskFull(out.Err)) return ui::Tr("scan_failed_disk_full");
    return ui::Tr("scan_failed", {{"Error", FailureText(out.Err)}});
  }
  return ScanDone(out.Stats, *faces_, restored);
}

RescanAllResult ScanAlbumsPresenter::RescanAll(const Context& ctx, const usecases::OnAlbumFunc& on_album,
                                               const usecases::ProgressForFunc& progress_for,
                                               usecases::RescanSummary* summary) {
  usecases::RescanOutcome out = rescan_all_->Execute(ctx, on_album, progress_for);
  if (summary != nullptr) *summary = out.Summary;
  if (out.Err) {
    const models::LogValue fields(models::LogFields{{"err", models::LogValue(out.Err.Message())}});
    // Stopped by the user's quit: no failure to report to anyone.
    if (errors::Is(out.Err, context_errors::ErrCanceled)) {
      log_->Info("rescan all stopped", fields);
    } else {
      log_->Error("rescan all", fields);
    }
    if (adapters::IsDiskFull(out.Err)) return {ui::Tr("rescan_failed_disk_full"), out.Err};
    return {ui::Tr("rescan_failed", {{"Error", FailureText(out.Err)}}), out.Err};
  }
  return {RescanDone(out.Summary, *faces_), Error()};
}

double ScanAlbumsPresenter::Progress(const usecases::ScanProgress& p) {
  return p.Total > 0 ? static_cast<double>(p.Processed) / p.Total : 0;
}

std::string ScanDone(const usecases::ScanStats& s, entities::face::FaceSearchNotice& faces, int64_t restored) {
  // A restore records its photos itself, so the scan after it adds none:
  // "+0 photos" would read as if nothing had come back.
  const std::string done = restored > 0 ? i18n::Plural("scan_done_restored", restored)
                                        : i18n::Plural("scan_done", s.PhotosAdded, {{"Added", s.PhotosAdded}});
  std::string text = Unrecorded(s.Unrecorded, s.UnrecordedCause) + done;
  if (s.PhotosDetected > 0) text += i18n::Plural("scan_done_faces", s.PhotosDetected, {{"Faces", s.FacesFound}});
  // The photos the library could not take are told first, with their cause.
  if (const int unreadable = s.Errors - s.Unrecorded; unreadable > 0) {
    text += ui::Tr("scan_done_errors", {{"Errors", unreadable}});
  }
  std::vector<std::string> changes = FileChanges(s.PhotosMissing, s.PhotosReturned, s.PhotosMoved);
  if (!changes.empty()) text += ui::Tr("scan_done_changes", {{"Changes", Join(changes)}});
  text += LeftOut(s.LeftOut);
  text += FacesNotSearched(s.ModelsMissing, s.ModelsTrouble, faces);
  return text;
}

std::string RescanDone(const usecases::RescanSummary& r, entities::face::FaceSearchNotice& faces) {
  const std::string faces_note = FacesNotSearched(r.ModelsMissing, r.ModelsTrouble, faces);
  if (r.Added <= 0 && r.Missing <= 0 && r.Returned <= 0 && r.Moved <= 0 && r.Errors == 0 && r.Failed.empty() &&
      faces_note.empty() && r.LeftOut.ByReason.empty()) {
    return "";
  }
  std::vector<std::string> phrases;
  if (r.Added > 0) phrases.push_back(ui::Tr("rescan_done_added", {{"Count", r.Added}}));
  for (std::string& p : FileChanges(r.Missing, r.Returned, r.Moved)) phrases.push_back(std::move(p));
  std::string text = Unrecorded(r.Unrecorded, r.UnrecordedCause) +
                     (phrases.empty() ? ui::Tr("rescan_done_nothing")
                                      : ui::Tr("rescan_done_changes", {{"Changes", Join(phrases)}}));
  if (const int unreadable = r.Errors - r.Unrecorded; unreadable > 0) {
    text += ui::Tr("rescan_done_errors", {{"Errors", unreadable}});
  }
  if (!r.Failed.empty()) {
    std::vector<std::string> titles;
    for (const std::string& t : r.Failed) titles.push_back(ui::Tr("quoted", {{"Title", t}}));
    // The library's own trouble is the likely cause of them all.
    const std::string cause = TroubleWords(r.FirstError);
    text += cause.empty() ? ui::Tr("rescan_done_failed", {{"Titles", Join(titles)}})
                          : ui::Tr("rescan_done_failed_cause", {{"Titles", Join(titles)}, {"Cause", cause}});
  }
  text += LeftOut(r.LeftOut);
  text += faces_note;
  return text;
}

}  // namespace hollvane::features::scan_albums
