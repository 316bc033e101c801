// The shipped detection model on real photographs (testing/photos): the
// faces the reference detector finds (testing/photos/faces.json), the same
// faces on copies stored sideways or upside down, and the one face of
// close-ups. The generated stand-in recognition model gives the embeddings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "core/data/adapters/facedetector/onnx/face_detector_adapter.h"
#include "core/data/adapters/image_adapter.h"
#include "core/data/adapters/imaging/exif_orientation.h"
#include "core/data/adapters/imaging/resample.h"
#include "testing/face_models.h"
#include "testing/image_fixtures.h"
#include "testing/temp_dir.h"

namespace hollvane::adapters::onnx {
namespace {

using imaging::PixelRect;
namespace ht = hollvane::testing;

struct ReferenceFace {
  PixelRect box;
  // The same face's box at the other search size, when the two scored all
  // but the same: either may win.
  std::vector<PixelRect> alternatives;
};

// faces.json: photo name -> the reference's boxes, best first.
const std::map<std::string, std::vector<ReferenceFace>>& Reference() {
  static const auto* table = [] {
    auto* t = new std::map<std::string, std::vector<ReferenceFace>>();
    const auto json = nlohmann::json::parse(ht::ReadFile(ht::RealPhotosDir() / "faces.json"));
    for (const auto& [name, photo] : json.items()) {
      for (const auto& f : photo["faces"]) {
        ReferenceFace face{{f["box"][0], f["box"][1], f["box"][2], f["box"][3]}, {}};
        for (const auto& b : f.value("or", nlohmann::json::array())) face.alternatives.push_back({b[0], b[1], b[2], b[3]});
        (*t)[name].push_back(face);
      }
    }
    return t;
  }();
  return *table;
}

double Iou(const PixelRect& a, const PixelRect& b) {
  return onnx::Iou({a.X, a.Y, a.W, a.H}, {b.X, b.Y, b.W, b.H});
}

PixelRect BoxOf(const models::DetectedFace& f) { return {double(f.X), double(f.Y), double(f.W), double(f.H)}; }

double Cosine(const models::Embedding& a, const models::Embedding& b) {
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) ab += double(a[i]) * b[i], aa += double(a[i]) * a[i], bb += double(b[i]) * b[i];
  return ab / std::sqrt(aa * bb);
}

// The best match of `want` among `faces` (by IoU), or -1.
int Match(const std::vector<PixelRect>& faces, const PixelRect& want, double* iou) {
  int best = -1;
  *iou = 0;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    if (double v = Iou(faces[i], want); v > *iou) *iou = v, best = static_cast<int>(i);
  }
  return best;
}

// Each reference face is among `boxes`, by its own box or one of its
// alternatives, at an IoU of at least `min_iou`.
void ExpectReferenceFaces(const std::vector<PixelRect>& boxes, const std::vector<ReferenceFace>& want, double min_iou) {
  for (const ReferenceFace& r : want) {
    double iou = 0;
    EXPECT_GE(Match(boxes, r.box, &iou), 0);
    for (const PixelRect& alt : r.alternatives) {
      double alt_iou = 0;
      Match(boxes, alt, &alt_iou);
      iou = std::max(iou, alt_iou);
    }
    EXPECT_GE(iou, min_iou) << "reference box " << r.box.X << ", " << r.box.Y << ", " << r.box.W << ", " << r.box.H;
  }
}

class RealPhotos : public ::testing::Test {
 protected:
  static ht::Bytes File(const std::string& name) {
    const std::string s = ht::ReadFile(ht::RealPhotosDir() / name);
    return ht::Bytes(s.begin(), s.end());
  }

  std::vector<models::DetectedFace> Detect(const ht::Bytes& file) {
    std::optional<Image> image = images_.Decode(file);
    EXPECT_TRUE(image.has_value());
    if (!image) return {};
    auto faces = detector_.Detect(Context(), *image, images_.Orientation(file));
    EXPECT_TRUE(faces.ok()) << faces.error().Message();
    return faces.ok() ? faces.value() : std::vector<models::DetectedFace>{};
  }

  ImageAdapter images_;
  FaceDetectorAdapter detector_{ht::OnnxRuntimeLibrary().string(), ht::ShippedDetectionModel().string(),
                                (ht::TestFaceModelsDir() / "face_recognition_sface_2021dec_int8.onnx").string()};
};

// Every face the reference finds, with its box, and no other.
TEST_F(RealPhotos, FindTheFacesTheReferenceFinds) {
  for (const auto& [name, want] : Reference()) {
    SCOPED_TRACE(name);
    const std::vector<models::DetectedFace> found = Detect(File(name));
    ASSERT_EQ(found.size(), want.size());
    std::vector<PixelRect> boxes;
    for (const auto& f : found) boxes.push_back(BoxOf(f));
    ExpectReferenceFaces(boxes, want, 0.95);
  }
}

// A photo stored turned, as cameras and phones store portrait shots: the
// faces of the upright copy, boxed in the stored raster's pixels, so that
// turned upright again they lie where the upright copy's do.
TEST_F(RealPhotos, FindTheSameFacesInCopiesStoredSideways) {
  for (const char* name : {"grace_hopper.jpg", "group1.jpg"}) {
    const std::optional<Image> upright = images_.Decode(File(name));
    ASSERT_TRUE(upright);
    const std::vector<models::DetectedFace> want = Detect(ht::Encode(*upright, "jpeg"));
    ASSERT_EQ(want.size(), Reference().at(name).size()) << name;
    for (int orientation : {3, 6, 8}) {
      SCOPED_TRACE(std::string(name) + " stored with orientation " + std::to_string(orientation));
      // The raster that this orientation turns into the upright photo.
      const Image stored = imaging::OrientImage(*upright, imaging::InverseOrientation(orientation));
      const std::vector<models::DetectedFace> found =
          Detect(ht::WithOrientation(ht::Encode(stored, "jpeg"), static_cast<std::uint16_t>(orientation)));
      ASSERT_EQ(found.size(), want.size());
      std::vector<PixelRect> turned;
      for (const auto& f : found) {
        const PixelRect b = BoxOf(f);
        EXPECT_LE(b.X + b.W, stored.Width);
        EXPECT_LE(b.Y + b.H, stored.Height);
        turned.push_back(imaging::OrientRect(b, stored.Width, stored.Height, orientation));
      }
      for (const auto& w : want) {
        double iou = 0;
        const int at = Match(turned, BoxOf(w), &iou);
        ASSERT_GE(at, 0);
        EXPECT_GE(iou, 0.9);
        // Aligned upright too: the crop, and so the embedding, is the same face's.
        EXPECT_GT(Cosine(found[at].Embedding, w.Embedding), 0.99);
      }
    }
  }
}

// A camera's photo is many times the detector's size, and is reduced in
// more steps than a small one: the faces the reference finds in the photo
// at the size it was taken, with their boxes, and no other.
TEST_F(RealPhotos, FindTheFacesTheReferenceFindsInPhotosOfACamerasSize) {
  struct Case {
    const char* photo;
    int width, height;
  };
  // Halved once before the kernel, and twice.
  for (const Case& c : {Case{"group1.jpg", 4500, 3000}, Case{"group2.jpg", 8400, 5981}}) {
    SCOPED_TRACE(c.photo + (" at " + std::to_string(c.width)));
    const std::optional<Image> photo = images_.Decode(File(c.photo));
    ASSERT_TRUE(photo);
    const Image large = imaging::ScaleBilinear(*photo, c.width, c.height);
    const std::vector<models::DetectedFace> found = Detect(ht::Encode(large, "jpeg"));
    const std::vector<ReferenceFace>& want = Reference().at(c.photo);
    ASSERT_EQ(found.size(), want.size());
    const double sx = static_cast<double>(photo->Width) / c.width, sy = static_cast<double>(photo->Height) / c.height;
    std::vector<PixelRect> boxes;
    for (const auto& f : found) boxes.push_back({f.X * sx, f.Y * sy, f.W * sx, f.H * sy});
    ExpectReferenceFaces(boxes, want, 0.9);
  }
}

// A face that fills the frame is far larger than the model finds at 1280
// pixels; the reduced search finds it.
TEST_F(RealPhotos, FindTheFaceOfACloseUp) {
  struct Case {
    const char* photo;
    PixelRect cut;  // the part of the photo that is enlarged
    int width, height;
  };
  const Case cases[] = {
      {"grace_hopper.jpg", {150, 80, 240, 300}, 1024, 1280},   // face about 900 pixels high
      {"grace_hopper.jpg", {168, 105, 200, 250}, 1280, 1600},  // fitted to 1280: about 1100
      {"group1.jpg", {360, 320, 300, 330}, 1200, 1320},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.photo) + " cut at " + std::to_string(c.cut.X) + ", " + std::to_string(c.cut.Y));
    const std::optional<Image> photo = images_.Decode(File(c.photo));
    ASSERT_TRUE(photo);
    Image cut(static_cast<int>(c.cut.W), static_cast<int>(c.cut.H));
    for (int y = 0; y < cut.Height; ++y) {
      const std::uint8_t* from = photo->At(static_cast<int>(c.cut.X), static_cast<int>(c.cut.Y) + y);
      std::copy(from, from + 4 * cut.Width, cut.At(0, y));
    }
    const Image close_up = imaging::ScaleBilinear(cut, c.width, c.height);
    // Where the reference's face of the whole photo lies in the close-up.
    const PixelRect r = Reference().at(c.photo).front().box;
    const double sx = c.width / c.cut.W, sy = c.height / c.cut.H;
    const PixelRect want{(r.X - c.cut.X) * sx, (r.Y - c.cut.Y) * sy, r.W * sx, r.H * sy};
    ASSERT_GT(want.W * std::min(1.0, 1280.0 / std::max(c.width, c.height)), 700) << "a close-up";

    const std::vector<models::DetectedFace> found = Detect(ht::Encode(close_up, "jpeg"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_GE(Iou(BoxOf(found[0]), want), 0.75);
  }
}

}  // namespace
}  // namespace hollvane::adapters::onnx
