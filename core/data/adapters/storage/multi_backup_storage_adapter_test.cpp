/*
 * Runs a MultiBackupStorageAdapter over two in-memory providers, Drive and Dropbox, and checks how
 * their separate answers become one result. A test sets up the providers' public state, scripts
 * failures by putting an error in `fail` under a method's name, makes the call, then looks at what
 * each provider holds. Drive is given to the adapter first, and many expected messages, merges and
 * fallbacks rest on that order. An Error is true when it is set, so EXPECT_FALSE around a call
 * means that it succeeded. The last tests use SharedPayload and PayloadSpool directly, with no
 * provider.
 */
#include "core/data/adapters/storage/multi_backup_storage_adapter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "core/data/adapters/storage/manifest_ids.h"
#include "core/data/adapters/storage/payload_spool.h"
#include "core/data/consts/errors.h"
#include "core/data/models/record_json.h"
#include "testing/forwarding_cloud_provider.h"
#include "testing/memory_cloud_provider.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace hollvane::adapters {
namespace {

using namespace ::hollvane::consts;  // NOLINT
using testing::MemoryCloudProvider;
using testing::ReadAllBytes;
using testing::StringByteSource;

// The failure that tests inject. Its text ends the expected messages, so whatever stands before
// "provider boom" was added by the adapter.
const Error kMultiBoom = errors::New("provider boom");

// A fresh pair of connected providers and an adapter for each test. The tests change the providers
// through `drive` and `dropbox` while `multi` shares the same objects, so a change takes effect on
// the adapter's next call.
struct MultiStorageTest : ::testing::Test {
  // Spool files are counted in a temporary folder of this test's own, since
  // other test processes spool into the shared one at the same time.
  testing::TempDir tmp;
  // Declared after `tmp` because members are built in order: the folder must exist before its path
  // is read here. They are destroyed in reverse, so this goes before the folder does.
  testing::ScopedEnv private_tmp{"TMPDIR", tmp.str().c_str()};
  std::shared_ptr<MemoryCloudProvider> drive = std::make_shared<MemoryCloudProvider>("gdrive");
  std::shared_ptr<MemoryCloudProvider> dropbox = std::make_shared<MemoryCloudProvider>("dropbox");
  // Drive first, Dropbox second. Swapping them would change which provider is asked first and
  // which failure carries a provider's name.
  MultiBackupStorageAdapter multi{{drive, dropbox}};
  Context ctx = Context::Background();

  // Announces the true size of `data`. The test of a wrong size calls UploadObject itself.
  Error Upload(const std::string& id, const std::string& data) {
    StringByteSource src(data);
    return multi.UploadObject(ctx, id, src, static_cast<int64_t>(data.size()));
  }
  // Counts by name in the directory, so a spool file that is open but already unlinked is not
  // seen. Zero therefore means that no named file is left, not that no descriptor is open.
  static int SpoolFiles() {
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
      if (e.path().filename().string().starts_with("hollvane-backup-")) ++n;
    return n;
  }
};

TEST_F(MultiStorageTest, NothingConnectedFailsEveryOperationAtOnce) {
  drive->connected = dropbox->connected = false;
  EXPECT_TRUE(multi.ActiveProviders(ctx).empty());
  EXPECT_EQ(multi.Providers().size(), 2u);
  // Filled beforehand to show that a failing call empties its output. The stale values in `ids`
  // and `staged` below serve the same end.
  std::map<std::string, bool> presence{{"x", true}};
  EXPECT_TRUE(errors::Is(multi.ObjectPresence(ctx, "a", presence), ErrBackupNotConnected));
  EXPECT_TRUE(presence.empty());
  EXPECT_TRUE(errors::Is(multi.HasObject(ctx, "a").error(), ErrBackupNotConnected));
  EXPECT_TRUE(errors::Is(Upload("a", "x"), ErrBackupNotConnected));
  std::vector<std::string> ids{"stale"};
  EXPECT_TRUE(errors::Is(multi.ListObjects(ctx, ids), ErrBackupNotConnected));
  EXPECT_TRUE(ids.empty());
  BackupManifestInfo staged;
  staged.ID = "stale";
  StringByteSource src("m");
  EXPECT_TRUE(errors::Is(multi.StageManifest(ctx, 1, src, 1, staged), ErrBackupNotConnected));
  EXPECT_EQ(staged, BackupManifestInfo{});
  EXPECT_TRUE(errors::Is(multi.GetLatestManifest(ctx).error(), ErrBackupNotConnected));
  EXPECT_TRUE(errors::Is(multi.ReconcileAllObjects(ctx), ErrBackupNotConnected));
  EXPECT_TRUE(errors::Is(multi.DeleteManifest(ctx, 1), ErrBackupNotConnected));
  // Neither provider has recorded a call: the adapter refuses before it contacts one.
  EXPECT_EQ(drive->calls.size() + dropbox->calls.size(), 0u);
}

TEST_F(MultiStorageTest, UploadWritesEveryProviderAndNeverCountsAnExistingCopyAsTheNewOne) {
  // More than the 262,144 bytes that one piece of the spool copy can hold, so the payload is not
  // copied in a single piece.
  ASSERT_FALSE(Upload("b", std::string(300'000, 'z')));
  EXPECT_EQ(drive->objects["b"].size(), 300'000u);
  EXPECT_EQ(dropbox->objects["b"].size(), 300'000u);

  // Whichever provider holds the id already keeps its copy, which may be
  // another computer's encryption; the others are written, and the call
  // says which one kept its own.
  struct Case {
    const char* holder;
    const char* message;
  };
  for (const Case c : {Case{"gdrive", "backup: upload object to gdrive: backup: object already exists"},
                       Case{"dropbox", "backup: upload object to dropbox: backup: object already exists"}}) {
    SCOPED_TRACE(c.holder);
    drive->objects.clear();
    dropbox->objects.clear();
    // Picks the provider that already has the object; the other one is then found by comparing
    // addresses. Both maps were cleared above, so the second case does not start with the first
    // one's copies.
    MemoryCloudProvider& holder = c.holder == std::string("gdrive") ? *drive : *dropbox;
    MemoryCloudProvider& other = &holder == drive.get() ? *dropbox : *drive;
    holder.objects["a"] = "old";
    Error err = Upload("a", "payload");
    EXPECT_TRUE(errors::Is(err, ErrBackupObjectExists));
    EXPECT_EQ(err.Message(), c.message);
    EXPECT_EQ(holder.objects["a"], "old");  // never overwritten
    EXPECT_EQ(other.objects["a"], "payload");
  }

  // A real failure elsewhere is what comes back, so a caller that takes
  // "already exists" as stored never takes a failed copy for one.
  drive->objects = {{"c", "old"}};
  // Drive now answers "already exists" while Dropbox fails outright. The returned error must match
  // the failure and must not match ErrBackupObjectExists, though both happened in the same call.
  dropbox->fail["UploadObject"] = kMultiBoom;
  Error failed = Upload("c", "payload");
  EXPECT_FALSE(errors::Is(failed, ErrBackupObjectExists)) << failed.Message();
  EXPECT_TRUE(errors::Is(failed, kMultiBoom));
  EXPECT_EQ(SpoolFiles(), 0);
}

TEST_F(MultiStorageTest, OneProviderPassesAlreadyExistsOnUnchanged) {
  dropbox->connected = false;
  drive->objects["a"] = "old";
  EXPECT_TRUE(errors::Is(Upload("a", "x"), ErrBackupObjectExists));
}

// An upload that waits for its call's end: it returns only once its
// context has been cancelled (or after a safety bound), writing nothing.
class UploadUntilCancelled final : public testing::ForwardingCloudProvider {
 public:
  using ForwardingCloudProvider::ForwardingCloudProvider;
  // Looks at the context every 10 ms, at most 1000 times, so it gives up after about ten seconds.
  // The two ways out differ: the context's own error if it was cancelled, kMultiBoom if the bound
  // ran out.
  Error UploadListedObject(const Context& ctx, const std::string&, ByteSource&, int64_t,
                           const std::vector<std::string>&) override {
    for (int i = 0; i < 1000 && !ctx.Done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    cancelled = ctx.Done();
    return ctx.Done() ? ctx.Err() : kMultiBoom;
  }
  // Atomic because the upload may run on another thread than the test that reads it.
  std::atomic<bool> cancelled{false};
};

TEST_F(MultiStorageTest, FirstProviderFailureStopsTheWrite) {
  auto held = std::make_shared<UploadUntilCancelled>(dropbox);
  // `held` takes Dropbox's place in an adapter of its own, since the fixture's `multi` is already
  // built over the plain provider.
  MultiBackupStorageAdapter both{{drive, held}};
  drive->fail["UploadObject"] = kMultiBoom;
  drive->fail["SaveManifest"] = kMultiBoom;
  StringByteSource object("x");
  // Compared with the error itself, not through errors::Is: the first provider's failure comes
  // back without a provider's name before it, unlike the second's in
  // SecondProviderFailureIsNamedAndFirstCopyStays.
  EXPECT_EQ(both.UploadObject(ctx, "a", object, 1), kMultiBoom);
  EXPECT_TRUE(held->cancelled) << "the other upload was not cut short";
  StringByteSource src("m");
  // This goes through `multi`, where Dropbox would have accepted the manifest. Its empty list
  // below shows that a failure at the first provider keeps the manifest from the second.
  EXPECT_EQ(multi.SaveManifest(ctx, 1, src, 1), kMultiBoom);
  EXPECT_TRUE(dropbox->objects.empty());
  EXPECT_TRUE(dropbox->manifests.empty());
  EXPECT_EQ(SpoolFiles(), 0);
}

TEST_F(MultiStorageTest, BothProvidersUploadAtOnceFromOneReadOfTheStream) {
  // Each provider's upload waits until the other's has begun; one after the
  // other, the first would wait out the bound alone.
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::string> begun;
  bool saw_other[2] = {false, false};
  // Marks its own provider as begun, wakes the other and waits for the other's mark. The wait
  // gives up `mu` meanwhile, or the other could not add its name. If the uploads ran in turn, the
  // first would time out after ten seconds and leave its `saw_other` false.
  auto meet = [&](int self, const char* other) {
    std::unique_lock lock(mu);
    begun.insert(self == 0 ? "gdrive" : "dropbox");
    cv.notify_all();
    saw_other[self] = cv.wait_for(lock, std::chrono::seconds(10), [&] { return begun.count(other) > 0; });
  };
  drive->onUpload = [&](const std::string&) { meet(0, "dropbox"); };
  dropbox->onUpload = [&](const std::string&) { meet(1, "gdrive"); };
  // More than one piece of the copy, and a source that can be read once.
  std::string data(1 << 20, '\0');
  // The pattern repeats every 251 bytes, which does not divide the piece size, so a piece written
  // at the wrong place shows up. Byte 0 is 0, while byte 262,144, the first of the second piece,
  // is 48.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 % 251);
  EXPECT_FALSE(Upload("a", data));
  EXPECT_TRUE(saw_other[0] && saw_other[1]);
  EXPECT_EQ(drive->objects["a"], data);
  EXPECT_EQ(dropbox->objects["a"], data);
  EXPECT_EQ(SpoolFiles(), 0);
}

TEST_F(MultiStorageTest, SourceOfAnotherSizeThanGivenFailsEveryCopy) {
  // The source holds three bytes. Announced as 5 it ends early ("gave 3 of 5 bytes"); announced as
  // 2 it runs over ("gave more than 2 bytes"). The text searched for below is common to both
  // messages.
  for (const int64_t announced : {5, 2}) {
    SCOPED_TRACE(announced);
    StringByteSource src("abc");
    Error err = multi.UploadObject(ctx, "a", src, announced);
    ASSERT_TRUE(err);
    EXPECT_NE(err.Message().find("upload source gave"), std::string::npos) << err.Message();
    EXPECT_TRUE(drive->objects.empty());
    EXPECT_TRUE(dropbox->objects.empty());
    EXPECT_EQ(SpoolFiles(), 0);
  }
}

TEST_F(MultiStorageTest, SecondProviderFailureIsNamedAndFirstCopyStays) {
  dropbox->fail["UploadObject"] = kMultiBoom;
  Error err = Upload("a", "x");
  EXPECT_TRUE(errors::Is(err, kMultiBoom));
  EXPECT_EQ(err.Message(), "backup: replicate object to dropbox: provider boom");
  // There is no rollback: the object stays at Drive although the call as a whole reports a
  // failure.
  EXPECT_EQ(drive->objects["a"], "x");
}

TEST_F(MultiStorageTest, StageGivesCompositeIdOfTheProvidersThatSucceeded) {
  StringByteSource src("manifest");
  BackupManifestInfo staged;
  ASSERT_FALSE(multi.StageManifest(ctx, 4, src, 8, staged));
  // The composite id maps each provider's name to the id which that provider gave its own file, so
  // later calls can address both files through one string.
  auto ids = DecodeManifestIDs(staged.ID);
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->size(), 2u);
  EXPECT_EQ(ids->at("gdrive"), drive->manifests.at(0).ID);
  EXPECT_EQ(ids->at("dropbox"), dropbox->manifests.at(0).ID);

  dropbox->fail["StageManifest"] = kMultiBoom;
  StringByteSource src2("manifest");
  // An error and a usable result come back together: `staged` describes sequence 5 with an id
  // naming Drive alone. A caller must look at both, since the file at Drive exists.
  Error err = multi.StageManifest(ctx, 5, src2, 8, staged);
  EXPECT_EQ(err.Message(), "backup: stage manifest in dropbox: provider boom");
  EXPECT_EQ(staged.Sequence, 5);
  EXPECT_EQ(DecodeManifestIDs(staged.ID)->size(), 1u);

  drive->connected = false;
  dropbox->fail.clear();
  StringByteSource src3("manifest");
  // With a single provider connected the id is still composite, not that provider's plain id.
  ASSERT_FALSE(multi.StageManifest(ctx, 6, src3, 8, staged));
  auto only = DecodeManifestIDs(staged.ID);
  ASSERT_TRUE(only);
  EXPECT_EQ(only->size(), 1u);
  EXPECT_TRUE(only->count("dropbox"));
}

TEST_F(MultiStorageTest, CompositeIdsRoundTripAndRejectMalformedForms) {
  std::map<std::string, std::string> m{{"gdrive", "f1"}, {"dropbox", "/Apps/x/manifest-1.bin"}};
  std::string id = EncodeManifestIDs(m);
  EXPECT_TRUE(id.starts_with("hollvane-multi-manifest:v1:"));
  EXPECT_EQ(DecodeManifestIDs(id), m);
  // The same pairs given in another order make the same string, so ids can be compared as text.
  EXPECT_EQ(EncodeManifestIDs(m), EncodeManifestIDs({{"dropbox", "/Apps/x/manifest-1.bin"}, {"gdrive", "f1"}}));
  // Puts any text behind a valid prefix in valid Base64url, so that a case gets past those two
  // checks and is refused for its content.
  auto enc = [](std::string s) {
    return "hollvane-multi-manifest:v1:" + models::record_json::Base64Url({(const uint8_t*)s.data(), s.size()});
  };
  // One case for each way to be malformed: not Base64url, no provider named, an array, an id that
  // is not a string, not JSON, and no prefix at all.
  for (const std::string& bad : {std::string("hollvane-multi-manifest:v1:***"), enc("{}"), enc("[\"a\"]"),
                                 enc("{\"gdrive\":1}"), enc("not json"), std::string("plain-id")}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(DecodeManifestIDs(bad));
  }
  // A malformed composite id is used as a plain id at every provider.
  drive->manifests.push_back({enc("{}"), 1, "d", {}});
  // Drive holds a manifest stored under this very string, so the read can succeed only if the id
  // is passed on undecoded.
  auto got = multi.ReadManifest(ctx, enc("{}"));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*ReadAllBytes(**got), "d");
}

TEST_F(MultiStorageTest, CompositeIdNamingOnlyADisconnectedProvider) {
  dropbox->manifests.push_back({"dbx-1", 1, "x", {}});
  std::string id = EncodeManifestIDs({{"dropbox", "dbx-1"}});
  dropbox->connected = false;
  EXPECT_TRUE(errors::Is(multi.ReadManifest(ctx, id).error(), ErrBackupManifestNotFound));
  // Reading reported "not found", but deleting counts as success although the file is still at
  // Dropbox. No error here does not prove that the file is gone.
  EXPECT_FALSE(multi.DeleteManifestFile(ctx, id));
  EXPECT_EQ(dropbox->manifests.size(), 1u);
  // Drive is connected but the id does not name it, so it is not asked to delete anything.
  EXPECT_EQ(drive->calls.count("DeleteManifestFile"), 0u);
}

TEST_F(MultiStorageTest, ReadManifestFallsBackToTheNextNamedProvider) {
  dropbox->manifests.push_back({"dbx-1", 1, "from dropbox", {}});
  drive->fail["ReadManifest"] = kMultiBoom;
  // Drive is tried first and its failure is dropped once Dropbox delivers the manifest.
  auto got = multi.ReadManifest(ctx, EncodeManifestIDs({{"gdrive", "g1"}, {"dropbox", "dbx-1"}}));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*ReadAllBytes(**got), "from dropbox");
  dropbox->fail["ReadManifest"] = kMultiBoom;
  Error err = multi.ReadManifest(ctx, EncodeManifestIDs({{"gdrive", "g1"}, {"dropbox", "dbx-1"}})).error();
  // When every named provider fails, the errors are joined, one a line. They follow the adapter's
  // order, not that of the id's map, where "dropbox" would sort before "gdrive".
  EXPECT_EQ(err.Message(),
            "backup: read manifest from gdrive: provider boom\nbackup: read manifest from dropbox: provider boom");
}

TEST_F(MultiStorageTest, ListingMergesBySequenceAndKeepsTheLaterFile) {
  // Sequence 7 is at both providers, 8 and 3 at one each. The four files must become three
  // entries.
  drive->manifests.push_back({"g7", 7, std::string(10, 'g'), FromUnixSeconds(100)});
  dropbox->manifests.push_back({"d7", 7, std::string(20, 'd'), FromUnixSeconds(200)});
  dropbox->manifests.push_back({"d8", 8, "x", FromUnixSeconds(50)});
  drive->manifests.push_back({"g3", 3, "y", FromUnixSeconds(100)});
  std::vector<BackupManifestInfo> list;
  ASSERT_FALSE(multi.ListManifests(ctx, list));
  ASSERT_EQ(list.size(), 3u);
  // The order is by sequence and not by time: sequence 8 comes first though its file, at 50
  // seconds, is the oldest.
  EXPECT_EQ(list[0].Sequence, 8);
  EXPECT_EQ(list[1].Sequence, 7);
  EXPECT_EQ(list[2].Sequence, 3);
  // Of the two files of sequence 7, Dropbox's is the later (200 against 100), so its size of 20 is
  // shown. The id still names both files.
  EXPECT_EQ(list[1].Size, 20);
  EXPECT_EQ(*DecodeManifestIDs(list[1].ID), (std::map<std::string, std::string>{{"gdrive", "g7"}, {"dropbox", "d7"}}));

  // Equal times: the Google Drive file's details stay.
  dropbox->manifests[0].UpdatedAt = FromUnixSeconds(100);
  ASSERT_FALSE(multi.ListManifests(ctx, list));
  EXPECT_EQ(list[1].Size, 10);

  dropbox->fail["ListManifests"] = kMultiBoom;
  Error err = multi.ListManifests(ctx, list);
  EXPECT_EQ(err.Message(), "backup: list manifests in dropbox: provider boom");
  // The list is filled in spite of the error: Drive's sequences 7 and 3 remain.
  EXPECT_EQ(list.size(), 2u);
}

TEST_F(MultiStorageTest, LatestManifestPrefersHigherThenGoogleDriveAndClosesTheOther) {
  drive->manifests.push_back({"g", 5, "drive", {}});
  dropbox->manifests.push_back({"d", 5, "dropbox", {}});
  {
    // Both providers have sequence 5, so the tie goes to Drive.
    auto got = multi.GetLatestManifest(ctx);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->Sequence, 5);
    EXPECT_EQ(*ReadAllBytes(*got->Stream), "drive");
    // Dropbox's stream had been opened for the comparison, and the adapter has closed the one it
    // did not choose. The test's own stream is still open at this point.
    EXPECT_EQ(dropbox->closedStreams, 1);
  }
  dropbox->manifests.push_back({"d6", 6, "newer", {}});
  auto got = multi.GetLatestManifest(ctx);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*ReadAllBytes(*got->Stream), "newer");

  // A failing provider does not hide the other's manifest; both empty is not found.
  drive->fail["GetLatestManifest"] = kMultiBoom;
  // Drive fails, but Dropbox's sequence 6 is an answer, so the call succeeds and the failure is
  // not reported.
  EXPECT_TRUE(multi.GetLatestManifest(ctx).ok());
  drive->fail.clear();
  drive->manifests.clear();
  dropbox->manifests.clear();
  EXPECT_TRUE(errors::Is(multi.GetLatestManifest(ctx).error(), ErrBackupManifestNotFound));
}

TEST_F(MultiStorageTest, ObjectReadsAndPresence) {
  dropbox->objects["a"] = "bytes";
  drive->fail["HasObject"] = kMultiBoom;
  EXPECT_TRUE(*multi.HasObject(ctx, "a"));  // the earlier failure is dropped
  // No provider has "zz", and Drive could not be asked. The failure is returned instead of
  // `false`, because the object might be there.
  Result<bool> missing = multi.HasObject(ctx, "zz");
  EXPECT_EQ(missing.error().Message(), "backup: check object in gdrive: provider boom");

  std::map<std::string, bool> presence;
  Error err = multi.ObjectPresence(ctx, "a", presence);
  EXPECT_TRUE(errors::Is(err, kMultiBoom));
  // Drive is left out of the map rather than entered as false: a missing entry means unknown, not
  // absent.
  EXPECT_EQ(presence, (std::map<std::string, bool>{{"dropbox", true}}));

  // Drive does not hold "a", so the bytes come from Dropbox.
  auto stream = multi.DownloadObject(ctx, "a");
  ASSERT_TRUE(stream.ok());
  EXPECT_EQ(*ReadAllBytes(**stream), "bytes");
  EXPECT_TRUE(errors::Is(multi.DownloadObject(ctx, "zz").error(), ErrNotFound));

  drive->objects["b"] = "1";
  dropbox->objects["b"] = "1";
  drive->objects["c"] = "2";
  std::vector<std::string> ids;
  ASSERT_FALSE(multi.ListObjects(ctx, ids));
  // Drive's ids come first, then those that only Dropbox has. "b" is at both and appears once.
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "c", "a"}));
  dropbox->fail["ListObjects"] = kMultiBoom;
  EXPECT_EQ(multi.ListObjects(ctx, ids).Message(), "backup: list objects in dropbox: provider boom");
  // After a failed listing the ids from Drive are still there, so the error marks the list as
  // incomplete.
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "c"}));
}

TEST_F(MultiStorageTest, ReconcileCopiesOnlyToProvidersMissingTheObject) {
  drive->objects["a"] = "content";
  ASSERT_FALSE(multi.ReconcileObject(ctx, "a"));
  EXPECT_EQ(dropbox->objects["a"], "content");
  // Held everywhere: no transfer at all.
  int downloads = drive->calls["DownloadObject"];
  ASSERT_FALSE(multi.ReconcileObject(ctx, "a"));
  EXPECT_EQ(drive->calls["DownloadObject"], downloads);
  EXPECT_TRUE(errors::Is(multi.ReconcileObject(ctx, "none"), ErrNotFound));

  // A failed check copies nothing.
  drive->objects["b"] = "b";
  dropbox->fail["HasObject"] = kMultiBoom;
  EXPECT_TRUE(errors::Is(multi.ReconcileObject(ctx, "b"), kMultiBoom));
  // A provider that could not say whether it has the object is not treated as lacking it, so
  // nothing is uploaded there.
  EXPECT_FALSE(dropbox->objects.count("b"));
  dropbox->fail.clear();

  dropbox->fail["UploadObject"] = kMultiBoom;
  EXPECT_EQ(multi.ReconcileObject(ctx, "b").Message(), "backup: backfill object to dropbox: provider boom");
  EXPECT_EQ(SpoolFiles(), 0);
}

TEST_F(MultiStorageTest, ReconcileAllStopsOnListFailureAndOnEndedContext) {
  drive->objects["a"] = "1";
  drive->objects["b"] = "2";
  dropbox->objects["c"] = "3";
  dropbox->fail["ListObjects"] = kMultiBoom;
  EXPECT_TRUE(errors::Is(multi.ReconcileAllObjects(ctx), kMultiBoom));
  // Dropbox still has only its own "c". Without both listings it is unknown which objects are
  // missing where, so no copy is begun.
  EXPECT_EQ(dropbox->objects.size(), 1u);
  dropbox->fail.clear();

  // Cancelled before the call, so the work has to stop at once with the context's error and leave
  // Dropbox as it was.
  auto [cancelled, cancel] = ctx.WithCancel();
  cancel();
  EXPECT_TRUE(errors::Is(multi.ReconcileAllObjects(cancelled), context_errors::ErrCanceled));
  EXPECT_EQ(dropbox->objects.size(), 1u);

  ASSERT_FALSE(multi.ReconcileAllObjects(ctx));
  // Copies go both ways: "a" and "b" to Dropbox, "c" to Drive.
  EXPECT_EQ(drive->objects.size(), 3u);
  EXPECT_EQ(dropbox->objects.size(), 3u);
}

TEST_F(MultiStorageTest, SharedPayloadReadersWaitForTheCopyAndRewindToTheSameBytes) {
  auto payload = SharedPayload::Create(10);
  ASSERT_TRUE(payload.ok());
  auto early = (*payload)->Open();  // opened before a byte is copied
  ASSERT_TRUE(early.ok());
  std::string got;
  // The thread may reach its first Read before or after Fill has copied anything; the condition
  // variable makes both orders give the same bytes.
  std::thread reader([&] { got = *testing::ReadAllBytes(**early); });
  testing::StringByteSource src("0123456789");
  EXPECT_FALSE((*payload)->Fill(Context::Background(), src));
  reader.join();
  EXPECT_EQ(got, "0123456789");
  // The copy has ended by now, so this second pass finds all the bytes ready and does not wait.
  ASSERT_FALSE((*early)->Rewind());
  EXPECT_EQ(*testing::ReadAllBytes(**early), "0123456789");
  EXPECT_EQ(SpoolFiles(), 0);  // nameless while in use: a killed run leaves nothing
  // The reader goes before the payload, because it holds a reference to the payload and borrows
  // its descriptor.
  early->reset();
  payload->reset();
  EXPECT_EQ(SpoolFiles(), 0);
}

TEST_F(MultiStorageTest, SharedPayloadAbandonEndsTheWaitOfEveryReader) {
  auto payload = SharedPayload::Create(10);
  ASSERT_TRUE(payload.ok());
  auto reader = (*payload)->Open();
  ASSERT_TRUE(reader.ok());
  Result<size_t> read = size_t{0};
  // Nobody calls Fill, so only Abandon can end this wait. If Abandon runs before the thread gets
  // to Read, the payload is already marked as ended and Read returns the error without waiting.
  std::thread waiting([&] {
    uint8_t buf[4];
    read = (*reader)->Read(buf);
  });
  (*payload)->Abandon(kMultiBoom);
  waiting.join();
  EXPECT_EQ(read.error(), kMultiBoom);
}

}  // namespace
}  // namespace hollvane::adapters

#include <sys/stat.h>

namespace hollvane::adapters {
namespace {

TEST(PayloadSpoolTest, OwnerOnlyFileWithIndependentReadersRemovedAtTheEnd) {
  testing::StringByteSource src("0123456789");
  auto spool = PayloadSpool::Create(Context::Background(), src);
  ASSERT_TRUE(spool.ok());
  std::string path = (*spool)->Path();
  EXPECT_TRUE(std::filesystem::path(path).filename().string().starts_with("hollvane-backup-"));
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type, which st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ((*spool)->Size(), 10);
  auto a = (*spool)->Open();
  auto b = (*spool)->Open();
  uint8_t buf[4];
  // Moves `a` on by four bytes. `b` must still start at the first byte and `a` must go on at "4",
  // which proves that they share no file position.
  ASSERT_EQ(*(*a)->Read(buf), 4u);
  EXPECT_EQ(*testing::ReadAllBytes(**b), "0123456789");
  EXPECT_EQ(*testing::ReadAllBytes(**a), "456789");
  spool->reset();
  // The name is gone although `a` and `b` still have the file open.
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace hollvane::adapters
