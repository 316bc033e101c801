/*
 * Drives the Dropbox adapter through a real curl client against a local fake server, and checks
 * both what the server ends up holding and which requests it received. A test sets up the fake's
 * files, folders and token, queues faulty answers for a route, calls the adapter, and then
 * compares stored bytes, recorded paths, arguments and delays. Faults queued for a route are used
 * up by later requests to it, so their number and the order of the steps matter. The fake OAuth
 * connection supplies the token and the shared list of waits shows what the retry policy asked
 * for. One test at the side needs no server: it checks manifest file names and the reading of
 * Retry-After.
 */
#include "core/data/adapters/storage/dropbox_storage_adapter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

#include "core/data/adapters/http/curl_http_client.h"
#include "core/data/adapters/storage/manifest_names.h"
#include "core/data/adapters/storage/payload_spool.h"
#include "core/data/adapters/storage/storage_http.h"
#include "core/data/consts/errors.h"
#include "testing/fake_dropbox_server.h"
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

// A source that cannot be rewound, of a known content.
class DropboxOnceSource final : public ByteSource {
 public:
  // Read is the one operation passed on, and the base is ByteSource rather than
  // RewindableByteSource. Whatever else inner_ can do is therefore out of the adapter's reach, and
  // a repeated upload has to come from the adapter's own copy or from a session.
  explicit DropboxOnceSource(std::string d) : inner_(std::move(d)) {}
  Result<size_t> Read(std::span<uint8_t> out) override { return inner_.Read(out); }
 private:
  StringByteSource inner_;
};

// googletest builds a new fixture for each test, so the recorded requests, the waits and the
// adapter's knowledge of its folders start empty every time. The order of the members matters:
// dropbox is initialised from server, oauth and waits, so it must stay below them, and it is
// destroyed before them.
struct DropboxAdapterTest : ::testing::Test {
  testing::FakeDropboxServer server;
  std::shared_ptr<testing::FakeOAuthConnection> oauth = std::make_shared<testing::FakeOAuthConnection>("dbx-token");
  // Shared with the retry policy handed to the adapter, which notes here the delays chosen between
  // attempts. Tests compare the list itself, so an unexpected retry anywhere in the test shows up
  // as an extra entry.
  std::shared_ptr<testing::ProviderWaits> waits = std::make_shared<testing::ProviderWaits>();
  // Both endpoints point at the one fake server, so RPC calls and content transfers land in the
  // same record of requests and are told apart by path alone.
  DropboxStorageAdapter dropbox{oauth, HTTPAdapter(NewCurlHttpClient(http_settings::Storage())),
                                DropboxEndpoints{server.URL(), server.URL()}, testing::InstantRetry(waits)};
  Context ctx = Context::Background();

  // Returns copies of every request to this path since the test began, failed attempts and resends
  // included. Tests with several cases therefore take a count beforehand and compare the
  // difference, or look at the last entry.
  std::vector<testing::RecordedRequest> Calls(const std::string& path) {
    std::vector<testing::RecordedRequest> out;
    for (auto& r : server.http().Requests())
      if (r.path == path) out.push_back(r);
    return out;
  }
  // The declared size is separate from the data so that a test can pass -1 for an unknown length,
  // or a size that does not match. Each call reads from a new source, so the same data can be
  // uploaded twice. An Error converts to true when it holds a failure: ASSERT_FALSE around this
  // call means the upload succeeded.
  Error Upload(const std::string& id, const std::string& data, int64_t size) {
    StringByteSource src(data);
    return dropbox.UploadObject(ctx, id, src, size);
  }
};

TEST_F(DropboxAdapterTest, UploadMakesFoldersAndSendsTheDocumentedRequest) {
  ASSERT_FALSE(Upload("abc", "sealed bytes", 12));
  EXPECT_EQ(server.Get("/objects/abc"), "sealed bytes");
  auto up = Calls("/2/files/upload");
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].Header("Authorization"), "Bearer dbx-token");
  EXPECT_EQ(up[0].Header("Content-Type"), "application/octet-stream");
  // The whole parsed object is compared, so an argument added to the request fails this as surely
  // as a missing one, while the order of the keys plays no part.
  EXPECT_EQ(json::parse(up[0].Header("Dropbox-API-Arg")),
            json({{"path", "/objects/abc"}, {"mode", "add"}, {"autorename", false}, {"mute", true},
                  {"strict_conflict", true}}));
  // One object upload makes both folders, first the one for objects and then the one for
  // manifests, although no manifest is involved yet.
  auto folders = Calls("/2/files/create_folder_v2");
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(json::parse(folders[0].body), json({{"path", "/objects"}, {"autorename", false}}));
  EXPECT_EQ(json::parse(folders[1].body)["path"], "/manifests");
  EXPECT_EQ(folders[0].Header("Content-Type"), "application/json");

  // Existing: mode "add" makes the upload itself the check, refused by
  // Dropbox's conflict; nothing is looked up first, nothing replaced.
  EXPECT_TRUE(errors::Is(Upload("abc", "other", 5), ErrBackupObjectExists));
  // The second request shows that the refusal came from the server and not from something the
  // adapter remembered about the first upload.
  EXPECT_EQ(Calls("/2/files/upload").size(), 2u);
  EXPECT_TRUE(Calls("/2/files/get_metadata").empty());
  EXPECT_EQ(server.Get("/objects/abc"), "sealed bytes");
  // The folders were made once: a later upload is its one request.
  ASSERT_FALSE(Upload("def", "more", 4));
  EXPECT_EQ(Calls("/2/files/create_folder_v2").size(), 2u);
}

TEST_F(DropboxAdapterTest, FoldersAreMadeOnceAndAgainAfterTheyWentMissing) {
  ASSERT_FALSE(Upload("a", "x", 1));
  ASSERT_EQ(Calls("/2/files/create_folder_v2").size(), 2u);
  // Changes the server's state directly, under its lock, so the adapter gets no hint and still
  // believes the folder exists. The files go with the folder, as they would on Dropbox.
  auto remove_objects_folder = [&] {
    std::lock_guard l(server.mu);
    server.folders.erase("/objects");
    std::erase_if(server.files, [](const auto& e) { return e.first.starts_with("/objects/"); });
  };

  // A listing that finds the folder gone: the next upload makes it again.
  remove_objects_folder();
  std::vector<std::string> ids{"stale"};
  ASSERT_FALSE(dropbox.ListObjects(ctx, ids));
  EXPECT_TRUE(ids.empty());
  ASSERT_FALSE(Upload("b", "y", 1));
  auto folders = Calls("/2/files/create_folder_v2");
  // Two requests from the first upload and one more now. The manifests folder is not made again,
  // because what is known about each folder is kept separately.
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(json::parse(folders.back().body)["path"], "/objects");
  EXPECT_EQ(server.Get("/objects/b"), "y");

  // Gone with nobody looking: that upload fails, and the next one makes it.
  remove_objects_folder();
  // The adapter trusts its knowledge and sends the upload without making the folder. The 409 makes
  // it forget the folder but is not repaired within the same call, so the caller sees the error
  // once. The next upload makes the folder, which brings the count to 2 + 1 + 1 = 4.
  EXPECT_TRUE(Upload("c", "z", 1).Message().starts_with("backup: dropbox upload failed (409)"));
  ASSERT_FALSE(Upload("c", "z", 1));
  EXPECT_EQ(Calls("/2/files/create_folder_v2").size(), 4u);
  EXPECT_EQ(server.Get("/objects/c"), "z");

  // The manifests folder likewise, for a new snapshot.
  {
    std::lock_guard l(server.mu);
    server.folders.erase("/manifests");
  }
  StringByteSource manifest("m");
  BackupManifestInfo staged;
  EXPECT_TRUE(dropbox.StageManifest(ctx, 1, manifest, 1, staged));
  StringByteSource again("m");
  ASSERT_FALSE(dropbox.StageManifest(ctx, 1, again, 1, staged));
  EXPECT_EQ(server.Get(staged.ID), "m");
}

// The start request carries the first chunk, full chunks after it are appended, and the finish
// carries the short remainder. For 10 MiB that is 4 MiB in the start, 4 MiB appended at offset 4
// MiB, and 2 MiB in the finish at offset 8 MiB. With 8 MiB the end shows only after a full chunk,
// so the finish has an empty body at 8 MiB. A single MiB fits in the start, leaving no append and
// an empty finish at 1 MiB.
TEST_F(DropboxAdapterTest, SessionUploadsChunkAtTheDocumentedOffsets) {
  struct Case {
    size_t bytes;
    std::vector<uint64_t> append_offsets;
    uint64_t finish_offset;
    size_t finish_body;
  };
  const size_t mib = 1u << 20;
  for (const Case& c : {Case{10 * mib, {4 * mib}, 8 * mib, 2 * mib}, Case{8 * mib, {4 * mib}, 8 * mib, 0},
                        Case{mib, {}, mib, 0}}) {
    SCOPED_TRACE(c.bytes);
    size_t appends_before = Calls("/2/files/upload_session/append_v2").size();
    size_t finishes_before = Calls("/2/files/upload_session/finish").size();
    std::string data(c.bytes, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    std::string id = "s" + std::to_string(c.bytes);
    // Size -1 means an unknown length, which selects the session form even for the 1 MiB case that
    // would easily fit in one request.
    ASSERT_FALSE(Upload(id, data, -1));
    EXPECT_EQ(server.Get("/objects/" + id), data);
    auto appends = Calls("/2/files/upload_session/append_v2");
    ASSERT_EQ(appends.size() - appends_before, c.append_offsets.size());
    for (size_t i = 0; i < c.append_offsets.size(); ++i)
      EXPECT_EQ(json::parse(appends[appends_before + i].Header("Dropbox-API-Arg"))["cursor"]["offset"],
                c.append_offsets[i]);
    auto finishes = Calls("/2/files/upload_session/finish");
    ASSERT_EQ(finishes.size(), finishes_before + 1);
    json fin = json::parse(finishes.back().Header("Dropbox-API-Arg"));
    EXPECT_EQ(fin["cursor"]["offset"], c.finish_offset);
    EXPECT_EQ(fin["commit"]["mode"], "add");
    EXPECT_EQ(finishes.back().body.size(), c.finish_body);
  }
  // An empty source in the session form is one plain empty upload.
  size_t starts = Calls("/2/files/upload_session/start").size();
  ASSERT_FALSE(Upload("empty", "", -1));
  EXPECT_TRUE(server.Has("/objects/empty"));
  EXPECT_EQ(Calls("/2/files/upload_session/start").size(), starts);
}

TEST_F(DropboxAdapterTest, UploadFormFollowsTheSizeLimit) {
  // The size decides the form; the fake checks nothing of the length here,
  // so a short body with a declared size above the limit is enough to see
  // a session chosen.
  // Below Dropbox's "150 MB" in either unit.
  EXPECT_EQ(static_cast<uint64_t>(DropboxStorageAdapter::kSingleUploadLimit), 134'217'728u);
  // One byte above the limit, 134,217,729, is declared for a body of three bytes. The choice rests
  // on the declared size, so no large buffer is needed to reach the session branch.
  ASSERT_FALSE(Upload("big", "abc", DropboxStorageAdapter::kSingleUploadLimit + 1));
  EXPECT_EQ(Calls("/2/files/upload_session/start").size(), 1u);
  EXPECT_EQ(Calls("/2/files/upload").size(), 0u);
}

TEST_F(DropboxAdapterTest, ThrottledAndFailedRequestsAreSentAgainFromAnySource) {
  // A spool file rewinds; the backup's pipe cannot, and is kept in memory.
  StringByteSource raw("spooled");
  auto spool = PayloadSpool::Create(ctx, raw);
  ASSERT_TRUE(spool.ok());
  auto reader = (*spool)->Open();
  server.Fault("/2/files/upload", testing::FakeDropboxServer::TooManyRequests("3"));
  ASSERT_FALSE(dropbox.UploadObject(ctx, "r", **reader, 7));
  EXPECT_EQ(server.Get("/objects/r"), "spooled");
  // Exactly one wait, of the three seconds the server named. The equality also shows that making
  // the folders before the upload needed no retry.
  EXPECT_EQ(waits->All(), (std::vector<std::chrono::milliseconds>{std::chrono::seconds(3)}));

  struct Case {
    const char* name;
    CannedReply reply;
  };
  int n = 0;
  for (const Case& c : {Case{"429", testing::FakeDropboxServer::TooManyRequests()},
                        Case{"write contention", testing::FakeDropboxServer::TooManyWrites()},
                        Case{"500", CannedReply(500, "oops")}, Case{"503", CannedReply(503, "busy")}}) {
    SCOPED_TRACE(c.name);
    const std::string id = "o" + std::to_string(++n);
    // The fault takes up every attempt but the last, so the upload passes only if the adapter uses
    // its full allowance and can still send the body from a source that was already read to its
    // end.
    server.Fault("/2/files/upload", c.reply, testing::kInstantRetryAttempts - 1);
    DropboxOnceSource once("abc");
    ASSERT_FALSE(dropbox.UploadObject(ctx, id, once, 3));
    EXPECT_EQ(server.Get("/objects/" + id), "abc");
  }

  // Attempts spent: the cause keeps its own error, never a full storage.
  struct Spent {
    CannedReply reply;
    Error is;
    std::string want;
  };
  // An empty text means the message is not compared, just the kind of error. Both the 429 and the
  // write contention, which arrives as a 409, have to end as rate limiting, while a 500 means that
  // the provider is unavailable.
  for (const Spent& c : {Spent{CannedReply(429, "slow down"), ErrBackupRateLimited,
                               "backup: dropbox rate limited (429): slow down"},
                         Spent{testing::FakeDropboxServer::TooManyWrites(), ErrBackupRateLimited, ""},
                         Spent{CannedReply(500, "oops"), ErrBackupProviderUnavailable,
                               "backup: dropbox upload failed (500): oops"}}) {
    SCOPED_TRACE(c.reply.status);
    // As many faults as attempts: the upload fails, and none is left in the queue to disturb the
    // next case.
    server.Fault("/2/files/upload", c.reply, testing::kInstantRetryAttempts);
    Error err = Upload("spent" + std::to_string(++n), "x", 1);
    EXPECT_TRUE(errors::Is(err, c.is)) << err.Message();
    EXPECT_FALSE(errors::Is(err, ErrBackupQuotaExceeded));
    if (!c.want.empty()) {
      EXPECT_EQ(err.Message(), c.want);
    }
  }
  // The status is 409 again, as for write contention, so the error summary has to tell them apart.
  // A single fault is enough because a full storage is not tried again; a second attempt would
  // succeed and the expectation would fail.
  server.Fault("/2/files/upload", CannedReply(409, R"({"error_summary": "path/insufficient_space/.."})"));
  EXPECT_TRUE(errors::Is(Upload("full", "x", 1), ErrBackupQuotaExceeded));

  // Folder requests, from an adapter that has not made them yet.
  DropboxStorageAdapter fresh{oauth, HTTPAdapter(NewCurlHttpClient(http_settings::Storage())),
                              DropboxEndpoints{server.URL(), server.URL()}, testing::InstantRetry()};
  auto upload_fresh = [&](const std::string& id) {
    StringByteSource src("x");
    return fresh.UploadObject(ctx, id, src, 1);
  };
  // Making the folder uses up all its attempts, so the object is not uploaded and the message
  // names create_folder. The folder stays unknown to this adapter, which is why the next upload
  // asks for it again and meets the second fault.
  server.Fault("/2/files/create_folder_v2", CannedReply(429, "busy").RetryAfter("0"), testing::kInstantRetryAttempts);
  Error busy = upload_fresh("g");
  EXPECT_EQ(busy.Message(), "backup: dropbox create_folder failed (429): busy");
  EXPECT_TRUE(errors::Is(busy, ErrBackupRateLimited));
  // A file occupies the folder's path. That conflict must not be mistaken for a folder that
  // already exists, or later uploads would go to a place that cannot hold them.
  server.Fault("/2/files/create_folder_v2", CannedReply(409, R"({"error_summary":"path/conflict/file/"})"));
  EXPECT_TRUE(upload_fresh("h").Message().starts_with("backup: dropbox create_folder failed (409)"));
}

TEST_F(DropboxAdapterTest, ListingsPageAndTreatAFailedLaterPageAsAnError) {
  // The list starts with a stale entry here and in the tests below because ListObjects has to
  // replace what the caller passes in, not add to it.
  EXPECT_TRUE([&] {
    std::vector<std::string> ids{"stale"};
    return !dropbox.ListObjects(ctx, ids) && ids.empty();  // no folder yet: empty
  }());
  // Five objects in pages of two arrive as 2, 2 and 1: one list_folder request and two
  // continuations. The limit of 2000 in the request is what the adapter asks for; the fake cuts
  // its pages shorter.
  server.page_size = 2;
  for (int i = 0; i < 5; ++i) server.Put("/objects/o" + std::to_string(i), "x");
  std::vector<std::string> ids;
  ASSERT_FALSE(dropbox.ListObjects(ctx, ids));
  EXPECT_EQ(ids, (std::vector<std::string>{"o0", "o1", "o2", "o3", "o4"}));
  EXPECT_EQ(json::parse(Calls("/2/files/list_folder").back().body),
            json({{"path", "/objects"}, {"recursive", false}, {"limit", 2000}}));
  EXPECT_EQ(Calls("/2/files/list_folder/continue").size(), 2u);

  // The first page still arrives and the continuation is refused. The names already received are
  // dropped, since a caller who took them for the full listing would believe the other objects
  // were gone.
  server.expire_cursors = true;
  Error err = dropbox.ListObjects(ctx, ids);
  EXPECT_TRUE(err.Message().starts_with("backup: list_folder failed (409)")) << err.Message();
  EXPECT_TRUE(ids.empty());

  // The connection has no renewed token to offer in this test, so the 401 comes back to the caller
  // as it is.
  server.Fault("/2/files/list_folder", CannedReply(401, "{}"));
  EXPECT_TRUE(errors::Is(dropbox.ListObjects(ctx, ids), ErrBackupUnauthorized));
}

TEST_F(DropboxAdapterTest, ListingAnswersThatAreNotListingsAreErrorsAndNeverEndless) {
  const std::string file = R"({".tag": "file", "name": "o1", "path_lower": "/objects/o1", "size": 1})";
  // Builds a page that is valid in itself: one file, more to come, and the given cursor. Only the
  // sequence of cursors makes such a listing fail.
  const auto page = [&](const std::string& cursor) {
    return R"({"entries": [)" + file + R"(], "has_more": true, "cursor": ")" + cursor + "\"}";
  };
  struct Case {
    const char* name;
    std::vector<std::string> answers;  // the first page, then the continuations
    std::string error;                 // how the error begins
  };
  // The last two cases need different memory. Comparing with the previous cursor would catch A, A,
  // but A, B, A is caught only when every cursor seen so far is remembered; otherwise the two
  // could alternate for ever.
  const Case cases[] = {
      {"not JSON", {"<html>busy</html>"}, "backup: dropbox: malformed JSON answer"},
      {"not an object", {"[1, 2]"}, "backup: dropbox: malformed listing"},
      {"entries not a list", {R"({"entries": "o1", "has_more": false})"}, "backup: dropbox: malformed listing"},
      {"an entry's name a number", {R"({"entries": [{".tag": "file", "name": 7}], "has_more": false})"},
       "backup: dropbox: malformed listing"},
      {"has_more as text", {R"({"entries": [], "has_more": "no", "cursor": "c"})"},
       "backup: dropbox: malformed listing"},
      {"more without a cursor", {R"({"entries": [], "has_more": true})"}, "backup: dropbox: malformed listing"},
      {"the same cursor again", {page("A"), page("A")}, "backup: dropbox: repeated listing cursor"},
      {"two cursors taking turns", {page("A"), page("B"), page("A")}, "backup: dropbox: repeated listing cursor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = server.http().Requests().size();
    server.Fault("/2/files/list_folder", CannedReply(200, c.answers[0]).ContentType("application/json"));
    // The first answer goes to list_folder and the others to the continuation route, where they
    // are handed out in the order they were queued.
    for (size_t i = 1; i < c.answers.size(); ++i) {
      server.Fault("/2/files/list_folder/continue", CannedReply(200, c.answers[i]).ContentType("application/json"));
    }
    std::vector<std::string> ids{"stale"};
    Error err = dropbox.ListObjects(ctx, ids);
    EXPECT_TRUE(err.Message().starts_with(c.error)) << err.Message();
    EXPECT_TRUE(ids.empty()) << "a part of a listing is never taken for all of it";
    // One request per prepared answer: a malformed page is not asked for again, and a repeated
    // cursor is not followed. For A, B, A the listing stops after three requests.
    EXPECT_EQ(server.http().Requests().size() - before, c.answers.size());
  }
}

TEST_F(DropboxAdapterTest, ManifestsAreNamedStagedRotatedAndRead) {
  std::regex name_re("snapshot_seq000007_[0-9a-f]{32}\\.hlvn");
  StringByteSource src("m7");
  BackupManifestInfo staged;
  ASSERT_FALSE(dropbox.StageManifest(ctx, 7, src, 2, staged));
  EXPECT_TRUE(std::regex_match(staged.Filename, name_re)) << staged.Filename;
  EXPECT_EQ(staged.ID, "/manifests/" + staged.Filename);
  EXPECT_EQ(staged.Sequence, 7);
  // An object is sent with mode "add" and refuses to replace, but a manifest is sent with
  // "overwrite", so a repeated upload to its path meets no conflict.
  EXPECT_EQ(json::parse(Calls("/2/files/upload").back().Header("Dropbox-API-Arg"))["mode"], "overwrite");

  for (int s = 1; s <= 6; ++s) server.Put("/manifests/snapshot_seq00000" + std::to_string(s) + "_aa.hlvn", "m");
  server.Put("/manifests/stray.txt", "junk");
  // The first deletion fails every attempt.
  server.Fault("/2/files/delete_v2", CannedReply(500, "flaky"), testing::kInstantRetryAttempts);
  StringByteSource src8("m8");
  ASSERT_FALSE(dropbox.SaveManifest(ctx, 8, src8, 2));
  std::vector<BackupManifestInfo> list;
  ASSERT_FALSE(dropbox.ListManifests(ctx, list));
  std::vector<int64_t> seqs;
  for (auto& m : list) seqs.push_back(m.Sequence);
  // Beyond the newest five, highest first: 3 failed and stays, then 2, 1
  // and the stray file (sequence 0) went.
  EXPECT_EQ(seqs, (std::vector<int64_t>{8, 7, 6, 5, 4, 3}));
  auto deletes = Calls("/2/files/delete_v2");
  // Sequence 3 accounts for a full set of failed attempts, and 2, 1 and the stray file for one
  // request each. The stray file has no readable sequence, counts as 0 and so comes last.
  ASSERT_EQ(deletes.size(), 3u + testing::kInstantRetryAttempts);
  EXPECT_EQ(json::parse(deletes[0].body)["path"], "/manifests/snapshot_seq000003_aa.hlvn");
  EXPECT_EQ(json::parse(deletes.back().body)["path"], "/manifests/stray.txt");

  auto latest = dropbox.GetLatestManifest(ctx);
  ASSERT_TRUE(latest.ok());
  EXPECT_EQ(latest->Sequence, 8);
  EXPECT_EQ(*ReadAllBytes(*latest->Stream), "m8");
  EXPECT_EQ(list[2].UpdatedAt, *ParseRfc3339("2026-01-02T03:04:05Z"));

  // Deleting a sequence that has no manifest is a success, so a deletion can be repeated without
  // harm.
  ASSERT_FALSE(dropbox.DeleteManifest(ctx, 99));
  // A bare file name and the full path returned as an ID both lead to the same file, so callers
  // may pass either.
  ASSERT_FALSE(dropbox.DeleteManifestFile(ctx, "snapshot_seq000005_aa.hlvn"));
  ASSERT_FALSE(dropbox.DeleteManifestFile(ctx, "/manifests/snapshot_seq000005_aa.hlvn"));  // already gone
  EXPECT_FALSE(server.Has("/manifests/snapshot_seq000005_aa.hlvn"));
}

TEST_F(DropboxAdapterTest, NoManifestsFolderMeansNotFound) {
  // Nothing has been uploaded, so the folder does not exist. The missing folder is read as an
  // empty listing, and an empty listing has no latest manifest; the caller gets that answer and
  // not a listing failure.
  EXPECT_TRUE(errors::Is(dropbox.GetLatestManifest(ctx).error(), ErrBackupManifestNotFound));
}

TEST_F(DropboxAdapterTest, DownloadsStreamAndFailOnMissingOrTruncatedFiles) {
  std::string big(3u << 20, 'q');
  server.Put("/objects/big", big);
  auto got = dropbox.DownloadObject(ctx, "big");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*ReadAllBytes(**got), big);
  // A missing object is reported as a damaged backup rather than as a plain "not found".
  EXPECT_TRUE(errors::Is(dropbox.DownloadObject(ctx, "missing").error(), ErrBackupCorrupted));

  server.truncate_downloads = true;
  // The download itself opens without error, because the response has begun by then. The missing
  // bytes show only while the body is read, so a caller must check the result of reading to the
  // end before using the data.
  auto cut = dropbox.DownloadObject(ctx, "big");
  ASSERT_TRUE(cut.ok());
  EXPECT_FALSE(ReadAllBytes(**cut).ok());

  server.Fault("/2/files/download", CannedReply(503, "unavailable"), testing::kInstantRetryAttempts);
  EXPECT_EQ(dropbox.DownloadObject(ctx, "big").error().Message(), "backup: download failed (503): unavailable");
  // A download abandoned before its end does not hang.
  server.truncate_downloads = false;
  // The stream is never read. It goes out of scope at the end of the test body, before the fixture
  // and its server are destroyed, and its destructor has to end the transfer by itself.
  auto dropped = dropbox.DownloadObject(ctx, "big");
  ASSERT_TRUE(dropped.ok());
}

TEST_F(DropboxAdapterTest, BatchDeletesPollTheJob) {
  std::vector<std::string> names;
  // 1001 names split into batches of 500, 500 and 1, and the last batch holds index 1000. Only two
  // of the objects exist on the server; the others do not make the deletion fail.
  for (int i = 0; i < 1001; ++i) names.push_back("n" + std::to_string(i));
  server.Put("/objects/n0", "x");
  server.Put("/objects/n1000", "x");
  server.delete_in_progress_polls = 1;
  ASSERT_FALSE(dropbox.DeleteObjects(ctx, names));
  auto batches = Calls("/2/files/delete_batch");
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(json::parse(batches[0].body)["entries"].size(), 500u);
  EXPECT_EQ(json::parse(batches[2].body)["entries"].size(), 1u);
  EXPECT_EQ(json::parse(batches[2].body)["entries"][0], json({{"path", "/objects/n1000"}}));
  // Each of the three jobs answers "in progress" once and then gives its result: 3 × 2 = 6 checks.
  EXPECT_EQ(Calls("/2/files/delete_batch/check").size(), 6u);
  EXPECT_FALSE(server.Has("/objects/n0"));

  server.delete_in_progress_polls = 0;
  server.delete_final_tag = "failed";
  EXPECT_EQ(dropbox.DeleteObjects(ctx, {"a"}).Message(), "backup: unexpected Dropbox delete job state \"failed\"");

  oauth->token.clear();
  // An empty list needs no deletion, yet the missing connection is still reported, because the
  // token is asked for first.
  EXPECT_TRUE(errors::Is(dropbox.DeleteObjects(ctx, {}), ErrBackupNotConnected));
}

TEST_F(DropboxAdapterTest, AccountEmailIsAskedOnceAndNoTokenMeansNotConnected) {
  auto email = dropbox.GetAccountEmail(ctx);
  ASSERT_TRUE(email.ok());
  EXPECT_EQ(*email, "family@dropbox.test");
  // The adapter hands the address it learned to the OAuth connection. The second call finds it
  // there, which is why a single account request is recorded.
  EXPECT_EQ(oauth->email, "family@dropbox.test");
  ASSERT_TRUE(dropbox.GetAccountEmail(ctx).ok());
  EXPECT_EQ(Calls("/2/users/get_current_account").size(), 1u);
  EXPECT_FALSE(Calls("/2/users/get_current_account")[0].Header("Authorization").empty());

  // The server now expects another token than the one the connection still hands out. A refused
  // token is "unauthorized", while having no token at all, as set up just below, is "not
  // connected".
  server.token = "rotated";
  EXPECT_TRUE(errors::Is(dropbox.HasObject(ctx, "a").error(), ErrBackupUnauthorized));
  oauth->token.clear();
  EXPECT_FALSE(dropbox.IsConnected(ctx));
  EXPECT_TRUE(errors::Is(dropbox.HasObject(ctx, "a").error(), ErrBackupNotConnected));
}

TEST(StorageNamesTest, ManifestSequencesAndRetryDelays) {
  struct SeqCase {
    std::string name;
    int64_t want;
  };
  // The digits must follow the prefix directly and end in an underscore; anything else counts as
  // sequence 0. Leading zeros are ignored, digits outside ASCII are not accepted, and a number too
  // large for int64_t stops at INT64_MAX instead of wrapping round to a negative or small value.
  for (const SeqCase& c : {SeqCase{"snapshot_seq000042_ab.hlvn", 42}, SeqCase{"snapshot_seq1234567_x", 1234567},
                           SeqCase{"snapshot_seq_1_x", 0}, SeqCase{"other_seq000042_", 0},
                           SeqCase{"snapshot_seq000042", 0}, SeqCase{"snapshot_seq99999999999999999999_x", INT64_MAX},
                           SeqCase{"snapshot_seq١٢_x", 0}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseManifestSequence(c.name), c.want);
  }
  // Six digits are the least width, not the greatest: a longer sequence is written in full and
  // reads back unchanged.
  auto name = NewManifestFilename(1234567);
  ASSERT_TRUE(name.ok());
  EXPECT_TRUE(name->starts_with("snapshot_seq1234567_"));
  EXPECT_EQ(ParseManifestSequence(*name), 1234567);

  using std::chrono::milliseconds;
  // A fixed clock makes the date forms exact: 22:13:25 is five seconds after it. The cases cover
  // the three date formats HTTP allows as well as plain seconds. A date in the past gives a delay
  // of zero, while a missing or unreadable header gives no value, so a caller can tell "at once"
  // from "not stated".
  auto now = std::chrono::system_clock::from_time_t(1'700'000'000);  // Tue, 14 Nov 2023 22:13:20 GMT
  struct DelayCase {
    std::string retry_after;  // "-" for none
    std::optional<milliseconds> want;
  };
  for (const DelayCase& c : {DelayCase{"-", std::nullopt}, DelayCase{" 3 ", milliseconds(3000)},
                             DelayCase{"120", milliseconds(120000)},
                             DelayCase{"Tue, 14 Nov 2023 22:13:25 GMT", milliseconds(5000)},
                             DelayCase{"Tuesday, 14-Nov-23 22:13:30 GMT", milliseconds(10000)},
                             DelayCase{"Tue Nov 14 22:13:22 2023", milliseconds(2000)},
                             DelayCase{"Mon, 13 Nov 2023 00:00:00 GMT", milliseconds(0)},
                             DelayCase{"soon", std::nullopt}}) {
    SCOPED_TRACE(c.retry_after);
    HttpHeader h;
    if (c.retry_after != "-") h.Set("Retry-After", c.retry_after);
    EXPECT_EQ(RetryAfterValue(h, now), c.want);
  }
}

TEST_F(DropboxAdapterTest, SessionsSurviveContentionLostAnswersAndAnExpiredToken) {
  const size_t mib = 1u << 20;
  std::string data(10 * mib, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 11);
  // An append stored whose answer was lost meets "incorrect_offset" with
  // the offset it reached; a finish refused by write contention is sent
  // again; the token expires after the start.
  {
    std::lock_guard l(server.mu);
    // The order is: two folders, the start, an append refused for its expired token, the same
    // append stored but answered with a failure, and the same once more, which learns that the
    // server is already at 8 MiB. At 10 MiB the data is below the single-request limit, but the
    // source cannot rewind and is longer than a chunk, so it takes a session.
    server.appends_stored_then_failed = 1;
    server.expire_token_after = 3;  // the two folders and the start
  }
  oauth->renewed_token = "dbx-token-renewed";
  server.Fault("/2/files/upload_session/finish", testing::FakeDropboxServer::TooManyWrites("1"), 2);
  DropboxOnceSource pipe(data);
  ASSERT_FALSE(dropbox.UploadObject(ctx, "video", pipe, static_cast<int64_t>(data.size())));
  EXPECT_EQ(server.Get("/objects/video"), data);
  EXPECT_EQ(oauth->renewals, 1);
  EXPECT_EQ(Calls("/2/files/upload_session/start").size(), 1u) << "the session was kept";
  EXPECT_EQ(Calls("/2/files/upload_session/finish").size(), 3u);
  std::vector<uint64_t> offsets;
  for (const auto& a : Calls("/2/files/upload_session/append_v2"))
    offsets.push_back(json::parse(a.Header("Dropbox-API-Arg"))["cursor"]["offset"]);
  // The expired append, the renewed one (stored, answer lost), its retry.
  EXPECT_EQ(offsets, (std::vector<uint64_t>{4 * mib, 4 * mib, 4 * mib}));
  // The append was sent three times but stored once. Adding 4 MiB for each attempt would put the
  // finish at a wrong offset; 8 MiB shows that the server's own figure was followed.
  EXPECT_EQ(json::parse(Calls("/2/files/upload_session/finish").back().Header("Dropbox-API-Arg"))["cursor"]["offset"],
            8 * mib);
  EXPECT_EQ(waits->All().back(), std::chrono::seconds(1));

  // A pipe longer than one chunk goes through a session; one of a chunk
  // or less is one request, sent again from memory.
  const size_t starts = Calls("/2/files/upload_session/start").size();
  server.Fault("/2/files/upload", testing::FakeDropboxServer::TooManyRequests());
  // Exactly one chunk is still kept in memory and sent as one request, as the unchanged count of
  // starts shows. One more byte, in the next upload, opens a session.
  DropboxOnceSource chunk(std::string(DropboxStorageAdapter::kSessionChunk, 'c'));
  ASSERT_FALSE(dropbox.UploadObject(ctx, "chunk", chunk, DropboxStorageAdapter::kSessionChunk));
  EXPECT_EQ(Calls("/2/files/upload_session/start").size(), starts);
  DropboxOnceSource longer(std::string(DropboxStorageAdapter::kSessionChunk + 1, 'd'));
  ASSERT_FALSE(dropbox.UploadObject(ctx, "longer", longer, DropboxStorageAdapter::kSessionChunk + 1));
  EXPECT_EQ(Calls("/2/files/upload_session/start").size(), starts + 1);
  EXPECT_EQ(server.Get("/objects/longer").size(), DropboxStorageAdapter::kSessionChunk + 1);
  // A pipe that ends before its announced size stores nothing.
  DropboxOnceSource short_pipe("abc");
  EXPECT_TRUE(dropbox.UploadObject(ctx, "short", short_pipe, 10));
  EXPECT_FALSE(server.Has("/objects/short"));
}

TEST_F(DropboxAdapterTest, AnUploadStoredThoughItsAnswerWasLostCountsAsStored) {
  // Dropbox stored the file and then answered 503, or the connection broke
  // before the answer: the request sent again meets the file in the way
  // (one request) or the session used up (a finish). What Dropbox holds is
  // checked against what was sent; only another file in the way, even of
  // the same size, is "already exists".
  const size_t session_size = DropboxStorageAdapter::kSessionChunk + 1000;
  const CannedReply failed(503, R"({"error_summary": "internal_error/"})");
  const CannedReply broken = CannedReply::Broken();
  struct Case {
    const char* name;
    const char* route;
    size_t size;
    bool manifest;  // else an object
    bool others;    // another file of the same size is in the way; the failure stored nothing
    CannedReply lost;
  };
  int n = 0;
  for (const Case& c :
       {Case{"one request", "/2/files/upload", 1000, false, false, failed},
        Case{"one request, reset", "/2/files/upload", 1000, false, false, broken},
        Case{"session", "/2/files/upload_session/finish", session_size, false, false, failed},
        Case{"session, reset", "/2/files/upload_session/finish", session_size, false, false, broken},
        Case{"session of a manifest", "/2/files/upload_session/finish", session_size, true, false, failed},
        Case{"one request, another's file", "/2/files/upload", 1000, false, true, failed},
        Case{"session, another's file", "/2/files/upload_session/finish", session_size, false, true, broken}}) {
    SCOPED_TRACE(c.name);
    std::string data(c.size, '\0');
    // Adding n gives every case its own content, so a file left by an earlier case cannot pass for
    // the one just sent.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + n);
    const std::string id = "obj" + std::to_string(++n);
    if (c.others) {
      server.Put("/objects/" + id, std::string(c.size, 'x'));
      // Fault answers in place of the upload and stores nothing, while LoseAnswer below lets the
      // upload take effect and replaces its answer. Here the resend meets a file of equal size but
      // other content, so a comparison of sizes alone would wrongly report success; the content
      // hash decides.
      server.Fault(c.route, c.lost);
    } else {
      server.LoseAnswer(c.route, c.lost);
    }
    const size_t looked = Calls("/2/files/get_metadata").size();
    DropboxOnceSource src(data);
    if (c.manifest) {
      ASSERT_FALSE(dropbox.SaveManifest(ctx, n, src, static_cast<int64_t>(data.size())));
      std::vector<BackupManifestInfo> list;
      ASSERT_FALSE(dropbox.ListManifests(ctx, list));
      ASSERT_FALSE(list.empty());
      EXPECT_EQ(list[0].Sequence, n);
      EXPECT_EQ(server.Get(list[0].ID), data);
    } else if (c.others) {
      EXPECT_TRUE(errors::Is(dropbox.UploadObject(ctx, id, src, static_cast<int64_t>(data.size())),
                             ErrBackupObjectExists));
      EXPECT_EQ(server.Get("/objects/" + id), std::string(c.size, 'x'));
    } else {
      Error err = dropbox.UploadObject(ctx, id, src, static_cast<int64_t>(data.size()));
      EXPECT_FALSE(err) << err.Message();
      EXPECT_EQ(server.Get("/objects/" + id), data);
    }
    EXPECT_EQ(Calls("/2/files/get_metadata").size(), looked + 1) << "what is stored is looked at once";
  }
  // A conflict on the first attempt is never looked into.
  server.Put("/objects/taken", "theirs");
  const size_t looked = Calls("/2/files/get_metadata").size();
  // The file in the way has the very bytes being uploaded, and the upload is still refused. No
  // earlier attempt could have stored it, so the match says nothing about this upload and no
  // lookup is made.
  EXPECT_TRUE(errors::Is(Upload("taken", "theirs", 6), ErrBackupObjectExists));
  EXPECT_EQ(Calls("/2/files/get_metadata").size(), looked);
}

TEST_F(DropboxAdapterTest, ASessionGoesOnAfterItsRequestsLoseTheirConnection) {
  // The start and an append carried out, then their connections reset; a
  // folder request reset before it was carried out. The start is sent
  // again (a second session, the first left unused), the append meets
  // "incorrect_offset" at the offset it reached and goes on.
  const size_t mib = 1u << 20;
  // 9 MiB gives a start of 4 MiB, one append of 4 MiB and a finish of 1 MiB, so each of the broken
  // requests occurs in a single upload.
  std::string data(9 * mib, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 3 + 1);
  server.Fault("/2/files/create_folder_v2", CannedReply::Broken());
  server.LoseAnswer("/2/files/upload_session/start", CannedReply::Broken());
  server.LoseAnswer("/2/files/upload_session/append_v2", CannedReply::Broken());
  DropboxOnceSource pipe(data);
  Error up = dropbox.UploadObject(ctx, "video", pipe, static_cast<int64_t>(data.size()));
  ASSERT_FALSE(up) << up.Message();
  EXPECT_EQ(server.Get("/objects/video"), data);
  EXPECT_EQ(Calls("/2/files/upload_session/start").size(), 2u);
  std::vector<uint64_t> offsets;
  for (const auto& a : Calls("/2/files/upload_session/append_v2"))
    offsets.push_back(json::parse(a.Header("Dropbox-API-Arg"))["cursor"]["offset"]);
  // The repeated append uses the old offset, because the adapter does not yet know that the first
  // one was stored. The answer to it moves the session on to 8 MiB.
  EXPECT_EQ(offsets, (std::vector<uint64_t>{4 * mib, 4 * mib}));
  // One wait each for the folder request, the start and the append.
  EXPECT_EQ(waits->All().size(), 3u);
}

TEST_F(DropboxAdapterTest, OnlyAMissingFolderListsAsEmpty) {
  struct Case {
    const char* name;
    CannedReply reply;
    bool empty;  // else an error
  };
  // Three of the answers share the status 409, so the error summary has to decide. Reading "not a
  // folder" or "restricted" as empty would make existing objects look deleted.
  for (const Case& c : {Case{"not found", CannedReply(409, R"({"error_summary": "path/not_found/.."})"), true},
                        Case{"not a folder", CannedReply(409, R"({"error_summary": "path/not_folder/.."})"), false},
                        Case{"restricted", CannedReply(409, R"({"error_summary": "path/restricted_content/"})"),
                             false},
                        Case{"404", CannedReply(404, "{}"), true}}) {
    SCOPED_TRACE(c.name);
    server.Fault("/2/files/list_folder", c.reply);
    std::vector<std::string> ids{"stale"};
    Error err = dropbox.ListObjects(ctx, ids);
    EXPECT_TRUE(ids.empty());
    if (c.empty) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      EXPECT_TRUE(err.Message().starts_with("backup: list_folder failed (409)")) << err.Message();
    }
  }
}

TEST_F(DropboxAdapterTest, ApiArgHeadersAreAscii) {
  EXPECT_EQ(DropboxApiArg(json{{"path", "/objects/f\u00e9te \u0444\u043e\u0442\u043e"}}),
            R"({"path":"/objects/f\u00e9te \u0444\u043e\u0442\u043e"})");
  ASSERT_FALSE(Upload("caf\u00e9", "x", 1));
  const std::string arg = Calls("/2/files/upload").back().Header("Dropbox-API-Arg");
  // The cast is needed where char is signed: a byte above 0x7F would be negative there, and the
  // comparison would let it through.
  EXPECT_TRUE(std::all_of(arg.begin(), arg.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
      << arg;
  // Parsing the header gives back the original path, so the escaping changes how the name travels
  // and not which file is written.
  EXPECT_EQ(json::parse(arg)["path"], "/objects/caf\u00e9");
  EXPECT_EQ(server.Get("/objects/caf\u00e9"), "x");
}

}  // namespace
}  // namespace hollvane::adapters
