// Face detection and recognition with two ONNX models run by the ONNX
// Runtime library, which is opened at run time from a path beside the
// executable.
//
// Thread safety: mu_ serialises Detect and Close; the sessions are touched
// only under it. The runtime itself is opened at most once per process (see
// RuntimeSlot): a missing or unusable runtime library fails every Detect of
// the process with the same error. A model that cannot be loaded fails that
// Detect only; the next one tries again.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/data/adapters/facedetector/face_detector.h"
#include "core/data/adapters/facedetector/onnx/ort_runtime.h"
#include "core/data/adapters/facedetector/onnx/yunet.h"

namespace hollvane::adapters::onnx {

// Reusable float buffers. A buffer belongs to one caller between Take and
// Give. Safe from any thread.
class FloatBufferPool {
 public:
  // A zeroed buffer of exactly `n` floats: a pooled one when its capacity
  // suffices, else a new one.
  std::vector<float> Take(std::size_t n);
  void Give(std::vector<float> buffer);

 private:
  std::mutex mu_;
  std::vector<std::vector<float>> free_;  // guarded by mu_
};

// The runtime threads of one detection: half the CPUs this process may use
// (the photos are read and decoded beside it), at least 1 and at most 4,
// beyond which one photo's run gains little.
int DetectionThreadsFor(int cpus);
// The CPUs this process may run on (its affinity mask), at least 1.
int AvailableCpus();

class FaceDetectorAdapter final : public IFaceDetectorAdapter {
 public:
  // All three paths must be absolute; an empty or relative one makes every
  // Detect fail, so nothing is ever loaded from the working folder.
  // `runtime` is the process's slot except in tests.
  FaceDetectorAdapter(std::string lib_path, std::string yunet_path, std::string sface_path,
                      ort::RuntimeSlot& runtime = ort::RuntimeSlot::Process());
  ~FaceDetectorAdapter() override;

  Result<std::vector<models::DetectedFace>> Detect(const Context& ctx, const Image& image,
                                                   int orientation = 1) override;
  void Close() override;

 private:
  Error LoadSessions();
  // Candidates in the upright full-size photo's coordinates, from the
  // photo fitted to 1280 and, when that is larger, to 320, suppressed
  // together.
  Result<std::vector<Candidate>> Locate(const Image& stored, int orientation);
  // The candidates of one size: `upright` is the photo turned upright and
  // scaled by in.scale (in.width x in.height).
  Result<std::vector<Candidate>> LocateAt(const Image& upright, const DetectionInput& in);
  Result<models::Embedding> Describe(const Image& crop);

  // Constant after construction.
  const std::string lib_path_;
  const std::string yunet_path_;
  const std::string sface_path_;
  ort::RuntimeSlot& runtime_slot_;

  std::mutex mu_;
  // Guarded by mu_; absent until the first Detect and after Close.
  const ort::OrtRuntime* rt_ = nullptr;
  std::unique_ptr<ort::Session> yunet_;
  std::unique_ptr<ort::Session> sface_;
  std::vector<std::string> yunet_outputs_;  // in the model's declared order
  std::string sface_input_;
  std::string sface_output_;

  FloatBufferPool locate_pool_;
  FloatBufferPool describe_pool_;
};

}  // namespace hollvane::adapters::onnx
