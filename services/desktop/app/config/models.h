// Where face detection finds its files: beside the running executable (its
// real file, links resolved), the models in the folder "models" and the ONNX
// Runtime library under the name of this platform's pinned build.
#pragma once

#include <string>

#include "core/data/models/face_model_info.h"
#include "core/lib/result.h"

namespace hollvane::config {

struct ModelLocation {
  std::string ModelsDir;  // "<executable folder>/models"
  std::string LibPath;    // "<executable folder>/<runtime file name>"
};

// The location for this process. Fails, with no paths, when the
// executable's path cannot be learned, or with "no pinned onnx runtime
// library for <os>/<arch>" when this platform has no pinned runtime.
// Callers go on without face detection; they never fall back to other
// folders.
Result<ModelLocation> LocateModels();

// The same for an executable at `exe_path` (absolute, links resolved) and a
// given table.
Result<ModelLocation> LocateModelsBeside(const std::string& exe_path, const models::FaceModelTable& table);

// The running executable's file, links resolved (/proc/self/exe).
Result<std::string> ExecutablePath();

}  // namespace hollvane::config
