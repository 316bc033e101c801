// Reads beneath an album folder (ReadFileIn, OpenReadIn, OpenFileIn) and
// the file links the walk lists with them.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "core/data/adapters/fs/fs_adapter_impl.h"
#include "core/data/adapters/fs/fs_errors.h"
#include "testing/fs_tree.h"
#include "testing/temp_dir.h"
#include "testing/unicode_names.h"

namespace hollvane::adapters {
namespace {

using hollvane::testing::MakeDirs;
using hollvane::testing::MakeFile;
using hollvane::testing::MakeSymlink;

// What one read beneath the album gave: the bytes, or why not.
struct Got {
  // Stays empty when the read failed, so a refusal that still handed out bytes would show.
  std::string bytes;
  bool refused = false;  // fs_errors::ErrOutsideAlbum
  // 0 when the read succeeded.
  int errno_value = 0;   // a platform failure
};

// Builds an album and a folder beside it whose files share names but not contents, so the bytes a
// read returns tell which side it reached. Tests rearrange the album with links and then call
// Read, which puts the same path through three entry points of the adapter.
class BeneathTest : public ::testing::Test {
 public:
  // album/ holding sub/a.jpg ("inside a") and b.jpg ("inside b");
  // outside/ holding other bytes under the same names.
  BeneathTest() {
    MakeFile(A("sub/a.jpg"), "inside a");
    MakeFile(A("b.jpg"), "inside b");
    MakeFile(O("sub/a.jpg"), "outside a");
    MakeFile(O("a.jpg"), "outside a");
    MakeFile(O("b.jpg"), "outside b");
  }
  std::string A(const std::string& rel) const { return album_ + "/" + rel; }
  std::string O(const std::string& rel) const { return outside_ + "/" + rel; }

  // Each of the three reads of `rel`, which must agree.
  Got Read(const std::string& rel) {
    // Filled by the callback while ReadFileIn holds the descriptor, then handed to From as the
    // bytes of a successful read.
    std::vector<uint8_t> looked;
    Got got = From(fs_.ReadFileIn(album_, rel,
                                  [&](int fd) {
                                    looked = ByPosition(fd);
                                    return Error();
                                  }),
                   [&](const FileRead&) { return looked; });
    // The other two reads are compared by bytes and refusal; the errno a test sees is the one from
    // ReadFileIn.
    const Got bytes = From(fs_.OpenFileIn(album_, rel), [](const OpenedFile& f) { return ByPosition(f.Descriptor()); });
    Result<std::unique_ptr<ByteSource>> stream = fs_.OpenReadIn(album_, rel);
    const Got streamed = From(stream, [](const std::unique_ptr<ByteSource>& s) {
      // 64 bytes hold any content these tests write, so one Read is taken as the whole file.
      std::vector<uint8_t> all(64);
      Result<size_t> n = s->Read(all);
      all.resize(n.ok() ? *n : 0);
      return all;
    });
    EXPECT_EQ(bytes.bytes, got.bytes);
    EXPECT_EQ(bytes.refused, got.refused);
    EXPECT_EQ(streamed.bytes, got.bytes);
    EXPECT_EQ(streamed.refused, got.refused);
    return got;
  }

  // Reads at offset 0 without moving the descriptor's own position, so looking at the file does
  // not disturb whoever reads it next. A failed read gives no bytes.
  static std::vector<uint8_t> ByPosition(int fd) {
    std::vector<uint8_t> all(64);
    const ssize_t n = ::pread(fd, all.data(), all.size(), 0);
    all.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return all;
  }

  // Folds any of the three result types into a Got; `bytes` is called on success only, as there is
  // no value to read from otherwise.
  template <class T, class Bytes>
  static Got From(const Result<T>& r, const Bytes& bytes) {
    Got got;
    if (r.ok()) {
      const std::vector<uint8_t> b = bytes(r.value());
      got.bytes.assign(b.begin(), b.end());
    } else {
      got.refused = errors::Is(r.error(), fs_errors::ErrOutsideAlbum);
      got.errno_value = ErrnoOf(r.error());
    }
    return got;
  }

  // Must be declared before the two paths, which are built from it as the members are initialised
  // in order.
  hollvane::testing::TempDir tmp_;
  const std::string album_ = tmp_.str() + "/album";
  const std::string outside_ = tmp_.str() + "/outside";
  FsAdapter fs_;
};

TEST_F(BeneathTest, ReadsWhatLiesInsideAndNothingALinkSwappedInLeadsTo) {
  struct Case {
    const char* name;
    std::function<void(BeneathTest&)> arrange;
    const char* rel;
    const char* want;  // the bytes read, or nullptr for a refusal
  };
  const Case cases[] = {
      {"a file below a folder", [](BeneathTest&) {}, "sub/a.jpg", "inside a"},
      {"the folder swapped for a link to an outside folder",
       [](BeneathTest& t) {
         // The real folder has to go first, since a symbolic link cannot be made over an existing
         // name.
         std::filesystem::remove_all(t.A("sub"));
         MakeSymlink(t.O("sub"), t.A("sub"));
       },
       "sub/a.jpg", nullptr},
      {"the same by a relative link",
       [](BeneathTest& t) {
         // A relative target is read from the folder holding the link, here the album, so one ".."
         // is enough to leave it.
         std::filesystem::remove_all(t.A("sub"));
         MakeSymlink("../outside/sub", t.A("sub"));
       },
       "sub/a.jpg", nullptr},
      {"the file swapped for a link to an outside file",
       [](BeneathTest& t) {
         std::filesystem::remove(t.A("b.jpg"));
         MakeSymlink(t.O("b.jpg"), t.A("b.jpg"));
       },
       "b.jpg", nullptr},
      {"the album folder itself swapped for a link",
       [](BeneathTest& t) {
         // The album's contents move aside and its name now leads to outside/, which has a b.jpg
         // of its own: a followed link would read "outside b".
         std::filesystem::rename(t.album_, t.tmp_.str() + "/moved");
         MakeSymlink(t.outside_, t.album_);
       },
       "b.jpg", nullptr},
      {"a file link to a photo in another folder of the album",
       [](BeneathTest& t) { MakeSymlink("../b.jpg", t.A("sub/link.jpg")); }, "sub/link.jpg", "inside b"},
      {"an absolute file link into the album",
       [](BeneathTest& t) { MakeSymlink(t.A("sub/a.jpg"), t.A("abs.jpg")); }, "abs.jpg", "inside a"},
      {"a link leading up and back in through the album folder's name",
       [](BeneathTest& t) { MakeSymlink("../../album/b.jpg", t.A("sub/round.jpg")); }, "sub/round.jpg", nullptr},
      {"a link to a link inside",
       [](BeneathTest& t) {
         // Two links in a row, well within kMaxLinkHops, and both stay in the album.
         MakeSymlink("b.jpg", t.A("first.jpg"));
         MakeSymlink("first.jpg", t.A("second.jpg"));
       },
       "second.jpg", "inside b"},
      {"a link to a link leading outside",
       [](BeneathTest& t) {
         // The first hop stays inside and only the second leaves, so each target must be checked,
         // not just that of the link asked for.
         MakeSymlink(t.O("b.jpg"), t.A("first.jpg"));
         MakeSymlink("first.jpg", t.A("second.jpg"));
       },
       "second.jpg", nullptr},
      {"links in a circle",
       [](BeneathTest& t) {
         // Each link's target lies inside the album, so only the hop limit ends the walk:
         // BeneathRoot::OpenEntry refuses once its rounds are used up.
         MakeSymlink("second.jpg", t.A("first.jpg"));
         MakeSymlink("first.jpg", t.A("second.jpg"));
       },
       "second.jpg", nullptr},
      {"a link whose target passes a folder link",
       [](BeneathTest& t) {
         // The photo is inside the album, yet the target's folder is itself a link, and folders
         // are opened without following any.
         MakeSymlink("sub", t.A("alias"));
         MakeSymlink("alias/a.jpg", t.A("through.jpg"));
       },
       "through.jpg", nullptr},
      {"a path climbing out by name", [](BeneathTest&) {}, "../outside/b.jpg", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh album. After the case that swaps the album folder, this
    // removes the link itself and leaves outside/ intact, which no case changes and which is
    // therefore not rebuilt.
    std::filesystem::remove_all(album_);
    std::filesystem::remove_all(tmp_.str() + "/moved");
    MakeFile(A("sub/a.jpg"), "inside a");
    MakeFile(A("b.jpg"), "inside b");
    c.arrange(*this);
    const Got got = Read(c.rel);
    if (c.want == nullptr) {
      // On failure the message shows what was read or which errno came back instead of the
      // refusal.
      EXPECT_TRUE(got.refused) << "read: " << got.bytes << " errno " << got.errno_value;
      EXPECT_EQ(got.bytes, "");
    } else {
      EXPECT_FALSE(got.refused);
      EXPECT_EQ(got.bytes, c.want);
    }
  }
}

TEST_F(BeneathTest, OrdinaryFailuresAreThePlatformsAndNothingBlocks) {
  MakeDirs(A("folder.jpg"));
  // A plain open of a pipe for reading waits for a writer, and none ever comes here: a blocking
  // open would hang the test.
  ASSERT_EQ(::mkfifo(A("pipe.jpg").c_str(), 0600), 0);
  // The link's text leads below the album, so it is no refusal; the missing target gives ENOENT,
  // as a missing file would.
  MakeSymlink("gone.jpg", A("dangling.jpg"));
  // The target is a real folder inside the album, so it fails like folder.jpg does, with EISDIR.
  MakeSymlink("sub", A("folder-link.jpg"));
  struct Case {
    const char* rel;
    int want_errno;
  } cases[] = {{"missing.jpg", ENOENT}, {"nowhere/a.jpg", ENOENT}, {"folder.jpg", EISDIR},
               {"pipe.jpg", EINVAL},    {"dangling.jpg", ENOENT},  {"folder-link.jpg", EISDIR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    const Got got = Read(c.rel);
    EXPECT_FALSE(got.refused);
    EXPECT_EQ(got.errno_value, c.want_errno);
  }
}

TEST_F(BeneathTest, RecordedNamesOpenTheDecomposedNamesOnDisk) {
  // The disk holds the decomposed spelling while the read asks for the composed one, so the bytes
  // come back only if the name is matched across normal forms.
  MakeFile(A(std::string("sub/") + hollvane::testing::kDecomposed + ".jpg"), "decomposed");
  EXPECT_EQ(Read(std::string("sub/") + hollvane::testing::kComposed + ".jpg").bytes, "decomposed");
}

TEST_F(BeneathTest, AReadKeepsTheFactsOfTheVersionItRead) {
  // The empty callback skips the look at the descriptor; facts and hash must be there without it.
  Result<FileRead> read = fs_.ReadFileIn(album_, "b.jpg", {});
  ASSERT_TRUE(read.ok()) << read.error().Message();
  struct stat st;
  ASSERT_EQ(::stat(A("b.jpg").c_str(), &st), 0);
  // "inside b" is 8 bytes long.
  EXPECT_EQ(read->Facts.Size, 8);
  // Seconds and nanoseconds are joined into one count, so a time cut to whole seconds would fail.
  EXPECT_EQ(read->Facts.ModifiedNs, st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec);
  EXPECT_EQ(read->Facts.ChangedNs, st.st_ctim.tv_sec * 1'000'000'000 + st.st_ctim.tv_nsec);
  EXPECT_EQ(read->Hash, *fs_.FileHash(A("b.jpg")));
}

// The walk lists a file link exactly when a read beneath the album follows
// it, and reports those that lead outside, to nothing or to a folder.
TEST_F(BeneathTest, TheWalkListsTheLinksAReadFollowsAndReportsTheOthers) {
  // One link for each outcome. All names end in .jpg, even the folder link's, so that the
  // extension filter does not drop them before they are judged.
  MakeSymlink("../b.jpg", A("sub/inside.jpg"));
  MakeSymlink(O("b.jpg"), A("out.jpg"));
  // outside/a.jpg exists, so this link must be reported as leading outside and not as dangling.
  MakeSymlink("../outside/a.jpg", A("up.jpg"));
  // Reaches b.jpg in two hops, through the link made first.
  MakeSymlink("inside.jpg", A("sub/chain.jpg"));
  MakeSymlink("gone.jpg", A("dangling.jpg"));
  MakeSymlink("sub", A("folder.jpg"));
  std::vector<std::pair<std::string, SkippedName>> skipped;
  Result<WalkResult> walk = fs_.IterFiles(album_, {".jpg"}, [&](const std::string& path, SkippedName reason) {
    skipped.emplace_back(path, reason);
  });
  ASSERT_TRUE(walk.ok());
  // The two real photos and the two links that end inside, in path order; links appear under their
  // own names, not their targets'.
  EXPECT_EQ(walk->Paths,
            (std::vector<std::string>{A("b.jpg"), A("sub/a.jpg"), A("sub/chain.jpg"), A("sub/inside.jpg")}));
  ASSERT_EQ(walk->Facts.size(), 4u);
  EXPECT_EQ(walk->Facts[3].Size, 8) << "a link's facts are its target's";
  // Each link not followed is reported with why, so that the user learns
  // why a photo they see through it is not in the album.
  EXPECT_EQ(walk->Skipped, 4);
  EXPECT_EQ(skipped, (std::vector<std::pair<std::string, SkippedName>>{{A("dangling.jpg"), SkippedName::kLinkDangling},
                                                                         {A("folder.jpg"), SkippedName::kLinkFolder},
                                                                         {A("out.jpg"), SkippedName::kLinkOutside},
                                                                         {A("up.jpg"), SkippedName::kLinkOutside}}));
  // The other half of the agreement: each listed path, cut to the part after "album/", must open
  // through a read beneath the album.
  for (const std::string& path : walk->Paths) {
    EXPECT_TRUE(fs_.ReadFileIn(album_, path.substr(album_.size() + 1), {}).ok()) << path;
  }
}

}  // namespace
}  // namespace hollvane::adapters
