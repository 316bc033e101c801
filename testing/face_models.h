// Where the tests find the real ONNX Runtime library, the generated face
// models (testing/face_models_gen.py) and the runtime stand-ins.
#pragma once

#include <filesystem>

namespace hollvane::testing {

// The runtime library the build placed beside the executable.
std::filesystem::path OnnxRuntimeLibrary();
// The folder of the generated models: the two face model files under their
// real names, "yunet_shifted.onnx" (boxes moved 4 cells up-left), and the
// broken variants "yunet_double_kps_32.onnx",
// "sface_double_output.onnx" and "sface_no_input.onnx".
std::filesystem::path TestFaceModelsDir();
// The real detection model the build ships (third_party/yunet).
std::filesystem::path ShippedDetectionModel();
// The real photographs of testing/photos, with faces.json (what the
// reference detector finds on them).
std::filesystem::path RealPhotosDir();
// A library whose API base offers no C API version this program asks for.
std::filesystem::path FakeRuntimeOtherVersion();
// A library without the OrtGetApiBase entry point.
std::filesystem::path FakeRuntimeWithoutEntry();

}  // namespace hollvane::testing
