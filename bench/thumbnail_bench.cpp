// Making an album's thumbnails, beside libvips' own tool (run by hand; never
// a CI gate).
//
//   taskset -c 0-3 build/bench/thumbnail_bench
//
// An album of 2 000 photos of 2400 x 1600 (photo-like JPEGs of about 700 KB,
// a quarter of them grey: gradients under noise, quality 90, links of 20
// distinct files) recorded in a real library database. The program's path
// is the grid's warm-up (GridPresenter::Warm over the album: each photo's
// file read beneath the album folder, its thumbnail made and stored by the
// ensure use case), one photo after another as the grid makes them; the
// reference is `vipsthumbnail -s 256` over the same files into a folder of
// its own, run on the same processors (the benchmark's, which the child
// inherits) with the worker count the program gives libvips. Rounds of the
// two taken in turn; each round starts with no thumbnail made. Target: at
// most 1.2x.
#include <benchmark/benchmark.h>
#include <vips/vips8>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_size.h"
#include "bench/frame_archive.h"
#include "bench/rounds.h"
#include "core/data/adapters/imaging/vips_setup.h"
#include "services/desktop/widgets/photo_grid/model/grid_presenter.h"
#include "testing/image_fixtures.h"

namespace hollvane {
namespace {

namespace fs = std::filesystem;

constexpr int kSources = 20;
constexpr int kRounds = 5;

// A photo-like 2400 x 1600 JPEG, the s-th of the sources, at `path`: in
// colour with chroma at half resolution, as cameras and phones save them,
// or for every fourth source in grey, as a scanner saves a black-and-white
// print.
void WriteSourcePhoto(int s, const fs::path& path) {
  vips::VImage noise = vips::VImage::gaussnoise(2400, 1600, vips::VImage::option()->set("sigma", 3.5 + 0.05 * s));
  vips::VImage grad = vips::VImage::xyz(2400, 1600).extract_band(0) / 2400.0 * (120.0 + 4 * s);
  vips::VImage photo = s % 4 == 3 ? (grad + noise).cast(VIPS_FORMAT_UCHAR)
                                  : vips::VImage::bandjoin({grad + noise, noise + 60.0, grad * 0.5 + noise})
                                        .cast(VIPS_FORMAT_UCHAR);
  photo.jpegsave(path.c_str(), vips::VImage::option()
                                   ->set("Q", 90)
                                   ->set("strip", true)
                                   ->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON));
}

struct ThumbAlbum : bench::FrameArchive {
  explicit ThumbAlbum(int photos) : photos(photos) {
    testing::Encode(adapters::Image(1, 1), "png");  // starts libvips
    source_count = kSources;
    for (int i = 0; i < kSources; ++i) WriteSourcePhoto(i, FrameArchive::SourcePhoto(i));
    const fs::path dir = b.AlbumPath(album);
    fs::create_directories(dir);
    AddPhotos(photos, [&](int i) {
      models::PhotoInfo p;
      p.AlbumID = album;
      p.RelPath = models::RelPath("IMG_" + std::to_string(10000 + i) + ".jpg");
      p.Filename = p.RelPath.Name();
      p.Width = 2400;
      p.Height = 1600;
      p.FileHash = models::FileHash(bench::ArchiveHash(i));
      const fs::path file = dir / p.RelPath.str();
      fs::create_hard_link(SourcePhoto(i), file);
      files.push_back(file.string());
      return p;
    });
  }
  int photos;
  std::vector<std::string> files;
};

// vipsthumbnail over the album's files into `out`, with `workers` threads
// per image; false when it fails.
bool VipsThumbnails(const ThumbAlbum& a, const fs::path& out, int workers) {
  std::error_code ec;
  fs::remove_all(out, ec);
  fs::create_directories(out);
  const fs::path list = out.parent_path() / "vips-files.txt";
  {
    FILE* f = std::fopen(list.c_str(), "w");
    if (f == nullptr) return false;
    for (const std::string& file : a.files) std::fprintf(f, "%s\n", file.c_str());
    std::fclose(f);
  }
  const std::string command = "VIPS_CONCURRENCY=" + std::to_string(workers) +
                              " xargs -d '\\n' vipsthumbnail -s 256 -o '" + out.string() + "/%s_256.jpg' < '" +
                              list.string() + "'";
  return std::system(command.c_str()) == 0;
}

void BM_AlbumThumbnailsBesideVips(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  ThumbAlbum a(n);
  if (!a.error.empty()) return state.SkipWithError(a.error.c_str());
  auto presenter = widgets::photo_grid::NewGridPresenter(a.b.albums, a.b.photos, a.b.lib.faces, a.b.state,
                                                         a.b.read_thumb, a.b.ensure_thumb);
  const fs::path vips_out = a.b.lib.dir.path() / "vips-thumbnails";
  // The program's own start of libvips, which sets its worker count.
  if (adapters::imaging::StartVips() == nullptr) return state.SkipWithError("libvips did not start");
  const int workers = vips_concurrency_get();
  bench::Rounds program, vips;
  for (auto _ : state) {
    for (int r = 0; r < kRounds; ++r) {
      std::error_code ec;
      fs::remove_all(a.b.thumbs_dir(), ec);
      bool made = false;
      program.Add(bench::Seconds([&] {
        widgets::photo_grid::WarmResult w = presenter->Warm(Context(), a.album, models::RelPath(), consts::kFacesFilterAll);
        made = w.Wrote && !w.Err;
      }));
      if (!made) return state.SkipWithError("the warm-up made no thumbnail");
      bool ran = false;
      vips.Add(bench::Seconds([&] { ran = VipsThumbnails(a, vips_out, workers); }));
      if (!ran) return state.SkipWithError("vipsthumbnail failed");
    }
  }
  int stored = 0;
  for (const auto& e : fs::recursive_directory_iterator(a.b.thumbs_dir())) stored += e.is_regular_file();
  if (stored != n) return state.SkipWithError("not every photo got its thumbnail");
  program.Report(state, "program_s");
  vips.Report(state, "vipsthumbnail_s");
  state.counters["program_to_vips"] = program.Median() / vips.Median();
  double bytes = 0;
  for (int i = 0; i < kSources; ++i) bytes += static_cast<double>(fs::file_size(a.SourcePhoto(i)));
  state.counters["photo_KB"] = bytes / kSources / 1000;
  state.counters["workers"] = workers;
  std::printf("  %d thumbnails of photos of %.0f KB, %d libvips workers each: the program %s s, vipsthumbnail %s s, "
              "ratio %.2f\n",
              n, bytes / kSources / 1000, workers, program.Text().c_str(), vips.Text().c_str(),
              program.Median() / vips.Median());
}
BENCHMARK(BM_AlbumThumbnailsBesideVips)
    ->Arg(bench::Sized(2000))
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace hollvane

BENCHMARK_MAIN();
