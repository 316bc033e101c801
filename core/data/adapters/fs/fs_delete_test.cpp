/*
 * Checks inspection and deletion against real files in a temporary album. A typical test builds
 * the album, takes a snapshot through inspection, alters the disk, and then passes the snapshot to
 * Delete, so the order of these calls is part of what is tested. Results are judged by comparing
 * path-to-content maps from before and after, which also reveals a staging folder left behind.
 * Some tests build a second adapter with a callback that runs at named step points, to change the
 * disk in the middle of one Delete. Derived fixtures add a folder that can't be fully removed and
 * private mounts.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "core/data/adapters/fs/fs_adapter_impl.h"
#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "testing/fs_mounts.h"
#include "testing/fs_privileges.h"
#include "testing/fs_tree.h"
#include "testing/fs_tree_contents.h"
#include "testing/temp_dir.h"
#include "testing/unicode_names.h"

namespace hollvane::adapters {
namespace {

namespace fsys = std::filesystem;
using hollvane::testing::ListNames;
using hollvane::testing::MakeDirs;
using hollvane::testing::MakeFile;
using hollvane::testing::MakeSymlink;
using hollvane::testing::TreeContents;
using Tree = std::map<std::string, std::string>;

using hollvane::testing::kComposed;
using hollvane::testing::kDecomposed;

using errors::Is;

// The tree without `rel` and what lies below it.
Tree Without(Tree tree, const std::string& rel) {
  for (auto it = tree.begin(); it != tree.end();) {
    // The slash keeps siblings with the same beginning: for rel "a", "a" and "a/x.jpg" match, but
    // "ab/z.jpg" does not.
    const bool below = it->first == rel || it->first.rfind(rel + "/", 0) == 0;
    // erase returns the iterator after the removed entry; advancing the erased one instead would
    // be invalid.
    it = below ? tree.erase(it) : std::next(it);
  }
  return tree;
}

// The tree with folder a renamed to a-old.
Tree Renamed(const Tree& tree) {
  Tree out;
  for (const auto& [rel, content] : tree) {
    const bool below = rel == "a" || rel.rfind("a/", 0) == 0;
    // Cutting the leading "a" keeps the rest of the path: "a/sub/y.jpg" becomes "a-old/sub/y.jpg",
    // and "a" alone becomes "a-old".
    out[below ? "a-old" + rel.substr(1) : rel] = content;
  }
  return out;
}

// Shared album for the deletion tests. Folder "ab" sits next to "a" so that a deletion matching by
// bare name prefix would show up as a missing "ab/z.jpg".
class DeleteTest : public ::testing::Test {
 protected:
  void SetUp() override { Build(); }
  // Starts from an empty place, so table tests can call it again for a fresh album. The album
  // folder is created anew here, so an identity or snapshot taken earlier must not be reused
  // afterwards.
  void Build() {
    fsys::remove_all(album_);
    MakeFile(A("a/x.jpg"), "xxx");
    MakeFile(A("a/sub/y.jpg"), "yyy");
    MakeFile(A("ab/z.jpg"), "zzz");
    MakeFile(A("p.jpg"), "ppp");
  }
  std::string A(const std::string& rel) const { return album_ + "/" + rel; }
  // Maps paths relative to the album to file contents; a folder appears with the content "<dir>".
  Tree Album() const { return TreeContents(album_); }
  // Dereferences the result unchecked, so the album must exist when this is called.
  DirectoryIdentity Recorded() { return *fs_.Identity(album_); }
  // Without `expected`, the album folder's device and inode are not compared, and a missing album
  // folder is reported as an unavailable disk instead of as already gone.
  Result<DeletionSnapshot> Inspect(const std::string& rel, bool folder,
                                   std::optional<DirectoryIdentity> expected = std::nullopt) {
    return fs_.InspectDeletion(album_, rel, folder, expected);
  }

  hollvane::testing::TempDir tmp_;
  // Must stay below tmp_: members are initialized in declaration order, and this one reads tmp_.
  const std::string album_ = tmp_.str() + "/album";
  FsAdapter fs_;
};

TEST_F(DeleteTest, RemovesExactlyTheItem) {
  struct Case {
    std::string rel;
    bool folder;
  } cases[] = {{"p.jpg", false}, {"a", true}, {"a/sub/y.jpg", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    // The previous case removed part of the album, and Recorded() below needs the identity of the
    // rebuilt folder.
    Build();
    const Tree before = Album();
    Result<DeletionSnapshot> snap = Inspect(c.rel, c.folder, Recorded());
    ASSERT_TRUE(snap.ok()) << snap.error().Message();
    DeletionOutcome out = fs_.Delete(*snap, {"."});
    ASSERT_FALSE(out.Err) << out.Err.Message();
    EXPECT_TRUE(out.Result.Complete);
    // The list of rels is consulted only after a failed removal; on success Complete alone says
    // that the item went, and Gone stays empty.
    EXPECT_TRUE(out.Result.Gone.empty());
    EXPECT_EQ(Album(), Without(before, c.rel));  // no staging folder left either
    // Deleting again with the same snapshot: already gone.
    DeletionOutcome again = fs_.Delete(*snap, {"."});
    EXPECT_FALSE(again.Err) << again.Err.Message();
    EXPECT_TRUE(again.Result.Complete);
  }

  // The album folder itself.
  Result<DeletionSnapshot> album = fs_.InspectDeletion(album_, "", true, Recorded());
  // An empty rel makes the album folder itself the last path element, and so the item to delete.
  ASSERT_TRUE(album.ok()) << album.error().Message();
  DeletionOutcome out = fs_.Delete(*album, {"a/x.jpg", "p.jpg"});
  ASSERT_FALSE(out.Err) << out.Err.Message();
  EXPECT_TRUE(out.Result.Complete);
  EXPECT_FALSE(fsys::exists(album_));
  // For the album folder the staging folder is created next to it, in the temporary folder, so an
  // empty listing shows that both are gone.
  EXPECT_TRUE(ListNames(tmp_.str()).empty());
}

// Covers both ways an item can be missing: its own name is absent from a parent that still exists,
// or the walk to the parent already fails at a folder inside the album.
TEST_F(DeleteTest, AlreadyGoneIsComplete) {
  Result<DeletionSnapshot> photo = Inspect("p.jpg", false);
  Result<DeletionSnapshot> below = Inspect("a/sub/y.jpg", false);
  ASSERT_TRUE(photo.ok() && below.ok());
  fsys::remove(A("p.jpg"));   // removed by another program
  fsys::remove_all(A("a"));   // an ancestor inside the album went
  for (const DeletionSnapshot* s : {&*photo, &*below}) {
    DeletionOutcome out = fs_.Delete(*s, {"."});
    EXPECT_FALSE(out.Err) << out.Err.Message();
    EXPECT_TRUE(out.Result.Complete);
  }
  // Gone already at inspection.
  Result<DeletionSnapshot> missing = Inspect("a/none.jpg", false);
  // Folder "a" is missing by now, so inspection succeeds with empty identities for "a" and
  // "none.jpg". Delete accepts such a snapshot because there is still one identity slot per path
  // element.
  ASSERT_TRUE(missing.ok()) << missing.error().Message();
  DeletionOutcome out = fs_.Delete(*missing, {"."});
  EXPECT_FALSE(out.Err);
  EXPECT_TRUE(out.Result.Complete);
  // Something new in its place since is not what the user confirmed.
  MakeFile(A("a/none.jpg"), "new");
  // The refusal comes while walking to the parent: "a" exists again, but the snapshot holds no
  // identity for it to match.
  out = fs_.Delete(*missing, {"."});
  EXPECT_TRUE(Is(out.Err, consts::ErrDeletionTargetChanged)) << out.Err.Message();
  EXPECT_EQ(hollvane::testing::ReadFile(A("a/none.jpg")), "new");
}

// Between the preview and the confirmed delete, someone else changes the
// item or the way to it: nothing is removed.
TEST_F(DeleteTest, ChangesSincePreviewAreRefused) {
  struct Case {
    const char* name;
    std::string rel;
    bool folder;
    std::function<void()> change;
    const Error* want;
  } cases[] = {
      {"photo replaced by another file", "p.jpg", false,
       [this] {
         // Same three bytes under the same name, so the size can't tell the files apart; the new
         // file's inode does.
         MakeFile(A("p.new"), "ppp");
         fsys::rename(A("p.new"), A("p.jpg"));
       },
       &consts::ErrDeletionTargetChanged},
      {"photo appended to", "p.jpg", false, [this] { MakeFile(A("p.jpg"), "pppp"); },
       &consts::ErrDeletionTargetChanged},
      {"photo touched", "p.jpg", false,
       [this] {
         // Access time is left alone and the modification time set to a fixed value. Inode and
         // size stay the same, so only the comparison of modification times can notice this.
         struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 5}};
         ASSERT_EQ(::utimensat(AT_FDCWD, A("p.jpg").c_str(), times, 0), 0);
       },
       &consts::ErrDeletionTargetChanged},
      {"folder replaced by a file", "a", true,
       [this] {
         // Renaming instead of removing keeps the old folder's inode in use, so the replacement
         // can't be given the same number and pass for the original.
         fsys::rename(A("a"), A("a-old"));
         MakeFile(A("a"), "file");
       },
       &consts::ErrDeletionTargetChanged},
      {"folder replaced by another folder", "a", true,
       [this] {
         fsys::rename(A("a"), A("a-old"));
         MakeFile(A("a/x.jpg"), "xxx");
       },
       &consts::ErrDeletionTargetChanged},
      {"parent swapped for a link to a copy", "a/sub/y.jpg", false,
       [this] {
         // The link leads to the very same photo, so following it would find a matching file. The
         // walk must refuse the link itself.
         fsys::rename(A("a"), A("a-old"));
         MakeSymlink(A("a-old"), A("a"));
       },
       &consts::ErrDeletionTargetChanged},
      {"album folder swapped for a link", "p.jpg", false,
       [this] {
         fsys::rename(album_, tmp_.str() + "/real");
         MakeSymlink(tmp_.str() + "/real", album_);
       },
       &consts::ErrDeletionTargetChanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes what the link case leaves outside a normal album, so that cases can be reordered or
    // added after it.
    if (fsys::is_symlink(album_)) fsys::remove(album_);
    fsys::remove_all(tmp_.str() + "/real");
    Build();
    Result<DeletionSnapshot> snap = Inspect(c.rel, c.folder, Recorded());
    ASSERT_TRUE(snap.ok()) << snap.error().Message();
    c.change();
    // Taken after the change and from the folder above the album, so it also covers the moved
    // album and proves that Delete itself altered nothing.
    const Tree before = TreeContents(tmp_.str());
    DeletionOutcome out = fs_.Delete(*snap, {"."});
    EXPECT_TRUE(Is(out.Err, *c.want)) << out.Err.Message();
    EXPECT_FALSE(out.Result.Complete);
    EXPECT_EQ(TreeContents(tmp_.str()), before);
  }
}

TEST_F(DeleteTest, UnreadableParentStopsTheDelete) {
  Result<DeletionSnapshot> snap = Inspect("a/sub/y.jpg", false);
  ASSERT_TRUE(snap.ok());
  // Done after the inspection, which had to read this folder to build the snapshot.
  ASSERT_EQ(::chmod(A("a").c_str(), 0), 0);
  DeletionOutcome out;
  {
    hollvane::testing::WithoutFileOverride no_override;
    // Proves that the mode really blocks this process; if it could still read the folder, the test
    // would show nothing about refused access.
    ASSERT_TRUE(hollvane::testing::ReadRefused(A("a")));
    out = fs_.Delete(*snap, {"."});
  }
  ::chmod(A("a").c_str(), 0755);
  // A refused lookup doesn't prove absence, so it must surface as an error and not as a completed
  // deletion.
  EXPECT_EQ(ErrnoOf(out.Err), EACCES) << out.Err.Message();
  EXPECT_FALSE(out.Result.Complete);
  EXPECT_EQ(hollvane::testing::ReadFile(A("a/sub/y.jpg")), "yyy");
}

TEST_F(DeleteTest, InspectionRefusals) {
  // The links lead to things that exist, so these refusals can't be confused with a missing
  // target.
  MakeDirs(tmp_.str() + "/outside");
  MakeFile(tmp_.str() + "/outside/o.jpg", "o");
  MakeSymlink(tmp_.str() + "/outside", A("linked"));
  MakeSymlink(A("p.jpg"), A("link.jpg"));
  // Malformed paths are refused before the disk is opened, and links when the walk meets them,
  // both as unsafe. A wrong kind of item counts as changed: in "p.jpg/x", "p.jpg" is not the last
  // element and so has to be a folder.
  struct Case {
    const char* name;
    std::string album;
    std::string rel;
    bool folder;
    const Error* want;
  } cases[] = {
      {"album path relative", "tmp/album", "p.jpg", false, &consts::ErrUnsafeDeletionPath},
      {"album path not clean", album_ + "/", "p.jpg", false, &consts::ErrUnsafeDeletionPath},
      {"album path the root", "/", "p.jpg", false, &consts::ErrUnsafeDeletionPath},
      {"rel .", album_, ".", true, &consts::ErrUnsafeDeletionPath},
      {"rel escaping", album_, "../album/p.jpg", false, &consts::ErrUnsafeDeletionPath},
      {"rel not clean", album_, "a//x.jpg", false, &consts::ErrUnsafeDeletionPath},
      {"rel with backslash", album_, "a\\x.jpg", false, &consts::ErrUnsafeDeletionPath},
      {"folder through a link", album_, "linked", true, &consts::ErrUnsafeDeletionPath},
      {"file through a link", album_, "linked/o.jpg", false, &consts::ErrUnsafeDeletionPath},
      {"photo that is a link", album_, "link.jpg", false, &consts::ErrUnsafeDeletionPath},
      {"photo that is a folder", album_, "a", false, &consts::ErrDeletionTargetChanged},
      {"folder that is a file", album_, "p.jpg", true, &consts::ErrDeletionTargetChanged},
      {"file on the way", album_, "p.jpg/x", false, &consts::ErrDeletionTargetChanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<DeletionSnapshot> snap = fs_.InspectDeletion(c.album, c.rel, c.folder, std::nullopt);
    ASSERT_FALSE(snap.ok());
    EXPECT_TRUE(Is(snap.error(), *c.want)) << snap.error().Message();
  }
  // A default-constructed snapshot has no path elements and is refused before any step runs.
  EXPECT_TRUE(Is(fs_.Delete(DeletionSnapshot(), {"."}).Err, consts::ErrUnsafeDeletionPath));
}

TEST_F(DeleteTest, AlbumFolderIdentityAndMissingDisks) {
  DirectoryIdentity recorded = Recorded();
  // Another folder under the album's name.
  DirectoryIdentity other = recorded;
  // Device unchanged, inode off by one: enough to make it a different folder.
  other.Inode += 1;
  Result<DeletionSnapshot> changed = Inspect("p.jpg", false, other);
  ASSERT_FALSE(changed.ok());
  EXPECT_TRUE(Is(changed.error(), consts::ErrDeletionTargetChanged));

  // The album gone from a disk that is present: already deleted.
  fsys::remove_all(album_);
  Result<DeletionSnapshot> removed = Inspect("p.jpg", false, recorded);
  // The folder that held the album is on the recorded device, which is taken as proof that the
  // disk is present and the album was removed.
  ASSERT_TRUE(removed.ok()) << removed.error().Message();
  DeletionOutcome out = fs_.Delete(*removed, {"."});
  EXPECT_FALSE(out.Err);
  EXPECT_TRUE(out.Result.Complete);

  // The album's disk not mounted: its mount point is on another device
  // than the one recorded for the album.
  DirectoryIdentity on_usb = recorded;
  // Any number other than the temporary folder's device will do; it only has to differ from the
  // device of the folder where the album is looked up.
  on_usb.Device += 1000;
  Result<DeletionSnapshot> unplugged = Inspect("p.jpg", false, on_usb);
  ASSERT_FALSE(unplugged.ok());
  EXPECT_TRUE(Is(unplugged.error(), consts::ErrAlbumDiskUnavailable));
  // The error joins two causes, so callers can recognize both the unavailable disk and the
  // underlying "not found".
  EXPECT_TRUE(IsNotExist(unplugged.error()));
  EXPECT_EQ(unplugged.error().Message().rfind("album disk is unavailable: ", 0), 0u) << unplugged.error().Message();
  // Without a recorded identity nothing says the disk is there.
  Result<DeletionSnapshot> unknown = Inspect("p.jpg", false);
  ASSERT_FALSE(unknown.ok());
  EXPECT_TRUE(Is(unknown.error(), consts::ErrAlbumDiskUnavailable));
  // A folder above the album missing is the disk missing, not the album.
  Result<DeletionSnapshot> above = fs_.InspectDeletion(tmp_.str() + "/gone/album", "p.jpg", false, on_usb);
  // "gone" is looked up in the temporary folder, whose device is not the one in on_usb, so its
  // absence isn't accepted as a deletion.
  ASSERT_FALSE(above.ok());
  EXPECT_TRUE(Is(above.error(), consts::ErrAlbumDiskUnavailable));
}

TEST_F(DeleteTest, NamesResolveToWhatTheDiskHolds) {
  MakeFile(A(kDecomposed + "/x.jpg"), "x");
  // Asks with the composed spelling while the disk holds the decomposed one. Inspection stores the
  // name found on disk, and Delete then works with that.
  Result<DeletionSnapshot> snap = Inspect(kComposed, true);
  ASSERT_TRUE(snap.ok()) << snap.error().Message();
  DeletionOutcome out = fs_.Delete(*snap, {"."});
  ASSERT_FALSE(out.Err) << out.Err.Message();
  EXPECT_FALSE(fsys::exists(A(kDecomposed)));

  MakeFile(A("twice/" + kComposed + ".jpg"), "1");
  MakeFile(A("twice/" + kDecomposed + ".jpg"), "2");
  // Two entries match the requested name, and even the one spelled exactly alike is not preferred:
  // choosing could delete the wrong photo.
  Result<DeletionSnapshot> ambiguous = Inspect("twice/" + kComposed + ".jpg", false);
  ASSERT_FALSE(ambiguous.ok());
  EXPECT_TRUE(Is(ambiguous.error(), consts::ErrUnsafeDeletionPath));
  EXPECT_EQ(ListNames(A("twice")).size(), 2u);
}

// A folder whose removal fails half-way: what is proven gone is reported,
// the rest goes back under the folder's own name.
class DeletePartialTest : public DeleteTest {
 protected:
  void BuildStuck() {
    Build();
    MakeFile(A("a/locked/w.jpg"), "www");
    // Removing w.jpg needs write permission on its folder, which 0555 withholds. Reading still
    // works, so the checks before the removal pass and the failure comes half-way through it.
    ASSERT_EQ(::chmod(A("a/locked").c_str(), 0555), 0);
  }
  // Restores write permission before tmp_ is destroyed, even when an assertion ended the test
  // early.
  void TearDown() override { ::chmod(A("a/locked").c_str(), 0755); }
  // Relative to the deleted folder, with "." standing for the folder itself.
  const std::vector<std::string> rels_ = {"x.jpg", "sub/y.jpg", "locked/w.jpg", "sub", "locked", "."};
};

TEST_F(DeletePartialTest, ReportsWhatIsGoneAndPutsTheRestBack) {
  BuildStuck();
  Result<DeletionSnapshot> snap = Inspect("a", true);
  ASSERT_TRUE(snap.ok());
  DeletionOutcome out;
  {
    hollvane::testing::WithoutFileOverride no_override;
    out = fs_.Delete(*snap, rels_);
  }
  EXPECT_EQ(ErrnoOf(out.Err), EACCES) << out.Err.Message();
  EXPECT_FALSE(out.Result.Complete);
  // Removal goes on after the failure in "locked", so its siblings are gone. "locked" isn't empty
  // and stays, and therefore so does ".".
  EXPECT_EQ(out.Result.Gone, (std::set<std::string>{"x.jpg", "sub/y.jpg", "sub"}));
  ::chmod(A("a/locked").c_str(), 0755);
  // Also shows that the staging folder vanished: once the rest was moved out it was empty and
  // could be removed.
  EXPECT_EQ(Album(), (Tree{{"a", "<dir>"}, {"a/locked", "<dir>"}, {"a/locked/w.jpg", "www"},
                           {"ab", "<dir>"}, {"ab/z.jpg", "zzz"}, {"p.jpg", "ppp"}}));
}

TEST_F(DeletePartialTest, NameTakenMeanwhileIsNeverReplaced) {
  BuildStuck();
  Result<DeletionSnapshot> snap = Inspect("a", true);
  ASSERT_TRUE(snap.ok());
  FsAdapter fs([&](std::string_view point) {
    // At this point "a" sits in the staging folder and its name is free, so the new file can take
    // it just before the move back.
    if (point == "delete:restore") MakeFile(A("a"), "a new file");
    return Error();
  });
  DeletionOutcome out;
  {
    hollvane::testing::WithoutFileOverride no_override;
    // The snapshot came from fs_ but works with another adapter, since it carries the path and
    // identities itself.
    out = fs.Delete(*snap, rels_);
  }
  const consts::DeletionRecoveryError* kept = errors::As<consts::DeletionRecoveryError>(out.Err);
  ASSERT_NE(kept, nullptr) << out.Err.Message();
  EXPECT_TRUE(IsExist(kept->Err)) << kept->Err.Message();
  // 16 random bytes are 128 bits; at 5 bits per base32 character that takes 26 characters.
  EXPECT_TRUE(std::regex_match(kept->Path, std::regex(album_ + R"(/\.hollvane-delete-[A-Z2-7]{26}/item)")))
      << kept->Path;
  EXPECT_NE(out.Err.Message().find("\nremaining files retained at " + kept->Path + ": rename "), std::string::npos)
      << out.Err.Message();
  EXPECT_EQ(ErrnoOf(out.Err), EACCES);  // the removal's error comes first
  EXPECT_EQ(hollvane::testing::ReadFile(A("a")), "a new file");
  // The staging folder is removed only when empty, so the remaining files survive at the reported
  // path.
  EXPECT_EQ(hollvane::testing::ReadFile(kept->Path + "/locked/w.jpg"), "www");
  ::chmod((kept->Path + "/locked").c_str(), 0755);
}

// Changes made while one Delete runs, through the step points.
TEST_F(DeleteTest, ChangesDuringTheDelete) {
  struct Case {
    const char* name;
    std::string rel;
    bool folder;
    std::string point;
    std::function<void()> change;
    const Error* want;  // nullptr: some platform error
    // A plain function pointer suffices because these lambdas capture nothing; `change` needs the
    // fixture and so uses std::function.
    Tree (*expect)(const Tree& before, const std::string& rel);
  } cases[] = {
      {"file swapped just before the rename", "p.jpg", false, "delete:rename",
       [this] {
         // The callback runs after the item was checked and before it is renamed, so the wrong
         // file gets staged. The second check, inside the staging folder, notices this and the
         // file is moved back.
         MakeFile(A("p.new"), "other");
         fsys::rename(A("p.new"), A("p.jpg"));
       },
       &consts::ErrDeletionTargetChanged,
       [](const Tree& before, const std::string&) {
         Tree t = before;
         t["p.jpg"] = "other";
         return t;
       }},
      {"folder swapped just before the rename", "a", true, "delete:rename",
       [this] {
         fsys::rename(A("a"), A("a-old"));
         MakeDirs(A("a"));
       },
       &consts::ErrDeletionTargetChanged,
       [](const Tree& before, const std::string&) {
         // The original folder stays where the swap put it, and the empty newcomer returns to "a"
         // after its trip through staging.
         Tree t = Renamed(before);
         t["a"] = "<dir>";
         return t;
       }},
      {"parent made unwritable", "a/x.jpg", false, "delete:stage",
       [this] { ASSERT_EQ(::chmod(A("a").c_str(), 0555), 0); }, nullptr,
       [](const Tree& before, const std::string&) { return before; }},
      {"mount check finds the tree unreadable", "a", true, "delete:tree",
       [this] { ASSERT_EQ(::chmod(A("a/sub").c_str(), 0), 0); }, nullptr,
       [](const Tree& before, const std::string&) { return before; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::chmod(A("a").c_str(), 0755);
    ::chmod(A("a/sub").c_str(), 0755);
    fsys::remove_all(A("a-old"));
    Build();
    const Tree before = Album();
    Result<DeletionSnapshot> snap = Inspect(c.rel, c.folder);
    ASSERT_TRUE(snap.ok());
    // Only the case's own step triggers the change; returning an empty error lets Delete continue
    // as usual.
    FsAdapter fs([&](std::string_view point) {
      if (point == c.point) c.change();
      return Error();
    });
    DeletionOutcome out;
    {
      hollvane::testing::WithoutFileOverride no_override;
      out = fs.Delete(*snap, {"."});
    }
    ::chmod(A("a").c_str(), 0755);
    ASSERT_TRUE(out.Err);
    if (c.want != nullptr) {
      EXPECT_TRUE(Is(out.Err, *c.want)) << out.Err.Message();
    } else {
      EXPECT_EQ(ErrnoOf(out.Err), EACCES) << out.Err.Message();
    }
    EXPECT_FALSE(out.Result.Complete);
    // Whatever the swap or mode change did remains, but Delete adds no change of its own and
    // leaves no staging folder.
    EXPECT_EQ(Album(), c.expect(before, c.rel));
    ::chmod(A("a/sub").c_str(), 0755);
  }
}

class DeleteMountTest : public DeleteTest {
 protected:
  void SetUp() override {
    DeleteTest::SetUp();
    // Skipping during SetUp keeps the test body from running, so mounts are attempted only where
    // they can work.
    if (!mounts_.ok()) GTEST_SKIP() << "no private mount namespace";
  }
  // Being a member of the derived class, this is destroyed before tmp_, which contains the mount
  // points.
  hollvane::testing::PrivateMounts mounts_;
};

TEST_F(DeleteMountTest, MountPointsAreNeverDeletedThrough) {
  // An album that is a mount point.
  const std::string mounted = tmp_.str() + "/mounted";
  MakeDirs(mounted);
  ASSERT_TRUE(mounts_.Tmpfs(mounted));
  MakeFile(mounted + "/p.jpg", "on tmpfs");
  Result<DeletionSnapshot> album = fs_.InspectDeletion(mounted, "", true, std::nullopt);
  // Only the last path element is compared with the device of the folder holding it. A mount point
  // is therefore refused as the item itself, yet allowed on the way to a photo.
  ASSERT_FALSE(album.ok());
  EXPECT_TRUE(Is(album.error(), consts::ErrUnsafeDeletionPath)) << album.error().Message();
  // Photos inside it are fine.
  Result<DeletionSnapshot> photo = fs_.InspectDeletion(mounted, "p.jpg", false, *fs_.Identity(mounted));
  ASSERT_TRUE(photo.ok()) << photo.error().Message();

  // A folder inside which another file system got mounted after the preview.
  Result<DeletionSnapshot> folder = Inspect("a", true);
  ASSERT_TRUE(folder.ok()) << folder.error().Message();
  // "a" keeps its device and inode, so the identity check still passes; the walk through its
  // subfolders has to find the foreign device.
  ASSERT_TRUE(mounts_.Tmpfs(A("a/sub")));
  MakeFile(A("a/sub/mounted.jpg"), "keep me");
  const Tree before = Album();
  DeletionOutcome out = fs_.Delete(*folder, {"."});
  EXPECT_TRUE(Is(out.Err, consts::ErrUnsafeDeletionPath)) << out.Err.Message();
  EXPECT_FALSE(out.Result.Complete);
  EXPECT_EQ(Album(), before);
}

TEST_F(DeleteMountTest, RemovalNeverEntersAFileSystemMountedAfterTheCheck) {
  Result<DeletionSnapshot> folder = Inspect("a", true);
  ASSERT_TRUE(folder.ok());
  std::string staged_sub;
  FsAdapter fs([&](std::string_view point) {
    // This step comes after the device check and the move into staging, leaving only the removal's
    // own device test to stop at the mount.
    if (point != "delete:remove") return Error();
    // The staging name is random, so it has to be found by its prefix.
    for (const std::string& name : ListNames(album_)) {
      if (name.rfind(".hollvane-delete-", 0) == 0) staged_sub = A(name + "/item/sub");
    }
    // An error returned here would take the place of the removal's error and fail the expectation
    // below, so a failed mount can't go unnoticed.
    if (!mounts_.Tmpfs(staged_sub)) return errors::New("mount failed");
    MakeFile(staged_sub + "/mounted.jpg", "keep me");
    return Error();
  });
  DeletionOutcome out = fs.Delete(*folder, {".", "x.jpg", "sub/y.jpg", "sub"});
  EXPECT_TRUE(Is(out.Err, consts::ErrUnsafeDeletionPath)) << out.Err.Message();
  EXPECT_FALSE(out.Result.Complete);
  // x.jpg lies on the album's own device and is removed although "sub" is refused; the mounted
  // folder still exists and so is not reported as gone.
  EXPECT_TRUE(out.Result.Gone.count("x.jpg"));
  EXPECT_FALSE(out.Result.Gone.count("sub"));
  EXPECT_EQ(hollvane::testing::ReadFile(A("a/sub/mounted.jpg")), "keep me");  // back under its name
}

}  // namespace
}  // namespace hollvane::adapters
