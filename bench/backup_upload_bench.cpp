// A first backup of a library, as a run makes it (the real media sync and
// snapshot: every photo read, checked against its recorded hash, encrypted
// and uploaded, its data key journalled in a migrated library database, the
// records sealed into a snapshot), to the fake Google Drive alone and to it
// and the fake Dropbox, on 127.0.0.1, through the real providers and the
// multi-provider adapter.
//
// The library is 1 GiB per 10 000 photos of random bytes behind a JPEG
// header (the sync never decodes a photo). Beside each run, in the same
// process and alternating with it:
//   - restic 0.14 backing the same folder up to `rclone serve restic` on
//     127.0.0.1 (both from Debian; left out, and said so, when either is
//     not installed), the floor of the one-provider run;
//   - the requests each fake served, for the first backup and for a second
//     one with nothing changed;
//   - the cost per photo at 2 500 and at 10 000 photos;
//   - the process's peak resident memory (the fakes keep no object bytes).
// A second benchmark backs 2 000 photos up with and without a fixed delay of
// 30 ms per request at the fakes, to Google Drive alone and to both, in five
// alternating rounds: the time to both against the time to one with the
// delay (medians with their range, bound 1.2), and each delayed time
// against the undelayed time plus each provider's delay spread over the
// uploads in flight.
//
// Run: build/bench/backup_upload_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_size.h"
#include "bench/backup_bench_rig.h"
#include "core/data/adapters/http/http_adapter.h"
#include "core/data/adapters/primitives/sha2.h"
#include "core/data/adapters/storage/dropbox_storage_adapter.h"
#include "core/data/adapters/storage/google_drive_storage_adapter.h"
#include "core/data/adapters/storage/multi_backup_storage_adapter.h"
#include "core/data/models/bytes.h"
#include "testing/fake_drive_server.h"
#include "testing/fake_dropbox_server.h"
#include "testing/fake_oauth_connection.h"
#include "testing/scoped_env.h"
#include "testing/spawn_process.h"

namespace hollvane {
namespace {

namespace fs = std::filesystem;

// As the media sync's own default.
constexpr size_t kUploadBenchAtOnce = 4;

// `n` photo files in one album, recorded with their hashes as a scan
// records them.
struct UploadLibrary {
  explicit UploadLibrary(int n) : n(n) {
    album = lib.dir.path() / "album";
    fs::create_directories(lib.dir.path() / "spool");
    if (!lib.ok) return;
    bench::BenchPhotoRows rows(lib.Path(), album.string());
    const size_t photo_size = static_cast<size_t>(bench::kBackupBenchBytesPer10k / 10000);
    std::string content(photo_size, '\0');
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < n; ++i) {
      const std::string folder = std::to_string(2000 + i / 500);
      const std::string rel = folder + "/IMG_" + std::to_string(i) + ".jpg";
      if (i % 500 == 0) fs::create_directories(album / folder);
      bench::FillBenchPhoto(content, seed);
      std::ofstream(album / rel, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
      bytes += static_cast<int64_t>(content.size());
      rows.Add(rel, models::HexLower(adapters::primitives::Sha256(models::TextBytes(content))));
    }
    ready = true;
  }

  const int n;
  bench::BackupBenchLibrary lib;
  fs::path album;
  int64_t bytes = 0;
  bool ready = false;
};

// Fresh fakes and providers for one run, so that no run finds what an
// earlier one stored.
struct UploadTarget {
  explicit UploadTarget(bool both) {
    for (auto* http : {&drive_server.http(), &dropbox_server.http()}) http->RecordRequests(false);
    drive_server.keep_contents = false;
    dropbox_server.keep_contents = false;
    std::vector<std::shared_ptr<adapters::ICloudStorageProvider>> providers{drive};
    if (both) providers.push_back(dropbox);
    storage = adapters::NewMultiBackupStorageAdapter(std::move(providers));
  }
  void SetLatency(std::chrono::milliseconds d) {
    drive_server.http().SetLatency(d);
    dropbox_server.http().SetLatency(d);
  }
  void ResetCounts() {
    drive_server.http().ResetCounts();
    dropbox_server.http().ResetCounts();
  }

  testing::FakeDriveServer drive_server;
  testing::FakeDropboxServer dropbox_server;
  std::shared_ptr<adapters::GoogleDriveStorageAdapter> drive = adapters::NewGoogleDriveStorageAdapter(
      std::make_shared<testing::FakeOAuthConnection>("drive-token"), adapters::NewHTTPAdapter(), drive_server.URL());
  std::shared_ptr<adapters::DropboxStorageAdapter> dropbox = adapters::NewDropboxStorageAdapter(
      std::make_shared<testing::FakeOAuthConnection>("dbx-token"), adapters::NewHTTPAdapter(),
      adapters::DropboxEndpoints{dropbox_server.URL(), dropbox_server.URL()});
  std::shared_ptr<adapters::IBackupStorageAdapter> storage;
};

struct BackupFigures {
  double seconds = 0;
  size_t drive_requests = 0, dropbox_requests = 0;
  size_t drive_in_flight = 0, dropbox_in_flight = 0;
  double again_seconds = 0;  // the second run, nothing changed
  size_t drive_again = 0, dropbox_again = 0;
  std::string error;
};

// The first backup to the target, then one with nothing changed.
BackupFigures BackUp(UploadLibrary& lib, UploadTarget& target) {
  BackupFigures f;
  // A first backup finds no journal of an earlier one.
  if (Error err = lib.lib.db->Execute(Context(), "DELETE FROM app_state", {})) {
    f.error = err.Message();
    return f;
  }
  bench::BenchBackupRun run(lib.lib, target.storage, kUploadBenchAtOnce);
  target.ResetCounts();
  auto start = std::chrono::steady_clock::now();
  Result<bench::BenchBackupRun::Outcome> first = run.Run(Context());
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!first.ok()) {
    f.error = first.error().Message();
    return f;
  }
  if (first->synced.UploadedFiles != lib.n) {
    f.error = "not every photo was uploaded";
    return f;
  }
  f.drive_requests = target.drive_server.http().ServedCount();
  f.dropbox_requests = target.dropbox_server.http().ServedCount();
  f.drive_in_flight = target.drive_server.http().PeakInFlight();
  f.dropbox_in_flight = target.dropbox_server.http().PeakInFlight();
  target.ResetCounts();
  start = std::chrono::steady_clock::now();
  Result<bench::BenchBackupRun::Outcome> again = run.Run(Context(), first->snapshot.Manifest);
  f.again_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!again.ok() || again->synced.UploadedFiles != 0 || !again->snapshot.Skipped) {
    f.error = again.ok() ? "the unchanged run wrote something" : again.error().Message();
    return f;
  }
  f.drive_again = target.drive_server.http().ServedCount();
  f.dropbox_again = target.dropbox_server.http().ServedCount();
  return f;
}

// restic 0.14 backing the album up to `rclone serve restic` on a free port
// of 127.0.0.1, into a new repository; the time of the backup alone. A
// negative time: restic or rclone is not installed.
double ResticBackup(UploadLibrary& lib, std::string& note) {
  const fs::path home = lib.lib.dir.path() / "restic";
  std::error_code ec;
  fs::remove_all(home, ec);
  fs::create_directories(home / "repo");
  testing::ProcessResult version = testing::RunProcess({"restic", "version"});
  testing::ProcessResult rclone_version = testing::RunProcess({"rclone", "version"});
  if (version.exit_code != 0 || rclone_version.exit_code != 0) {
    note = "restic or rclone is not installed (apt-get install restic rclone)";
    return -1;
  }
  note = version.out.substr(0, version.out.find('\n'));
  const int port = 20000 + static_cast<int>(::getpid() % 20000);
  testing::BackgroundProcess server;
  if (!server.Start({"rclone", "serve", "restic", "--addr", "127.0.0.1:" + std::to_string(port),
                     (home / "repo").string()})) {
    note = "rclone serve restic did not start";
    return -1;
  }
  testing::ProcessOptions env;
  env.env["RESTIC_PASSWORD"] = "bench";
  env.env["RESTIC_CACHE_DIR"] = (home / "cache").string();
  env.timeout = std::chrono::minutes(20);
  const std::string repo = "rest:http://127.0.0.1:" + std::to_string(port) + "/";
  testing::ProcessResult init;
  for (int attempt = 0; attempt < 50; ++attempt) {  // until the server listens
    init = testing::RunProcess({"restic", "-r", repo, "init"}, env);
    if (init.exit_code == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (init.exit_code != 0) {
    note = "restic init failed: " + init.err;
    return -1;
  }
  const auto start = std::chrono::steady_clock::now();
  testing::ProcessResult backup = testing::RunProcess({"restic", "-r", repo, "backup", "--quiet", lib.album.string()}, env);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (backup.exit_code != 0) {
    note = "restic backup failed: " + backup.err;
    return -1;
  }
  return seconds;
}

void BM_FirstBackupBesideRestic(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  UploadLibrary lib(n);
  if (!lib.ready) return state.SkipWithError("no database");
  // The multi-provider adapter spools into the library's temp folder.
  testing::ScopedEnv spool("TMPDIR", (lib.lib.dir.path() / "spool").string().c_str());
  double one = 1e9, both = 1e9, restic = 1e9;
  BackupFigures one_f, both_f;
  std::string note;
  for (auto _ : state) {
    for (int round = 1; round <= 2; ++round) {
      UploadTarget drive_alone(false), drive_and_dropbox(true);
      BackupFigures a = BackUp(lib, drive_alone);
      BackupFigures b = BackUp(lib, drive_and_dropbox);
      for (const BackupFigures* f : {&a, &b})
        if (!f->error.empty()) return state.SkipWithError(f->error.c_str());
      const double r = ResticBackup(lib, note);
      std::printf("  %d photos, round %d: to Google Drive %.2f s (%zu requests, %zu at most in flight), to both %.2f s "
                  "(%zu + %zu requests), restic %s  (%s)\n",
                  n, round, a.seconds, a.drive_requests, a.drive_in_flight, b.seconds, b.drive_requests,
                  b.dropbox_requests, r < 0 ? note.c_str() : (std::to_string(r) + " s").c_str(),
                  bench::MachineLoad().c_str());
      std::printf("  %d photos, round %d: nothing changed: %.2f s, %zu requests at Google Drive; to both %.2f s, %zu + "
                  "%zu requests\n",
                  n, round, a.again_seconds, a.drive_again, b.again_seconds, b.drive_again, b.dropbox_again);
      if (a.seconds < one) one = a.seconds, one_f = a;
      if (b.seconds < both) both = b.seconds, both_f = b;
      if (r >= 0) restic = std::min(restic, r);
    }
  }
  state.counters["one_provider_s"] = one;
  state.counters["both_s"] = both;
  state.counters["ms/photo"] = one / n * 1e3;
  state.counters["MB/s"] = static_cast<double>(lib.bytes) / one / 1e6;
  state.counters["drive_requests"] = static_cast<double>(one_f.drive_requests);
  state.counters["requests-photos"] = static_cast<double>(one_f.drive_requests) - n;
  state.counters["unchanged_requests"] = static_cast<double>(one_f.drive_again);
  state.counters["both_dropbox_requests"] = static_cast<double>(both_f.dropbox_requests);
  if (restic < 1e9) {
    state.counters["restic_s"] = restic;
    state.counters["one_to_restic"] = one / restic;
    state.counters["both_to_restic"] = both / restic;
  }
  state.counters["VmHWM_MiB"] = bench::PeakResidentMiB();
  state.SetLabel(note);
}

void BM_FirstBackupWithRoundTrips(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  UploadLibrary lib(n);
  if (!lib.ready) return state.SkipWithError("no database");
  testing::ScopedEnv spool("TMPDIR", (lib.lib.dir.path() / "spool").string().c_str());
  constexpr double kDelay = 0.030;
  // Both providers' requests are in flight together, so with the delay
  // both take little longer than one.
  constexpr double kBothToOneBound = 1.2;
  constexpr int kRounds = 5;
  bench::RoundFigures one_s, both_s, both_to_one, to_bound[2];
  for (auto _ : state) {
    for (int round = 1; round <= kRounds; ++round) {
      double slow_seconds[2] = {0, 0};
      for (const bool both : {false, true}) {
        UploadTarget quick_target(both), slow_target(both);
        BackupFigures quick = BackUp(lib, quick_target);
        slow_target.SetLatency(std::chrono::milliseconds(30));
        BackupFigures slow = BackUp(lib, slow_target);
        for (const BackupFigures* f : {&quick, &slow})
          if (!f->error.empty()) return state.SkipWithError(f->error.c_str());
        // Each provider's requests are spread over the uploads in flight.
        const size_t requests = std::max(slow.drive_requests, slow.dropbox_requests);
        const double bound = quick.seconds + static_cast<double>(requests) * kDelay / kUploadBenchAtOnce;
        std::printf("  %d photos to %s, round %d: %.2f s; 30 ms per request: %.2f s, %zu + %zu requests, %zu + %zu at"
                    " most in flight; bound %.2f s, ratio %.2f  (%s)\n",
                    n, both ? "both" : "Google Drive", round, quick.seconds, slow.seconds, slow.drive_requests,
                    slow.dropbox_requests, slow.drive_in_flight, slow.dropbox_in_flight, bound, slow.seconds / bound,
                    bench::MachineLoad().c_str());
        slow_seconds[both] = slow.seconds;
        to_bound[both].Add(slow.seconds / bound);
      }
      one_s.Add(slow_seconds[0]);
      both_s.Add(slow_seconds[1]);
      both_to_one.Add(slow_seconds[1] / slow_seconds[0]);
    }
  }
  std::printf("  %d photos, 30 ms per request, %d rounds: Google Drive alone %s s, both %s s; both / one %s"
              " (bound %.1f)\n",
              n, kRounds, one_s.Text("%.2f").c_str(), both_s.Text("%.2f").c_str(), both_to_one.Text("%.2f").c_str(),
              kBothToOneBound);
  state.counters["drive_delay_s"] = one_s.Median();
  state.counters["both_delay_s"] = both_s.Median();
  state.counters["both_to_one"] = both_to_one.Median();
  state.counters["both_to_one_min"] = both_to_one.Min();
  state.counters["both_to_one_max"] = both_to_one.Max();
  state.counters["both_to_one_bound"] = kBothToOneBound;
  state.counters["drive_to_bound"] = to_bound[0].Median();
  state.counters["both_to_bound"] = to_bound[1].Median();
  state.counters["at_once"] = static_cast<double>(kUploadBenchAtOnce);
}

BENCHMARK(BM_FirstBackupBesideRestic)->Arg(bench::Sized(2500))->Arg(bench::Sized(10000))->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_FirstBackupWithRoundTrips)->Arg(bench::Sized(2000))->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace hollvane

BENCHMARK_MAIN();
