// The real program under the test's own X server, for the tests that drive
// its main window from outside: a run folder, the started program, its
// window found and driven with xdotool, screenshots of the screen, and the
// process's processor time. No X11 header here: the few calls that need
// Xlib stay in the *_xvfb_test.cpp files. Header-only; include it from
// tests that link the app layer.
//
// Every wait is for a state with a time limit, never a sleep.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/data/adapters/image_adapter.h"
#include "testing/image_fixtures.h"
#include "testing/spawn_process.h"
#include "testing/temp_dir.h"
#include "testing/ui_xvfb.h"

namespace hollvane::testing::program_window {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The limit of every awaited state; a healthy run needs a small part of it.
inline constexpr auto kStateWait = 30s;
inline constexpr auto kToolLimit = 15s;

inline ProcessOptions WithLimit(std::chrono::milliseconds limit) {
  ProcessOptions options;
  options.timeout = limit;
  return options;
}

inline bool Installed(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Polls `done` until it holds or `limit` passes; false at the limit.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kStateWait) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// The first column of the first row of `sql`, read through a read-only
// connection of its own; nothing while the file or the table is not there yet.
inline std::optional<std::string> QueryText(const fs::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::optional<std::string> row;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      row = text != nullptr ? reinterpret_cast<const char*>(text) : "<null>";
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return row;
}

// Runs `sql` through a connection of its own; false (with the reason on
// stderr) when it fails.
inline bool ExecSql(const fs::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_busy_timeout(db, 5000);
    char* err = nullptr;
    ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK;
    if (!ok) std::cerr << sql << ": " << (err != nullptr ? err : "?") << "\n";
    sqlite3_free(err);
  }
  sqlite3_close(db);
  return ok;
}

// The window manager's close request for a window; defined in
// program_window_x11.h, which the test that calls it includes last.
inline bool AskWindowToClose(unsigned long window);

// A folder for one run: removed after a passing test, kept after a failing
// one so that its screenshots, log and database can be looked at.
class RunFolder {
 public:
  RunFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/hollvane-window-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = fs::canonical(pattern);
  }
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  ~RunFolder() {
    if (path_.empty()) return;
    if (::testing::Test::HasFailure()) {
      std::cerr << "the failed run's files are kept in " << path_ << "\n";
      return;
    }
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The program, started with an argument vector (no shell) and a minimal
// environment: its own HOME and the X display of this test. Its output goes
// to files; it is killed if it is still running when the handle dies.
class Program {
 public:
  Program() = default;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() { Kill(); }

  // The program file that Start runs, and the folder that holds it (the
  // build's own by default).
  std::string Executable = "hollvane";
  fs::path Folder = HOLLVANE_BINARY_DIR;

  // `env` adds to the environment ("LANGUAGE=ru" runs the program in Russian).
  bool Start(const std::vector<std::string>& args, const fs::path& home, const fs::path& out_dir,
             const std::vector<std::string>& env = {}) {
    exe_ = (Folder / Executable).string();
    status_.reset();  // a handle started again is about its new run
    std::vector<std::string> argv_text{exe_};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text{"HOME=" + home.string(), "PATH=/usr/bin:/bin", "LANG=C"};
    for (const char* name : {"DISPLAY", "XAUTHORITY"}) {
      if (const char* v = std::getenv(name)) env_text.push_back(std::string(name) + "=" + v);
    }
    env_text.insert(env_text.end(), env.begin(), env.end());
    std::vector<char*> argv, envp;
    for (std::string& a : argv_text) argv.push_back(a.data());
    for (std::string& e : env_text) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    out_path_ = out_dir / "program.stdout";
    err_path_ = out_dir / "program.stderr";
    const std::string out = out_path_.string(), err = err_path_.string(), cwd = out_dir.string();
    // Only async-signal-safe calls between fork and exec.
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out_fd < 0 || err_fd < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0 || chdir(cwd.c_str()) != 0) {
        _exit(127);
      }
      execve(exe_.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    return true;
  }

  pid_t Pid() const { return pid_; }

  // The exit status once the program has ended within `limit` (-1: killed
  // by a signal); nothing while it still runs.
  std::optional<int> WaitExit(std::chrono::milliseconds limit) {
    WaitUntil([&] { return Reap(); }, limit);
    return status_;
  }
  void Kill() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      status_ = -1;
    }
  }
  std::string Stderr() const { return ReadFile(err_path_); }

  // The processor time the running program has used so far, over all its
  // threads (user and system, from /proc/<pid>/stat); nothing once it ended.
  std::optional<std::chrono::milliseconds> CpuTime() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold spaces: count from its end.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::vector<std::string> f;
    for (std::string s; fields >> s;) f.push_back(s);
    // After the name: state (field 3) ... utime (14), stime (15).
    if (f.size() < 13) return std::nullopt;
    const long ticks = std::stol(f[11]) + std::stol(f[12]);
    return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
  }

 private:
  bool Reap() {
    if (status_) return true;
    int wstatus = 0;
    if (waitpid(pid_, &wstatus, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return true;
  }

  std::string exe_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  fs::path out_path_, err_path_;
};

struct Point {
  int x = 0, y = 0;
};

// One tool run; its output, or a test failure.
inline std::string Tool(const std::vector<std::string>& argv) {
  ProcessResult got = RunProcess(argv, WithLimit(kToolLimit));
  std::string line;
  for (const auto& a : argv) line += a + " ";
  EXPECT_EQ(got.exit_code, 0) << line << (got.timed_out ? "(timed out) " : "") << got.err;
  return got.out;
}

inline std::string Xdo(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return Tool(argv);
}

// The program's main window on the test's X server. Positions are in window
// coordinates; without a window manager the window sits at the screen's
// top-left corner, but the offset is read rather than assumed.
class MainWindowDriver {
 public:
  // Waits (bounded) for the window titled `title` to be mapped; with `pid`,
  // only a window of that process. A program that just exited can leave its
  // window mapped until the server has read the end of its connection, and
  // a program started again right after would otherwise find that one.
  bool Find(const std::string& title, pid_t pid = 0) {
    std::vector<std::string> argv{"xdotool", "search", "--sync", "--onlyvisible"};
    if (pid > 0) argv.insert(argv.end(), {"--all", "--pid", std::to_string(pid)});
    argv.insert(argv.end(), {"--name", "^" + title + "$"});
    ProcessResult got = RunProcess(argv, WithLimit(kStateWait));
    std::istringstream lines(got.out);
    if (got.exit_code != 0 || !(lines >> id_)) return false;
    std::istringstream shell(Xdo({"getwindowgeometry", "--shell", id_}));
    for (std::string line; std::getline(shell, line);) {
      const auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq);
      const int value = std::atoi(line.c_str() + eq + 1);
      if (key == "X") origin_.x = value;
      if (key == "Y") origin_.y = value;
      if (key == "WIDTH") size_.x = value;
      if (key == "HEIGHT") size_.y = value;
    }
    return true;
  }

  const std::string& Id() const { return id_; }
  Point Origin() const { return origin_; }
  Point Size() const { return size_; }

  // The pointer is moved for real (XTEST, as a mouse does). --sync waits
  // for the pointer to arrive, and for ever when it is there already.
  void MoveTo(Point p) {
    if (pointer_ && pointer_->x == p.x && pointer_->y == p.y) return;
    Xdo({"mousemove", "--window", id_, "--sync", std::to_string(p.x), std::to_string(p.y)});
    pointer_ = p;
  }
  void Click(Point p) {
    MoveTo(p);
    Xdo({"click", "1"});
  }

 private:
  std::string id_;
  Point origin_, size_;
  std::optional<Point> pointer_;
};

// The whole screen as an image; empty when it cannot be taken.
inline adapters::Image Screenshot(const fs::path& png) {
  ProcessResult got = RunProcess({"import", "-window", "root", png.string()}, WithLimit(kToolLimit));
  if (got.exit_code != 0) return {};
  const std::string bytes = ReadFile(png);
  adapters::ImageAdapter images;
  std::optional<adapters::Image> image =
      images.Decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return image ? *image : adapters::Image();
}

// The smallest rectangle holding every pixel of [from, to) of `shot` for
// which `is` holds; nothing when none does.
struct Box {
  Point min, max;  // max excluded
  Point Centre() const { return Point{(min.x + max.x) / 2, (min.y + max.y) / 2}; }
  int Width() const { return max.x - min.x; }
  int Height() const { return max.y - min.y; }
};
inline std::optional<Box> Bounds(const adapters::Image& shot, Point from, Point to,
                                 const std::function<bool(const std::uint8_t*)>& is) {
  std::optional<Box> box;
  for (int y = std::max(0, from.y); y < std::min(shot.Height, to.y); ++y) {
    for (int x = std::max(0, from.x); x < std::min(shot.Width, to.x); ++x) {
      if (!is(shot.At(x, y))) continue;
      if (!box) box = Box{Point{x, y}, Point{x + 1, y + 1}};
      box->min = Point{std::min(box->min.x, x), std::min(box->min.y, y)};
      box->max = Point{std::max(box->max.x, x + 1), std::max(box->max.y, y + 1)};
    }
  }
  return box;
}

// How many pixels of the rectangle [from, to) of `shot` `is` holds for.
inline int CountPixels(const adapters::Image& shot, Point from, Point to,
                       const std::function<bool(const std::uint8_t*)>& is) {
  int n = 0;
  for (int y = std::max(0, from.y); y < std::min(shot.Height, to.y); ++y) {
    for (int x = std::max(0, from.x); x < std::min(shot.Width, to.x); ++x) n += is(shot.At(x, y)) ? 1 : 0;
  }
  return n;
}

// A JPEG of one colour; its size keeps its bytes (and hash) its own.
inline void WritePhoto(const fs::path& path, int w, int h, const std::uint8_t (&rgb)[3]) {
  adapters::Image image(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = image.At(x, y);
      p[0] = rgb[0], p[1] = rgb[1], p[2] = rgb[2], p[3] = 255;
    }
  }
  fs::create_directories(path.parent_path());
  Bytes jpeg = Encode(image, "jpeg");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
}

// A test of the program's window: a run folder with the program's HOME and
// database, the program, and the re-run of the test under an X server of its
// own. A failing test prints the program's error output and log and keeps a
// screenshot.
class ProgramWindowTest : public ::testing::Test {
 protected:
  // `screen` is the X screen the test runs on ("WIDTHxHEIGHTxDEPTH"); `tools`
  // the programs it drives the window with, skipped without them.
  ProgramWindowTest(std::string screen, std::vector<std::string> tools)
      : screen_(std::move(screen)), tools_(std::move(tools)) {}

  void SetUp() override {
    if (!UnderXvfb()) return;  // the test runs again under its own X server
    run_ = std::make_unique<RunFolder>();
    ASSERT_FALSE(run_->path().empty()) << "no run folder";
    home_ = run_->path() / "home";
    db_ = home_ / ".hollvane/hollvane.db";
    fs::create_directories(db_.parent_path());
  }

  void TearDown() override {
    if (!run_ || !HasFailure()) return;
    const fs::path shot = run_->path() / "failure.png";
    if (!Screenshot(shot).Empty()) std::cerr << "screenshot of the failure: " << shot << "\n";
    std::cerr << "program stderr:\n" << program_.Stderr() << "\nprogram log:\n"
              << ReadFile(home_ / ".hollvane/logs/hollvane.log") << "\n";
  }

  // True under the test's own X server; otherwise runs this test again
  // under one (or skips it) and answers false.
  bool OnOwnDisplay() {
    if (UnderXvfb()) return true;
    RerunOnOwnDisplay();
    return false;
  }

  // Takes screenshots (kept as `name`.png) until `drawn` holds for one;
  // that one, or nothing at the limit.
  std::optional<adapters::Image> WaitForScreen(const std::string& name,
                                               const std::function<bool(const adapters::Image&)>& drawn,
                                               std::chrono::milliseconds limit = kStateWait) {
    adapters::Image shot;
    const bool seen = WaitUntil(
        [&] {
          shot = Screenshot(run_->path() / (name + ".png"));
          return !shot.Empty() && drawn(shot);
        },
        limit);
    if (!seen) return std::nullopt;
    return shot;
  }

  std::optional<std::string> Query(const std::string& sql) const { return QueryText(db_, sql); }

  // One run of the program that migrates and scans the database, then ends.
  void ScanAndExit() {
    Program once;
    ASSERT_TRUE(once.Start({"-db", db_.string(), "-scan-and-exit"}, home_, run_->path()));
    std::optional<int> status = once.WaitExit(kStateWait);
    ASSERT_TRUE(status.has_value()) << "the program did not end after its scan";
    ASSERT_EQ(*status, 0) << once.Stderr();
  }

  // The folder recorded as an album, as adding it in the window would, and
  // scanned: a first run makes the database, a second scans the album.
  void RecordScannedAlbum(const fs::path& folder, const std::string& title) {
    ScanAndExit();
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    ASSERT_TRUE(ExecSql(db_, "INSERT INTO albums (path, title, dir_device, dir_inode, created_at) VALUES ('" +
                                 folder.string() + "', '" + title + "', " + std::to_string(st.st_dev) + ", " +
                                 std::to_string(st.st_ino) + ", '2024-01-01T00:00:00Z')"));
    ScanAndExit();
  }

  std::unique_ptr<RunFolder> run_;
  fs::path home_, db_;
  Program program_;

 private:
  void RerunOnOwnDisplay() {
    for (const std::string& tool : tools_) {
      if (!Installed(tool)) GTEST_SKIP() << tool << " (Debian packages xdotool, imagemagick, x11-utils) is needed to "
                                                    "drive and photograph the window";
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    RerunUnderXvfb(std::string(info->test_suite_name()) + "." + info->name(), screen_);
  }

  const std::string screen_;
  const std::vector<std::string> tools_;
};

}  // namespace hollvane::testing::program_window
