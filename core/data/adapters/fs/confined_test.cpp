/*
 * Drives the confined path functions against real files in a temporary tree and checks both what
 * they return and what they leave on disk. One fixture makes the root folder and fixes the umask;
 * a second builds on it and adds a short way to call HashFileIn. The tests begin with
 * ScopedFileParent, which turns a root and a relative path into an open parent folder and an
 * on-disk name, go on to the pinned opening and the rename, and end with hashing, where an
 * observer alters the file or cancels between reads. Refusals are told apart by error identity,
 * not by message text.
 */
#include "core/data/adapters/fs/confined.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/data/adapters/fs/fs_adapter_impl.h"
#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/adapters/fs/sys.h"
#include "core/data/consts/errors.h"
#include "testing/fs_tree.h"
#include "testing/temp_dir.h"
#include "testing/unicode_names.h"

namespace hollvane::adapters::fs_internal {
namespace {

using hollvane::testing::ListNames;
using hollvane::testing::MakeDirs;
using hollvane::testing::MakeFile;
using hollvane::testing::MakeSymlink;
using hollvane::testing::ModeOf;

using hollvane::testing::kComposed;
using hollvane::testing::kDecomposed;

bool Unsafe(const Error& err) { return errors::Is(err, consts::ErrBackupUnsafeDestination); }

// Calls OpenSSL directly on the whole buffer, so the expected digest does not come from the
// chunked reading under test.
std::string Sha256Hex(const std::string& data) {
  uint8_t md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(data.data()), data.size(), md);
  return HexLower(md, sizeof(md));
}

class ConfinedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests compare exact folder modes, and mkdir clears the umask's bits: 0750 loses nothing
    // to 022, but under a umask of 077 it would come out as 0700.
    old_umask_ = ::umask(022);
    MakeDirs(root_);
  }
  // The umask belongs to the whole process, so it is put back for the tests that run afterwards.
  void TearDown() override { ::umask(old_umask_); }
  // P names things beside the root, which confined calls must not reach; R names things inside it.
  std::string P(const std::string& rel) const { return tmp_.str() + "/" + rel; }
  std::string R(const std::string& rel) const { return root_ + "/" + rel; }

  mode_t old_umask_ = 0;
  hollvane::testing::TempDir tmp_;
  // Built from tmp_, so it must stay declared after it: members are initialised in declaration
  // order.
  const std::string root_ = tmp_.str() + "/root";
};

TEST_F(ConfinedTest, ScopedFileParentRefusesIllFormedPaths) {
  // The file exists, so a spelling such as "a//b" or "./a" would open it if passed straight to the
  // system; the refusal has to come from the form of the path.
  MakeFile(R("a/b"));
  // The last entry gives its length explicitly, because a plain literal would end at the NUL and
  // become the acceptable path "a".
  const std::string refused[] = {
      "a/../b", "./a", "a//b", "a/", ".", "..", "../a", "/a", "", "a\\b", std::string("a\0b", 3),
  };
  for (const std::string& rel : refused) {
    SCOPED_TRACE(rel);
    Result<ScopedParent> parent = ScopedFileParent(root_, rel, false);
    ASSERT_FALSE(parent.ok());
    EXPECT_TRUE(Unsafe(parent.error())) << parent.error().Message();
  }
  Result<ScopedParent> relative_root = ScopedFileParent("tmp/root", "a/b", false);
  ASSERT_FALSE(relative_root.ok());
  EXPECT_TRUE(Unsafe(relative_root.error()));
}

TEST_F(ConfinedTest, ScopedFileParentRefusesLinksAndNonFolders) {
  MakeFile(P("outside/x.jpg"));
  MakeSymlink(P("outside"), R("via-link"));
  // A relative link is read from the folder that holds it, so this one climbs from the root to the
  // same outside folder as the absolute link above.
  MakeSymlink("../outside", R("relative-link"));
  MakeFile(R("file"));
  MakeDirs(R("dir/sub"));
  MakeFile(R("real.jpg"));
  MakeSymlink(R("real.jpg"), R("dir/link.jpg"));
  // The first three fail at a folder on the way (two links, then a regular file). The last two
  // fail at the final element, which exists but is not a regular file; "dir/link.jpg" is refused
  // even though its target lies inside the root.
  const char* refused[] = {"via-link/x.jpg", "relative-link/x.jpg", "file/x.jpg", "dir/sub", "dir/link.jpg"};
  for (const char* rel : refused) {
    SCOPED_TRACE(rel);
    Result<ScopedParent> parent = ScopedFileParent(root_, rel, false);
    ASSERT_FALSE(parent.ok());
    EXPECT_TRUE(Unsafe(parent.error())) << parent.error().Message();
  }
}

TEST_F(ConfinedTest, ScopedFileParentResolvesAndCreates) {
  MakeFile(R("2019/a.jpg"));
  Result<ScopedParent> existing = ScopedFileParent(root_, "2019/a.jpg", false);
  ASSERT_TRUE(existing.ok()) << existing.error().Message();
  EXPECT_EQ(existing->Name, "a.jpg");
  struct stat a, b;
  ASSERT_EQ(::fstat(existing->Dir.get(), &a), 0);
  ASSERT_EQ(::stat(R("2019").c_str(), &b), 0);
  // Comparing the descriptor's status with that of the path proves that the folder handed back is
  // "2019" itself, which the name alone would not show.
  EXPECT_TRUE(SameFile(a, b));

  Result<ScopedParent> absent_file = ScopedFileParent(root_, "2019/new.jpg", false);
  ASSERT_TRUE(absent_file.ok());
  EXPECT_EQ(absent_file->Name, "new.jpg");

  // Without `create` the first missing folder ends the resolution with does-not-exist, not with a
  // refusal, and nothing may be made on the way.
  Result<ScopedParent> absent_folder = ScopedFileParent(root_, "2020/x/new.jpg", false);
  ASSERT_FALSE(absent_folder.ok());
  EXPECT_TRUE(IsNotExist(absent_folder.error()));
  EXPECT_FALSE(std::filesystem::exists(R("2020")));

  Result<ScopedParent> created = ScopedFileParent(root_, "2020/x/new.jpg", true);
  ASSERT_TRUE(created.ok()) << created.error().Message();
  EXPECT_EQ(ModeOf(R("2020")), 0750);
  EXPECT_EQ(ModeOf(R("2020/x")), 0750);
  // Only the folders are made; creating the file is left to the caller, who gets the descriptor
  // and the name.
  EXPECT_FALSE(std::filesystem::exists(R("2020/x/new.jpg")));
}

// Names that differ only in normal form resolve to what the disk holds, or
// are refused when the disk holds both.
TEST_F(ConfinedTest, UnicodeNormalFormsResolveToTheOneOnDiskEntry) {
  MakeFile(R("nfd/" + kDecomposed + "/a.jpg"));
  Result<ScopedParent> via_nfc = ScopedFileParent(root_, "nfd/" + kComposed + "/a.jpg", false);
  ASSERT_TRUE(via_nfc.ok()) << via_nfc.error().Message();
  struct stat a, b;
  ASSERT_EQ(::fstat(via_nfc->Dir.get(), &a), 0);
  ASSERT_EQ(::stat(R("nfd/" + kDecomposed).c_str(), &b), 0);
  EXPECT_TRUE(SameFile(a, b));

  MakeFile(R("nfd/" + kDecomposed + ".jpg"));
  Result<ScopedParent> file = ScopedFileParent(root_, "nfd/" + kComposed + ".jpg", false);
  ASSERT_TRUE(file.ok());
  // The name comes back in the disk's spelling, not the caller's, so that a later call through the
  // descriptor reaches the existing entry instead of making a look-alike beside it.
  EXPECT_EQ(file->Name, kDecomposed + ".jpg");

  // This part needs a file system that keeps both normal forms as separate names.
  MakeDirs(R("both/" + kComposed));
  MakeDirs(R("both/" + kDecomposed));
  MakeFile(R("both/" + kComposed + ".jpg"));
  MakeFile(R("both/" + kDecomposed + ".jpg"));
  for (const std::string& rel : {"both/" + kComposed + "/x.jpg", "both/" + kDecomposed + "/x.jpg",
                                 "both/" + kComposed + ".jpg", "both/" + kDecomposed + ".jpg"}) {
    SCOPED_TRACE(rel);
    // `create` is on to show that an ambiguous folder is refused rather than settled by making
    // something, even when one entry matches the wanted bytes exactly.
    Result<ScopedParent> parent = ScopedFileParent(root_, rel, true);
    ASSERT_FALSE(parent.ok());
    EXPECT_TRUE(Unsafe(parent.error())) << parent.error().Message();
  }
  EXPECT_EQ(ListNames(R("both/" + kComposed)).size(), 0u);  // nothing made while refusing
}

TEST_F(ConfinedTest, OpenPinnedDirectoryProvesTheFolder) {
  MakeDirs(R("a"));
  MakeDirs(R("b"));
  UniqueFd root(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat a, b;
  ASSERT_EQ(::lstat(R("a").c_str(), &a), 0);
  ASSERT_EQ(::lstat(R("b").c_str(), &b), 0);
  // A sentinel of the test's own, so that the checks below can tell a refusal from a platform
  // error returned by the open.
  const Error refusal = errors::New("refused");
  EXPECT_TRUE(OpenPinnedDirectory(root.get(), "a", a, refusal).ok());
  // The status of another folder: the opened one is not the resolved one.
  Result<UniqueFd> swapped = OpenPinnedDirectory(root.get(), "a", b, refusal);
  ASSERT_FALSE(swapped.ok());
  EXPECT_TRUE(errors::Is(swapped.error(), refusal));
  // No status, or the status of a link, is refused before anything opens.
  EXPECT_TRUE(errors::Is(OpenPinnedDirectory(root.get(), "a", std::nullopt, refusal).error(), refusal));
  MakeSymlink(R("a"), R("l"));
  struct stat l;
  // lstat records the link itself; stat would follow it and give the status of folder "a", which
  // is a different case.
  ASSERT_EQ(::lstat(R("l").c_str(), &l), 0);
  EXPECT_TRUE(errors::Is(OpenPinnedDirectory(root.get(), "l", l, refusal).error(), refusal));
  // A link put in place of the resolved folder is refused too.
  EXPECT_TRUE(errors::Is(OpenPinnedDirectory(root.get(), "l", a, refusal).error(), refusal));
}

TEST_F(ConfinedTest, RenameNoReplace) {
  MakeFile(R("from"), "new");
  MakeFile(R("to"), "old");
  UniqueFd dir(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  Error err = RenameNoReplace(dir.get(), "from", dir.get(), "to");
  // An Error is true when it holds a failure, so the EXPECT_FALSE further down means that the
  // rename succeeded.
  ASSERT_TRUE(err);
  EXPECT_TRUE(IsExist(err));
  EXPECT_EQ(hollvane::testing::ReadFile(R("from")), "new");
  EXPECT_EQ(hollvane::testing::ReadFile(R("to")), "old");
  EXPECT_FALSE(RenameNoReplace(dir.get(), "from", dir.get(), "free"));
  // The successful rename moved the entry: "from" is gone, and "to" was never touched.
  EXPECT_EQ(ListNames(root_), (std::vector<std::string>{"free", "to"}));
}

class FileHashInTest : public ConfinedTest {
 protected:
  Result<std::optional<models::FileHash>> Hash(const std::string& rel, const ReadObserver& observer = nullptr,
                                               const Context& ctx = Context::Background()) {
    return HashFileIn(ctx, root_, rel, observer);
  }
};

TEST_F(FileHashInTest, HashesAFileInsideTheRoot) {
  // 102403 bytes is an odd length, so chunks of an even size cannot cover it exactly and the short
  // read at the end is hashed too.
  std::string data(100 * 1024 + 3, 'q');
  MakeFile(R("2019/" + kDecomposed + ".jpg"), data);
  auto h = Hash("2019/" + kComposed + ".jpg");
  ASSERT_TRUE(h.ok()) << h.error().Message();
  // There are two layers: the Result tells whether the hash failed, the optional inside it whether
  // the file exists.
  ASSERT_TRUE(h->has_value());
  EXPECT_EQ((*h)->str(), Sha256Hex(data));

  adapters::FsAdapter fs;  // the public entry gives the same
  auto via_adapter = fs.FileHashIn(Context::Background(), root_, "2019/" + kDecomposed + ".jpg");
  ASSERT_TRUE(via_adapter.ok());
  EXPECT_EQ(*via_adapter, *h);
}

TEST_F(FileHashInTest, AbsentIsNotAnError) {
  MakeDirs(R("2019"));
  // One path lacks only the file, the other its folder as well. ScopedFileParent reports
  // does-not-exist for the second, and HashFileIn must turn that into an empty value.
  for (const char* rel : {"2019/none.jpg", "2020/none.jpg"}) {
    SCOPED_TRACE(rel);
    auto h = Hash(rel);
    ASSERT_TRUE(h.ok()) << h.error().Message();
    EXPECT_FALSE(h->has_value());
  }
}

TEST_F(FileHashInTest, RefusesLinksAndIllFormedPaths) {
  MakeFile(P("outside/x.jpg"), "x");
  MakeSymlink(P("outside"), R("linked"));
  MakeSymlink(P("outside/x.jpg"), R("x.jpg"));
  for (const char* rel : {"linked/x.jpg", "x.jpg", "../outside/x.jpg", "a\\x.jpg"}) {
    SCOPED_TRACE(rel);
    auto h = Hash(rel);
    ASSERT_FALSE(h.ok());
    EXPECT_TRUE(Unsafe(h.error())) << h.error().Message();
  }
}

// The observer runs after the first chunk and changes the file under the
// hash; the hash must notice instead of returning a digest of neither.
TEST_F(FileHashInTest, AFileChangedWhileHashedIsRefused) {
  struct Case {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"appended",
       [this] {
         std::ofstream out(R("a.jpg"), std::ios::app);
         out << "more";
       }},
      {"replaced by another file",
       [this] {
         // The replacement has the same 204800 bytes, so the size gives nothing away: the name now
         // leads to another inode while a descriptor opened earlier still holds the old file.
         MakeFile(R("other.jpg"), std::string(200 * 1024, 'o'));
         std::filesystem::rename(R("other.jpg"), R("a.jpg"));
       }},
      {"rewritten in place, same size",
       [this] {
         int fd = ::open(R("a.jpg").c_str(), O_WRONLY);
         (void)!::pwrite(fd, "zz", 2, 0);
         // Inode and size stay the same here, so the modification time is set to now explicitly;
         // the access time is left alone.
         struct timespec t[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
         ::futimens(fd, t);
         ::close(fd);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A time far in the past makes a later write show as a different modification time, however
    // coarse the file system's clock is.
    struct timespec old_time[2] = {{1500000000, 0}, {1500000000, 0}};
    MakeFile(R("a.jpg"), std::string(200 * 1024, 'a'));
    ::utimensat(AT_FDCWD, R("a.jpg").c_str(), old_time, 0);
    // The change is made once, on the first call; later chunks leave the file as it then is.
    bool changed = false;
    auto h = Hash("a.jpg", [&](int64_t) {
      if (!changed) c.change();
      changed = true;
    });
    ASSERT_FALSE(h.ok());
    EXPECT_TRUE(Unsafe(h.error())) << h.error().Message();
  }
}

TEST_F(FileHashInTest, CancellationStopsTheHash) {
  MakeFile(R("a.jpg"), std::string(200 * 1024, 'a'));
  auto [ctx, cancel] = Context::Background().WithCancel();
  int chunks = 0;
  auto h = Hash(
      "a.jpg",
      [&, cancel = cancel](int64_t) {
        ++chunks;
        cancel();
      },
      ctx);
  ASSERT_FALSE(h.ok());
  // The caller gets the context's own error, so a cancelled hash is not mistaken for an unsafe
  // path or a changed file.
  EXPECT_TRUE(errors::Is(h.error(), context_errors::ErrCanceled));
  // Cancelling inside the first call must stop the reading before another chunk is reported.
  EXPECT_EQ(chunks, 1);
}

}  // namespace
}  // namespace hollvane::adapters::fs_internal
