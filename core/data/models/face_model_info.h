// The pinned files face detection needs beside the executable: the two
// models and the ONNX Runtime library of each platform. Only exact copies
// (same SHA-256) of these files are ever loaded. The digests are release
// data from the build configuration; an empty digest pins nothing, and the
// file is then never used. Plain values; safe from any thread.
#pragma once

#include <map>
#include <string>

namespace hollvane::models {

struct FaceModelInfo {
  std::string Name;    // file name
  std::string SHA256;  // 64 lower-case hex, or "" when not pinned
  friend bool operator==(const FaceModelInfo&, const FaceModelInfo&) = default;
};

// "face_detection_yunet_2023mar_dynamic.onnx"
const FaceModelInfo& FaceDetectionModel();
// "face_recognition_sface_2021dec_int8.onnx"
const FaceModelInfo& FaceRecognitionModel();
// The runtime library per platform key (operating system "/" processor
// architecture): "darwin/arm64", "linux/amd64", "windows/amd64".
const std::map<std::string, FaceModelInfo>& RuntimeLibraries();

// The operating system and processor names of this build ("linux",
// "amd64"), and its platform key ("linux/amd64").
const char* BuildOs();
const char* BuildArch();
std::string BuildPlatform();

// Everything the face models check and the models locator look up, so that
// tests can pin their own files and platforms.
struct FaceModelTable {
  FaceModelInfo Detection;
  FaceModelInfo Recognition;
  std::map<std::string, FaceModelInfo> Runtimes;
  std::string Platform;  // the key looked up in Runtimes
  std::string Os, Arch;  // the key's parts, for messages
};

// The table of this build: the values above.
FaceModelTable BuiltInFaceModelTable();

}  // namespace hollvane::models
