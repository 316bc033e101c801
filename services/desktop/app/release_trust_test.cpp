/*
 * Checks that the build configuration yields a working signature checker, and that a list is taken
 * whole or refused with the parser's or the adapter's own error text.
 */
#include "services/desktop/app/release_trust.h"

#include <gtest/gtest.h>

#include "hollvane/build_config.h"
#include "testing/release_fixtures.h"

namespace hollvane::app {
namespace {

TEST(ReleaseTrustTest, TheBuiltInTrustHoldsOneKeyAndA28ByteContext) {
  EXPECT_EQ(std::string_view(build_config::kReleaseSignatureContext).size(), 28u);
  auto trust = BuiltInReleaseSignature();
  ASSERT_TRUE(trust.ok()) << trust.error().Message();
  // No separator means one key at most; a list with none would already have failed above.
  EXPECT_EQ(std::string_view(build_config::kReleasePublicKeys).find(';'), std::string_view::npos);
}

TEST(ReleaseTrustTest, EveryListedKeyIsTrustedAndABadOneDisablesTheCheck) {
  auto a = testing::NewReleaseKeyPair(), b = testing::NewReleaseKeyPair();
  const std::string manifest = testing::ReleaseManifestText("1.0.0", "x");
  auto trust = ReleaseSignature(testing::kReleaseTestContext,
                                models::HexLower(a.Public) + ";" + models::HexLower(b.Public));
  ASSERT_TRUE(trust.ok());
  EXPECT_FALSE((*trust)->VerifyAll(manifest, testing::SignRelease(manifest, {a, b})));
  // The first key is good, so the error comes from the second piece, "zz".
  EXPECT_EQ(ReleaseSignature(testing::kReleaseTestContext, models::HexLower(a.Public) + ";zz").error().Message(),
            "a release public key is 32 bytes of hex");
  // An empty list is parsed as one empty key.
  EXPECT_EQ(ReleaseSignature(testing::kReleaseTestContext, "").error().Message(),
            "a release public key is 32 bytes of hex");
  // The key parses here, which leaves the context as the only cause.
  EXPECT_EQ(ReleaseSignature("", models::HexLower(a.Public)).error().Message(),
            "an Ed25519ctx context is 1 to 255 bytes, not 0");
}

}  // namespace
}  // namespace hollvane::app
