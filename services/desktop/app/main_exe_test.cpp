// Runs the built executable the way a user does, in a private home folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/build_stamp.h"
#include "services/desktop/app/run.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace hollvane::app {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out, err;
};

// Starts the program with an argument vector (no shell in between) and a
// minimal environment whose HOME is `home`.
Outcome RunProgram(const std::vector<std::string>& args, const std::string& home, const fs::path& scratch) {
  std::string exe = std::string(HOLLVANE_BINARY_DIR) + "/hollvane";
  std::vector<char*> argv{exe.data()};
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string home_var = "HOME=" + home;
  std::string path_var = "PATH=/usr/bin:/bin";
  std::string lang_var = "LANG=C";
  std::vector<char*> envp{home_var.data(), path_var.data(), lang_var.data(), nullptr};
  if (home.empty()) envp.erase(envp.begin());

  std::string out_path = (scratch / "stdout").string();
  std::string err_path = (scratch / "stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, scratch.c_str());
  pid_t pid = 0;
  Outcome got;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return got;
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  got.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  got.out = testing::ReadFile(out_path);
  got.err = testing::ReadFile(err_path);
  return got;
}

class Executable : public ::testing::Test {
 protected:
  Outcome Run(const std::vector<std::string>& args) { return RunProgram(args, home_.str(), scratch_.path()); }
  testing::TempDir home_;
  testing::TempDir scratch_;  // working folder and captured output
};

TEST_F(Executable, VersionAndEnvironmentAnswerAndCreateNothing) {
  Outcome version = Run({"-version", "-environment"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out.find('\n'), version.out.size() - 1) << version.out;
  EXPECT_EQ(version.out, std::string(core::Version) + " " + core::RunBuild() + " " + core::RunCommit() + " " +
                             ToolchainVersion() + "\n");

  Outcome env = Run({"--environment"});
  ASSERT_EQ(env.status, 0) << env.err;
  nlohmann::json doc = nlohmann::json::parse(env.out);
  EXPECT_EQ(doc["database"], home_.str() + "/.hollvane/hollvane.db");
  EXPECT_EQ(doc["mode"], "release");
  EXPECT_TRUE(fs::is_empty(home_.path())) << "no folder for -version or -environment";
}

TEST_F(Executable, OddDatabaseNamesAreOnlyData) {
  // Shell syntax in the value must never run: it is one argument, printed back.
  std::string odd = scratch_.str() + "/x; touch pwned $(touch pwned2) `touch pwned3`.db";
  Outcome env = Run({"-environment", "-db=" + odd});
  ASSERT_EQ(env.status, 0) << env.err;
  EXPECT_EQ(nlohmann::json::parse(env.out)["database"], odd);
  for (const char* f : {"pwned", "pwned2", "pwned3"}) EXPECT_FALSE(fs::exists(scratch_.path() / f)) << f;
}

TEST_F(Executable, ExitStatuses) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_start;
  };
  const Case cases[] = {
      {{"-bogus"}, 2, "flag provided but not defined: -bogus\nUsage of hollvane:\n"},
      {{"-db"}, 2, "flag needs an argument: -db\n"},
      {{"-h"}, 0, "Usage of hollvane:\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Outcome got = Run(c.args);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.err.rfind(c.err_start, 0), 0u) << got.err;
    EXPECT_EQ(got.out, "");
  }
  Outcome no_home = RunProgram({}, "", scratch_.path());
  EXPECT_EQ(no_home.status, 1);
  EXPECT_EQ(no_home.err, "$HOME is not defined\n");
}

TEST_F(Executable, PlainRunPreparesTheDefaultFolder) {
  Outcome got = Run({});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_TRUE(fs::is_directory(home_.path() / ".hollvane"));
  EXPECT_FALSE(fs::exists(home_.path() / ".hollvane/hollvane.db")) << "no database is opened yet";
  Outcome given = Run({"-db", home_.str() + "/elsewhere/x.db"});
  EXPECT_EQ(given.status, 0) << given.err;
  EXPECT_FALSE(fs::exists(home_.path() / "elsewhere")) << "the folder of a -db path is never created";
}

}  // namespace
}  // namespace hollvane::app
