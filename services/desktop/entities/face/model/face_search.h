// Whether this build searches faces at all. A release build pins the digest
// of the face detection model it ships; a build without one never detects
// faces (the README's "Face detection files" says why), so the screens say
// so plainly instead of showing a wait that cannot end.
//
// Thread safety: safe from any thread.
#pragma once

#include <atomic>
#include <memory>

namespace hollvane::entities::face {

class FaceSearchNotice {
 public:
  explicit FaceSearchNotice(bool in_build) : in_build_(in_build) {}

  bool InBuild() const { return in_build_; }
  // True the first time only: the one summary that tells the user that
  // face detection is not part of this build.
  bool TakeNotInBuildNotice() { return !told_.exchange(true); }
  // True the first time only: the one summary that tells the user which
  // face files are missing and what to do; later ones only remind.
  bool TakeFilesMissingNotice() { return !told_files_.exchange(true); }
  // True once a summary has told that the face files are missing: no
  // search comes in this run, so nothing waits for one.
  bool FilesMissing() const { return told_files_.load(); }

 private:
  const bool in_build_;
  std::atomic<bool> told_{false};
  std::atomic<bool> told_files_{false};
};

// The process's notice, from the build's pinned detection model.
std::shared_ptr<FaceSearchNotice> FaceSearchOfBuild();

}  // namespace hollvane::entities::face
