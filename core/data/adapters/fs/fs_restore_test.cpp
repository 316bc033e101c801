#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

#include "core/data/adapters/fs/fs_adapter_impl.h"
#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/consts/errors.h"
#include "testing/fs_tree.h"
#include "testing/killed_restore.h"
#include "testing/temp_dir.h"
#include "testing/unicode_names.h"

// Every fsync of this test executable goes to the C library's; while a
// test watches, each folder flushed is noted with the names it held at
// that moment, and a folder's flush can be made to fail.
namespace {
struct FolderSyncWatch {
  std::mutex mu;
  bool watching = false;
  bool fail_folders = false;
  std::vector<std::pair<ino_t, std::vector<std::string>>> synced;  // folder inode, its names
};
FolderSyncWatch& TheFolderSyncWatch() {
  static FolderSyncWatch watch;
  return watch;
}
std::vector<std::string> NamesInOpenFolder(int fd) {
  std::vector<std::string> names;
  int copy = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return names;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    ::close(copy);
    return names;
  }
  while (struct dirent* d = ::readdir(dir))
    if (std::string_view(d->d_name) != "." && std::string_view(d->d_name) != "..") names.emplace_back(d->d_name);
  ::closedir(dir);
  return names;
}
}  // namespace

extern "C" int fsync(int fd) {
  static auto* const real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
  FolderSyncWatch& watch = TheFolderSyncWatch();
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    std::lock_guard lock(watch.mu);
    if (watch.watching) {
      if (watch.fail_folders) {
        errno = EIO;
        return -1;
      }
      watch.synced.emplace_back(st.st_ino, NamesInOpenFolder(fd));
    }
  }
  return real(fd);
}

namespace hollvane::adapters {
namespace {

using hollvane::testing::ListNames;
using hollvane::testing::MakeDirs;
using hollvane::testing::MakeFile;
using hollvane::testing::MakeSymlink;
using hollvane::testing::ModeOf;
using hollvane::testing::ReadFile;

using hollvane::testing::kComposed;
using hollvane::testing::kDecomposed;

bool Unsafe(const Error& err) { return errors::Is(err, consts::ErrBackupUnsafeDestination); }

WriterFunc Content(const std::string& text) {
  return [text](ByteSink& file) {
    return file.Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  };
}

class WriteNewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_umask_ = ::umask(022);
    MakeDirs(album_);
    identity_ = *fs_.Identity(album_);
  }
  void TearDown() override { ::umask(old_umask_); }
  std::string A(const std::string& rel) const { return album_ + "/" + rel; }
  Error Write(const std::string& rel, const WriterFunc& writer, const Context& ctx = Context::Background()) {
    return fs_.WriteNew(ctx, album_, rel, identity_, writer, std::nullopt);
  }
  // Every name below the album, as relative paths.
  std::vector<std::string> Tree() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(album_)) {
      out.push_back(e.path().lexically_relative(album_).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  mode_t old_umask_ = 0;
  hollvane::testing::TempDir tmp_;
  const std::string album_ = tmp_.str() + "/album";
  DirectoryIdentity identity_;
  FsAdapter fs_;
};

TEST_F(WriteNewTest, CreatesMissingFoldersAndAPrivateFile) {
  MakeDirs(A("2019"));
  std::string temp_seen;
  ASSERT_FALSE(Write("2019/summer/a.jpg", [&](ByteSink& file) {
    std::vector<std::string> names = ListNames(A("2019/summer"));
    if (names.size() == 1) temp_seen = names[0];
    return Content("photo")(file);
  }));
  EXPECT_EQ(ReadFile(A("2019/summer/a.jpg")), "photo");
  EXPECT_EQ(ModeOf(A("2019/summer")), 0750);
  EXPECT_EQ(ModeOf(A("2019/summer/a.jpg")), 0600);
  EXPECT_EQ(Tree(), (std::vector<std::string>{"2019", "2019/summer", "2019/summer/a.jpg"}));
  EXPECT_TRUE(std::regex_match(temp_seen, std::regex(R"(\.hollvane-restore-[A-Z2-7]{26})"))) << temp_seen;
}

TEST_F(WriteNewTest, NeverReplacesAnExistingFile) {
  MakeFile(A("a.jpg"), "mine");
  Error err = Write("a.jpg", Content("restored"));
  ASSERT_TRUE(err);
  EXPECT_TRUE(IsExist(err)) << err.Message();
  EXPECT_EQ(ReadFile(A("a.jpg")), "mine");
  EXPECT_EQ(Tree(), std::vector<std::string>{"a.jpg"});
}

TEST_F(WriteNewTest, RefusesAReplacedRootBeforeCreatingAnything) {
  std::filesystem::rename(album_, tmp_.str() + "/album-old");
  MakeDirs(album_);  // same name, another folder
  Error err = Write("2019/a.jpg", Content("x"));
  EXPECT_TRUE(Unsafe(err)) << err.Message();
  EXPECT_TRUE(Tree().empty());
  EXPECT_TRUE(ListNames(tmp_.str() + "/album-old").empty());
}

TEST_F(WriteNewTest, RefusesLinksAndNonFilesOnTheWay) {
  MakeDirs(tmp_.str() + "/outside");
  MakeSymlink(tmp_.str() + "/outside", A("linked"));
  MakeDirs(A("taken-by-folder"));
  MakeFile(A("real.jpg"));
  MakeSymlink(A("real.jpg"), A("link.jpg"));
  for (const char* rel : {"linked/a.jpg", "taken-by-folder", "link.jpg", "../outside/a.jpg", "a/./b.jpg"}) {
    SCOPED_TRACE(rel);
    Error err = Write(rel, Content("x"));
    EXPECT_TRUE(Unsafe(err)) << err.Message();
  }
  EXPECT_TRUE(ListNames(tmp_.str() + "/outside").empty());
}

TEST_F(WriteNewTest, AFailingWriterLeavesNothing) {
  const Error broken = errors::New("download broke");
  Error err = Write("2019/a.jpg", [&](ByteSink& file) {
    Error e = Content("half of it")(file);
    return e ? e : broken;
  });
  EXPECT_TRUE(errors::Is(err, broken));
  EXPECT_EQ(Tree(), std::vector<std::string>{"2019"});  // the folder made on the way stays
}

TEST_F(WriteNewTest, Cancellation) {
  auto [before_ctx, cancel_before] = Context::Background().WithCancel();
  cancel_before();
  EXPECT_TRUE(errors::Is(Write("a.jpg", Content("x"), before_ctx), context_errors::ErrCanceled));
  EXPECT_TRUE(Tree().empty());

  auto [during_ctx, cancel_during] = Context::Background().WithCancel();
  Error err = Write(
      "b.jpg",
      [&, cancel = cancel_during](ByteSink& file) {
        cancel();
        return Content("x")(file);
      },
      during_ctx);
  EXPECT_TRUE(errors::Is(err, context_errors::ErrCanceled));
  EXPECT_TRUE(Tree().empty());
}

// The writer changes the tree under the write; the rename must not land.
TEST_F(WriteNewTest, ThingsThatChangeWhileWriting) {
  struct Case {
    const char* name;
    std::string rel;
    std::function<void()> change;
    bool want_exists;  // else refused as unsafe
    std::vector<std::string> tree;
  } cases[] = {
      {"parent folder replaced", "d/a.jpg",
       [this] {
         std::filesystem::rename(A("d"), A("d-old"));
         MakeDirs(A("d"));
       },
       false, {"d", "d-old"}},
      {"final name taken by another writer", "d/a.jpg", [this] { MakeFile(A("d/a.jpg"), "first"); }, true,
       {"d", "d/a.jpg"}},
      {"final name taken in another normal form", "d/" + kComposed + ".jpg",
       [this] { MakeFile(A("d/" + kDecomposed + ".jpg"), "first"); }, false, {"d", "d/" + kDecomposed + ".jpg"}},
      {"root replaced", "d/a.jpg",
       [this] {
         std::filesystem::rename(album_, tmp_.str() + "/album-replaced");
         MakeDirs(A("d"));
       },
       false, {"d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(album_);
    std::filesystem::remove_all(tmp_.str() + "/album-replaced");
    MakeDirs(A("d"));
    identity_ = *fs_.Identity(album_);
    Error err = Write(c.rel, [&](ByteSink& file) {
      c.change();
      return Content("restored")(file);
    });
    if (c.want_exists) {
      EXPECT_TRUE(IsExist(err)) << err.Message();
    } else {
      EXPECT_TRUE(Unsafe(err)) << err.Message();
    }
    EXPECT_EQ(Tree(), c.tree);  // no temporary file anywhere
    EXPECT_TRUE(ListNames(tmp_.str() + "/album-replaced/d").empty());
    for (const std::string& p : Tree()) {
      if (fs_.IsFile(A(p))) {
        EXPECT_EQ(ReadFile(A(p)), "first") << p;
      }
    }
  }
}

// A name whose twin in another spelling is already on disk is taken, in a
// large folder as in a small one.
TEST_F(WriteNewTest, ANameWhoseTwinIsOnDiskIsTaken) {
  const std::string kelvin = "\xE2\x84\xAA.jpg";  // KELVIN SIGN, "K" in NFC
  const struct {
    const char* what;
    std::string on_disk, written;
  } cases[] = {
      {"the same name", "same.jpg", "same.jpg"},
      {"composed over decomposed", kDecomposed + ".jpg", kComposed + ".jpg"},
      {"decomposed over composed", kComposed + ".jpg", kDecomposed + ".jpg"},
      {"a plain K over a KELVIN SIGN", kelvin, "K.jpg"},
  };
  for (int i = 0; i < 300; ++i) MakeFile(A("filler_" + std::to_string(i) + ".jpg"), "f");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MakeFile(A(c.on_disk), "mine");
    Error err = Write(c.written, Content("restored"));
    EXPECT_TRUE(IsExist(err)) << (err ? err.Message() : "written");
    EXPECT_EQ(ReadFile(A(c.on_disk)), "mine");
    std::filesystem::remove(A(c.on_disk));
    EXPECT_FALSE(std::filesystem::exists(A(c.written))) << "a second spelling was created";
  }
}

TEST_F(WriteNewTest, GivesTheFileTheModificationTimeAsked) {
  const Time when = FromUnixSeconds(1262304000);  // 2010-01-01
  ASSERT_FALSE(fs_.WriteNew(Context::Background(), album_, "2010/a.jpg", identity_, Content("x"), when));
  EXPECT_EQ(fs_.ModifiedAt(A("2010/a.jpg")), when);
  ASSERT_FALSE(fs_.WriteNew(Context::Background(), album_, "now.jpg", identity_, Content("x"), std::nullopt));
  EXPECT_GT(*fs_.ModifiedAt(A("now.jpg")), when);
}

// A restored file is recorded in the library right after WriteNew: its
// name, and every folder made for it, must already be on the disk for
// good. Otherwise a power cut could bring the temporary name back, which
// the next sweep removes, while the photo's records stay.
TEST_F(WriteNewTest, TheNewNameAndTheFoldersMadeForItAreFlushedBeforeItReturns) {
  MakeDirs(A("2019"));
  FolderSyncWatch& watch = TheFolderSyncWatch();
  {
    std::lock_guard lock(watch.mu);
    watch.synced.clear();
    watch.watching = true;
  }
  Error err = Write("2019/summer/a.jpg", Content("photo"));
  {
    std::lock_guard lock(watch.mu);
    watch.watching = false;
  }
  ASSERT_FALSE(err) << err.Message();
  auto flushed_holding = [&](const std::string& folder, const std::string& name) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) return false;
    std::lock_guard lock(watch.mu);
    for (const auto& [ino, names] : watch.synced)
      if (ino == st.st_ino && std::find(names.begin(), names.end(), name) != names.end()) return true;
    return false;
  };
  EXPECT_TRUE(flushed_holding(A("2019"), "summer")) << "the folder made was not flushed into its parent";
  EXPECT_TRUE(flushed_holding(A("2019/summer"), "a.jpg")) << "the rename was not flushed";
}

TEST_F(WriteNewTest, AFolderThatCannotBeFlushedLeavesNothingBehind) {
  MakeDirs(A("2019"));
  FolderSyncWatch& watch = TheFolderSyncWatch();
  {
    std::lock_guard lock(watch.mu);
    watch.watching = watch.fail_folders = true;
  }
  Error err = Write("2019/a.jpg", Content("photo"));
  {
    std::lock_guard lock(watch.mu);
    watch.watching = watch.fail_folders = false;
  }
  ASSERT_TRUE(err);
  EXPECT_EQ(ErrnoOf(err), EIO) << err.Message();
  EXPECT_EQ(Tree(), std::vector<std::string>{"2019"});
}

// A restore killed mid-file leaves its temporary file; the sweep takes it
// and nothing else: not a writer's file that is still being written, not a
// name that only looks alike, not a link.
TEST_F(WriteNewTest, TheSweepRemovesWhatAKilledWriterLeftAndNothingElse) {
  MakeDirs(tmp_.str() + "/outside");
  MakeFile(tmp_.str() + "/outside/target.jpg", "theirs");
  const std::string dead = hollvane::testing::KillRestoreWriterMidFile(album_, "2019/a.jpg", 5);
  ASSERT_FALSE(dead.empty()) << "the killed writer left no temporary file";
  const std::string lookalikes[] = {".hollvane-restore-notours.jpg", ".hollvane-restore-aaaaaaaaaaaaaaaaaaaaaaaaaa",
                                    ".hollvane-restore-AAAAAAAAAAAAAAAAAAAAAAAAA"};
  for (const std::string& name : lookalikes) MakeFile(A("2019/" + name), "mine");
  const std::string linked = ".hollvane-restore-BBBBBBBBBBBBBBBBBBBBBBBBBB";
  MakeSymlink(tmp_.str() + "/outside/target.jpg", A("2019/" + linked));
  MakeDirs(A("2019/.hollvane-restore-CCCCCCCCCCCCCCCCCCCCCCCCCC"));

  // Swept while a live writer in the same folder has its own temporary file.
  Result<int> swept = 0;
  ASSERT_FALSE(Write("2019/b.jpg", [&](ByteSink& file) {
    swept = fs_.RemoveRestoreLeftovers(album_, "2019");
    return Content("restored")(file);
  }));
  ASSERT_TRUE(swept.ok()) << swept.error().Message();
  EXPECT_EQ(*swept, 1);
  EXPECT_EQ(ReadFile(A("2019/b.jpg")), "restored");
  std::vector<std::string> left = ListNames(A("2019"));
  EXPECT_EQ(std::count(left.begin(), left.end(), dead), 0) << "the killed writer's file stayed";
  for (const std::string& name : lookalikes) EXPECT_EQ(ReadFile(A("2019/" + name)), "mine") << name;
  EXPECT_TRUE(std::filesystem::is_symlink(A("2019/" + linked)));
  EXPECT_EQ(ReadFile(tmp_.str() + "/outside/target.jpg"), "theirs");
  EXPECT_EQ(left.size(), std::size(lookalikes) + 3);  // and b.jpg, the link, the folder

  // Nothing to sweep, or nowhere to sweep: no error.
  for (const char* folder : {".", "", "missing/folder"}) {
    Result<int> none = fs_.RemoveRestoreLeftovers(album_, folder);
    ASSERT_TRUE(none.ok()) << folder << ": " << none.error().Message();
    EXPECT_EQ(*none, 0) << folder;
  }
  MakeSymlink(tmp_.str() + "/outside", A("linked"));
  EXPECT_TRUE(Unsafe(fs_.RemoveRestoreLeftovers(album_, "linked").error()));
}

// A sweep may run beside writers in the same folder (a second restore's, or
// an album scan's): it can meet a writer's file between its creation and
// its lock, and then a restore failed "rename: no such file" for a file it
// had written whole, or "lock" for one the sweep was just looking at.
TEST_F(WriteNewTest, WritersBesideSweepsOfTheirFolderAllLand) {
  constexpr int kWriters = 4, kFilesEach = 150;
  std::atomic<bool> writing{true};
  std::vector<std::thread> sweepers;
  for (int s = 0; s < 2; ++s) {
    sweepers.emplace_back([&] {
      while (writing.load()) (void)fs_.RemoveRestoreLeftovers(album_, "2020");
    });
  }
  std::vector<std::vector<std::string>> failures(kWriters);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kFilesEach; ++i) {
        const std::string rel = "2020/" + std::to_string(w) + "-" + std::to_string(i) + ".jpg";
        if (Error err = Write(rel, Content(rel))) failures[w].push_back(rel + ": " + err.Message());
      }
    });
  }
  for (std::thread& t : writers) t.join();
  writing = false;
  for (std::thread& t : sweepers) t.join();
  for (const auto& each : failures) EXPECT_TRUE(each.empty()) << each.size() << " failed, first " << each.front();
  EXPECT_EQ(ListNames(A("2020")).size(), static_cast<size_t>(kWriters * kFilesEach));
  EXPECT_EQ(ReadFile(A("2020/3-149.jpg")), "2020/3-149.jpg");
}

TEST_F(WriteNewTest, LandsInTheFolderTheDiskHolds) {
  MakeDirs(A(kDecomposed));
  ASSERT_FALSE(Write(kComposed + "/a.jpg", Content("x")));
  EXPECT_EQ(ReadFile(A(kDecomposed + "/a.jpg")), "x");
  EXPECT_EQ(ListNames(album_), std::vector<std::string>{kDecomposed});
}

}  // namespace
}  // namespace hollvane::adapters

namespace hollvane::adapters {
namespace {

// Whatever the album scan records must be restorable under the same path,
// or a backed-up photo could never come back.
TEST_F(WriteNewTest, RestoresEveryNameTheScanRecords) {
  hollvane::testing::TempDir source;
  const std::string names[] = {
      "12:30 sunset.jpg", "C:photo.jpg", ".hidden.jpg", " leading space.jpg", "trailing space .jpg",
      "quote\"star*question?.jpg", "tab\there.jpg", "line\nbreak.jpg", kComposed + ".jpg", "ends with dots...jpg",
      "weird:folder/inner:name.jpg", "-dash.jpg", "#hash%percent.jpg", "\xE6\x97\xA5\xE6\x9C\xAC.jpg",
  };
  for (const std::string& name : names) MakeFile(source.str() + "/" + name, "bytes of " + name);
  Result<WalkResult> walk = fs_.IterFiles(source.str(), {".jpg"}, nullptr);
  ASSERT_TRUE(walk.ok());
  ASSERT_EQ(walk->Paths.size(), std::size(names));
  ASSERT_EQ(walk->Skipped, 0);
  for (const std::string& path : walk->Paths) {
    const std::string rel = path.substr(source.str().size() + 1);
    SCOPED_TRACE(rel);
    Error err = Write(rel, Content(ReadFile(path)));
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(ReadFile(A(rel)), "bytes of " + rel);
    Result<std::optional<models::FileHash>> hash = fs_.FileHashIn(Context::Background(), album_, rel);
    ASSERT_TRUE(hash.ok()) << hash.error().Message();
    EXPECT_EQ(*hash, fs_.FileHash(path));
  }
}

}  // namespace
}  // namespace hollvane::adapters
