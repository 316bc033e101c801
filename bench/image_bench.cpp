// Image and face detection benchmarks (run by hand; never a CI gate).
//
//   build/image_bench
//
// Thumbnail: a 256-pixel thumbnail of a 24-megapixel JPEG through the image
// adapter, beside libvips' own thumbnail operation in process and the
// `vipsthumbnail` command on the same file (target: within 1.5x; both use
// shrink-on-load). Faces: detection and recognition on a 12-megapixel photo
// with the generated test models, whole and by step (decode, resize,
// detection inference, warp, recognition inference).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vips/vips8>

#include <filesystem>
#include <fstream>

#include "core/data/adapters/facedetector/onnx/align.h"
#include "core/data/adapters/facedetector/onnx/face_detector_adapter.h"
#include "core/data/adapters/facedetector/onnx/yunet.h"
#include "core/data/adapters/image_adapter.h"
#include "core/data/adapters/imaging/resample.h"
#include "testing/face_models.h"
#include "testing/image_fixtures.h"
#include "testing/temp_dir.h"

// posix_spawnp takes the child's environment as an argument, and POSIX leaves it to the program to
// declare environ. Handing it on gives vipsthumbnail this process's own environment.
extern char** environ;

namespace hollvane {
namespace {

using adapters::Image;
using testing::Bytes;

// A photo-like 24-megapixel JPEG: smooth gradients with noise, so the
// entropy decoder has real work.
const Bytes& Jpeg24() {
  // Built on the first call and kept for the whole run. The thumbnail benchmarks fetch it before
  // their loops, so generating and encoding 24 megapixels stays out of their times.
  static const Bytes jpeg = [] {
    testing::Encode(Image(1, 1), "png");  // starts libvips
    vips::VImage noise = vips::VImage::gaussnoise(6000, 4000, vips::VImage::option()->set("sigma", 30.0));
    // Band 0 of xyz is the x coordinate, so this is a left-to-right ramp from 0 to just under 200:
    // column 3000 gives 100.
    vips::VImage grad = vips::VImage::xyz(6000, 4000).extract_band(0) / 6000.0 * 200.0;
    // One noise image feeds all three bands. gaussnoise keeps its default mean of 128, so green
    // centres on 188, while red outgrows a byte towards the right: column 5000 gives about 167 +
    // 128 = 295, which the cast clips to 255.
    vips::VImage rgb = (grad + noise).bandjoin({noise + 60.0, grad * 0.5 + noise}).cast(VIPS_FORMAT_UCHAR);
    VipsBlob* blob = rgb.jpegsave_buffer(vips::VImage::option()->set("Q", 90));
    size_t n = 0;
    // The pointer belongs to the blob, so the bytes are copied into a vector before the blob is
    // released.
    const auto* p = static_cast<const std::uint8_t*>(vips_blob_get(blob, &n));
    Bytes out(p, p + n);
    vips_area_unref(VIPS_AREA(blob));
    return out;
  }();
  return jpeg;
}

// A function-local static, so the JPEG written for the command line tool and the thumbnail that
// tool writes share one directory, which stays in place between benchmarks.
const testing::TempDir& Scratch() {
  static const testing::TempDir dir;
  return dir;
}

std::string Jpeg24File() {
  static const std::string path = [] {
    const auto p = Scratch().path() / "photo24.jpg";
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before another process opens it.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(Jpeg24().data()), Jpeg24().size());
    return p.string();
  }();
  return path;
}

void BM_ThumbnailJPEG_24MP(benchmark::State& state) {
  const adapters::ImageAdapter img;
  const Bytes& jpeg = Jpeg24();
  for (auto _ : state) {
    auto thumb = img.ThumbnailJPEG(jpeg, 256);
    if (!thumb) state.SkipWithError("thumbnail failed");
    benchmark::DoNotOptimize(thumb);
  }
}
BENCHMARK(BM_ThumbnailJPEG_24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// libvips evaluates lazily, so the thumbnail call alone may leave pixel work undone. Saving to
// JPEG inside the loop forces it and makes the result an encoded thumbnail, as in the adapter's
// benchmark. With only a width given, the image is fitted into a 256-pixel square: 6000 x 4000
// becomes 256 x 171.
void BM_VipsThumbnailBuffer_24MP(benchmark::State& state) {
  const Bytes& jpeg = Jpeg24();
  for (auto _ : state) {
    VipsImage* out = nullptr;
    if (vips_thumbnail_buffer(const_cast<std::uint8_t*>(jpeg.data()), jpeg.size(), &out, 256, nullptr) != 0) {
      state.SkipWithError("vips_thumbnail_buffer failed");
      break;
    }
    void* buf = nullptr;
    size_t len = 0;
    vips_jpegsave_buffer(out, &buf, &len, "Q", 82, "strip", TRUE, nullptr);
    // The caller owns both the encoded buffer and the image. Releasing them in each iteration
    // keeps memory from growing with the iteration count.
    g_free(buf);
    g_object_unref(out);
  }
}
BENCHMARK(BM_VipsThumbnailBuffer_24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// The command line tool, process start included (reading from the file).
void BM_VipsThumbnailCommand_24MP(benchmark::State& state) {
  const std::string in = Jpeg24File();
  // libvips reads save options from brackets after the file name. These repeat the quality and
  // stripping of the in-process benchmark, so the two encode alike.
  const std::string out = (Scratch().path() / "thumb.jpg").string() + "[Q=82,strip]";
  // argv needs writable char pointers, hence named strings instead of literals. They must outlive
  // the loop, because argv points into their buffers.
  std::string a0 = "vipsthumbnail", a1 = in, a2 = "-s", a3 = "256", a4 = "-o", a5 = out;
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), a5.data(), nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "vipsthumbnail", nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("vipsthumbnail not found");
      break;
    }
    int status = 0;
    // Waiting inside the loop puts the tool's whole life into the measured time and reaps the
    // child. A program that could not be started may also show up here as exit status 127, which
    // the next check catches.
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("vipsthumbnail failed");
  }
}
// The work happens in a child process, whose CPU time is not this process's, so only wall-clock
// time describes it.
BENCHMARK(BM_VipsThumbnailCommand_24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- Faces on a 12-megapixel photo -------------------------------------

// 4000 x 3000 with twelve 100-pixel faces the test models find, as JPEG.
const Bytes& Jpeg12() {
  static const Bytes jpeg = [] {
    // A dim background (no cell bright enough to be a face) and twelve faces.
    Image img = testing::GradientImage(4000, 3000);
    // Pixels are four bytes wide. Halving the first three caps them at 127 and leaves the fourth
    // as it was.
    for (std::size_t i = 0; i < img.Pix.size(); i += 4) {
      for (int c = 0; c < 3; ++c) img.Pix[i + c] = static_cast<std::uint8_t>(img.Pix[i + c] / 2);
    }
    for (int f = 0; f < 12; ++f) {
      // Two rows of six squares, 600 pixels apart across and 1000 down. Face 7 starts at (900,
      // 1500); the last column ends at 3400 and the lower row at 1600, inside the 4000 x 3000
      // photo.
      const int x0 = 300 + 300 * (f % 6) * 2, y0 = 500 + 1000 * (f / 6);
      for (int y = y0; y < y0 + 100; ++y) {
        for (int x = x0; x < x0 + 100; ++x) {
          std::uint8_t* p = img.At(x, y);
          // Red is full, and green climbs in eight vertical steps from 0 to 175: 50 pixels in, 50
          // * 8 / 100 = 4 gives 100.
          p[0] = 255, p[1] = static_cast<std::uint8_t>(25 * ((x - x0) * 8 / 100)), p[2] = 0;
        }
      }
    }
    return testing::Encode(img, "jpeg");
  }();
  return jpeg;
}

// Decoded once and shared, so the benchmarks that bind it before their loops measure their own
// step without JPEG decoding.
const Image& Photo12() {
  static const Image img = *adapters::ImageAdapter().Decode(Jpeg12());
  return img;
}

std::string Model(const char* name) { return (testing::TestFaceModelsDir() / name).string(); }

void BM_Faces12MP_Total(benchmark::State& state) {
  adapters::onnx::FaceDetectorAdapter detector(testing::OnnxRuntimeLibrary().string(),
                                               Model("face_detection_yunet_2023mar_dynamic.onnx"),
                                               Model("face_recognition_sface_2021dec_int8.onnx"));
  const adapters::ImageAdapter img;
  // Keeps the count of the last iteration for the counter. The photo holds twelve faces, so
  // another number there means the timing covers different recognition work.
  std::size_t faces = 0;
  for (auto _ : state) {
    auto photo = img.Decode(Jpeg12());
    auto found = detector.Detect(Context(), *photo);
    if (!found.ok()) {
      state.SkipWithError(found.error().Message().c_str());
      break;
    }
    faces = found->size();
  }
  state.counters["faces"] = static_cast<double>(faces);
}
BENCHMARK(BM_Faces12MP_Total)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Faces12MP_Detect(benchmark::State& state) {
  adapters::onnx::FaceDetectorAdapter detector(testing::OnnxRuntimeLibrary().string(),
                                               Model("face_detection_yunet_2023mar_dynamic.onnx"),
                                               Model("face_recognition_sface_2021dec_int8.onnx"));
  const Image& photo = Photo12();
  for (auto _ : state) benchmark::DoNotOptimize(detector.Detect(Context(), photo));
}
BENCHMARK(BM_Faces12MP_Detect)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Faces12MP_Decode(benchmark::State& state) {
  const adapters::ImageAdapter img;
  for (auto _ : state) benchmark::DoNotOptimize(img.Decode(Jpeg12()));
}
BENCHMARK(BM_Faces12MP_Decode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Faces12MP_Resize(benchmark::State& state) {
  const Image& photo = Photo12();
  // The target size is worked out once from the photo's dimensions; only the scaling is timed.
  const auto in = adapters::onnx::FitDetectionInput(photo.Width, photo.Height);
  for (auto _ : state) benchmark::DoNotOptimize(adapters::imaging::ScaleBilinear(photo, in.width, in.height));
}
BENCHMARK(BM_Faces12MP_Resize)->Unit(benchmark::kMillisecond)->UseRealTime();

void RunSession(benchmark::State& state, const char* model, std::vector<std::int64_t> shape,
                std::vector<std::string> inputs_outputs_from_model) {
  (void)inputs_outputs_from_model;
  // One slot serves both inference benchmarks, since a function-local static is shared between
  // calls, and it outlives the session created from it below.
  static adapters::ort::RuntimeSlot slot;
  auto rt = slot.Get(testing::OnnxRuntimeLibrary().string());
  auto session = adapters::ort::Session::Create(rt.value(), Model(model));
  if (!session.ok()) {
    state.SkipWithError(session.error().Message().c_str());
    return;
  }
  // Names come from the model itself, so the same function runs either network, and every output
  // is requested.
  auto in_names = (*session)->InputNames();
  auto out_names = (*session)->OutputNames();
  // The element count is the product of the dimensions: {1, 3, 112, 112} needs 37 632 floats. The
  // input is a constant fill, so no image preparation enters the time.
  std::size_t n = 1;
  for (auto d : shape) n *= static_cast<std::size_t>(d);
  std::vector<float> input(n, 100.0f);
  for (auto _ : state) {
    auto out = (*session)->Run(in_names->front(), input, shape, *out_names,
                               [](const std::string& name) { return errors::New(name); });
    benchmark::DoNotOptimize(out);
  }
}

void BM_Faces12MP_DetectionInference(benchmark::State& state) {
  // Batch, channels, height, width: a 1280 x 960 input, with the photo's 4:3 proportions.
  RunSession(state, "face_detection_yunet_2023mar_dynamic.onnx", {1, 3, 960, 1280}, {});
}
BENCHMARK(BM_Faces12MP_DetectionInference)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Faces12MP_WarpOneFace(benchmark::State& state) {
  const Image& photo = Photo12();
  std::array<adapters::onnx::Point, 5> lm;
  for (int i = 0; i < 5; ++i) {
    // The reference landmarks lie on a 112-pixel square. Scaling by 100/112 and shifting places
    // them on the first face, at (300, 500): a reference x of 56 lands at 350.
    lm[i] = {300 + adapters::onnx::kReferenceLandmarks[i].x * 100 / 112,
             500 + adapters::onnx::kReferenceLandmarks[i].y * 100 / 112};
  }
  // The transform is fitted before the loop, so only the warp is measured. This is the cost for
  // one face, and the photo has twelve.
  const auto m = adapters::onnx::FitSimilarity(lm, adapters::onnx::kReferenceLandmarks);
  for (auto _ : state) benchmark::DoNotOptimize(adapters::onnx::AlignFace(photo, m));
}
BENCHMARK(BM_Faces12MP_WarpOneFace)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Faces12MP_RecognitionInferenceOneFace(benchmark::State& state) {
  RunSession(state, "face_recognition_sface_2021dec_int8.onnx", {1, 3, 112, 112}, {});
}
BENCHMARK(BM_Faces12MP_RecognitionInferenceOneFace)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace hollvane

BENCHMARK_MAIN();
