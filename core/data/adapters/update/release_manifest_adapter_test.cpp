// The release manifest fetch against a fake release host over 127.0.0.1.
#include "core/data/adapters/update/release_manifest_adapter.h"

#include <gtest/gtest.h>

#include "core/data/adapters/http/curl_http_client.h"
#include "core/data/consts/errors.h"
#include "testing/fake_release_host.h"

namespace hollvane::adapters {
namespace {

// Every call builds its own client from the container's settings, so these tests run the real HTTP
// path; the host passed in must still be alive when Fetch is called.
ReleaseManifestAdapter RmAdapter(const testing::FakeReleaseHost& host) {
  return ReleaseManifestAdapter(host.Base(), NewCurlHttpClient(http_settings::ReleaseManifest()));
}

TEST(ReleaseManifestAdapterTest, FetchesBothFilesUnchangedWithTheUserAgent) {
  testing::FakeReleaseHost host;
  host.PublishManifest("linux", "{\"manifest\": 1}\n", "{\"sig\": 1}\n");
  auto files = RmAdapter(host).Fetch(Context::Background(), "linux");
  ASSERT_TRUE(files.ok()) << files.error().Message();
  EXPECT_EQ(files->Manifest, "{\"manifest\": 1}\n");
  EXPECT_EQ(files->Signature, "{\"sig\": 1}\n");
  auto reqs = host.Server().Requests();
  // Exactly two requests also shows that a successful fetch repeats nothing, and the order checked
  // below is manifest first, then signature.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/releases/linux.json");
  EXPECT_EQ(reqs[1].path, "/releases/linux.json.sig");
  for (const auto& r : reqs) EXPECT_EQ(r.Header("User-Agent"), "hollvane");
}

TEST(ReleaseManifestAdapterTest, AnswersMapToTheirErrors) {
  struct Case {
    const char* name;
    int manifest_status;
    std::string manifest_body;
    int sig_status;
    std::string sig_body;
    std::string error;  // "" = success; "<m>"/"<s>" stand for the two addresses
    bool not_found;
  };
  // Fetch stops at its first failure, so the rows about the signature need a manifest that
  // succeeds. 65,536 bytes pass and 65,537 fail, which pins the limit as inclusive. 206 counts as
  // a failure because only 200 is accepted. The 200,000-byte error body must still give "HTTP
  // 503", since the status is judged before the size.
  const std::vector<Case> cases = {
      {"manifest missing", 404, "", 200, "s", "<m>: not found", true},
      {"signature missing", 200, "m", 404, "", "<s>: not found", true},
      {"exactly 64 KiB", 200, std::string(65536, 'm'), 200, std::string(65536, 's'), "", false},
      {"one byte over", 200, std::string(65537, 'm'), 200, "s", "<m>: over 65536 bytes", false},
      {"signature one byte over", 200, "m", 200, std::string(65537, 's'), "<s>: over 65536 bytes", false},
      {"server error", 500, "oops", 200, "s", "<m>: HTTP 500", false},
      {"partial content", 206, "m", 200, "s", "<m>: HTTP 206", false},
      {"not modified", 304, "", 200, "s", "<m>: HTTP 304", false},
      {"huge error body", 503, std::string(200000, 'x'), 200, "s", "<m>: HTTP 503", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeReleaseHost host;
    host.Server().Reply("GET", "/releases/linux.json", testing::CannedReply(c.manifest_status, c.manifest_body));
    host.Server().Reply("GET", "/releases/linux.json.sig", testing::CannedReply(c.sig_status, c.sig_body));
    auto files = RmAdapter(host).Fetch(Context::Background(), "linux");
    if (c.error.empty()) {
      ASSERT_TRUE(files.ok()) << files.error().Message();
      EXPECT_EQ(files->Manifest, c.manifest_body);
      EXPECT_EQ(files->Signature, c.sig_body);
      continue;
    }
    ASSERT_FALSE(files.ok());
    std::string want = c.error;
    const std::string m = host.Base() + "/releases/linux.json";
    // The marker is three characters long, so "<m>: not found" becomes the manifest's address
    // followed by ": not found". The real address is known only now because each case has its own
    // host.
    if (want.rfind("<m>", 0) == 0) want = m + want.substr(3);
    if (want.rfind("<s>", 0) == 0) want = m + ".sig" + want.substr(3);
    EXPECT_EQ(files.error().Message(), want);
    // Checked in both directions: a 404 must carry the sentinel, and no other failure may look
    // like a missing release.
    EXPECT_EQ(errors::Is(files.error(), consts::ErrNotFound), c.not_found);
  }
}

TEST(ReleaseManifestAdapterTest, TransportFailureAndCancellationPassUnchanged) {
  std::string base;
  {
    // This host lives only inside the block, so by the time Fetch runs, base names a host that has
    // been destroyed.
    testing::FakeReleaseHost gone;
    base = gone.Base();
  }
  ReleaseManifestAdapter adapter(base, NewCurlHttpClient(http_settings::ReleaseManifest()));
  auto files = adapter.Fetch(Context::Background(), "linux");
  ASSERT_FALSE(files.ok());
  EXPECT_NE(errors::As<HttpTransportError>(files.error()), nullptr) << files.error().Message();

  testing::FakeReleaseHost host;
  // The stall comes before any header, so Download still has status 0 and hands back the client's
  // error without adding the address. The 200 ms deadline is far shorter than the client's own 30
  // s, so the caller's context is what ends the wait.
  host.Server().StallBeforeHeader("GET", "/releases/linux.json");
  auto [ctx, cancel] = Context::Background().WithTimeout(std::chrono::milliseconds(200));
  auto stalled = RmAdapter(host).Fetch(ctx, "linux");
  cancel();
  ASSERT_FALSE(stalled.ok());
  EXPECT_TRUE(errors::Is(stalled.error(), context_errors::ErrDeadlineExceeded)) << stalled.error().Message();
  // The stall is lifted only after the fetch has returned, and before the host goes out of scope.
  host.Server().ReleaseStalls();
}

}  // namespace
}  // namespace hollvane::adapters
