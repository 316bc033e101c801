// AlbumRescanAllUseCase: scans every present album in turn (the start-up
// scan) and sums the results.
//
// Guarantees: Execute blocks for the whole rescan on the caller's thread and
// calls the callbacks there, synchronously. One album's failure never stops
// the rescan; only cancellation does. Constant after construction; any
// number of callers may share an instance.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/data/adapters/log/logger_adapter.h"
#include "core/data/repositories/album_repository.h"
#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/usecases/library/album_scan_use_case.h"

namespace hollvane::usecases {

// The sum of a rescan.
struct RescanSummary {
  int Albums = 0;  // albums scanned without error
  int Added = 0;
  int Missing = 0;
  int Returned = 0;
  int Moved = 0;
  int Errors = 0;
  bool ModelsMissing = false;
  std::vector<std::string> Failed{};  // titles of the albums whose scan failed
  int NamesSkipped = 0;  // sum of the scans' NamesSkipped
  int LinksSkipped = 0;  // sum of the scans' LinksSkipped
  // "<album path>: <error>" of the first album whose scan failed; "" when none did.
  std::string FirstFailure{};
  Error FirstError{};  // that album's error
  int Updated = 0;       // sum of the scans' PhotosChanged
  LeftOutSummary LeftOut{};  // the scans' LeftOut, merged
  int Unrecorded = 0;        // sum of the scans' Unrecorded
  Error UnrecordedCause{};   // the first scan's UnrecordedCause that is set
  int ErrorsLogged = 0;      // sum of the scans' ErrorsLogged
  FaceModelsTrouble ModelsTrouble = FaceModelsTrouble::kNone;  // the first scan's that is set

  // Whether anything in the library changed; errors and failures alone are
  // no change.
  bool Changed() const { return Added > 0 || Missing > 0 || Returned > 0 || Moved > 0 || Updated > 0; }

  friend bool operator==(const RescanSummary&, const RescanSummary&) = default;
};

// The summary so far comes back with every error.
struct [[nodiscard]] RescanOutcome {
  RescanSummary Summary;
  Error Err;
};

class IAlbumRescanAllUseCase {
 public:
  virtual ~IAlbumRescanAllUseCase() = default;
  // Either callback may be empty.
  virtual RescanOutcome Execute(const Context& ctx, const OnAlbumFunc& on_album,
                                const ProgressForFunc& progress_for) = 0;
};

class AlbumRescanAllUseCase final : public IAlbumRescanAllUseCase {
 public:
  AlbumRescanAllUseCase(std::shared_ptr<repositories::IAlbumRepository> albums,
                        std::shared_ptr<IAlbumScanUseCase> scan, std::shared_ptr<adapters::ILoggerAdapter> log)
      : albums_(std::move(albums)), scan_(std::move(scan)), log_(std::move(log)) {}

  RescanOutcome Execute(const Context& ctx, const OnAlbumFunc& on_album,
                        const ProgressForFunc& progress_for) override;

 private:
  // Constant after construction.
  const std::shared_ptr<repositories::IAlbumRepository> albums_;
  const std::shared_ptr<IAlbumScanUseCase> scan_;
  const std::shared_ptr<adapters::ILoggerAdapter> log_;
};

}  // namespace hollvane::usecases
