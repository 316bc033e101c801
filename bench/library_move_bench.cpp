// Time of a folder move of 10 000 photos inside one album, by stage:
// "checking" (planning: the database state and the first walk of the tree),
// "preparing" (the album proven again, the second walk, the journal stored)
// and "committing" (the rename, two more walks, publishing the 10 000 new
// paths and finishing the journal). The folder moves back and forth between
// two subfolders, one move per iteration.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>

#include "bench/bench_size.h"
#include "core/usecases/library/library_move_use_case.h"
#include "testing/library_move_fixtures.h"
#include "testing/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace testing = hollvane::testing;
namespace usecases = hollvane::usecases;
using hollvane::Context;

void BM_FolderMove10000Photos(benchmark::State& state) {
  const int kPhotos = hollvane::bench::Sized(10000);
  testing::TempDir tmp;
  testing::MoveLibrary lib(tmp.str(), true, kPhotos);
  testing::MakeDirs(lib.root() + "/other");
  lib.rows().Folder(lib.album(), "other");

  std::map<std::string, double> seconds;
  std::string stage;
  Clock::time_point since;
  auto mark = [&](const std::string& next) {
    const Clock::time_point now = Clock::now();
    if (!stage.empty()) seconds[stage] += std::chrono::duration<double>(now - since).count();
    stage = next;
    since = now;
  };
  const usecases::LibraryMoveProgress progress = {mark};

  std::string at = "trip";
  int64_t moves = 0;
  for (auto _ : state) {
    const std::string to = at.rfind("archive/", 0) == 0 ? "other" : "archive";
    usecases::LibraryItemMovePrepareUseCase prepare(lib.Deps());
    auto planned = prepare.Execute(Context(), lib.Folder(at), lib.Destination(to), lib.Revision(), progress);
    if (!planned.ok()) {
      state.SkipWithError(planned.error().Message().c_str());
      break;
    }
    mark("");  // the gap until the move starts belongs to no stage
    usecases::LibraryMoveOutcome out = usecases::LibraryItemMoveUseCase(lib.Deps()).Execute(Context(), planned.value(), progress);
    mark("");
    if (out.Err || !out.Result.Complete) {
      state.SkipWithError(out.Err ? out.Err.Message().c_str() : "move not complete");
      break;
    }
    at = to + "/trip";
    ++moves;
  }
  for (const auto& [name, total] : seconds) {
    if (name == "waiting" || moves == 0) continue;
    state.counters[name + "_s"] = total / static_cast<double>(moves);
  }
}
BENCHMARK(BM_FolderMove10000Photos)->Unit(benchmark::kSecond)->Iterations(4);

}  // namespace

BENCHMARK_MAIN();
