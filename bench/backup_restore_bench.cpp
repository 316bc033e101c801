// A full restore onto a new computer beside its floors, in one run: 10 000
// photos (1 GiB of random bytes behind a JPEG header, and 2 500) stored as
// encrypted objects in the fake Google Drive on 127.0.0.1, brought back
// through the real provider, the multi-provider adapter, decryption, the
// digest check and the confined restore writer into an empty folder, with
// the records merged into a migrated library database.
//
// The floors, measured in the same run with the same number at once as the
// restore has of each (Deps::restores_at_once: so many files downloading,
// and so many being flushed):
//   - download: the same objects fetched from the same fake by the same
//     provider (from one listing, as the restore does) and read to their end;
//   - write: the same files (same sizes, same folders) created beside their
//     name, written, flushed (fsync) and renamed onto it.
// The restore cannot be faster than the slower of the two; it is judged by
// its ratio to that one. Beside them, the same writes one after another:
// the restore, overlapped, should be faster than that.
//
// Every timed part creates its files more than a minute after the last
// removal of files, and a round keeps its files (restored, floor,
// sequential floor: 3 GiB at 10 000 photos) until it ends; a round that
// would leave less than 2 GiB free on the disk is not begun. On an ext4
// without a journal each new inode is searched for past every inode freed
// in the last minute, one by one (fs/ext4/ialloc.c, recently_deleted), so
// thousands of files removed just before made thousands of new ones cost
// by their product: half the process's samples, and most of the floors'
// time, went there. A new computer has no such removals.
//
// A second benchmark restores 2 000 photos with and without a fixed delay
// of 30 ms per request at the fake, and judges the delayed time against the
// undelayed time plus the requests' delay spread over the requests in
// flight.
//
// Rounds alternate restore and floors so that a busy machine weighs on
// both alike; each figure is the best of its rounds. The load of the
// machine is printed with every round.
//
// Run: build/bench/backup_restore_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_size.h"
#include "bench/backup_bench_rig.h"
#include "core/data/adapters/e2e/dek_adapter.h"
#include "core/data/adapters/e2e/owner_document_adapter.h"
#include "core/data/adapters/e2e/stream.h"
#include "core/data/adapters/http/http_adapter.h"
#include "core/data/adapters/primitives/random.h"
#include "core/data/adapters/primitives/sha2.h"
#include "core/data/adapters/storage/google_drive_storage_adapter.h"
#include "core/data/adapters/storage/multi_backup_storage_adapter.h"
#include "core/data/models/bytes.h"
#include "core/usecases/backup/backup_formats.h"
#include "core/usecases/backup/backup_manifest_load_use_case.h"
#include "core/usecases/backup/backup_restore_files.h"
#include "core/usecases/backup/backup_restore_use_case.h"
#include "testing/fake_drive_server.h"
#include "testing/fake_oauth_connection.h"

namespace hollvane {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kRestoreBenchAccount = 1;
// As the restore's own default.
constexpr size_t kRestoreBenchAtOnce = 4;

std::string RestoreBenchRel(int i) { return std::to_string(2000 + i / 500) + "/IMG_" + std::to_string(i) + ".jpg"; }

// A backup of `n` photos in the fake Drive, its sealed snapshot, and an
// empty library to restore it into.
struct RestoreBenchSetup {
  explicit RestoreBenchSetup(int n) {
    auto random = adapters::primitives::SystemRandom();
    docs = *adapters::e2e::NewOwnerDocumentAdapter("hollvane", "HLVN", random);
    dek = *adapters::e2e::NewDekAdapter("hollvane", "HLVN", random, adapters::e2e::NewOsAtomicFS());
    drive = adapters::NewGoogleDriveStorageAdapter(std::make_shared<testing::FakeOAuthConnection>("drive-token"),
                                                   adapters::NewHTTPAdapter(), drive_server.URL());
    storage = adapters::NewMultiBackupStorageAdapter({drive});
    master.Key = bench::BackupBenchKey(0x42);
    master.Epoch = 1;
    album = lib.dir.path() / "restored" / "Pictures";
    if (!lib.ok) {
      Fail("no database");
      return;
    }
    if (!Objects(n)) return;
    drive_server.http().RecordRequests(false);
    ready = true;
  }

  bool Objects(int n) {
    models::BackupManifest m;
    m.Schema = m.Version = 1;
    m.Sequence = 1;
    m.CreatedAt = 1'700'000'000;
    m.KeyEpoch = master.Epoch;
    m.AccountID = kRestoreBenchAccount;
    m.Payload.Albums.push_back({1, album.string(), "Pictures", std::nullopt, ""});
    std::string content(static_cast<size_t>(bench::kBackupBenchBytesPer10k / 10000), '\0');
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    std::string objects_folder;
    for (int i = 0; i < n; ++i) {
      const std::string rel = RestoreBenchRel(i);
      bench::FillBenchPhoto(content, seed);
      bytes += static_cast<int64_t>(content.size());
      models::BackupObjectRecord o;
      o.ID = usecases::BackupFileID("", "", rel).substr(0, 32);
      o.Path = (album / rel).string();
      o.Size = static_cast<int64_t>(content.size());
      o.Sha256 = models::HexLower(adapters::primitives::Sha256(models::TextBytes(content)));
      models::Key key = dek->NewKey();
      o.SetKey(key);
      models::Bytes sealed;
      adapters::e2e::BytesSink sink(sealed);
      adapters::e2e::SpanSource plain(models::TextBytes(content));
      if (Error err = dek->EncryptObject(sink, key, plain, o.Size)) return Fail(err.Message());
      if (objects_folder.empty()) {
        // The first upload makes the provider's folders; the rest go straight in.
        adapters::e2e::SpanSource upload(sealed);
        if (Error err = drive->UploadObject(Context(), o.ID, upload, static_cast<int64_t>(sealed.size())))
          return Fail(err.Message());
        objects_folder = drive_server.Find("objects");
      } else {
        drive_server.Add(o.ID, objects_folder, std::string(sealed.begin(), sealed.end()));
      }
      models::BackupPhotoInfo p;
      p.ID = i + 1;
      p.AlbumID = 1;
      p.RelPath = rel;
      p.Filename = "IMG_" + std::to_string(i) + ".jpg";
      p.Width = 4000, p.Height = 3000;
      p.FileHash = o.Sha256;
      m.Payload.Photos.push_back(std::move(p));
      m.Objects.push_back(o);
      objects.push_back(std::move(o));
    }
    Result<models::Bytes> sealed = usecases::SealManifest(*docs, m, master);
    if (!sealed.ok()) return Fail(sealed.error().Message());
    manifest = std::move(*sealed);
    return true;
  }

  bool Fail(std::string why) {
    error = std::move(why);
    return false;
  }

  usecases::BackupRestoreUseCase UseCase(size_t at_once) {
    return usecases::BackupRestoreUseCase(
        {lib.writes, lib.albums, std::make_shared<usecases::BackupRestoreManifestLoadUseCase>(storage, docs), dek,
         storage, lib.fs, lib.clock, nullptr, lib.checked, at_once});
  }

  ~RestoreBenchSetup() { RemoveFiles(); }

  // A new computer again: no records, no files, and no recent removals.
  void Forget() {
    (void)lib.db->Execute(Context(), "DELETE FROM albums", {});
    RemoveFiles();
    const auto settled = last_removal + std::chrono::seconds(61);
    if (std::chrono::steady_clock::now() < settled) std::this_thread::sleep_until(settled);
  }

  // Empty when the disk, with the last round's files removed, holds
  // `copies` more copies of the photos and 2 GiB to spare: the disk is
  // shared, and filling it would fail others' work as well as this.
  std::string RoomForRound(int copies) {
    RemoveFiles();
    std::error_code ec;
    const fs::space_info space = fs::space(lib.dir.path(), ec);
    const uintmax_t needed = static_cast<uintmax_t>(copies) * static_cast<uintmax_t>(bytes) + (uintmax_t{2} << 30);
    if (ec || space.available >= needed) return "";
    return "not enough free disk for a round: " + std::to_string(space.available >> 20) + " MiB free, " +
           std::to_string(needed >> 20) + " MiB needed";
  }

  // The folders the floors write into, below which nothing is restored.
  fs::path FloorRoot(const char* name) const { return lib.dir.path() / "floors" / name; }

  void RemoveFiles() {
    std::error_code ec;
    uintmax_t removed = 0;
    for (const fs::path& folder : {lib.dir.path() / "restored", lib.dir.path() / "floors"}) {
      const uintmax_t n = fs::remove_all(folder, ec);
      if (n != static_cast<uintmax_t>(-1)) removed += n;
    }
    ::sync();
    if (removed > 0) last_removal = std::chrono::steady_clock::now();
  }

  // Shared by the benchmarks of one process: the next one's files are
  // created on the same file system.
  static inline std::chrono::steady_clock::time_point last_removal{};

  bench::BackupBenchLibrary lib;
  testing::FakeDriveServer drive_server;
  std::shared_ptr<adapters::e2e::IOwnerDocumentAdapter> docs;
  std::shared_ptr<adapters::e2e::IDekAdapter> dek;
  std::shared_ptr<adapters::GoogleDriveStorageAdapter> drive;
  std::shared_ptr<adapters::IBackupStorageAdapter> storage;
  models::MasterKey master;
  fs::path album;
  models::Bytes manifest;
  std::vector<models::BackupObjectRecord> objects;
  int64_t bytes = 0;
  bool ready = false;
  std::string error;
};

struct Timed {
  double seconds = 0;
  size_t requests = 0;   // served by the fake
  size_t in_flight = 0;  // the most it answered at once
  double cpu = 0;         // of the whole process, the fake's threads included
  double records = 0;     // a restore's: until its first file (snapshot read, records merged)
  std::string error;
};

template <class F>
Timed TimeIt(RestoreBenchSetup& setup, F&& work) {
  setup.drive_server.http().ResetCounts();
  const double cpu_start = bench::ProcessCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  Timed t;
  t.error = work();
  t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  t.cpu = bench::ProcessCpuSeconds() - cpu_start;
  t.requests = setup.drive_server.http().ServedCount();
  t.in_flight = setup.drive_server.http().PeakInFlight();
  return t;
}

Timed RestoreOnce(RestoreBenchSetup& setup, size_t at_once) {
  setup.Forget();
  usecases::BackupRestoreUseCase restore = setup.UseCase(at_once);
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> first_file;
  Timed t = TimeIt(setup, [&]() -> std::string {
    adapters::e2e::SpanSource reader(setup.manifest);
    usecases::BackupRestoreRequest req;
    req.AccountID = kRestoreBenchAccount;
    req.Keys[setup.master.Epoch] = setup.master.Key;
    req.ManifestReader = &reader;
    req.Progress = [&](const models::BackupProgress&) {
      if (!first_file) first_file = std::chrono::steady_clock::now();
    };
    usecases::BackupRestoreOutcome out = restore.Execute(Context(), req);
    if (out.Err) return out.Err.Message();
    if (out.Stats.DownloadedFiles != static_cast<int64_t>(setup.objects.size())) return "not every photo was restored";
    return "";
  });
  if (first_file) t.records = std::chrono::duration<double>(*first_file - start).count();
  return t;
}

// Runs `one(i)` for every photo on `threads` threads taking the next one
// in turn; the first failure.
std::string EachPhoto(size_t count, size_t threads, const std::function<std::string(size_t)>& one) {
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::string failed;
  std::vector<std::thread> workers;
  for (size_t t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (size_t i; (i = next.fetch_add(1)) < count;) {
        std::string err = one(i);
        if (err.empty()) continue;
        std::lock_guard lock(mu);
        if (failed.empty()) failed = err;
        next = count;
      }
    });
  }
  for (auto& w : workers) w.join();
  return failed;
}

// Floor (a): every object fetched as the restore fetches it, and read.
Timed DownloadFloor(RestoreBenchSetup& setup, size_t at_once) {
  adapters::IObjectFileListing::ObjectFiles files;
  if (Error err = setup.drive->ListObjectFiles(Context(), files)) {
    Timed failed;
    failed.error = err.Message();
    return failed;
  }
  return TimeIt(setup, [&] {
    return EachPhoto(setup.objects.size(), at_once, [&](size_t i) -> std::string {
      Result<adapters::ClosableByteSource> stream =
          setup.drive->DownloadObjectFile(Context(), files.at(setup.objects[i].ID).front());
      if (!stream.ok()) return stream.error().Message();
      uint8_t buf[64 * 1024];
      for (;;) {
        Result<size_t> got = (*stream)->Read(buf);
        if (!got.ok()) return got.error().Message();
        if (*got == 0) return "";
      }
    });
  });
}

// Floor (b): the same files created, written, flushed and renamed, below
// `root` (a folder of its own for each floor of a round).
Timed WriteFloor(RestoreBenchSetup& setup, const fs::path& root, size_t at_once) {
  std::error_code ec;
  for (const auto& o : setup.objects) fs::create_directories(root / fs::path(o.Path).parent_path().filename(), ec);
  const std::string content(static_cast<size_t>(setup.objects.front().Size), 'p');
  return TimeIt(setup, [&] {
    return EachPhoto(setup.objects.size(), at_once, [&](size_t i) -> std::string {
      const fs::path final_path = root / fs::path(setup.objects[i].Path).parent_path().filename() /
                                  fs::path(setup.objects[i].Path).filename();
      const std::string temp = final_path.string() + ".part";
      const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) return "open " + temp;
      const bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
                           ::fsync(fd) == 0;
      ::close(fd);
      if (!written || ::rename(temp.c_str(), final_path.c_str()) != 0) return "write " + temp;
      return "";
    });
  });
}

void Print(const char* what, int n, int round, const Timed& t) {
  std::printf("  %d photos, round %d: %-32s %7.2f s (cpu %5.2f s)  %6zu requests, %2zu at most in flight  (%s)\n", n,
              round, what, t.seconds, t.cpu, t.requests, t.in_flight, bench::MachineLoad().c_str());
}

void BM_FullRestoreBesideItsFloors(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  RestoreBenchSetup setup(n);
  if (!setup.ready) return state.SkipWithError(setup.error.c_str());
  double restore = 1e9, download = 1e9, write = 1e9, sequential = 1e9, cpu = 0;
  for (auto _ : state) {
    for (int round = 1; round <= 2; ++round) {
      if (std::string short_of = setup.RoomForRound(3); !short_of.empty()) return state.SkipWithError(short_of.c_str());
      Timed r = RestoreOnce(setup, kRestoreBenchAtOnce);
      cpu = r.cpu;
      Timed d = DownloadFloor(setup, kRestoreBenchAtOnce);
      Timed w = WriteFloor(setup, setup.FloorRoot("overlapped"), kRestoreBenchAtOnce);
      Timed s = WriteFloor(setup, setup.FloorRoot("sequential"), 1);
      for (const Timed* t : {&r, &d, &w, &s})
        if (!t->error.empty()) return state.SkipWithError(t->error.c_str());
      Print("restore", n, round, r);
      std::printf("      of which the snapshot and its records, before the first file: %.2f s\n", r.records);
      Print("floor: download", n, round, d);
      Print("floor: create+write+fsync+rename", n, round, w);
      Print("the same writes one at a time", n, round, s);
      restore = std::min(restore, r.seconds);
      download = std::min(download, d.seconds);
      write = std::min(write, w.seconds);
      sequential = std::min(sequential, s.seconds);
    }
  }
  const double floor = std::max(download, write);
  state.counters["restore_s"] = restore;
  state.counters["download_s"] = download;
  state.counters["write_s"] = write;
  state.counters["seq_write_s"] = sequential;
  state.counters["to_floor"] = restore / floor;
  state.counters["to_seq_write"] = restore / sequential;
  state.counters["ms/photo"] = restore / n * 1e3;
  state.counters["cpu_s"] = cpu;
  state.counters["at_once"] = static_cast<double>(kRestoreBenchAtOnce);
  state.counters["VmHWM_MiB"] = bench::PeakResidentMiB();
}

// 30 ms per request at the fake, against the time without it plus the
// delay of every request spread over those in flight.
void BM_FullRestoreWithRoundTrips(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  RestoreBenchSetup setup(n);
  if (!setup.ready) return state.SkipWithError(setup.error.c_str());
  constexpr double kDelay = 0.030;
  for (auto _ : state) {
    setup.drive_server.http().SetLatency(std::chrono::milliseconds(0));
    Timed quick = RestoreOnce(setup, kRestoreBenchAtOnce);
    setup.drive_server.http().SetLatency(std::chrono::milliseconds(30));
    Timed slow = RestoreOnce(setup, kRestoreBenchAtOnce);
    setup.drive_server.http().SetLatency(std::chrono::milliseconds(0));
    for (const Timed* t : {&quick, &slow})
      if (!t->error.empty()) return state.SkipWithError(t->error.c_str());
    Print("restore", n, 1, quick);
    Print("restore, 30 ms per request", n, 1, slow);
    const double bound = quick.seconds + static_cast<double>(slow.requests) * kDelay / kRestoreBenchAtOnce;
    state.counters["no_delay_s"] = quick.seconds;
    state.counters["delay_s"] = slow.seconds;
    state.counters["requests"] = static_cast<double>(slow.requests);
    state.counters["at_once"] = static_cast<double>(kRestoreBenchAtOnce);
    state.counters["peak_in_flight"] = static_cast<double>(slow.in_flight);
    state.counters["bound_s"] = bound;
    state.counters["to_bound"] = slow.seconds / bound;
  }
}

BENCHMARK(BM_FullRestoreBesideItsFloors)->Arg(bench::Sized(2500))->Arg(bench::Sized(10000))->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_FullRestoreWithRoundTrips)->Arg(bench::Sized(2000))->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace hollvane

BENCHMARK_MAIN();
