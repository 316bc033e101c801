// ScanAlbumsPresenter: runs the album scan and the rescan of every present
// album, and turns their results into the one-line texts the user sees.
//
// Thread safety: constant after construction; Scan and RescanAll block for
// the whole scan and run on the caller's (background) thread. The text
// composers are pure and may run anywhere.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/data/adapters/log/logger_adapter.h"
#include "core/usecases/library/album_rescan_all_use_case.h"
#include "core/usecases/library/album_scan_use_case.h"
#include "services/desktop/entities/face/model/face_search.h"

namespace hollvane::features::scan_albums {

// What a rescan of every album tells the user, and how it failed: a failed
// rescan has a text too ("Rescan failed: ..."); a successful one with
// nothing to report has none.
struct RescanAllResult {
  std::string Text;
  Error Err;
};

class ScanAlbumsPresenter {
 public:
  // `faces` tells whether faces are searched in this run and what the
  // run's summaries told of it; the shell shares one for the run.
  ScanAlbumsPresenter(std::shared_ptr<usecases::IAlbumScanUseCase> scan,
                      std::shared_ptr<usecases::IAlbumRescanAllUseCase> rescan_all,
                      std::shared_ptr<adapters::ILoggerAdapter> log,
                      std::shared_ptr<entities::face::FaceSearchNotice> faces = entities::face::NewFaceSearchOfBuild())
      : scan_(std::move(scan)), rescan_all_(std::move(rescan_all)), log_(std::move(log)), faces_(std::move(faces)) {}

  // The result text of one album's scan; a failure becomes the text (and an
  // error record "scan").
  // `restored`: files a restore has just put into the album.
  std::string Scan(const Context& ctx, const models::AlbumInfo& album, const usecases::ScanProgressFunc& progress,
                   int64_t restored = 0);
  // The summary text of a rescan of every album and the rescan's error (then
  // logged as "rescan all"). Either callback may be empty; `summary`, when
  // set, receives the rescan's sums (also those reached before an error).
  RescanAllResult RescanAll(const Context& ctx, const usecases::OnAlbumFunc& on_album,
                            const usecases::ProgressForFunc& progress_for,
                            usecases::RescanSummary* summary = nullptr);

  // Processed / Total, or 0 while nothing is counted.
  static double Progress(const usecases::ScanProgress& p);

 private:
  const std::shared_ptr<usecases::IAlbumScanUseCase> scan_;
  const std::shared_ptr<usecases::IAlbumRescanAllUseCase> rescan_all_;
  const std::shared_ptr<adapters::ILoggerAdapter> log_;
  const std::shared_ptr<entities::face::FaceSearchNotice> faces_;
};

std::shared_ptr<ScanAlbumsPresenter> NewScanAlbumsPresenter(
    std::shared_ptr<usecases::IAlbumScanUseCase> scan, std::shared_ptr<usecases::IAlbumRescanAllUseCase> rescan_all,
    std::shared_ptr<adapters::ILoggerAdapter> log,
    std::shared_ptr<entities::face::FaceSearchNotice> faces = entities::face::NewFaceSearchOfBuild());

// "Done: +12 photos, faces found on 5 photos: 7" and its additions (the
// faces part only when faces were searched on some photo). Photos that
// needed a face search in a build without one get the note that face
// detection is not part of the build, from the first summary only.
// After a restore (`restored` files put into the album) the summary opens
// with the restored files being in place instead of the photos added.
std::string ScanDone(const usecases::ScanStats& s, entities::face::FaceSearchNotice& faces, int64_t restored = 0);
// The start-up rescan's summary; empty when there is nothing to report.
std::string RescanDone(const usecases::RescanSummary& r, entities::face::FaceSearchNotice& faces);

}  // namespace hollvane::features::scan_albums
