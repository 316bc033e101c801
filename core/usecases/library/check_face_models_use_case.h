// Whether face detection may run: both model files and the ONNX Runtime
// library are present beside the executable and are exact copies of the
// pinned files.
//
// Guarantees: Execute never fails. The answer is decided by the first call
// and kept for the life of the object (the container makes one for the
// process): later calls touch no file and log nothing. The deciding call
// logs one warning per problem. A file with no pinned digest can never be
// used, so then the answer is "no" without any file being read. Calls are
// serialised (the hashing runs under the lock), so concurrent callers wait
// and a caller that finds the answer decided returns at once. The deciding
// call blocks while it hashes.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/log/logger_adapter.h"
#include "core/data/models/face_model_info.h"

namespace hollvane::usecases {

// What keeps face detection off, in the terms the user is told.
enum class FaceModelsTrouble {
  kNone,
  // The build pins no digest for one of the files (or no runtime library
  // for its platform): it never searches faces, whatever is installed.
  kNotInBuild,
  // The recognition model alone is missing or not the pinned file. The
  // set-up fetches it, and a user can put it in place by hand.
  kRecognitionModel,
  // A file the installation itself brings (the detection model, the runtime
  // library) is missing or altered, or the files cannot be located.
  kInstallation,
};

class IFaceModelsCheckUseCase {
 public:
  virtual ~IFaceModelsCheckUseCase() = default;
  [[nodiscard]] virtual bool Execute() = 0;
  // Why the decided answer is "no": kNone before the first Execute and
  // after a "yes".
  [[nodiscard]] virtual FaceModelsTrouble Trouble() = 0;
};

class CheckFaceModelsUseCase final : public IFaceModelsCheckUseCase {
 public:
  // `fs` joins paths and hashes files; `log` takes the warnings. `models_dir`
  // and `lib_path` come from the models locator; when either is empty or
  // relative the files it names are never looked at and the check fails, so
  // nothing is taken from the working folder.
  CheckFaceModelsUseCase(std::shared_ptr<adapters::IFsAdapter> fs, std::string models_dir, std::string lib_path,
                         std::shared_ptr<adapters::ILoggerAdapter> log,
                         models::FaceModelTable table = models::BuiltInFaceModelTable());

  bool Execute() override;
  FaceModelsTrouble Trouble() override;

 private:
  FaceModelsTrouble Decide();
  // `missing_advice` follows the "not found" warning.
  bool CheckFile(const std::string& location, const std::string& path, const models::FaceModelInfo& pinned,
                 const char* missing_advice);
  void Warn(const std::string& message);

  // Constant after construction.
  const std::shared_ptr<adapters::IFsAdapter> fs_;
  const std::string models_dir_;
  const std::string lib_path_;
  const std::shared_ptr<adapters::ILoggerAdapter> log_;
  const models::FaceModelTable table_;

  std::mutex mu_;
  std::optional<FaceModelsTrouble> answer_;  // guarded by mu_; set once, kNone for "yes"
};

}  // namespace hollvane::usecases
