/*
 * Runs the locking calls of FsAdapter against real files and folders in a temporary directory,
 * with rivals for a lock in forked children or in the same process. ChildProcess carries single
 * bytes between test and child, so a test knows when the child holds a lock and tells it when to
 * go on. LockFree asks from outside whether a lock is taken, by trying to take it through a
 * descriptor of its own. Other tests swap, link, remove or re-mode files and check which error
 * comes back. The file system test mounts in a child, where the mounts stay out of the parent's
 * view.
 */
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "core/data/adapters/fs/fs_adapter_impl.h"
#include "core/data/adapters/fs/fs_errors.h"
#include "testing/fs_tree.h"
#include "testing/temp_dir.h"

namespace hollvane::adapters {
namespace {

using hollvane::testing::MakeDirs;
using hollvane::testing::MakeFile;
using hollvane::testing::MakeSymlink;
using hollvane::testing::ModeOf;
namespace fe = fs_errors;

// A forked child that talks to the test over two pipes. The child runs
// `body` with its ends (read from the test, write to the test) and exits
// with body's result.
class ChildProcess {
 public:
  // Both pipes exist before the fork, so each side inherits all four ends and closes the two it
  // does not use. Because the parent drops its copy of the child's write end, a child that exits
  // shows up in Receive as end of file instead of silence.
  explicit ChildProcess(const std::function<int(int in, int out)>& body) {
    int to_child[2];
    int from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
    pid_ = ::fork();
    // The child leaves through _exit once body returns, so the fixture and locals it inherited
    // from the test are not destroyed a second time there.
    if (pid_ == 0) {
      ::close(to_child[1]);
      ::close(from_child[0]);
      ::_exit(body(to_child[0], from_child[1]));
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    // The members are named from the test's side: what the child writes to its `out` arrives at
    // in_, and what goes into out_ is read from the child's `in`.
    out_ = to_child[1];
    in_ = from_child[0];
  }
  ~ChildProcess() {
    if (pid_ > 0) (void)Wait();
    ::close(in_);
    ::close(out_);
  }

  bool started() const { return pid_ > 0; }
  // ASSERT_EQ returns from the function it stands in, so this must be void. A failed write is
  // recorded, but the calling test goes on.
  void Send(char c) { ASSERT_EQ(::write(out_, &c, 1), 1); }
  // The next byte from the child, or 0 when none comes within `wait`.
  // The limit only keeps a broken lock from hanging the test.
  char Receive(std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    struct pollfd p = {in_, POLLIN, 0};
    // poll answers 1 for a byte and also for a closed pipe; in the second case the read below
    // gives no byte and the result is again 0. A wait of 0 asks only for what has already arrived.
    if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return 0;
    char c = 0;
    return ::read(in_, &c, 1) == 1 ? c : 0;
  }
  // The child's exit status, or -1.
  int Wait() {
    int status = 0;
    // Clearing pid_ first makes a second call return -1 and keeps the destructor from waiting for
    // a process that is already reaped.
    pid_t pid = std::exchange(pid_, -1);
    // A child killed by a signal has no exit status and also counts as -1, so a crash cannot pass
    // for exit code 0.
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

// Child bodies report through these bytes and their exit code, because a gtest failure recorded in
// the forked copy would not reach the parent. The negation counts as a use of write's result,
// which a plain cast to void does not for GCC.
void Put(int fd, char c) { (void)!::write(fd, &c, 1); }
char Get(int fd) {
  char c = 0;
  return ::read(fd, &c, 1) == 1 ? c : 0;
}

// Whether another open file of `path` could take the lock right now.
bool LockFree(const std::string& path) {
  // An flock belongs to the open file description, not to the process, so this fresh open
  // conflicts even with a lock held by the test itself. Closing it gives back the lock if the
  // probe got it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that cannot be opened counts as not free.
  if (fd < 0) return false;
  bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

class FsLockTest : public ::testing::Test {
 protected:
  std::string P(const std::string& rel) const { return tmp_.str() + "/" + rel; }
  FileLock MustLock(const std::string& path) {
    Result<FileLock> lock = fs_.LockFile(Context::Background(), path);
    // EXPECT rather than ASSERT, since the function returns a value. After a failure the caller
    // gets a lock whose Unlock does nothing, so it can still call it.
    EXPECT_TRUE(lock.ok()) << (lock.ok() ? "" : lock.error().Message());
    return lock.ok() ? *lock : FileLock{[] {}, {}};
  }

  // LockFile refuses file systems outside its list, so these tests need the folder to lie on
  // ext2/3/4, tmpfs, XFS or Btrfs.
  hollvane::testing::TempDir tmp_;
  FsAdapter fs_;
};

TEST_F(FsLockTest, AnotherProcessWaitsUntilTheLockIsReleased) {
  const std::string lock_path = P("photos.db.library-lock");
  FileLock held = MustLock(lock_path);
  ChildProcess child([&](int, int out) {
    FsAdapter fs;
    Result<FileLock> lock = fs.LockFile(Context::Background(), lock_path);
    Put(out, lock.ok() ? 'A' : 'E');
    return 0;
  });
  ASSERT_TRUE(child.started());
  // 200 ms leaves room for about ten of LockFile's 20 ms retries; 0 means that no byte came.
  EXPECT_EQ(child.Receive(std::chrono::milliseconds(200)), 0) << "the child took a held lock";
  // The child inherited a duplicate of the held descriptor at the fork, and closing only the
  // parent's copy would leave the lock in place. The explicit LOCK_UN in Unlock releases it for
  // both.
  held.Unlock();
  EXPECT_EQ(child.Receive(), 'A');
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(FsLockTest, WaitingEndsWithTheContext) {
  const std::string lock_path = P("x.lock");
  ChildProcess child([&](int in, int out) {
    FsAdapter fs;
    Result<FileLock> lock = fs.LockFile(Context::Background(), lock_path);
    Put(out, lock.ok() ? 'L' : 'E');
    Get(in);  // hold until told
    return 0;
  });
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.Receive(), 'L');
  // About five 20 ms retries fit before the deadline, and the error then comes from the sleep
  // between tries.
  auto [ctx, cancel] = Context::Background().WithTimeout(std::chrono::milliseconds(100));
  Result<FileLock> lock = fs_.LockFile(ctx, lock_path);
  cancel();
  ASSERT_FALSE(lock.ok());
  EXPECT_TRUE(errors::Is(lock.error(), context_errors::ErrDeadlineExceeded));
  child.Send('q');
  EXPECT_EQ(child.Wait(), 0);
  // The child's exit released it.
  Result<FileLock> after = fs_.LockFile(Context::Background(), lock_path);
  EXPECT_TRUE(after.ok());
}

TEST_F(FsLockTest, TwoHoldersInOneProcessExcludeEachOther) {
  const std::string lock_path = P("x.lock");
  FileLock first = MustLock(lock_path);
  auto [ctx, cancel] = Context::Background().WithTimeout(std::chrono::milliseconds(60));
  // LockFile opens the file anew on each call, so the two holders have separate open file
  // descriptions and exclude each other. POSIX locks belong to the process and would let the
  // second one in.
  Result<FileLock> second = fs_.LockFile(ctx, lock_path);
  cancel();
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(errors::Is(second.error(), context_errors::ErrDeadlineExceeded));
  first.Unlock();
  first.Unlock();  // a second call does nothing
  FileLock third = MustLock(lock_path);
  third.Unlock();
}

TEST_F(FsLockTest, AnEndedContextIsAskedBeforeTheFirstTry) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  cancel();
  Result<FileLock> lock = fs_.LockFile(ctx, P("x.lock"));
  ASSERT_FALSE(lock.ok());
  EXPECT_TRUE(errors::Is(lock.error(), context_errors::ErrCanceled));
  // The context is checked before the open that would create the file, so a cancelled call leaves
  // nothing behind.
  EXPECT_FALSE(fs_.Exists(P("x.lock")));
}

TEST_F(FsLockTest, LockFileIsCreatedPrivateAndNeverWritten) {
  const std::string lock_path = P("photos.db.library-lock");
  FileLock lock = MustLock(lock_path);
  EXPECT_EQ(ModeOf(lock_path), 0600);
  EXPECT_FALSE(LockFree(lock_path));
  struct stat st;
  ASSERT_EQ(::stat(lock_path.c_str(), &st), 0);
  // Device, inode and change time, taken when the lock was acquired. The later stat agrees because
  // neither locking nor reading the status moves the change time.
  EXPECT_EQ(lock.Ownership.Identity, std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
                                         std::to_string(st.st_ctim.tv_sec) + ":" + std::to_string(st.st_ctim.tv_nsec));
  EXPECT_FALSE(lock.Ownership.Validate());
  lock.Unlock();
  EXPECT_TRUE(LockFree(lock_path));
  EXPECT_EQ(fs_.Size(lock_path), 0);
  EXPECT_TRUE(errors::Is(lock.Ownership.Validate(), fe::ErrLockReleased));
}

// Metadata changes do not matter to whom the lock excludes; a different file
// under the lock's name does.
TEST_F(FsLockTest, ValidateFollowsTheFileNotItsMetadata) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> change;
    Error want;  // null: still valid
    // Looked at before `want`, which is then ignored: the error must say that the path does not
    // exist.
    bool not_exist = false;
  } cases[] = {
      {"chmod", [](const std::string& p) { ::chmod(p.c_str(), 0644); }, Error()},
      {"times set by a backup tool",
       [](const std::string& p) {
         struct timespec t[2] = {{1600000000, 0}, {1600000000, 0}};
         ::utimensat(AT_FDCWD, p.c_str(), t, 0);
       },
       Error()},
      {"renamed away and replaced",
       [this](const std::string& p) {
         std::filesystem::rename(p, P("old-lock"));
         MakeFile(p);
       },
       fe::ErrLockIdentityChanged},
      {"turned into a link to the locked file",
       [this](const std::string& p) {
         // Validate uses lstat, which reports the link's own inode, so a link leading to the
         // locked file is still a different file.
         std::filesystem::rename(p, P("old-lock"));
         MakeSymlink(P("old-lock"), p);
       },
       fe::ErrLockIdentityChanged},
      {"removed", [](const std::string& p) { ::unlink(p.c_str()); }, Error(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string lock_path = P(std::string("lock-") + c.name);
    FileLock lock = MustLock(lock_path);
    c.change(lock_path);
    Error err = lock.Ownership.Validate();
    if (c.not_exist) {
      EXPECT_TRUE(IsNotExist(err)) << err.Message();
    } else if (c.want) {
      EXPECT_TRUE(errors::Is(err, c.want)) << err.Message();
    } else {
      EXPECT_FALSE(err) << err.Message();
    }
    lock.Unlock();
    // Cases that renamed nothing have no such file, and remove then just returns false.
    std::filesystem::remove(P("old-lock"));
  }
}

// The identity recorded when a library first took its lock must still
// match after a chmod of the lock file between runs, and must not match a
// replaced lock file.
TEST_F(FsLockTest, StoredIdentitySurvivesAChmodButNotAReplacement) {
  const std::string lock_path = P("photos.db.library-lock");
  FileLock first = MustLock(lock_path);
  const std::string stored = first.Ownership.Identity;
  first.Unlock();

  ASSERT_EQ(::chmod(lock_path.c_str(), 0640), 0);
  FileLock after_chmod = MustLock(lock_path);
  EXPECT_NE(after_chmod.Ownership.Identity, stored);  // the change time moved
  // The identities differ in their change time, so the comparison has to rest on device and inode.
  EXPECT_TRUE(models::SameLockFile(after_chmod.Ownership.Identity, stored));
  after_chmod.Unlock();

  // Deleting the file instead would free its inode number, which the file system may hand to the
  // next file created; the replacement could then look like the original.
  std::filesystem::rename(lock_path, P("kept-aside"));  // keeps the old inode in use
  FileLock replaced = MustLock(lock_path);
  EXPECT_FALSE(models::SameLockFile(replaced.Ownership.Identity, stored));
  replaced.Unlock();
}

TEST_F(FsLockTest, NothingButARegularFileIsALockFile) {
  MakeFile(P("target"), "do not touch");
  MakeSymlink(P("target"), P("link.lock"));
  MakeSymlink(P("absent"), P("dangling.lock"));
  MakeDirs(P("dir.lock"));
  ASSERT_EQ(::mkfifo(P("fifo.lock").c_str(), 0600), 0);
  // Both links fail in open because of O_NOFOLLOW, even the dangling one despite O_CREAT, and the
  // folder fails because it is opened for writing. The fifo does open, and is refused by the file
  // type check after it.
  for (const char* name : {"link.lock", "dangling.lock", "dir.lock", "fifo.lock"}) {
    SCOPED_TRACE(name);
    Result<FileLock> lock = fs_.LockFile(Context::Background(), P(name));
    ASSERT_FALSE(lock.ok());
    EXPECT_TRUE(errors::Is(lock.error(), fe::ErrLockFileNotRegular)) << lock.error().Message();
  }
  EXPECT_TRUE(LockFree(P("target")));
  EXPECT_EQ(hollvane::testing::ReadFile(P("target")), "do not touch");
  EXPECT_FALSE(fs_.Exists(P("absent")));  // not created through the dangling link
}

TEST_F(FsLockTest, ALockFileWithASecondNameIsRefusedAndReleased) {
  MakeFile(P("x.lock"));
  // The second name raises the link count to 2. That is checked only once the lock is held, so the
  // refusal must also let go of it, as the last line here verifies.
  ASSERT_EQ(::link(P("x.lock").c_str(), P("second-name").c_str()), 0);
  Result<FileLock> lock = fs_.LockFile(Context::Background(), P("x.lock"));
  ASSERT_FALSE(lock.ok());
  EXPECT_TRUE(errors::Is(lock.error(), fe::ErrLockTargetLinks));
  EXPECT_TRUE(LockFree(P("x.lock")));
}

// Locks only on file systems whose locks are local: a ramfs is refused, a
// tmpfs accepted. Mounts need a private mount namespace, so a child does it.
TEST_F(FsLockTest, LockFileSystems) {
  MakeDirs(P("ramfs"));
  MakeDirs(P("tmpfs"));
  ChildProcess child([&](int, int) {
    // Making the whole tree private keeps the mounts from spreading to the parent's namespace.
    // They go away with the child, so nothing has to unmount them.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", P("ramfs").c_str(), "ramfs", 0, nullptr) != 0 ||
        ::mount("none", P("tmpfs").c_str(), "tmpfs", 0, nullptr) != 0) {
      // Kept apart from 1 to 4, which tell the parent which check failed; 77 turns into a skip.
      return 77;
    }
    FsAdapter fs;
    Result<FileLock> refused = fs.LockFile(Context::Background(), P("ramfs/x.lock"));
    if (refused.ok() || !errors::Is(refused.error(), fe::ErrLockFilesystem)) return 1;
    if (!LockFree(P("ramfs/x.lock"))) return 2;
    Result<FileLock> accepted = fs.LockFile(Context::Background(), P("tmpfs/x.lock"));
    if (!accepted.ok()) return 3;
    MakeFile(P("ramfs/db"));
    Result<RecheckFunc> target = fs.CheckLockTarget(P("ramfs/db"));
    if (target.ok() || !errors::Is(target.error(), fe::ErrLockFilesystem)) return 4;
    return 0;
  });
  ASSERT_TRUE(child.started());
  int status = child.Wait();
  if (status == 77) GTEST_SKIP() << "cannot mount file systems here";
  EXPECT_EQ(status, 0);
}

TEST_F(FsLockTest, CheckLockTarget) {
  const std::string db = P("photos.db");
  Result<RecheckFunc> before = fs_.CheckLockTarget(db);
  ASSERT_TRUE(before.ok());
  // Success with an empty function: callers must test the function before calling it.
  EXPECT_FALSE(*before) << "a missing database has nothing to re-check";

  MakeFile(db, "sqlite");
  Result<RecheckFunc> check = fs_.CheckLockTarget(db);
  ASSERT_TRUE(check.ok()) << check.error().Message();
  ASSERT_TRUE(*check);
  EXPECT_FALSE((*check)());
  // The re-check compares device and inode only, so new permissions and new content both pass.
  ASSERT_EQ(::chmod(db.c_str(), 0600), 0);
  MakeFile(db, "written in place");
  EXPECT_FALSE((*check)()) << "the same file, changed in place, is still the same file";

  // Renaming keeps the old inode in use, so the new file is certain to get another one.
  std::filesystem::rename(db, P("aside.db"));
  MakeFile(db, "another file");
  EXPECT_TRUE(errors::Is((*check)(), fe::ErrFileIdentityChanged));
  ::unlink(db.c_str());
  // A path that is gone yields the plain lstat error, not ErrFileIdentityChanged.
  EXPECT_TRUE(IsNotExist((*check)()));
}

TEST_F(FsLockTest, CheckLockTargetRefusals) {
  MakeFile(P("real.db"));
  MakeSymlink(P("real.db"), P("link.db"));
  MakeDirs(P("dir.db"));
  MakeFile(P("linked.db"));
  ASSERT_EQ(::link(P("linked.db").c_str(), P("linked-too.db").c_str()), 0);
  struct Case {
    const char* name;
    Error want;
  } cases[] = {
      {"link.db", fe::ErrLockTargetNotRegular},
      {"dir.db", fe::ErrLockTargetNotRegular},
      {"linked.db", fe::ErrLockTargetLinks},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<RecheckFunc> check = fs_.CheckLockTarget(P(c.name));
    ASSERT_FALSE(check.ok());
    EXPECT_TRUE(errors::Is(check.error(), c.want)) << check.error().Message();
  }
}

TEST_F(FsLockTest, LockDirWaitsForAnotherProcess) {
  MakeDirs(P("install"));
  ChildProcess child([&](int in, int out) {
    FsAdapter fs;
    Result<std::function<void()>> unlock = fs.LockDir(P("install"));
    Put(out, unlock.ok() ? 'L' : 'E');
    Get(in);
    ::usleep(100 * 1000);  // still held while the test starts waiting
    Put(out, 'U');         // said before releasing, so it is there once the test holds it
    (*unlock)();
    return 0;
  });
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.Receive(), 'L');
  int probe = ::open(P("install").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The child has reported holding the lock, so a non-blocking try must fail.
  EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
  ::close(probe);
  child.Send('g');
  Result<std::function<void()>> unlock = fs_.LockDir(P("install"));
  ASSERT_TRUE(unlock.ok());
  // With no waiting, the byte must already be in the pipe. Had LockDir returned during the child's
  // 100 ms sleep, nothing would be there and this would read 0.
  EXPECT_EQ(child.Receive(std::chrono::milliseconds(0)), 'U') << "got the folder lock before the child released it";
  (*unlock)();
  EXPECT_EQ(child.Wait(), 0);

  Result<std::function<void()>> missing = fs_.LockDir(P("missing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsNotExist(missing.error()));
}

}  // namespace
}  // namespace hollvane::adapters
