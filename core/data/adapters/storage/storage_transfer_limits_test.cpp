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
#include "testing/instant_retry.h"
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

// The limits of one exchange; sending again is the last test's.
ProviderRetry OneAttempt() {
  ProviderRetry r;
  r.Attempts = 1;
  return r;
}

// One provider against its fake, and where its contents travel.
struct TransferRig {
  virtual ~TransferRig() = default;
  virtual ICloudStorageProvider& Provider() = 0;
  virtual testing::FakeHttpServer& Http() = 0;
  // The next look-up of an object, or the next page of a listing, gets
  // `reply` instead of its answer.
  virtual void FaultLookup(testing::CannedReply reply) = 0;
  virtual void FaultListing(testing::CannedReply reply) = 0;
  // What the provider answers to a look-up or listing that finds nothing.
  virtual testing::CannedReply Nothing() = 0;
  // Method and path prefix of content uploads, content downloads and one
  // small call that ListObjects makes.
  std::string upload_method, upload_prefix, download_method, download_prefix, list_method, list_prefix;
};

struct DropboxTransferRig final : TransferRig {
  DropboxTransferRig(HTTPAdapter http, ProviderRetry retry)
      : dropbox(std::make_shared<testing::FakeOAuthConnection>("dbx-token"), std::move(http),
                DropboxEndpoints{server.URL(), server.URL()}, std::move(retry)) {
    upload_method = "POST", upload_prefix = "/2/files/upload";
    download_method = "POST", download_prefix = "/2/files/download";
    list_method = "POST", list_prefix = "/2/files/list_folder";
  }
  ICloudStorageProvider& Provider() override { return dropbox; }
  testing::FakeHttpServer& Http() override { return server.http(); }
  void FaultLookup(testing::CannedReply reply) override { server.Fault("/2/files/get_metadata", reply); }
  void FaultListing(testing::CannedReply reply) override { server.Fault("/2/files/list_folder", reply); }
  testing::CannedReply Nothing() override {
    return testing::CannedReply(409, R"({"error_summary": "path/not_found/"})");
  }
  testing::FakeDropboxServer server;
  DropboxStorageAdapter dropbox;
};

struct DriveTransferRig final : TransferRig {
  DriveTransferRig(HTTPAdapter http, ProviderRetry retry)
      : drive(std::make_shared<testing::FakeOAuthConnection>("drive-token"), std::move(http), server.URL(),
              std::move(retry)) {
    upload_method = "POST", upload_prefix = "/upload/drive/v3/files";  // one multipart request
    download_method = "GET", download_prefix = "/drive/v3/files/";
    list_method = "GET", list_prefix = "/drive/v3/files";
  }
  ICloudStorageProvider& Provider() override { return drive; }
  testing::FakeHttpServer& Http() override { return server.http(); }
  // Look-ups and listings are both searches at Drive.
  void FaultLookup(testing::CannedReply reply) override { server.Fault("search", reply); }
  void FaultListing(testing::CannedReply reply) override { server.Fault("search", reply); }
  testing::CannedReply Nothing() override { return testing::CannedReply(200, R"({"files": []})"); }
  testing::FakeDriveServer server;
  GoogleDriveStorageAdapter drive;
};

using RigMaker = std::function<std::unique_ptr<TransferRig>(HTTPAdapter, ProviderRetry)>;

const std::vector<std::pair<const char*, RigMaker>>& Rigs() {
  static const std::vector<std::pair<const char*, RigMaker>> rigs = {
      {"dropbox",
       [](HTTPAdapter h, ProviderRetry r) { return std::make_unique<DropboxTransferRig>(std::move(h), std::move(r)); }},
      {"gdrive",
       [](HTTPAdapter h, ProviderRetry r) { return std::make_unique<DriveTransferRig>(std::move(h), std::move(r)); }},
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
    std::unique_ptr<TransferRig> rig = make(HTTPAdapter(SmallCallClient(), ContentClient()), OneAttempt());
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
    std::unique_ptr<TransferRig> rig = make(HTTPAdapter(SmallCallClient()), OneAttempt());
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
    std::unique_ptr<TransferRig> rig = make(HTTPAdapter(SmallCallClient(), ContentClient()), OneAttempt());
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
    std::unique_ptr<TransferRig> rig = make(HTTPAdapter(SmallCallClient(), ContentClient()), OneAttempt());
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

TEST(StorageTransferLimitsTest, ABrokenOrLateExchangeOfARequestSafeToRepeatIsSentAgain) {
  // Look-ups, listings and downloads do the same however often they are
  // carried out: a reset connection or an answer later than the client's
  // limit costs one more request, and a download that breaks on its way
  // goes on from the byte it reached.
  enum class Op { kLookup, kListing, kDownload };
  struct Case {
    const char* name;
    Op op;
    std::function<void(TransferRig&)> fault;
    std::vector<std::string> ranges;  // of the downloads sent
  };
  const std::vector<Case> cases = {
      {"look-up reset", Op::kLookup, [](TransferRig& r) { r.FaultLookup(testing::CannedReply::Broken()); }, {}},
      {"look-up late", Op::kLookup, [](TransferRig& r) { r.FaultLookup(r.Nothing().Late(kOverall * 3)); }, {}},
      {"listing reset", Op::kListing, [](TransferRig& r) { r.FaultListing(testing::CannedReply::Broken()); }, {}},
      {"listing late", Op::kListing, [](TransferRig& r) { r.FaultListing(r.Nothing().Late(kOverall * 3)); }, {}},
      {"download reset before its first byte", Op::kDownload,
       [](TransferRig& r) { r.Http().BreakAnswers(r.download_method, r.download_prefix, 0); },
       {"", ""}},
      // As many breaks as attempts: each one after progress counts anew.
      {"download reset four times on its way", Op::kDownload,
       [](TransferRig& r) { r.Http().BreakAnswers(r.download_method, r.download_prefix, 256u << 10, 4); },
       {"", "bytes=262144-", "bytes=524288-", "bytes=786432-", "bytes=1048576-"}},
  };
  for (const auto& [name, make] : Rigs()) {
    auto waits = std::make_shared<testing::ProviderWaits>();
    std::unique_ptr<TransferRig> rig =
        make(HTTPAdapter(SmallCallClient(), ContentClient()), testing::InstantRetry(waits, 4));
    Error stored = UploadPayload(*rig, "kept");
    ASSERT_FALSE(stored) << name << ": " << stored.Message();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + ", " + c.name);
      waits->waits.clear();
      const size_t before = rig->Http().RequestCount();
      c.fault(*rig);
      const Context ctx = Context::Background();
      if (c.op == Op::kLookup) {
        Result<bool> has = rig->Provider().HasObject(ctx, "kept");
        ASSERT_TRUE(has.ok()) << has.error().Message();
        EXPECT_TRUE(*has);
      } else if (c.op == Op::kListing) {
        std::vector<std::string> ids;
        Error listed = rig->Provider().ListObjects(ctx, ids);
        ASSERT_FALSE(listed) << listed.Message();
        EXPECT_EQ(ids, std::vector<std::string>{"kept"});
      } else {
        Result<std::string> back = DownloadPayload(*rig, "kept");
        ASSERT_TRUE(back.ok()) << back.error().Message();
        EXPECT_TRUE(*back == TransferPayload());
        std::vector<testing::RecordedRequest> sent = rig->Http().Requests();
        std::vector<std::string> ranges;
        for (size_t i = before; i < sent.size(); ++i)
          if (sent[i].method == rig->download_method && sent[i].path.starts_with(rig->download_prefix))
            ranges.push_back(sent[i].Header("Range"));
        EXPECT_EQ(ranges, c.ranges);
      }
      EXPECT_EQ(waits->All().size(), c.ranges.empty() ? 1u : c.ranges.size() - 1) << "one wait per break";
    }
  }
}

}  // namespace
}  // namespace hollvane::adapters
