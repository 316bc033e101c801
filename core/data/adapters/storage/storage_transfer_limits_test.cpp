// How long the providers let a transfer run: object contents are bounded by
// how long no byte moves, small calls by their overall limit. The limits are
// shrunk here to a fraction of a second; the fake providers pace or stall
// the bytes over real sockets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "core/data/adapters/http/curl_http_client.h"
#include "core/data/adapters/storage/dropbox_storage_adapter.h"
#include "core/data/adapters/storage/google_drive_storage_adapter.h"
#include "testing/fake_drive_server.h"
#include "testing/fake_dropbox_server.h"
#include "testing/fake_oauth_connection.h"
#include "testing/memory_cloud_provider.h"

namespace hollvane::adapters {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::BodyPace;
using PacedBody = testing::FakeHttpServer::PacedBody;
using testing::ReadAllBytes;
using testing::StringByteSource;

// Stand-ins for the 120 s overall limit of small calls and the 60 s without
// data of contents. The idle limit is the longer one here: the kernel takes
// in a whole test-sized upload at once and the client then waits in silence
// while the paced server reads it, so an upload's silence lasts about as
// long as the upload itself.
constexpr std::chrono::milliseconds kOverall = 300ms;
constexpr std::chrono::milliseconds kIdle = 1500ms;

std::shared_ptr<IHttpClient> SmallCallClient() {
  HttpClientSettings s = http_settings::Storage();
  s.ResponseHeaderTimeout = kOverall;
  s.TotalTimeout = kOverall;
  return NewCurlHttpClient(s);
}

std::shared_ptr<IHttpClient> ContentClient() {
  HttpClientSettings s = http_settings::StorageTransfer();
  s.ResponseHeaderTimeout = kOverall;
  s.IdleTimeout = kIdle;
  return NewCurlHttpClient(s);
}

// One provider against its fake, and where its contents travel.
struct TransferRig {
  virtual ~TransferRig() = default;
  virtual ICloudStorageProvider& Provider() = 0;
  virtual testing::FakeHttpServer& Http() = 0;
  // Method and path prefix of content uploads, content downloads and one
  // small call that ListObjects makes.
  std::string upload_method, upload_prefix, download_method, download_prefix, list_method, list_prefix;
};

struct DropboxTransferRig final : TransferRig {
  explicit DropboxTransferRig(HTTPAdapter http)
      : dropbox(std::make_shared<testing::FakeOAuthConnection>("dbx-token"), std::move(http),
                DropboxEndpoints{server.URL(), server.URL()}) {
    upload_method = "POST", upload_prefix = "/2/files/upload";
    download_method = "POST", download_prefix = "/2/files/download";
    list_method = "POST", list_prefix = "/2/files/list_folder";
  }
  ICloudStorageProvider& Provider() override { return dropbox; }
  testing::FakeHttpServer& Http() override { return server.http(); }
  testing::FakeDropboxServer server;
  DropboxStorageAdapter dropbox;
};

struct DriveTransferRig final : TransferRig {
  explicit DriveTransferRig(HTTPAdapter http)
      : drive(std::make_shared<testing::FakeOAuthConnection>("drive-token"), std::move(http), server.URL()) {
    upload_method = "POST", upload_prefix = "/upload/drive/v3/files";  // one multipart request
    download_method = "GET", download_prefix = "/drive/v3/files/";
    list_method = "GET", list_prefix = "/drive/v3/files";
  }
  ICloudStorageProvider& Provider() override { return drive; }
  testing::FakeHttpServer& Http() override { return server.http(); }
  testing::FakeDriveServer server;
  GoogleDriveStorageAdapter drive;
};

using RigMaker = std::function<std::unique_ptr<TransferRig>(HTTPAdapter)>;

const std::vector<std::pair<const char*, RigMaker>>& Rigs() {
  static const std::vector<std::pair<const char*, RigMaker>> rigs = {
      {"dropbox", [](HTTPAdapter h) { return std::make_unique<DropboxTransferRig>(std::move(h)); }},
      {"gdrive", [](HTTPAdapter h) { return std::make_unique<DriveTransferRig>(std::move(h)); }},
  };
  return rigs;
}

// 1.5 MiB: one request at both providers.
std::string TransferPayload() {
  std::string d(3u << 19, '\0');
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<char>(i * 31 + 7);
  return d;
}

// About 0.45 s for the payload: longer than kOverall, and its silence far
// enough below kIdle that a loaded machine's late wake-ups stay below it.
constexpr BodyPace kSteadyUpload{256u << 10, 75ms, -1};
// About 1.9 s: longer than kOverall and kIdle, never silent for kIdle.
constexpr BodyPace kSteadyDownload{64u << 10, 80ms, -1};
// A quarter of the payload, then nothing.
constexpr BodyPace kStalled{128u << 10, 10ms, 384 << 10};

Error UploadPayload(TransferRig& rig, const std::string& id) {
  std::string data = TransferPayload();
  StringByteSource src(data);
  return rig.Provider().UploadObject(Context::Background(), id, src, static_cast<int64_t>(data.size()));
}

Result<std::string> DownloadPayload(TransferRig& rig, const std::string& id) {
  HV_ASSIGN_OR_RETURN(ClosableByteSource dl, rig.Provider().DownloadObject(Context::Background(), id));
  return ReadAllBytes(*dl);
}

void ExpectIdleTimeout(const Error& err) {
  ASSERT_TRUE(err);
  const HttpTimeoutError* timeout = errors::As<HttpTimeoutError>(err);
  ASSERT_NE(timeout, nullptr) << err.Message();
  EXPECT_EQ(timeout->Limit, "idle");
  EXPECT_EQ(timeout->After, kIdle);
  EXPECT_THAT(err.Message(), HasSubstr("no data for"));
}

TEST(StorageTransferLimitsTest, SlowButSteadyContentsOutlastTheOverallLimit) {
  for (const auto& [name, make] : Rigs()) {
    SCOPED_TRACE(name);
    std::unique_ptr<TransferRig> rig = make(HTTPAdapter(SmallCallClient(), ContentClient()));
    rig->Http().Pace(rig->upload_method, rig->upload_prefix, PacedBody::kRequest, kSteadyUpload);
    auto started = std::chrono::steady_clock::now();
    Error up = UploadPayload(*rig, "slow-up");
    ASSERT_FALSE(up) << up.Message();
    EXPECT_GT(std::chrono::steady_clock::now() - started, kOverall);

    rig->Http().Pace(rig->download_method, rig->download_prefix, PacedBody::kAnswer, kSteadyDownload);
    started = std::chrono::steady_clock::now();
    Result<std::string> back = DownloadPayload(*rig, "slow-up");
    ASSERT_TRUE(back.ok()) << back.error().Message();
    EXPECT_GT(std::chrono::steady_clock::now() - started, kIdle);
    EXPECT_TRUE(*back == TransferPayload());
  }
}

TEST(StorageTransferLimitsTest, ContentsOnTheSmallCallClientAloneHitItsOverallLimit) {
  // The fault the content client mends: one client for everything cuts a
  // slow transfer off however steadily it moves.
  for (const auto& [name, make] : Rigs()) {
    SCOPED_TRACE(name);
    std::unique_ptr<TransferRig> rig = make(HTTPAdapter(SmallCallClient()));
    rig->Http().Pace(rig->upload_method, rig->upload_prefix, PacedBody::kRequest, kSteadyUpload);
    Error err = UploadPayload(*rig, "cut-off");
    ASSERT_TRUE(err);
    const HttpTimeoutError* timeout = errors::As<HttpTimeoutError>(err);
    ASSERT_NE(timeout, nullptr) << err.Message();
    EXPECT_EQ(timeout->Limit, "total");
  }
}

TEST(StorageTransferLimitsTest, AStalledTransferFailsAfterTheIdleLimit) {
  for (const auto& [name, make] : Rigs()) {
    SCOPED_TRACE(name);
    std::unique_ptr<TransferRig> rig = make(HTTPAdapter(SmallCallClient(), ContentClient()));
    Error stored = UploadPayload(*rig, "stored");
    ASSERT_FALSE(stored) << stored.Message();

    rig->Http().Pace(rig->upload_method, rig->upload_prefix, PacedBody::kRequest, kStalled);
    auto started = std::chrono::steady_clock::now();
    ExpectIdleTimeout(UploadPayload(*rig, "stalled-up"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    rig->Http().Pace(rig->download_method, rig->download_prefix, PacedBody::kAnswer, kStalled);
    started = std::chrono::steady_clock::now();
    Result<std::string> back = DownloadPayload(*rig, "stored");
    ASSERT_FALSE(back.ok()) << "a stalled download must not read as a short object";
    ExpectIdleTimeout(back.error());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  }
}

TEST(StorageTransferLimitsTest, SmallCallsKeepTheirOverallLimit) {
  for (const auto& [name, make] : Rigs()) {
    SCOPED_TRACE(name);
    std::unique_ptr<TransferRig> rig = make(HTTPAdapter(SmallCallClient(), ContentClient()));
    Error listed = UploadPayload(*rig, "listed");
    ASSERT_FALSE(listed) << listed.Message();
    // A listing answer that keeps moving, a few bytes at a time, past the limit.
    rig->Http().Pace(rig->list_method, rig->list_prefix, PacedBody::kAnswer, BodyPace{8, 40ms, -1});
    std::vector<std::string> ids;
    Error err = rig->Provider().ListObjects(Context::Background(), ids);
    ASSERT_TRUE(err);
    const HttpTimeoutError* timeout = errors::As<HttpTimeoutError>(err);
    ASSERT_NE(timeout, nullptr) << err.Message();
    EXPECT_EQ(timeout->Limit, "total");
  }
}

}  // namespace
}  // namespace hollvane::adapters
