#include "core/usecases/backup/backup_object_upload.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/data/adapters/e2e/stream.h"
#include "core/data/adapters/primitives/sha2.h"
#include "core/data/consts/typed_errors.h"
#include "core/data/models/bytes.h"
#include "core/usecases/backup/backup_fixture_for_test.h"
#include "core/usecases/backup/backup_formats.h"
#include "testing/forwarding_owner_documents.h"

namespace hollvane::usecases::backuptest {
namespace {

// The real adapter, but for the length it counts beforehand, which
// `claim` makes of the true one.
class MiscountingDocuments final : public testing::ForwardingOwnerDocuments {
 public:
  MiscountingDocuments(std::shared_ptr<adapters::e2e::IOwnerDocumentAdapter> real,
                       std::function<int64_t(int64_t)> claim)
      : ForwardingOwnerDocuments(std::move(real)), claim_(std::move(claim)) {}
  Result<int64_t> EncryptedSize(int64_t schema, const adapters::e2e::DocumentWriting& write) const override {
    HV_ASSIGN_OR_RETURN(int64_t size, in_->EncryptedSize(schema, write));
    return claim_(size);
  }

 private:
  std::function<int64_t(int64_t)> claim_;
};

// Counts what is written to it and the length of the last write.
class WriteCountingSink final : public adapters::ByteSink {
 public:
  Error Write(std::span<const uint8_t> bytes) override {
    total += static_cast<int64_t>(bytes.size());
    last = static_cast<int64_t>(bytes.size());
    return {};
  }
  int64_t total = 0, last = 0;
};

class BackupManifestSaveTest : public BackupTest {
 protected:
  // A snapshot of `objects` records, sealed in several chunks from a few
  // hundred on.
  models::BackupManifest ManifestOf(int objects) {
    models::BackupManifest m;
    m.Schema = 1;
    m.Version = 1;
    m.Sequence = 1;
    m.KeyEpoch = keys_.Master.Epoch;
    m.AccountID = kAccount;
    for (int i = 0; i < objects; ++i) {
      models::BackupObjectRecord o;
      o.ID = models::HexLower(adapters::primitives::Sha256(models::TextBytes(std::to_string(i))));
      o.Path = album_dir_.string() + "/" + std::to_string(i) + ".jpg";
      models::Key key;
      key.mutable_bytes()[0] = static_cast<uint8_t>(i);
      key.mutable_bytes()[1] = static_cast<uint8_t>(i >> 8);
      o.SetKey(key);
      o.Size = 1000 + i;
      o.Sha256 = o.ID;
      m.Objects.push_back(std::move(o));
    }
    return m;
  }
  // The sealed manifests the Dropbox folder holds.
  std::vector<std::string> DropboxManifests() {
    std::lock_guard lock(dropbox_server_.mu);
    std::vector<std::string> out;
    for (const auto& [path, file] : dropbox_server_.files)
      if (path.starts_with("/manifests/")) out.push_back(file.data);
    return out;
  }
};

// What reaches storage is what SealManifest makes, of the length and the
// digest reported, and opens to the manifest at each provider.
TEST_F(BackupManifestSaveTest, ASavedManifestIsTheSealedOneAtEachProvider) {
  const models::BackupManifest m = ManifestOf(3000);
  Result<SavedManifest> saved = SaveSealedManifest(ctx(), *Multi(), *docs_, m, keys_.Master, 1);
  ASSERT_TRUE(saved.ok()) << saved.error().Message();
  Result<models::Bytes> sealed = SealManifest(*docs_, m, keys_.Master);
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(saved->Length, static_cast<int64_t>(sealed->size()));
  EXPECT_GT(saved->Length, 2 * adapters::e2e::kSealedChunkSize);
  std::vector<adapters::BackupManifestInfo> listed;
  ASSERT_FALSE(drive_->ListManifests(ctx(), listed));
  ASSERT_EQ(listed.size(), 1u);
  auto at_drive = drive_->ReadManifest(ctx(), listed[0].ID);
  ASSERT_TRUE(at_drive.ok());
  Result<std::string> from_drive = testing::ReadAllBytes(**at_drive);
  ASSERT_TRUE(from_drive.ok());
  std::vector<std::string> stored = DropboxManifests();
  stored.push_back(*from_drive);
  ASSERT_EQ(stored.size(), 2u);
  for (const std::string& bytes : stored) {
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), saved->Length);
    EXPECT_EQ(adapters::primitives::Sha256(models::TextBytes(bytes)), saved->Sha256);
    Result<models::BackupManifest> opened = OpenManifest(*docs_, models::TextBytes(bytes), keys_.Epochs);
    ASSERT_TRUE(opened.ok()) << opened.error().Message();
    EXPECT_EQ(*opened, m);
  }
}

// Storage is told the length before the first byte. A sealing that comes
// out of another length is refused before storage has all it was told of
// (Dropbox takes exactly the length announced and looks no further, so a
// short count would otherwise store a cut container), and one past the
// reading limit is refused before anything is sent.
TEST_F(BackupManifestSaveTest, AManifestOfAnotherLengthThanCountedIsNotSaved) {
  const models::BackupManifest m = ManifestOf(3000);
  struct Case {
    const char* name;
    std::function<int64_t(int64_t)> claim;
    std::string want;
  };
  // Everything before the last chunk: a length at which storage would
  // have all it was told of.
  WriteCountingSink sealing;
  ASSERT_FALSE(docs_->EncryptWritten(sealing, m.Schema, [&](const auto& out) { return m.WriteJSON(out); },
                                     keys_.Master.Epoch, keys_.Master.Key));
  const int64_t last_chunk = sealing.last;
  const Case cases[] = {
      {"a byte short", [](int64_t n) { return n - 1; }, "length changed"},
      {"a byte over", [](int64_t n) { return n + 1; }, "length changed"},
      {"the last chunk short", [&](int64_t n) { return n - last_chunk; }, "length changed"},
      {"past the reading limit", [](int64_t) { return kMaxSealedManifest + 1; }, "snapshot/length"},
  };
  auto told = [](const Error& err) -> std::string {
    if (const auto* format = errors::As<consts::FormatError>(err)) return format->Container + "/" + format->Field;
    return errors::Is(err, ErrBackupManifestLengthChanged) ? "length changed" : err.Message();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MiscountingDocuments docs(docs_, c.claim);
    Result<SavedManifest> saved = SaveSealedManifest(ctx(), *dropbox_, docs, m, keys_.Master, 1);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(told(saved.error()), c.want);
    EXPECT_TRUE(DropboxManifests().empty());
  }
}

// A text past what a reader takes is refused before anything is sent, even
// when it seals far below the sealed limit (few distinct bytes deflate to
// almost nothing): stored, it would be a snapshot that never opens again.
TEST_F(BackupManifestSaveTest, AManifestTooLongToBeReadAgainIsNeitherSealedNorSaved) {
  models::BackupManifest m = ManifestOf(1);
  m.Handle.assign(models::kMaxBackupManifestDocument, 'a');
  auto told = [](const Error& err) -> std::string {
    if (const auto* format = errors::As<consts::FormatError>(err)) return format->Container + "/" + format->Field;
    return err.Message();
  };
  // The refusal says how large the library's snapshot is against the
  // limit a reader takes, 512 MiB of text.
  auto expect_sized = [&](const Error& err) {
    const auto* large = errors::As<consts::SnapshotTooLargeError>(err);
    ASSERT_NE(large, nullptr) << err.Message();
    EXPECT_EQ(large->Limit, int64_t{512} << 20);
    EXPECT_GT(large->Size, large->Limit);
    EXPECT_EQ(large->Files, static_cast<int64_t>(m.Objects.size()));
  };
  Result<SavedManifest> saved = SaveSealedManifest(ctx(), *dropbox_, *docs_, m, keys_.Master, 1);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(told(saved.error()), "snapshot/length");
  expect_sized(saved.error());
  EXPECT_TRUE(DropboxManifests().empty());
  Result<models::Bytes> sealed = SealManifest(*docs_, m, keys_.Master);
  ASSERT_FALSE(sealed.ok());
  EXPECT_EQ(told(sealed.error()), "snapshot/length");
  expect_sized(sealed.error());
}

}  // namespace
}  // namespace hollvane::usecases::backuptest
