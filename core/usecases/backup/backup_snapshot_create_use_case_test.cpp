/*
 * Runs snapshot creation over a scanned two-photo library and checks both the returned manifest
 * and what the providers hold afterwards. The full path is Scan, then Synced for the object
 * records, then Request to join them with the account's keys, then Execute over a storage the test
 * picks; Stored reads the saved manifest back and opens it. The clock is fixed, so two runs differ
 * only by what the test altered. The last two tests need no library: they hold BackupContentEqual
 * against hand-built manifests and against the ComparableState encodings it has to agree with.
 */
#include "core/usecases/backup/backup_snapshot_create_use_case.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "core/data/consts/errors.h"
#include "core/usecases/backup/backup_fixture_for_test.h"

namespace hollvane::usecases::backuptest {
namespace {

using namespace ::hollvane::consts;  // NOLINT

// A clock that stands still, so two runs differ only by what changed.
class SnapshotClock final : public adapters::ITimeAdapter {
 public:
  // The first test expects this very value as the manifest's CreatedAt, so the two change
  // together.
  Time Now() const override { return FromUnixSeconds(1'750'000'000); }
};

class BackupSnapshotTest : public BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    // A fatal assertion leaves only the function it stands in, so a base setup that failed would
    // otherwise go on to add photos here.
    if (HasFatalFailure()) return;
    AddPhoto("a.jpg", 1);
    AddPhoto("2024/b.jpg", 2);
    Scan();
  }

  // A named face on a.jpg, an unnamed one refused for that person, and a
  // second person known only by a date of death.
  void NameFaces() {
    // The people and faces are written under the scope's context, not ctx(); close() ends the
    // scope and its error is checked like that of any write.
    Result<LibraryWriteScope> scope = c().BuildLibraryWriteUseCase()->Execute(ctx(), {}, "");
    ASSERT_TRUE(scope.ok()) << scope.error().Message();
    const Context& w = scope->ctx;
    auto photos = c().BuildPhotoRepository()->ForSubtree(w, album_.ID, models::RelPath(), consts::kFacesFilterAll);
    ASSERT_TRUE(photos.ok());
    int64_t photo_id = 0;
    for (const auto& p : *photos)
      if (p.Filename == "a.jpg") photo_id = p.ID;
    models::PersonInfo anna;
    anna.LastName = "Ivanova";
    anna.FirstName = "Anna";
    anna.Born = models::PartialDate("1950-03");
    Result<int64_t> anna_id = c().BuildPersonRepository()->Add(w, anna);
    models::PersonInfo petr;
    petr.FirstName = "Petr";
    // The date of death is the only sign that this person has died: nothing here sets a deceased
    // flag, yet the manifest is expected to carry one for Petr and none for Anna.
    petr.Died = models::PartialDate("1990");
    Result<int64_t> petr_id = c().BuildPersonRepository()->Add(w, petr);
    ASSERT_TRUE(anna_id.ok() && petr_id.ok());
    models::FaceInfo f1, f2;
    f1.X = 1, f1.Y = 2, f1.W = 10, f1.H = 12;
    f2.X = 5, f2.Y = 6, f2.W = 7, f2.H = 8;
    // Both embeddings start as (1, 0, 0, ...). The second then gets 0.1 at index 1, a value with
    // no exact binary form, which the first test looks for unchanged in the manifest.
    for (size_t i = 0; i < f1.Embedding.size(); ++i) f1.Embedding[i] = f2.Embedding[i] = i == 0 ? 1.0f : 0.0f;
    f2.Embedding[1] = 0.1f;
    ASSERT_FALSE(c().BuildFaceRepository()->AddDetected(w, photo_id, {f1, f2}));
    auto faces = c().BuildFaceRepository()->ByPhoto(w, photo_id);
    ASSERT_TRUE(faces.ok() && faces->size() == 2);
    // Face 0 becomes Anna's and face 1 is refused for her. The first test relies on this order
    // when it expects a person on Faces[0] and none on Faces[1].
    ASSERT_FALSE(c().BuildFaceRepository()->Assign(w, (*faces)[0].ID, *anna_id));
    ASSERT_FALSE(c().BuildFaceRejectionRepository()->Add(w, (*faces)[1].ID, *anna_id));
    ASSERT_FALSE(scope->close());
  }

  // Each call builds a new use case over the same library, so a test can change the storage from
  // run to run while the records stay the same.
  BackupSnapshotCreateUseCase Snapshots(std::shared_ptr<adapters::IBackupStorageAdapter> storage) {
    return BackupSnapshotCreateUseCase({c().BuildAlbumRepository(), c().BuildPhotoRepository(),
                                        c().BuildPersonRepository(), c().BuildFaceRepository(),
                                        c().BuildFaceRejectionRepository(), docs_, std::move(storage),
                                        std::make_shared<SnapshotClock>()});
  }
  // Sequence stays 0, AppVersion and Handle stay empty and there is no previous manifest. A test
  // that wants a fixed sequence or a skipped run sets those members itself.
  BackupSnapshotCreateRequest Request(const std::vector<models::BackupObjectRecord>& objects) {
    BackupSnapshotCreateRequest req;
    req.KeyEpoch = keys_.Master.Epoch;
    req.MK = keys_.Master.Key;
    req.AccountID = kAccount;
    req.Objects = objects;
    return req;
  }
  // Returns a value, so it cannot use the ASSERT macros, which need a void function. A failed sync
  // is recorded as a failure and gives an empty list.
  std::vector<models::BackupObjectRecord> Synced() {
    Result<BackupMediaSyncResult> synced = RunSync();
    EXPECT_TRUE(synced.ok()) << synced.error().Message();
    return synced.ok() ? synced->Objects : std::vector<models::BackupObjectRecord>{};
  }
  // The manifest each provider holds for `sequence`, opened with the keys.
  models::BackupManifest Stored(adapters::ICloudStorageProvider& p, int64_t sequence) {
    // ReadManifest wants the provider's own id for the manifest, not its sequence, so the listing
    // is searched for the sequence first.
    std::vector<adapters::BackupManifestInfo> listed;
    EXPECT_FALSE(p.ListManifests(ctx(), listed));
    for (const auto& info : listed) {
      if (info.Sequence != sequence) continue;
      auto stream = p.ReadManifest(ctx(), info.ID);
      EXPECT_TRUE(stream.ok());
      if (!stream.ok()) break;
      Result<std::string> sealed = testing::ReadAllBytes(**stream);
      EXPECT_TRUE(sealed.ok());
      Result<models::BackupManifest> m = OpenManifest(*docs_, models::TextBytes(*sealed), keys_.Epochs);
      EXPECT_TRUE(m.ok()) << m.error().Message();
      if (m.ok()) return *m;
    }
    // Reached whenever there is no manifest to return, also after a read or an opening that
    // failed, so the empty manifest below cannot pass for a stored one.
    ADD_FAILURE() << p.ProviderID() << " holds no manifest " << sequence;
    return {};
  }
  size_t ManifestCount(adapters::ICloudStorageProvider& p) {
    std::vector<adapters::BackupManifestInfo> listed;
    EXPECT_FALSE(p.ListManifests(ctx(), listed));
    return listed.size();
  }
};

TEST_F(BackupSnapshotTest, TheLibraryIsSealedAtBothProvidersAndAnUnchangedRunIsSkipped) {
  NameFaces();
  std::vector<models::BackupObjectRecord> objects = Synced();
  // Fatal, because objects[0] and objects[1] are read further down.
  ASSERT_EQ(objects.size(), 2u);
  Result<BackupSnapshotCreateResult> first = Snapshots(Multi()).Execute(ctx(), Request(objects));
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_FALSE(first->Skipped);
  EXPECT_GT(first->SealedBytesLen, 0);
  const models::BackupManifest& m = first->Manifest;
  // Nothing is stored yet and the request left the sequence open, so the first one is 1.
  EXPECT_EQ(m.Sequence, 1);
  EXPECT_EQ(m.AppVersion, "0.10.0");
  EXPECT_EQ(m.Schema, 1);
  EXPECT_EQ(m.Version, 1);
  EXPECT_EQ(m.CreatedAt, 1'750'000'000);
  EXPECT_TRUE(m.Handle.empty());
  EXPECT_EQ(m.MediaSummary.TotalPhotos, 2);
  EXPECT_EQ(m.MediaSummary.TotalVideos, 0);
  EXPECT_EQ(m.MediaSummary.TotalBytes, objects[0].Size + objects[1].Size);
  ASSERT_EQ(m.Payload.Albums.size(), 1u);
  EXPECT_EQ(m.Payload.Albums[0].Path, album_dir_.string());
  ASSERT_EQ(m.Payload.Photos.size(), 2u);
  EXPECT_TRUE(m.Payload.Photos[0].ScannedAt.has_value());
  EXPECT_TRUE(m.Payload.Photos[0].ScannedAt->ends_with("Z"));
  ASSERT_EQ(m.Payload.Faces.size(), 2u);
  EXPECT_EQ(m.Payload.Faces[0].Embedding.size(), 128u);
  EXPECT_TRUE(m.Payload.Faces[0].PersonID.has_value());
  // A refusal only says who the face is not: the face itself stays without a person, and the
  // refusal is listed separately under the face's id.
  EXPECT_FALSE(m.Payload.Faces[1].PersonID.has_value());
  EXPECT_EQ(m.Payload.Faces[1].Embedding[1], 0.1f);
  ASSERT_EQ(m.Payload.People.size(), 2u);
  for (const auto& p : m.Payload.People) EXPECT_EQ(p.Deceased, p.FirstName == "Petr") << p.FirstName;
  ASSERT_EQ(m.Payload.FaceRejections.size(), 1u);
  EXPECT_EQ(m.Payload.FaceRejections[0].FaceID, m.Payload.Faces[1].ID);

  // The stored bytes are opened again and compared whole, at each provider by itself, so a
  // manifest saved at only one of them or differing from the reported one fails here.
  EXPECT_EQ(Stored(*drive_, 1), m);
  EXPECT_EQ(Stored(*dropbox_, 1), m);

  // The next automatic run over the same library writes nothing.
  BackupSnapshotCreateRequest again = Request(Synced());
  // The skip depends on the second sync giving the same records as the first, object keys
  // included, since the objects take part in the comparison.
  again.PreviousManifest = m;
  Result<BackupSnapshotCreateResult> skipped = Snapshots(Multi()).Execute(ctx(), again);
  ASSERT_TRUE(skipped.ok()) << skipped.error().Message();
  EXPECT_TRUE(skipped->Skipped);
  EXPECT_EQ(skipped->SealedBytesLen, 0);
  // A skipped run hands back the previous manifest with its sequence of 1, not a new one numbered
  // 2; the counts below show that neither provider received anything.
  EXPECT_EQ(skipped->Manifest, m);
  EXPECT_EQ(ManifestCount(*drive_), 1u);
  EXPECT_EQ(ManifestCount(*dropbox_), 1u);

  // A touched file (same content, new time) is a change.
  std::filesystem::last_write_time(album_dir_ / "a.jpg",
                                   std::filesystem::last_write_time(album_dir_ / "a.jpg") + std::chrono::hours(1));
  // The library is not scanned again after the touch, so its photo records stay as they were and
  // the new time comes in with the sync's objects.
  BackupSnapshotCreateRequest touched = Request(Synced());
  touched.PreviousManifest = m;
  Result<BackupSnapshotCreateResult> second = Snapshots(Multi()).Execute(ctx(), touched);
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_FALSE(second->Skipped);
  // One above the stored 1: the skipped run in between used up no number.
  EXPECT_EQ(second->Manifest.Sequence, 2);
  EXPECT_EQ(Stored(*dropbox_, 2), second->Manifest);
}

// The faces of a whole album are read at once, yet the snapshot lists them
// as reading them photo by photo in tree order would: each photo's faces
// together, after the photo before it, whatever order they were found in.
TEST_F(BackupSnapshotTest, FacesFollowThePhotosInTreeOrderWhateverOrderTheyWereFoundIn) {
  AddPhoto("2023/c.jpg", 3);
  Scan();
  auto photos = c().BuildPhotoRepository()->ForSubtree(ctx(), album_.ID, models::RelPath(), consts::kFacesFilterAll);
  ASSERT_TRUE(photos.ok());
  ASSERT_EQ(photos->size(), 3u);
  auto faces = c().BuildFaceRepository();
  {
    Result<LibraryWriteScope> scope = c().BuildLibraryWriteUseCase()->Execute(ctx(), {}, "");
    ASSERT_TRUE(scope.ok()) << scope.error().Message();
    // Found last photo first, the first photo's in two detections.
    models::FaceInfo f;
    // Five detections: photos 0 and 2 get two faces each, with other photos' detections in
    // between, and photo 1 gets one. A snapshot listing faces in the order they were added would
    // start with photo 2.
    for (size_t i : {size_t{2}, size_t{0}, size_t{2}, size_t{1}, size_t{0}}) {
      // X takes the value of Y before it is raised. Y grows by one each round, so no two of the
      // five faces share a box.
      f.X = static_cast<int>(i) * 10 + f.Y, ++f.Y;
      ASSERT_FALSE(faces->AddDetected(scope->ctx, (*photos)[i].ID, {f}));
    }
    ASSERT_FALSE(scope->close());
  }
  // The expected order is read from the repository, photo by photo, instead of being written out,
  // so the test assumes nothing about how face ids are given out.
  std::vector<int64_t> photo_by_photo;
  for (const auto& p : *photos) {
    auto of = faces->ByPhoto(ctx(), p.ID);
    ASSERT_TRUE(of.ok());
    for (const auto& face : *of) photo_by_photo.push_back(face.ID);
  }
  // No objects are passed: the faces come from the library's records, so no media sync has to run
  // first.
  Result<BackupSnapshotCreateResult> made = Snapshots(Multi()).Execute(ctx(), Request({}));
  ASSERT_TRUE(made.ok()) << made.error().Message();
  std::vector<int64_t> snapshot;
  for (const auto& face : made->Manifest.Payload.Faces) snapshot.push_back(face.ID);
  EXPECT_EQ(snapshot, photo_by_photo);
  // Two empty lists would also be equal, so the count is checked as well.
  ASSERT_EQ(snapshot.size(), 5u);
  EXPECT_EQ(made->Manifest.Payload.Faces[0].PhotoID, (*photos)[0].ID);
}

TEST_F(BackupSnapshotTest, SequencesOnlyGrowAndNothingIsReportedThatWasNotSaved) {
  auto memory = std::make_shared<testing::MemoryCloudProvider>("gdrive");
  // The contents are no sealed manifests; what matters to this test is the listed sequences, of
  // which 5 is the highest.
  memory->manifests = {{"m3", 3, "x"}, {"m5", 5, "y"}};
  BackupSnapshotCreateRequest req = Request({});
  // Equal to the highest stored sequence, the closest value that must be refused; 6 below is the
  // lowest that must be accepted.
  req.Sequence = 5;
  Result<BackupSnapshotCreateResult> rollback = Snapshots(memory).Execute(ctx(), req);
  ASSERT_FALSE(rollback.ok());
  EXPECT_TRUE(errors::Is(rollback.error(), ErrBackupSequenceRollback));
  req.Sequence = 6;
  req.AppVersion = "1.2.3";
  Result<BackupSnapshotCreateResult> six = Snapshots(memory).Execute(ctx(), req);
  ASSERT_TRUE(six.ok()) << six.error().Message();
  EXPECT_EQ(six->Manifest.Sequence, 6);
  EXPECT_EQ(six->Manifest.AppVersion, "1.2.3");

  BackupSnapshotCreateRequest no_key = Request({});
  // The same provider has just accepted a manifest, so the key is the only thing left that can
  // make this run fail.
  no_key.MK = models::Key();
  EXPECT_TRUE(errors::Is(Snapshots(memory).Execute(ctx(), no_key).error(), ErrBackupMissingMasterKey));

  // A provider that refuses the manifest: the run reports the failure.
  dropbox_server_.Fault("/2/files/upload", testing::CannedReply(409, R"({"error_summary":"path/insufficient_space/"})"));
  // Dropbox is passed alone, so its refusal is the outcome of the whole save and no other provider
  // takes the manifest.
  Result<BackupSnapshotCreateResult> full = Snapshots(dropbox_).Execute(ctx(), Request({}));
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(ManifestCount(*dropbox_), 0u);
}

TEST(BackupContentEqualTest, AbsentListsEqualEmptyOnesAndEveryObjectMemberCounts) {
  models::BackupManifest a, b;
  a.AccountID = b.AccountID = 7;
  b.Payload.Albums = {};
  // Sequence and time differ from run to run; if they counted, no run could ever be skipped.
  b.Sequence = 9;
  b.CreatedAt = 12345;
  EXPECT_TRUE(BackupContentEqual(a, b));
  // Without a previous manifest nothing is equal, so a first run has to write.
  EXPECT_FALSE(BackupContentEqual(std::nullopt, b));
  models::BackupObjectRecord o;
  o.ID = std::string(32, 'a');
  o.SetKey(testing::KeyOf(3));
  a.Objects = b.Objects = {o};
  EXPECT_TRUE(BackupContentEqual(a, b));
  b.Objects[0].ModifiedAt = 1;
  EXPECT_FALSE(BackupContentEqual(a, b));
  // Takes back the changed time, so that the key epoch is the only difference left.
  b.Objects = a.Objects;
  b.KeyEpoch = 2;
  EXPECT_FALSE(BackupContentEqual(a, b));
}

// The comparison answers what comparing the two encodings would, for a
// change of each member that takes part and of those that do not.
TEST(BackupContentEqualTest, AgreesWithTheEncodingsForEveryMember) {
  // Each list gets one entry, because the changes below write to index 0 of the objects and of
  // every payload list.
  models::BackupManifest base;
  base.KeyEpoch = 3;
  base.AccountID = 7;
  models::BackupObjectRecord o;
  o.ID = std::string(32, 'a'), o.Path = "/p/a.jpg", o.Size = 5, o.Sha256 = std::string(64, 'b');
  o.ModifiedAt = 10, o.MimeType = "image";
  o.SetKey(testing::KeyOf(3));
  base.Objects = {o};
  base.Payload.Albums = {{1, "/p", "P", std::nullopt, "2024-01-01T00:00:00Z"}};
  base.Payload.Photos = {{2, 1, "a.jpg", "a.jpg", 4, 3, std::string(64, 'b'), std::nullopt, "2024-01-02T00:00:00Z",
                          std::nullopt}};
  base.Payload.People = {{3, "Ivanova", "Anna", "", "", "F", "1950", "", false, "", "aunt", ""}};
  base.Payload.Faces = {{4, 2, 3, 1, 2, 3, 4, std::vector<float>(128, 0.0f), ""}};
  base.Payload.FaceRejections = {{4, 3}};
  using Change = std::function<void(models::BackupManifest&)>;
  // No expected answer stands beside a change: the encodings decide, so a new member needs only a
  // new entry. The sign of zero has its own entry because -0.0f == 0.0f holds in C++, and a
  // comparison by float value would miss a difference that the encoding may show.
  const std::vector<std::pair<const char*, Change>> changes = {
      {"nothing", [](auto&) {}},
      {"sequence, time, version, handle, summary",
       [](auto& m) {
         m.Sequence = 9, m.CreatedAt = 99, m.AppVersion = "9.9.9", m.Handle = "h", m.MediaSummary.TotalPhotos = 1;
       }},
      {"key epoch", [](auto& m) { m.KeyEpoch = 4; }},
      {"account", [](auto& m) { m.AccountID = 8; }},
      {"object path", [](auto& m) { m.Objects[0].Path = "/q/a.jpg"; }},
      {"object key", [](auto& m) { m.Objects[0].SetKey(testing::KeyOf(4)); }},
      {"object time", [](auto& m) { m.Objects[0].ModifiedAt = 11; }},
      {"object kind", [](auto& m) { m.Objects[0].MimeType = "video"; }},
      {"one more object", [&](auto& m) { m.Objects.push_back(o); }},
      {"album title", [](auto& m) { m.Payload.Albums[0].Title = "Q"; }},
      {"album marker", [](auto& m) { m.Payload.Albums[0].MarkerID = ""; }},
      {"photo taken", [](auto& m) { m.Payload.Photos[0].TakenAt = "2020-01-01T00:00:00Z"; }},
      {"photo size", [](auto& m) { m.Payload.Photos[0].Width = 5; }},
      {"person notes", [](auto& m) { m.Payload.People[0].Notes = ""; }},
      {"person deceased", [](auto& m) { m.Payload.People[0].Deceased = true; }},
      {"face unnamed", [](auto& m) { m.Payload.Faces[0].PersonID.reset(); }},
      {"face box", [](auto& m) { m.Payload.Faces[0].H = 5; }},
      {"face embedding", [](auto& m) { m.Payload.Faces[0].Embedding[7] = 0.25f; }},
      {"face embedding sign of zero", [](auto& m) { m.Payload.Faces[0].Embedding[7] = -0.0f; }},
      {"face embedding shorter", [](auto& m) { m.Payload.Faces[0].Embedding.pop_back(); }},
      {"refusal", [](auto& m) { m.Payload.FaceRejections[0].PersonID = 5; }},
      {"no refusals", [](auto& m) { m.Payload.FaceRejections.clear(); }},
  };
  // Made to both sides alike: what does not encode equals nothing, even itself.
  const std::vector<std::pair<const char*, Change>> alike = {
      {"nothing", [](auto&) {}},
      {"embedding not finite", [](auto& m) { m.Payload.Faces[0].Embedding[3] = std::numeric_limits<float>::infinity(); }},
      {"embedding not a number", [](auto& m) { m.Payload.Faces[0].Embedding[3] = std::nanf(""); }},
      {"object path not UTF-8", [](auto& m) { m.Objects[0].Path = "/p/\xC3.jpg"; }},
      {"person notes not UTF-8", [](auto& m) { m.Payload.People[0].Notes = "\xED\xA0\x80"; }},
  };
  // The reference answer. Both sides must encode before their texts are compared, so a manifest
  // that does not encode is unequal even to an exact copy of itself.
  auto same_encodings = [](const models::BackupManifest& x, const models::BackupManifest& y) {
    Result<std::string> a = ComparableState(x), b = ComparableState(y);
    return a.ok() && b.ok() && *a == *b;
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    // A fresh copy for each entry, so changes do not add up and a failure points to the one member
    // named in the trace.
    models::BackupManifest changed = base;
    change(changed);
    EXPECT_EQ(BackupContentEqual(base, changed), same_encodings(base, changed));
    // Asked both ways round, because a comparison that runs over the length of one side only would
    // miss the extra object or the shorter embedding in one of the directions.
    EXPECT_EQ(BackupContentEqual(changed, base), same_encodings(changed, base));
  }
  for (const auto& [name, change] : alike) {
    SCOPED_TRACE(name);
    models::BackupManifest a = base, b = base;
    // Both sides get the same change, so members compared one by one can look equal: infinity ==
    // infinity is true. Only a check that the values can be encoded gives the right answer here.
    change(a), change(b);
    EXPECT_EQ(BackupContentEqual(a, b), same_encodings(a, b));
  }
  // A writer's own texts take no part in the comparison, but one that does
  // not encode still leaves nothing equal.
  models::BackupManifest odd = base;
  // The byte 0xFF never occurs in UTF-8. The handle "h" in the table above is also a changed
  // handle, but one that encodes.
  odd.Handle = "\xFF";
  EXPECT_FALSE(BackupContentEqual(base, odd));
  EXPECT_FALSE(BackupContentEqual(odd, base));
}

}  // namespace
}  // namespace hollvane::usecases::backuptest
