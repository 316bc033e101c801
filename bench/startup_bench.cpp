// Start-up of the real window over a library of 10 000 photos, and what an
// idle window costs. Needs a display: run it under xvfb-run (Mesa's software
// OpenGL there, so the figures are an upper bound for a real GPU).
//
//   BM_StartupToFirstFrame  container, database open and migrations check,
//                           the window with its fonts, up to the first
//                           frame (the start screen's progress view)
//   BM_StartupToShell       the same, then the library read and the
//                           preparation (album verification, the start-up
//                           rescan), up to the first frame of the shell
//   BM_FrameCpuTime         CPU time of one frame of the shell (a frame
//                           forced by a posted task)
//   BM_IdleSecond           CPU time the window uses over one second with
//                           nothing happening (it waits for events)
//   BM_ProtectedStartupToUnlockScreen
//                           a library protected by account keys, up to the
//                           first frame of the password card
//   BM_PasswordToShell      from the password given on that card to the
//                           first frame of the shell (the album browser);
//                           counters: stretch_ms, the Argon2id derivation
//                           inside (at the program's parameters), and
//                           stretch_pct, its share
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_size.h"
#include "core/data/adapters/e2e/kek_adapter.h"
#include "core/data/adapters/primitives/argon2id.h"
#include "core/data/repositories/library_access_repository.h"
#include "services/desktop/app/container.h"
#include "services/desktop/app/migrations/runner.h"
#include "services/desktop/app/startup_deps.h"
#include "services/desktop/app/window.h"
#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/i18n/embedded_translations.h"
#include "services/desktop/shared/ui/window_host.h"
#include "testing/account_key_hierarchy.h"
#include "testing/db_fixtures.h"
#include "testing/temp_dir.h"

namespace hollvane::app {
namespace {

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// A migrated database with one album of `photos` photo rows, and the
// album folder holding those files.
std::string MakeLibrary(const testing::TempDir& dir, int photos) {
  std::string path = (dir.path() / "hollvane.db").string();
  {
    testing::DbTestLog log;
    Container c(Context::Background(), path);
    auto db = c.BuildDB();
    if (!db || migrations::Run(*db, *log)) return "";
    (void)db->Close();
  }
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  std::string album = (dir.path() / "Album").string();
  sqlite3_exec(db,
               ("INSERT INTO albums (id, path, title, created_at) VALUES (1, '" + album +
                "', 'Album', '2026-01-01T00:00:00Z')")
                   .c_str(),
               nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO photos (album_id, rel_path, filename, width, height, file_hash, scanned_at) "
                     "VALUES (1, ?1, ?2, 4000, 3000, printf('%064d', ?3), '2026-01-01T00:00:00Z')",
                     -1, &st, nullptr);
  for (int i = 0; i < photos; ++i) {
    std::string name = "IMG_" + std::to_string(i) + ".jpg";
    std::string rel = "2026/" + std::to_string(i / 500) + "/" + name;
    // The files are there (empty: a start-up rescan does not read recorded ones).
    std::filesystem::create_directories(dir.path() / "Album" / ("2026/" + std::to_string(i / 500)));
    std::ofstream(dir.path() / "Album" / rel);
    sqlite3_bind_text(st, 1, rel.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 3, i);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return path;
}

// One run of the window; `on_shell` is called on each frame drawn while the
// shell is shown (on every frame with `any_frame`), and closes the window
// when it answers true.
// One run of the window; `on_frame` is called on every frame drawn and
// closes the window when it answers true.
void RunOnceWithStartup(const std::string& db_path,
                        const std::function<bool(ui::WindowHost&, DesktopStartup&)>& on_frame) {
  testing::DbTestLog log;
  ContainerSettings settings = DefaultContainerSettings();
  settings.new_logger = [&] { return log.logger(); };
  Container c(Context::Background(), db_path, settings);
  auto db = c.BuildDB();
  if (!db || migrations::Run(*db, *log)) return;
  Error err = RunWindow(Options{}, c.BuildLibraryAccessReadUseCase(), NewBuildDeps(c),
                        [&](ui::WindowHost& host, DesktopStartup& startup) {
                          host.OnRendered = [&host, &startup, &on_frame] {
                            if (on_frame(host, startup)) host.RequestClose();
                          };
                        },
                        {}, LibraryUnlockers{c.BuildLibraryAccessUnlockUseCase(), c.BuildLibraryAccessRecoverUseCase()});
  if (err) std::fprintf(stderr, "%s\n", err.Message().c_str());
  (void)db->Close();
}

void RunOnce(const std::string& db_path, const std::function<bool(ui::WindowHost&)>& on_shell,
             bool any_frame = false) {
  RunOnceWithStartup(db_path, [&](ui::WindowHost& host, DesktopStartup& startup) {
    return (any_frame || startup.ShellShown()) && on_shell(host);
  });
}

constexpr char kBenchPassword[] = "Blue heron at dawn 42";

// The library protected by a key hierarchy sealed under kBenchPassword.
bool Protect(const std::string& db_path) {
  testing::DbTestLog log;
  auto db = adapters::NewSqliteAdapter(Context(), db_path, log.logger(), adapters::NewFsAdapter());
  if (db == nullptr) return false;
  const testing::AccountKeyHierarchy h = testing::MakeAccountKeyHierarchy(testing::NewAccountKeyCrypto(), kBenchPassword);
  repositories::LibraryAccessRepository access(db);
  const bool ok = access.Replace(Context(), 1, h.Keys).ok();
  (void)db->Close();
  return ok;
}

class Fixture {
 public:
  explicit Fixture(bool protect = false) : path_(MakeLibrary(dir_, bench::Sized(10000))) {
    if (protect && !Protect(path_)) path_.clear();
    (void)ui::LoadEmbeddedTranslations();
    // The window closes the process's task group at its end; the bench runs
    // several windows, so its tasks go to a group of its own.
    lib::StartInBackground = [this](std::function<void()> task) { tasks_.Start(std::move(task)); };
  }
  const std::string& Path() const { return path_; }

 private:
  testing::TempDir dir_;
  std::string path_;
  lib::BackgroundTasks tasks_;
};

Fixture& Shared() {
  static Fixture* f = new Fixture();
  return *f;
}

Fixture& SharedProtected() {
  static Fixture* f = new Fixture(true);
  return *f;
}

void BM_StartupToFirstFrame(benchmark::State& state) {
  const std::string& path = Shared().Path();
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    double seconds = 0;
    RunOnce(
        path,
        [&](ui::WindowHost&) {
          seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          return true;
        },
        true);
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_StartupToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_StartupToShell(benchmark::State& state) {
  const std::string& path = Shared().Path();
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    double seconds = 0;
    RunOnce(path, [&](ui::WindowHost&) {
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      return true;
    });
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_StartupToShell)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FrameCpuTime(benchmark::State& state) {
  const std::string& path = Shared().Path();
  for (auto _ : state) {
    constexpr int kFrames = 120;
    int frames = 0;
    double begin = 0, cpu = 0;
    RunOnce(path, [&](ui::WindowHost& host) {
      if (frames == 0) begin = CpuSeconds();
      if (++frames > kFrames) {
        cpu = (CpuSeconds() - begin) / kFrames;
        return true;
      }
      host.Loop().Post([] {});  // one more frame
      return false;
    });
    state.SetIterationTime(cpu);
  }
}
BENCHMARK(BM_FrameCpuTime)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3);

void BM_IdleSecond(benchmark::State& state) {
  const std::string& path = Shared().Path();
  for (auto _ : state) {
    double cpu = 0;
    long frames_idle = 0;
    ui::Timer close;
    bool armed = false;
    RunOnce(path, [&](ui::WindowHost& host) {
      if (armed) return false;
      armed = true;
      // Let the settle frames pass, then watch one quiet second.
      close = host.Loop().After(std::chrono::milliseconds(300), [&] {
        double begin = CpuSeconds();
        long frames = host.FramesDrawn();
        close = host.Loop().After(std::chrono::seconds(1), [&, begin, frames] {
          cpu = CpuSeconds() - begin;
          frames_idle = host.FramesDrawn() - frames;
          host.RequestClose();
        });
      });
      return false;
    });
    state.SetIterationTime(cpu);
    state.counters["frames_in_idle_second"] = static_cast<double>(frames_idle);
  }
}
BENCHMARK(BM_IdleSecond)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

bool OnPasswordCard(DesktopStartup& startup) {
  return startup.Screen().CurrentView() == features::unlock_library::UnlockLibrary::View::kPassword &&
         !startup.Screen().Busy();
}

void BM_ProtectedStartupToUnlockScreen(benchmark::State& state) {
  const std::string& path = SharedProtected().Path();
  if (path.empty()) {
    state.SkipWithError("no protected library");
    return;
  }
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    double seconds = 0;
    ui::Timer poll;
    RunOnceWithStartup(path, [&](ui::WindowHost& host, DesktopStartup& startup) {
      poll = host.Loop().After(std::chrono::milliseconds(2), [] {});
      if (!OnPasswordCard(startup)) return false;
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      return true;
    });
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_ProtectedStartupToUnlockScreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PasswordToShell(benchmark::State& state) {
  const std::string& path = SharedProtected().Path();
  if (path.empty()) {
    state.SkipWithError("no protected library");
    return;
  }
  // The derivation alone, at the parameters the unlock uses, beside the run.
  const models::Bytes bare_input(sizeof kBenchPassword - 1, 0x5a), bare_salt(16, 0x11);
  double total = 0, stretch = 0;
  for (auto _ : state) {
    const auto b0 = std::chrono::steady_clock::now();
    adapters::primitives::Argon2idInput in;
    in.password = bare_input;
    in.salt = bare_salt;
    in.passes = adapters::e2e::kPasswordParams.Iterations;
    in.memory_kib = adapters::e2e::kPasswordParams.MemoryKiB;
    in.lanes = adapters::e2e::kPasswordParams.Lanes;
    in.length = 32;
    (void)adapters::primitives::Argon2id(in);
    stretch += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - b0).count();

    std::chrono::steady_clock::time_point given;
    bool typed = false;
    double seconds = 0;
    ui::Timer poll;
    RunOnceWithStartup(path, [&](ui::WindowHost& host, DesktopStartup& startup) {
      // The window draws only when something changes; the bench looks at
      // every few milliseconds instead.
      poll = host.Loop().After(std::chrono::milliseconds(2), [] {});
      if (!typed && OnPasswordCard(startup)) {
        typed = true;
        startup.Screen().Field().SetText(kBenchPassword);
        given = std::chrono::steady_clock::now();
        startup.Screen().Submit();
        return false;
      }
      if (!typed || !startup.ShellShown()) return false;
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - given).count();
      return true;
    });
    total += seconds * 1000;
    state.SetIterationTime(seconds);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["stretch_ms"] = stretch / n;
  state.counters["stretch_pct"] = total > 0 ? 100 * stretch / total : 0;
}
BENCHMARK(BM_PasswordToShell)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace hollvane::app

BENCHMARK_MAIN();
