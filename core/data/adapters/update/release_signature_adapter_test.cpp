// Release signatures: the RFC 8032 Ed25519ctx vectors through the adapter,
// and the signature file's rules.
#include "core/data/adapters/update/release_signature_adapter.h"

#include <gtest/gtest.h>

#include "core/data/adapters/primitives/ed25519.h"
#include "core/data/adapters/primitives/ed25519ctx.h"
#include "core/data/consts/errors.h"
#include "core/data/models/record_json.h"
#include "testing/crypto_fixtures.h"
#include "testing/release_fixtures.h"

namespace hollvane::adapters {
namespace {

using testing::NewReleaseKeyPair;
using testing::ReleaseVerifier;
using testing::SignRelease;

// The adapter treats a manifest as plain bytes and never parses it, so the tests depend on these
// bytes and not on their meaning.
const std::string kRsManifest = testing::ReleaseManifestText("1.2.3", "release bytes");

// Builds a signature file without going through Sign, so that a test can choose ids, signatures,
// order and schema that Sign would not write. The output is compact, which also shows that the
// checks do not depend on indentation.
std::string RsFile(const std::vector<std::pair<std::string, std::string>>& entries, int schema = 1) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [key, sig] : entries) list.push_back({{"key", key}, {"sig", sig}});
  return nlohmann::json{{"schema", schema}, {"signatures", list}}.dump();
}

// Signs with the primitive directly, so a check of the result does not lean on the adapter's own
// Sign. Passing another context gives a signature that is well formed but made for a different
// use.
std::string RsSig(const testing::ReleaseKeyPair& k, const std::string& manifest,
                  const std::string& context = testing::kReleaseTestContext) {
  auto sig = primitives::Ed25519ctxSign(k.Private, models::TextBytes(manifest), models::TextBytes(context));
  return models::record_json::Base64Std(*sig);
}

TEST(ReleaseSignatureTest, Rfc8032VectorsVerifyAndSignByteExact) {
  const nlohmann::json doc = testing::SourceJson("core/data/adapters/primitives/testdata/ed25519ctx.json");
  // The count is asserted first because a shortened vector file would otherwise let the loop pass
  // while checking less.
  ASSERT_EQ(doc.at("vectors").size(), 4u);
  for (const auto& v : doc.at("vectors")) {
    SCOPED_TRACE(v.at("name").get<std::string>());
    models::Bytes seed = testing::HexField(v, "SECRET KEY");
    models::Bytes pub = testing::HexField(v, "PUBLIC KEY");
    models::Bytes msg = testing::HexField(v, "MESSAGE");
    models::Bytes ctx = testing::HexField(v, "CONTEXT");
    models::Bytes sig = testing::HexField(v, "SIGNATURE");
    std::string manifest(msg.begin(), msg.end());
    std::string context(ctx.begin(), ctx.end());
    auto verifier = ReleaseVerifier({pub}, context);
    ASSERT_NE(verifier, nullptr);
    const std::string id = ReleaseKeyID(pub);
    // An Error converts to true when it holds a failure, so EXPECT_FALSE here means that the
    // signature was accepted.
    EXPECT_FALSE(verifier->VerifyAll(manifest, RsFile({{id, models::record_json::Base64Std(sig)}})));
    EXPECT_FALSE(verifier->Verify(manifest, RsFile({{id, models::record_json::Base64Std(sig)}})));

    ReleasePrivateKey priv;
    std::copy(seed.begin(), seed.end(), priv.begin());
    // Ed25519 signing is deterministic, so the seed, message and context of a vector must
    // reproduce its signature exactly and the base64 texts can be compared.
    auto file = verifier->Sign(manifest, {priv});
    ASSERT_TRUE(file.ok());
    auto parsed = nlohmann::json::parse(*file);
    EXPECT_EQ(parsed["signatures"][0]["sig"], models::record_json::Base64Std(sig));
    EXPECT_EQ(parsed["signatures"][0]["key"], id);
  }
}

TEST(ReleaseSignatureTest, PlainEd25519AndOtherContextsNeverHold) {
  auto k = NewReleaseKeyPair();
  auto verifier = ReleaseVerifier({k.Public});
  const std::string id = ReleaseKeyID(k.Public);
  // Same key, same manifest and same key id as the accepted case at the end; only the signing
  // scheme differs. The next attempt changes only the context. The final acceptance shows that the
  // refusals came from those differences and not from the setup.
  auto plain = primitives::Ed25519Sign(k.Private, models::TextBytes(kRsManifest));
  Error err = verifier->Verify(kRsManifest, RsFile({{id, models::record_json::Base64Std(plain)}}));
  EXPECT_TRUE(errors::Is(err, consts::ErrReleaseSignature));
  EXPECT_EQ(err.Message(), "release signature: no signature by a trusted key holds");
  EXPECT_TRUE(verifier->Verify(kRsManifest, RsFile({{id, RsSig(k, kRsManifest, "another context")}})));
  EXPECT_FALSE(verifier->Verify(kRsManifest, RsFile({{id, RsSig(k, kRsManifest)}})));
}

TEST(ReleaseSignatureTest, AnyChangedByteOfTheManifestFailsEverySignature) {
  auto a = NewReleaseKeyPair(), b = NewReleaseKeyPair();
  auto verifier = ReleaseVerifier({a.Public, b.Public});
  std::string file = SignRelease(kRsManifest, {a, b});
  ASSERT_FALSE(verifier->VerifyAll(kRsManifest, file));
  // The first, middle and last bytes are tried in turn.
  for (size_t i : {size_t{0}, kRsManifest.size() / 2, kRsManifest.size() - 1}) {
    std::string changed = kRsManifest;
    // A blank becomes a tab and anything else becomes a blank, so the byte is certain to change.
    changed[i] = changed[i] == ' ' ? '\t' : ' ';
    // Verify is the more lenient check, so its failure proves that neither signature survived the
    // change.
    EXPECT_TRUE(errors::Is(verifier->Verify(changed, file), consts::ErrReleaseSignature)) << i;
  }
  // A trailing blank would mean nothing to a JSON reader, but the signature covers the exact
  // bytes, including how many there are.
  EXPECT_TRUE(verifier->Verify(kRsManifest + " ", file));
}

TEST(ReleaseSignatureTest, SignWritesEntriesInKeyOrderIndentedWithANewline) {
  auto a = NewReleaseKeyPair(), b = NewReleaseKeyPair();
  std::string file = SignRelease(kRsManifest, {a, b});
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file.back(), '\n');
  // rfind with position 0 matches only at the start, so this is a prefix test that fixes the
  // member order and the two-blank indent.
  EXPECT_EQ(file.rfind("{\n  \"schema\": 1,\n  \"signatures\": [\n    {\n      \"key\": ", 0), 0u) << file;
  auto doc = nlohmann::json::parse(file);
  ASSERT_EQ(doc["signatures"].size(), 2u);
  EXPECT_EQ(doc["signatures"][0]["key"], ReleaseKeyID(a.Public));
  EXPECT_EQ(doc["signatures"][1]["key"], ReleaseKeyID(b.Public));
  // 64 bytes are 21 groups of three and one byte over, so padded base64 needs 22 groups of four
  // characters, which is 88.
  EXPECT_EQ(doc["signatures"][0]["sig"].get<std::string>().size(), 88u);
  EXPECT_FALSE(ReleaseVerifier({a.Public, b.Public})->VerifyAll(kRsManifest, file));
  // One trusted key is enough for Verify, not for VerifyAll.
  EXPECT_FALSE(ReleaseVerifier({b.Public})->Verify(kRsManifest, file));
  // The entry by a comes first in the file and only b is trusted, so VerifyAll stops there and
  // names a's id, though b's entry would hold.
  EXPECT_EQ(ReleaseVerifier({b.Public})->VerifyAll(kRsManifest, file).Message(),
            "release signature: key " + ReleaseKeyID(a.Public) + " is not trusted");

  // This adapter trusts no key at all, which shows that signing does not need the trusted list.
  auto signer = ReleaseVerifier({});
  EXPECT_EQ(signer->Sign(kRsManifest, {}).error().Message(), "no key to sign with");
  // 65,537 bytes are one too many, and the last check accepts 65,536, so the limit is inclusive
  // for signing as well.
  Error big = signer->Sign(std::string(65537, ' '), {a.Private}).error();
  EXPECT_TRUE(errors::Is(big, consts::ErrReleaseSignature));
  EXPECT_EQ(big.Message(), "release signature: the manifest is over 65536 bytes");
  EXPECT_TRUE(signer->Sign(std::string(65536, ' '), {a.Private}).ok());
}

TEST(ReleaseSignatureTest, FileRulesGiveTheirErrors) {
  auto k = NewReleaseKeyPair();
  auto stranger = NewReleaseKeyPair();
  auto verifier = ReleaseVerifier({k.Public});
  const std::string id = ReleaseKeyID(k.Public);
  const std::string good = RsSig(k, kRsManifest);
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // Gives valid base64 of n bytes, so the rows that use it are refused for the decoded length and
  // not for the encoding.
  auto sig_of = [&](size_t n) { return models::record_json::Base64Std(models::Bytes(n, 7)); };

  struct Case {
    const char* name;
    std::string manifest, file;
    std::string verify;      // "" = holds
    std::string verify_all;  // "?" = any signature failure
  };
  // Each row gives the outcome of both checks, since they often differ: one unknown signer is
  // harmless to Verify but fatal to VerifyAll. The oversized signature file is all blanks and
  // would not parse, so its message shows that size is tested before JSON. "!!" replaces two
  // characters of a good signature, leaving its length unchanged. The upper-case row shows that
  // ids are compared without case folding.
  const std::vector<Case> cases = {
      {"untrusted first, good second", kRsManifest, RsFile({{ReleaseKeyID(stranger.Public), RsSig(stranger, kRsManifest)}, {id, good}}),
       "", ("key " + ReleaseKeyID(stranger.Public) + " is not trusted")},
      {"no entries", kRsManifest, RsFile({}), "no signature by a trusted key holds", "no signatures"},
      {"schema 2", kRsManifest, RsFile({{id, good}}, 2), "unknown schema 2", "unknown schema 2"},
      {"schema missing", kRsManifest, R"({"signatures": []})", "unknown schema 0", "unknown schema 0"},
      {"not JSON", kRsManifest, "{\"schema\": 1,", "the signature file is not JSON", "the signature file is not JSON"},
      {"63-byte sig", kRsManifest, RsFile({{id, sig_of(63)}}), "no signature by a trusted key holds",
       ("the signature by " + id + " does not hold")},
      {"65-byte sig", kRsManifest, RsFile({{id, sig_of(65)}}), "no signature by a trusted key holds", "?"},
      {"not base64", kRsManifest, RsFile({{id, "!!" + good.substr(2)}}), "no signature by a trusted key holds", "?"},
      {"upper-case key id", kRsManifest, RsFile({{upper, good}}), "no signature by a trusted key holds",
       ("key " + upper + " is not trusted")},
      {"manifest over 64 KiB", std::string(65537, ' '), RsFile({{id, good}}), "a file is over 65536 bytes",
       "a file is over 65536 bytes"},
      {"signature file over 64 KiB", kRsManifest, std::string(65537, ' '), "a file is over 65536 bytes",
       "a file is over 65536 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error v = verifier->Verify(c.manifest, c.file);
    if (c.verify.empty()) {
      EXPECT_FALSE(v) << v.Message();
    } else {
      EXPECT_TRUE(errors::Is(v, consts::ErrReleaseSignature));
      EXPECT_EQ(v.Message(), "release signature: " + c.verify);
    }
    // No row expects VerifyAll to succeed, not even the first, where Verify does, so there is no
    // success branch here.
    Error all = verifier->VerifyAll(c.manifest, c.file);
    EXPECT_TRUE(errors::Is(all, consts::ErrReleaseSignature));
    if (c.verify_all != "?") {
      EXPECT_EQ(all.Message(), "release signature: " + c.verify_all);
    }
  }
}

TEST(ReleaseSignatureTest, ConstructionChecksContextAndKeys) {
  // An empty key list is accepted by the factory, so these errors can only come from the context.
  // 0 and 256 lie just outside the allowed range and 255 is its upper end.
  EXPECT_EQ(NewReleaseSignatureAdapter("", {}).error().Message(), "an Ed25519ctx context is 1 to 255 bytes, not 0");
  EXPECT_EQ(NewReleaseSignatureAdapter(std::string(256, 'c'), {}).error().Message(),
            "an Ed25519ctx context is 1 to 255 bytes, not 256");
  EXPECT_TRUE(NewReleaseSignatureAdapter(std::string(255, 'c'), {}).ok());
  // The first key has the right length, so the message about 31 bytes shows that later keys are
  // checked too.
  EXPECT_EQ(NewReleaseSignatureAdapter("c", {models::Bytes(32), models::Bytes(31)}).error().Message(),
            "a public key is 32 bytes, not 31");

  auto k = NewReleaseKeyPair();
  const std::string hex = models::HexLower(k.Public);
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_EQ(*ParseReleasePublicKey(hex), k.Public);
  EXPECT_EQ(*ParseReleasePublicKey(upper), k.Public);
  // In order: 62 characters, 66 characters, the right 64 but with two that are not hex digits, and
  // nothing at all.
  for (const std::string& bad : {hex.substr(2), hex + "00", "zz" + hex.substr(2), std::string()}) {
    EXPECT_EQ(ParseReleasePublicKey(bad).error().Message(), "a release public key is 32 bytes of hex");
  }
  EXPECT_EQ(ReleaseKeyID(k.Public).size(), 16u);
  // The expected id is the first 16 hex characters of the full digest, which are its first 8
  // bytes.
  EXPECT_EQ(ReleaseKeyID(k.Public), testing::Sha256Hex(std::string(k.Public.begin(), k.Public.end())).substr(0, 16));
}

}  // namespace
}  // namespace hollvane::adapters
