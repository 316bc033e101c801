/*
 * Checks the stamp at both ends: the rules that choose the run's commit and build label, and the
 * CMake script that writes the stamp header. The rules are called directly with made-up revisions.
 * The script tests run cmake as a child process against a throwaway git repository, then search
 * the written header as text, so they need cmake and git on the machine. None of them changes the
 * stamp compiled into this test program.
 */
#include "core/build_stamp.h"

#include <gtest/gtest.h>

#include "core/data/models/app_version.h"
#include "core/lib/time.h"
#include "testing/spawn_process.h"
#include "testing/temp_dir.h"

namespace hollvane::core {
namespace {

using hollvane::testing::ProcessResult;
using hollvane::testing::ReadFile;
using hollvane::testing::RunProcess;
using hollvane::testing::TempDir;

TEST(BuildStamp, RunCommitAndRunBuildPreferTheReleaseStamp) {
  const std::optional<VcsInfo> none;
  const std::optional<VcsInfo> clean = VcsInfo{"0123456789abcdef0123", "2024-01-02T03:04:05Z", false};
  const std::optional<VcsInfo> dirty = VcsInfo{"0123456789abcdef0123", "2024-01-02T03:04:05Z", true};
  // Shorter than the eight characters that are kept, so the whole of it must come through.
  const std::optional<VcsInfo> short_rev = VcsInfo{"abc", "", true};
  // Present but without a revision: it must count as no revision at all, and its modified flag
  // must not turn "dev" into "dev+dirty".
  const std::optional<VcsInfo> no_rev = VcsInfo{"", "", true};
  struct Case {
    const char* name;
    std::string_view build;
    // A reference to one of the optionals above, which therefore have to outlive the table.
    const std::optional<VcsInfo>& vcs;
    std::string want;
  };
  const Case cases[] = {
      {"release stamp wins over revision", "236", dirty, "236"},
      {"dev with clean revision", "dev", clean, "01234567"},
      {"dev with dirty revision", "dev", dirty, "01234567+dirty"},
      {"dev with a short revision", "dev", short_rev, "abc+dirty"},
      {"dev with an empty revision", "dev", no_rev, "dev"},
      {"dev without vcs", "dev", none, "dev"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunBuild(c.build, c.vcs), c.want);
  }
  // The dirty sources leave no mark here: unlike RunBuild, RunCommit never adds "+dirty".
  EXPECT_EQ(RunCommit("deadbeef", dirty), "deadbeef");
  EXPECT_EQ(RunCommit("", clean), "01234567");
  EXPECT_EQ(RunCommit("", short_rev), "abc");
  EXPECT_EQ(RunCommit("", no_rev), "");
  EXPECT_EQ(RunCommit("", none), "");
}

TEST(BuildStamp, CompiledStampParses) {
  // The static_assert beside Version uses IsAppVersionText; this makes sure that the parser
  // accepts the same text.
  EXPECT_TRUE(models::ParseAppVersion(Version).ok()) << Version;
  EXPECT_FALSE(Build.empty());
}

// Runs the build's stamp step the way the build does, against `source_dir`.
class StampScript : public ::testing::Test {
 protected:
  ProcessResult Stamp(const std::string& source_dir, const std::string& version, const std::string& build = "dev",
                      const std::string& commit = "") {
    // The -D definitions have to stand before -P, since cmake reads them in order and runs the
    // script with those already set.
    return RunProcess({"cmake", "-DSOURCE_DIR=" + source_dir, "-DOUT=" + header_.string(), "-DVERSION=" + version,
                       "-DBUILD=" + build, "-DCOMMIT=" + commit, "-P",
                       std::string(HOLLVANE_SOURCE_DIR) + "/cmake/build_stamp.cmake"});
  }
  std::string Header() const { return ReadFile(header_); }

  void Git(const std::vector<std::string>& args) {
    // The identity is given on the command line so that commits work on a machine where git has
    // none configured.
    std::vector<std::string> argv = {"git", "-C", repo_.str(), "-c", "user.name=t", "-c", "user.email=t@example.com"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult r = RunProcess(argv);
    // ASSERT_EQ returns from this helper alone and needs it to be void; the calling test goes on
    // after a failure.
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  void MakeRepo() {
    Git({"init", "-q"});
    repo_.Write("a.txt", "a\n");
    Git({"add", "a.txt"});
    Git({"commit", "-q", "-m", "first"});
  }
  std::string Head() {
    ProcessResult r = RunProcess({"git", "-C", repo_.str(), "rev-parse", "HEAD"});
    // Keeps the 40 hex digits of a SHA-1 hash and drops the newline that git prints after them.
    return r.out.substr(0, 40);
  }

  TempDir out_;
  TempDir repo_;
  // Initialised from out_, so it must stay declared after it. It lies outside repo_, so writing
  // the header can't make the sources look changed.
  std::filesystem::path header_ = out_.path() / "build_stamp.h";
};

TEST_F(StampScript, AVersionThatIsNotXYZStopsTheBuild) {
  MakeRepo();
  for (const char* bad : {"01.2.3", "1.2", "v1.2.3", "1.2.3-rc1", "1234567890.0.0"}) {
    SCOPED_TRACE(bad);
    ProcessResult r = Stamp(repo_.str(), bad);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find(std::string("version \"") + bad + "\""), std::string::npos) << r.err;
    // Each test has a fresh out_, so a header found here could only come from one of these refused
    // runs.
    EXPECT_FALSE(std::filesystem::exists(header_));
  }
}

TEST_F(StampScript, ABadVersionTagStopsTheBuildToo) {
  MakeRepo();
  Git({"tag", "v1.02.0"});
  // The empty version makes the script turn to the tag, whose middle part "02" has a leading zero.
  ProcessResult r = Stamp(repo_.str(), "");
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("version \"1.02.0\" (from the tag v1.02.0) is not X.Y.Z"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(header_));
}

TEST_F(StampScript, LabelsThatWouldBreakTheHeaderAreRefused) {
  MakeRepo();
  // The quote would end the string literal in the header and let the rest of the label be read as
  // code.
  EXPECT_NE(Stamp(repo_.str(), "1.2.3", "2\"; int x; //").exit_code, 0);
  EXPECT_NE(Stamp(repo_.str(), "1.2.3", "dev", "abc def").exit_code, 0);
  EXPECT_FALSE(std::filesystem::exists(header_));
}

TEST_F(StampScript, VersionComesFromTheCacheThenTheTagThenDevelopment) {
  MakeRepo();
  ProcessResult r = Stamp(repo_.str(), "");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(Header().find("kVersion[] = \"0.0.0\""), std::string::npos) << Header();

  // Both version tags sit on the same commit. As text "v2.10.0" sorts before "v2.3.4", so
  // expecting 2.10.0 shows that the parts are compared as numbers; "release-notes" must not be
  // taken for a version.
  Git({"tag", "v2.3.4"});
  Git({"tag", "v2.10.0"});
  Git({"tag", "release-notes"});
  ASSERT_EQ(Stamp(repo_.str(), "").exit_code, 0);
  EXPECT_NE(Header().find("kVersion[] = \"2.10.0\""), std::string::npos) << Header();

  // The tags are still there, so this also shows that a version given outright wins over them.
  ASSERT_EQ(Stamp(repo_.str(), "0.11.1", "236", "abcd1234").exit_code, 0);
  std::string h = Header();
  EXPECT_NE(h.find("kVersion[] = \"0.11.1\""), std::string::npos) << h;
  EXPECT_NE(h.find("kBuild[] = \"236\""), std::string::npos) << h;
  EXPECT_NE(h.find("kCommit[] = \"abcd1234\""), std::string::npos) << h;
}

TEST_F(StampScript, RecordsRevisionTimeAndChanges) {
  MakeRepo();
  ASSERT_EQ(Stamp(repo_.str(), "").exit_code, 0);
  std::string h = Header();
  EXPECT_NE(h.find("kHasVcs = true"), std::string::npos) << h;
  EXPECT_NE(h.find("kVcsRevision[] = \"" + Head() + "\""), std::string::npos) << h;
  EXPECT_NE(h.find("kVcsModified = false"), std::string::npos) << h;
  size_t at = h.find("kVcsTime[] = \"");
  ASSERT_NE(at, std::string::npos);
  // The text looked for is 14 characters long, so the value starts at at + 14; a UTC time such as
  // "2024-01-02T03:04:05Z" takes 20.
  EXPECT_TRUE(ParseRfc3339(h.substr(at + 14, 20)).has_value()) << h;

  // Edits a tracked file without committing it. The second run has to replace the header that said
  // false.
  repo_.Write("a.txt", "changed\n");
  ASSERT_EQ(Stamp(repo_.str(), "").exit_code, 0);
  EXPECT_NE(Header().find("kVcsModified = true"), std::string::npos);
}

TEST_F(StampScript, OutsideGitThereIsNoRevision) {
  // A directory where git init was never run; the fixture's repo_ plays no part here.
  TempDir plain;
  ASSERT_EQ(Stamp(plain.str(), "").exit_code, 0);
  std::string h = Header();
  EXPECT_NE(h.find("kHasVcs = false"), std::string::npos) << h;
  EXPECT_NE(h.find("kVersion[] = \"0.0.0\""), std::string::npos) << h;
}

}  // namespace
}  // namespace hollvane::core
