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
// Every figure is the median of several rounds with its range; each round
// measures the floors and the search afresh, a new library each time.
// HOLLVANE_BENCH_PHOTOS sets the number of photos (default 200),
// HOLLVANE_BENCH_ROUNDS the rounds (default 3).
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
#include "rounds.h"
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

int EnvCount(const char* name, int otherwise) {
  const char* env = std::getenv(name);
  return env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : otherwise;
}

// One round's measurements.
struct Round {
  Span decode, detect, detector_call, search;
  int faces = 0;
};

Round MeasureRound(const std::vector<fs::path>& files, const std::string& album, const fs::path& models,
                   const fs::path& db, int cpus) {
  Round r;
  // Floor 1: every photo read and decoded.
  ad::ImageAdapter images;
  r.decode = Measure([&] {
    for (const fs::path& f : files) {
      const ht::Bytes b = FileBytes(f);
      if (!images.Decode(b) || images.Orientation(b) < 1) std::abort();
    }
  });

  // Floor 2: the detection session alone, on each photo's prepared inputs.
  auto runtime = ad::ort::RuntimeSlot::Process().Get(ht::OnnxRuntimeLibrary().string());
  if (!runtime.ok()) std::abort();
  const std::string yunet = (models / ht::kScanYunet).string();
  auto session = ad::ort::Session::Create(runtime.value(), yunet, ad::onnx::DetectionThreadsFor(cpus));
  if (!session.ok()) std::abort();
  auto outputs = session.value()->OutputNames().value();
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
    r.detect.wall += one.wall;
    r.detect.cpu += one.cpu;
  }
  session.value().reset();

  // Not a floor: the detector's whole call (fitting, turning, both runs,
  // the crops and their recognition) on each decoded photo, to show where
  // the search's time beyond the floors goes.
  ad::onnx::FaceDetectorAdapter detector(ht::OnnxRuntimeLibrary().string(), (models / ht::kScanYunet).string(),
                                         (models / ht::kScanSface).string());
  for (const fs::path& f : files) {
    const ht::Bytes b = FileBytes(f);
    const ad::Image image = *images.Decode(b);
    const int orientation = images.Orientation(b);
    const Span one = Measure([&] {
      if (!detector.Detect(hollvane::Context(), image, orientation).ok()) std::abort();
    });
    r.detector_call.wall += one.wall;
    r.detector_call.cpu += one.cpu;
  }
  detector.Close();

  // The search itself: the faces phase of a real scan.
  ht::ScanLibraryOptions options;
  options.models_dir = models.string();
  options.detection_model = ht::ShippedDetectionModel().string();
  ht::ScanLibrary lib(db.string(), options);
  auto album_id = lib.AddAlbum(album, "Bench");
  if (!lib.ok() || !album_id.ok()) std::abort();
  Clock::time_point faces_start;
  double faces_cpu = 0;
  bool in_faces = false;
  auto outcome = lib.Scan(album_id.value(), [&](const hollvane::usecases::ScanProgress& p) {
    if (!in_faces && p.Phase == hollvane::usecases::kScanPhaseFaces) {
      in_faces = true;
      faces_start = Clock::now();
      faces_cpu = CpuSeconds();
    }
    r.faces = p.FacesFound;
  });
  r.search = {std::chrono::duration<double>(Clock::now() - faces_start).count(), CpuSeconds() - faces_cpu};
  if (outcome.Err || outcome.Stats.PhotosDetected != static_cast<int>(files.size())) {
    std::fprintf(stderr, "scan failed: %s (%d detected)\n", outcome.Err.Message().c_str(),
                 outcome.Stats.PhotosDetected);
    std::exit(1);
  }
  return r;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each round as it ends, when the output is a file
  const int count = EnvCount("HOLLVANE_BENCH_PHOTOS", 200);
  const int round_count = EnvCount("HOLLVANE_BENCH_ROUNDS", 3);
  const int cpus = ad::onnx::AvailableCpus();
  std::printf("face search over %d photos on %d CPUs (detection threads %d), %d rounds\n", count, cpus,
              ad::onnx::DetectionThreadsFor(cpus), round_count);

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

  namespace hb = hollvane::bench;
  hb::Rounds search_wall, search_cpu, decode_wall, decode_cpu, detect_wall, detect_cpu, call_wall, call_cpu;
  hb::Rounds floor, wall_ratio, cpu_ratio, photos_per_second;
  int faces = 0;
  for (int i = 0; i < round_count; ++i) {
    const Round r = MeasureRound(files, album, models, dir.path() / ("lib" + std::to_string(i) + ".db"), cpus);
    const double larger = std::max(r.decode.wall, r.detect.wall);
    search_wall.Add(r.search.wall), search_cpu.Add(r.search.cpu);
    decode_wall.Add(r.decode.wall), decode_cpu.Add(r.decode.cpu);
    detect_wall.Add(r.detect.wall), detect_cpu.Add(r.detect.cpu);
    call_wall.Add(r.detector_call.wall), call_cpu.Add(r.detector_call.cpu);
    floor.Add(larger);
    wall_ratio.Add(r.search.wall / larger);
    cpu_ratio.Add(r.search.cpu / (r.decode.cpu + r.detect.cpu));
    photos_per_second.Add(count / r.search.wall);
    faces = r.faces;
    std::printf("round %d: search / larger floor %.2f, search cpu / floors' cpu %.2f\n", i + 1,
                r.search.wall / larger, r.search.cpu / (r.decode.cpu + r.detect.cpu));
  }

  const auto print = [count](const char* what, const hb::Rounds& wall, const hb::Rounds& cpu) {
    std::printf("%-34s %s s  cpu %s s  (%.1f ms a photo)\n", what, wall.Text(1, "%.2f").c_str(),
                cpu.Text(1, "%.2f").c_str(), 1000 * wall.Median() / count);
  };
  std::printf("medians of %d rounds (range):\n", round_count);
  print("search (faces phase of a scan)", search_wall, search_cpu);
  print("floor: decode", decode_wall, decode_cpu);
  print("floor: detection session", detect_wall, detect_cpu);
  std::printf("%-34s %s s\n", "larger floor", floor.Text(1, "%.2f").c_str());
  print("(the detector's whole call alone)", call_wall, call_cpu);
  std::printf("faces found: %d\n", faces);
  std::printf("search / larger floor:            %s  (target <= 1.3)\n", wall_ratio.Text(1, "%.2f").c_str());
  std::printf("search cpu / sum of floors' cpu:  %s  (target <= 1.2)\n", cpu_ratio.Text(1, "%.2f").c_str());
  std::printf("photos per second:                %s\n", photos_per_second.Text(1, "%.2f").c_str());
  return 0;
}
