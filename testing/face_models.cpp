/*
 * Builds the paths of test files from macros set at compile time: one names the runtime library
 * itself, the others the test data folder and the source tree. The paths are only joined, so a
 * missing file shows up first where it is opened.
 */
#include "testing/face_models.h"

namespace hollvane::testing {

std::filesystem::path OnnxRuntimeLibrary() { return HOLLVANE_TEST_RUNTIME; }
std::filesystem::path TestFaceModelsDir() { return std::filesystem::path(HOLLVANE_TEST_DATA_DIR) / "face_models"; }
std::filesystem::path ShippedDetectionModel() {
  return std::filesystem::path(HOLLVANE_SOURCE_DIR) / "third_party/yunet/face_detection_yunet_2023mar_dynamic.onnx";
}
std::filesystem::path RealPhotosDir() { return std::filesystem::path(HOLLVANE_SOURCE_DIR) / "testing/photos"; }
std::filesystem::path FakeRuntimeOtherVersion() {
  return std::filesystem::path(HOLLVANE_TEST_DATA_DIR) / "libhollvane_fake_ort_old.so";
}
std::filesystem::path FakeRuntimeWithoutEntry() {
  return std::filesystem::path(HOLLVANE_TEST_DATA_DIR) / "libhollvane_fake_ort_noentry.so";
}

}  // namespace hollvane::testing
