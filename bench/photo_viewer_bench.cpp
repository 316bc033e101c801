// Photo viewer benchmarks (run by hand; never a CI gate).
//
//   build/bench/photo_viewer_bench
//
// Open: a 24-megapixel JPEG decoded upright for a 1920 x 1080 pane (the
// viewer's first sharp picture), beside libvips' own thumbnail operation
// shrinking the same file to that size on load (target: within 1.2x).
// Step: the next photo of a folder of 200 such photos, with the neighbours
// decoded ahead (a look-up) and without (a decode); the kept pictures'
// bytes are reported as a counter (they stay bounded by the kept count).
#include <benchmark/benchmark.h>
#include <vips/vips8>

#include <filesystem>
#include <fstream>
#include <memory>

#include "bench/bench_size.h"
#include "core/data/adapters/image_adapter.h"
#include "services/desktop/widgets/photo_panel/photo_decoder.h"
#include "testing/image_fixtures.h"
#include "testing/temp_dir.h"

namespace hollvane {
namespace {

using widgets::photo_panel::PhotoDecoder;

constexpr int kPaneW = 1920, kPaneH = 1080;
const int kFolder = bench::Sized(200, 3);

const testing::TempDir& ViewerScratch() {
  static const testing::TempDir dir;
  return dir;
}

// A photo-like 24-megapixel JPEG (gradients with noise) written to disk.
std::string Photo24() {
  static const std::string path = [] {
    testing::Encode(adapters::Image(1, 1), "png");  // starts libvips
    vips::VImage noise = vips::VImage::gaussnoise(6000, 4000, vips::VImage::option()->set("sigma", 30.0));
    vips::VImage grad = vips::VImage::xyz(6000, 4000).extract_band(0) / 6000.0 * 200.0;
    vips::VImage rgb = (grad + noise).bandjoin({noise + 60.0, grad * 0.5 + noise}).cast(VIPS_FORMAT_UCHAR);
    const auto p = ViewerScratch().path() / "photo24.jpg";
    rgb.jpegsave(p.c_str(), vips::VImage::option()->set("Q", 90));
    return p.string();
  }();
  return path;
}

// The folder: the same bytes under 200 names (decoding does not care).
std::vector<std::string> Folder200() {
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> out;
    for (int i = 0; i < kFolder; ++i) {
      const auto p = ViewerScratch().path() / ("p" + std::to_string(i) + ".jpg");
      std::filesystem::copy_file(Photo24(), p, std::filesystem::copy_options::overwrite_existing);
      out.push_back(p.string());
    }
    return out;
  }();
  return paths;
}

void BM_ViewerFirstSharpPicture_24MP(benchmark::State& state) {
  PhotoDecoder decoder(std::make_shared<adapters::ImageAdapter>());
  const std::string path = Photo24();
  (void)decoder.Decode(path, {kPaneW, kPaneH, 0, 0, 0, 0});  // libvips' start-up is not the viewer's
  for (auto _ : state) {
    PhotoDecoder::Decoded got = decoder.Decode(path, {kPaneW, kPaneH, 0, 0, 0, 0});
    if (!got.image) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_ViewerFirstSharpPicture_24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VipsShrinkOnLoad_24MP(benchmark::State& state) {
  const std::string path = Photo24();
  for (auto _ : state) {
    vips::VImage t = vips::VImage::thumbnail(path.c_str(), kPaneW, vips::VImage::option()->set("height", kPaneH));
    size_t n = 0;
    void* px = t.write_to_memory(&n);
    g_free(px);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_VipsShrinkOnLoad_24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// One step to the next photo: with warming, the viewer finds it decoded
// (the decode ran in the background while the previous photo was shown);
// without, the step waits for the decode.
void BM_ViewerStep_200x24MP(benchmark::State& state) {
  const bool warming = state.range(0) != 0;
  PhotoDecoder decoder(std::make_shared<adapters::ImageAdapter>());
  const std::vector<std::string> folder = Folder200();
  std::size_t peak = 0;
  int i = 0;
  for (auto _ : state) {
    const int next = (i + 1) % kFolder;
    if (warming) {
      state.PauseTiming();
      // What the background warm-up did while photo i was on screen.
      PhotoDecoder::Decoded ahead = decoder.Decode(folder[next], {kPaneW, kPaneH, 0, 0, 0, 0});
      if (ahead.image) decoder.Keep(next, folder[next], kPaneW, kPaneH, std::move(*ahead.image));
      state.ResumeTiming();
      std::optional<adapters::DisplayImage> kept = decoder.Kept(next, folder[next], kPaneW, kPaneH);
      if (!kept) state.SkipWithError("not kept");
      benchmark::DoNotOptimize(kept);
    } else {
      PhotoDecoder::Decoded got = decoder.Decode(folder[next], {kPaneW, kPaneH, 0, 0, 0, 0});
      benchmark::DoNotOptimize(got);
    }
    peak = std::max(peak, decoder.KeptBytes());
    i = next;
  }
  state.counters["kept_peak_MB"] = static_cast<double>(peak) / (1 << 20);
}
BENCHMARK(BM_ViewerStep_200x24MP)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace hollvane


BENCHMARK_MAIN();
