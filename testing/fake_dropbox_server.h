// A fake Dropbox API v2 on 127.0.0.1: the RPC and content routes the backup
// uses, with files kept in memory, upload sessions, paged listings with
// continuation cursors and asynchronous batch deletes.
//
// Both endpoints share one server (point API and content at URL()). Every
// request must carry "Authorization: Bearer <token()>", else 401. Faults are
// queued per route and answered instead of the real handling, in order.
//
// Thread safety: every member may be used from the test thread while the
// server's threads answer.
#pragma once

#include <deque>
#include <map>
#include <mutex>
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
  size_t page_size = 1000;                      // entries per listing page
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
  void Fault(const std::string& route, CannedReply reply);

 private:
  void Route(const std::string& path, FakeHttpServer::Handler h);
  void ListPage(const std::string& folder, size_t from, size_t limit, httplib::Response& res);

  FakeHttpServer http_;
  std::map<std::string, std::string> sessions_;   // guarded by mu
  std::map<std::string, int> jobs_;               // guarded by mu: polls left
  int next_id_ = 0;                               // guarded by mu
};

}  // namespace hollvane::testing
