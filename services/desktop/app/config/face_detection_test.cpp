#include "services/desktop/app/config/face_detection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "testing/face_models.h"
#include "testing/temp_dir.h"

namespace hollvane::config {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

TEST(FaceDetectionWiringTest, FailedLocationTurnsFaceDetectionOff) {
  // Good files in the working folder must not be picked up.
  hollvane::testing::TempDir dir;
  fs::copy_file(hollvane::testing::OnnxRuntimeLibrary(), dir.path() / "libonnxruntime.so.1.30.0");
  const fs::path old = fs::current_path();
  fs::current_path(dir.path());

  const Result<ModelLocation> failed = errors::New("no pinned onnx runtime library for linux/riscv64");
  std::vector<std::pair<std::string, std::string>> errors_logged;
  adapters::ort::RuntimeSlot slot;
  auto detector = BuildFaceDetectorAdapter(
      failed, [&](std::string_view m, std::string_view v) { errors_logged.emplace_back(m, v); }, slot);
  auto faces = detector->Detect(Context(), adapters::Image(32, 32));
  ASSERT_FALSE(faces.ok());
  EXPECT_THAT(faces.error().Message(), HasSubstr("not absolute"));
  EXPECT_THAT(errors_logged,
              ElementsAre(Pair("facedetector: locate", "no pinned onnx runtime library for linux/riscv64")));

  int hashed = 0;
  auto check = BuildCheckFaceModelsUseCase(
      failed, [&](const std::string&) { return ++hashed, std::optional<std::string>(); }, [](std::string_view) {});
  EXPECT_FALSE(check->Execute());
  EXPECT_EQ(hashed, 0);
  fs::current_path(old);
}

TEST(FaceDetectionWiringTest, LocatedFilesAreLoaded) {
  // A folder laid out as beside the executable, holding the test models.
  hollvane::testing::TempDir dir;
  fs::create_directory(dir.path() / "models");
  for (const auto& info : {models::FaceDetectionModel(), models::FaceRecognitionModel()}) {
    fs::copy_file(hollvane::testing::TestFaceModelsDir() / info.Name, dir.path() / "models" / info.Name);
  }
  const ModelLocation where{(dir.path() / "models").string(), hollvane::testing::OnnxRuntimeLibrary().string()};
  adapters::ort::RuntimeSlot slot;
  int logged = 0;
  auto detector = BuildFaceDetectorAdapter(where, [&](std::string_view, std::string_view) { ++logged; }, slot);
  auto faces = detector->Detect(Context(), adapters::Image(64, 64));
  ASSERT_TRUE(faces.ok()) << faces.error().Message();
  EXPECT_TRUE(faces->empty());
  EXPECT_EQ(logged, 0);

  std::vector<std::string> hashed;
  models::FaceModelTable table = models::BuiltInFaceModelTable();
  table.Detection.SHA256 = std::string(64, '0');  // pinned, so that the check hashes it
  auto check = BuildCheckFaceModelsUseCase(
      where, [&](const std::string& p) { return hashed.push_back(p), std::optional<std::string>(); },
      [](std::string_view) {}, table);
  EXPECT_FALSE(check->Execute());
  EXPECT_THAT(hashed, ElementsAre((dir.path() / "models" / models::FaceDetectionModel().Name).string(),
                                  (dir.path() / "models" / models::FaceRecognitionModel().Name).string(),
                                  where.LibPath));
}

}  // namespace
}  // namespace hollvane::config
