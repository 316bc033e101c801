#include "core/usecases/check_face_models_use_case.h"

namespace hollvane::usecases {
namespace {

bool IsAbsolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

}  // namespace

CheckFaceModelsUseCase::CheckFaceModelsUseCase(std::shared_ptr<adapters::IFsAdapter> fs, std::string models_dir,
                                               std::string lib_path, std::shared_ptr<adapters::ILoggerAdapter> log,
                                               models::FaceModelTable table)
    : fs_(std::move(fs)),
      models_dir_(std::move(models_dir)),
      lib_path_(std::move(lib_path)),
      log_(std::move(log)),
      table_(std::move(table)) {}

// The message alone: an empty attribute list, so the record has no value.
void CheckFaceModelsUseCase::Warn(const std::string& message) {
  log_->Warn(message, std::initializer_list<models::LogAttr>{});
}

bool CheckFaceModelsUseCase::Execute() {
  std::lock_guard<std::mutex> lock(mu_);
  if (ready_) return true;
  // All three checks always run so that every problem is reported.
  const bool detection =
      CheckFile(models_dir_, fs_->Child(models_dir_, {table_.Detection.Name}), table_.Detection);
  const bool recognition =
      CheckFile(models_dir_, fs_->Child(models_dir_, {table_.Recognition.Name}), table_.Recognition);
  bool runtime = false;
  auto row = table_.Runtimes.find(table_.Platform);
  if (row == table_.Runtimes.end()) {
    Warn("onnx runtime: no pinned shared library for this platform");
  } else {
    runtime = CheckFile(lib_path_, lib_path_.empty() ? row->second.Name : lib_path_, row->second);
  }
  ready_ = detection && recognition && runtime;
  return ready_;
}

// `location` is the folder or file path the caller was given; it must be
// absolute before anything is read.
bool CheckFaceModelsUseCase::CheckFile(const std::string& location, const std::string& path,
                                       const models::FaceModelInfo& pinned) {
  if (!IsAbsolute(location)) {
    Warn(path + ": location unknown — not used");
    return false;
  }
  if (pinned.SHA256.empty()) {
    // A release that does not pin this file keeps face detection off.
    Warn(path + ": no pinned sha256 — not used");
    return false;
  }
  const std::optional<models::FileHash> digest = fs_->FileHash(path);
  if (!digest) {
    Warn(path + ": not found");
    return false;
  }
  if (digest->str() != pinned.SHA256) {
    Warn(path + ": sha256 " + digest->str() + ", expected " + pinned.SHA256 + " — not used");
    return false;
  }
  return true;
}

}  // namespace hollvane::usecases
