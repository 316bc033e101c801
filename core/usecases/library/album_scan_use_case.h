// AlbumScanUseCase brings the database in line with one album folder on
// disk; AlbumRescanAllUseCase scans every present album in turn.
//
// Guarantees:
// - Execute blocks for the whole scan and runs on the caller's thread; the
//   progress callback is called on that same thread, synchronously, after
//   each file and each photo. The caller carries results to the UI thread.
// - A scan holds a library write scope over its album from after the move
//   replay to its end; other library writers (other scans included, in this
//   process or another on the same database) wait for it.
// - Every database change is a short statement or transaction inside that
//   scope, so a large album never needs one long transaction. New photos are
//   committed in batches (kScanCommitEvery files or kScanCommitInterval,
//   whichever comes first), and at the end of the files phase, before the
//   faces phase, and before a cancellation ends the scan: what a scan
//   changed before a cancellation or an error stays changed, and a scan
//   killed outright loses at most one uncommitted batch, which the next
//   scan finds again. Moves found by hash are committed one by one.
// - Every file is read beneath the album folder (IFsAdapter::ReadFileIn):
//   a folder or file swapped for a link to elsewhere after the walk is
//   refused and logged, never recorded with the other file's content.
// - No file is held whole: a new file's headers are read by the image
//   adapter first, and one it does not take for an image is refused
//   unread beyond them ("not a readable image"); an image is hashed in
//   pieces, and decoded for faces straight from the file. What a scan
//   costs in memory follows the photos' pixels, never the files' sizes.
// - A file whose relative path is already recorded is opened only when its
//   size, modification time or inode change time differs from what the
//   scan that last read it stored (or nothing was stored yet): then it is hashed again, and when
//   its content changed the photo keeps its id and takes the new hash and
//   size, and its faces are found again (names carried over to the new
//   faces they still match). An unchanged album opens no file.
// - Cancellation is seen before each file and each photo and by every
//   repository call.
// - In the faces phase the next photo is read and decoded on a thread of
//   the scan's own while the current one is searched (PhotoDecodeFeed);
//   detection, storing and progress stay on the caller's thread, in order.
// - A failure whose cause is the library rather than the file (a full
//   disk, a lost write scope) is logged once per cause with its count when
//   the scan ends, and counted in Unrecorded with its cause; other failures
//   are logged one by one as they happen, the first kScanWarningsPerKind of
//   each kind, and the rest of a kind as one line with its count.
// - One instance serves any number of callers, one scan at a time per
//   database (the write scope serialises them).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/data/adapters/facedetector/face_detector.h"
#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/image_adapter.h"
#include "core/data/adapters/log/logger_adapter.h"
#include "core/data/models/library.h"
#include "core/data/repositories/album_repository.h"
#include "core/data/repositories/face_repository.h"
#include "core/data/repositories/library_deletion_repository.h"
#include "core/data/repositories/library_move_repository.h"
#include "core/data/repositories/photo_repository.h"
#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/usecases/library/check_face_models_use_case.h"
#include "core/usecases/library/library_move_use_case.h"
#include "core/usecases/library/library_write_use_case.h"
#include "core/usecases/library/photo_decode_feed.h"
#include "core/usecases/library/scan_left_out.h"

namespace hollvane::usecases {

// The outcome of one album scan; every count starts at 0.
struct ScanStats {
  int PhotosSeen = 0;      // image files found on disk after exclusions
  int PhotosAdded = 0;     // new photo rows
  int PhotosSkipped = 0;   // files recorded with the size and time they have; not read
  int FacesFound = 0;      // faces stored by this scan
  int Errors = 0;          // failed registrations plus failed detections
  int PhotosDetected = 0;  // photos on which face detection completed
  bool ModelsMissing = false;  // photos needed detection but the face models were unavailable
  int PhotosMissing = 0;   // photos newly marked missing
  int PhotosReturned = 0;  // photos whose missing mark was cleared
  int PhotosMoved = 0;     // recorded photos found again under a new relative path
  int PhotosChanged = 0;   // recorded photos whose file now holds other content
  // Photo files and folders left out because a library path cannot carry
  // their names (not UTF-8, a "\", or two names of one folder that read the
  // same in NFC); a folder counts once, whatever it holds. Each is logged.
  int NamesSkipped = 0;
  // Links left out: file links that lead outside the album (or through
  // another link) or to nothing, and links to folders; each is logged.
  int LinksSkipped = 0;
  // The names and links left out, by reason, with the first few of each.
  LeftOutSummary LeftOut{};
  // Files and photos of Errors that the library could not record for a
  // cause of its own rather than of the file (its disk full, its database
  // damaged or refusing writes, its write lock lost): the next scan tries
  // them again.
  int Unrecorded = 0;
  // The cause of the first of them (see LibraryTroubleOf); none when none.
  Error UnrecordedCause{};
  // How many of the other Errors have a warning of their own in the log,
  // naming the file (the first few of each kind of failure do).
  int ErrorsLogged = 0;
  // With ModelsMissing: what kept face detection off.
  FaceModelsTrouble ModelsTrouble = FaceModelsTrouble::kNone;

  friend bool operator==(const ScanStats&, const ScanStats&) = default;
};

// Far below what a slow disk needs to commit within the 10 s write limit.
inline constexpr int kScanCommitEvery = 256;
// Bounds how long registered photos stay invisible to other readers.
inline constexpr std::chrono::milliseconds kScanCommitInterval{500};

// "files" while new files are registered, "faces" while faces are detected.
using ScanPhase = std::string;
inline constexpr const char* kScanPhaseFiles = "files";
inline constexpr const char* kScanPhaseFaces = "faces";

struct ScanProgress {
  int Total = 0;
  int Processed = 0;
  int PhotosAdded = 0;
  int FacesFound = 0;
  std::string Current{};  // absolute path of the file or photo just handled, or empty
  int Errors = 0;
  ScanPhase Phase{};

  friend bool operator==(const ScanProgress&, const ScanProgress&) = default;
};

using ScanProgressFunc = std::function<void(const ScanProgress&)>;
// An album of a rescan, its 1-based position and the number of albums.
using OnAlbumFunc = std::function<void(const models::AlbumInfo&, int, int)>;
// The progress callback to use for one album of a rescan (may be empty).
using ProgressForFunc = std::function<ScanProgressFunc(const models::AlbumInfo&)>;

// A scan answers with both: the counts gathered so far come back with
// every error.
struct [[nodiscard]] ScanOutcome {
  ScanStats Stats;
  Error Err;
};

// The extensions a scan looks for, compared with the lower-cased extension.
const std::vector<std::string>& PhotoExtensions();

class IAlbumScanUseCase {
 public:
  virtual ~IAlbumScanUseCase() = default;
  // Scans the album with `album.ID`; everything else is read again inside
  // the scope. `progress` may be empty.
  virtual ScanOutcome Execute(const Context& ctx, const models::AlbumInfo& album,
                              const ScanProgressFunc& progress) = 0;
};

class AlbumScanUseCase final : public IAlbumScanUseCase {
 public:
  struct Deps {
    std::shared_ptr<adapters::IFsAdapter> fs;
    std::shared_ptr<adapters::IImageAdapter> images;
    std::shared_ptr<adapters::IFaceDetectorAdapter> detector;
    std::shared_ptr<IFaceModelsCheckUseCase> models_check;
    std::shared_ptr<repositories::IAlbumRepository> albums;
    std::shared_ptr<repositories::IAlbumSubFoldersRepository> subfolders;
    std::shared_ptr<repositories::IPhotoRepository> photos;
    std::shared_ptr<repositories::IFaceRepository> faces;
    std::shared_ptr<adapters::ILoggerAdapter> log;
    std::shared_ptr<repositories::ILibraryDeletionRepository> deletions;
    std::shared_ptr<ILibraryWriteUseCase> writes;
    std::shared_ptr<repositories::ILibraryMoveRepository> moves;
    std::shared_ptr<ILibraryItemMoveRecoverUseCase> recover;
  };
  // Every member of `deps` must be set. Constant after construction.
  explicit AlbumScanUseCase(Deps deps);

  ScanOutcome Execute(const Context& ctx, const models::AlbumInfo& album,
                      const ScanProgressFunc& progress) override;

 private:
  class Run;
  const Deps d_;
};

}  // namespace hollvane::usecases
