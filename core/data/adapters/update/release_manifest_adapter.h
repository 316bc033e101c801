// The release download host's two small files for one platform: the release
// manifest at "<base>/releases/<platform>.json" and its signature file at the
// same address with ".sig" appended.
//
// Each file is one GET with "User-Agent: hollvane"; nothing is retried.
// Answers: 200 gives the body (at most 65,536 bytes: a longer one fails with
// "<address>: over 65536 bytes"); 404 gives "<address>: not found" wrapping
// consts::ErrNotFound; any other status "<address>: HTTP <status>". Transport
// errors and the end of the caller's context are returned unchanged.
//
// Thread safety: immutable after construction; any thread. Fetch blocks on
// the network, bounded by the client's limits and the caller's context.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/data/adapters/http/http_client.h"
#include "core/lib/context.h"
#include "core/lib/result.h"

namespace hollvane::adapters {

struct ReleaseFiles {
  std::string Manifest;
  std::string Signature;
};

class IReleaseManifestAdapter {
 public:
  virtual ~IReleaseManifestAdapter() = default;
  // Both files' bytes unchanged, or the first failure.
  virtual Result<ReleaseFiles> Fetch(const Context& ctx, std::string_view platform) = 0;
};

class ReleaseManifestAdapter final : public IReleaseManifestAdapter {
 public:
  // `base`: the host's origin without a trailing "/". `client`: the
  // container gives it 30 s per request (http_settings::ReleaseManifest).
  ReleaseManifestAdapter(std::string base, std::shared_ptr<IHttpClient> client)
      : base_(std::move(base)), client_(std::move(client)) {}

  Result<ReleaseFiles> Fetch(const Context& ctx, std::string_view platform) override;

 private:
  Result<std::string> Download(const Context& ctx, const std::string& url);

  const std::string base_;
  const std::shared_ptr<IHttpClient> client_;
};

}  // namespace hollvane::adapters
