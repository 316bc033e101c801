/*
 * Runs PrepareMove, Move and CheckMove against real album folders on disk and compares the tree,
 * the reported presence and the error with what each case expects. MoveTest builds the album and
 * takes the snapshot that a test then hands to Move and CheckMove, often after changing the disk
 * in between. Two fixtures extend it: one changes the disk from inside a running Move through the
 * step hook, the other adds mounts in a private namespace. The last tests call the identity
 * helpers directly, and two of them need no disk.
 */
#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "core/data/adapters/fs/fs_adapter_impl.h"
#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/adapters/fs/move_identity.h"
#include "core/data/adapters/fs/sys.h"
#include "core/data/consts/errors.h"
#include "testing/fs_mounts.h"
#include "testing/fs_privileges.h"
#include "testing/fs_tree.h"
#include "testing/fs_tree_contents.h"
#include "testing/temp_dir.h"
#include "testing/unicode_names.h"

namespace hollvane::adapters {
namespace {

namespace fsys = std::filesystem;
using hollvane::testing::MakeDirs;
using hollvane::testing::MakeFile;
using hollvane::testing::MakeSymlink;
using hollvane::testing::TreeContents;
using models::MoveSnapshot;

using hollvane::testing::kComposed;
using hollvane::testing::kDecomposed;

// Hashes through OpenSSL, apart from the Sha256 class that HashOpenFile uses, so a fault in that
// class cannot hide by appearing on both sides of a comparison.
std::string Sha256Hex(const std::string& data) {
  uint8_t md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(data.data()), data.size(), md);
  return fs_internal::HexLower(md, sizeof(md));
}

using errors::Is;

// Shared ground for the disk tests. Table tests call BuildAlbum again for each case, so a case
// must not rely on what an earlier one left in the album; anything made beside the album under
// tmp_ is not reset by it.
class MoveTest : public ::testing::Test {
 protected:
  void SetUp() override { BuildAlbum(); }

  // album/a/{b.jpg, m/k.jpg, z.jpg}, album/c/p.jpg and an empty album/b.
  void BuildAlbum() {
    // A finished move leaves b/a or b/p.jpg behind, which would make the next snapshot fail with a
    // taken destination, so the whole album goes first.
    fsys::remove_all(album_);
    MakeFile(A("a/z.jpg"), "zzz");
    MakeFile(A("a/b.jpg"), "bbb");
    MakeFile(A("a/m/k.jpg"), "kkk");
    MakeFile(A("c/p.jpg"), "ppp");
    MakeDirs(A("b"));
  }
  std::string A(const std::string& rel) const { return album_ + "/" + rel; }
  std::map<std::string, std::string> Tree() const { return TreeContents(album_); }

  // Takes paths relative to the album. Nothing is asserted here, since many tests want the error;
  // callers must check ok() before using the snapshot.
  Result<MoveSnapshot> Prepare(const std::string& source, const std::string& destination, bool folder) {
    return fs_.PrepareMove(Context::Background(), album_, source, destination, folder);
  }

  hollvane::testing::TempDir tmp_;
  // Built from tmp_, and members are initialised in the order they are declared, so tmp_ has to
  // stay above this line.
  const std::string album_ = tmp_.str() + "/album";
  FsAdapter fs_;
};

// Follows one folder and one photo through snapshot, check, move and check again. A single file is
// recorded as one entry named ".". A folder gives "." and then its children in sorted order, each
// subfolder directly before its own content, hence m, m/k.jpg, z.jpg although z.jpg was created
// first.
TEST_F(MoveTest, FolderAndPhotoMovesEndToEnd) {
  struct Case {
    std::string source, destination;
    bool folder;
    std::vector<std::string> names;
  } cases[] = {
      {"a", "b/a", true, {".", "b.jpg", "m", "m/k.jpg", "z.jpg"}},
      {"c/p.jpg", "b/p.jpg", false, {"."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    BuildAlbum();
    const auto before = Tree();
    Result<MoveSnapshot> snap = Prepare(c.source, c.destination, c.folder);
    ASSERT_TRUE(snap.ok()) << snap.error().Message();
    EXPECT_EQ(snap->Version, 1);
    EXPECT_EQ(snap->Root, album_);
    EXPECT_EQ(snap->Source, c.source);
    EXPECT_EQ(snap->Destination, c.destination);
    EXPECT_EQ(snap->Directory, c.folder);
    EXPECT_TRUE(snap->CaseSensitive);
    std::vector<std::string> names;
    for (const models::MoveEntry& e : snap->Entries) names.push_back(e.Name);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(Tree(), before);  // preparing changes nothing

    // CheckMove must recognise the state before the rename as well as after it, because a caller
    // reconciling a journal does not know which one it will find.
    MoveCheck check = fs_.CheckMove(Context::Background(), *snap);
    ASSERT_FALSE(check.Err) << check.Err.Message();
    EXPECT_EQ(check.Source, MovePresence::kExpected);
    EXPECT_EQ(check.Destination, MovePresence::kAbsent);

    MoveOutcome moved = fs_.Move(Context::Background(), *snap);
    ASSERT_FALSE(moved.Err) << moved.Err.Message();
    EXPECT_TRUE(moved.Moved);
    // The rename itself alters the change time of the moved item. The destination still counts as
    // expected because MovePresenceOf sets that one time to 0 on both sides before comparing.
    check = fs_.CheckMove(Context::Background(), *snap);
    ASSERT_FALSE(check.Err) << check.Err.Message();
    EXPECT_EQ(check.Source, MovePresence::kAbsent);
    EXPECT_EQ(check.Destination, MovePresence::kExpected);

    // The same tree, under its new name, and nothing else changed.
    std::map<std::string, std::string> want;
    for (const auto& [rel, content] : before) {
      std::string moved_rel = rel;
      // The source prefix is swapped for the destination: for a moved to b/a, a/m/k.jpg loses its
      // first character and becomes b/a/m/k.jpg. The added "/" keeps a sibling whose name merely
      // begins with the source name from being renamed too.
      if (rel == c.source || rel.rfind(c.source + "/", 0) == 0) moved_rel = c.destination + rel.substr(c.source.size());
      want[moved_rel] = content;
    }
    EXPECT_EQ(Tree(), want);
    // A second move of the same snapshot finds nothing to move.
    MoveOutcome again = fs_.Move(Context::Background(), *snap);
    // The parent folders still match the snapshot, as their times and sizes are not part of the
    // chain. The source is now absent, so Move stops with ErrItemChanged before it looks at the
    // destination.
    EXPECT_FALSE(again.Moved);
    EXPECT_TRUE(again.Err);
  }
}

// Compares each recorded entry with a fresh lstat of the same path, then checks the folder chains.
// The patterns pin the text form of the identities, so a change of format fails here even when old
// and new values would still compare equal among themselves.
TEST_F(MoveTest, SnapshotRecordsIdentitiesAndDigests) {
  Result<MoveSnapshot> snap = Prepare("a", "b/a", true);
  ASSERT_TRUE(snap.ok()) << snap.error().Message();
  const std::regex id(R"(\d+:\d+:\d+:\d+:\d+)");
  // The first word is fixed to ef53, so the temporary folder must lie on a file system that
  // reports it. The two bracketed words may be negative, as VolumeText prints signed hex.
  const std::regex volume(R"(ef53:\[-?[0-9a-f]+ -?[0-9a-f]+\]:\d+)");
  const std::regex strict_meta(R"(\d+:\d+:\d+:[0-9a-f]{64})");
  // The digest at the end is optional here, because folders above the album are identified
  // leniently and may lack it. From the album on, strict_meta demands it.
  const std::regex lenient_meta(R"(\d+:\d+:\d+(:[0-9a-f]{64})?)");
  for (const models::MoveEntry& e : snap->Entries) {
    SCOPED_TRACE(e.Name);
    const std::string path = e.Name == "." ? A("a") : A("a/" + e.Name);
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(std::regex_match(e.Identity.ID, id)) << e.Identity.ID;
    EXPECT_TRUE(std::regex_match(e.Identity.Volume, volume)) << e.Identity.Volume;
    EXPECT_TRUE(std::regex_match(e.Identity.Metadata, strict_meta)) << e.Identity.Metadata;
    EXPECT_EQ(e.Identity.Device, static_cast<int64_t>(st.st_dev));
    EXPECT_EQ(e.Identity.Inode, static_cast<int64_t>(st.st_ino));
    // Times are whole nanoseconds since the epoch in 64 bits. The LL factor keeps the
    // multiplication from being done in a narrower type.
    EXPECT_EQ(e.Identity.Modified, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec);
    EXPECT_EQ(e.Identity.Changed, st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec);
    EXPECT_EQ(e.Identity.Mode & 0777, st.st_mode & 0777);
    if (S_ISDIR(st.st_mode)) {
      EXPECT_NE(e.Identity.Mode & models::kMoveModeDir, 0u);
      EXPECT_EQ(e.Hash, "");
    } else {
      EXPECT_EQ(e.Identity.Mode & ~0777u, 0u);
      EXPECT_EQ(e.Identity.Size, st.st_size);
      EXPECT_EQ(e.Hash, Sha256Hex(hollvane::testing::ReadFile(path)));
    }
  }
  // One identity per folder from "/" down to the parent; times and sizes
  // left out; the album folder and below identified strictly.
  const size_t depth = std::count(album_.begin(), album_.end(), '/');
  // With an album at /t/x/album, depth is 3. The source a has the parents "/", t, x and album,
  // which makes 4 identities; the destination b/a adds b and makes 5. Index depth is therefore the
  // album folder itself, the first one identified strictly.
  ASSERT_EQ(snap->SourceChain.size(), depth + 1);
  ASSERT_EQ(snap->DestinationChain.size(), depth + 2);
  for (size_t i = 0; i < snap->DestinationChain.size(); ++i) {
    const models::MoveIdentity& link = snap->DestinationChain[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(link.Modified, 0);
    EXPECT_EQ(link.Changed, 0);
    EXPECT_EQ(link.Size, 0);
    EXPECT_TRUE(std::regex_match(link.Metadata, i >= depth ? strict_meta : lenient_meta)) << link.Metadata;
    // The source's parent is the album, which also lies on the way to b/a, so the shorter chain
    // must equal the start of the longer one link by link.
    if (i < snap->SourceChain.size()) {
      EXPECT_EQ(link, snap->SourceChain[i]);
    }
  }
  struct stat album_st;
  ASSERT_EQ(::stat(album_.c_str(), &album_st), 0);
  EXPECT_EQ(snap->SourceChain[depth].Inode, static_cast<int64_t>(album_st.st_ino));
}

// Requests that PrepareMove refuses by their text, before it opens a folder: equal ends, a
// destination below the source, paths leaving the album or absolute, an empty or "." source, a
// backslash, and unclean spellings such as a/./m or a trailing slash.
TEST_F(MoveTest, RefusesUnsafeRequests) {
  struct Case {
    std::string source, destination;
    bool folder;
  } cases[] = {
      {"a", "a", true},       {"a", "a/m/a", true},    {"../x", "b/x", false}, {"a", "../b/a", true},
      {"/abs", "b/abs", true}, {"a/./m", "b/m", true}, {"a\\b", "b/a\\b", true}, {"", "b/x", true},
      {".", "b/x", true},     {"a", "b/a/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + " -> " + c.destination);
    Result<MoveSnapshot> snap = Prepare(c.source, c.destination, c.folder);
    ASSERT_FALSE(snap.ok());
    EXPECT_TRUE(Is(snap.error(), consts::ErrUnsafeMove)) << snap.error().Message();
    // The exact text shows that the plain error comes back, with no path or cause wrapped around
    // it.
    EXPECT_EQ(snap.error().Message(), "unsafe library move");
  }
}

// Trees and paths that pass the text checks but fail on disk. A missing last name is tolerated
// while the parents are opened, so a missing source is reported when the walk opens it, whereas a
// missing destination folder fails earlier, in MoveParents.
TEST_F(MoveTest, RefusesTreesThatCannotMoveSafely) {
  struct Case {
    const char* name;
    std::function<void()> build;
    std::string source, destination;
    bool folder;
    // A predicate instead of an error to compare with, since some cases are told by their errno
    // (ELOOP, not found) and others by one of the library's own errors.
    std::function<bool(const Error&)> want;
  } cases[] = {
      {"symbolic link inside", [this] { MakeSymlink("z.jpg", A("a/link.jpg")); }, "a", "b/a", true,
       [](const Error& e) { return ErrnoOf(e) == ELOOP; }},
      {"named pipe inside", [this] { ASSERT_EQ(::mkfifo(A("a/m/pipe").c_str(), 0600), 0); }, "a", "b/a", true,
       [](const Error& e) { return Is(e, consts::ErrUnsafeMove); }},
      {"two spellings of one name",
       [this] {
         // Both names turn into the same NFC text, so the second insert into the walk's set of
         // seen names fails. The file system must keep them as two files for this case to mean
         // anything.
         MakeFile(A("a/" + kComposed + ".jpg"), "1");
         MakeFile(A("a/" + kDecomposed + ".jpg"), "2");
       },
       "a", "b/a", true, [](const Error& e) { return Is(e, consts::ErrUnsafeMove); }},
      {"source gone from disk", [] {}, "c/gone.jpg", "b/gone.jpg", false,
       [](const Error& e) { return IsNotExist(e); }},
      {"destination name taken", [this] { MakeFile(A("b/p.jpg"), "other"); }, "c/p.jpg", "b/p.jpg", false,
       [](const Error& e) { return Is(e, consts::ErrMoveDestinationOccupied); }},
      {"destination folder missing", [] {}, "c/p.jpg", "nowhere/p.jpg", false,
       [](const Error& e) { return IsNotExist(e); }},
      {"folder flag wrong", [] {}, "c/p.jpg", "b/p.jpg", true,
       [](const Error& e) { return Is(e, consts::ErrItemChanged); }},
      {"a folder on the way is a link",
       [this] {
         MakeDirs(tmp_.str() + "/elsewhere");
         MakeSymlink(tmp_.str() + "/elsewhere", A("linked"));
       },
       "c/p.jpg", "linked/p.jpg", false, [](const Error& e) { return Is(e, consts::ErrItemChanged); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuildAlbum();
    c.build();
    const auto before = Tree();
    Result<MoveSnapshot> snap = Prepare(c.source, c.destination, c.folder);
    ASSERT_FALSE(snap.ok());
    EXPECT_TRUE(c.want(snap.error())) << snap.error().Message();
    // A refused snapshot must leave the disk as it was, including whatever the case itself added.
    EXPECT_EQ(Tree(), before);
  }
}

// Changes made by someone else between the snapshot and the move: the move
// must not happen, and CheckMove must say what differs.
TEST_F(MoveTest, ChangesAfterPreparingStopTheMove) {
  // One row is one change made after the snapshot. move_error is what Move must report; source is
  // what CheckMove finds afterwards, and kUnknown there means a parent folder no longer matched,
  // so the item was not looked at.
  struct Case {
    const char* name;
    std::function<void()> change;
    const Error* move_error;
    MovePresence source;            // as CheckMove then finds it
    const char* mismatch;           // in CheckMove's error, when the source changed
  } cases[] = {
      {"file edited", [this] { MakeFile(A("a/z.jpg"), "ZZZ"); }, &consts::ErrItemChanged, MovePresence::kChanged,
       "content digest mismatch"},
      {"extended attribute added",
       [this] { ASSERT_EQ(::setxattr(A("a/m/k.jpg").c_str(), "user.tag", "1", 1, 0), 0); },
       &consts::ErrItemChanged, MovePresence::kChanged, "metadata digest (xattrs/ACL/owner/flags) mismatch"},
      {"file added", [this] { MakeFile(A("a/new.jpg"), "n"); }, &consts::ErrItemChanged, MovePresence::kChanged,
       nullptr},
      {"permissions changed", [this] { ASSERT_EQ(::chmod(A("a/b.jpg").c_str(), 0600), 0); },
       &consts::ErrItemChanged, MovePresence::kChanged,
       "file identity/stat (volume/ID/mode/size/mtime/ctime) mismatch"},
      {"item replaced by a copy",
       [this] {
         // Renaming the original keeps its inode in use, so the copy cannot be given the same one.
         // The copy has equal names and contents but another ID, which gives kOther and not
         // kChanged.
         fsys::rename(A("a"), A("a-old"));
         fsys::copy(A("a-old"), A("a"), fsys::copy_options::recursive);
       },
       &consts::ErrItemChanged, MovePresence::kOther, nullptr},
      {"destination name taken", [this] { MakeFile(A("b/a"), "taken"); }, &consts::ErrMoveDestinationOccupied,
       MovePresence::kExpected, nullptr},
      {"destination folder replaced",
       [this] {
         // The old folder stays alive as b-old for the same reason: a new b on a reused inode
         // could look much more like the recorded one.
         fsys::rename(A("b"), A("b-old"));
         MakeDirs(A("b"));
       },
       &consts::ErrItemChanged, MovePresence::kUnknown, nullptr},
      {"destination folder renamed away", [this] { fsys::rename(A("b"), A("b-old")); }, &consts::ErrItemChanged,
       MovePresence::kUnknown, nullptr},
      {"album folder replaced by a link",
       [this] {
         fsys::rename(album_, tmp_.str() + "/real");
         MakeSymlink(tmp_.str() + "/real", album_);
       },
       &consts::ErrItemChanged, MovePresence::kUnknown, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case that swaps the album for a link leaves the link at album_ and the tree under real;
    // both have to go before a new album is built.
    if (fsys::is_symlink(album_)) fsys::remove(album_);
    fsys::remove_all(tmp_.str() + "/real");
    BuildAlbum();
    Result<MoveSnapshot> snap = Prepare("a", "b/a", true);
    ASSERT_TRUE(snap.ok()) << snap.error().Message();
    c.change();
    // Taken after the change, so the comparison below asks whether Move altered anything, not
    // whether the case did.
    const auto before = Tree();

    MoveOutcome moved = fs_.Move(Context::Background(), *snap);
    EXPECT_FALSE(moved.Moved);
    EXPECT_TRUE(Is(moved.Err, *c.move_error)) << moved.Err.Message();
    EXPECT_EQ(Tree(), before);

    MoveCheck check = fs_.CheckMove(Context::Background(), *snap);
    EXPECT_EQ(check.Source, c.source) << MovePresenceText(check.Source);
    if (c.source == MovePresence::kChanged) {
      EXPECT_TRUE(Is(check.Err, consts::ErrItemChanged));
      if (c.mismatch != nullptr) {
        // FirstDifference tests the digest, then the metadata, then the rest of the identity, and
        // names the first that differs. Writing ZZZ over zzz keeps the size but changes the
        // digest; a new attribute also moves the change time, yet is reported as metadata because
        // that is compared earlier.
        EXPECT_EQ(check.Err.Message(), std::string("library item changed; skipped: ") + c.mismatch);
      } else {
        // One more file makes six entries against five, and FirstDifference compares the counts
        // before the names.
        EXPECT_TRUE(check.Err.Message() == "library item changed; skipped: tree entries mismatch" ||
                    check.Err.Message() == "library item changed; skipped: entry name mismatch")
            << check.Err.Message();
      }
    }
    if (c.source == MovePresence::kUnknown) {
      EXPECT_TRUE(Is(check.Err, consts::ErrItemChanged)) << check.Err.Message();
    }
  }
}

// OpenMoveParents joins ErrItemChanged with the not-found error of the missing folder, so a caller
// can ask for either one. PrepareMove does no such joining and gives the bare not-found error.
TEST_F(MoveTest, VanishedParentIsReportedAsChangedAndNotExist) {
  Result<MoveSnapshot> snap = Prepare("c/p.jpg", "b/p.jpg", false);
  ASSERT_TRUE(snap.ok());
  fsys::remove_all(A("b"));
  MoveOutcome moved = fs_.Move(Context::Background(), *snap);
  EXPECT_FALSE(moved.Moved);
  EXPECT_TRUE(Is(moved.Err, consts::ErrItemChanged));
  EXPECT_TRUE(IsNotExist(moved.Err)) << moved.Err.Message();
  EXPECT_EQ(hollvane::testing::ReadFile(A("c/p.jpg")), "ppp");
}

// The snapshot is taken before the cancel, because PrepareMove with a cancelled context fails as
// soon as the walk reaches its first entry. Move meets the same check while proving the source, so
// it returns before the rename.
TEST_F(MoveTest, CancelledContextStopsTheWalkAndTheMove) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  Result<MoveSnapshot> snap = Prepare("a", "b/a", true);
  ASSERT_TRUE(snap.ok());
  cancel();
  EXPECT_TRUE(Is(fs_.PrepareMove(ctx, album_, "a", "b/a", true).error(), context_errors::ErrCanceled));
  MoveOutcome moved = fs_.Move(ctx, *snap);
  EXPECT_FALSE(moved.Moved);
  EXPECT_TRUE(Is(moved.Err, context_errors::ErrCanceled));
  EXPECT_TRUE(fsys::exists(A("a/m/k.jpg")));
}

// --- Races inside one call, through the step hook ---------------------------------

class MoveRaceTest : public MoveTest {
 protected:
  // Runs Move with `at` called at the step point `point`.
  MoveOutcome MoveWith(const MoveSnapshot& snap, const std::string& point, const std::function<void()>& at) {
    // A separate adapter carries the hook. Returning no error lets every step go on, so the change
    // made by `at` is the one disturbance. A point name that matches no step means `at` is never
    // called and the move runs undisturbed.
    FsAdapter fs([&](std::string_view p) {
      if (p == point) at();
      return Error();
    });
    return fs.Move(Context::Background(), snap);
  }
};

// Changes the disk at chosen points inside Move. At move:source the item has not been compared
// yet, so an edit is still noticed; at move:rename all the looking is done and only the result of
// the rename itself can tell.
TEST_F(MoveRaceTest, ChangesJustBeforeTheRenameLoseNothing) {
  struct Case {
    const char* name;
    std::string point;
    std::function<void()> change;
    // True does not prove that the file moved. RenameFailure answers false for a taken name or a
    // move across devices, and true for other failures, where the caller must look. Hence two rows
    // expect true although p.jpg is still in c.
    bool moved;
    const Error* error;  // nullptr: only "some error"
    std::string file_at;  // where p.jpg must be afterwards
  } cases[] = {
      {"destination name taken", "move:rename", [this] { MakeFile(A("b/p.jpg"), "theirs"); }, false,
       &consts::ErrMoveDestinationOccupied, "c/p.jpg"},
      {"file edited before the last look", "move:source", [this] { MakeFile(A("c/p.jpg"), "PPP"); }, false,
       &consts::ErrItemChanged, "c/p.jpg"},
      {"destination folder removed", "move:rename", [this] { fsys::remove(A("b")); }, true, nullptr, "c/p.jpg"},
      {"source folder made unwritable", "move:rename",
       [this] { ASSERT_EQ(::chmod(A("c").c_str(), 0500), 0); }, true, nullptr, "c/p.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::chmod(A("c").c_str(), 0755);
    BuildAlbum();
    Result<MoveSnapshot> snap = Prepare("c/p.jpg", "b/p.jpg", false);
    ASSERT_TRUE(snap.ok());
    MoveOutcome out;
    {
      // A process allowed to override file modes could rename out of the 0500 folder anyway, so
      // the move runs under this guard. It ends before the results are read back.
      hollvane::testing::WithoutFileOverride no_override;
      out = MoveWith(*snap, c.point, c.change);
    }
    EXPECT_EQ(out.Moved, c.moved);
    ASSERT_TRUE(out.Err);
    if (c.error != nullptr) {
      EXPECT_TRUE(Is(out.Err, *c.error)) << out.Err.Message();
    }
    ::chmod(A("c").c_str(), 0755);
    EXPECT_TRUE(fsys::exists(A(c.file_at)));
    const std::string content = hollvane::testing::ReadFile(A(c.file_at));
    // Either the original text or the case's own edit may stand here. "theirs" would mean that the
    // other file had taken the place of the moved one.
    EXPECT_TRUE(content == "ppp" || content == "PPP") << content;
  }
}

// Two ways the source folder can turn against a move: its mode forbids opening it, or its path is
// swapped for a link after the last check.
TEST_F(MoveRaceTest, UnreadableOrLinkedFoldersNeverLoseTheFile) {
  // Unreadable since the snapshot: nothing can be proven, nothing moves.
  Result<MoveSnapshot> snap = Prepare("c/p.jpg", "b/p.jpg", false);
  ASSERT_TRUE(snap.ok());
  ASSERT_EQ(::chmod(A("c").c_str(), 0), 0);
  MoveOutcome out;
  MoveCheck check;
  {
    hollvane::testing::WithoutFileOverride no_override;
    out = fs_.Move(Context::Background(), *snap);
    check = fs_.CheckMove(Context::Background(), *snap);
  }
  ::chmod(A("c").c_str(), 0755);
  EXPECT_FALSE(out.Moved);
  // OpenMoveParents adds ErrItemChanged to not-found errors alone, so a denied open keeps its own
  // errno, and the caller can tell an unreadable folder from a changed one.
  EXPECT_EQ(ErrnoOf(out.Err), EACCES) << out.Err.Message();
  EXPECT_EQ(ErrnoOf(check.Err), EACCES) << check.Err.Message();
  EXPECT_EQ(hollvane::testing::ReadFile(A("c/p.jpg")), "ppp");

  // Swapped for a link in the last moment: the rename goes through the
  // folders that were proven, so the file lands where it was meant to, and
  // the path that now crosses a link is refused by every later look.
  snap = Prepare("c/p.jpg", "b/p.jpg", false);
  ASSERT_TRUE(snap.ok());
  // The hook renames c by path, but Move already holds the folder open, and a descriptor follows
  // its folder through a rename. The file therefore leaves c-old, and the new link at c plays no
  // part.
  out = MoveWith(*snap, "move:rename", [this] {
    fsys::rename(A("c"), A("c-old"));
    MakeSymlink(A("c-old"), A("c"));
  });
  EXPECT_TRUE(out.Moved);
  EXPECT_FALSE(out.Err) << out.Err.Message();
  EXPECT_EQ(hollvane::testing::ReadFile(A("b/p.jpg")), "ppp");
  EXPECT_FALSE(fsys::exists(A("c-old/p.jpg")));
  check = fs_.CheckMove(Context::Background(), *snap);
  // The file did arrive, yet CheckMove walks the recorded path again and meets the link at c. It
  // reports the item as changed and does not confirm the move.
  EXPECT_TRUE(Is(check.Err, consts::ErrItemChanged)) << check.Err.Message();
}

// --- File systems and mount points --------------------------------------------------

class MoveMountTest : public MoveTest {
 protected:
  // A skip in SetUp keeps the test body from running, so hosts that do not allow private mounts
  // report a skip and not a failure.
  void SetUp() override {
    MoveTest::SetUp();
    if (!mounts_.ok()) GTEST_SKIP() << "no private mount namespace";
  }
  // Members of the derived class are destroyed before those of the base, so this goes before tmp_
  // removes the folders that were mounted on.
  hollvane::testing::PrivateMounts mounts_;
};

// Covers an album on an unsupported file system, an album that is itself a mount, and mounts below
// the album. The second is allowed because ChainOnVolume starts at the album folder; what lies
// above may be on another volume.
TEST_F(MoveMountTest, OnlyAcceptedFileSystemsAndNoMountPointsInside) {
  // An album on tmpfs.
  MakeDirs(tmp_.str() + "/tmpfs");
  ASSERT_TRUE(mounts_.Tmpfs(tmp_.str() + "/tmpfs"));
  MakeFile(tmp_.str() + "/tmpfs/album/a/x.jpg", "x");
  MakeDirs(tmp_.str() + "/tmpfs/album/b");
  Result<MoveSnapshot> on_tmpfs =
      fs_.PrepareMove(Context::Background(), tmp_.str() + "/tmpfs/album", "a", "b/a", true);
  ASSERT_FALSE(on_tmpfs.ok());
  EXPECT_TRUE(Is(on_tmpfs.error(), consts::ErrMoveUnsupported)) << on_tmpfs.error().Message();
  EXPECT_EQ(on_tmpfs.error().Message(), "filesystem does not support safe library moves");

  // An ext4 album below a tmpfs folder, itself the root of a mount: the
  // folders above it are identified leniently.
  MakeDirs(tmp_.str() + "/tmpfs/home/album");
  ASSERT_TRUE(mounts_.Bind(album_, tmp_.str() + "/tmpfs/home/album"));
  Result<MoveSnapshot> mounted_album =
      fs_.PrepareMove(Context::Background(), tmp_.str() + "/tmpfs/home/album", "a", "b/a", true);
  ASSERT_TRUE(mounted_album.ok()) << mounted_album.error().Message();
  MoveOutcome moved = fs_.Move(Context::Background(), *mounted_album);
  EXPECT_TRUE(moved.Moved);
  EXPECT_FALSE(moved.Err) << moved.Err.Message();
  // The bind mount shows the same files as album_, so a move made through the mounted path is
  // visible here.
  EXPECT_TRUE(fsys::exists(A("b/a/m/k.jpg")));

  // Mounts below the album folder.
  BuildAlbum();
  MakeDirs(tmp_.str() + "/other");
  struct Case {
    const char* name;
    std::function<bool()> mount;
    std::string source, destination;
    // The tmpfs is refused as unsupported when its identity is taken, before volumes are compared.
    // The bind mounts are on an accepted file system and differ by their mount, so they fail the
    // volume comparison in the walk or in ChainOnVolume. Binding c onto itself shows that this
    // holds even when the files are the very same.
    const Error* want;
  } cases[] = {
      {"tmpfs inside the moved tree", [&] { return mounts_.Tmpfs(A("a/m")); }, "a", "b/a",
       &consts::ErrMoveUnsupported},
      {"same file system mounted inside the moved tree", [&] { return mounts_.Bind(tmp_.str() + "/other", A("a/m")); },
       "a", "b/a", &consts::ErrUnsafeMove},
      {"mount on the way to the destination", [&] { return mounts_.Bind(tmp_.str() + "/other", A("b")); }, "c/p.jpg",
       "b/p.jpg", &consts::ErrUnsafeMove},
      {"mount on the way to the source", [&] { return mounts_.Bind(A("c"), A("c")); }, "c/p.jpg", "b/p.jpg",
       &consts::ErrUnsafeMove},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hollvane::testing::PrivateMounts scoped;  // each case's mount goes with it
    ASSERT_TRUE(scoped.ok());
    ASSERT_TRUE(c.mount());
    // The folder flag follows from the source, since a is the one folder moved in these cases.
    Result<MoveSnapshot> snap = Prepare(c.source, c.destination, c.source == "a");
    ASSERT_FALSE(snap.ok());
    EXPECT_TRUE(Is(snap.error(), *c.want)) << snap.error().Message();
  }
}

// --- Pure parts of the identity -----------------------------------------------------

TEST(MoveIdentityTest, VolumeTextModeWordAndDeviceNumber) {
  // The two words are printed as signed hex, so -26 becomes -1a. INT32_MIN has no positive
  // counterpart in 32 bits, which makes its -80000000 the edge case for anyone changing how the
  // sign is handled.
  EXPECT_EQ(fs_internal::VolumeText(0xEF53, 0x1a2b3c4d, 0x5e6f), "ef53:[1a2b3c4d 5e6f]");
  EXPECT_EQ(fs_internal::VolumeText(0x9123683E, -26, 0), "9123683e:[-1a 0]");
  EXPECT_EQ(fs_internal::VolumeText(0x58465342, INT32_MIN, -1), "58465342:[-80000000 -1]");

  struct ModeCase {
    mode_t mode;
    uint32_t word;
  } modes[] = {
      {S_IFREG | 0644, 0644},
      {S_IFDIR | 0750, models::kMoveModeDir | 0750},
      {S_IFDIR | S_ISVTX | 0777, models::kMoveModeDir | models::kMoveModeSticky | 0777},
      {S_IFREG | S_ISUID | S_ISGID | 0755, models::kMoveModeSetuid | models::kMoveModeSetgid | 0755},
      {S_IFLNK | 0777, models::kMoveModeSymlink | 0777},
      {S_IFIFO | 0600, models::kMoveModeNamedPipe | 0600},
      {S_IFSOCK | 0600, models::kMoveModeSocket | 0600},
      {S_IFBLK | 0600, models::kMoveModeDevice | 0600},
      {S_IFCHR | 0600, models::kMoveModeDevice | models::kMoveModeCharDevice | 0600},
  };
  // The word keeps the nine permission bits in place and uses its own flags for type and special
  // bits. A character device carries two flags, Device and CharDevice, while a block device
  // carries Device alone.
  for (const ModeCase& m : modes) {
    SCOPED_TRACE(m.mode);
    EXPECT_EQ(fs_internal::MoveModeWord(m.mode), m.word);
  }
  // The number must equal the platform's makedev: 8 and 1 give 8 * 256 + 1 = 2049. The pair
  // 0x12345 and 0xabcdef is too large for the low fields, so the upper bits of both parts have to
  // land in the right place as well.
  for (auto [major, minor] : {std::pair<uint32_t, uint32_t>{8, 1}, {259, 3}, {0x12345, 0xabcdef}, {0, 0}}) {
    EXPECT_EQ(fs_internal::MoveDeviceNumber(major, minor), static_cast<int64_t>(makedev(major, minor)));
  }
}

// A strict identity needs each fact to be present in the mask. The birth time must also be
// non-zero: the first case leaves its mask bit set and is refused all the same.
TEST(MoveIdentityTest, StrictFactsNeedBirthTimeAndMountID) {
  fs_internal::StatxFacts good;
  good.Mask = 0x1fff;
  good.BirthSeconds = 1700000000;
  EXPECT_FALSE(fs_internal::RequireStrictFacts(good));
  struct Case {
    const char* name;
    std::function<void(fs_internal::StatxFacts&)> change;
  } cases[] = {
      {"birth time 0 seconds", [](fs_internal::StatxFacts& f) { f.BirthSeconds = 0; }},
      {"no birth time", [](fs_internal::StatxFacts& f) { f.Mask &= ~0x800u; }},
      {"no mount id", [](fs_internal::StatxFacts& f) { f.Mask &= ~0x1000u; }},
      {"no size", [](fs_internal::StatxFacts& f) { f.Mask &= ~0x200u; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs_internal::StatxFacts f = good;
    c.change(f);
    EXPECT_TRUE(Is(fs_internal::RequireStrictFacts(f), consts::ErrMoveUnsupported));
  }
}

TEST(MoveIdentityTest, AttributeDigestCoversSortedNamesAndValues) {
  hollvane::testing::TempDir tmp;
  const std::string path = tmp.str() + "/f";
  MakeFile(path, "x");
  auto digest = [&]() {
    fs_internal::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    Result<std::string> d = fs_internal::MoveAttributes(fd.get());
    // An ASSERT would return without a value, which a lambda returning a string cannot do, so a
    // failure is recorded and an empty text handed back.
    EXPECT_TRUE(d.ok());
    return d.value_or("");
  };
  // A file without attributes hashes the empty input, so it still has a full digest to compare.
  EXPECT_EQ(digest(), Sha256Hex(""));
  ASSERT_EQ(::setxattr(path.c_str(), "user.b", "xyz", 3, 0), 0);
  ASSERT_EQ(::setxattr(path.c_str(), "user.a", "", 0, 0), 0);
  // Each name and each value is preceded by its length: user.a has 6 characters and an empty value
  // of length 0, user.b has 6 and the 3 bytes xyz. The lengths keep different splits of the same
  // bytes apart. user.b was set first, so the order shown comes from sorting.
  EXPECT_EQ(digest(), Sha256Hex("6:user.a:0:6:user.b:3:xyz"));
}

}  // namespace
}  // namespace hollvane::adapters
