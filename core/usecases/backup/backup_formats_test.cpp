/*
 * Exercises the backup formats by sealing small manifests and journal entries, opening them again
 * and checking which error each kind of damage or wrong key produces. The fixture supplies one
 * master key and an epoch map that agrees with it, so a failing open comes from what the test
 * changed. Sealed bytes are judged by what they open to, not compared with fixed bytes. Object ids
 * and stored sizes are checked as plain functions, and the trusted sequence goes through a real
 * app-state repository on a temporary database.
 */
#include "core/usecases/backup/backup_formats.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/data/adapters/primitives/random.h"
#include "core/data/adapters/primitives/sha2.h"
#include "core/data/adapters/e2e/stream.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "testing/forwarding_owner_documents.h"
#include "testing/scan_library.h"
#include "testing/temp_dir.h"

namespace hollvane::usecases {
namespace {

using namespace ::hollvane::consts;  // NOLINT

// Equal fills give equal keys, so a test makes a wrong key just by choosing another fill and can
// rebuild the right one anywhere.
models::Key FormatsKey(uint8_t fill) {
  std::array<uint8_t, 32> b{};
  b.fill(fill);
  return models::Key(b);
}

// The members depend on each other: `master` is fill 7 at epoch 2 and `epochs` holds that same key
// under 2, which is why anything sealed with `master` opens with `epochs`. Changing one without
// the other breaks the round trips.
struct BackupFormatsTest : ::testing::Test {
  std::shared_ptr<adapters::e2e::IOwnerDocumentAdapter> docs =
      *adapters::e2e::NewOwnerDocumentAdapter("hollvane", "HLVN", adapters::primitives::SystemRandom());
  adapters::e2e::ObjectIDAdapter ids;
  models::MasterKey master{FormatsKey(7), 2};
  std::map<uint32_t, models::Key> epochs{{2, FormatsKey(7)}, {1, FormatsKey(6)}};

  // Builds the same value on each call, so tests can compare an opened manifest with a fresh one.
  // KeyEpoch has to equal the epoch of `master`, because OpenManifest refuses a manifest that
  // names a different epoch from the one that opened it.
  models::BackupManifest Manifest() {
    models::BackupManifest m;
    m.Schema = m.Version = 1;
    m.Sequence = 3;
    m.KeyEpoch = 2;
    m.AccountID = 42;
    models::BackupObjectRecord o;
    o.ID = "0123456789abcdef0123456789abcdef";
    o.Path = "/home/a/Pictures/x.jpg";
    o.SetKey(FormatsKey(9));
    o.Size = 10;
    o.Sha256 = std::string(64, 'a');
    m.Objects.push_back(o);
    return m;
  }
};

TEST_F(BackupFormatsTest, ObjectIdsFollowContentAndOddHashesAreHashed) {
  auto names = BackupObjectNamer(ids, FormatsKey(1));
  auto other_key = BackupObjectNamer(ids, FormatsKey(2));
  // Two separate strings, since BackupObjectID takes its text by reference and may rewrite it.
  // Sixty-four letters b are valid hex digits, so here the text is used as the digest unchanged.
  std::string a = std::string(64, 'b'), b = std::string(64, 'b');
  EXPECT_EQ(BackupObjectID(*names, a), BackupObjectID(*names, b));
  std::string other = std::string(64, 'c');
  EXPECT_NE(BackupObjectID(*names, a), BackupObjectID(*names, other));
  EXPECT_NE(BackupObjectID(*names, a), BackupObjectID(*other_key, b));
  std::string odd = "abc";
  std::string id = BackupObjectID(*names, odd);
  // The three-character text is not a digest, so it has been replaced in place by the SHA-256 of
  // "abc". Passing the replaced text back in must give the same id, otherwise a caller that stored
  // it would lose track of the object.
  EXPECT_EQ(odd, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::string again = odd;
  EXPECT_EQ(BackupObjectID(*names, again), id);
  EXPECT_EQ(id.size(), 32u);

  // Stored size is the plain size plus 13 for the header and 16 per started chunk. Empty input
  // still counts one chunk: 0 + 13 + 16 = 29. A full chunk of 65536 gives 65565, and one byte more
  // starts a second chunk: 65537 + 13 + 32 = 65582.
  for (auto [plain, stored] : std::vector<std::pair<int64_t, int64_t>>{{0, 29}, {65536, 65565}, {65537, 65582}, {1, 30}}) {
    SCOPED_TRACE(plain);
    EXPECT_EQ(EncryptedObjectSize(plain), stored);
  }
}

TEST_F(BackupFormatsTest, ManifestsSealOpenAndRefuseWrongKeysTamperingAndEpochMismatch) {
  models::BackupManifest m = Manifest();
  auto sealed = SealManifest(*docs, m, master);
  ASSERT_TRUE(sealed.ok()) << sealed.error().Message();
  auto opened = OpenManifest(*docs, *sealed, epochs);
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  EXPECT_EQ(*opened, m);

  EXPECT_TRUE(errors::Is(OpenManifest(*docs, *sealed, {{2, FormatsKey(8)}}).error(), ErrBackupDecryption));
  EXPECT_TRUE(errors::Is(OpenManifest(*docs, *sealed, {{1, FormatsKey(6)}}).error(), ErrBackupDecryption));
  models::Bytes tampered = *sealed;
  // One flipped bit near the end lands in the encrypted body, not in the part that names the
  // epoch, so the key is found and the body check is what fails.
  tampered[tampered.size() - 3] ^= 1;
  EXPECT_TRUE(errors::Is(OpenManifest(*docs, tampered, epochs).error(), ErrBackupDecryption));
  // Only failure is asserted for a shortened document, not which error it gives.
  models::Bytes truncated(sealed->begin(), sealed->end() - 20);
  EXPECT_FALSE(OpenManifest(*docs, truncated, epochs).ok());

  models::BackupManifest lying = Manifest();
  // The document itself opens, since `master` really sealed it; the refusal comes from comparing
  // the epoch written inside, 1, with the epoch whose key worked, 2. Hence corrupted, not a
  // decryption error.
  lying.KeyEpoch = 1;  // sealed under epoch 2's key
  auto lying_sealed = SealManifest(*docs, lying, master);
  ASSERT_TRUE(lying_sealed.ok());
  EXPECT_TRUE(errors::Is(OpenManifest(*docs, *lying_sealed, epochs).error(), ErrBackupCorrupted));
}

// Sealed as it is encoded, a manifest opens with the reader to its own
// MarshalJSON text, byte for byte, and to itself: one with every member
// the encoder may leave out, written or left out, texts that need
// escaping and are not ASCII, faces with and without a person; one with
// nothing in it; and one of many chunks.
TEST_F(BackupFormatsTest, ASealedManifestOpensToItsMarshalledText) {
  models::BackupManifest full = Manifest();
  full.Handle = "\xD0\xB0\xD0\xBD\xD0\xBD\xD0\xB0";
  full.Objects.push_back(full.Objects[0]);
  full.Objects[1].ID = "fedcba9876543210fedcba9876543210";
  full.Objects[1].Path = "/home/a/\xC3\x89t\xC3\xA9 <&>/clip.MOV";
  full.Objects[1].MimeType = "video";
  full.Payload.Albums = {{1, "/home/a/\xC3\x89t\xC3\xA9", "\"Summer\"\n", std::nullopt, ""},
                         {2, "/p", "P", std::string("mk"), "2024-01-02T03:04:05Z"}};
  full.Payload.Photos = {{5, 1, "x.jpg", "x.jpg", 4000, 3000, std::string(64, 'a'), std::nullopt,
                          "2024-01-02T03:04:05Z", std::nullopt},
                         {6, 2, "y.jpg", "y.jpg", 1, 1, std::string(64, 'b'), "2019-05-05T10:00:00Z", "2024-01-02T03:04:05Z",
                          "2024-01-03T00:00:00Z"}};
  // The text carries U+2028, a tab and a control character, which a JSON encoder has to treat with
  // care.
  full.Payload.People = {{9, "\xD0\x9B\xD0\xB8", "Ann", "", "", "F", "1950-03", "", true, "Kyiv",
                          "line\xE2\x80\xA8next\ttab\x01", ""}};
  // The embedding holds the largest finite float, the smallest subnormal and negative zero, values
  // where a careless conversion to decimal text and back loses bits. The second face has no person
  // and an empty embedding.
  full.Payload.Faces = {{11, 5, 9, 10, 20, 30, 40, {0.1f, -0.25f, 1.0f, 3.4028235e38f, 1e-45f, -0.0f}, "2024-01-02T03:04:05Z"},
                        {12, 6, std::nullopt, 1, 2, 3, 4, {}, ""}};
  full.Payload.FaceRejections = {{12, 9}};
  models::BackupManifest empty;
  // Schema and KeyEpoch are the least a manifest needs here: sealing refuses schema 0, and opening
  // requires epoch 2 to match `master`.
  empty.Schema = 1;
  empty.KeyEpoch = 2;
  models::BackupManifest many = Manifest();
  for (int i = 0; i < 8000; ++i) {
    models::BackupObjectRecord o = many.Objects[0];
    // Hashing the index gives each record its own id of 32 hex digits, the usual length. The keys
    // below repeat every 256 records, as the fill is cut to one byte, so records 1 and 257 share
    // one.
    o.ID = models::HexLower(adapters::primitives::Sha256(models::TextBytes(std::to_string(i)))).substr(0, 32);
    o.Path = "/home/a/Pictures/" + std::to_string(i) + ".jpg";
    o.SetKey(FormatsKey(static_cast<uint8_t>(i)));
    many.Objects.push_back(std::move(o));
  }
  struct Case {
    const char* name;
    // A reference, so the manifest with thousands of records is not copied; the manifests must
    // outlive the table.
    const models::BackupManifest& manifest;
  };
  const Case cases[] = {{"every member", full}, {"empty", empty}, {"many chunks", many}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<models::Bytes> sealed = SealManifest(*docs, c.manifest, master);
    ASSERT_TRUE(sealed.ok()) << sealed.error().Message();
    Result<OpenedManifestJSON> json = OpenManifestJSON(*docs, *sealed, epochs);
    ASSERT_TRUE(json.ok()) << json.error().Message();
    Result<std::string> want = c.manifest.MarshalJSON();
    ASSERT_TRUE(want.ok());
    EXPECT_EQ(json->JSON, *want);
    EXPECT_EQ(json->Epoch, 2u);
    Result<models::BackupManifest> opened = OpenManifest(*docs, *sealed, epochs);
    ASSERT_TRUE(opened.ok()) << opened.error().Message();
    EXPECT_EQ(*opened, c.manifest);
  }
  // Keeps the last case honest: if the records shrank until the document fitted in two chunks,
  // chunk boundaries would no longer be tested much and nothing else would notice.
  EXPECT_GT(SealManifest(*docs, many, master)->size(), 2 * adapters::e2e::kSealedChunkSize);
}

// The real owner documents, counting the whole-text openings.
class CountingDocuments final : public testing::ForwardingOwnerDocuments {
 public:
  using ForwardingOwnerDocuments::ForwardingOwnerDocuments;
  Result<adapters::e2e::OwnerDocument> Decrypt(std::span<const uint8_t> container,
                                               const std::map<uint32_t, models::Key>& keys,
                                               const adapters::e2e::DocumentLimits& limits) const override {
    ++whole;
    return in_->Decrypt(container, keys, limits);
  }
  // Mutable because Decrypt is const in the interface.
  mutable int whole = 0;
};

// A manifest is read as its text is opened, never whole; one that the
// reading refuses is read again whole, so each refusal keeps its error: a
// document the records refuse (corrupted), one over the limits, one under
// keys not held.
TEST_F(BackupFormatsTest, AManifestIsReadAsItOpensAndARefusalGetsItsOwnError) {
  CountingDocuments counting(docs);
  Result<models::Bytes> sealed = SealManifest(*docs, Manifest(), master);
  ASSERT_TRUE(sealed.ok());
  Result<OpenedManifest> read = ReadManifest(counting, *sealed, epochs);
  ASSERT_TRUE(read.ok()) << read.error().Message();
  EXPECT_EQ(read->Manifest, Manifest());
  EXPECT_EQ(read->Epoch, 2u);
  EXPECT_EQ(counting.whole, 0) << "a good manifest is never opened whole";

  // Encrypted directly, because SealManifest writes the sequence from a number and could not
  // produce this text. The document opens under the right key, so the refusal can only come from
  // reading the records.
  Result<models::Bytes> wrong_type =
      docs->Encrypt(models::TextBytes(R"({"schema":1,"sequence":"three"})"), master.Epoch, master.Key);
  ASSERT_TRUE(wrong_type.ok());
  Result<OpenedManifest> refused = ReadManifest(counting, *wrong_type, epochs);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(errors::Is(refused.error(), ErrBackupCorrupted));
  // Exactly one whole opening: the second read that gives the refusal its error.
  EXPECT_EQ(counting.whole, 1);

  EXPECT_TRUE(errors::Is(ReadManifest(counting, *sealed, {{2, FormatsKey(8)}}).error(), ErrBackupDecryption));
  models::Bytes tampered = *sealed;
  tampered[tampered.size() - 3] ^= 1;
  EXPECT_TRUE(errors::Is(ReadManifest(counting, tampered, epochs).error(), ErrBackupDecryption));
}

// What the encoding or the document rules refuse is refused on sealing,
// with the error either gives.
TEST_F(BackupFormatsTest, AManifestTheRulesRefuseIsNotSealed) {
  models::BackupManifest no_schema = Manifest();
  no_schema.Schema = 0;
  models::BackupManifest not_utf8 = Manifest();
  // C0 AF is an overlong form of the slash, which UTF-8 forbids.
  not_utf8.Objects[0].Path = "/home/\xC0\xAF";
  models::BackupManifest not_a_number = Manifest();
  not_a_number.Payload.Faces = {{1, 1, std::nullopt, 0, 0, 1, 1, {std::nanf("")}, ""}};
  struct Case {
    const char* name;
    const models::BackupManifest& manifest;
    std::string want;
  };
  const Case cases[] = {
      {"schema 0", no_schema, "snapshot/schema"},
      {"text that is not UTF-8", not_utf8, "json: text is not valid UTF-8"},
      {"an embedding that is no number", not_a_number, "backup manifest: embedding value is not finite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<models::Bytes> sealed = SealManifest(*docs, c.manifest, master);
    ASSERT_FALSE(sealed.ok());
    const auto* format = errors::As<FormatError>(sealed.error());
    // The schema refusal is a FormatError and is compared as container and field; the encoder's
    // refusals are not, so their message is compared instead.
    EXPECT_EQ(format ? format->Container + "/" + format->Field : sealed.error().Message(), c.want);
  }
}

// Sealed under keys the reader does not hold (another account's backup) is
// told apart from sealed under its own and altered afterwards.
TEST_F(BackupFormatsTest, AManifestSealedUnderOtherKeysIsToldApartFromAnAlteredOne) {
  auto sealed = SealManifest(*docs, Manifest(), master);
  ASSERT_TRUE(sealed.ok()) << sealed.error().Message();
  models::Bytes altered = *sealed;
  altered[altered.size() - 3] ^= 1;
  struct Case {
    const char* name;
    models::Bytes bytes;
    std::map<uint32_t, models::Key> keys;
    bool other;
  };
  // In the second case the right key bytes sit under epoch 3 while the document names epoch 2. It
  // must still fail as another account's: keys are looked up by the named epoch, not tried in
  // turn. In the third the key does unwrap, so only the body fails.
  const Case cases[] = {
      {"another key of the same epoch", *sealed, {{2, FormatsKey(8)}}, true},
      {"an epoch the reader has no key of", *sealed, {{1, FormatsKey(6)}, {3, FormatsKey(7)}}, true},
      {"its own key, the body altered", altered, epochs, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<models::BackupManifest> opened = OpenManifest(*docs, c.bytes, c.keys);
    ASSERT_FALSE(opened.ok());
    EXPECT_TRUE(errors::Is(opened.error(), ErrBackupDecryption)) << opened.error().Message();
    EXPECT_EQ(errors::Is(opened.error(), ErrBackupOtherAccount), c.other) << opened.error().Message();
  }
}

TEST_F(BackupFormatsTest, ComparableStateIgnoresSequenceAndTimesButNotContent) {
  models::BackupManifest empty1, empty2;
  // Fields that change from one backup to the next without any change in the library must not make
  // two snapshots differ.
  empty2.Sequence = 9;
  empty2.CreatedAt = 123;
  empty2.AppVersion = "1.2.3";
  EXPECT_EQ(*ComparableState(empty1), *ComparableState(empty2));
  models::BackupManifest a = Manifest(), b = Manifest();
  b.Sequence = 4;
  EXPECT_EQ(*ComparableState(a), *ComparableState(b));
  b.Payload.Albums.push_back({1, "/a", "A", std::nullopt, ""});
  EXPECT_NE(*ComparableState(a), *ComparableState(b));
  EXPECT_NE(*ComparableState(a), *ComparableState(empty1));
}

TEST_F(BackupFormatsTest, JournalEntriesMustNameTheirOwnKey) {
  models::BackupObjectRecord rec = Manifest().Objects[0];
  auto value = SealJournalEntry(*docs, rec, master);
  ASSERT_TRUE(value.ok()) << value.error().Message();
  std::string key = JournalKey(42, rec.ID);
  EXPECT_EQ(key, "backup_object/42/" + rec.ID);
  auto entry = OpenJournalEntry(*docs, 42, key, *value, epochs, true);
  ASSERT_TRUE(entry.ok()) << entry.error().Message();
  EXPECT_EQ(entry->Object, rec);
  EXPECT_EQ(entry->Epoch, 2u);
  // The entry opens and parses, but its record's id is not the one in the key, so an entry moved
  // to another key is refused. The next check does the same for the account: the key says 42, the
  // caller 7.
  EXPECT_TRUE(errors::Is(OpenJournalEntry(*docs, 42, JournalKey(42, "ffff"), *value, epochs, true).error(),
                         ErrBackupCorrupted));
  EXPECT_TRUE(errors::Is(OpenJournalEntry(*docs, 7, key, *value, epochs, true).error(), ErrBackupCorrupted));
  EXPECT_TRUE(errors::Is(OpenJournalEntry(*docs, 42, key, "not base64!", epochs, true).error(), ErrBackupCorrupted));
  // A wrong key is reported as a decryption failure, kept distinct from the corrupted entries
  // above.
  EXPECT_TRUE(errors::Is(OpenJournalEntry(*docs, 42, key, *value, {{2, FormatsKey(1)}}, true).error(),
                         ErrBackupDecryption));
}

TEST(BackupTrustedSequenceTest, ReadsDecimalAndRefusesNegativeOrJunk) {
  // Declared first, so the directory outlives the database opened inside it.
  testing::TempDir dir;
  testing::ScanLibrary lib((dir.path() / "library.db").string());
  repositories::AppStateRepository state(lib.db, lib.clock);
  Context ctx;
  EXPECT_EQ(*ReadTrustedSequence(ctx, state, 42), 0);
  // Set returns an Error, which tests false on success.
  ASSERT_FALSE(state.Set(ctx, TrustedSequenceKey(42), "17"));
  EXPECT_EQ(TrustedSequenceKey(42), "backup_sequence/42");
  EXPECT_EQ(*ReadTrustedSequence(ctx, state, 42), 17);
  // Account 43 still reads 0, which shows that sequences are kept per account.
  EXPECT_EQ(*ReadTrustedSequence(ctx, state, 43), 0);
  ASSERT_FALSE(state.Set(ctx, TrustedSequenceKey(42), "-1"));
  EXPECT_TRUE(errors::Is(ReadTrustedSequence(ctx, state, 42).error(), ErrBackupInvalidTrustedSequence));
  // Trailing junk must fail the whole read, not yield 12.
  ASSERT_FALSE(state.Set(ctx, TrustedSequenceKey(42), "12x"));
  EXPECT_FALSE(ReadTrustedSequence(ctx, state, 42).ok());
}

}  // namespace
}  // namespace hollvane::usecases
