// Test support for the backup use cases: the app's container over a migrated
// SQLite file, one album of real photo files in a temp folder, an account key
// hierarchy made as registration makes it, and the real Google Drive and
// Dropbox adapters talking HTTP to the fake providers on 127.0.0.1, joined by
// the real multi-provider adapter.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/data/adapters/http/curl_http_client.h"
#include "core/data/adapters/e2e/dek_adapter.h"
#include "core/data/adapters/e2e/owner_document_adapter.h"
#include "core/data/adapters/primitives/random.h"
#include "core/data/adapters/storage/dropbox_storage_adapter.h"
#include "core/data/adapters/storage/google_drive_storage_adapter.h"
#include "core/data/adapters/storage/multi_backup_storage_adapter.h"
#include "core/data/adapters/storage/storage_http.h"
#include "core/usecases/backup/backup_key_read_use_case.h"
#include "core/usecases/backup/backup_media_sync_use_case.h"
#include "testing/account_key_hierarchy.h"
#include "testing/app_container.h"
#include "testing/e2e_fixtures.h"
#include "testing/fake_drive_server.h"
#include "testing/fake_dropbox_server.h"
#include "testing/fake_oauth_connection.h"
#include "testing/instant_retry.h"
#include "testing/image_fixtures.h"
#include "testing/memory_cloud_provider.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace hollvane::usecases::backuptest {

// Each test gets its own folder, database, servers and keys, built partly by the member
// initializers and partly by SetUp. A test can write photos with AddPhoto, bring them into the
// library with Scan, run a sync, and then look at the servers' files directly, past the adapters.
// Later members use earlier ones, so the order of declaration matters, both for building and for
// the reverse order of destruction.
class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // TMPDIR has named this folder since the members were built, so it must exist before anything
    // writes a spool file.
    std::filesystem::create_directories(tmp_.path() / "spool");
    app_ = testing::NewMigratedContainer(tmp_.path() / "library.db", log_);
    // A fatal failure in SetUp keeps the test body from running, so tests need not check for it
    // again.
    ASSERT_NE(app_.db, nullptr);
    auto random = adapters::primitives::SystemRandom();
    docs_ = *adapters::e2e::NewOwnerDocumentAdapter("hollvane", "HLVN", random);
    dek_ = *adapters::e2e::NewDekAdapter("hollvane", "HLVN", random, adapters::e2e::NewOsAtomicFS());
    crypto_ = testing::NewAccountKeyCrypto(argon2_.Func());
    h_ = testing::MakeAccountKeyHierarchy(crypto_, "backup test password", kAccount);
    // Needs the hierarchy made just above, whose key set and master key it takes; SyncRequest
    // hands the resulting keys_ to the runs.
    Result<BackupKeys> keys = BackupKeysFromSet(*crypto_.kek, h_.Keys, h_.Master);
    ASSERT_TRUE(keys.ok()) << keys.error().Message();
    keys_ = *keys;
    album_dir_ = tmp_.path() / "Pictures";
    std::filesystem::create_directories(album_dir_);
  }

  // Journal entries are kept per account: for 42 their keys begin with "backup_object/42/".
  static constexpr int64_t kAccount = 42;

  app::Container& c() { return *app_.container; }
  Context ctx() const { return Context::Background(); }

  // --- The library -----------------------------------------------------------

  std::filesystem::path AddPhoto(const std::string& rel, int seed) {
    // The path is relative to the album folder. "Pictures/" must stay the same as album_dir_ in
    // SetUp, or the scan would not find the photo.
    return tmp_.Write("Pictures/" + rel, testing::SeededJpeg(seed));
  }
  // Registers the album on first use, then scans it as a rescan does.
  void Scan() {
    // An id of 0 marks an album not yet registered; later calls go straight to the scan. A failed
    // ASSERT ends only this helper, not the test that called it.
    if (album_.ID == 0) {
      Result<models::AlbumInfo> album = c().BuildAlbumRegisterUseCase()->Execute(ctx(), album_dir_.string());
      ASSERT_TRUE(album.ok()) << album.error().Message();
      album_ = *album;
    }
    ScanOutcome scanned = c().BuildAlbumScanUseCase()->Execute(ctx(), album_, {});
    ASSERT_FALSE(scanned.Err) << scanned.Err.Message();
  }

  // --- Storage -----------------------------------------------------------------

  std::shared_ptr<adapters::MultiBackupStorageAdapter> Multi() {
    // A new joint adapter each time, but over the same two provider adapters, so what one run
    // stored is there for the next.
    return adapters::NewMultiBackupStorageAdapter({drive_, dropbox_});
  }
  // Object files each fake provider holds, by object id.
  std::map<std::string, std::string> DriveObjects() {
    std::lock_guard lock(drive_server_.mu);
    // Drive ties a file to its folder by the folder's id and not by a path, so the folder is
    // looked up first.
    std::string folder;
    for (const auto& f : drive_server_.files)
      if (f.name == "objects" && f.mime == "application/vnd.google-apps.folder") folder = f.id;
    std::map<std::string, std::string> out;
    // Without the check for an empty id, files with an empty parent would match while no folder
    // exists; the result is then an empty map.
    for (const auto& f : drive_server_.files)
      if (!folder.empty() && f.parent == folder) out[f.name] = f.data;
    return out;
  }
  std::map<std::string, std::string> DropboxObjects() {
    std::lock_guard lock(dropbox_server_.mu);
    std::map<std::string, std::string> out;
    // Here the path is the key. "/objects/" is 9 characters long, so "/objects/ab12" is listed as
    // "ab12".
    for (const auto& [path, file] : dropbox_server_.files)
      if (path.starts_with("/objects/")) out[path.substr(9)] = file.data;
    return out;
  }
  // Takes the file away without the adapter knowing, as when one provider loses a copy; the copy
  // on Drive stays.
  void DropDropboxObject(const std::string& id) {
    std::lock_guard lock(dropbox_server_.mu);
    dropbox_server_.files.erase("/objects/" + id);
  }

  // The plaintext of a stored object, opened with its record's key.
  std::string Decrypt(const std::string& stored, const models::BackupObjectRecord& record) {
    // Failures come back as text, so a comparison with the expected content fails and shows the
    // reason.
    adapters::e2e::MemoryPlaintext plain;
    testing::StringByteSource src(stored);
    Result<models::Key> key = record.GetKey();
    if (!key.ok()) return "no key: " + key.error().Message();
    // The size is that of the encrypted object, not of the plaintext: by EncryptedObjectSize, 1000
    // bytes are stored as 1000 + 13 + 16 = 1029.
    if (Error err = dek_->DecryptObject(plain, *key, src, static_cast<int64_t>(stored.size())))
      return "undecryptable: " + err.Message();
    models::SecretBytes bytes = plain.Take();
    return std::string(bytes.view());
  }

  // --- The use cases -----------------------------------------------------------

  BackupMediaJournal Journal() { return {c().BuildAppStateRepository(), docs_}; }
  // The storage is a parameter, so a test can sync to one provider alone as well as to Multi().
  // Each call builds a new use case, so nothing held in that object carries over to the next run.
  BackupMediaSyncUseCase Sync(std::shared_ptr<adapters::IBackupStorageAdapter> storage) {
    return BackupMediaSyncUseCase({Journal(), c().BuildAlbumRepository(), c().BuildPhotoRepository(), dek_,
                                   std::make_shared<adapters::e2e::ObjectIDAdapter>(), std::move(storage),
                                   c().BuildFsAdapter()});
  }
  BackupMediaSyncRequest SyncRequest(const std::vector<models::BackupObjectRecord>& existing = {}) {
    BackupMediaSyncRequest req;
    req.Keys = keys_;
    req.NK = keys_.Name;
    // Keyed by object id, so a later record with the same id replaces an earlier one.
    for (const auto& o : existing) req.ExistingObjects[o.ID] = o;
    return req;
  }
  Result<BackupMediaSyncResult> RunSync(const std::vector<models::BackupObjectRecord>& existing = {}) {
    return Sync(Multi()).Execute(ctx(), SyncRequest(existing));
  }

  // Declared first because private_tmp_ takes its path from it, and therefore destroyed last,
  // after the database that lives in the folder.
  testing::TempDir tmp_;
  // Spool files of the multi-provider adapter stay in this test's folder.
  testing::ScopedEnv private_tmp_{"TMPDIR", (tmp_.path() / "spool").string().c_str()};
  // Stands before app_, which is made with it, and so outlives it.
  testing::DbTestLog log_;
  testing::MigratedContainer app_;
  testing::FakeDriveServer drive_server_;
  testing::FakeDropboxServer dropbox_server_;
  // The providers' connections, which a test may disconnect.
  std::shared_ptr<testing::FakeOAuthConnection> drive_oauth_ =
      std::make_shared<testing::FakeOAuthConnection>("drive-token");
  std::shared_ptr<testing::FakeOAuthConnection> dropbox_oauth_ =
      std::make_shared<testing::FakeOAuthConnection>("dbx-token");
  // Reads drive_server_.URL() while it is being built, so the server has to be declared above it.
  std::shared_ptr<adapters::GoogleDriveStorageAdapter> drive_ = adapters::NewGoogleDriveStorageAdapter(
      drive_oauth_,
      adapters::HTTPAdapter(adapters::NewCurlHttpClient(adapters::http_settings::Storage())), drive_server_.URL(),
      testing::InstantRetry());
  // Both Dropbox endpoints lead to the one fake server.
  std::shared_ptr<adapters::DropboxStorageAdapter> dropbox_ = adapters::NewDropboxStorageAdapter(
      dropbox_oauth_,
      adapters::HTTPAdapter(adapters::NewCurlHttpClient(adapters::http_settings::Storage())),
      adapters::DropboxEndpoints{dropbox_server_.URL(), dropbox_server_.URL()}, testing::InstantRetry());
  std::shared_ptr<adapters::e2e::IOwnerDocumentAdapter> docs_;
  std::shared_ptr<adapters::e2e::IDekAdapter> dek_;
  // crypto_ is made from its function in SetUp; declared earlier, it is destroyed later.
  testing::FakeArgon2 argon2_;
  testing::AccountKeyCrypto crypto_;
  testing::AccountKeyHierarchy h_;
  BackupKeys keys_;
  std::filesystem::path album_dir_;
  models::AlbumInfo album_;
};

}  // namespace hollvane::usecases::backuptest
