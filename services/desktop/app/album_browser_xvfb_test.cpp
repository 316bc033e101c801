// The real program under an X server of its own, driven through the pointer
// the way a user drives it (xdotool), its outcome read back from the
// database and the disk.
//
// The window is drawn with Dear ImGui and has no accessibility tree, so the
// places to point at come from the layout's constants; every wait is for a
// state (a window, a database row, a file) with a time limit, never a sleep.
// A failing run keeps its folder (home, database, log, screenshots) and
// prints where it is.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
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
#include "services/desktop/app/window.h"
#include "services/desktop/shared/ui/palette.h"
#include "testing/image_fixtures.h"
#include "testing/spawn_process.h"
#include "testing/temp_dir.h"
#include "testing/ui_xvfb.h"

// Last: its macros (Bool, Status, None, ...) would change the names above.
#include <X11/Xlib.h>

namespace hollvane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Larger than the window's minimum size, so the window opens at its own size.
constexpr const char* kScreen = "1600x1000x24";
// The limit of every awaited state; a healthy run needs a small part of it.
constexpr auto kStateWait = 30s;
constexpr auto kToolLimit = 15s;

testing::ProcessOptions WithLimit(std::chrono::milliseconds limit) {
  testing::ProcessOptions options;
  options.timeout = limit;
  return options;
}

bool Installed(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

// Polls `done` until it holds or `limit` passes; false at the limit.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kStateWait) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// The first column of the first row of `sql`, read through a read-only
// connection of its own; nothing while the file or the table is not there yet.
std::optional<std::string> QueryText(const fs::path& db_path, const std::string& sql) {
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
  ~Program() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool Start(const std::vector<std::string>& args, const fs::path& home, const fs::path& out_dir) {
    exe_ = std::string(HOLLVANE_BINARY_DIR) + "/hollvane";
    std::vector<std::string> argv_text{exe_};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text{"HOME=" + home.string(), "PATH=/usr/bin:/bin", "LANG=C"};
    for (const char* name : {"DISPLAY", "XAUTHORITY"}) {
      if (const char* v = std::getenv(name)) env_text.push_back(std::string(name) + "=" + v);
    }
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

  // The exit status once the program has ended within `limit` (-1: killed
  // by a signal); nothing while it still runs.
  std::optional<int> WaitExit(std::chrono::milliseconds limit) {
    WaitUntil([&] { return Reap(); }, limit);
    return status_;
  }
  bool Running() { return pid_ > 0 && !Reap(); }
  std::string Stderr() const { return testing::ReadFile(err_path_); }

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

// One xdotool command; its output, or a test failure.
std::string Xdo(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  testing::ProcessResult got = testing::RunProcess(argv, WithLimit(kToolLimit));
  std::string line;
  for (const auto& a : argv) line += a + " ";
  EXPECT_EQ(got.exit_code, 0) << line << (got.timed_out ? "(timed out) " : "") << got.err;
  return got.out;
}

// Asks the window to close as a window manager does when its close button
// is pressed: a WM_DELETE_WINDOW message. (xdotool's windowclose destroys
// the window under the program instead, which X reports as a fatal error.)
// libX11 is loaded here rather than linked, as only this test speaks to X.
bool AskWindowToClose(unsigned long window) {
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (x11 == nullptr) return false;
  auto open_display = reinterpret_cast<Display* (*)(const char*)>(dlsym(x11, "XOpenDisplay"));
  auto intern_atom = reinterpret_cast<Atom (*)(Display*, const char*, Bool)>(dlsym(x11, "XInternAtom"));
  auto send_event = reinterpret_cast<Status (*)(Display*, Window, Bool, long, XEvent*)>(dlsym(x11, "XSendEvent"));
  auto sync = reinterpret_cast<int (*)(Display*, Bool)>(dlsym(x11, "XSync"));
  auto close_display = reinterpret_cast<int (*)(Display*)>(dlsym(x11, "XCloseDisplay"));
  bool sent = false;
  if (open_display && intern_atom && send_event && sync && close_display) {
    if (Display* display = open_display(nullptr)) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = intern_atom(display, "WM_PROTOCOLS", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(intern_atom(display, "WM_DELETE_WINDOW", False));
      event.xclient.data.l[1] = CurrentTime;
      sent = send_event(display, window, False, NoEventMask, &event) != 0;
      sync(display, False);
      close_display(display);
    }
  }
  dlclose(x11);
  return sent;
}

// The program's main window on the test's X server. Positions are in window
// coordinates; without a window manager the window sits at the screen's
// top-left corner, but the offset is read rather than assumed.
class MainWindowDriver {
 public:
  // Waits (bounded) for the window titled "Hollvane" to be mapped.
  bool Find() {
    std::vector<std::string> argv{"xdotool", "search", "--sync", "--onlyvisible", "--name",
                                  std::string("^") + kWindowTitle + "$"};
    testing::ProcessResult got = testing::RunProcess(argv, WithLimit(kStateWait));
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

  // The pointer is moved for real (XTEST, as a mouse does), so the program
  // sees the motion and its later button events at the same place.
  void MoveTo(Point p) { Xdo({"mousemove", "--window", id_, "--sync", Str(p.x), Str(p.y)}); }
  void Click(Point p) {
    MoveTo(p);
    Xdo({"click", "1"});
  }
  // Presses at `from`, moves in small steps to `to`, rests there and releases.
  void Drag(Point from, Point to) {
    MoveTo(from);
    Xdo({"mousedown", "1"});
    const int steps = 12;
    for (int i = 1; i <= steps; ++i) {
      MoveTo(Point{from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps});
    }
    // A hover over the target for a few frames, as a hand would.
    MoveTo(Point{to.x + 2, to.y});
    MoveTo(to);
    Xdo({"mouseup", "1"});
  }

  bool AskToClose() { return AskWindowToClose(std::strtoul(id_.c_str(), nullptr, 10)); }

 private:
  static std::string Str(int v) { return std::to_string(v); }

  std::string id_;
  Point origin_, size_;
};

// The whole screen as an image; empty when it cannot be taken.
adapters::Image Screenshot(const fs::path& png) {
  testing::ProcessResult got =
      testing::RunProcess({"import", "-window", "root", png.string()}, WithLimit(kToolLimit));
  if (got.exit_code != 0) return {};
  const std::string bytes = testing::ReadFile(png);
  adapters::ImageAdapter images;
  std::optional<adapters::Image> image =
      images.Decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  return image ? *image : adapters::Image();
}

// How many pixels of the rectangle [from, to) of `shot` are `colour`-ish.
int CountPixels(const adapters::Image& shot, Point from, Point to, const std::function<bool(const std::uint8_t*)>& is) {
  int n = 0;
  for (int y = std::max(0, from.y); y < std::min(shot.Height, to.y); ++y) {
    for (int x = std::max(0, from.x); x < std::min(shot.Width, to.x); ++x) n += is(shot.At(x, y)) ? 1 : 0;
  }
  return n;
}

class AlbumBrowserWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::UnderXvfb()) return;  // the test runs again under its own X server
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
              << testing::ReadFile(home_ / ".hollvane/logs/hollvane.log") << "\n";
  }

  // True under the test's own X server; otherwise runs this test again
  // under one (or skips it) and answers false.
  bool OnOwnDisplay() {
    if (testing::UnderXvfb()) return true;
    RerunOnOwnDisplay();
    return false;
  }

  // Starts the program on the test's database and finds its window.
  void Launch() {
    ASSERT_TRUE(program_.Start({"-db", db_.string()}, home_, run_->path()));
    ASSERT_TRUE(window_.Find()) << "no window titled " << kWindowTitle << " appeared";
  }

  // Screenshots until `drawn` holds for one (bounded); the last one taken.
  adapters::Image WaitForScreen(const std::string& name, const std::function<bool(const adapters::Image&)>& drawn) {
    adapters::Image shot;
    WaitUntil([&] {
      shot = Screenshot(run_->path() / (name + ".png"));
      return !shot.Empty() && drawn(shot);
    });
    return shot;
  }

  // Closes the window as a user does and expects a clean end.
  void CloseAndExpectCleanExit() {
    ASSERT_TRUE(window_.AskToClose()) << "could not send the close request";
    std::optional<int> status = program_.WaitExit(kStateWait);
    ASSERT_TRUE(status.has_value()) << "the program kept running after its window was closed";
    EXPECT_EQ(*status, 0) << program_.Stderr();
  }

  std::optional<std::string> Query(const std::string& sql) const { return QueryText(db_, sql); }

  // Pixels of the window's area in `shot` for which `is` holds.
  int CountInWindow(const adapters::Image& shot, Point from, Point to,
                    const std::function<bool(const std::uint8_t*)>& is) const {
    const Point o = window_.Origin();
    return CountPixels(shot, Point{o.x + from.x, o.y + from.y}, Point{o.x + to.x, o.y + to.y}, is);
  }

  std::unique_ptr<RunFolder> run_;
  fs::path home_, db_;
  Program program_;
  MainWindowDriver window_;

 private:
  void RerunOnOwnDisplay() {
    if (!Installed("xdotool") || !Installed("import")) {
      GTEST_SKIP() << "xdotool and ImageMagick's import (Debian packages xdotool, imagemagick) are needed to "
                      "drive and photograph the window";
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    testing::RerunUnderXvfb(std::string(info->test_suite_name()) + "." + info->name(), kScreen);
  }
};

bool IsBackground(const std::uint8_t* p) {
  const ui::Rgba bg = ui::ColorBackground;
  return p[0] == bg.r && p[1] == bg.g && p[2] == bg.b;
}

TEST_F(AlbumBrowserWindow, OpensAtItsSizeAndClosesCleanly) {
  if (!OnOwnDisplay()) return;
  Launch();
  EXPECT_EQ(window_.Size().x, kWindowWidth);
  EXPECT_EQ(window_.Size().y, kWindowHeight);
  // The guest library is prepared by itself: the database is migrated.
  EXPECT_TRUE(WaitUntil([&] { return Query("SELECT count(*) FROM albums").has_value(); })) << "no albums table";
  const Point size = window_.Size();
  const int area = size.x * size.y;
  adapters::Image shot = WaitForScreen("open", [&](const adapters::Image& s) {
    return CountInWindow(s, Point{0, 0}, size, IsBackground) > area / 2;
  });
  EXPECT_GT(CountInWindow(shot, Point{0, 0}, size, IsBackground), area / 2)
      << "the window is drawn on its background colour";
  CloseAndExpectCleanExit();
}

}  // namespace
}  // namespace hollvane::app
