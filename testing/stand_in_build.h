// A folder that stands for a build of the program, for the tests that start
// it with or without its face files: the tests' program (the loopback build)
// hard-linked there (copied across file systems), beside the pinned ONNX
// Runtime library and the shipped detection model. The program finds its
// face files beside its own file, so each such folder is an installation of
// its own. Header-only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "testing/face_models.h"
#include "testing/sha256_hex.h"
#include "testing/temp_dir.h"

namespace hollvane::testing {

inline constexpr const char* kRecognitionModelName = "face_recognition_sface_2021dec_int8.onnx";

inline void LinkOrCopy(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::create_directories(to.parent_path());
  std::error_code ec;
  std::filesystem::create_hard_link(from, to, ec);
  if (ec) std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// The program as `dir`/hollvane with its runtime and detection model;
// start it with HOLLVANE_TEST_FACE_RECOGNITION_SHA256 set to
// GeneratedRecognitionDigest() to have it search faces once the generated
// recognition model is in `dir`/models.
inline void MakeStandInBuild(const std::filesystem::path& dir) {
  LinkOrCopy(std::filesystem::path(HOLLVANE_BINARY_DIR) / "hollvane_loopback", dir / "hollvane");
  LinkOrCopy(OnnxRuntimeLibrary(), dir / "libonnxruntime.so.1.30.0");
  LinkOrCopy(ShippedDetectionModel(), dir / "models/face_detection_yunet_2023mar_dynamic.onnx");
}

// The generated stand-in for the recognition model, and its digest.
inline std::string GeneratedRecognitionModel() { return ReadFile(TestFaceModelsDir() / kRecognitionModelName); }
inline std::string GeneratedRecognitionDigest() { return Sha256Hex(GeneratedRecognitionModel()); }

// A port on 127.0.0.1 that nobody listens on: bound, then closed again.
inline int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return 1;
  }
  close(fd);
  return ntohs(addr.sin_port);
}

// What a stand-in build is started with besides HOME: the generated
// recognition model pinned, no account service to reach, and keyring items
// of this test process's own.
inline std::map<std::string, std::string> StandInEnvironment() {
  return {{"HOLLVANE_TEST_FACE_RECOGNITION_SHA256", GeneratedRecognitionDigest()},
          {"HOLLVANE_TEST_ACCOUNT_SERVICE", "http://127.0.0.1:" + std::to_string(ClosedPort())},
          {"HOLLVANE_TEST_KEYRING_SERVICE", "hollvane-test-stand-in-" + std::to_string(getpid())}};
}

}  // namespace hollvane::testing
