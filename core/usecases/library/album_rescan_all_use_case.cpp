/*
 * Lists the albums, drops those marked missing, and scans the rest one after another on the
 * caller's thread, folding each scan's counts into one summary. A failed scan is logged and noted,
 * and the loop goes on; a failed listing or a cancelled context ends the run with the summary
 * gathered so far.
 */
#include "core/usecases/library/album_rescan_all_use_case.h"

namespace hollvane::usecases {

RescanOutcome AlbumRescanAllUseCase::Execute(const Context& ctx, const OnAlbumFunc& on_album,
                                             const ProgressForFunc& progress_for) {
  RescanSummary summary;
  Result<std::vector<models::AlbumInfo>> all = albums_->All(ctx);
  if (!all.ok()) return {summary, all.error()};
  // Filtered before the loop so that on_album can report a position out of a final total.
  std::vector<models::AlbumInfo> present;
  for (const models::AlbumInfo& album : all.value()) {
    if (!album.IsMissing()) present.push_back(album);
  }
  const int count = static_cast<int>(present.size());
  for (int i = 0; i < count; ++i) {
    const models::AlbumInfo& album = present[i];
    if (Error err = ctx.Err()) return {summary, err};
    if (on_album) on_album(album, i + 1, count);
    ScanProgressFunc progress = progress_for ? progress_for(album) : ScanProgressFunc();
    ScanOutcome scan = scan_->Execute(ctx, album, progress);
    if (scan.Err) {
      // A cancelled scan also returns an error; asking the context first keeps that album out of
      // Failed and the log.
      if (Error err = ctx.Err()) return {summary, err};
      log_->Error("start-up scan of " + album.Path + " failed: " + scan.Err.Message(), models::LogFields{});
      summary.Failed.push_back(album.Title);
      if (summary.FirstFailure.empty()) {
        summary.FirstFailure = album.Path + ": " + scan.Err.Message();
        summary.FirstError = scan.Err;
      }
      // Skips the sums, so counts from a failed scan are not included.
      continue;
    }
    ++summary.Albums;
    summary.Added += scan.Stats.PhotosAdded;
    summary.Missing += scan.Stats.PhotosMissing;
    summary.Returned += scan.Stats.PhotosReturned;
    summary.Moved += scan.Stats.PhotosMoved;
    summary.Updated += scan.Stats.PhotosChanged;
    summary.Errors += scan.Stats.Errors;
    summary.NamesSkipped += scan.Stats.NamesSkipped;
    summary.LinksSkipped += scan.Stats.LinksSkipped;
    summary.LeftOut.Merge(scan.Stats.LeftOut);
    summary.Unrecorded += scan.Stats.Unrecorded;
    // The first cause set is kept; later ones are ignored.
    if (!summary.UnrecordedCause) summary.UnrecordedCause = scan.Stats.UnrecordedCause;
    summary.ErrorsLogged += scan.Stats.ErrorsLogged;
    summary.ModelsMissing = summary.ModelsMissing || scan.Stats.ModelsMissing;
    if (summary.ModelsTrouble == FaceModelsTrouble::kNone) summary.ModelsTrouble = scan.Stats.ModelsTrouble;
  }
  return {summary, Error()};
}

}  // namespace hollvane::usecases
