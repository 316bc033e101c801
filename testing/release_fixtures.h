// Helpers of the self-update tests: a release key pair made per test (no
// private key is ever kept in the tree), manifests, and signature files
// written with the program's own signer.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/data/adapters/primitives/ed25519.h"
#include "core/data/adapters/primitives/random.h"
#include "core/data/adapters/primitives/sha2.h"
#include "core/data/adapters/update/release_signature_adapter.h"
#include "core/data/models/bytes.h"
#include "testing/sha256_hex.h"

namespace hollvane::testing {

// 28 bytes, as the shipped context is.
inline constexpr const char* kReleaseTestContext = "hollvane release tests v1 ..";

struct ReleaseKeyPair {
  adapters::ReleasePrivateKey Private{};
  models::Bytes Public;
};

inline ReleaseKeyPair NewReleaseKeyPair() {
  ReleaseKeyPair pair;
  EXPECT_FALSE(adapters::primitives::SystemRandom()->Read(pair.Private));
  auto pub = adapters::primitives::Ed25519Public(pair.Private);
  pair.Public.assign(pub.begin(), pub.end());
  return pair;
}

inline std::shared_ptr<adapters::IReleaseSignatureAdapter> ReleaseVerifier(
    const std::vector<models::Bytes>& trusted, const std::string& context = kReleaseTestContext) {
  auto made = adapters::NewReleaseSignatureAdapter(context, trusted);
  EXPECT_TRUE(made.ok()) << made.error().Message();
  return made.ok() ? *made : nullptr;
}

// The signature file of `manifest` by `keys` under `context`.
inline std::string SignRelease(const std::string& manifest, const std::vector<ReleaseKeyPair>& keys,
                               const std::string& context = kReleaseTestContext) {
  std::vector<adapters::ReleasePrivateKey> priv;
  for (const auto& k : keys) priv.push_back(k.Private);
  auto signer = ReleaseVerifier({}, context);
  auto file = signer->Sign(manifest, priv);
  EXPECT_TRUE(file.ok()) << file.error().Message();
  return file.ok() ? *file : std::string();
}

// A manifest for `platform` announcing `version` of `content` at `file`.
inline std::string ReleaseManifestText(const std::string& version, const std::string& content,
                                       const std::string& file = "linux/hollvane.AppImage",
                                       const std::string& platform = "linux") {
  return "{\n  \"schema\": 1,\n  \"platform\": \"" + platform + "\",\n  \"version\": \"" + version +
         "\",\n  \"file\": \"" + file + "\",\n  \"size\": " + std::to_string(content.size()) +
         ",\n  \"sha256\": \"" + Sha256Hex(content) + "\"\n}\n";
}

}  // namespace hollvane::testing
