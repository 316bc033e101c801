// The program as a user starts it, timed from outside its process, each
// figure paired with the simplest reference run right beside it:
//
//   BM_FirstFrame/photos:N/names:S
//                       launch to the first drawn frame of the start screen
//                       over a library of N photos, beside a bare GLFW 3.3
//                       window that clears to grey (minimal_glfw_window);
//                       then the program's peak resident memory 4 s after
//                       that frame. Target: at most 2x the reference, at
//                       most 120 MiB with an empty library and 0.5 KiB per
//                       photo above it. names:1: the start screen lists
//                       albums named in Arabic, Hebrew, Armenian, Syriac,
//                       Devanagari, Thai, Georgian, Cherokee and Greek, with
//                       emoji, whose faces it loads; the same 120 MiB.
//   BM_NoChangeRescan/N/searched
//                       -scan-and-exit over N recorded, unchanged photos
//                       less the same over an empty library, per photo,
//                       beside `find DIR -type f | wc -l`. Target: at most
//                       8 us per photo at 20 000 and at 100 000. searched=0:
//                       no photo searched for faces, as this build leaves
//                       them without a pinned detection model (each start
//                       then warns that the models are unavailable);
//                       searched=1: every photo searched, as with the
//                       models in place, so no face work is left.
//   BM_FirstScan/N      -scan-and-exit over N new photos (512 x 384 JPEGs):
//                       the program's processor time beside that of hashing
//                       the files (openssl dgst -sha256, the hashing the
//                       program does) and reading each header
//                       (vipsheader). Target: at most 1.4x.
//   BM_FirstScanDrawing/N
//                       one such scan under `perf record` (skipped without
//                       perf): the share of its processor samples spent
//                       drawing, that is in the window's frames, in baking
//                       the atlas, or anywhere in the GL driver, beside the
//                       share spent creating the window, which the bare
//                       window pays too. Target: drawing at most 10 %.
//
// A frame counts as drawn when the window's corner shows the colour the
// frame clears to, read over X from this process. Needs a display (run under
// xvfb-run -a) and the program built beside the benchmark. The programs
// timed run on the processor named by HOLLVANE_BENCH_CPU (when set), so
// that they never share it with this process; scripts/bench-startup.sh
// sets it and prints the medians.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/bench_size.h"
#include "services/desktop/app/container.h"
#include "services/desktop/app/migrations/runner.h"
#include "testing/db_fixtures.h"
#include "bench/bench_photos.h"
#include "testing/temp_dir.h"

// Last: Xlib's macros (None, Status, Bool) would rename what follows.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// --- Processes ------------------------------------------------------------------

struct Child {
  pid_t pid = -1;
  Clock::time_point started;
};

struct Finished {
  double wall_s = 0;
  double cpu_s = 0;  // user and system time of the process and its children
  int status = -1;
};

// Starts argv with HOME set to `home`, on the benchmark's processor when one
// is named.
Child Start(const std::vector<std::string>& argv, const std::string& home) {
  std::vector<std::string> env_store;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with("HOME=")) continue;
    env_store.emplace_back(*e);
  }
  env_store.push_back("HOME=" + home);
  std::vector<char*> envp, args;
  for (std::string& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_store = argv;
  for (std::string& a : argv_store) args.push_back(a.data());
  args.push_back(nullptr);
  Child child;
  child.started = Clock::now();
  child.pid = fork();
  if (child.pid == 0) {
    if (const char* cpu = std::getenv("HOLLVANE_BENCH_CPU")) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(std::atoi(cpu), &set);
      sched_setaffinity(0, sizeof set, &set);
    }
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  return child;
}

Finished Wait(const Child& child) {
  Finished f;
  rusage use{};
  int status = 0;
  wait4(child.pid, &status, 0, &use);
  f.wall_s = Seconds(Clock::now() - child.started);
  f.cpu_s = use.ru_utime.tv_sec + use.ru_utime.tv_usec / 1e6 + use.ru_stime.tv_sec + use.ru_stime.tv_usec / 1e6;
  f.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return f;
}

Finished Run(const std::vector<std::string>& argv, const std::string& home) { return Wait(Start(argv, home)); }

// A shell pipeline's wall and processor time (the shell and all it ran).
Finished Shell(const std::string& command, const std::string& home) { return Run({"/bin/sh", "-c", command}, home); }

long PeakResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// --- The window seen over X ---------------------------------------------------

int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

class Screen {
 public:
  Screen() {
    display_ = XOpenDisplay(nullptr);
    if (display_ != nullptr) {
      XSetErrorHandler(IgnoreXErrors);
      pid_atom_ = XInternAtom(display_, "_NET_WM_PID", False);
    }
  }
  ~Screen() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  // Waits until the top-level window of `pid` shows `want` at its corner;
  // the time from the child's start, or nothing when it did not come.
  std::optional<double> FirstFrame(const Child& child, const std::function<bool(unsigned long)>& want,
                                   std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = Clock::now() + limit;
    Window window = 0;
    while (Clock::now() < deadline) {
      if (window == 0) window = WindowOf(child.pid);
      if (window != 0) {
        if (XImage* img = XGetImage(display_, window, 2, 2, 1, 1, AllPlanes, ZPixmap)) {
          const unsigned long pixel = XGetPixel(img, 0, 0);
          XDestroyImage(img);
          if (want(pixel & 0xFFFFFF)) return Seconds(Clock::now() - child.started);
        }
      }
      if (waitpid(child.pid, nullptr, WNOHANG) == child.pid) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return std::nullopt;
  }

 private:
  Window WindowOf(pid_t pid) {
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(display_, root, &root, &parent, &children, &count) == 0) return 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display_, children[i], pid_atom_, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                             &after, &data) == Success &&
          data != nullptr) {
        if (items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) found = children[i];
        XFree(data);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  Display* display_ = nullptr;
  Atom pid_atom_ = 0;
};

bool Near(unsigned long pixel, int r, int g, int b) {
  const int pr = static_cast<int>((pixel >> 16) & 0xFF), pg = static_cast<int>((pixel >> 8) & 0xFF),
            pb = static_cast<int>(pixel & 0xFF);
  return std::abs(pr - r) <= 3 && std::abs(pg - g) <= 3 && std::abs(pb - b) <= 3;
}
// The window background of the program (#121214) and the reference's grey.
bool ProgramDrew(unsigned long pixel) { return Near(pixel, 0x12, 0x12, 0x14); }
bool ReferenceDrew(unsigned long pixel) { return Near(pixel, 0x80, 0x80, 0x80); }

// --- Libraries --------------------------------------------------------------------

// A migrated library with one album folder; `photos` rows recorded as a first
// scan of this build leaves them (the files there, empty, with their size,
// modification and change times; no face search, as the build has no pinned
// detection model; rows without a change time would have every timed run
// store it, as the first rescan after the upgrade that began keeping it),
// and `new_photos` JPEGs on disk not recorded yet. `searched`: the recorded
// photos were searched for faces (as a build with the models leaves them).
// `named_in_scripts`: more albums, empty, each named in one script.
class Library {
 public:
  Library(int photos, int new_photos, bool searched, bool named_in_scripts) {
    db_ = (dir_.path() / "hollvane.db").string();
    album_ = (dir_.path() / "Album").string();
    fs::create_directories(album_);
    {
      hollvane::testing::DbTestLog log;
      hollvane::app::ContainerSettings settings = hollvane::app::DefaultContainerSettings();
      settings.new_logger = [&] { return log.logger(); };  // standard output carries the results
      hollvane::app::Container c(hollvane::Context::Background(), db_, settings);
      auto db = c.BuildDB();
      if (!db || hollvane::migrations::Run(*db, *log)) return;
      (void)db->Close();
    }
    sqlite3* db = nullptr;
    sqlite3_open(db_.c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO albums (id, path, title, created_at) VALUES (1, ?1, 'Album', '2026-01-01T00:00:00Z')",
                       -1, &st, nullptr);
    sqlite3_bind_text(st, 1, album_.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_finalize(st);
    if (named_in_scripts) {
      static const char* const kNames[] = {"صورة العائلة", "ירושלים 2024", "Հայաստան", "ܐܬܘܪ", "दिल्ली",
                                           "กรุงเทพ", "საქართველო", "ᏣᎳᎩ", "Ελλάδα 🎉 👨‍👩‍👧"};
      sqlite3_prepare_v2(db, "INSERT INTO albums (path, title, created_at) VALUES (?1, ?2, '2026-01-01T00:00:00Z')", -1,
                         &st, nullptr);
      for (const char* name : kNames) {
        const std::string path = (dir_.path() / "Named" / name).string();
        fs::create_directories(path);
        sqlite3_bind_text(st, 1, path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, name, -1, SQLITE_STATIC);
        sqlite3_step(st);
        sqlite3_reset(st);
      }
      sqlite3_finalize(st);
    }
    sqlite3_prepare_v2(db,
                       "INSERT INTO photos (album_id, rel_path, folder, filename, width, height, file_hash, scanned_at, "
                       "file_size, file_mtime_ns, file_ctime_ns, faces_scanned_at) VALUES (1, ?1, ?2, ?3, 4000, 3000, "
                       "printf('%064d', ?4), '2026-01-01T00:00:00Z', 0, ?5, ?6, ?7)",
                       -1, &st, nullptr);
    for (int i = 0; i < photos; ++i) {
      const std::string folder = "2026/" + std::to_string(i / 500);
      const std::string name = "IMG_" + std::to_string(i) + ".jpg";
      const std::string rel = folder + "/" + name;
      if (i % 500 == 0) fs::create_directories(album_ + "/" + folder);
      const std::string path = album_ + "/" + rel;
      ::close(::open(path.c_str(), O_WRONLY | O_CREAT, 0600));
      struct stat s {};
      ::stat(path.c_str(), &s);
      sqlite3_bind_text(st, 1, rel.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 2, folder.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 3, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(st, 4, i);
      sqlite3_bind_int64(st, 5, int64_t{s.st_mtim.tv_sec} * 1'000'000'000 + s.st_mtim.tv_nsec);
      sqlite3_bind_int64(st, 6, int64_t{s.st_ctim.tv_sec} * 1'000'000'000 + s.st_ctim.tv_nsec);
      if (searched) {
        sqlite3_bind_text(st, 7, "2026-01-01T00:00:00Z", -1, SQLITE_STATIC);
      } else {
        sqlite3_bind_null(st, 7);
      }
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    if (new_photos > 0) MakePhotos(new_photos);
    fs::copy_file(db_, db_ + ".template");
    ok_ = true;
  }

  bool ok() const { return ok_; }
  std::string Home() const { return dir_.str(); }
  const std::string& Album() const { return album_; }
  // The database as made, for a run that changes it (a first scan). The
  // copy is flushed here: the run's first commit would otherwise write back
  // the whole copy, a cost that grows with the library and that no real
  // start pays.
  const std::string& FreshDb() {
    for (const char* side : {"-wal", "-shm"}) fs::remove(db_ + side);
    fs::copy_file(db_ + ".template", db_, fs::copy_options::overwrite_existing);
    const int fd = ::open(db_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      (void)::fsync(fd);
      ::close(fd);
    }
    return db_;
  }

 private:
  void MakePhotos(int count) {
    hollvane::bench::WriteBenchPhotos(album_ + "/new", count, [](int i) { return std::to_string(i / 100); });
  }

  hollvane::testing::TempDir dir_;
  std::string db_, album_;
  bool ok_ = false;
};

Library& SharedLibrary(int photos, int new_photos = 0, bool searched = false, bool named_in_scripts = false) {
  static std::map<std::tuple<int, int, bool, bool>, std::unique_ptr<Library>> made;
  auto& lib = made[{photos, new_photos, searched, named_in_scripts}];
  if (!lib) lib = std::make_unique<Library>(photos, new_photos, searched, named_in_scripts);
  return *lib;
}

// HOLLVANE_BENCH_PROGRAM times another build of the program (an earlier one,
// to compare).
const std::string kProgram = std::getenv("HOLLVANE_BENCH_PROGRAM") ? std::getenv("HOLLVANE_BENCH_PROGRAM")
                                                                    : HOLLVANE_PROGRAM;
const std::string kReference = HOLLVANE_REFERENCE_WINDOW;

// --- Benchmarks -------------------------------------------------------------------

void BM_FirstFrame(benchmark::State& state) {
  const int photos = static_cast<int>(state.range(0));
  Library& lib = SharedLibrary(photos, 0, false, state.range(1) != 0);
  Screen screen;
  if (!lib.ok() || !screen.ok()) return state.SkipWithError("no library or no display");
  double program = 0, reference = 0;
  long peak = 0;
  for (auto _ : state) {
    Child ref = Start({kReference}, lib.Home());
    std::optional<double> ref_s = screen.FirstFrame(ref, ReferenceDrew);
    kill(ref.pid, SIGTERM);
    (void)Wait(ref);
    Child app = Start({kProgram, "-db", lib.FreshDb()}, lib.Home());
    std::optional<double> app_s = screen.FirstFrame(app, ProgramDrew);
    if (app_s) std::this_thread::sleep_for(std::chrono::seconds(4));
    peak = PeakResidentKiB(app.pid);
    kill(app.pid, SIGTERM);
    (void)Wait(app);
    if (!ref_s || !app_s) return state.SkipWithError("a window never drew");
    program = *app_s;
    reference = *ref_s;
    state.SetIterationTime(program);
  }
  state.counters["program_s"] = program;
  state.counters["reference_s"] = reference;
  state.counters["over_reference"] = program / reference;
  state.counters["peak_MiB"] = peak / 1024.0;
}
BENCHMARK(BM_FirstFrame)
    ->ArgNames({"photos", "names"})
    ->Args({0, 0})
    ->Args({20000, 0})
    ->Args({0, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_NoChangeRescan(benchmark::State& state) {
  const int photos = static_cast<int>(state.range(0));
  Library& empty = SharedLibrary(0);
  Library& lib = SharedLibrary(photos, 0, state.range(1) != 0);
  if (!empty.ok() || !lib.ok()) return state.SkipWithError("no library");
  double per_photo = 0, find = 0, base = 0, full = 0;
  for (auto _ : state) {
    const Finished e = Run({kProgram, "-db", empty.FreshDb(), "-scan-and-exit"}, empty.Home());
    const Finished f = Run({kProgram, "-db", lib.FreshDb(), "-scan-and-exit"}, lib.Home());
    const Finished walk = Shell("find '" + lib.Album() + "' -type f | wc -l >/dev/null", lib.Home());
    if (e.status != 0 || f.status != 0) return state.SkipWithError("a scan-and-exit run failed");
    base = e.wall_s;
    full = f.wall_s;
    per_photo = (f.wall_s - e.wall_s) / photos;
    find = walk.wall_s;
    state.SetIterationTime(f.wall_s - e.wall_s);
  }
  state.counters["empty_s"] = base;
  state.counters["library_s"] = full;
  state.counters["us_per_photo"] = per_photo * 1e6;
  state.counters["find_s"] = find;
}
BENCHMARK(BM_NoChangeRescan)
    ->ArgNames({"photos", "searched"})
    ->ArgsProduct({{hollvane::bench::Sized(20000), hollvane::bench::Sized(100000)}, {0, 1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_FirstScan(benchmark::State& state) {
  const int photos = static_cast<int>(state.range(0));
  Library& lib = SharedLibrary(0, photos);
  if (!lib.ok()) return state.SkipWithError("no library");
  double program_cpu = 0, program_wall = 0, reference_cpu = 0;
  for (auto _ : state) {
    const Finished ref = Shell("find '" + lib.Album() + "' -type f -print0 | xargs -0 openssl dgst -sha256 >/dev/null && find '" +
                                   lib.Album() + "' -type f -print0 | xargs -0 vipsheader >/dev/null",
                               lib.Home());
    const Finished app = Run({kProgram, "-db", lib.FreshDb(), "-scan-and-exit"}, lib.Home());
    if (ref.status != 0 || app.status != 0) return state.SkipWithError("a run failed");
    program_cpu = app.cpu_s;
    program_wall = app.wall_s;
    reference_cpu = ref.cpu_s;
    state.SetIterationTime(app.cpu_s);
  }
  state.counters["program_cpu_s"] = program_cpu;
  state.counters["program_wall_s"] = program_wall;
  state.counters["reference_cpu_s"] = reference_cpu;
  state.counters["over_reference"] = program_cpu / reference_cpu;
}
BENCHMARK(BM_FirstScan)->Arg(2000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Where the processor samples of a recorded run went, by the frames on each
// sample's stack (as `perf script` prints them, innermost first).
struct SampleShares {
  long samples = 0, drawing = 0, window_creation = 0;
};

SampleShares ClassifySamples(FILE* script) {
  static const std::regex kGlCode(
      R"(\((/\S*/(swrast_dri\.so|libGLX[^)]*|libGLdispatch[^)]*|libglapi[^)]*|libLLVM[^)]*|libstb[^)]*)|/tmp/perf-\d+\.map|\[JIT\][^)]*)\)$)");
  SampleShares shares;
  std::vector<std::string> stack;
  bool sample = false;
  const auto count = [&] {
    if (!sample) return;
    ++shares.samples;
    bool gl = false, frame = false, creation = false;
    for (const std::string& f : stack) {
      creation = creation || f.find("glfwCreateWindow") != std::string::npos || f.find("glfwInit") != std::string::npos;
      frame = frame || f.find("WindowHost::DrawFrame") != std::string::npos ||
              f.find("FontBook") != std::string::npos || f.find("IconAtlas") != std::string::npos;
      gl = gl || std::regex_search(f, kGlCode);
    }
    if (creation) {
      ++shares.window_creation;
    } else if (frame || gl) {
      ++shares.drawing;
    }
  };
  char line[4096];
  while (std::fgets(line, sizeof line, script) != nullptr) {
    std::string l(line);
    while (!l.empty() && (l.back() == '\n' || l.back() == ' ')) l.pop_back();
    if (l.empty()) continue;
    if (l[0] != '\t') {
      count();
      sample = l.find("cpu-clock:") != std::string::npos;
      stack.clear();
    } else {
      stack.push_back(l);
    }
  }
  count();
  return shares;
}

void BM_FirstScanDrawing(benchmark::State& state) {
  const int photos = static_cast<int>(state.range(0));
  Library& lib = SharedLibrary(0, photos);
  if (!lib.ok()) return state.SkipWithError("no library");
  if (Shell("perf --version >/dev/null 2>&1", lib.Home()).status != 0) {
    return state.SkipWithError("perf is not installed");
  }
  const std::string data = lib.Home() + "/scan.perf";
  SampleShares shares;
  for (auto _ : state) {
    const Finished rec = Shell("perf record -q -F 4000 --call-graph dwarf,32768 -e cpu-clock -o '" + data + "' -- '" +
                                   kProgram + "' -db '" + lib.FreshDb() + "' -scan-and-exit",
                               lib.Home());
    if (rec.status != 0) return state.SkipWithError("perf record failed (perf_event_paranoid?)");
    FILE* script = popen(("perf script -i '" + data + "' -F event,ip,sym,dso 2>/dev/null").c_str(), "r");
    if (script == nullptr) return state.SkipWithError("perf script failed");
    shares = ClassifySamples(script);
    pclose(script);
    fs::remove(data);
    state.SetIterationTime(rec.wall_s);
  }
  if (shares.samples == 0) return state.SkipWithError("no samples recorded");
  state.counters["samples"] = static_cast<double>(shares.samples);
  state.counters["drawing_pct"] = 100.0 * shares.drawing / shares.samples;
  state.counters["window_creation_pct"] = 100.0 * shares.window_creation / shares.samples;
}
BENCHMARK(BM_FirstScanDrawing)->Arg(2000)->Iterations(1)->Repetitions(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
