// The face search of an album scan over real-size photos (12 to 24
// megapixel JPEGs made from the real photographs of testing/photos, some
// stored sideways), beside its two floors measured apart on the same
// photos, in the same run, on the same CPUs:
//
// - decode: every photo read and decoded, as the search reads it;
// - detect: the detection session run on each photo's prepared inputs (the
//   photo fitted to 1280 and to 320, turned upright), nothing else timed.
//
// A search that reads and decodes beside the detection can reach the
// larger of the two. Printed: the search's time and CPU time (the whole
// process, every thread), each floor's, the larger floor, the ratios
// search / larger floor (target: at most 1.3) and search CPU / sum of the
// floors' CPU (target: at most 1.2), and photos per second. Pin it to the
// CPUs to measure, e.g. `taskset -c 0,1 build-bench/face_search_bench`.
// The recognition model is the tests' generated stand-in (the real one is
// fetched at set-up and may be absent); it costs next to nothing here.
//
// Also printed, not a floor: the detector's whole call on each decoded
// photo, which shows what the search does beyond the two floors.
//
// HOLLVANE_BENCH_PHOTOS sets the number of photos (default 200).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/data/adapters/facedetector/onnx/face_detector_adapter.h"
#include "core/data/adapters/facedetector/onnx/ort_runtime.h"
#include "core/data/adapters/facedetector/onnx/yunet.h"
#include "core/data/adapters/image_adapter.h"
#include "core/data/adapters/imaging/exif_orientation.h"
#include "core/data/adapters/imaging/resample.h"
#include "testing/face_models.h"
#include "testing/image_fixtures.h"
#include "testing/scan_library.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace ht = hollvane::testing;
namespace ad = hollvane::adapters;
using Clock = std::chrono::steady_clock;

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Span {
  double wall = 0, cpu = 0;
};

// Time and CPU time of `body`.
template <class F>
Span Measure(F&& body) {
  const auto start = Clock::now();
  const double cpu = CpuSeconds();
  body();
  return {std::chrono::duration<double>(Clock::now() - start).count(), CpuSeconds() - cpu};
}

ht::Bytes FileBytes(const fs::path& p) {
  const std::string s = ht::ReadFile(p);
  return ht::Bytes(s.begin(), s.end());
}

// A real photograph enlarged to w x h with a little sensor-like noise, so
// that it encodes like a camera's photo rather than a smooth enlargement.
ad::Image Enlarged(const std::string& name, int w, int h, unsigned seed) {
  const std::optional<ad::Image> photo = ad::ImageAdapter().Decode(FileBytes(ht::RealPhotosDir() / name));
  ad::Image big = ad::ScaleCubic(*photo, w, h).value();
  std::mt19937 rng(seed);
  for (std::size_t i = 0; i < big.Pix.size(); ++i) {
    if (i % 4 == 3) continue;
    big.Pix[i] = static_cast<std::uint8_t>(std::clamp(int(big.Pix[i]) + int(rng() % 13) - 6, 0, 255));
  }
  return big;
}

// The photos' encodings: 12 to 24 megapixels, two stored sideways.
std::vector<ht::Bytes> BasePhotos() {
  struct Base {
    const char* name;
    int w, h;
    int orientation;  // stored turned when not 1
  };
  const Base bases[] = {
      {"group1.jpg", 6000, 4000, 1},       {"group1.jpg", 4928, 3264, 6}, {"group2.jpg", 4214, 3000, 1},
      {"grace_hopper.jpg", 3400, 3984, 1}, {"grace_hopper.jpg", 3000, 4000, 8},
      {"camera.png", 3600, 3600, 1},       {"group2.jpg", 5616, 4000, 1}, {"group1.jpg", 4500, 3000, 1},
  };
  std::vector<ht::Bytes> out;
  unsigned seed = 1;
  for (const Base& b : bases) {
    ad::Image upright = Enlarged(b.name, b.w, b.h, seed++);
    if (b.orientation == 1) {
      out.push_back(ht::Encode(upright, "jpeg"));
    } else {
      const ad::Image stored = ad::imaging::OrientImage(upright, ad::imaging::InverseOrientation(b.orientation));
      out.push_back(ht::WithOrientation(ht::Encode(stored, "jpeg"), static_cast<std::uint16_t>(b.orientation)));
    }
  }
  return out;
}

// The detection model's input for one size, as the detector prepares it.
struct Prepared {
  ad::onnx::DetectionInput in;
  std::vector<float> tensor;
};

std::vector<Prepared> Prepare(const ad::Image& stored, int orientation) {
  const bool swap = ad::imaging::SwapsSides(orientation);
  const int uw = swap ? stored.Height : stored.Width, uh = swap ? stored.Width : stored.Height;
  std::vector<Prepared> out;
  const ad::onnx::DetectionInput fitted = ad::onnx::FitDetectionInput(uw, uh);
  ad::Image upright = fitted.scale < 1 ? ad::imaging::ScaleBilinear(stored, swap ? fitted.height : fitted.width,
                                                                    swap ? fitted.width : fitted.height)
                                       : stored;
  upright = ad::imaging::OrientImage(upright, orientation);
  auto add = [&out](const ad::onnx::DetectionInput& in, const ad::Image& sized) {
    Prepared p{in, std::vector<float>(3u * in.padded_width * in.padded_height, 0.0f)};
    ad::onnx::FillDetectionTensor(sized, in, p.tensor);
    out.push_back(std::move(p));
  };
  add(fitted, upright);
  const ad::onnx::DetectionInput reduced = ad::onnx::FitDetectionInput(uw, uh, ad::onnx::kReducedDetectionSide);
  if (std::max(reduced.width, reduced.height) < std::max(fitted.width, fitted.height)) {
    add(reduced, ad::imaging::ScaleBilinear(upright, reduced.width, reduced.height));
  }
  return out;
}

void Print(const char* what, const Span& s, int photos) {
  std::printf("%-34s %8.2f s  cpu %8.2f s  (%.1f ms a photo)\n", what, s.wall, s.cpu, 1000 * s.wall / photos);
}

}  // namespace

int main() {
  const char* env = std::getenv("HOLLVANE_BENCH_PHOTOS");
  const int count = env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 200;
  const int cpus = ad::onnx::AvailableCpus();
  std::printf("face search over %d photos on %d CPUs (detection threads %d)\n", count, cpus,
              ad::onnx::DetectionThreadsFor(cpus));

  ht::TempDir dir;
  const std::string album = (dir.path() / "album").string();
  fs::create_directories(album);
  const std::vector<ht::Bytes> bases = BasePhotos();
  std::vector<fs::path> files;
  std::size_t bytes = 0;
  for (int i = 0; i < count; ++i) {
    // One encoding per base; a numbered comment makes every file its own.
    const std::string tag = "photo " + std::to_string(i);
    const ht::Bytes body = ht::InsertAfterSoi(bases[i % bases.size()], {ht::Segment(0xFE, {tag.begin(), tag.end()})});
    files.push_back(fs::path(album) / ("IMG_" + std::to_string(1000 + i) + ".jpg"));
    std::ofstream(files.back(), std::ios::binary).write(reinterpret_cast<const char*>(body.data()), body.size());
    bytes += body.size();
  }
  std::printf("%d files, %.0f MB\n", count, bytes / 1e6);

  const fs::path models = dir.path() / "models";
  fs::create_directories(models);
  fs::copy_file(ht::ShippedDetectionModel(), models / ht::kScanYunet);
  fs::copy_file(ht::TestFaceModelsDir() / ht::kScanSface, models / ht::kScanSface);

  // Floor 1: every photo read and decoded.
  ad::ImageAdapter images;
  const Span decode = Measure([&] {
    for (const fs::path& f : files) {
      const ht::Bytes b = FileBytes(f);
      if (!images.Decode(b) || images.Orientation(b) < 1) std::abort();
    }
  });

  // Floor 2: the detection session alone, on each photo's prepared inputs.
  auto runtime = ad::ort::RuntimeSlot::Process().Get(ht::OnnxRuntimeLibrary().string());
  if (!runtime.ok()) std::abort();
  auto session =
      ad::ort::Session::Create(runtime.value(), (models / ht::kScanYunet).string(), ad::onnx::DetectionThreadsFor(cpus));
  if (!session.ok()) std::abort();
  auto outputs = session.value()->OutputNames().value();
  Span detect;
  for (const fs::path& f : files) {
    const ht::Bytes b = FileBytes(f);
    std::vector<Prepared> inputs = Prepare(*images.Decode(b), images.Orientation(b));
    const Span one = Measure([&] {
      for (Prepared& p : inputs) {
        const std::int64_t shape[] = {1, 3, p.in.padded_height, p.in.padded_width};
        auto run = session.value()->Run("input", p.tensor, shape, outputs,
                                        [](const std::string&) { return hollvane::errors::New("not float"); });
        if (!run.ok()) std::abort();
      }
    });
    detect.wall += one.wall;
    detect.cpu += one.cpu;
  }
  session.value().reset();

  // Not a floor: the detector's whole call (fitting, turning, both runs,
  // the crops and their recognition) on each decoded photo, to show where
  // the search's time beyond the floors goes.
  ad::onnx::FaceDetectorAdapter detector(ht::OnnxRuntimeLibrary().string(), (models / ht::kScanYunet).string(),
                                         (models / ht::kScanSface).string());
  Span detector_call;
  for (const fs::path& f : files) {
    const ht::Bytes b = FileBytes(f);
    const ad::Image image = *images.Decode(b);
    const int orientation = images.Orientation(b);
    const Span one = Measure([&] {
      if (!detector.Detect(hollvane::Context(), image, orientation).ok()) std::abort();
    });
    detector_call.wall += one.wall;
    detector_call.cpu += one.cpu;
  }
  detector.Close();

  // The search itself: the faces phase of a real scan.
  ht::ScanLibraryOptions options;
  options.models_dir = models.string();
  options.detection_model = ht::ShippedDetectionModel().string();
  ht::ScanLibrary lib((dir.path() / "lib.db").string(), options);
  auto album_id = lib.AddAlbum(album, "Bench");
  if (!lib.ok() || !album_id.ok()) std::abort();
  Clock::time_point faces_start;
  double faces_cpu = 0;
  bool in_faces = false;
  int faces_found = 0;
  auto outcome = lib.Scan(album_id.value(), [&](const hollvane::usecases::ScanProgress& p) {
    if (!in_faces && p.Phase == hollvane::usecases::kScanPhaseFaces) {
      in_faces = true;
      faces_start = Clock::now();
      faces_cpu = CpuSeconds();
    }
    faces_found = p.FacesFound;
  });
  const Span search{std::chrono::duration<double>(Clock::now() - faces_start).count(), CpuSeconds() - faces_cpu};
  if (outcome.Err || outcome.Stats.PhotosDetected != count) {
    std::fprintf(stderr, "scan failed: %s (%d detected)\n", outcome.Err.Message().c_str(), outcome.Stats.PhotosDetected);
    return 1;
  }

  const double floor = std::max(decode.wall, detect.wall);
  Print("search (faces phase of a scan)", search, count);
  Print("floor: decode", decode, count);
  Print("floor: detection session", detect, count);
  std::printf("%-34s %8.2f s\n", "larger floor", floor);
  Print("(the detector's whole call alone)", detector_call, count);
  std::printf("faces found: %d\n", faces_found);
  std::printf("search / larger floor:            %.2f  (target <= 1.3)\n", search.wall / floor);
  std::printf("search cpu / sum of floors' cpu:  %.2f  (target <= 1.2)\n", search.cpu / (decode.cpu + detect.cpu));
  std::printf("photos per second:                %.2f  (floor %.2f)\n", count / search.wall, count / floor);
  return 0;
}
