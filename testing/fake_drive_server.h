// A fake Google Drive API v3 on 127.0.0.1: file searches by the query forms
// the backup sends, folder creation, resumable uploads in ranged chunks and
// one-request multipart uploads, paged listings, downloads and deletes.
// Files are kept in memory, indexed by id, by name and by parent, so that a
// search or a download costs the same in a library of 100 000 objects as in
// one of ten.
//
// Every file made gets a creation time of its own, later than the one
// before, as Drive stamps it; with `search_lag` a file made is left out of
// searches for a while, as Drive's search lags behind a create (a file is
// always found by its id).
//
// Requests but chunk uploads must carry "Authorization: Bearer <token>",
// else 401 (an expired token gets Drive's 401 too). Faults are queued per
// kind of request ("search", "create", "init", "chunk", "multipart",
// "download", "delete", "about") and answered instead of the real
// handling, in order; Error() makes Drive's error answers (a rate limit,
// a full Drive). Switches answer as Drive does under load: a throttle on
// every n-th request, chunks of which the session stores less than was
// sent, and chunks stored whose answer is lost. A chunk with an empty body
// and "bytes */<total>" asks the session's state, as with Drive.
//
// Thread safety: every member may be used from the test thread while the
// server's threads answer.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "testing/fake_http_server.h"

namespace hollvane::testing {

class FakeDriveServer {
 public:
  FakeDriveServer();

  std::string URL() const { return http_.URL(""); }
  FakeHttpServer& http() { return http_; }

  struct File {
    std::string id, name, parent, mime;
    std::string data;
    // "": stamped when stored, a millisecond after the file made before.
    std::string created;
    size_t searchable_from = 0;  // the first search (counted from 1) that lists it
  };

  // Contents and switches; guarded by mu.
  mutable std::mutex mu;
  std::string token = "drive-token";
  // In creation order. Tests may edit it under mu (change data, erase,
  // append); the indexes notice a changed count of files and entries whose
  // id, name or parent no longer match. Renaming a file in place without
  // changing the count needs Reindex().
  std::vector<File> files;
  std::map<std::string, std::deque<CannedReply>> faults;
  size_t page_size = 1000;
  // Every n-th request (0: none) is answered with a throttle instead,
  // 403 "userRateLimitExceeded" and 429 in turn, with `throttle_retry_after`
  // as Retry-After when not empty; `throttled` counts them.
  size_t throttle_every = 0;
  std::string throttle_retry_after;
  size_t throttled = 0;
  // The next chunks store only this many of the bytes they carry and
  // answer 308 with the range stored.
  std::deque<size_t> chunk_store_limits;
  // The next n chunks are stored whole, then answered 503, as when the
  // answer was lost on its way.
  int chunks_stored_then_failed = 0;
  // Tokens answered 401 as expired.
  std::set<std::string> expired_tokens;
  // After this many requests with the current token (0: never), the token
  // expires: requests carrying it are answered as expired, and the token
  // the server takes becomes `token` + "-renewed".
  int expire_token_after = 0;
  bool repeat_page_token = false;  // every page names the token just asked
  // A file made (by a request or by Add) is left out of the next this many
  // searches.
  size_t search_lag = 0;
  // False: uploaded files (and the requests that carried them) are recorded
  // without their bytes, so that a benchmark of a large library does not
  // measure this fake's memory. Set it before the first request.
  bool keep_contents = true;

  // Adds a file (or folder, with its mime type) and returns its id.
  std::string Add(const std::string& name, const std::string& parent, std::string data,
                  const std::string& mime = "application/octet-stream", const std::string& created = "");
  // Drive's error answer: {"error": {"code", "message", "errors": [{"reason", "domain"}]}}.
  static CannedReply Error(int status, const std::string& reason);
  // The id of the first file of that name under `parent` ("" for any), or "".
  std::string Find(const std::string& name, const std::string& parent = "") const;
  std::string Data(const std::string& id) const;
  // `times` answers of `reply` in a row.
  void Fault(const std::string& kind, CannedReply reply, int times = 1);
  // Rebuilds the indexes; call with mu held.
  void Reindex() const;

 private:
  // Positions in `files`, in creation order, of the files with that key;
  // every hit is checked against the file before it is used. Guarded by mu.
  struct Index {
    size_t size = 0;  // files indexed
    std::unordered_map<std::string, size_t> by_id;
    std::unordered_map<std::string, std::vector<size_t>> by_name, by_parent;
  };
  const Index& Indexed() const;
  // Appends a file and its index entries; with mu held.
  void Store(File f);
  // Positions of the files matching every clause; with mu held.
  std::vector<size_t> Matching(const std::string& name, const std::string& parent, const std::string& mime) const;
  const File* ByID(const std::string& id) const;
  void Multipart(const httplib::Request& req, httplib::Response& res);

  // With mu held: whether this request is the throttled n-th one.
  bool ThrottleLocked(httplib::Response& res);
  bool Guard(const std::string& kind, const httplib::Request& req, httplib::Response& res, bool auth = true);
  void Search(const httplib::Request& req, httplib::Response& res);
  void Dispatch(const httplib::Request& req, httplib::Response& res);

  FakeHttpServer http_;
  struct Session {
    std::string name, parent, data;
  };
  std::map<std::string, Session> sessions_;  // guarded by mu
  int next_id_ = 0;                          // guarded by mu
  size_t searches_ = 0;                      // guarded by mu: searches answered
  int64_t created_ = 0;                      // guarded by mu: files stamped
  size_t throttle_count_ = 0;                // guarded by mu: requests seen
  mutable Index index_;                      // guarded by mu
};

}  // namespace hollvane::testing
