/*
 * These tests pin down the rules of a journaled move inside an album: when two states count as
 * equal, which changes of address are allowed, and what a journal hands on for publishing and
 * finishing. Nearly all of them start from one fixed album state and a journal built on it for
 * either a folder or a single photo, then alter one thing and check the verdict. The altered
 * copies usually keep the revision count consistent, so that a refusal comes from the rule under
 * test. The last tests send the journal through its JSON form and back.
 */
#include "core/data/models/library_move.h"

#include <gtest/gtest.h>

#include <functional>

namespace hollvane::models {
namespace {

// Each is 64 characters long, and they differ so that mixed-up photos show. The parentheses
// matter: with braces the string would consist of the two characters 64 and '1'.
const std::string kMoveHashA(64, '1');
const std::string kMoveHashB(64, '2');
const std::string kMoveHashC(64, '3');

// The folder "ab" sits beside "a" on purpose: the names share a prefix, yet "ab/y.jpg" is not
// below "a" and must stay put when "a" moves. Folder "b" is recorded because both journals move
// something into it.
LibraryMoveState Before() {
  LibraryMoveState s;
  s.AlbumID = 3;
  s.ItemsRevision = 10;
  s.Revision = 2;
  s.Root = "/photos/album";
  s.Device = 5;
  s.Inode = 77;
  s.Photos = {{1, RelPath("a/x.jpg"), kMoveHashA, std::nullopt},
              {2, RelPath("ab/y.jpg"), kMoveHashB, std::nullopt},
              {3, RelPath("a/p.jpg"), kMoveHashC, std::nullopt}};
  s.Folders = {{10, 3, RelPath("a")}, {11, 3, RelPath("ab")}, {12, 3, RelPath("b")}};
  s.Exclusions = {{RelPath("a/old"), true}, {RelPath("b/keep"), false}};
  return s;
}

LibraryMoveOperation Journal(bool folder) {
  LibraryMoveOperation op;
  op.ID = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  op.AlbumID = 3;
  op.Version = 1;
  op.Phase = std::string(LibraryMovePrepared);
  op.Before = Before();
  // After starts as a copy of Before, so that the two differ only in the paths and the
  // ItemsRevision set below.
  op.After = Before();
  op.Disk.Version = 1;
  op.Disk.Root = op.Before.Root;
  op.Disk.Directory = folder;
  op.Disk.CaseSensitive = true;
  // The one entry is the same for both kinds of move except for its mode. 0644 is octal and
  // appears as 420 in the JSON, which the decoding test searches for.
  op.Disk.Entries = {{".", MoveIdentity{"8:1:100:1700000000:5", "ef53:[1 2]:30", "0:0:0:e3b0", 2049, 100,
                                        1, 2, 3, folder ? kMoveModeDir | 0755 : 0644},
                      ""}};
  if (folder) {  // a -> b/a
    op.Disk.Source = "a";
    op.Disk.Destination = "b/a";
    op.After.Photos[0].RelPath = RelPath("b/a/x.jpg");
    op.After.Photos[2].RelPath = RelPath("b/a/p.jpg");
    op.After.Folders[0].RelPath = RelPath("b/a");
    op.After.Exclusions[0].RelPath = RelPath("b/a/old");
    // One step for each changed path: two photos, one folder and one exclusion take 10 to 14.
    // "ab/y.jpg" and "b/keep" do not count, as they keep their paths.
    op.After.ItemsRevision += 4;
  } else {  // a/p.jpg -> b/p.jpg
    op.Disk.Source = "a/p.jpg";
    op.Disk.Destination = "b/p.jpg";
    op.After.Photos[2].RelPath = RelPath("b/p.jpg");
    // Only photo 3 gets a new path, so 10 becomes 11.
    op.After.ItemsRevision += 1;
  }
  return op;
}

// The order of the exclusions must not matter, whereas the order of the photos does; any other
// differing field makes the states unequal.
TEST(LibraryMoveStateTest, Equal) {
  const LibraryMoveState base = Before();
  struct Case {
    const char* name;
    std::function<void(LibraryMoveState&)> change;
    bool equal;
  } cases[] = {
      {"same", [](LibraryMoveState&) {}, true},
      {"exclusions in another order", [](LibraryMoveState& s) { std::swap(s.Exclusions[0], s.Exclusions[1]); },
       true},
      {"subtree flag", [](LibraryMoveState& s) { s.Exclusions[0].Subtree = false; }, false},
      {"device absent", [](LibraryMoveState& s) { s.Device.reset(); }, false},
      {"photo order", [](LibraryMoveState& s) { std::swap(s.Photos[0], s.Photos[1]); }, false},
      {"missing time", [](LibraryMoveState& s) { s.Photos[1].Missing = "2024-01-01T00:00:00Z"; }, false},
      {"folder album", [](LibraryMoveState& s) { s.Folders[1].AlbumID = 4; }, false},
      {"items revision", [](LibraryMoveState& s) { s.ItemsRevision++; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryMoveState other = base;
    c.change(other);
    // Compared from both sides, since a one-way check could accept a pair in one direction and
    // refuse it in the other.
    EXPECT_EQ(base.Equal(other), c.equal);
    EXPECT_EQ(other.Equal(base), c.equal);
  }

  LibraryMoveState a = base;
  LibraryMoveState b = base;
  // Two entries share the path "a/old" and differ only in the flag, so ordering or matching them
  // by path alone would not be enough.
  a.Exclusions = {{RelPath("z"), false}, {RelPath("a/old"), true}, {RelPath("a/old"), false}};
  b.Exclusions = {{RelPath("a/old"), false}, {RelPath("a/old"), true}, {RelPath("z"), false}};
  EXPECT_TRUE(a.Equal(b));
  // Now b holds a/old with false twice, while a holds it once with false and once with true. Sizes
  // and paths still agree, and every entry of b also occurs in a, so only a comparison that counts
  // duplicates notices.
  b.Exclusions[1].Subtree = false;  // a/old twice, never as a subtree
  EXPECT_FALSE(a.Equal(b));

  LibraryMoveState empty_a;
  LibraryMoveState empty_b;
  empty_b.Photos = {};
  EXPECT_TRUE(empty_a.Equal(empty_b));
}

// An allowed transition changes nothing but paths, and ItemsRevision grows by exactly the number
// of changed paths: 0 for none, 1 for one, 2 for a folder plus an exclusion.
TEST(LibraryMoveStateTest, AddressTransition) {
  const LibraryMoveState before = Before();
  struct Case {
    const char* name;
    std::function<void(LibraryMoveState&)> change;
    bool want;
  } cases[] = {
      {"nothing changed", [](LibraryMoveState&) {}, true},
      {"one path, revision plus one",
       [](LibraryMoveState& s) {
         s.Photos[2].RelPath = RelPath("b/p.jpg");
         s.ItemsRevision++;
       },
       true},
      {"one path, revision unchanged", [](LibraryMoveState& s) { s.Photos[2].RelPath = RelPath("b/p.jpg"); }, false},
      {"one path, revision plus two",
       [](LibraryMoveState& s) {
         s.Photos[2].RelPath = RelPath("b/p.jpg");
         s.ItemsRevision += 2;
       },
       false},
      {"hash changed", [](LibraryMoveState& s) { s.Photos[0].Hash = kMoveHashB; }, false},
      {"missing time changed", [](LibraryMoveState& s) { s.Photos[0].Missing = "2024-01-01T00:00:00Z"; }, false},
      {"photos swapped",
       [](LibraryMoveState& s) {
         // Slots 0 and 2 now show other paths, and the revision grows by two to fit. The ids and
         // hashes in those slots changed as well, which is what has to be refused.
         std::swap(s.Photos[0], s.Photos[2]);
         s.ItemsRevision += 2;
       },
       false},
      {"folder of another album", [](LibraryMoveState& s) { s.Folders[0].AlbumID = 9; }, false},
      {"exclusion flag changed", [](LibraryMoveState& s) { s.Exclusions[0].Subtree = false; }, false},
      {"invalid new path",
       [](LibraryMoveState& s) {
         // The revision is right for one changed path, which leaves the empty path element as the
         // reason to refuse.
         s.Photos[2].RelPath = RelPath("b//p.jpg");
         s.ItemsRevision++;
       },
       false},
      {"photo dropped",
       [](LibraryMoveState& s) {
         s.Photos.pop_back();
         s.ItemsRevision++;
       },
       false},
      {"exclusion path and folder path",
       [](LibraryMoveState& s) {
         // Two lists each contribute one change, so the count runs across photos, folders and
         // exclusions together.
         s.Folders[0].RelPath = RelPath("b/a");
         s.Exclusions[0].RelPath = RelPath("b/a/old");
         s.ItemsRevision += 2;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryMoveState after = before;
    c.change(after);
    EXPECT_EQ(before.AddressTransition(after), c.want);
  }
}

TEST(LibraryMoveOperationTest, Valid) {
  // Both unaltered journals have to be valid first. Every case below expects false and would pass
  // for the wrong reason if the starting point were already invalid.
  ASSERT_TRUE(Journal(true).Valid());
  ASSERT_TRUE(Journal(false).Valid());
  LibraryMoveOperation published = Journal(true);
  published.Phase = std::string(LibraryMovePublished);
  EXPECT_TRUE(published.Valid());

  // The folder flag picks the journal a case starts from: true for a -> b/a, false for a/p.jpg ->
  // b/p.jpg.
  struct Case {
    const char* name;
    bool folder;
    std::function<void(LibraryMoveOperation&)> change;
  } cases[] = {
      {"version 2", true, [](LibraryMoveOperation& o) { o.Version = 2; }},
      {"phase finished", true, [](LibraryMoveOperation& o) { o.Phase = "finished"; }},
      {"empty id", true, [](LibraryMoveOperation& o) { o.ID.clear(); }},
      {"album id 0", true,
       [](LibraryMoveOperation& o) { o.AlbumID = o.Before.AlbumID = o.After.AlbumID = 0; }},
      {"after of another album", true, [](LibraryMoveOperation& o) { o.After.AlbumID = 4; }},
      {"revision differs", true, [](LibraryMoveOperation& o) { o.After.Revision = 3; }},
      {"root differs", true, [](LibraryMoveOperation& o) { o.After.Root = "/elsewhere"; }},
      {"inode differs", true, [](LibraryMoveOperation& o) { o.After.Inode = 78; }},
      {"disk root differs", true, [](LibraryMoveOperation& o) { o.Disk.Root = "/photos/other"; }},
      {"disk version", true, [](LibraryMoveOperation& o) { o.Disk.Version = 2; }},
      {"no disk entries", true, [](LibraryMoveOperation& o) { o.Disk.Entries.clear(); }},
      {"not an address transition", true, [](LibraryMoveOperation& o) { o.After.ItemsRevision++; }},
      {"neighbour rebased too", true,
       [](LibraryMoveOperation& o) {
         // Five paths change and the revision goes to 15, so the count is right. The fault is that
         // "ab/y.jpg" does not lie below the moved folder "a".
         o.After.Photos[1].RelPath = RelPath("b/ab/y.jpg");
         o.After.ItemsRevision++;
       }},
      {"photo below the folder left behind", true,
       [](LibraryMoveOperation& o) {
         // Three changed paths and revision 13 agree with each other, but "a/x.jpg" is still below
         // the source and should have moved along.
         o.After.Photos[0].RelPath = o.Before.Photos[0].RelPath;
         o.After.ItemsRevision--;
       }},
      {"destination in the album root", false,
       [](LibraryMoveOperation& o) {
         // State and disk agree on the new path and the revision still fits one change; a
         // destination without a parent folder is refused all the same.
         o.Disk.Destination = "p.jpg";
         o.After.Photos[2].RelPath = RelPath("p.jpg");
       }},
      {"last element renamed", false,
       [](LibraryMoveOperation& o) {
         // A move keeps the last path element, so p.jpg may not turn into q.jpg on the way.
         o.Disk.Destination = "b/q.jpg";
         o.After.Photos[2].RelPath = RelPath("b/q.jpg");
       }},
      {"source photo missing", false,
       [](LibraryMoveOperation& o) {
         // Set on both sides, so the states still form a proper transition and only the missing
         // source is left to object to.
         o.Before.Photos[2].Missing = "2024-01-01T00:00:00Z";
         o.After.Photos[2].Missing = "2024-01-01T00:00:00Z";
       }},
      {"destination folder not recorded", true,
       [](LibraryMoveOperation& o) {
         // Drops "b", the parent of the destination "b/a", from both states. It had not changed
         // its path, so the revision stays as it is.
         o.Before.Folders.pop_back();
         o.After.Folders.pop_back();
       }},
      {"source folder not recorded", true,
       [](LibraryMoveOperation& o) {
         // Drops "a" from both states. Its path change goes with it, leaving three, so the
         // revision has to step back from 14 to 13.
         o.Before.Folders.erase(o.Before.Folders.begin());
         o.After.Folders.erase(o.After.Folders.begin());
         o.After.ItemsRevision--;
       }},
      {"unsafe source", true, [](LibraryMoveOperation& o) { o.Disk.Source = "../a"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryMoveOperation op = Journal(c.folder);
    c.change(op);
    EXPECT_FALSE(op.Valid());
    // An invalid journal yields a default publication and so gives a caller nothing to apply.
    EXPECT_EQ(op.Publication(), LibraryMovePublication{});
  }
}

TEST(LibraryMoveOperationTest, PublicationListsWhatChanged) {
  LibraryMovePublication photo = Journal(false).Publication();
  // Stops the test before the indexing below, which would be undefined on an empty list.
  ASSERT_EQ(photo.Photos.size(), 1u);
  EXPECT_EQ(photo.Photos[0].ID, 3);
  EXPECT_EQ(photo.Photos[0].RelPath, RelPath("b/p.jpg"));
  EXPECT_TRUE(photo.Folders.empty());
  EXPECT_TRUE(photo.Exclusions.empty());

  const LibraryMoveOperation op = Journal(true);
  LibraryMovePublication folder = op.Publication();
  EXPECT_EQ(folder.ID, op.ID);
  EXPECT_EQ(folder.Phase, op.Phase);
  EXPECT_EQ(folder.Before, op.Before);
  EXPECT_EQ(folder.After, op.After);
  // The changed photos keep the order of the state: id 1 first, then id 3. Photo 2 is left out
  // because its path is the same.
  ASSERT_EQ(folder.Photos.size(), 2u);
  EXPECT_EQ(folder.Photos[0].RelPath, RelPath("b/a/x.jpg"));
  EXPECT_EQ(folder.Photos[1].RelPath, RelPath("b/a/p.jpg"));
  EXPECT_EQ(folder.Folders, (std::vector<AlbumFolderInfo>{{10, 3, RelPath("b/a")}}));
  ASSERT_EQ(folder.Exclusions.size(), 1u);
  // An exclusion is reported as a pair of old and new value, while a photo or folder is reported
  // with its new path only.
  EXPECT_EQ(folder.Exclusions[0].Before, (ScanExclusion{RelPath("a/old"), true}));
  EXPECT_EQ(folder.Exclusions[0].After, (ScanExclusion{RelPath("b/a/old"), true}));
}

// Only the published phase hands out After; any other phase, even an unknown one, falls back to
// Before.
TEST(LibraryMoveOperationTest, CompletionCarriesWhatThePhasePromises) {
  const LibraryMoveOperation op = Journal(true);
  EXPECT_EQ(op.Completion(LibraryMovePublished).State, op.After);
  EXPECT_EQ(op.Completion(LibraryMovePrepared).State, op.Before);
  LibraryMoveCompletion other = op.Completion("anything");
  EXPECT_EQ(other.State, op.Before);
  // The phase is copied as given, so Completion itself does not refuse it; Valid() does.
  EXPECT_EQ(other.Phase, "anything");
  EXPECT_FALSE(other.Valid());
  EXPECT_EQ(other.ID, op.ID);
  EXPECT_EQ(other.Version, 1);
}

// The check is one-sided: a publication taken while prepared still fits the journal once that is
// published, but one taken after publishing does not fit a prepared journal.
TEST(LibraryMovePublicationTest, Matches) {
  LibraryMoveOperation prepared = Journal(true);
  LibraryMoveOperation published = prepared;
  published.Phase = std::string(LibraryMovePublished);

  EXPECT_TRUE(prepared.Publication().Matches(prepared));
  EXPECT_TRUE(prepared.Publication().Matches(published));  // publishing again after a crash
  EXPECT_FALSE(published.Publication().Matches(prepared));
  EXPECT_TRUE(published.Publication().Matches(published));

  LibraryMovePublication tampered = prepared.Publication();
  tampered.Photos[0].RelPath = RelPath("elsewhere/x.jpg");
  EXPECT_FALSE(tampered.Matches(prepared));
  LibraryMovePublication short_list = prepared.Publication();
  short_list.Exclusions.clear();
  EXPECT_FALSE(short_list.Matches(prepared));

  LibraryMoveOperation broken = prepared;
  // The publication is untouched here. It must still not match, because the journal it is held
  // against is invalid.
  broken.Version = 2;
  EXPECT_FALSE(prepared.Publication().Matches(broken));
}

TEST(LibraryMoveCompletionTest, Matches) {
  LibraryMoveOperation prepared = Journal(true);
  LibraryMoveOperation published = prepared;
  published.Phase = std::string(LibraryMovePublished);

  EXPECT_TRUE(prepared.Completion(LibraryMovePrepared).Matches(prepared));
  EXPECT_TRUE(published.Completion(LibraryMovePublished).Matches(published));
  // A published journal is only finished with its After state.
  LibraryMoveCompletion rollback = published.Completion(LibraryMovePrepared);
  EXPECT_EQ(rollback.State, published.Before);
  // The completion is well formed and carries the Before state, but its phase contradicts the
  // journal's.
  EXPECT_FALSE(rollback.Matches(published));
  EXPECT_FALSE(prepared.Completion(LibraryMovePublished).Matches(prepared));

  LibraryMoveCompletion reordered = published.Completion(LibraryMovePublished);
  std::swap(reordered.State.Exclusions[0], reordered.State.Exclusions[1]);
  EXPECT_TRUE(reordered.Matches(published));
  // After the swap slot 0 holds "b/keep", whose flag was false, so this is a real change. Without
  // the swap it would be "a/old", which is already true, and nothing would differ.
  reordered.State.Exclusions[0].Subtree = true;
  EXPECT_FALSE(reordered.Matches(published));

  LibraryMoveCompletion other_id = prepared.Completion(LibraryMovePrepared);
  other_id.ID = "OTHER";
  EXPECT_FALSE(other_id.Matches(prepared));
}

TEST(LibraryMoveCompletionTest, Valid) {
  LibraryMoveCompletion c = Journal(false).Completion(LibraryMovePrepared);
  EXPECT_TRUE(c.Valid());
  struct Case {
    const char* name;
    std::function<void(LibraryMoveCompletion&)> change;
  } cases[] = {
      {"empty id", [](LibraryMoveCompletion& x) { x.ID.clear(); }},
      {"version 0", [](LibraryMoveCompletion& x) { x.Version = 0; }},
      {"no album", [](LibraryMoveCompletion& x) { x.State.AlbumID = 0; }},
      {"unknown phase", [](LibraryMoveCompletion& x) { x.Phase = "done"; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case alters its own copy, so no change leaks into the next one.
    LibraryMoveCompletion x = c;
    k.change(x);
    EXPECT_FALSE(x.Valid());
  }
}

TEST(LibraryMoveJsonTest, JournalRoundTrips) {
  LibraryMoveOperation op = Journal(true);
  // Optional fields are covered both ways, with a missing time that is present and a device that
  // is absent. Each is set in Before and After alike to keep the two states in step.
  op.Before.Photos[1].Missing = "2024-05-06T07:08:09Z";
  op.After.Photos[1].Missing = "2024-05-06T07:08:09Z";
  op.Before.Device.reset();
  op.After.Device.reset();
  // SourceChain gets one element while DestinationChain stays empty, so one round trip covers a
  // filled and an empty chain.
  op.Disk.SourceChain = {op.Disk.Entries[0].Identity};
  // The braces build a complete MoveEntry before push_back can reallocate, so copying from
  // Entries[0] of the same vector is sound.
  op.Disk.Entries.push_back({"x.jpg", op.Disk.Entries[0].Identity, kMoveHashA});
  // The copied identity carries the directory mode; a plain 0644 makes the two entries differ.
  op.Disk.Entries.back().Identity.Mode = 0644;

  Result<std::string> text = EncodeLibraryMoveOperation(op);
  ASSERT_TRUE(text.ok()) << text.error().Message();
  EXPECT_NE(text->find(R"("Device":null)"), std::string::npos) << *text;
  EXPECT_NE(text->find(R"("exclusions":[{"RelPath":"a/old","Subtree":true},{"RelPath":"b/keep","Subtree":false}])"),
            std::string::npos)
      << *text;
  EXPECT_NE(text->find(R"("DestinationChain":[])"), std::string::npos) << *text;
  Result<LibraryMoveOperation> back = DecodeLibraryMoveOperation(*text);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(*back, op);
  EXPECT_EQ(back->Disk.Entries[0].Identity.Mode, kMoveModeDir | 0755);  // the top bit survives
}

TEST(LibraryMoveJsonTest, ReadersAcceptNullListsAndRefuseUnknownKeys) {
  // Photos and exclusions are null and folders is [], and the decoder has to take both forms.
  Result<LibraryMoveState> state = DecodeLibraryMoveState(
      R"({"album_id":3,"items_revision":0,"revision":1,"root":"/a","Device":null,"Inode":null,)"
      R"("photos":null,"folders":[],"exclusions":null})");
  ASSERT_TRUE(state.ok()) << state.error().Message();
  EXPECT_EQ(state->AlbumID, 3);
  EXPECT_FALSE(state->Device.has_value());
  EXPECT_TRUE(state->Photos.empty());

  Result<std::string> good = EncodeLibraryMoveOperation(Journal(false));
  ASSERT_TRUE(good.ok());
  // Each case replaces one fragment of a valid text, so the replacement is the only cause of a
  // refusal. "Version" is searched together with "Phase" to hit the top-level key and not the one
  // inside "Disk".
  struct Case {
    const char* name;
    std::string from;
    std::string to;
  } cases[] = {
      {"extra top-level key", R"({"ID":)", R"({"Extra":1,"ID":)"},
      {"extra key in an identity", R"("Mode":420)", R"("Mode":420,"Owner":0)"},
      {"extra key in a photo", R"("missing":null)", R"("missing":null,"faces":2)"},
      {"wrong type", R"("Version":1,"Phase")", R"("Version":"1","Phase")"},
      {"mode out of range", R"("Mode":420)", R"("Mode":-1)"},
      {"not one object", R"({"ID":)", R"([{"ID":)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = *good;
    size_t at = text.find(c.from);
    // If the encoder's spelling changed, the fragment would not be found and replace would throw
    // on npos; this reports the text instead.
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, c.from.size(), c.to);
    EXPECT_FALSE(DecodeLibraryMoveOperation(text).ok()) << text;
  }
}

}  // namespace
}  // namespace hollvane::models
