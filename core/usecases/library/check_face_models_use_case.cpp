#include "core/usecases/library/check_face_models_use_case.h"

namespace hollvane::usecases {
namespace {

bool IsAbsolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

// A model file that is not there is most often the recognition model that
// the set-up could not fetch; the README tells how to put it in place.
constexpr const char* kModelAdvice = " \u2014 faces stay off until it is there (README.md, \"Face detection files\")";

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
  if (!answer_) answer_ = Decide();
  return *answer_ == FaceModelsTrouble::kNone;
}

FaceModelsTrouble CheckFaceModelsUseCase::Trouble() {
  std::lock_guard<std::mutex> lock(mu_);
  return answer_.value_or(FaceModelsTrouble::kNone);
}

FaceModelsTrouble CheckFaceModelsUseCase::Decide() {
  const std::string detection_path = fs_->Child(models_dir_, {table_.Detection.Name});
  const std::string recognition_path = fs_->Child(models_dir_, {table_.Recognition.Name});
  auto row = table_.Runtimes.find(table_.Platform);
  if (row == table_.Runtimes.end()) {
    Warn("onnx runtime: no pinned shared library for this platform");
    return FaceModelsTrouble::kNotInBuild;
  }
  const std::string runtime_path = lib_path_.empty() ? row->second.Name : lib_path_;
  // A build that pins no digest for one of the files can never use it:
  // nothing is worth reading (the runtime library alone is 45 MB).
  bool pinned = true;
  for (const auto& [path, info] : {std::pair{&detection_path, &table_.Detection},
                                   std::pair{&recognition_path, &table_.Recognition},
                                   std::pair{&runtime_path, &row->second}}) {
    if (info->SHA256.empty()) {
      Warn(*path + ": no pinned sha256 — not used");
      pinned = false;
    }
  }
  if (!pinned) return FaceModelsTrouble::kNotInBuild;
  // All three checks run so that every problem is reported.
  const bool detection = CheckFile(models_dir_, detection_path, table_.Detection, kModelAdvice);
  const bool recognition = CheckFile(models_dir_, recognition_path, table_.Recognition, kModelAdvice);
  const bool runtime = CheckFile(lib_path_, runtime_path, row->second, "");
  // The recognition model is the one file a user may have to put in place
  // by hand; any other file missing is the installation's own fault.
  if (!detection || !runtime) return FaceModelsTrouble::kInstallation;
  return recognition ? FaceModelsTrouble::kNone : FaceModelsTrouble::kRecognitionModel;
}

// `location` is the folder or file path the caller was given; it must be
// absolute before anything is read.
bool CheckFaceModelsUseCase::CheckFile(const std::string& location, const std::string& path,
                                       const models::FaceModelInfo& pinned, const char* missing_advice) {
  if (!IsAbsolute(location)) {
    Warn(path + ": location unknown — not used");
    return false;
  }
  const std::optional<models::FileHash> digest = fs_->FileHash(path);
  if (!digest) {
    Warn(path + ": not found" + missing_advice);
    return false;
  }
  if (digest->str() != pinned.SHA256) {
    Warn(path + ": sha256 " + digest->str() + ", expected " + pinned.SHA256 + " — not used");
    return false;
  }
  return true;
}

}  // namespace hollvane::usecases
