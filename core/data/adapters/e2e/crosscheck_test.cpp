// Independent cross-checks: Debian's python3-cryptography, python3-argon2 and
// python3-mnemonic (testdata/crosscheck.py) read what the adapters wrote, and
// the adapters read what the script wrote.
#include <gtest/gtest.h>

#include "core/data/adapters/async/async_adapter.h"
#include "core/data/adapters/e2e/bip39_adapter.h"
#include "core/data/adapters/e2e/dek_adapter.h"
#include "core/data/adapters/e2e/kek_adapter.h"
#include "core/data/adapters/e2e/owner_document_adapter.h"
#include "core/data/adapters/e2e/recovery_adapter.h"
#include "core/data/adapters/e2e/stream.h"
#include "testing/crypto_fixtures.h"
#include "testing/e2e_fixtures.h"
#include "testing/spawn_process.h"
#include "testing/temp_dir.h"

namespace hollvane::adapters::e2e {
namespace {

using models::Bytes;
using models::Key;
using testing::KeyOf;
using testing::ToHex;

// Runs the script; its trimmed standard output.
std::string Script(std::vector<std::string> args) {
  // The interpreter and the script path go in front, so callers pass just the subcommand and its
  // arguments.
  args.insert(args.begin(), {testing::kDebianPython,
                             std::string(HOLLVANE_SOURCE_DIR) + "/core/data/adapters/e2e/testdata/crosscheck.py"});
  testing::ProcessOptions options;
  options.timeout = std::chrono::seconds(120);
  const testing::ProcessResult r = testing::RunProcess(args, options);
  // EXPECT and not ASSERT, since a fatal assertion cannot return from a function that has a
  // result. After a failed run the test is marked failed but carries on with whatever was printed.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Trailing newlines and spaces are dropped so that a printed "5" and its line end compare equal
  // to "5"; leading ones stay.
  std::string out = r.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The file as raw bytes; zero bytes and values from 0x80 up come through unchanged.
Bytes FileBytes(const std::filesystem::path& p) {
  const std::string s = testing::ReadFile(p);
  return Bytes(s.begin(), s.end());
}

void WriteBytes(const testing::TempDir& dir, const std::string& name, const Bytes& b) {
  dir.Write(name, std::string(b.begin(), b.end()));
}

// Each test gets its own fixture object and so its own directory, which lets the tests reuse
// names. Files called "ours" come from the adapters, "theirs" from the script or as input to it.
class CrossCheckTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
};

TEST_F(CrossCheckTest, DataObjectsBothWays) {
  auto dek = NewDekAdapter("hollvane", "HLVN", primitives::SystemRandom(), NewOsAtomicFS());
  ASSERT_TRUE(dek.ok());
  const Key key = KeyOf(0x61);
  // 131,849 bytes, deliberately no multiple of 65,536: two whole runs of that size and a remainder
  // of 777.
  Bytes plain(2 * 65536 + 777);
  // 31 is odd, so the pattern passes through all 256 byte values before it repeats: byte 9 is 279
  // mod 256 = 23. A shift of fewer than 256 bytes therefore shows in the comparison.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 31);

  Bytes object;
  BytesSink writer(object);
  SpanSource source(plain);
  // An Error tests true when it holds a failure, so ASSERT_FALSE demands success. The length given
  // here is that of the plaintext.
  ASSERT_FALSE((*dek)->EncryptObject(writer, key, source, static_cast<int64_t>(plain.size())));
  WriteBytes(dir_, "ours.obj", object);
  Script({"decrypt-object", "hollvane", "HLVN", ToHex(key.bytes()), (dir_.path() / "ours.obj").string(),
          (dir_.path() / "ours.plain").string()});
  EXPECT_EQ(FileBytes(dir_.path() / "ours.plain"), plain);

  WriteBytes(dir_, "theirs.plain", plain);
  Script({"encrypt-object", "hollvane", "HLVN", ToHex(key.bytes()), (dir_.path() / "theirs.plain").string(),
          (dir_.path() / "theirs.obj").string()});
  const Bytes theirs = FileBytes(dir_.path() / "theirs.obj");
  SpanSource reader(theirs);
  const std::string restored = (dir_.path() / "restored.jpg").string();
  // Here the declared length is that of the encrypted object, not of the plaintext as in
  // EncryptObject.
  ASSERT_FALSE((*dek)->DecryptObjectToFile(restored, key, reader, static_cast<int64_t>(theirs.size())));
  EXPECT_EQ(FileBytes(restored), plain);
}

TEST_F(CrossCheckTest, OwnerDocumentsBothWays) {
  auto owner = NewOwnerDocumentAdapter("hollvane", "HLVN", primitives::SystemRandom());
  ASSERT_TRUE(owner.ok());
  const Key master = KeyOf(0x62);
  // 90,026 bytes in all: 23 before the run of letters and 3 after it.
  const std::string json = R"({"schema":1,"photos":[")" + std::string(90000, 'p') + "\"]}";
  Result<Bytes> ours = (*owner)->Encrypt(models::TextBytes(json), 5, master);
  ASSERT_TRUE(ours.ok());
  WriteBytes(dir_, "ours.doc", *ours);
  // The script is not told the epoch, so printing 5 shows that it read the number Encrypt put into
  // the document. The JSON itself comes back through a file.
  EXPECT_EQ(Script({"open-owner", "hollvane", "HLVN", ToHex(master.bytes()), (dir_.path() / "ours.doc").string(),
                    (dir_.path() / "ours.json").string()}),
            "5");
  EXPECT_EQ(testing::ReadFile(dir_.path() / "ours.json"), json);

  dir_.Write("theirs.json", json);
  Script({"seal-owner", "hollvane", "HLVN", ToHex(master.bytes()), "6", (dir_.path() / "theirs.json").string(),
          (dir_.path() / "theirs.doc").string()});
  // Epoch 6 is the only one with a key here, matching the epoch the script was told to seal under.
  Result<OwnerDocument> read =
      (*owner)->Decrypt(FileBytes(dir_.path() / "theirs.doc"), {{6, master}}, {1 << 20, 1 << 20});
  ASSERT_TRUE(read.ok()) << read.error().Message();
  EXPECT_EQ(read->Epoch, 6u);
  EXPECT_EQ(std::string(read->Doc.JSON.begin(), read->Doc.JSON.end()), json);
}

TEST_F(CrossCheckTest, RecoverySignaturesBothWays) {
  auto recovery = NewRecoveryAdapter(models::AuthOrigin{"https://api.hollvane.app"});
  ASSERT_TRUE(recovery.ok());
  models::RecoveryChallenge c;
  c.Purpose = 2;
  c.Origin = "https://api.hollvane.app";
  c.Handle = "ann.lee";
  c.AccountID = 7;
  c.AttemptID.fill(1);
  c.Nonce.fill(2);
  c.ExpiresAt = 1'900'000'000;
  c.AuthRevision = c.KeysRevision = c.RecoveryGeneration = 3;
  c.TargetDigest.fill(4);
  const Key key = KeyOf(0x63);
  // The script is handed these exact bytes as a file and not the challenge's fields, so both sides
  // sign and verify the same message.
  const Bytes payload = *(*recovery)->Payload(c);
  WriteBytes(dir_, "payload", payload);
  const primitives::Ed25519Signature sig = *(*recovery)->Sign(key, c);
  // The script gets the recovery key, not our public key, and its output must equal the public key
  // the adapter derives. This compares the key derivation as well as the signature.
  EXPECT_EQ(Script({"verify-recovery", ToHex(key.bytes()), (dir_.path() / "payload").string(), ToHex(sig)}),
            ToHex((*recovery)->PublicKey(key)));

  const Bytes theirs = testing::Hex(Script({"sign-recovery", ToHex(key.bytes()), (dir_.path() / "payload").string()}));
  // Verify is given the challenge, not the payload file, so the script's signature passes only if
  // the adapter arrives at the same bytes again.
  EXPECT_FALSE((*recovery)->Verify((*recovery)->PublicKey(key), c, theirs));
}

TEST_F(CrossCheckTest, RecoveryPhrasesBothWays) {
  auto bip = NewBip39Adapter(EmbeddedBip39English());
  ASSERT_TRUE(bip.ok());
  for (uint8_t fill : {0x00, 0xC3}) {
    SCOPED_TRACE(int{fill});
    Key key = KeyOf(fill);
    // Makes the last byte differ from the other 31: 0x5A after zeros, 0x99 after 0xC3. Its bits,
    // 248 to 255, straddle two words: five end the 23rd, and three start the 24th ahead of the
    // checksum.
    key.mutable_bytes()[31] = static_cast<uint8_t>(fill ^ 0x5A);
    std::string ours;
    for (const std::string& w : (*bip)->Phrase(key)) ours += (ours.empty() ? "" : " ") + w;
    EXPECT_EQ(Script({"phrase-to-key", ours}), ToHex(key.bytes()));
    const std::string theirs = Script({"key-to-phrase", ToHex(key.bytes())});
    // Both phrases must match word for word, which also compares the checksum held in the last
    // word. ParsePhrase then reads the script's text, not our own.
    EXPECT_EQ(theirs, ours);
    Result<Key> parsed = (*bip)->ParsePhrase(theirs);
    ASSERT_TRUE(parsed.ok());
    EXPECT_TRUE(*parsed == key);
  }
}

// The real Argon2id at the real parameters (256 MiB, 3 passes, 4 lanes):
// one derivation on each side, each way.
TEST_F(CrossCheckTest, PasswordWrapsBothWaysAtTheRealParameters) {
  auto kek = NewKekAdapter("hollvane", primitives::SystemRandom(), StandardArgon2id(), NewAsyncAdapter());
  ASSERT_TRUE(kek.ok());
  const Key master = KeyOf(0x64);
  // A full-width letter: both sides take the password in NFKC.
  const std::string password = "correct horse \xEF\xBC\xA2" "attery";
  Result<Bytes> ours = (*kek)->WrapMasterWithPassword(master, 3, password);
  ASSERT_TRUE(ours.ok()) << ours.error().Message();
  // The printed fields after the key are the epoch, 3, then the memory in KiB (262144 is 256 MiB),
  // the passes and the lanes.
  EXPECT_EQ(Script({"open-password-wrap", ToHex(*ours), password}),
            ToHex(master.bytes()) + " 3 262144 3 4");

  // The script wraps under the plain "B", while the adapter below opens with the full-width one.
  // That works only if the adapter normalizes the password itself before deriving the key.
  const Bytes theirs = testing::Hex(Script({"make-password-wrap", ToHex(master.bytes()), "4", "correct horse Battery"}));
  Result<PasswordUnwrap> opened = (*kek)->UnwrapMasterWithPassword(theirs, password);
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  EXPECT_TRUE(opened->Master == master);
  EXPECT_EQ(opened->Epoch, 4u);
  // The parameters reported for the script's wrap must be the adapter's own standard ones.
  EXPECT_EQ(opened->Params, kPasswordParams);
}

}  // namespace
}  // namespace hollvane::adapters::e2e
