/*
 * Runs backups of scanned photos against two providers, then checks what the loader accepts and
 * what a re-key leaves in storage and in the journal. The fixture's helpers chain a media sync
 * with a snapshot, load a manifest through the use case, and read stored manifests back in sealed
 * form. Its rotation builds the new keys in memory and touches nothing stored, so the epoch 1 keys
 * go on opening the files until a test runs the re-key. The canonical JSON form has a separate
 * test that needs no fixture.
 */
#include "core/usecases/backup/backup_manifest_rekey_use_case.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/usecases/backup/backup_fixture_for_test.h"
#include "core/usecases/backup/backup_manifest_load_use_case.h"
#include "core/usecases/backup/backup_snapshot_create_use_case.h"

namespace hollvane::usecases::backuptest {
namespace {

using namespace ::hollvane::consts;  // NOLINT

// Each test starts with one scanned photo, so a backup names one object unless the test adds more.
class BackupManifestKeysTest : public BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone. Without this check the
    // photo would be added to a half-built fixture.
    if (HasFatalFailure()) return;
    AddPhoto("a.jpg", 1);
    Scan();
  }

  // One backup run at each provider: objects, journal and a snapshot.
  models::BackupManifest Backup(int64_t sequence = 0) {
    Result<BackupMediaSyncResult> synced = RunSync();
    EXPECT_TRUE(synced.ok()) << synced.error().Message();
    BackupSnapshotCreateUseCase snapshots({c().BuildAlbumRepository(), c().BuildPhotoRepository(),
                                           c().BuildPersonRepository(), c().BuildFaceRepository(),
                                           c().BuildFaceRejectionRepository(), docs_, Multi(),
                                           c().BuildTimeAdapter()});
    BackupSnapshotCreateRequest req;
    // With 0 the snapshot picks the number, and the tests count on 1 for the first backup and 2
    // for the next; Backup(4) asks for 4 outright.
    req.Sequence = sequence;
    req.KeyEpoch = keys_.Master.Epoch;
    req.MK = keys_.Master.Key;
    req.AccountID = keys_.AccountID;
    if (synced.ok()) req.Objects = synced->Objects;
    Result<BackupSnapshotCreateResult> made = snapshots.Execute(ctx(), req);
    EXPECT_TRUE(made.ok()) << made.error().Message();
    // The method returns a value, so it can't use ASSERT. After a failure the test carries on with
    // an empty manifest and is already marked as failed.
    return made.ok() ? made->Manifest : models::BackupManifest{};
  }

  // With the defaults this loads the latest stored manifest without a sequence check; a reader
  // takes the place of storage, and `archive` then lifts the check even when `trusted` is set.
  Result<models::BackupManifest> Load(const std::map<uint32_t, models::Key>& keys, int64_t trusted = 0,
                                      adapters::ByteSource* reader = nullptr, bool archive = false,
                                      int64_t account = kAccount) {
    BackupRestoreManifestLoadUseCase load(Multi(), docs_);
    BackupRestoreManifestLoadRequest req;
    req.AccountID = account;
    req.Keys = keys;
    req.CurrentSequence = trusted;
    req.ManifestReader = reader;
    req.Archive = archive;
    return load.Execute(ctx(), req);
  }

  // The key set and master after a rotation to epoch 2, as the account's
  // rotation writes them: the same secrets under the new master and the old
  // master wrapped under the new one.
  struct Rotated {
    models::AccountKeySet Keys;
    models::MasterKey Master;
  };
  Rotated Rotate() {
    Rotated r;
    r.Master = {crypto_.kek->NewMasterKey(), 2};
    Result<adapters::e2e::SecretsUnwrap> secrets = crypto_.kek->UnwrapAccountSecrets(h_.Keys.Secrets, h_.Master.Key);
    EXPECT_TRUE(secrets.ok());
    r.Keys = h_.Keys;
    r.Keys.KeyEpoch = 2;
    r.Keys.Secrets = crypto_.kek->WrapAccountSecrets(secrets->Secrets, 2, r.Master.Key);
    // The re-key is given the new master alone, so this wrap is its way to the epoch 1 key that
    // the old manifests and journal entries need.
    r.Keys.PreviousMaster = crypto_.kek->WrapPreviousMaster(h_.Master.Key, 1, r.Master.Key);
    return r;
  }
  BackupManifestRekeyUseCase Rekey() {
    return BackupManifestRekeyUseCase({c().BuildAppStateRepository(), Multi(), docs_, crypto_.kek});
  }

  // Every stored manifest file of one provider, sealed.
  std::vector<std::string> Sealed(adapters::ICloudStorageProvider& p) {
    // The files come in listing order, so two calls can be compared as whole vectors to show that
    // a run changed nothing.
    std::vector<adapters::BackupManifestInfo> listed;
    EXPECT_FALSE(p.ListManifests(ctx(), listed));
    std::vector<std::string> out;
    for (const auto& info : listed) {
      auto stream = p.ReadManifest(ctx(), info.ID);
      EXPECT_TRUE(stream.ok());
      if (stream.ok()) out.push_back(*testing::ReadAllBytes(**stream));
    }
    return out;
  }
};

TEST_F(BackupManifestKeysTest, LoadingRefusesWhatIsNotThisAccountsCurrentBackup) {
  Result<models::BackupManifest> none = Load(keys_.Epochs);
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(errors::Is(none.error(), ErrBackupManifestNotFound)) << none.error().Message();

  Backup();
  Backup(4);
  Result<models::BackupManifest> latest = Load(keys_.Epochs, 4);
  ASSERT_TRUE(latest.ok()) << latest.error().Message();
  EXPECT_EQ(latest->Sequence, 4);
  EXPECT_EQ(latest->Objects.size(), 1u);

  // Whichever file is listed first will do: its sequence is 1 or 4, and both lie below the 5 that
  // the rollback case trusts.
  const std::string sealed = Sealed(*dropbox_).front();
  struct Case {
    const char* name;
    std::string bytes;
    std::map<uint32_t, models::Key> keys;
    int64_t trusted;
    bool archive;
    int64_t account;
    Error want;
  };
  std::string tampered = sealed;
  // One flipped bit keeps the length, while the next copy loses its last 7 bytes. Both must be
  // reported as not decryptable.
  tampered[tampered.size() / 2] ^= 1;
  std::string truncated = sealed.substr(0, sealed.size() - 7);
  // The first two rows differ in the archive flag alone: with 5 trusted the plain load is refused
  // and the archived one passes. The row without an account is turned away before its bytes are
  // read, since an archived copy must be tied to an account.
  const std::vector<Case> cases = {
      {"rolled back", sealed, keys_.Epochs, 5, false, kAccount, ErrBackupSequenceRollback},
      {"archived copy", sealed, keys_.Epochs, 5, true, kAccount, Error()},
      {"archive without account", sealed, keys_.Epochs, 0, true, 0, ErrBackupDecryption},
      {"another account", sealed, keys_.Epochs, 0, false, kAccount + 1, ErrBackupDecryption},
      {"foreign key", sealed, {{1, testing::KeyOf(9)}}, 0, false, kAccount, ErrBackupDecryption},
      {"tampered", tampered, keys_.Epochs, 0, false, kAccount, ErrBackupDecryption},
      {"truncated", truncated, keys_.Epochs, 0, false, kAccount, ErrBackupDecryption},
      {"empty", "", keys_.Epochs, 0, false, kAccount, ErrBackupManifestNotFound},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    testing::StringByteSource src(tc.bytes);
    Result<models::BackupManifest> got = Load(tc.keys, tc.trusted, &src, tc.archive, tc.account);
    // An empty Error in the table stands for a load that must succeed.
    if (!tc.want) {
      EXPECT_TRUE(got.ok()) << got.error().Message();
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(errors::Is(got.error(), tc.want)) << got.error().Message();
    }
  }
}

TEST_F(BackupManifestKeysTest, RekeyedManifestsAndJournalOpenWithTheNewKeyOnly) {
  // Both manifests are kept as they were before the rotation, to be compared with what the
  // re-keyed files hold.
  const models::BackupManifest one = Backup();
  AddPhoto("b.jpg", 2);
  Scan();
  const models::BackupManifest two = Backup();
  const Rotated r = Rotate();
  // Without the previous master's wrap there is nothing to re-key.
  models::AccountKeySet bare = r.Keys;
  // RekeyStorage returns before it lists anything when the wrap is empty, so the epoch 1 keys must
  // still open the latest manifest.
  bare.PreviousMaster.clear();
  ASSERT_FALSE(Rekey().Execute(ctx(), bare, r.Master));
  EXPECT_TRUE(Load(keys_.Epochs).ok());

  ASSERT_FALSE(Rekey().Execute(ctx(), r.Keys, r.Master));
  // Epoch 1 is left out on purpose: a manifest or journal entry that was not moved can't be opened
  // with this map.
  const std::map<uint32_t, models::Key> only_new{{2, r.Master.Key}};
  for (auto* p : {static_cast<adapters::ICloudStorageProvider*>(drive_.get()),
                  static_cast<adapters::ICloudStorageProvider*>(dropbox_.get())}) {
    SCOPED_TRACE(p->ProviderID());
    const std::vector<std::string> files = Sealed(*p);
    ASSERT_EQ(files.size(), 2u);
    for (const std::string& file : files) {
      // A load consumes its source, so the same bytes are wrapped twice, once for each set of
      // keys.
      testing::StringByteSource old_key(file), new_key(file);
      EXPECT_TRUE(errors::Is(Load(keys_.Epochs, 0, &old_key).error(), ErrBackupDecryption));
      Result<models::BackupManifest> m = Load(only_new, 0, &new_key);
      ASSERT_TRUE(m.ok()) << m.error().Message();
      EXPECT_EQ(m->KeyEpoch, 2u);
      // The two backups got sequences 1 and 2, which tells which original a file came from. Apart
      // from the epoch, the whole manifest must be equal to it.
      const models::BackupManifest& before = m->Sequence == 1 ? one : two;
      models::BackupManifest expected = before;
      expected.KeyEpoch = 2;
      EXPECT_EQ(*m, expected);
      // Members in name order in the sealed document.
      Result<OpenedManifestJSON> doc = OpenManifestJSON(*docs_, models::TextBytes(file), only_new);
      ASSERT_TRUE(doc.ok());
      std::vector<std::string> names;
      // ordered_json keeps the members as they stand in the text. Plain nlohmann::json sorts them
      // by name, and the check below would then pass for any order.
      const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(doc->JSON);
      for (const auto& [k, v] : parsed.items()) names.push_back(k);
      EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    }
  }
  auto journal = c().BuildAppStateRepository()->ByPrefix(ctx(), JournalPrefix(kAccount));
  ASSERT_TRUE(journal.ok());
  // One entry for each of the two photos; the providers do not add entries of their own.
  ASSERT_EQ(journal->size(), 2u);
  for (const auto& [key, value] : *journal) {
    Result<JournalEntry> entry = OpenJournalEntry(*docs_, kAccount, key, value, only_new, true);
    ASSERT_TRUE(entry.ok()) << entry.error().Message();
    EXPECT_EQ(entry->Epoch, 2u);
  }

  // A second run finds nothing to change.
  const std::vector<std::string> settled = Sealed(*dropbox_);
  ASSERT_FALSE(Rekey().Execute(ctx(), r.Keys, r.Master));
  EXPECT_EQ(Sealed(*dropbox_), settled);
}

TEST_F(BackupManifestKeysTest, AnInterruptedRekeyOnlyDeletesWhatItAlreadyCopied) {
  Backup();
  const Rotated r = Rotate();
  // The interrupted run: a verified new copy staged, the old file still there.
  auto memory = std::make_shared<testing::MemoryCloudProvider>("gdrive");
  {
    const std::string old = Sealed(*dropbox_).front();
    testing::StringByteSource src(old);
    ASSERT_FALSE(memory->SaveManifest(ctx(), 1, src, static_cast<int64_t>(old.size())));
  }
  BackupManifestRekeyUseCase on_memory({c().BuildAppStateRepository(), memory, docs_, crypto_.kek});
  // This first run goes to the end and leaves a copy under epoch 2. Putting the old file back in
  // front of it below recreates the state of a run that stopped between staging and deleting.
  ASSERT_FALSE(on_memory.Execute(ctx(), r.Keys, r.Master));
  const std::vector<testing::MemoryCloudProvider::Manifest> copied = memory->manifests;
  ASSERT_EQ(copied.size(), 1u);
  memory->manifests.insert(memory->manifests.begin(), testing::MemoryCloudProvider::Manifest{
      "old", 1, Sealed(*dropbox_).front(), {}});
  // Drops the counts of the first run, so the 0 expected below speaks for the second run alone.
  memory->calls.clear();
  ASSERT_FALSE(on_memory.Execute(ctx(), r.Keys, r.Master));
  EXPECT_EQ(memory->calls["StageManifest"], 0);
  ASSERT_EQ(memory->manifests.size(), 1u);
  // The ID from the first run shows that the existing copy was kept and the old file was the one
  // deleted.
  EXPECT_EQ(memory->manifests[0].ID, copied[0].ID);
}

TEST_F(BackupManifestKeysTest, RekeyStopsAtAForeignManifestOrJournalEntry) {
  Backup();
  const Rotated r = Rotate();
  struct Case {
    const char* name;
    std::function<void()> spoil;
  };
  const std::vector<Case> cases = {
      {"another account's manifest",
       [&] {
         // Sealed with this account's own epoch 1 master, so the file opens and its sequence
         // matches the listing. What must stop the run is the account number inside it.
         models::BackupManifest m;
         m.Schema = m.Version = 1;
         m.Sequence = 7;
         m.KeyEpoch = 1;
         m.AccountID = kAccount + 1;
         Result<models::Bytes> sealed = SealManifest(*docs_, m, h_.Master);
         ASSERT_TRUE(sealed.ok());
         testing::StringByteSource src(std::string(sealed->begin(), sealed->end()));
         ASSERT_FALSE(dropbox_->SaveManifest(ctx(), 7, src, static_cast<int64_t>(sealed->size())));
       }},
      {"journal entry of another object",
       [&] {
         auto state = c().BuildAppStateRepository();
         auto all = state->ByPrefix(ctx(), JournalPrefix(kAccount));
         ASSERT_TRUE(all.ok() && !all->empty());
         // A genuine entry is stored a second time under a key ending in 32 f's, so the key and
         // the sealed value name different objects.
         ASSERT_FALSE(state->Set(ctx(), JournalPrefix(kAccount) + std::string(32, 'f'), all->begin()->second));
       }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    tc.spoil();
    Error err = Rekey().Execute(ctx(), r.Keys, r.Master);
    EXPECT_TRUE(errors::Is(err, ErrBackupCorrupted)) << err.Message();
    // The journal is reached after the manifests, so this manifest has to go or the next case
    // would stop at it as well. The spoiled journal entry comes last and needs no cleanup.
    if (std::string(tc.name).starts_with("another")) {
      ASSERT_FALSE(dropbox_->DeleteManifest(ctx(), 7));
    }
  }
}

// The whole run twice: a photo changes between the runs, and each provider
// ends up holding everything its own latest manifest names.
TEST_F(BackupManifestKeysTest, TwoRunsWithAChangedPhotoLeaveEachProviderComplete) {
  AddPhoto("2024/b.jpg", 2);
  Scan();
  const models::BackupManifest one = Backup();
  ASSERT_EQ(one.Objects.size(), 2u);
  // The same path with other content: the sync has to upload a new object for it while a.jpg stays
  // as it was.
  AddPhoto("2024/b.jpg", 5);
  Scan();

  Result<models::BackupManifest> latest = Load(keys_.Epochs, one.Sequence);
  ASSERT_TRUE(latest.ok()) << latest.error().Message();
  // The objects of the stored manifest tell the sync what is already backed up, hence one upload
  // and one skip.
  Result<BackupMediaSyncResult> synced = RunSync(latest->Objects);
  ASSERT_TRUE(synced.ok()) << synced.error().Message();
  EXPECT_EQ(synced->UploadedFiles, 1);
  EXPECT_EQ(synced->SkippedFiles, 1);
  BackupSnapshotCreateUseCase snapshots({c().BuildAlbumRepository(), c().BuildPhotoRepository(),
                                         c().BuildPersonRepository(), c().BuildFaceRepository(),
                                         c().BuildFaceRejectionRepository(), docs_, Multi(), c().BuildTimeAdapter()});
  BackupSnapshotCreateRequest req;
  req.KeyEpoch = keys_.Master.Epoch;
  req.MK = keys_.Master.Key;
  req.AccountID = kAccount;
  req.Objects = synced->Objects;
  req.PreviousManifest = *latest;
  Result<BackupSnapshotCreateResult> two = snapshots.Execute(ctx(), req);
  ASSERT_TRUE(two.ok()) << two.error().Message();
  ASSERT_FALSE(two->Skipped);
  EXPECT_EQ(two->Manifest.Sequence, 2);

  // Read after both runs. The first backup's 2 objects and the changed photo's new one make the 3
  // expected at each provider.
  const std::map<std::string, std::map<std::string, std::string>> held{{"gdrive", DriveObjects()},
                                                                       {"dropbox", DropboxObjects()}};
  for (auto* p : {static_cast<adapters::ICloudStorageProvider*>(drive_.get()),
                  static_cast<adapters::ICloudStorageProvider*>(dropbox_.get())}) {
    SCOPED_TRACE(p->ProviderID());
    Result<adapters::LatestManifest> stored = p->GetLatestManifest(ctx());
    ASSERT_TRUE(stored.ok()) << stored.error().Message();
    // Reads this provider's own latest manifest with 2 trusted, so a provider still at sequence 1
    // fails here instead of being covered by the other.
    Result<models::BackupManifest> m = Load(keys_.Epochs, 2, stored->Stream.get());
    ASSERT_TRUE(m.ok()) << m.error().Message();
    EXPECT_EQ(m->Sequence, 2);
    const auto& objects = held.at(p->ProviderID());
    EXPECT_EQ(objects.size(), 3u);  // the changed photo's old object stays
    for (const auto& o : m->Objects) {
      SCOPED_TRACE(o.Path);
      ASSERT_TRUE(objects.count(o.ID));
      // Compared with the file as it is on disk now, so a record that still pointed at the old
      // object of 2024/b.jpg would fail.
      EXPECT_EQ(Decrypt(objects.at(o.ID), o), *c().BuildFsAdapter()->ReadText(o.Path));
    }
  }
}

// The nested value is the point here: parsing and dumping it would turn 1.50 into 1.5 and put "a"
// before "b". The escaped quote and the brace inside the string check that the scan does not end
// the value early.
TEST(CanonicalRekeyedJSONTest, SortsMembersAndKeepsEveryOtherValueAsStored) {
  Result<std::string> out =
      CanonicalRekeyedJSON(R"({"version":1, "key_epoch":1,"objects":[{"b":1.50,"a":"x\"}"}],"account_id":7})", 3);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, R"({"account_id":7,"key_epoch":3,"objects":[{"b":1.50,"a":"x\"}"}],"version":1})");
  // An array is valid JSON and fails at the check for an opening brace, while the cut-off object
  // in the next line already fails as invalid text.
  EXPECT_TRUE(errors::Is(CanonicalRekeyedJSON("[1]", 2).error(), ErrBackupCorrupted));
  EXPECT_TRUE(errors::Is(CanonicalRekeyedJSON("{\"a\":", 2).error(), ErrBackupCorrupted));
}

}  // namespace
}  // namespace hollvane::usecases::backuptest
