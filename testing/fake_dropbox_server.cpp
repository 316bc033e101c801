/*
 * Answers Dropbox API calls out of in-memory maps, so that a client can be tested without a
 * network. The constructor registers one handler per API path through Route, which wraps it with
 * the checks all paths share: token, token expiry, throttling, queued faults, and lost answers
 * afterwards. Handlers and test helpers work on the same maps under mu, keyed by lower-case path.
 * Uploads go through a session (start, append, finish) or in one request; listings go through
 * ListPage and its cursors. Folders must be there before an upload or a listing, made by a request
 * or by Put.
 */
#include "testing/fake_dropbox_server.h"

#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include <algorithm>

namespace hollvane::testing {
namespace {

using nlohmann::json;

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which
// the bytes of UTF-8 names can be where char is signed.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// "/photos/a.jpg" gives "/photos", and "/photos" gives "/" rather than an empty string. A path
// without a slash comes back whole, since rfind then yields npos.
std::string Parent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The tag repeats the whole summary, so a client may look for the reason in either field.
void Summary(httplib::Response& res, int status, const std::string& summary) {
  ReplyJson(res, status, {{"error_summary", summary}, {"error", {{".tag", summary}}}});
}

}  // namespace

// Route calls these handlers without holding mu, so each one that touches shared state locks it
// first and keeps it until its answer is built. A request lacking a field that is read with at()
// makes the JSON library throw.
FakeDropboxServer::FakeDropboxServer() {
  Route("/2/users/get_current_account", [this](const httplib::Request&, httplib::Response& res) {
    ReplyJson(res, 200, {{"email", "family@dropbox.test"}, {"account_id", "dbid:1"}});
  });
  Route("/2/files/create_folder_v2", [this](const httplib::Request& req, httplib::Response& res) {
    std::string path = Lower(json::parse(req.body).at("path"));
    std::lock_guard l(mu);
    if (folders.count(path)) return Summary(res, 409, "path/conflict/folder/..");
    if (files.count(path)) return Summary(res, 409, "path/conflict/file/..");
    // The parent is not looked up, so a nested folder can be made without the ones above it.
    folders[path] = true;
    ReplyJson(res, 200, {{"metadata", {{"path_lower", path}}}});
  });
  Route("/2/files/get_metadata", [this](const httplib::Request& req, httplib::Response& res) {
    std::string path = Lower(json::parse(req.body).at("path"));
    std::lock_guard l(mu);
    // Only files are searched: the path of a folder is answered as not found.
    auto it = files.find(path);
    if (it == files.end()) return Summary(res, 409, "path/not_found/..");
    json meta{{".tag", "file"}, {"name", path.substr(path.rfind('/') + 1)}, {"path_lower", path},
              {"path_display", path}, {"size", it->second.data.size()},
              {"server_modified", it->second.server_modified}};
    // Without kept contents the stored data of an upload is empty, and its hash would be that of
    // an empty file, so the field is left out.
    if (keep_contents) meta["content_hash"] = ContentHash(it->second.data);
    ReplyJson(res, 200, meta);
  });
  Route("/2/files/list_folder", [this](const httplib::Request& req, httplib::Response& res) {
    json arg = json::parse(req.body);
    std::string folder = Lower(arg.at("path"));
    std::lock_guard l(mu);
    if (!folders.count(folder)) return Summary(res, 409, "path/not_found/..");
    // The smaller of the client's limit and page_size wins. The cursor does not carry the client's
    // limit, so the pages that follow use page_size alone.
    ListPage(folder, 0, std::min<size_t>(page_size, arg.at("limit").get<size_t>()), res);
  });
  Route("/2/files/list_folder/continue", [this](const httplib::Request& req, httplib::Response& res) {
    std::string cursor = json::parse(req.body).at("cursor");
    std::lock_guard l(mu);
    if (expire_cursors) return Summary(res, 409, "reset/..");
    // A cursor reads "2|/photos": the position to go on from, then the folder. Splitting at the
    // first bar keeps a folder whose own name holds a bar intact.
    size_t bar = cursor.find('|');
    ListPage(cursor.substr(bar + 1), std::stoul(cursor.substr(0, bar)), page_size, res);
  });
  Route("/2/files/delete_v2", [this](const httplib::Request& req, httplib::Response& res) {
    std::string path = Lower(json::parse(req.body).at("path"));
    std::lock_guard l(mu);
    if (!files.erase(path)) return Summary(res, 409, "path_lookup/not_found/..");
    ReplyJson(res, 200, {{"metadata", {{"path_lower", path}}}});
  });
  Route("/2/files/delete_batch", [this](const httplib::Request& req, httplib::Response& res) {
    json arg = json::parse(req.body);
    std::lock_guard l(mu);
    // The files are gone before the job is first polled, and paths that do not exist are passed
    // over. The job itself only counts polls.
    for (const auto& e : arg.at("entries")) files.erase(Lower(e.at("path")));
    std::string job = "job-" + std::to_string(++next_id_);
    jobs_[job] = delete_in_progress_polls;
    ReplyJson(res, 200, {{".tag", "async_job_id"}, {"async_job_id", job}});
  });
  Route("/2/files/delete_batch/check", [this](const httplib::Request& req, httplib::Response& res) {
    std::string job = json::parse(req.body).at("async_job_id");
    std::lock_guard l(mu);
    auto it = jobs_.find(job);
    if (it == jobs_.end()) return Summary(res, 400, "invalid_async_job_id");
    // With a count of 2 the first two checks answer "in_progress" and the third gives the final
    // tag. The job is kept, so later checks give the final tag again.
    if (it->second-- > 0) return ReplyJson(res, 200, {{".tag", "in_progress"}});
    ReplyJson(res, 200, {{".tag", delete_final_tag}, {"entries", json::array()}});
  });
  Route("/2/files/upload", [this](const httplib::Request& req, httplib::Response& res) {
    json arg = json::parse(req.get_header_value("Dropbox-API-Arg"));
    std::string path = Lower(arg.at("path"));
    std::lock_guard l(mu);
    if (!folders.count(Parent(path))) return Summary(res, 409, "path/not_found/..");
    // Only mode "add" refuses an existing file; with another mode the upload replaces it.
    if (arg.at("mode") == "add" && files.count(path)) return Summary(res, 409, "path/conflict/file/..");
    files[path] = File{keep_contents ? req.body : std::string()};
    // The size comes from the request, so it is right even when the bytes were not kept.
    ReplyJson(res, 200, {{"path_lower", path}, {"size", req.body.size()}});
  });
  Route("/2/files/upload_session/start", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard l(mu);
    std::string id = "session-" + std::to_string(++next_id_);
    // Sessions keep their bytes whatever keep_contents says, because the offset checks compare
    // against the length held.
    sessions_[id] = req.body;
    ReplyJson(res, 200, {{"session_id", id}});
  });
  Route("/2/files/upload_session/append_v2", [this](const httplib::Request& req, httplib::Response& res) {
    json arg = json::parse(req.get_header_value("Dropbox-API-Arg"));
    std::lock_guard l(mu);
    auto it = sessions_.find(arg.at("cursor").at("session_id"));
    if (it == sessions_.end()) return Summary(res, 409, "not_found");
    if (arg.at("cursor").at("offset").get<size_t>() != it->second.size())
      return ReplyJson(res, 409, {{"error_summary", "incorrect_offset/.."},
                                  {"error", {{".tag", "incorrect_offset"}, {"correct_offset", it->second.size()}}}});
    it->second += req.body;
    // The bytes are already appended here. If a session held 4 bytes and took 4 more, a client
    // that repeats the append at offset 4 gets 409 with correct_offset 8, and must go on from
    // there.
    if (appends_stored_then_failed > 0) {
      --appends_stored_then_failed;
      return ReplyJson(res, 503, nullptr);
    }
    ReplyJson(res, 200, nullptr);
  });
  Route("/2/files/upload_session/finish", [this](const httplib::Request& req, httplib::Response& res) {
    json arg = json::parse(req.get_header_value("Dropbox-API-Arg"));
    std::lock_guard l(mu);
    auto it = sessions_.find(arg.at("cursor").at("session_id"));
    if (it == sessions_.end()) return Summary(res, 409, "lookup_failed/not_found");
    if (arg.at("cursor").at("offset").get<size_t>() != it->second.size())
      return Summary(res, 409, "lookup_failed/incorrect_offset");
    std::string path = Lower(arg.at("commit").at("path"));
    if (arg.at("commit").at("mode") == "add" && files.count(path)) return Summary(res, 409, "path/conflict/file/..");
    // The last request may carry bytes too, which go behind those of the session. The session is
    // erased only after its data has been read through the iterator; a refused finish leaves it in
    // place.
    files[path] = File{keep_contents ? it->second + req.body : std::string()};
    sessions_.erase(it);
    ReplyJson(res, 200, {{"path_lower", path}});
  });
  Route("/2/files/download", [this](const httplib::Request& req, httplib::Response& res) {
    std::string path = Lower(json::parse(req.get_header_value("Dropbox-API-Arg")).at("path"));
    std::lock_guard l(mu);
    auto it = files.find(path);
    if (it == files.end()) return Summary(res, 409, "path/not_found/..");
    // A "Range" asks for part of the file: 206, the range cut by the library.
    res.status = req.ranges.empty() ? 200 : 206;
    if (truncate_downloads) {
      // Promise the whole length, send half, then end the connection.
      std::string data = it->second.data;
      // The provider runs after this handler has returned and released mu, so it holds its own
      // copy of the data. For 10 bytes it sends 5, then returns false at offset 5, which ends the
      // connection short of the promised length.
      size_t total = data.size();
      res.set_content_provider(total, "application/octet-stream",
                               [data](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset >= data.size() / 2) return false;
                                 sink.write(data.data() + offset, data.size() / 2 - offset);
                                 return true;
                               });
      return;
    }
    res.set_content(it->second.data, "application/octet-stream");
  });
}

// Runs in a fixed order: token, throttle, queued fault, handler, lost answer. The first lock has a
// scope of its own because the handlers lock mu themselves, and std::mutex must not be locked
// twice by one thread.
void FakeDropboxServer::Route(const std::string& path, FakeHttpServer::Handler h) {
  http_.Handle("POST", path, [this, path, h](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard l(mu);
      const std::string bearer = req.get_header_value("Authorization");
      if (bearer.starts_with("Bearer ") && expired_tokens.count(bearer.substr(7)))
        return Summary(res, 401, "expired_access_token/");
      if (bearer != "Bearer " + token) return Summary(res, 401, "invalid_access_token/");
      // The token was accepted just above, so the request that brings the count to 0 is still
      // carried on with; the next one with the old token gets 401. At 0 the countdown stops, so
      // the renewed token stays valid.
      if (expire_token_after > 0 && --expire_token_after == 0) {
        expired_tokens.insert(token);
        token += "-renewed";
      }
      // Counts requests that passed the token check, while throttling is on: with 3, the third,
      // sixth and ninth are throttled.
      if (throttle_every != 0 && ++throttle_count_ % throttle_every == 0) {
        const bool write = path.starts_with("/2/files/upload") || path == "/2/files/create_folder_v2";
        // The parity of `throttled` picks the form. The first throttle is a 429; a write that
        // meets an odd count gets the 409 instead, while other requests get 429 at either parity.
        CannedReply r = write && throttled % 2 == 1 ? TooManyWrites(throttle_retry_after)
                                                    : TooManyRequests(throttle_retry_after);
        ++throttled;
        res.status = r.status;
        if (!r.retry_after.empty()) res.set_header("Retry-After", r.retry_after);
        res.set_content(r.body, r.content_type);
        return;
      }
      auto it = faults.find(path);
      if (it != faults.end() && !it->second.empty()) {
        // A fault uses up its place in the queue and returns before the handler, so nothing is
        // stored and no lost answer is consumed.
        CannedReply r = it->second.front();
        it->second.pop_front();
        return Answer(res, r);
      }
    }
    h(req, res);
    std::lock_guard l(mu);
    auto lost = lost_answers.find(path);
    if (lost != lost_answers.end() && !lost->second.empty()) {
      // Starts from a fresh response, so that no header, body or content provider set by the
      // handler leaks into the replacement. The entry is used up even if the handler itself
      // answered with an error.
      res = httplib::Response();
      Answer(res, lost->second.front());
      lost->second.pop_front();
    }
  });
}

// Call with mu held. Pages are positions in the path-sorted list of the folder's files, worked out
// anew for each call: five files at a limit of 2 give cursors at 2, 4 and 5, the last with
// has_more false. Adding or deleting files between two pages shifts the positions.
void FakeDropboxServer::ListPage(const std::string& folder, size_t from, size_t limit, httplib::Response& res) {
  std::vector<std::string> names;
  for (const auto& [path, f] : files)
    if (Parent(path) == folder) names.push_back(path);
  json entries = json::array();
  size_t end = std::min(names.size(), from + limit);
  for (size_t i = from; i < end; ++i) {
    const File& f = files.at(names[i]);
    std::string name = names[i].substr(names[i].rfind('/') + 1);
    entries.push_back({{".tag", "file"}, {"name", name}, {"path_lower", names[i]}, {"path_display", names[i]},
                       {"size", f.data.size()}, {"server_modified", f.server_modified}});
  }
  // The first page carries a subfolder entry on top of the limit, even for a folder without files,
  // so clients have to tell entries apart by their tag.
  if (from == 0) entries.push_back({{".tag", "folder"}, {"name", "sub"}, {"path_lower", folder + "/sub"}});
  bool more = end < names.size();
  ReplyJson(res, 200, {{"entries", entries}, {"cursor", std::to_string(end) + "|" + folder}, {"has_more", more}});
}

// Also makes the parent folder, without which list_folder would answer not found. An existing file
// is replaced.
void FakeDropboxServer::Put(const std::string& path, std::string data, std::string modified) {
  std::lock_guard l(mu);
  folders[Parent(Lower(path))] = true;
  files[Lower(path)] = File{std::move(data), std::move(modified)};
}

// A missing file and an empty one both give ""; Has tells them apart.
std::string FakeDropboxServer::Get(const std::string& path) const {
  std::lock_guard l(mu);
  auto it = files.find(Lower(path));
  return it == files.end() ? std::string() : it->second.data;
}

bool FakeDropboxServer::Has(const std::string& path) const {
  std::lock_guard l(mu);
  return files.count(Lower(path)) > 0;
}

// The argument sets only the header; the retry_after in the body stays 1.
CannedReply FakeDropboxServer::TooManyRequests(const std::string& retry_after) {
  json body{{"error_summary", "too_many_requests/.."},
            {"error", {{"reason", {{".tag", "too_many_requests"}}}, {"retry_after", 1}}}};
  return CannedReply(429, body.dump()).RetryAfter(retry_after);
}

CannedReply FakeDropboxServer::TooManyWrites(const std::string& retry_after) {
  json body{{"error_summary", "path/too_many_write_operations/.."},
            {"error", {{".tag", "path"}, {"reason", {{".tag", "too_many_write_operations"}}}}}};
  return CannedReply(409, body.dump()).RetryAfter(retry_after);
}

// Adds behind what is already queued for the route, which is named by its full path such as
// "/2/files/upload".
void FakeDropboxServer::Fault(const std::string& route, CannedReply reply, int times) {
  std::lock_guard l(mu);
  for (int i = 0; i < times; ++i) faults[route].push_back(reply);
}

void FakeDropboxServer::LoseAnswer(const std::string& route, CannedReply reply, int times) {
  std::lock_guard l(mu);
  for (int i = 0; i < times; ++i) lost_answers[route].push_back(reply);
}

std::string FakeDropboxServer::ContentHash(const std::string& data) {
  const size_t kBlock = 4u << 20;
  std::string digests;
  unsigned char d[SHA256_DIGEST_LENGTH];
  // 10 MiB make blocks of 4, 4 and 2 MiB, so 96 bytes of digests are hashed at the end. Empty data
  // has no block, and the result is the SHA-256 of nothing.
  for (size_t at = 0; at < data.size(); at += kBlock) {
    SHA256(reinterpret_cast<const unsigned char*>(data.data()) + at, std::min(kBlock, data.size() - at), d);
    digests.append(reinterpret_cast<const char*>(d), sizeof d);
  }
  SHA256(reinterpret_cast<const unsigned char*>(digests.data()), digests.size(), d);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    // High half first: the byte 0xAF becomes "af".
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace hollvane::testing
