// Whether faces are searched in this run, and what the screens have told
// the user about it. A release build pins the digest of the face detection
// model it ships; a build without one never detects faces. A build that
// does still needs its face files in place, which the start-up's check of
// them decides once a run: until then nothing is known to be off. Screens
// that promise faces (the welcome screen, the People page, the viewer, the
// grid's face filters, the scan summaries) read it, so that with faces off
// they say why and how to turn them on instead of showing a wait that
// cannot end or controls that cannot work.
//
// One notice is shared by the screens of a run: the first summary that
// tells which files are missing tells it once, later ones only remind.
//
// Thread safety: safe from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "core/usecases/library/check_face_models_use_case.h"

namespace hollvane::entities::face {

class FaceSearchNotice {
 public:
  explicit FaceSearchNotice(bool in_build) : in_build_(in_build) {}

  bool InBuild() const { return in_build_; }
  // What this run's check of the face files found; kNone: they are in place.
  void Checked(usecases::FaceModelsTrouble trouble) { checked_.store(trouble); }
  // Why faces are not searched in this run: kNotInBuild in a build without
  // face detection, else what the check found once it has looked; kNone
  // while faces are searched, or not known yet to be off.
  usecases::FaceModelsTrouble Trouble() const {
    return in_build_ ? checked_.load() : usecases::FaceModelsTrouble::kNotInBuild;
  }
  bool Off() const { return Trouble() != usecases::FaceModelsTrouble::kNone; }
  // True the first time only: the one summary that tells the user that
  // face detection is not part of this build.
  bool TakeNotInBuildNotice() { return !told_.exchange(true); }
  // True the first time only: the one summary that tells the user which
  // face files are missing and what to do; later ones only remind.
  bool TakeFilesMissingNotice() { return !told_files_.exchange(true); }

 private:
  const bool in_build_;
  std::atomic<usecases::FaceModelsTrouble> checked_{usecases::FaceModelsTrouble::kNone};
  std::atomic<bool> told_{false};
  std::atomic<bool> told_files_{false};
};

// A new notice for a run of this build (from its pinned detection model),
// nothing told yet.
std::shared_ptr<FaceSearchNotice> NewFaceSearchOfBuild();

// Why faces are off and how to turn them on, in words a family can follow,
// for the screens that promise faces; "" while faces are not known to be
// off.
std::string FacesOffText(const FaceSearchNotice& faces);

}  // namespace hollvane::entities::face
