/*
 * Supplies the names and expected digests of the model and runtime files, and joins them with the
 * platform this binary was compiled for into one table. The fixed entries are function-local
 * statics, built once on first use and returned by reference, while the table is a fresh copy that
 * a caller may alter.
 */
#include "core/data/models/face_model_info.h"

#include "hollvane/build_config.h"

namespace hollvane::models {

const FaceModelInfo& FaceDetectionModel() {
  static const FaceModelInfo info{"face_detection_yunet_2023mar_dynamic.onnx",
                                  build_config::kFaceDetectionModelSha256};
  return info;
}

const FaceModelInfo& FaceRecognitionModel() {
  static const FaceModelInfo info{"face_recognition_sface_2021dec_int8.onnx",
                                  build_config::kFaceRecognitionModelSha256};
  return info;
}

const std::map<std::string, FaceModelInfo>& RuntimeLibraries() {
  // Only the Linux x86-64 build exists; the other rows name their files and
  // pin nothing until releases for those platforms are made.
  static const std::map<std::string, FaceModelInfo> table = {
      {"darwin/arm64", {"libonnxruntime.1.30.0.dylib", ""}},
      {"linux/amd64", {"libonnxruntime.so.1.30.0", build_config::kOnnxRuntimeLinuxAmd64Sha256}},
      {"windows/amd64", {"onnxruntime.dll", ""}},
  };
  return table;
}

const char* BuildOs() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(_WIN32)
  return "windows";
#else
  return "unknown";
#endif
}

const char* BuildArch() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#else
  return "unknown";
#endif
}

// A combination without a runtime row still yields a key: on Linux with a 64-bit ARM processor it
// is "linux/arm64", which RuntimeLibraries() does not list.
std::string BuildPlatform() { return std::string(BuildOs()) + "/" + BuildArch(); }

FaceModelTable BuiltInFaceModelTable() {
  // The values fill the members by position, so their order must follow the declaration.
  return {FaceDetectionModel(), FaceRecognitionModel(), RuntimeLibraries(), BuildPlatform(), BuildOs(), BuildArch()};
}

}  // namespace hollvane::models
