#include "core/usecases/check_face_models_use_case.h"

namespace hollvane::usecases {
namespace {

bool IsAbsolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

CheckFaceModelsUseCase::CheckFaceModelsUseCase(FileHashFunc file_hash, std::string models_dir, std::string lib_path,
                                               WarnFunc warn, models::FaceModelTable table)
    : file_hash_(std::move(file_hash)),
      models_dir_(std::move(models_dir)),
      lib_path_(std::move(lib_path)),
      warn_(std::move(warn)),
      table_(std::move(table)) {}

bool CheckFaceModelsUseCase::Execute() {
  std::lock_guard<std::mutex> lock(mu_);
  if (ready_) return true;
  // All three checks always run so that every problem is reported.
  const bool detection = CheckFile(models_dir_, Join(models_dir_, table_.Detection.Name), table_.Detection);
  const bool recognition = CheckFile(models_dir_, Join(models_dir_, table_.Recognition.Name), table_.Recognition);
  bool runtime = false;
  auto row = table_.Runtimes.find(table_.Platform);
  if (row == table_.Runtimes.end()) {
    warn_("onnx runtime: no pinned shared library for this platform");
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
    warn_(path + ": location unknown — not used");
    return false;
  }
  if (pinned.SHA256.empty()) {
    // A release that does not pin this file keeps face detection off.
    warn_(path + ": no pinned sha256 — not used");
    return false;
  }
  const std::optional<std::string> digest = file_hash_(path);
  if (!digest) {
    warn_(path + ": not found");
    return false;
  }
  if (*digest != pinned.SHA256) {
    warn_(path + ": sha256 " + *digest + ", expected " + pinned.SHA256 + " — not used");
    return false;
  }
  return true;
}

}  // namespace hollvane::usecases
