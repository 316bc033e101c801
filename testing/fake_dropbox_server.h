// A fake Dropbox API v2 on 127.0.0.1: the RPC and content routes the backup
// uses, with files kept in memory, upload sessions, paged listings with
// continuation cursors and asynchronous batch deletes.
//
// Both endpoints share one server (point API and content at URL()). Every
// request must carry "Authorization: Bearer <token()>", else 401 (an
// expired token gets "expired_access_token"). Faults are queued per route
// and answered instead of the real handling, in order; TooManyRequests and
// TooManyWrites make Dropbox's throttling answers. Switches answer as
// Dropbox does under load: a throttle on every n-th request, and appends
// stored whose answer is lost (the retry then meets "incorrect_offset"
// with the offset the session holds).
//
// LoseAnswer carries a request out and then answers otherwise (a 5xx, a
// broken connection), as when Dropbox stored a file but the answer never
// arrived. A file's metadata carries its size and Dropbox's content hash.
//
// Thread safety: every member may be used from the test thread while the
// server's threads answer.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "testing/fake_http_server.h"

namespace hollvane::testing {

class FakeDropboxServer {
 public:
  FakeDropboxServer();

  std::string URL() const { return http_.URL(""); }
  FakeHttpServer& http() { return http_; }

  struct File {
    std::string data;
    std::string server_modified = "2026-01-02T03:04:05Z";
  };

  // Contents and switches; guarded by mu.
  mutable std::mutex mu;
  std::string token = "dbx-token";
  std::map<std::string, File> files;            // by lower-case path
  std::map<std::string, bool> folders;          // by lower-case path
  std::map<std::string, std::deque<CannedReply>> faults;  // by route path
  std::map<std::string, std::deque<CannedReply>> lost_answers;  // by route path
  size_t page_size = 1000;                      // entries per listing page
  // Every n-th request (0: none) is answered with a throttle instead: 429
  // "too_many_requests" and, for writes, 409 "too_many_write_operations"
  // in turn, with `throttle_retry_after` as Retry-After when not empty;
  // `throttled` counts them.
  size_t throttle_every = 0;
  std::string throttle_retry_after;
  size_t throttled = 0;
  int appends_stored_then_failed = 0;           // stored, then answered 503
  std::set<std::string> expired_tokens;         // answered 401 expired
  // After this many requests with the current token (0: never), the token
  // expires: requests carrying it are answered as expired, and the token
  // the server takes becomes `token` + "-renewed".
  int expire_token_after = 0;
  int delete_in_progress_polls = 0;             // "in_progress" answers per job
  std::string delete_final_tag = "complete";
  bool expire_cursors = false;                  // every continue answers 409 reset
  bool truncate_downloads = false;              // send half the body, then close
  // False: uploaded files (and the requests that carried them) are recorded
  // without their bytes, so that a benchmark of a large library does not
  // measure this fake's memory. Set it before the first request.
  bool keep_contents = true;

  void Put(const std::string& path, std::string data, std::string modified = "2026-01-02T03:04:05Z");
  std::string Get(const std::string& path) const;
  bool Has(const std::string& path) const;
  // `times` answers of `reply` in a row.
  void Fault(const std::string& route, CannedReply reply, int times = 1);
  // The next `times` requests of the route are carried out, then answered
  // with `reply` instead.
  void LoseAnswer(const std::string& route, CannedReply reply, int times = 1);
  // Dropbox's content hash: SHA-256 of the SHA-256 digests of each 4 MiB
  // block, in lower-case hex.
  static std::string ContentHash(const std::string& data);
  static CannedReply TooManyRequests(const std::string& retry_after = "0");
  static CannedReply TooManyWrites(const std::string& retry_after = "0");

 private:
  void Route(const std::string& path, FakeHttpServer::Handler h);
  void ListPage(const std::string& folder, size_t from, size_t limit, httplib::Response& res);

  FakeHttpServer http_;
  std::map<std::string, std::string> sessions_;   // guarded by mu
  std::map<std::string, int> jobs_;               // guarded by mu: polls left
  int next_id_ = 0;                               // guarded by mu
  size_t throttle_count_ = 0;                     // guarded by mu: requests seen
};

}  // namespace hollvane::testing
