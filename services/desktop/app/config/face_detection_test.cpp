/*
 * Builds the detector and the check from one location, failed in the first test and good in the
 * second. Each test tries the detector on an image and reads the log before it runs the check,
 * because both write to the same recorder. The check is expected to return false both times.
 */
#include "services/desktop/app/config/face_detection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "testing/face_log_recorder.h"
#include "testing/face_models.h"
#include "testing/temp_dir.h"

namespace hollvane::config {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(FaceDetectionWiringTest, FailedLocationTurnsFaceDetectionOff) {
  // Good files in the working folder must not be picked up.
  hollvane::testing::TempDir dir;
  fs::copy_file(hollvane::testing::OnnxRuntimeLibrary(), dir.path() / "libonnxruntime.so.1.30.0");
  fs::create_directory(dir.path() / "models");
  for (const auto& info : {models::FaceDetectionModel(), models::FaceRecognitionModel()}) {
    fs::copy_file(hollvane::testing::TestFaceModelsDir() / info.Name, dir.path() / "models" / info.Name);
  }
  // The working folder belongs to the whole process, so the old one is kept and put back at the
  // end of the test, before `dir` is destroyed.
  const fs::path old = fs::current_path();
  fs::current_path(dir.path());

  const Result<ModelLocation> failed = errors::New("no pinned onnx runtime library for linux/riscv64");
  hollvane::testing::LogRecorder log;
  // A slot of the test's own replaces the default process-wide one, so the two tests share none.
  adapters::ort::RuntimeSlot slot;
  auto detector = BuildFaceDetectorAdapter(failed, *log.logger(), slot);
  auto faces = detector->Detect(Context(), adapters::Image(32, 32));
  ASSERT_FALSE(faces.ok());
  EXPECT_THAT(faces.error().Message(), HasSubstr("not absolute"));
  const auto records = log.records();
  // Detect has already failed here, so a single record means that its refusal added none to this
  // log.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, models::LogLevel::kError);
  EXPECT_EQ(records[0].message, "facedetector: locate");
  EXPECT_EQ(records[0].attrs, R"({"data":"no pinned onnx runtime library for linux/riscv64"})");

  models::FaceModelTable table = models::BuiltInFaceModelTable();
  table.Detection.SHA256 = std::string(64, '0');
  auto check = BuildCheckFaceModelsUseCase(failed, adapters::NewFsAdapter(), log.logger(), table);
  EXPECT_FALSE(check->Execute());
  fs::current_path(old);
}

TEST(FaceDetectionWiringTest, LocatedFilesAreUsed) {
  // A folder laid out as beside the executable, holding the test models.
  hollvane::testing::TempDir dir;
  fs::create_directory(dir.path() / "models");
  for (const auto& info : {models::FaceDetectionModel(), models::FaceRecognitionModel()}) {
    fs::copy_file(hollvane::testing::TestFaceModelsDir() / info.Name, dir.path() / "models" / info.Name);
  }
  // Only the models are in the temporary folder; the runtime library is used from where it lies.
  const ModelLocation where{(dir.path() / "models").string(), hollvane::testing::OnnxRuntimeLibrary().string()};
  hollvane::testing::LogRecorder log;
  adapters::ort::RuntimeSlot slot;
  auto detector = BuildFaceDetectorAdapter(where, *log.logger(), slot);
  auto faces = detector->Detect(Context(), adapters::Image(64, 64));
  ASSERT_TRUE(faces.ok()) << faces.error().Message();
  // Finding no face is a success with an empty list, unlike the error a failed location gives.
  EXPECT_TRUE(faces->empty());
  // Empty at this point, the log can owe the warnings matched below only to the check.
  EXPECT_TRUE(log.records().empty());

  // The recognition model here is the test one, not the pinned public file.
  models::FaceModelTable table = models::BuiltInFaceModelTable();
  table.Detection.SHA256 = std::string(64, '0');
  auto check = BuildCheckFaceModelsUseCase(where, adapters::NewFsAdapter(), log.logger(), table);
  EXPECT_FALSE(check->Execute());
  const std::string models = (dir.path() / "models").string();
  // Exactly two warnings, detection before recognition: a mismatch in the first file must not stop
  // the check from reporting the second.
  EXPECT_THAT(log.Messages(models::LogLevel::kWarn),
              ElementsAre(::testing::StartsWith(models + "/face_detection_yunet_2023mar_dynamic.onnx: sha256 "),
                          ::testing::StartsWith(models + "/face_recognition_sface_2021dec_int8.onnx: sha256 ")));
}

}  // namespace
}  // namespace hollvane::config
