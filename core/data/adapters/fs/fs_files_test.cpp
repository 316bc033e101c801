/*
 * Runs the adapter's whole-file reads, atomic writes, folder creation and writable probe against
 * real files in a temporary folder. The tests set up a small tree, call the adapter, then check
 * content, modes or listings; the listings show that no temporary name stays behind. Exact modes
 * hold because the fixture fixes the umask, and tests that rely on refused permissions skip where
 * the system does not refuse.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/data/adapters/fs/fs_adapter_impl.h"
#include "core/data/adapters/fs/fs_errors.h"
#include "testing/fs_privileges.h"
#include "testing/fs_tree.h"
#include "testing/temp_dir.h"

namespace hollvane::adapters {
namespace {

using hollvane::testing::ListNames;
using hollvane::testing::MakeDirs;
using hollvane::testing::MakeFile;
using hollvane::testing::ModeOf;
using hollvane::testing::ReadFile;

// The span borrows the string's memory. A temporary argument lives until the end of the full call
// expression, which is long enough for WriteBytes but not for a stored span.
std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

class FsFilesTest : public ::testing::Test {
 protected:
  // 022 clears no bit of 0750, 0700 or 0600, so the modes the adapter asks for reach the disk
  // unchanged. The umask belongs to the whole process, hence the restore in TearDown.
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override { ::umask(old_umask_); }
  std::string P(const std::string& rel) const { return tmp_.str() + "/" + rel; }

  mode_t old_umask_ = 0;
  hollvane::testing::TempDir tmp_;
  FsAdapter fs_;
};

TEST_F(FsFilesTest, ReadsWholeRegularFilesOnly) {
  // 3145745 bytes, no multiple of 64 KiB. ReadRest asks for one byte more than the reported size,
  // so a short first read ends its loop.
  std::string big(3 * 1024 * 1024 + 17, 'x');
  MakeFile(P("big.bin"), big);
  MakeFile(P("empty"));
  MakeDirs(P("dir"));
  ASSERT_EQ(::mkfifo(P("fifo.jpg").c_str(), 0600), 0);

  EXPECT_EQ(fs_.ReadText(P("big.bin")), big);
  std::optional<std::vector<uint8_t>> bytes = fs_.ReadBytes(P("big.bin"));
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), big.size());
  // An empty file gives a present but empty string, unlike the nullopt of a failed read.
  EXPECT_EQ(fs_.ReadText(P("empty")), "");
  EXPECT_EQ(fs_.ReadText(P("missing")), std::nullopt);
  EXPECT_EQ(fs_.ReadText(P("dir")), std::nullopt);
  // A pipe with no writer would block a plain open forever.
  EXPECT_EQ(fs_.ReadBytes(P("fifo.jpg")), std::nullopt);
}

TEST_F(FsFilesTest, ReadOfAnUnreadableFileFails) {
  MakeFile(P("secret.jpg"), "x");
  ASSERT_EQ(::chmod(P("secret.jpg").c_str(), 0), 0);
  hollvane::testing::WithoutFileOverride no_override;
  // A process that may override file modes, such as root, can read even a mode 0 file, so the
  // check below means something only where a read is refused.
  if (!hollvane::testing::ReadRefused(P("secret.jpg"))) GTEST_SKIP() << "permissions are not enforced here";
  EXPECT_EQ(fs_.ReadText(P("secret.jpg")), std::nullopt);
}

TEST_F(FsFilesTest, WriteBytesMakesFoldersAndReplacesInOneStep) {
  // An Error is true when it holds a failure, so ASSERT_FALSE here demands success.
  ASSERT_FALSE(fs_.WriteText(P("thumbs/ab/new.jpg"), "first"));
  EXPECT_EQ(ReadFile(P("thumbs/ab/new.jpg")), "first");
  EXPECT_EQ(ModeOf(P("thumbs")), 0750);
  EXPECT_EQ(ModeOf(P("thumbs/ab")), 0750);
  // The mode is that of the temporary file, which the rename carries over to the final name.
  EXPECT_EQ(ModeOf(P("thumbs/ab/new.jpg")), 0600);

  ASSERT_FALSE(fs_.WriteBytes(P("thumbs/ab/new.jpg"), Bytes("second, longer")));
  EXPECT_EQ(ReadFile(P("thumbs/ab/new.jpg")), "second, longer");
  EXPECT_EQ(ListNames(P("thumbs/ab")), std::vector<std::string>{"new.jpg"});
}

// A write cut short (here by the file size limit) keeps the previous file
// and leaves no temporary file behind. Runs in a child so the limit does
// not reach the test process.
TEST_F(FsFilesTest, InterruptedWriteKeepsThePreviousFile) {
  MakeFile(P("t/a.jpg"), "previous");
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // The 65536-byte write crosses this 1024-byte limit. With SIGXFSZ ignored, the child gets
    // EFBIG from the write instead of being killed, and reports it through its exit status.
    struct rlimit limit = {1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    FsAdapter fs;
    Error err = fs.WriteBytes(P("t/a.jpg"), Bytes(std::string(64 * 1024, 'n')));
    ::_exit(err && ErrnoOf(err) == EFBIG ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write did not fail with EFBIG";
  EXPECT_EQ(ReadFile(P("t/a.jpg")), "previous");
  EXPECT_EQ(ListNames(P("t")), std::vector<std::string>{"a.jpg"});
}

TEST_F(FsFilesTest, FailedRenameLeavesNoTemporaryFile) {
  MakeDirs(P("t/taken/inside"));
  // Writing, flushing and closing the temporary file succeed, so this reaches the cleanup after
  // the rename itself.
  Error err = fs_.WriteText(P("t/taken"), "x");  // a non-empty folder holds the name
  ASSERT_TRUE(err);
  EXPECT_EQ(ListNames(P("t")), std::vector<std::string>{"taken"});
}

TEST_F(FsFilesTest, MakeDir) {
  ASSERT_FALSE(fs_.MakeDir(P("a/b/c")));
  EXPECT_EQ(ModeOf(P("a/b/c")), 0750);
  EXPECT_FALSE(fs_.MakeDir(P("a/b/c")));  // existing: no error
  MakeFile(P("file"));
  // MakeDir works upwards first: the parent "file" exists but is no folder, so the recursive call
  // returns ENOTDIR before any mkdir.
  Error err = fs_.MakeDir(P("file/sub"));
  ASSERT_TRUE(err);
  EXPECT_EQ(ErrnoOf(err), ENOTDIR);
}

// The thumbnails folder and the folders in it are the user's alone from
// the start, however they are reached; the folders around them are not the
// library's own.
TEST_F(FsFilesTest, MakeDirMakesTheLibrarysOwnFoldersPrivate) {
  FsAdapter fs(LibraryFiles{P("lib/x.db"), P("lib/thumbnails")});
  ASSERT_FALSE(fs.MakeDir(P("lib/thumbnails/ab")));
  EXPECT_EQ(ModeOf(P("lib")), 0750) << "the database's folder";
  EXPECT_EQ(ModeOf(P("lib/thumbnails")), 0700);
  EXPECT_EQ(ModeOf(P("lib/thumbnails/ab")), 0700);
  ASSERT_EQ(::symlink(P("lib").c_str(), P("alias").c_str()), 0);
  ASSERT_FALSE(fs.MakeDir(P("alias/thumbnails/cd")));
  EXPECT_EQ(ModeOf(P("lib/thumbnails/cd")), 0700) << "reached through a link";
  // Shares the leading text "thumbnails" but is a different folder, so a plain prefix comparison
  // would wrongly make it 0700.
  ASSERT_FALSE(fs.MakeDir(P("lib/thumbnails-old/ab")));
  EXPECT_EQ(ModeOf(P("lib/thumbnails-old")), 0750);
  EXPECT_EQ(ModeOf(P("lib/thumbnails-old/ab")), 0750);
}

TEST_F(FsFilesTest, Writable) {
  MakeDirs(P("w"));
  EXPECT_TRUE(fs_.Writable(P("w"), ".probe-*"));
  // The random number replaces the last star, giving "x<digits>y.tmp"; with no star, as in
  // "plain", it goes at the end.
  EXPECT_TRUE(fs_.Writable(P("w"), "x*y.tmp"));
  EXPECT_TRUE(fs_.Writable(P("w"), "plain"));
  EXPECT_TRUE(ListNames(P("w")).empty());
  EXPECT_FALSE(fs_.Writable(P("missing"), "p*"));
  // A slash in the pattern is refused before any file is created, which keeps the probe in the
  // folder itself.
  EXPECT_FALSE(fs_.Writable(P("w"), "sub/p*"));

  MakeDirs(P("ro"));
  // 0500 still allows listing and entering the folder but not creating names in it.
  ASSERT_EQ(::chmod(P("ro").c_str(), 0500), 0);
  hollvane::testing::WithoutFileOverride no_override;
  if (!hollvane::testing::CreateRefused(P("ro"))) GTEST_SKIP() << "permissions are not enforced here";
  EXPECT_FALSE(fs_.Writable(P("ro"), "p*"));
}

}  // namespace
}  // namespace hollvane::adapters
