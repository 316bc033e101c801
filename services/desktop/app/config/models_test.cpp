/*
 * Checks the path building on fixed strings, then on the running test binary, and last on a second
 * process of the same binary started through a symbolic link. In that second process a constant
 * set up before main sees an environment variable, writes the located paths to a file and exits,
 * so no test runs there. The parent waits for it and compares the file with its own resolved
 * folder.
 */
#include "services/desktop/app/config/models.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "testing/temp_dir.h"

extern char** environ;

namespace hollvane::config {
namespace {

namespace fs = std::filesystem;

// When the test program is started with this variable set, it only writes
// what LocateModels gives into the named file and exits: the test below
// starts itself through a symbolic link that way.
constexpr const char* kChildOutput = "HOLLVANE_LOCATE_MODELS_OUT";

// Runs during static initialisation, before main can start gtest; otherwise the child would run
// the tests and spawn itself again.
[[maybe_unused]] const bool kChild = [] {
  const char* out = std::getenv(kChildOutput);
  if (out == nullptr) return false;
  auto loc = LocateModels();
  // The temporary stream is closed at the end of this statement. That has to happen before _Exit,
  // which runs no destructors and so would lose buffered text.
  std::ofstream(out) << (loc.ok() ? loc->ModelsDir + "\n" + loc->LibPath + "\n" : "error " + loc.error().Message());
  std::_Exit(0);
}();

TEST(LocateModelsTest, BesideTheExecutable) {
  const models::FaceModelTable table = models::BuiltInFaceModelTable();
  auto loc = LocateModelsBeside("/opt/app/bin/program", table);
  ASSERT_TRUE(loc.ok()) << loc.error().Message();
  EXPECT_EQ(loc->ModelsDir, "/opt/app/bin/models");
  EXPECT_EQ(loc->LibPath, "/opt/app/bin/libonnxruntime.so.1.30.0");

  auto root = LocateModelsBeside("/program", table);
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(root->ModelsDir, "/models");

  EXPECT_FALSE(LocateModelsBeside("", table).ok());
  EXPECT_FALSE(LocateModelsBeside("program", table).ok());
}

TEST(LocateModelsTest, PlatformWithoutPinnedRuntime) {
  models::FaceModelTable table = models::BuiltInFaceModelTable();
  // Platform is the key of the lookup, while Os and Arch only fill the message, so the three are
  // set to agree.
  table.Platform = "linux/riscv64";
  table.Os = "linux";
  table.Arch = "riscv64";
  auto loc = LocateModelsBeside("/opt/app/bin/program", table);
  ASSERT_FALSE(loc.ok());
  EXPECT_EQ(loc.error().Message(), "no pinned onnx runtime library for linux/riscv64");
}

TEST(LocateModelsTest, ThisProcess) {
  auto exe = ExecutablePath();
  ASSERT_TRUE(exe.ok()) << exe.error().Message();
  EXPECT_EQ(fs::path(*exe), fs::canonical("/proc/self/exe"));
  auto loc = LocateModels();
  ASSERT_TRUE(loc.ok()) << loc.error().Message();
  EXPECT_EQ(fs::path(loc->ModelsDir), fs::path(*exe).parent_path() / "models");
}

TEST(LocateModelsTest, StartedThroughASymbolicLinkFindsTheRealFolder) {
  hollvane::testing::TempDir dir;
  const fs::path exe = fs::canonical("/proc/self/exe");
  const fs::path link = dir.path() / "link-to-tests";
  fs::create_symlink(exe, link);
  const fs::path out = dir.path() / "located.txt";

  const std::string var = std::string(kChildOutput) + "=" + out.string();
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  // The list holds a pointer into var, so var must stay alive and unchanged until the spawn; the
  // null after it ends the list.
  env.push_back(const_cast<char*>(var.c_str()));
  env.push_back(nullptr);
  std::string arg0 = link.string();
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, link.c_str(), nullptr, nullptr, argv, env.data()), 0);
  int status = 0;
  // The file can be read only after the child has ended, and the exit status tells a normal end
  // from a crash.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const std::string want = (exe.parent_path() / "models").string() + "\n" +
                           (exe.parent_path() / "libonnxruntime.so.1.30.0").string() + "\n";
  EXPECT_EQ(hollvane::testing::ReadFile(out), want);
}

}  // namespace
}  // namespace hollvane::config
