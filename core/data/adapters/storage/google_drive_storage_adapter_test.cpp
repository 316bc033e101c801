/*
 * Checks the Google Drive storage adapter over local HTTP against a fake Drive server, judging
 * both the results it returns and the requests the server recorded. A fixture holds the server, a
 * fake OAuth connection, a log of retry waits and the adapter; a typical test queues faults by
 * kind of request, calls the adapter, then reads the request log or the stored files. Order
 * matters within a test: the adapter caches the folders it finds, while the server keeps its
 * files, queued faults and log until the test ends. Several tests therefore upload once before
 * queueing a fault, so that folder lookups do not use it up, and compare request counts taken
 * before and after a step.
 */
#include "core/data/adapters/storage/google_drive_storage_adapter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <ctime>
#include <future>
#include <mutex>
#include <set>

#include "core/data/adapters/http/curl_http_client.h"
#include "core/data/consts/errors.h"
#include "testing/fake_drive_server.h"
#include "testing/fake_oauth_connection.h"
#include "testing/instant_retry.h"
#include "testing/memory_cloud_provider.h"

namespace hollvane::adapters {
namespace {

using namespace ::hollvane::consts;  // NOLINT
using nlohmann::json;
using testing::CannedReply;
using testing::ReadAllBytes;
using testing::StringByteSource;

// Counts what was read, to show a refused upload reads nothing.
class DriveCountingSource final : public ByteSource {
 public:
  explicit DriveCountingSource(std::string d) : inner_(std::move(d)) {}
  Result<size_t> Read(std::span<uint8_t> out) override {
    // Counted before the read is passed on, so a read that fails or returns nothing counts too;
    // zero means the source was never touched.
    ++reads;
    return inner_.Read(out);
  }
  int reads = 0;
 private:
  StringByteSource inner_;
};

// GoogleTest builds a new fixture for each test, so each starts with its own server and with no
// folders cached. The declaration order matters: drive's initializer uses oauth, waits and
// server.URL(), so those three must be built before it.
struct DriveAdapterTest : ::testing::Test {
  testing::FakeDriveServer server;
  // Shared with the adapter, so a test can change the token, the email or the renewed token after
  // the adapter is built and the next call meets the change.
  std::shared_ptr<testing::FakeOAuthConnection> oauth = std::make_shared<testing::FakeOAuthConnection>("drive-token");
  // The retry policy records its waits here instead of sleeping, so a test can check how long the
  // adapter would have waited.
  std::shared_ptr<testing::ProviderWaits> waits = std::make_shared<testing::ProviderWaits>();
  GoogleDriveStorageAdapter drive{oauth, HTTPAdapter(NewCurlHttpClient(http_settings::Storage())), server.URL(),
                                  testing::InstantRetry(waits)};
  Context ctx = Context::Background();

  // Returns matches from the server's whole log, not just from the last step, so callers subtract
  // a count taken earlier. The path is matched by its beginning: "/drive/v3/files" also takes in
  // paths below it, but not "/upload/drive/v3/files".
  std::vector<testing::RecordedRequest> Calls(const std::string& method, const std::string& prefix) {
    std::vector<testing::RecordedRequest> out;
    for (auto& r : server.http().Requests())
      if (r.method == method && r.path.starts_with(prefix)) out.push_back(r);
    return out;
  }
  // Byte i is i * 13 + 1 modulo 256: 1, 14, 27 and so on. As 13 is odd, the run passes through all
  // 256 byte values before repeating, so a payload shifted by a few bytes compares unequal, and
  // non-text bytes are covered as well.
  std::string Data(size_t n) {
    std::string d(n, '\0');
    for (size_t i = 0; i < n; ++i) d[i] = static_cast<char>(i * 13 + 1);
    return d;
  }
};

TEST_F(DriveAdapterTest, FirstUploadMakesTheLayoutAndASecondIsRefusedUnread) {
  StringByteSource src("sealed");
  // An Error is true when it holds a failure, so ASSERT_FALSE around a call demands that the call
  // succeeds.
  ASSERT_FALSE(drive.UploadObject(ctx, "obj1", src, 6));
  std::string root = server.Find("Hollvane Backup");
  ASSERT_FALSE(root.empty());
  // The second argument narrows the search to one parent folder, which shows that objects lies
  // inside the root and not beside it.
  std::string objects = server.Find("objects", root);
  ASSERT_FALSE(objects.empty());
  EXPECT_EQ(server.Data(server.Find("obj1", objects)), "sealed");
  // A payload of up to one chunk is one multipart request: the metadata
  // part, then the bytes.
  auto up = Calls("POST", "/upload/drive/v3/files");
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].query, "uploadType=multipart");
  EXPECT_EQ(up[0].Header("Authorization"), "Bearer drive-token");
  const std::string type = up[0].Header("Content-Type");
  ASSERT_TRUE(type.starts_with("multipart/related; boundary=")) << type;
  // The boundary is the adapter's choice, so it is read back from the header. Each delimiter in
  // the body is two dashes and the boundary, and the last one has two more dashes after it.
  const std::string dash = "--" + type.substr(type.find('=') + 1);
  // The whole body is compared byte for byte, line endings included. nlohmann's json writes object
  // keys in sorted order, so the dump here is stable: name, then parents.
  EXPECT_EQ(up[0].body, dash + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" +
                            json({{"name", "obj1"}, {"parents", {objects}}}).dump() + "\r\n" + dash +
                            "\r\nContent-Type: application/octet-stream\r\n\r\nsealed\r\n" + dash + "--\r\n");
  EXPECT_TRUE(Calls("PUT", "/upload/session/").empty());

  // Anything larger goes through a resumable session.
  const std::string big = Data(GoogleDriveStorageAdapter::kMultipartLimit + 1);
  // One byte past the limit of 2097152, the smallest payload that needs a session. It makes one
  // full chunk and a second chunk of a single byte.
  StringByteSource big_src(big);
  ASSERT_FALSE(drive.UploadObject(ctx, "obj2", big_src, static_cast<int64_t>(big.size())));
  auto init = Calls("POST", "/upload/drive/v3/files");
  // Both upload forms post to the same path, so entry 0 is still the multipart upload from above
  // and entry 1 is the start of the session.
  ASSERT_EQ(init.size(), 2u);
  EXPECT_EQ(init[1].query, "uploadType=resumable");
  EXPECT_EQ(init[1].Header("X-Upload-Content-Length"), "2097153");
  EXPECT_EQ(init[1].Header("X-Upload-Content-Type"), "application/octet-stream");
  EXPECT_EQ(json::parse(init[1].body), json({{"name", "obj2"}, {"parents", {objects}}}));
  auto chunks = Calls("PUT", "/upload/session/");
  ASSERT_EQ(chunks.size(), 2u);
  // Chunks go to the session's own URL, and must be sent without the bearer token.
  EXPECT_EQ(chunks[0].Header("Authorization"), "");
  EXPECT_EQ(chunks[0].Header("Content-Range"), "bytes 0-2097151/2097153");
  // Ranges count from zero and include their last byte, so the single remaining byte of 2097153 is
  // 2097152-2097152.
  EXPECT_EQ(chunks[1].Header("Content-Range"), "bytes 2097152-2097152/2097153");
  EXPECT_EQ(server.Data(server.Find("obj2", objects)), big);

  DriveCountingSource again("other");
  // The name alone decides: these bytes differ from the stored ones, yet the upload is refused
  // with the "exists" error before the source is read.
  EXPECT_TRUE(errors::Is(drive.UploadObject(ctx, "obj1", again, 5), ErrBackupObjectExists));
  EXPECT_EQ(again.reads, 0);
  // HasObject gives a Result<bool>. The star takes out the answer itself; testing the Result would
  // tell only whether the lookup worked.
  EXPECT_TRUE(*drive.HasObject(ctx, "obj1"));
  EXPECT_FALSE(*drive.HasObject(ctx, "nope"));
  // The folders were looked up once and cached.
  EXPECT_EQ(Calls("POST", "/drive/v3/files").size(), 2u);
}

TEST_F(DriveAdapterTest, AnUploadAListingShowedAbsentIsOneRequestAndAListingTellsEveryFileOfAName) {
  StringByteSource first("one");
  ASSERT_FALSE(drive.UploadObject(ctx, "first", first, 3));  // makes and caches the folders
  // Taken after the first upload, so the requests that make the folders stay out of the difference
  // below.
  const size_t before = server.http().Requests().size();
  StringByteSource listed("two");
  // The last argument names the providers whose listing showed the name absent. With "gdrive"
  // among them the lookup is skipped, which leaves the upload as the single request.
  ASSERT_FALSE(drive.UploadListedObject(ctx, "dup", listed, 3, {"dropbox", "gdrive"}));
  std::vector<testing::RecordedRequest> sent = server.http().Requests();
  ASSERT_EQ(sent.size() - before, 1u);
  EXPECT_EQ(sent.back().path, "/upload/drive/v3/files");

  // Another provider's listing says nothing of Drive: the name is looked up.
  DriveCountingSource unread("three");
  EXPECT_TRUE(errors::Is(drive.UploadListedObject(ctx, "dup", unread, 5, {"dropbox"}), ErrBackupObjectExists));
  EXPECT_EQ(unread.reads, 0);

  // A listing read before someone else stored the name: Drive keeps both
  // files, and the listing of files names both, in Drive's order.
  StringByteSource stale("four");
  ASSERT_FALSE(drive.UploadListedObject(ctx, "dup", stale, 4, {"gdrive"}));
  IObjectFileListing::ObjectFiles files;
  ASSERT_FALSE(drive.ListObjectFiles(ctx, files));
  // The listing is keyed by name, so the size counts names, "first" and "dup", although three
  // files are stored.
  ASSERT_EQ(files.size(), 2u);
  ASSERT_EQ(files.at("dup").size(), 2u);
  std::vector<std::string> contents;
  for (const std::string& file : files.at("dup")) {
    // Fetched by the listing's own entry for the file, since the name "dup" would not tell the two
    // files apart.
    Result<ClosableByteSource> got = drive.DownloadObjectFile(ctx, file);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    // The first star takes the source out of the Result, the second follows its pointer, and the
    // one in front unwraps the bytes that were read.
    contents.push_back(*ReadAllBytes(**got));
  }
  EXPECT_EQ(contents, (std::vector<std::string>{"two", "four"}));
  EXPECT_TRUE(errors::Is(drive.DownloadObjectFile(ctx, "no-such-file").error(), ErrBackupCorrupted));

  // A payload of another length than announced never becomes a file.
  for (const std::string& payload : {std::string("ab"), std::string("abcd")}) {
    SCOPED_TRACE(payload);
    StringByteSource wrong(payload);
    // Three bytes are announced: "ab" is one short and "abcd" one over. Both must fail, and the
    // search by name below shows that neither left a file behind.
    EXPECT_TRUE(drive.UploadListedObject(ctx, "wrong" + payload, wrong, 3, {"gdrive"}));
    EXPECT_EQ(server.Find("wrong" + payload), "");
  }
}

TEST_F(DriveAdapterTest, ChunksCarryTheDocumentedRanges) {
  const size_t mib = 1u << 20;
  // A negative size is a marker for an upload of unknown length: -1 stands for a 5 MiB payload and
  // -2 for one of 4 MiB. Both are passed to the adapter as -1.
  struct Case {
    int64_t size;
    std::vector<std::string> ranges;
  };
  // 5 MiB is 5242880 bytes, sent as chunks of 2, 2 and 1 MiB, so the last range ends at 5242879.
  // When the length is unknown the total stays "*" until the last chunk, which is the first to
  // name it.
  for (const Case& c : {Case{5 * (int64_t)mib, {"bytes 0-2097151/5242880", "bytes 2097152-4194303/5242880",
                                                 "bytes 4194304-5242879/5242880"}},
                        Case{-1, {"bytes 0-2097151/*", "bytes 2097152-4194303/*", "bytes 4194304-5242879/5242880"}},
                        // Unknown length ending on a chunk boundary still completes.
                        Case{-2, {"bytes 0-2097151/*", "bytes 2097152-4194303/4194304"}}}) {
    SCOPED_TRACE(c.size);
    // The log runs on through the cases, so each case looks only at the chunks recorded after this
    // count.
    size_t before = Calls("PUT", "/upload/session/").size();
    // With 4 MiB the second chunk is full and is also the last. Its range must already carry the
    // total, so the adapter has to know that the source has ended before it sends that chunk.
    std::string data = Data(c.size == -2 ? 4 * mib : 5 * mib);
    // The ids are "o5242880", "o-1" and "o-2". They must differ, because uploading a name that is
    // already stored is refused.
    std::string id = "o" + std::to_string(c.size);
    StringByteSource src(data);
    ASSERT_FALSE(drive.UploadObject(ctx, id, src, c.size < 0 ? -1 : c.size));
    auto chunks = Calls("PUT", "/upload/session/");
    ASSERT_EQ(chunks.size() - before, c.ranges.size());
    for (size_t i = 0; i < c.ranges.size(); ++i) EXPECT_EQ(chunks[before + i].Header("Content-Range"), c.ranges[i]);
    auto init = Calls("POST", "/upload/drive/v3/files").back();
    // An unknown length is not announced when the session starts; the adapter must not send -1 or
    // a guess.
    EXPECT_EQ(init.Header("X-Upload-Content-Length"), c.size < 0 ? "" : std::to_string(c.size));
    auto got = drive.DownloadObject(ctx, id);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*ReadAllBytes(**got), data);
  }
}

TEST_F(DriveAdapterTest, UploadFailuresMapToTheBackupErrors) {
  // Each fault is answered to every attempt; a full Drive is only the
  // answer whose reason says so.
  const CannedReply quota = testing::FakeDriveServer::Error(403, "storageQuotaExceeded");
  const CannedReply throttled = testing::FakeDriveServer::Error(403, "userRateLimitExceeded");
  const CannedReply refused = testing::FakeDriveServer::Error(403, "insufficientFilePermissions");
  struct Case {
    std::string kind;
    CannedReply reply;
    Error is;
    std::string want;  // the message, when not empty
    // How many requests get the reply. By default it covers all attempts, so the error that comes
    // out is the one left when they are used up. With 1, a request wrongly sent again would meet
    // no fault and succeed, which fails the case. The 401 cases use 2, for the refused request and
    // one repeat after a token renewal.
    int times = testing::kInstantRetryAttempts;
  };
  for (const Case& c : {Case{"multipart", quota, ErrBackupQuotaExceeded, "", 1},
                        Case{"init", quota, ErrBackupQuotaExceeded, "", 1},
                        Case{"chunk", quota, ErrBackupQuotaExceeded, "", 1},
                        Case{"multipart", throttled, ErrBackupRateLimited, ""},
                        Case{"init", CannedReply(429, "slow"), ErrBackupRateLimited,
                             "backup: resumable upload init failed (429): slow"},
                        Case{"chunk", throttled, ErrBackupRateLimited, ""},
                        Case{"multipart", refused, ErrBackupProviderRefused, "", 1},
                        Case{"chunk", CannedReply(403, "down"), ErrBackupProviderRefused,
                             "backup: upload chunk failed (403): down", 1},
                        Case{"multipart", CannedReply(401, "{}"), ErrBackupUnauthorized, "", 2},
                        Case{"init", CannedReply(401, "{}"), ErrBackupUnauthorized, "", 2},
                        Case{"multipart", CannedReply(500, "down"), ErrBackupProviderUnavailable,
                             "backup: multipart upload failed (500): down"},
                        Case{"init", CannedReply(500, "down"), ErrBackupProviderUnavailable,
                             "backup: resumable upload init failed (500): down"},
                        Case{"chunk", CannedReply(503, "down"), ErrBackupProviderUnavailable,
                             "backup: upload chunk failed (503): down"}}) {
    SCOPED_TRACE(c.kind + " " + std::to_string(c.reply.status) + " " + c.reply.body);
    // The kind picks the request that fails: "init" starts a session and "chunk" sends bytes to
    // it, so neither is met by a payload small enough for one multipart request.
    server.Fault(c.kind, c.reply, c.times);
    // One multipart request, or a resumable session for a larger payload.
    const std::string data = c.kind == "multipart" ? "abc" : Data(GoogleDriveStorageAdapter::kMultipartLimit + 1);
    StringByteSource src(data);
    const std::string id = "x" + c.kind + std::to_string(c.reply.status) + c.reply.body.substr(0, 40);
    Error err = drive.UploadObject(ctx, id, src, static_cast<int64_t>(data.size()));
    EXPECT_TRUE(errors::Is(err, c.is)) << err.Message();
    // Compared in both directions, because one error may match several kinds: an error that also
    // matched the quota kind where another is expected fails here, even though the check above
    // passes.
    EXPECT_EQ(errors::Is(err, ErrBackupQuotaExceeded), errors::Is(c.is, ErrBackupQuotaExceeded));
    if (!c.want.empty()) {
      EXPECT_EQ(err.Message(), c.want);
    }
    {
      // Replies that this case did not use up must not reach the next one. The lock is needed
      // because the server handles requests on threads of its own.
      std::lock_guard l(server.mu);
      server.faults.clear();
    }
  }
}

TEST_F(DriveAdapterTest, AFailedLookupIsAnErrorNotAbsent) {
  StringByteSource first("one");
  ASSERT_FALSE(drive.UploadObject(ctx, "dup", first, 3));
  // Repeated for as many attempts as the adapter makes; with fewer, a retry would succeed and the
  // upload would end in the "exists" error instead.
  server.Fault("search", CannedReply(500, "backend error"), testing::kInstantRetryAttempts);
  StringByteSource second("two");
  Error err = drive.UploadObject(ctx, "dup", second, 3);
  EXPECT_EQ(err.Message(), "backup: look up \"dup\" failed (500): backend error");
  server.Fault("search", CannedReply(503, "x"), testing::kInstantRetryAttempts);
  EXPECT_FALSE(drive.HasObject(ctx, "dup").ok());
  // Counted in the server's own files, not through the adapter, so a second file of the same name
  // cannot hide behind a lookup. Each comparison adds 0 or 1.
  int copies = 0;
  for (const auto& f : server.files) copies += f.name == "dup";
  EXPECT_EQ(copies, 1);

  // The same for the folders on a fresh instance: no second layout.
  GoogleDriveStorageAdapter fresh{oauth, HTTPAdapter(NewCurlHttpClient(http_settings::Storage())), server.URL(),
                                  testing::InstantRetry()};
  // The new instance has no folders cached, so its first search is the one for the root. If a
  // failure were taken for "absent", it would create a second root.
  server.Fault("search", CannedReply(500, "x"), testing::kInstantRetryAttempts);
  EXPECT_FALSE(fresh.HasObject(ctx, "dup").ok());
  // The queued failures are used up by now. The same instance must recover, so a failed folder
  // lookup may not be remembered as an answer.
  ASSERT_TRUE(*fresh.HasObject(ctx, "dup"));
  int roots = 0;
  for (const auto& f : server.files) roots += f.name == "Hollvane Backup";
  EXPECT_EQ(roots, 1);
}

TEST_F(DriveAdapterTest, QuotesInNamesAreEscapedInQueries) {
  StringByteSource src("q");
  // Search queries put names in single quotes, so an unescaped quote would end the name after
  // "it". The two lookups below show that the full name is found and that the shortened one is
  // not.
  ASSERT_FALSE(drive.UploadObject(ctx, "it's", src, 1));
  EXPECT_TRUE(*drive.HasObject(ctx, "it's"));
  EXPECT_FALSE(*drive.HasObject(ctx, "it"));
  // The two escapes differ on purpose: in a query a space becomes "+", in a path it becomes "%20",
  // and a slash becomes "%2F" so that the name stays one path segment.
  EXPECT_EQ(QueryEscape("name = 'a b'"), "name+%3D+%27a+b%27");
  EXPECT_EQ(PathEscape("a b/c"), "a%20b%2Fc");
}

TEST_F(DriveAdapterTest, ManifestsRotateListInPagesAndReadTheNewest) {
  for (int s = 1; s <= 8; ++s) {
    StringByteSource src("m" + std::to_string(s));
    BackupManifestInfo staged;
    ASSERT_FALSE(drive.StageManifest(ctx, s, src, 2, staged));
    EXPECT_EQ(staged.Sequence, s);
    // The ID handed back by staging is the file's id in Drive, so the stored manifest can be read
    // with it directly.
    EXPECT_EQ(server.Data(staged.ID), "m" + std::to_string(s));
  }
  StringByteSource src9("m9");
  // Once the ninth manifest is saved, the listing holds the five highest sequences, 9 down to 5,
  // newest first; 1 to 4 no longer appear.
  ASSERT_FALSE(drive.SaveManifest(ctx, 9, src9, 2));
  std::vector<BackupManifestInfo> list;
  ASSERT_FALSE(drive.ListManifests(ctx, list));
  std::vector<int64_t> seqs;
  for (auto& m : list) seqs.push_back(m.Sequence);
  EXPECT_EQ(seqs, (std::vector<int64_t>{9, 8, 7, 6, 5}));
  EXPECT_EQ(list[0].Size, 2);

  // Five manifests at two to a page take three requests, each following the token of the page
  // before.
  server.page_size = 2;
  ASSERT_FALSE(drive.ListManifests(ctx, list));
  // The same vector is passed again. Five entries, not ten, show that a listing replaces what the
  // vector held.
  EXPECT_EQ(list.size(), 5u);
  auto pages = Calls("GET", "/drive/v3/files");
  // The last request is for a later page, so it must carry a page token. The token's value is the
  // server's choice, so the comparison stops there. The fields must name nextPageToken, since
  // Drive answers with just the fields asked for, and the later pages would go unseen.
  EXPECT_TRUE(pages.back().query.starts_with("fields=nextPageToken%2Cfiles%28id%2Cname%2Csize%2CcreatedTime%29&pageToken="))
      << pages.back().query;
  // The server now hands out the same token again and again. Following it would never end, so the
  // listing must fail instead.
  server.repeat_page_token = true;
  EXPECT_EQ(drive.ListManifests(ctx, list).Message(), "backup: repeated manifest page");
  server.repeat_page_token = false;

  auto latest = drive.GetLatestManifest(ctx);
  ASSERT_TRUE(latest.ok());
  EXPECT_EQ(latest->Sequence, 9);
  EXPECT_EQ(*ReadAllBytes(*latest->Stream), "m9");

  // Deleting what is not there counts as done: neither the unused sequence 42 nor an unknown file
  // id is an error. A delete can therefore be repeated without harm.
  ASSERT_FALSE(drive.DeleteManifest(ctx, 42));
  ASSERT_FALSE(drive.DeleteManifest(ctx, 9));
  ASSERT_FALSE(drive.DeleteManifestFile(ctx, "gone-already"));
  ASSERT_FALSE(drive.ListManifests(ctx, list));
  EXPECT_EQ(list.front().Sequence, 8);
}

TEST_F(DriveAdapterTest, StrayManifestFileListsAsZeroAndEmptyMeansNotFound) {
  EXPECT_TRUE(errors::Is(drive.GetLatestManifest(ctx).error(), ErrBackupManifestNotFound));
  std::string root = server.Find("Hollvane Backup");
  // The call above has already made the folders, though it found no manifest in them, so the stray
  // file can be put straight into the manifests folder.
  server.Add("notes.txt", server.Find("manifests", root), "stray");
  auto latest = drive.GetLatestManifest(ctx);
  ASSERT_TRUE(latest.ok());
  // The name "notes.txt" yields no sequence, so the file counts as 0, below the manifests numbered
  // from 1, and does not make the call fail.
  EXPECT_EQ(latest->Sequence, 0);
}

TEST_F(DriveAdapterTest, ObjectsListDownloadAndDelete) {
  // Seven objects at three to a page arrive as pages of 3, 3 and 1, so the count below holds only
  // if the later pages are followed.
  server.page_size = 3;
  for (int i = 0; i < 7; ++i) {
    StringByteSource src("o");
    ASSERT_FALSE(drive.UploadObject(ctx, "id" + std::to_string(i), src, 1));
  }
  std::vector<std::string> ids;
  ASSERT_FALSE(drive.ListObjects(ctx, ids));
  EXPECT_EQ(ids.size(), 7u);
  EXPECT_EQ(ids.front(), "id0");
  // A name that Drive does not hold is reported as a corrupted backup, unlike a failed request,
  // which keeps its status and text as in the next check.
  EXPECT_TRUE(errors::Is(drive.DownloadObject(ctx, "missing").error(), ErrBackupCorrupted));
  // This fault meets the request for the bytes. The lookup of the name before it still succeeds,
  // so the message speaks of the download.
  server.Fault("download", CannedReply(500, "boom"), testing::kInstantRetryAttempts);
  EXPECT_EQ(drive.DownloadObject(ctx, "id1").error().Message(), "backup: download failed (500): boom");
  server.Fault("search", CannedReply(500, "x"), testing::kInstantRetryAttempts);
  EXPECT_TRUE(drive.ListObjects(ctx, ids).Message().starts_with("backup: list objects failed (500)"));
  // "never" was not stored and is passed over; the other two are removed, which leaves five of
  // seven.
  ASSERT_FALSE(drive.DeleteObjects(ctx, {"id0", "id1", "never"}));
  ASSERT_FALSE(drive.ListObjects(ctx, ids));
  EXPECT_EQ(ids.size(), 5u);
}

TEST_F(DriveAdapterTest, ListingAnswersThatAreNotListingsAreErrorsAndNeverEndless) {
  StringByteSource src("o");
  // Folder lookups are searches too. If the folders were not cached here, they would take the
  // answers queued below in place of the listings.
  ASSERT_FALSE(drive.UploadObject(ctx, "id0", src, 1));  // the folders exist and are known
  // Each page holds one well-formed file, so in the cases built from it the token alone is what is
  // wrong.
  const auto page = [](const std::string& token) {
    return R"({"files": [{"name": "id1"}], "nextPageToken": ")" + token + "\"}";
  };
  struct Case {
    const char* name;
    std::vector<std::string> answers;  // the pages, in order
    // Just the beginning is compared, since the rest may name the kind of listing, as in "backup:
    // repeated manifest page".
    std::string error;                 // how the error of both listings begins
  };
  // The last case asks for more than a comparison with the previous token: after A and B, the
  // third page names A again, which differs from B. The adapter must remember each token it has
  // followed, or it would go round between the two without end.
  const Case cases[] = {
      {"not JSON", {"<html>busy</html>"}, "backup: google drive: malformed listing"},
      {"not an object", {R"(["id1"])"}, "backup: google drive: malformed listing"},
      {"files not a list", {R"({"files": {"name": "id1"}})"}, "backup: google drive: malformed listing"},
      {"a file's name a number", {R"({"files": [{"name": 1}]})"}, "backup: google drive: malformed listing"},
      {"a token of another type", {R"({"files": [], "nextPageToken": 2})"}, "backup: google drive: malformed listing"},
      {"the same token again", {page("A"), page("A")}, "backup: repeated "},
      {"two tokens taking turns", {page("A"), page("B"), page("A")}, "backup: repeated "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool manifests : {false, true}) {
      SCOPED_TRACE(manifests ? "manifests" : "objects");
      if (manifests) {
        std::vector<BackupManifestInfo> first;
        // This listing finds or makes the manifests folder before the count is taken and the
        // answers are queued, so that the listing under check is the one that receives them.
        ASSERT_FALSE(drive.ListManifests(ctx, first));  // the manifests folder is known
      }
      const size_t before = Calls("GET", "/drive/v3/files").size();
      for (const std::string& answer : c.answers) {
        // Queued with status 200, so the adapter meets a successful request with a bad body and
        // not a failed one.
        server.Fault("search", CannedReply(200, answer).ContentType("application/json"));
      }
      Error err;
      size_t listed = 0;
      if (manifests) {
        // Starts with one leftover entry, as ids does in the other branch. A listed count of 0
        // then shows that the failed call emptied the list, and did not just leave it alone.
        std::vector<BackupManifestInfo> list(1);
        err = drive.ListManifests(ctx, list);
        listed = list.size();
      } else {
        std::vector<std::string> ids{"stale"};
        err = drive.ListObjects(ctx, ids);
        listed = ids.size();
      }
      EXPECT_TRUE(err.Message().starts_with(c.error)) << err.Message();
      EXPECT_EQ(listed, 0u) << "a part of a listing is never taken for all of it";
      // As many requests as answers: a malformed answer is not asked for again, and a repeated
      // token is not followed.
      EXPECT_EQ(Calls("GET", "/drive/v3/files").size() - before, c.answers.size());
    }
  }
}

// A restore downloads objects one after another: each lookup and each
// streamed download must leave its connection for the next, or every
// object pays a new connection and the restore crawls.
TEST_F(DriveAdapterTest, ARunOfDownloadsKeepsItsConnections) {
  StringByteSource first("o0");
  ASSERT_FALSE(drive.UploadObject(ctx, "id0", first, 2));
  const std::string objects = server.Find("objects", server.Find("Hollvane Backup"));
  // The other eleven objects are put straight into the server, with contents that match their
  // number, so a download of the wrong file would show.
  for (int i = 1; i < 12; ++i) server.Add("id" + std::to_string(i), objects, "o" + std::to_string(i));
  const size_t before = server.http().RequestCount();
  for (int i = 0; i < 12; ++i) {
    // The source lives for one round of the loop, so each download has been read and released
    // before the next begins.
    Result<ClosableByteSource> got = drive.DownloadObject(ctx, "id" + std::to_string(i));
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*ReadAllBytes(**got), "o" + std::to_string(i));
  }
  std::vector<testing::RecordedRequest> seen = server.http().Requests();
  // Drops the requests of the setup, which may have used connections of their own.
  seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(before));
  // Twelve objects at two requests each: a search for the name, then the bytes of the file found.
  ASSERT_EQ(seen.size(), 24u);
  std::set<int> lookups, contents;
  // A new connection comes from another client port, so the number of different ports is the
  // number of connections. Searches have exactly this path, and the rest are downloads; each kind
  // is held to one connection of its own.
  for (const auto& r : seen) (r.path == "/drive/v3/files" ? lookups : contents).insert(r.remote_port);
  EXPECT_EQ(lookups.size(), 1u) << "lookups opened new connections";
  EXPECT_EQ(contents.size(), 1u) << "downloads opened new connections";
}

TEST_F(DriveAdapterTest, AccountEmailAndMissingToken) {
  auto email = drive.GetAccountEmail(ctx);
  ASSERT_TRUE(email.ok());
  EXPECT_EQ(*email, "family@gmail.test");
  // The address is also kept on the connection, not just returned.
  EXPECT_EQ(oauth->email, "family@gmail.test");
  EXPECT_EQ(Calls("GET", "/drive/v3/about").at(0).query, "fields=user(emailAddress)");
  // The kept address is removed so that it cannot stand in for the answer of the failing request
  // below.
  oauth->email.clear();
  server.Fault("about", CannedReply(500, "x"), testing::kInstantRetryAttempts);
  auto none = drive.GetAccountEmail(ctx);
  // Failing to learn the address is not an error: the call succeeds with an empty string, even
  // after all attempts have failed.
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, "");
  // An empty token means that no account is connected, which is reported as its own error and not
  // as a refused request.
  oauth->token.clear();
  EXPECT_TRUE(errors::Is(drive.HasObject(ctx, "a").error(), ErrBackupNotConnected));
}

TEST_F(DriveAdapterTest, ThrottledAndFailedRequestsOfEveryKindAreSentAgain) {
  // Every third request throttled, 403 of a rate limit and 429 in turn:
  // lookups, folders, uploads of both forms, chunks, listings, downloads
  // and deletes all complete.
  server.throttle_every = 3;
  // 5 MiB goes through a session in three chunks, while "small" fits in one multipart request, so
  // both upload forms meet the throttling.
  const std::string big = Data(5u << 20);
  for (const std::string& payload : {std::string("small"), big}) {
    StringByteSource src(payload);
    // Named by length: "small" becomes "o5" and the large payload "o5242880", the names used
    // further down.
    const std::string id = "o" + std::to_string(payload.size());
    Error up = drive.UploadObject(ctx, id, src, static_cast<int64_t>(payload.size()));
    ASSERT_FALSE(up) << up.Message();
    Result<ClosableByteSource> got = drive.DownloadObject(ctx, id);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*ReadAllBytes(**got), payload);
  }
  StringByteSource manifest("m1");
  ASSERT_FALSE(drive.SaveManifest(ctx, 1, manifest, 2));
  std::vector<std::string> ids;
  ASSERT_FALSE(drive.ListObjects(ctx, ids));
  EXPECT_EQ(ids.size(), 2u);
  ASSERT_FALSE(drive.DeleteObjects(ctx, {"o5"}));
  ASSERT_FALSE(drive.ListObjects(ctx, ids));
  EXPECT_EQ(ids, (std::vector<std::string>{"o5242880"}));
  // Makes sure that the throttling really took place; without it the checks above could pass with
  // no retry at all.
  EXPECT_GT(server.throttled, 5u);
  int copies = 0;
  for (const auto& f : server.files) copies += f.name == "o5242880";
  EXPECT_EQ(copies, 1) << "a chunk sent again made no second file";
}

TEST_F(DriveAdapterTest, WaitsGrowExponentiallyAndFollowRetryAfter) {
  auto many = std::make_shared<testing::ProviderWaits>();
  GoogleDriveStorageAdapter patient{oauth, HTTPAdapter(NewCurlHttpClient(http_settings::Storage())), server.URL(),
                                    testing::InstantRetry(many, 8)};
  // Seven throttled answers against eight attempts: the last attempt gets a real answer, and there
  // is one wait before each of the seven retries.
  server.Fault("search", testing::FakeDriveServer::Error(403, "rateLimitExceeded"), 7);
  ASSERT_TRUE(patient.HasObject(ctx, "a").ok());
  using std::chrono::seconds;
  // The wait doubles from one second: 1, 2, 4, 8, 16. The next would be 32 and is held to 30, as
  // is the one after it.
  EXPECT_EQ(many->All(), (std::vector<std::chrono::milliseconds>{seconds(1), seconds(2), seconds(4), seconds(8),
                                                                 seconds(16), seconds(30), seconds(30)}));
  // A Retry-After is the service's own word: waited out in full, minutes
  // included, in seconds or as an HTTP date; only the backoff is capped.
  many->waits.clear();
  // The four answers are used in the order they are queued: 5 seconds, 600 seconds, no Retry-After
  // at all, and last a date.
  server.Fault("search", CannedReply(429, "{}").RetryAfter("5"));
  server.Fault("search", CannedReply(503, "{}").RetryAfter("600"));
  server.Fault("search", testing::FakeDriveServer::Error(403, "userRateLimitExceeded"));
  const auto in_ten_minutes = std::chrono::system_clock::now() + std::chrono::minutes(10);
  std::array<char, 64> date{};
  const time_t at = std::chrono::system_clock::to_time_t(in_ten_minutes);
  struct tm tm{};
  // An HTTP date is written in GMT, hence gmtime_r and not the local time.
  std::strftime(date.data(), date.size(), "%a, %d %b %Y %H:%M:%S GMT", gmtime_r(&at, &tm));
  server.Fault("search", CannedReply(429, "{}").RetryAfter(date.data()));
  ASSERT_TRUE(patient.HasObject(ctx, "a").ok());
  std::vector<std::chrono::milliseconds> asked = many->All();
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0], seconds(5));
  EXPECT_EQ(asked[1], seconds(600));
  // With no Retry-After the backoff applies, and it has gone on counting during the asked waits:
  // this is the third wait, so it is 4 seconds and not 1.
  EXPECT_EQ(asked[2], seconds(4));
  // The date holds whole seconds and some time passes before the adapter reads it, so the wait
  // comes out a little under ten minutes. The lower bound leaves a slow run a full minute.
  EXPECT_GT(asked[3], std::chrono::minutes(9));
  EXPECT_LE(asked[3], std::chrono::minutes(10));

  // A wait past any a run can sit out is not waited, nor asked again
  // early: the request ends with the service's answer.
  many->waits.clear();
  const size_t sent = Calls("GET", "/drive/v3/files").size();
  // 86400 seconds is a whole day. The 600 seconds above were waited out; this is beyond what the
  // adapter accepts, so it returns the rate limit error without waiting.
  server.Fault("search", CannedReply(429, "{}").RetryAfter("86400"));
  Result<bool> later = patient.HasObject(ctx, "a");
  ASSERT_FALSE(later.ok());
  EXPECT_TRUE(errors::Is(later.error(), ErrBackupRateLimited)) << later.error().Message();
  EXPECT_TRUE(many->All().empty());
  EXPECT_EQ(Calls("GET", "/drive/v3/files").size(), sent + 1);

  // The jitter spreads a wait over its upper half.
  ProviderRetry spread = testing::InstantRetry(nullptr, 8, 0.0);
  // Delay counts from zero, so 2 is the third wait, 4 seconds in full. Half of it is fixed and the
  // jitter scales the other half: 0.0 gives 2000 ms, and 0.5 gives 2000 + 0.5 * 2000 = 3000 ms.
  EXPECT_EQ(spread.Delay(2, HttpHeader()), std::chrono::milliseconds(2000));
  spread.Jitter = [] { return 0.5; };
  EXPECT_EQ(spread.Delay(2, HttpHeader()), std::chrono::milliseconds(3000));

  // A daily limit outlasts any backoff: it fails at once, in its own words.
  server.Fault("search", testing::FakeDriveServer::Error(403, "dailyLimitExceeded"));
  // The answer is queued once, so a second attempt would have succeeded. The failure shows that
  // there was none.
  Result<bool> daily = patient.HasObject(ctx, "a");
  ASSERT_FALSE(daily.ok());
  EXPECT_TRUE(errors::Is(daily.error(), ErrBackupProviderRefused)) << daily.error().Message();
}

TEST_F(DriveAdapterTest, ALongAskedWaitEndsWithTheContext) {
  // The program's own sleep, not the tests' instant one: ten minutes
  // asked, cut short by a cancel once the wait has begun. The deadline
  // only bounds a wait that no cancel ends.
  std::promise<std::chrono::milliseconds> began;
  ProviderRetry real;
  // Two attempts allow at most one wait. The promise depends on it, since setting its value a
  // second time would throw.
  real.Attempts = 2;
  real.Wait = [&](const Context& c, std::chrono::milliseconds d) {
    // Announced before the sleep starts, so the test can cancel without guessing how long the
    // first request takes.
    began.set_value(d);
    return c.SleepFor(d);
  };
  GoogleDriveStorageAdapter waiting{oauth, HTTPAdapter(NewCurlHttpClient(http_settings::Storage())), server.URL(),
                                    real};
  server.Fault("search", CannedReply(429, "{}").RetryAfter("600"));
  // Also keeps a failed check from hanging: the future from std::async waits in its destructor for
  // the call to end, and this deadline ends the ten-minute sleep after 20 seconds.
  auto [bounded, stop] = ctx.WithTimeout(std::chrono::seconds(20));
  auto [run, cancel] = bounded.WithCancel();
  // The call blocks in its wait, so it runs on another thread while this one cancels it. run is a
  // structured binding and gets a copy of its own in the lambda; the copy still follows the same
  // cancel.
  std::future<Result<bool>> has = std::async(std::launch::async, [&, run = run] { return waiting.HasObject(run, "a"); });
  std::future<std::chrono::milliseconds> waiting_for = began.get_future();
  ASSERT_EQ(waiting_for.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(waiting_for.get(), std::chrono::minutes(10));
  cancel();
  // Waits for the call to return, so the result and the request count below are final.
  Result<bool> got = has.get();
  stop();
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(errors::Is(got.error(), context_errors::ErrCanceled)) << got.error().Message();
  // The one request that was answered with 429: the cancel ends the call, and no second attempt
  // follows it.
  EXPECT_EQ(server.http().RequestCount(), 1u);
}

TEST_F(DriveAdapterTest, ABrokenExchangeIsSentAgainUnlessItWouldLeaveASecondFile) {
  // A session start and a delete do the same however often Drive carries
  // them out; a multipart upload or a folder's creation would leave a
  // second file or folder, and fails with the broken exchange instead.
  StringByteSource first("one");
  // It also leaves the file that the delete further down removes.
  ASSERT_FALSE(drive.UploadObject(ctx, "first", first, 3));  // the folders, made and cached
  server.Fault("init", CannedReply::Broken());
  const std::string big = Data(GoogleDriveStorageAdapter::kMultipartLimit + 10);
  StringByteSource resumable(big);
  Error up = drive.UploadObject(ctx, "big", resumable, static_cast<int64_t>(big.size()));
  ASSERT_FALSE(up) << up.Message();
  EXPECT_EQ(server.Data(server.Find("big")), big);
  server.Fault("delete", CannedReply::Broken());
  ASSERT_FALSE(drive.DeleteObjects(ctx, {"first"}));
  EXPECT_TRUE(server.Find("first").empty());
  // One wait for the session start and one for the delete: each was broken once and sent again
  // once.
  EXPECT_EQ(waits->All().size(), 2u);

  server.Fault("multipart", CannedReply::Broken());
  const size_t multiparts = Calls("POST", "/upload/drive/v3/files").size();
  StringByteSource small("two");
  Error once = drive.UploadObject(ctx, "small", small, 3);
  // The transport error is still found inside the returned one, so a caller can tell a broken
  // exchange from an answer by Drive.
  EXPECT_NE(errors::As<HttpTransportError>(once), nullptr) << once.Message();
  // One request more and no repeat: after a broken exchange nobody knows whether Drive stored the
  // file, and sending it again could store it twice.
  EXPECT_EQ(Calls("POST", "/upload/drive/v3/files").size(), multiparts + 1);

  GoogleDriveStorageAdapter fresh{oauth, HTTPAdapter(NewCurlHttpClient(http_settings::Storage())), server.URL(),
                                  testing::InstantRetry()};
  server.Fault("create", CannedReply::Broken());
  {
    // Emptied so that the new instance finds no folders and has to create the root, which is the
    // request that breaks.
    std::lock_guard l(server.mu);
    server.files.clear();
  }
  StringByteSource third("three");
  Error made = fresh.UploadObject(ctx, "third", third, 5);
  EXPECT_NE(errors::As<HttpTransportError>(made), nullptr) << made.Message();
  EXPECT_EQ(Calls("POST", "/drive/v3/files").size(), 3u) << "two folders before, one now";
}

TEST_F(DriveAdapterTest, ResumableUploadsGoOnFromWhatTheSessionStored) {
  const size_t mib = 1u << 20;
  const std::string data = Data(5 * mib);
  // The first chunk fails before anything is stored, then stores only
  // 1 MiB of its 2: the session is asked, and the upload goes on from
  // what it holds.
  {
    std::lock_guard l(server.mu);
    // One entry for one chunk: the first chunk the session accepts is cut to 1 MiB, and later ones
    // are stored whole.
    server.chunk_store_limits = {mib};
  }
  server.Fault("chunk", CannedReply(503, "{}"));  // before anything of chunk 1 is stored
  StringByteSource src(data);
  ASSERT_FALSE(drive.UploadObject(ctx, "resumed", src, static_cast<int64_t>(data.size())));
  EXPECT_EQ(server.Data(server.Find("resumed")), data);
  std::vector<std::string> ranges;
  for (const auto& c : Calls("PUT", "/upload/session/")) ranges.push_back(c.Header("Content-Range"));
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes 0-2097151/5242880", "bytes */5242880",
                                              "bytes 0-2097151/5242880", "bytes 1048576-2097151/5242880",
                                              "bytes 2097152-4194303/5242880", "bytes 4194304-5242879/5242880"}));

  {
    std::lock_guard l(server.mu);
    // Here the chunk is stored and its answer is the failure, so sending the chunk again would
    // repeat bytes that the session already has.
    server.chunks_stored_then_failed = 1;
  }
  const size_t before = Calls("PUT", "/upload/session/").size();
  StringByteSource again(data);
  ASSERT_FALSE(drive.UploadObject(ctx, "lost-answer", again, -1));
  EXPECT_EQ(server.Data(server.Find("lost-answer")), data);
  auto chunks = Calls("PUT", "/upload/session/");
  ranges.clear();
  for (size_t i = before; i < chunks.size(); ++i) ranges.push_back(chunks[i].Header("Content-Range"));
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes 0-2097151/*", "bytes */*", "bytes 2097152-4194303/*",
                                              "bytes 4194304-5242879/5242880"}));
}

TEST_F(DriveAdapterTest, AnExpiredTokenIsRenewedOnceAndTheRequestSentAgain) {
  StringByteSource first("one");
  ASSERT_FALSE(drive.UploadObject(ctx, "a", first, 3));
  {
    std::lock_guard l(server.mu);
    server.expire_token_after = 1;
  }
  // What the fake connection hands out at the next renewal; the server must accept it for the
  // upload below to succeed.
  oauth->renewed_token = "drive-token-renewed";
  // The first lookup expires the token; the upload's request meets it.
  StringByteSource second("two");
  ASSERT_FALSE(drive.UploadObject(ctx, "b", second, 3));
  EXPECT_EQ(oauth->renewals, 1);
  EXPECT_EQ(server.Data(server.Find("b")), "two");

  // A refused token that no renewal replaces is the credentials failure,
  // and is not renewed again and again.
  {
    std::lock_guard l(server.mu);
    // The server now expects a token that the connection cannot supply, so a renewal brings back
    // one that is refused as well.
    server.token = "revoked-elsewhere";
  }
  Result<bool> refused = drive.HasObject(ctx, "a");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(errors::Is(refused.error(), ErrBackupUnauthorized));
  // One renewal from the upload above and one for this call. A loop of renewals would push the
  // count higher.
  EXPECT_EQ(oauth->renewals, 2);
}

TEST_F(DriveAdapterTest, DuplicateFoldersResolveToTheOldestOnEveryComputer) {
  // Two first backups at once left two layouts; the older holds the data.
  const std::string newer = server.Add("Hollvane Backup", "", "", "application/vnd.google-apps.folder",
                                       "2026-03-01T00:00:00Z");
  // Added after the newer one, so the order of adding is the reverse of the order by age, and
  // taking the first one added would pick the wrong root.
  const std::string older = server.Add("Hollvane Backup", "", "", "application/vnd.google-apps.folder",
                                       "2026-02-01T00:00:00Z");
  // The newer root has an objects folder of its own, but an empty one. Choosing that root would
  // raise no error; it would just report "kept" as absent.
  server.Add("objects", newer, "", "application/vnd.google-apps.folder", "2026-03-01T00:00:01Z");
  const std::string old_objects =
      server.Add("objects", older, "", "application/vnd.google-apps.folder", "2026-02-01T00:00:01Z");
  // The same doubling one level down: this objects folder is younger than old_objects and is
  // empty, so the rule of the oldest must hold for subfolders too.
  server.Add("objects", older, "", "application/vnd.google-apps.folder", "2026-02-05T00:00:01Z");
  server.Add("kept", old_objects, "payload");
  EXPECT_TRUE(*drive.HasObject(ctx, "kept"));
  auto searches = Calls("GET", "/drive/v3/files");
  ASSERT_FALSE(searches.empty());
  // The search itself asks for the order by creation time, oldest first, so each computer settles
  // on the same folder.
  EXPECT_NE(searches[0].query.find("orderBy=createdTime"), std::string::npos) << searches[0].query;
}

TEST_F(DriveAdapterTest, TwoFirstBackupsAtOnceWriteIntoTheOldestFolder) {
  // Another computer made its "Hollvane Backup" a moment before; Drive's
  // search does not list it yet, so this computer makes one of its own,
  // the newer.
  const std::string kFolder = "application/vnd.google-apps.folder";
  std::string theirs;
  {
    std::lock_guard l(server.mu);
    server.search_lag = 1;
  }
  theirs = server.Add("Hollvane Backup", "", "", kFolder);
  StringByteSource object("sealed");
  ASSERT_FALSE(drive.UploadObject(ctx, "first", object, 6));
  StringByteSource manifest("snapshot");
  ASSERT_FALSE(drive.SaveManifest(ctx, 1, manifest, 8));

  // It made one, saw the older one once the search caught up, and wrote
  // everything there; its own is gone and holds nothing.
  EXPECT_EQ(Calls("POST", "/drive/v3/files").size(), 3u) << "its root, then objects and manifests";
  std::vector<std::string> roots;
  std::set<std::string> parents;
  {
    std::lock_guard l(server.mu);
    for (const auto& f : server.files) {
      if (f.name == "Hollvane Backup") roots.push_back(f.id);
      // Collects each folder that anything lies in, so a file left in the root that was given up
      // would add one more id to the set.
      parents.insert(f.parent);
    }
  }
  EXPECT_EQ(roots, std::vector<std::string>{theirs});
  const std::string objects = server.Find("objects", theirs), manifests = server.Find("manifests", theirs);
  ASSERT_FALSE(objects.empty());
  ASSERT_FALSE(manifests.empty());
  EXPECT_EQ(server.Data(server.Find("first", objects)), "sealed");
  // The empty parent belongs to the root itself, theirs holds the two folders, and these hold the
  // object and the manifest.
  EXPECT_EQ(parents, (std::set<std::string>{"", theirs, objects, manifests}));

  // The other computer, and this one started again, find both.
  GoogleDriveStorageAdapter other{oauth, HTTPAdapter(NewCurlHttpClient(http_settings::Storage())), server.URL(),
                                  testing::InstantRetry()};
  std::vector<std::string> ids;
  ASSERT_FALSE(other.ListObjects(ctx, ids));
  EXPECT_EQ(ids, std::vector<std::string>{"first"});
  std::vector<BackupManifestInfo> listed;
  ASSERT_FALSE(other.ListManifests(ctx, listed));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].Sequence, 1);

  // The other side of the race: both searched and found nothing, then both
  // made one, and this computer's is the older. It keeps its own, though
  // the answer to its create named no time.
  testing::FakeDriveServer race;
  std::atomic<bool> made{false};
  // Replaces the server's own create handler in order to fix the order of the race: this
  // computer's folder is added first and the other one right after it, when the adapter's search
  // has already come back empty.
  race.http().Handle("POST", "/drive/v3/files", [&](const httplib::Request& req, httplib::Response& res) {
    json body = json::parse(req.body);
    const std::string parent = body.contains("parents") ? body["parents"][0].get<std::string>() : "";
    const std::string id = race.Add(body["name"], parent, "", kFolder);
    // exchange returns the earlier value, so the second root is added at the first creation, the
    // root's, and not again when the objects folder is made.
    if (!made.exchange(true)) race.Add("Hollvane Backup", "", "", kFolder);  // the other computer's
    // The reply leaves out the creation time, so the adapter cannot learn from it which root is
    // older.
    testing::ReplyJson(res, 200, {{"id", id}, {"name", body["name"]}});
  });
  GoogleDriveStorageAdapter first{oauth, HTTPAdapter(NewCurlHttpClient(http_settings::Storage())), race.URL(),
                                  testing::InstantRetry()};
  StringByteSource again("sealed");
  ASSERT_FALSE(first.UploadObject(ctx, "first", again, 6));
  roots.clear();
  {
    std::lock_guard l(race.mu);
    for (const auto& f : race.files)
      if (f.name == "Hollvane Backup") roots.push_back(f.id);
  }
  // roots[0] was added first and is this computer's. An adapter gives up its own root when that is
  // the newer one, and leaves another computer's root alone.
  ASSERT_EQ(roots.size(), 2u) << "the newer one is the other computer's to give up";
  EXPECT_EQ(race.Data(race.Find("first", race.Find("objects", roots[0]))), "sealed");
  EXPECT_TRUE(race.Find("objects", roots[1]).empty());
}

TEST_F(DriveAdapterTest, TheClientABackupWasMadeWithIsRecordedAndAnotherOneRefused) {
  std::mutex mu;
  std::string current = "client-A", recorded;
  int records = 0;
  // Builds the callbacks over the locals above by reference, so adapters made one after another
  // share one record, as a restarted program would share its saved settings. The locals are
  // declared before the adapters and so outlive them.
  auto record = [&] {
    DriveClientRecord r;
    r.Current = [&] {
      std::lock_guard l(mu);
      return current;
    };
    r.Recorded = [&](const Context&) -> Result<std::string> {
      std::lock_guard l(mu);
      return recorded;
    };
    r.Record = [&](const Context&, const std::string& id) {
      std::lock_guard l(mu);
      recorded = id;
      ++records;
      // An empty Error means that the record was stored.
      return Error();
    };
    return r;
  };
  auto adapter = [&] {
    // The adapter is built directly in the caller's variable, so it need not be copied or moved.
    return GoogleDriveStorageAdapter{oauth, HTTPAdapter(NewCurlHttpClient(http_settings::Storage())), server.URL(),
                                     testing::InstantRetry(), record()};
  };
  GoogleDriveStorageAdapter first = adapter();
  StringByteSource src("one");
  ASSERT_FALSE(first.UploadObject(ctx, "a", src, 3));
  EXPECT_EQ(recorded, "client-A");
  // Recorded once, although the upload makes both the root and the objects folder.
  EXPECT_EQ(records, 1);

  // The program starts again with another client: nothing is made, every
  // operation names the cause.
  current = "client-B";
  const size_t files = server.files.size();
  GoogleDriveStorageAdapter second = adapter();
  StringByteSource other("two");
  Error up = second.UploadObject(ctx, "b", other, 3);
  // The record says "client-A" and the client in use is "client-B", so the upload stops before it
  // makes a folder or a file. The listing below is refused in the same way, though it would only
  // read.
  EXPECT_TRUE(errors::Is(up, ErrGoogleClientChanged)) << up.Message();
  std::vector<BackupManifestInfo> list;
  EXPECT_TRUE(errors::Is(second.ListManifests(ctx, list), ErrGoogleClientChanged));
  EXPECT_EQ(server.files.size(), files);
  // The refusal leaves the record alone. Overwriting it would let the next call pass with the
  // wrong client.
  EXPECT_EQ(recorded, "client-A");

  // Once the record is cleared (Google Drive disconnected), the client in
  // use is recorded with the next backup.
  recorded.clear();
  // With the record empty there is nothing to compare against, so the upload goes ahead and
  // "client-B" is stored, even though the folders already exist.
  GoogleDriveStorageAdapter third = adapter();
  StringByteSource again("two");
  ASSERT_FALSE(third.UploadObject(ctx, "b", again, 3));
  EXPECT_EQ(recorded, "client-B");
}

}  // namespace
}  // namespace hollvane::adapters
