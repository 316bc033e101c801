// Face detection over the real ONNX Runtime library with the small models of
// testing/face_models_gen.py: a block of one detection cell is a face (stride
// 32: red, 16: green, 8: blue; brightness = score), its box is the cell, and
// the recognition vector is made of the aligned crop's red and green means
// over an 8 x 8 grid.
#include "core/data/adapters/facedetector/onnx/face_detector_adapter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/data/adapters/imaging/exif_orientation.h"
#include "testing/face_models.h"
#include "testing/temp_dir.h"

namespace hollvane::adapters::onnx {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::string kYunet = "face_detection_yunet_2023mar_dynamic.onnx";
const std::string kSface = "face_recognition_sface_2021dec_int8.onnx";

std::string Model(const std::string& name) { return (hollvane::testing::TestFaceModelsDir() / name).string(); }
std::string Runtime() { return hollvane::testing::OnnxRuntimeLibrary().string(); }

enum Plane { kRed = 0, kGreen = 1, kBlue = 2 };

// A square block of `plane` at `value`; for red blocks (stride-32 faces)
// the green plane carries the person's pattern: person 1 steps up by column,
// person 2 by row, in eight bands of 25.
void PaintFace(Image& img, int x, int y, int side, Plane plane, int value, int person = 0) {
  for (int py = y; py < std::min(img.Height, y + side); ++py) {
    for (int px = x; px < std::min(img.Width, x + side); ++px) {
      std::uint8_t* p = img.At(px, py);
      p[plane] = static_cast<std::uint8_t>(value);
      const int col = (px - x) * 8 / side, row = (py - y) * 8 / side;
      if (person == 1) p[kGreen] = static_cast<std::uint8_t>(25 * col);
      if (person == 2) p[kGreen] = static_cast<std::uint8_t>(25 * row);
    }
  }
}

Image Black(int w, int h) {
  Image img(w, h);
  for (std::size_t i = 3; i < img.Pix.size(); i += 4) img.Pix[i] = 255;
  return img;
}

// What the recognition model gives for a person's red face: red means 255,
// green means the person's bands, normalised.
models::Embedding ExpectedEmbedding(int person) {
  models::Embedding e{};
  double sum = 0;
  for (int i = 0; i < 64; ++i) {
    const int row = i / 8, col = i % 8;
    e[i] = 255;
    e[64 + i] = static_cast<float>(25 * (person == 1 ? col : row));
  }
  for (float v : e) sum += static_cast<double>(v) * v;
  for (float& v : e) v = static_cast<float>(v / std::sqrt(sum));
  return e;
}

double Distance(const models::Embedding& a, const models::Embedding& b) {
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += (static_cast<double>(a[i]) - b[i]) * (static_cast<double>(a[i]) - b[i]);
  return std::sqrt(s);
}

double Length(const models::Embedding& a) { return Distance(a, models::Embedding{}); }

struct Box {
  int x, y, w, h;
  friend bool operator==(const Box&, const Box&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Box& b) {
    return os << "(" << b.x << ", " << b.y << ", " << b.w << ", " << b.h << ")";
  }
};

std::vector<Box> Boxes(const std::vector<models::DetectedFace>& faces) {
  std::vector<Box> out;
  for (const models::DetectedFace& f : faces) out.push_back({f.X, f.Y, f.W, f.H});
  return out;
}

class FaceDetectorAdapterTest : public ::testing::Test {
 protected:
  // Each test starts from a runtime that is not yet open, as a new process would.
  ort::RuntimeSlot slot_;
  Context ctx_ = Context::Background();
};

TEST_F(FaceDetectorAdapterTest, FindsKnownFacesWithTheirBoxesAndEmbeddings) {
  Image img = Black(640, 480);
  PaintFace(img, 64, 96, 32, kRed, 255, 1);
  PaintFace(img, 320, 256, 32, kRed, 255, 1);
  PaintFace(img, 512, 384, 32, kRed, 255, 2);
  PaintFace(img, 480, 64, 16, kGreen, 220);  // score 220/255
  PaintFace(img, 200, 400, 8, kBlue, 250);   // score 250/255
  FaceDetectorAdapter detector(Runtime(), Model(kYunet), Model(kSface), slot_);

  auto faces = detector.Detect(ctx_, img);
  ASSERT_TRUE(faces.ok()) << faces.error().Message();
  // Highest score first; equal scores keep the decoding order.
  EXPECT_THAT(Boxes(*faces), ::testing::ElementsAre(Box{64, 96, 32, 32}, Box{320, 256, 32, 32},
                                                     Box{512, 384, 32, 32}, Box{200, 400, 8, 8},
                                                     Box{480, 64, 16, 16}));
  ASSERT_EQ(faces->size(), 5u);
  for (int i : {0, 1, 2, 4}) EXPECT_NEAR(Length((*faces)[i].Embedding), 1.0, 1e-6) << "face " << i;
  // The blue face has no red or green, so the model's answer is all zero and
  // stays zero (no division by zero).
  EXPECT_EQ((*faces)[3].Embedding, models::Embedding{});
  const auto& p1a = (*faces)[0].Embedding;
  const auto& p1b = (*faces)[1].Embedding;
  const auto& p2 = (*faces)[2].Embedding;
  EXPECT_LT(Distance(p1a, p1b), 1e-6);  // the same face elsewhere in the photo
  EXPECT_LT(Distance(p1a, ExpectedEmbedding(1)), 0.05);
  EXPECT_LT(Distance(p2, ExpectedEmbedding(2)), 0.05);
  EXPECT_NEAR(Distance(p1a, p2), Distance(ExpectedEmbedding(1), ExpectedEmbedding(2)), 0.02);
}

TEST_F(FaceDetectorAdapterTest, LargePhotoIsReducedForDetectionButAlignedAtFullSize) {
  // 4000 x 3000 is reduced with s = 0.32 to 1280 x 960: a 100-pixel face
  // becomes one 32-pixel detection cell.
  Image img = Black(4000, 3000);
  PaintFace(img, 1000, 700, 100, kRed, 255, 1);
  PaintFace(img, 3000, 2000, 100, kRed, 255, 2);
  FaceDetectorAdapter detector(Runtime(), Model(kYunet), Model(kSface), slot_);

  auto faces = detector.Detect(ctx_, img);
  ASSERT_TRUE(faces.ok()) << faces.error().Message();
  EXPECT_THAT(Boxes(*faces), ::testing::ElementsAre(Box{1000, 700, 100, 100}, Box{3000, 2000, 100, 100}));
  ASSERT_EQ(faces->size(), 2u);
  EXPECT_LT(Distance((*faces)[0].Embedding, ExpectedEmbedding(1)), 0.05);
  EXPECT_LT(Distance((*faces)[1].Embedding, ExpectedEmbedding(2)), 0.05);
}

// A photo stored turned (or mirrored) is searched and aligned as it is
// shown, and its boxes are given in the stored raster: the person's pattern
// reads the same as on the upright photo.
TEST_F(FaceDetectorAdapterTest, TurnedPhotosAreSearchedUprightAndBoxedAsStored) {
  Image upright = Black(640, 480);
  PaintFace(upright, 64, 96, 32, kRed, 255, 1);
  PaintFace(upright, 512, 384, 32, kRed, 255, 2);
  FaceDetectorAdapter detector(Runtime(), Model(kYunet), Model(kSface), slot_);
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    const int back = imaging::InverseOrientation(orientation);
    const Image stored = imaging::OrientImage(upright, back);
    auto faces = detector.Detect(ctx_, stored, orientation);
    ASSERT_TRUE(faces.ok()) << faces.error().Message();
    ASSERT_EQ(faces->size(), 2u);
    for (int i = 0; i < 2; ++i) {
      const imaging::PixelRect r = imaging::OrientRect({i ? 512. : 64., i ? 384. : 96., 32, 32}, 640, 480, back);
      EXPECT_EQ(Boxes(*faces)[i], (Box{int(r.X), int(r.Y), int(r.W), int(r.H)}));
      EXPECT_LT(Distance((*faces)[i].Embedding, ExpectedEmbedding(i + 1)), 0.05) << "face " << i;
    }
  }
}

// The threads of /proc/self/task and the CPUs each may run on.
std::map<int, std::string> ThreadCpus() {
  std::map<int, std::string> out;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Cpus_allowed_list:", 0) == 0) out[std::stoi(task.path().filename())] = line.substr(18);
    }
  }
  return out;
}

// The runtime runs a detection on a few threads of its own, none of them
// tied to one CPU: the rest of the program keeps the machine.
TEST_F(FaceDetectorAdapterTest, RuntimeThreadsAreFewAndFreeToMove) {
  // The runtime's environment first: what it starts once for the process
  // is not the sessions' doing.
  ASSERT_TRUE(slot_.Get(Runtime()).ok());
  const std::map<int, std::string> before = ThreadCpus();
  const std::string process_cpus = before.at(static_cast<int>(gettid()));
  FaceDetectorAdapter detector(Runtime(), Model(kYunet), Model(kSface), slot_);
  Image img = Black(640, 480);
  PaintFace(img, 64, 96, 32, kRed, 255, 1);
  ASSERT_TRUE(detector.Detect(ctx_, img).ok());
  int added = 0;
  for (const auto& [tid, cpus] : ThreadCpus()) {
    if (before.contains(tid)) continue;
    ++added;
    EXPECT_EQ(cpus, process_cpus) << "thread " << tid << " pinned";
  }
  // The detection session's pool less the calling thread; recognition runs
  // on the calling thread alone.
  EXPECT_LE(added, DetectionThreadsFor(AvailableCpus()) - 1);
}

TEST(DetectionThreadsTest, HalfTheCpusFromOneToFour) {
  const std::pair<int, int> cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {6, 3}, {8, 4}, {64, 4}};
  for (auto [cpus, threads] : cases) EXPECT_EQ(DetectionThreadsFor(cpus), threads) << cpus << " CPUs";
  EXPECT_GE(AvailableCpus(), 1);
}

TEST_F(FaceDetectorAdapterTest, NoFaceAboveTheThreshold) {
  Image img = Black(320, 240);
  PaintFace(img, 32, 32, 32, kRed, 200);  // score 0.78
  PaintFace(img, 96, 32, 16, kGreen, 203);
  FaceDetectorAdapter detector(Runtime(), Model(kYunet), Model(kSface), slot_);
  auto faces = detector.Detect(ctx_, img);
  ASSERT_TRUE(faces.ok()) << faces.error().Message();
  EXPECT_TRUE(faces->empty());

  auto none = detector.Detect(ctx_, Image());
  ASSERT_TRUE(none.ok()) << none.error().Message();
  EXPECT_TRUE(none->empty());
}

TEST_F(FaceDetectorAdapterTest, BoxesAreCutAtTheImageEdge) {
  // 90 x 64 pads to 96 x 64: the cell at x 64..96 is 26/32 inside the image
  // (score 0.81) and its box is cut at the right edge.
  Image img = Black(90, 64);
  PaintFace(img, 64, 32, 32, kRed, 255);
  FaceDetectorAdapter detector(Runtime(), Model(kYunet), Model(kSface), slot_);
  auto faces = detector.Detect(ctx_, img);
  ASSERT_TRUE(faces.ok()) << faces.error().Message();
  EXPECT_THAT(Boxes(*faces), ::testing::ElementsAre(Box{64, 32, 26, 32}));
}

TEST_F(FaceDetectorAdapterTest, BoxOutsideTheImageYieldsNoFace) {
  // The shifted model puts each box 4 cells up and left of its anchor: the
  // face at cell (2, 2) lands wholly outside, the one at (6, 6) at (2, 2).
  Image img = Black(320, 320);
  PaintFace(img, 64, 64, 32, kRed, 255);
  PaintFace(img, 192, 192, 32, kRed, 255);
  FaceDetectorAdapter detector(Runtime(), Model("yunet_shifted.onnx"), Model(kSface), slot_);
  auto faces = detector.Detect(ctx_, img);
  ASSERT_TRUE(faces.ok()) << faces.error().Message();
  EXPECT_THAT(Boxes(*faces), ::testing::ElementsAre(Box{64, 64, 32, 32}));
}

TEST_F(FaceDetectorAdapterTest, DetectAfterCloseLoadsAgain) {
  Image img = Black(128, 128);
  PaintFace(img, 32, 64, 32, kRed, 255, 1);
  FaceDetectorAdapter detector(Runtime(), Model(kYunet), Model(kSface), slot_);
  auto first = detector.Detect(ctx_, img);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  detector.Close();
  detector.Close();  // twice is harmless
  auto second = detector.Detect(ctx_, img);
  ASSERT_TRUE(second.ok()) << second.error().Message();
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ(Boxes(*first), Boxes(*second));
  EXPECT_EQ((*first)[0].Embedding, (*second)[0].Embedding);
}

TEST_F(FaceDetectorAdapterTest, UnusableRuntimeFailsEveryDetectWithTheSameError) {
  hollvane::testing::TempDir dir;
  struct Case {
    const char* name;
    std::string lib;
    const char* want;
  } cases[] = {
      {"missing file", (dir.path() / "libonnxruntime.so.1.30.0").string(), "onnx runtime: open"},
      {"another version", hollvane::testing::FakeRuntimeOtherVersion().string(), "does not offer C API version 29"},
      {"no entry point", hollvane::testing::FakeRuntimeWithoutEntry().string(), "has no OrtGetApiBase"},
      {"not a library", Model(kYunet), "onnx runtime: open"},
  };
  Image img = Black(64, 64);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ort::RuntimeSlot slot;
    FaceDetectorAdapter detector(c.lib, Model(kYunet), Model(kSface), slot);
    auto first = detector.Detect(ctx_, img);
    ASSERT_FALSE(first.ok());
    EXPECT_THAT(first.error().Message(), HasSubstr(c.want));
    auto second = detector.Detect(ctx_, img);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), first.error());  // the remembered error itself
    // Not retried for the rest of the process, even with a good library.
    FaceDetectorAdapter other(Runtime(), Model(kYunet), Model(kSface), slot);
    auto third = other.Detect(ctx_, img);
    ASSERT_FALSE(third.ok());
    EXPECT_EQ(third.error(), first.error());
  }
}

TEST_F(FaceDetectorAdapterTest, NothingIsLoadedFromTheWorkingFolder) {
  // The working folder holds a real runtime library and real models under
  // the names the program uses, yet relative or empty paths are refused.
  hollvane::testing::TempDir dir;
  fs::copy_file(Runtime(), dir.path() / "libonnxruntime.so.1.30.0");
  fs::create_directory(dir.path() / "models");
  fs::copy_file(Model(kYunet), dir.path() / "models" / kYunet);
  fs::copy_file(Model(kSface), dir.path() / "models" / kSface);
  const fs::path old = fs::current_path();
  fs::current_path(dir.path());
  struct Case {
    const char* name;
    std::string lib, yunet, sface;
  } cases[] = {
      {"empty library path", "", Model(kYunet), Model(kSface)},
      {"relative library path", "libonnxruntime.so.1.30.0", Model(kYunet), Model(kSface)},
      {"relative model paths", Runtime(), "models/" + kYunet, "models/" + kSface},
      {"bare model names", Runtime(), kYunet, kSface},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ort::RuntimeSlot slot;
    FaceDetectorAdapter detector(c.lib, c.yunet, c.sface, slot);
    auto faces = detector.Detect(ctx_, Black(64, 64));
    ASSERT_FALSE(faces.ok());
    EXPECT_THAT(faces.error().Message(), HasSubstr("is not absolute"));
  }
  fs::current_path(old);
}

TEST_F(FaceDetectorAdapterTest, UnloadableModelFailsOnlyUntilItIsFixed) {
  hollvane::testing::TempDir dir;
  const fs::path yunet = dir.path() / kYunet;
  const fs::path sface = dir.path() / kSface;
  fs::copy_file(Model(kSface), sface);
  FaceDetectorAdapter detector(Runtime(), yunet.string(), sface.string(), slot_);
  Image img = Black(64, 64);
  PaintFace(img, 32, 32, 32, kRed, 255, 1);

  auto missing = detector.Detect(ctx_, img);
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().Message(), HasSubstr(yunet.string()));
  dir.Write(kYunet, "this is not an onnx model");
  EXPECT_FALSE(detector.Detect(ctx_, img).ok());

  fs::copy_file(Model(kYunet), yunet, fs::copy_options::overwrite_existing);
  auto fixed = detector.Detect(ctx_, img);
  ASSERT_TRUE(fixed.ok()) << fixed.error().Message();
  EXPECT_EQ(fixed->size(), 1u);
}

TEST_F(FaceDetectorAdapterTest, ModelsOfTheWrongShapeAreErrors) {
  struct Case {
    const char* name;
    std::string yunet, sface;
    const char* want;
  } cases[] = {
      {"detection output of another type", "yunet_double_kps_32.onnx", kSface, "yunet output kps_32 is not float32"},
      {"recognition output of another type", kYunet, "sface_double_output.onnx", "sface output is not float32"},
      {"recognition model without input", kYunet, "sface_no_input.onnx", "declares no input"},
  };
  Image img = Black(64, 64);
  PaintFace(img, 0, 0, 32, kRed, 255);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaceDetectorAdapter detector(Runtime(), Model(c.yunet), Model(c.sface), slot_);
    auto faces = detector.Detect(ctx_, img);
    ASSERT_FALSE(faces.ok());
    EXPECT_THAT(faces.error().Message(), HasSubstr(c.want));
  }
}

TEST_F(FaceDetectorAdapterTest, CancelledContextStopsDetection) {
  auto [ctx, cancel] = ctx_.WithCancel();
  cancel();
  FaceDetectorAdapter detector(Runtime(), Model(kYunet), Model(kSface), slot_);
  auto faces = detector.Detect(ctx, Black(64, 64));
  ASSERT_FALSE(faces.ok());
  EXPECT_TRUE(errors::Is(faces.error(), context_errors::ErrCanceled));
}

}  // namespace
}  // namespace hollvane::adapters::onnx
