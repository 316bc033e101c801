// Whether face detection may run: both model files and the ONNX Runtime
// library are present beside the executable and are exact copies of the
// pinned files.
//
// Guarantees: Execute never fails; every problem is one warning per file,
// logged on every failing call. Once a check has passed, the answer stays
// true for the life of the object without touching the disk again. Calls are
// serialised (the hashing runs under the lock), so concurrent callers wait
// and a caller that finds the check passed returns at once. Execute blocks
// while it hashes.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/logger_adapter.h"
#include "core/data/models/face_model_info.h"

namespace hollvane::usecases {

class IFaceModelsCheckUseCase {
 public:
  virtual ~IFaceModelsCheckUseCase() = default;
  [[nodiscard]] virtual bool Execute() = 0;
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

 private:
  bool CheckFile(const std::string& location, const std::string& path, const models::FaceModelInfo& pinned);
  void Warn(const std::string& message);

  // Constant after construction.
  const std::shared_ptr<adapters::IFsAdapter> fs_;
  const std::string models_dir_;
  const std::string lib_path_;
  const std::shared_ptr<adapters::ILoggerAdapter> log_;
  const models::FaceModelTable table_;

  std::mutex mu_;
  bool ready_ = false;  // guarded by mu_; never returns to false
};

}  // namespace hollvane::usecases
