// UI kit drawing costs: the progress ring's raster (redrawn on every change
// of its value) and fitting a very long text into a toast line.
#include <benchmark/benchmark.h>

#include <string>

#include "services/desktop/shared/ui/progress_ring.h"
#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/toast.h"
#include "testing/ui_headless.h"

namespace {

void BM_RenderProgressRing(benchmark::State& state) {
  double v = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(hollvane::ui::RenderProgressRing(false, v));
    v = v >= 1 ? 0 : v + 0.01;
  }
}
BENCHMARK(BM_RenderProgressRing);

void BM_WrapLongToast(benchmark::State& state) {
  hollvane::testing::HeadlessUi ui;
  std::string text;
  for (int i = 0; i < state.range(0); ++i) text += "слово" + std::to_string(i) + " ";
  for (auto _ : state) benchmark::DoNotOptimize(hollvane::ui::WrapToastLines(text, 13, 374));
}
BENCHMARK(BM_WrapLongToast)->Arg(20)->Arg(2000);

}  // namespace

BENCHMARK_MAIN();
