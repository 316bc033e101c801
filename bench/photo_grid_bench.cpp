// Photo grid benchmarks (run by hand; never a CI gate).
//
//   build/photo_grid_bench
//
// Relayout: cutting a 20,000-photo album into rows, as a width or tile-size
// change does on the UI thread (target: well under a 16 ms frame).
// Thumb churn: scrolling past 5,000 256-pixel thumbnails with a 64 MB
// budget; the "peak_bytes" counter must stay at or under the budget.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "services/desktop/widgets/photo_grid/grid_layout.h"
#include "services/desktop/widgets/photo_grid/thumb_cache.h"

namespace hollvane::widgets::photo_grid {
namespace {

std::vector<GridSection> BigAlbum(int photos, int per_folder) {
  std::vector<GridSection> out;
  for (int i = 0; i < photos; i += per_folder) {
    GridSection s;
    s.Folder = models::RelPath("f" + std::to_string(i));
    s.Title = s.Folder.str();
    for (int j = i; j < std::min(photos, i + per_folder); ++j) {
      PhotoPreview p;
      p.PhotoID = j + 1;
      p.Filename = "IMG_" + std::to_string(j) + ".jpg";
      s.Previews.push_back(std::move(p));
    }
    s.Count = static_cast<int>(s.Previews.size());
    out.push_back(std::move(s));
  }
  return out;
}

void BM_Relayout(benchmark::State& state) {
  const std::vector<GridSection> sections = BigAlbum(20000, 150);
  const int size = kTileSizes[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    GridLayout l = BuildLayout(sections, 1400, size, 4, [](const GridSection& s) { return s.Title; });
    benchmark::DoNotOptimize(l.Rows.data());
  }
}
BENCHMARK(BM_Relayout)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

class CountingUploader : public ITextureUploader {
 public:
  ImTextureID Upload(const adapters::Image&) override { return reinterpret_cast<ImTextureID>(++next_); }
  void Release(ImTextureID) override {}

 private:
  std::uintptr_t next_ = 0;
};

void BM_ThumbChurn(benchmark::State& state) {
  constexpr std::size_t kBudget = 64u << 20;
  std::size_t peak = 0;
  for (auto _ : state) {
    std::vector<std::function<void()>> tasks, ui;
    ThumbCache cache([](const std::string&) { return std::optional<adapters::Image>(adapters::Image(256, 256)); },
                     std::make_shared<CountingUploader>(), kBudget,
                     [&](std::function<void()> t) { tasks.push_back(std::move(t)); },
                     [&](std::function<void()> t) {
                       ui.push_back(std::move(t));
                       return true;
                     });
    for (int frame = 0; frame < 5000; frame += 8) {
      for (int i = frame; i < frame + 24; ++i) (void)cache.Get("t" + std::to_string(i));
      cache.EndFrame();
      while (!tasks.empty() || !ui.empty()) {
        auto t = std::move(tasks);
        tasks.clear();
        for (auto& f : t) f();
        auto u = std::move(ui);
        ui.clear();
        for (auto& f : u) f();
      }
      peak = std::max(peak, cache.Bytes());
    }
  }
  state.counters["peak_bytes"] = static_cast<double>(peak);
  state.counters["budget"] = static_cast<double>(kBudget);
}
BENCHMARK(BM_ThumbChurn)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace hollvane::widgets::photo_grid

BENCHMARK_MAIN();
