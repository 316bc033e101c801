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

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/data/models/face_model_info.h"

namespace hollvane::usecases {

class IFaceModelsCheckUseCase {
 public:
  virtual ~IFaceModelsCheckUseCase() = default;
  [[nodiscard]] virtual bool Execute() = 0;
};

class CheckFaceModelsUseCase final : public IFaceModelsCheckUseCase {
 public:
  // SHA-256 of a whole file as 64 lower-case hex; nothing when the file is
  // missing or unreadable (the file-system adapter's FileHash).
  using FileHashFunc = std::function<std::optional<std::string>(const std::string& path)>;
  // A warning record with this message and no value (the logger's Warn).
  using WarnFunc = std::function<void(std::string_view message)>;

  // `models_dir` and `lib_path` come from the models locator; when either is
  // empty or relative the files it names are never looked at and the check
  // fails, so nothing is taken from the working folder.
  CheckFaceModelsUseCase(FileHashFunc file_hash, std::string models_dir, std::string lib_path, WarnFunc warn,
                         models::FaceModelTable table = models::BuiltInFaceModelTable());

  bool Execute() override;

 private:
  bool CheckFile(const std::string& dir, const std::string& path, const models::FaceModelInfo& pinned);

  // Constant after construction.
  const FileHashFunc file_hash_;
  const std::string models_dir_;
  const std::string lib_path_;
  const WarnFunc warn_;
  const models::FaceModelTable table_;

  std::mutex mu_;
  bool ready_ = false;  // guarded by mu_; never returns to false
};

}  // namespace hollvane::usecases
