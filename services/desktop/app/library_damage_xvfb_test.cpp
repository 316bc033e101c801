// A library database whose header the engine cannot read, seen from outside
// the real program under an X server of the test's own: the window opens on
// the damage screen, whose Quit ends the run with the damage's words, and
// the file keeps every byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "services/desktop/app/window.h"
#include "services/desktop/shared/ui/palette.h"
#include "testing/program_window.h"
#include "testing/temp_dir.h"

namespace hollvane::app {
namespace {

namespace fs = std::filesystem;
namespace pw = testing::program_window;

constexpr const char* kDamageScreen = "1280x800x24";
// The damage screen's box, centred in the window.
constexpr int kDamageBoxWidth = 560;

bool IsDamageAccent(const std::uint8_t* p) {
  return p[0] == ui::ColorAccent.r && p[1] == ui::ColorAccent.g && p[2] == ui::ColorAccent.b;
}
// The finding's line, drawn in the error colour (its glyphs' cores).
bool IsDamageError(const std::uint8_t* p) { return p[0] > 200 && p[1] < 110 && p[2] < 110; }

void ZeroFrom(const fs::path& file, size_t bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const std::string zeros(bytes, '\0');
  ASSERT_EQ(::pwrite(fd, zeros.data(), zeros.size(), 0), static_cast<ssize_t>(bytes));
  ::close(fd);
}

class UnreadableLibraryWindow : public pw::ProgramWindowTest {
 protected:
  UnreadableLibraryWindow() : pw::ProgramWindowTest(kDamageScreen, {"xdotool", "import"}) {}
};

TEST_F(UnreadableLibraryWindow, ShowsTheDamageScreenWhoseQuitEndsTheRunWithTheSameWords) {
  if (!OnOwnDisplay()) return;
  ScanAndExit();
  if (HasFatalFailure()) return;
  const fs::path sound = run_->path() / "sound.db";
  fs::copy_file(db_, sound);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    std::vector<std::string> env;
  };
  const Case cases[] = {
      {"a zeroed header", [](const fs::path& p) { ZeroFrom(p, 100); }, {}},
      {"a zeroed first page", [](const fs::path& p) { ZeroFrom(p, 4096); }, {"LANGUAGE=ru"}},
      {"a file cut short", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 2); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_.string() + suffix);
    fs::copy_file(sound, db_);
    c.damage(db_);
    if (HasFatalFailure()) return;
    const std::string before = testing::ReadFile(db_);

    // The pointer rests away from where Quit will be, so that it is drawn unhovered.
    pw::Xdo({"mousemove", "0", "0"});
    ASSERT_TRUE(program_.Start({"-db", db_.string()}, home_, run_->path(), c.env));
    pw::MainWindowDriver window;
    ASSERT_TRUE(window.Find(kWindowTitle, program_.Pid())) << "no window titled " << kWindowTitle << " appeared";
    const int left = (window.Size().x - kDamageBoxWidth) / 2;
    const pw::Point from{window.Origin().x + left, window.Origin().y};
    const pw::Point to{from.x + kDamageBoxWidth, window.Origin().y + window.Size().y};
    std::optional<pw::Box> quit;
    const auto shown = WaitForScreen(std::string("damage ") + c.name, [&](const adapters::Image& s) {
      quit = pw::Bounds(s, from, to, IsDamageAccent);
      const std::optional<pw::Box> finding = pw::Bounds(s, from, to, IsDamageError);
      return quit && finding && finding->max.y <= quit->min.y && quit->Width() > 20;
    });
    ASSERT_TRUE(shown) << "the damage screen did not open";
    pw::Xdo({"mousemove", "--sync", std::to_string(quit->Centre().x), std::to_string(quit->Centre().y)});
    pw::Xdo({"click", "1"});
    const std::optional<int> status = program_.WaitExit(pw::kStateWait);
    ASSERT_TRUE(status) << "Quit did not end the program";
    EXPECT_EQ(*status, 1);
    // The run's last words, after whatever the log wrote before them.
    const std::string err = program_.Stderr();
    const size_t last = err.size() < 2 ? 0 : err.rfind('\n', err.size() - 2);
    const std::string said = err.substr(last == std::string::npos ? 0 : last + 1);
    EXPECT_EQ(said.rfind("the library database " + db_.string() + " is damaged (", 0), 0u) << err;
    EXPECT_NE(said.find("put a backup copy of the library database in its place"), std::string::npos) << err;
    EXPECT_TRUE(testing::ReadFile(db_) == before) << "the damaged library was written";
    EXPECT_FALSE(fs::exists(db_.string() + "-wal") && fs::file_size(db_.string() + "-wal") > 0);
  }
}

}  // namespace
}  // namespace hollvane::app
