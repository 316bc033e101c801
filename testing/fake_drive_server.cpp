/*
 * Serves the Drive v3 calls that search, create, upload, download and delete files, all from the
 * in-memory vector "files". A request to a served path first passes Guard, which may answer in the
 * handler's place with a 401, a throttle or a queued fault; the handler then locks "mu" itself,
 * since Guard has released it. New files go in through Store, and look-ups go through Matching and
 * ByID, which use an index of positions into "files". A resumable upload opens a session, grows it
 * chunk by chunk in Dispatch and becomes a file once its size equals the announced total.
 */
#include "testing/fake_drive_server.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <ctime>

namespace hollvane::testing {
namespace {

using nlohmann::json;

// The single-quoted literals of a Drive query, unescaped, with the word
// before each ("name", "mimeType") or after it ("in" for parents).
struct Clause {
  std::string field, value;
};

// Finds each quoted literal from left to right and names it by its neighbours: "name = 'a' and 'P'
// in parents" gives {name, a} and {parent, P}. A condition without quotes, such as "trashed =
// false", gives no clause.
std::vector<Clause> ParseQuery(const std::string& q) {
  std::vector<Clause> out;
  size_t i = 0;
  while ((i = q.find('\'', i)) != std::string::npos) {
    std::string before = q.substr(0, i);
    std::string value;
    size_t j = i + 1;
    for (; j < q.size() && q[j] != '\''; ++j) {
      // The character after a backslash is taken as it is, so an escaped quote doesn't end the
      // literal.
      if (q[j] == '\\' && j + 1 < q.size()) ++j;
      value.push_back(q[j]);
    }
    std::string after = q.substr(j + 1, 11);
    std::string field;
    // Tested first because "before" still holds the earlier clauses: for 'P' in the example above,
    // the search for " = " would find the one after "name".
    if (after.starts_with(" in parents")) {
      field = "parent";
    } else {
      // The last " = " is the one next to this literal. In "trashed = false and name = ", the
      // search back from eq - 1 stops at the space before "name"; with no space the field starts
      // at 0.
      size_t eq = before.rfind(" = ");
      size_t start = before.find_last_of(' ', eq == std::string::npos ? 0 : eq - 1);
      field = eq == std::string::npos ? "" : before.substr(start == std::string::npos ? 0 : start + 1,
                                                           eq - (start == std::string::npos ? 0 : start + 1));
    }
    out.push_back({field, value});
    i = j + 1;
  }
  return out;
}

}  // namespace

FakeDriveServer::FakeDriveServer() {
  http_.Handle("GET", "/drive/v3/files", [this](const httplib::Request& req, httplib::Response& res) {
    if (Guard("search", req, res)) Search(req, res);
  });
  http_.Handle("POST", "/drive/v3/files", [this](const httplib::Request& req, httplib::Response& res) {
    if (!Guard("create", req, res)) return;
    json body = json::parse(req.body);
    std::string parent = body.contains("parents") ? body["parents"][0].get<std::string>() : "";
    std::string id = Add(body.at("name"), parent, "", body.at("mimeType"));
    // Add locks "mu" itself, so the lock is taken only after it returns. The file may be deleted
    // in between, hence the null check on "made".
    std::lock_guard l(mu);
    const File* made = ByID(id);
    ReplyJson(res, 200, {{"id", id}, {"name", body.at("name")}, {"mimeType", body.at("mimeType")},
                         {"createdTime", made ? made->created : ""}});
  });
  http_.Handle("POST", "/upload/drive/v3/files", [this](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("uploadType") == "multipart") {
      if (Guard("multipart", req, res)) Multipart(req, res);
      return;
    }
    if (!Guard("init", req, res)) return;
    json body = json::parse(req.body);
    std::lock_guard l(mu);
    // Sessions and files share one counter, so the number in a file's id also depends on the
    // sessions opened before it.
    std::string id = "sess" + std::to_string(++next_id_);
    sessions_[id] = {body.at("name"), body.at("parents")[0], ""};
    res.status = 200;
    res.set_header("Location", http_.URL("/upload/session/" + id));
  });
  http_.Handle("GET", "/drive/v3/about", [this](const httplib::Request& req, httplib::Response& res) {
    if (Guard("about", req, res)) ReplyJson(res, 200, {{"user", {{"emailAddress", "family@gmail.test"}}}});
  });
  http_.Fallback([this](const httplib::Request& req, httplib::Response& res) { Dispatch(req, res); });
}

// The reason is repeated in the nested "errors" list, where a Drive client can tell a rate-limit
// 403 from a permission 403.
CannedReply FakeDriveServer::Error(int status, const std::string& reason) {
  json body{{"error",
             {{"code", status},
              {"message", reason},
              {"errors", json::array({{{"domain", "usageLimits"}, {"reason", reason}, {"message", reason}}})}}}};
  return CannedReply(status, body.dump());
}

// Needs "mu" held; true means the refusal is already written. With throttle_every 3 and both
// counters at 0, requests 3, 6 and 9 get 403, 429 and 403. Nothing is counted while throttle_every
// is 0.
bool FakeDriveServer::ThrottleLocked(httplib::Response& res) {
  if (throttle_every == 0 || ++throttle_count_ % throttle_every != 0) return false;
  CannedReply r = throttled++ % 2 == 0 ? Error(403, "userRateLimitExceeded") : Error(429, "rateLimitExceeded");
  res.status = r.status;
  if (!throttle_retry_after.empty()) res.set_header("Retry-After", throttle_retry_after);
  res.set_content(r.body, r.content_type);
  return true;
}

// True tells the handler to go on; on false the request has been answered. The order matters: a
// request with a bad token neither counts towards the throttle nor uses up a fault, and a
// throttled one leaves the fault queued for the next request of its kind.
bool FakeDriveServer::Guard(const std::string& kind, const httplib::Request& req, httplib::Response& res, bool auth) {
  std::lock_guard l(mu);
  const std::string bearer = req.get_header_value("Authorization");
  // Must come before the comparison with the current token, which an expired one fails too, but
  // with a 401 that carries no reason.
  if (auth && bearer.starts_with("Bearer ") && expired_tokens.count(bearer.substr(7))) {
    ReplyJson(res, 401, {{"error", {{"code", 401}, {"message", "Request had invalid authentication credentials."},
                                    {"errors", json::array({{{"reason", "authError"}}})}}}});
    return false;
  }
  if (auth && bearer != "Bearer " + token) {
    ReplyJson(res, 401, {{"error", {{"code", 401}}}});
    return false;
  }
  // The request that brings the count to 0 still passes this check: with 2, the second accepted
  // request goes on and the third, if it sends the old token, gets the authError answer. Requests
  // that are then throttled or faulted count as well.
  if (auth && expire_token_after > 0 && --expire_token_after == 0) {
    expired_tokens.insert(token);
    token += "-renewed";
  }
  if (ThrottleLocked(res)) return false;
  auto it = faults.find(kind);
  if (it != faults.end() && !it->second.empty()) {
    CannedReply r = it->second.front();
    it->second.pop_front();
    Answer(res, r);
    return false;
  }
  return true;
}

void FakeDriveServer::Reindex() const {
  index_ = Index();
  index_.size = files.size();
  for (size_t i = 0; i < files.size(); ++i) {
    // For a duplicate id, emplace keeps the first file. The name and parent lists take every
    // position in ascending order, so matches come out in the order of "files".
    index_.by_id.emplace(files[i].id, i);
    index_.by_name[files[i].name].push_back(i);
    index_.by_parent[files[i].parent].push_back(i);
  }
}

const FakeDriveServer::Index& FakeDriveServer::Indexed() const {
  if (index_.size != files.size()) Reindex();
  return index_;
}

void FakeDriveServer::Store(File f) {
  if (f.created.empty()) {
    // From 2026-01-02T03:04:05Z on, a millisecond apart.
    const int64_t ms = 1'767'323'045'000 + created_++;
    const time_t secs = static_cast<time_t>(ms / 1000);
    struct tm tm{};
    gmtime_r(&secs, &tm);
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    f.created = text.data();
  }
  // Search raises searches_ before it compares. With searches_ at 5 and a lag of 2 this gives 8,
  // so searches 6 and 7 miss the file and search 8 finds it; a lag of 0 shows it at once.
  f.searchable_from = searches_ + search_lag + 1;
  const bool current = index_.size == files.size();
  files.push_back(std::move(f));
  if (!current) return;  // the next look-up rebuilds
  const size_t i = files.size() - 1;
  index_.by_id.emplace(files[i].id, i);
  index_.by_name[files[i].name].push_back(i);
  index_.by_parent[files[i].parent].push_back(i);
  index_.size = files.size();
}

// Needs "mu" held. An empty argument sets no condition. The name list is preferred, then the
// parent list, and a query by type alone scans all files. The positions returned hold only until
// "files" changes.
std::vector<size_t> FakeDriveServer::Matching(const std::string& name, const std::string& parent,
                                              const std::string& mime) const {
  auto matches = [&](size_t i) {
    const File& f = files[i];
    return (name.empty() || f.name == name) && (parent.empty() || f.parent == parent) &&
           (mime.empty() || f.mime == mime);
  };
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Index& index = Indexed();
    const std::vector<size_t>* candidates = nullptr;
    static const std::vector<size_t> kNone;
    if (!name.empty()) {
      auto it = index.by_name.find(name);
      candidates = it == index.by_name.end() ? &kNone : &it->second;
    } else if (!parent.empty()) {
      auto it = index.by_parent.find(parent);
      candidates = it == index.by_parent.end() ? &kNone : &it->second;
    }
    std::vector<size_t> out;
    if (!candidates) {
      for (size_t i = 0; i < files.size(); ++i)
        if (matches(i)) out.push_back(i);
      return out;
    }
    bool stale = false;
    for (size_t i : *candidates) {
      // Index entries are positions, so each is checked for range and for the key it was listed
      // under. A mismatch drops the partial result, and the outer loop tries once more on a
      // rebuilt index.
      if (i >= files.size() || (!name.empty() && files[i].name != name) ||
          (name.empty() && files[i].parent != parent)) {
        stale = true;
        break;
      }
      if (matches(i)) out.push_back(i);
    }
    if (!stale) return out;
    Reindex();
  }
  return {};
}

// The pointer leads into "files", so it's good only under "mu" and until a file is stored or
// erased.
const FakeDriveServer::File* FakeDriveServer::ByID(const std::string& id) const {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Index& index = Indexed();
    auto it = index.by_id.find(id);
    if (it == index.by_id.end()) return nullptr;
    if (it->second < files.size() && files[it->second].id == id) return &files[it->second];
    Reindex();
  }
  return nullptr;
}

void FakeDriveServer::Search(const httplib::Request& req, httplib::Response& res) {
  // A field the query doesn't mention stays empty and so matches anything; if one is repeated, the
  // last value wins.
  std::string name, parent, mime;
  for (const Clause& c : ParseQuery(req.get_param_value("q"))) {
    if (c.field == "name") name = c.value;
    else if (c.field == "mimeType") mime = c.value;
    else if (c.field == "parent") parent = c.value;
  }
  std::lock_guard l(mu);
  ++searches_;
  std::vector<size_t> hits = Matching(name, parent, mime);
  std::erase_if(hits, [&](size_t i) { return files[i].searchable_from > searches_; });
  // The page token is simply the offset of the next hit, and page_size caps whatever pageSize the
  // client asks for.
  size_t from = req.has_param("pageToken") ? std::stoul(req.get_param_value("pageToken")) : 0;
  size_t per = page_size;
  if (req.has_param("pageSize")) per = std::min(per, std::stoul(req.get_param_value("pageSize")));
  json out = json::array();
  for (size_t i = from; i < std::min(hits.size(), from + per); ++i) {
    const File& f = files[hits[i]];
    // The size is sent as a string, as Drive does with 64-bit numbers. It's "0" for uploads stored
    // while keep_contents is off.
    out.push_back({{"id", f.id}, {"name", f.name}, {"size", std::to_string(f.data.size())},
                   {"createdTime", f.created}});
  }
  json body{{"files", out}};
  // With 5 hits and pages of 2 the tokens are "2" and "4", and the last page has none. With
  // repeat_page_token, the page at offset 2 hands out "2" again, so a client that follows tokens
  // blindly would never finish.
  if (from + per < hits.size())
    body["nextPageToken"] = repeat_page_token && from > 0 ? std::to_string(from) : std::to_string(from + per);
  ReplyJson(res, 200, body);
}

// A multipart/related body: the metadata part, then the media part.
void FakeDriveServer::Multipart(const httplib::Request& req, httplib::Response& res) {
  const std::string type = req.get_header_value("Content-Type");
  const size_t at = type.find("boundary=");
  if (!type.starts_with("multipart/related") || at == std::string::npos)
    return ReplyJson(res, 400, {{"error", "not multipart/related"}});
  const std::string dash = "--" + type.substr(at + 9);
  // Each part: delimiter, CRLF, headers, blank line, content, CRLF.
  std::vector<std::string> parts;
  size_t pos = req.body.find(dash);
  while (pos != std::string::npos) {
    pos += dash.size();
    if (req.body.compare(pos, 2, "--") == 0) break;
    const size_t head_end = req.body.find("\r\n\r\n", pos);
    // The CRLF before a delimiter belongs to the delimiter, not to the content. Adding 2 to "next"
    // skips it, so the loop resumes on the dashes.
    const size_t next = req.body.find("\r\n" + dash, head_end == std::string::npos ? pos : head_end);
    if (head_end == std::string::npos || next == std::string::npos)
      return ReplyJson(res, 400, {{"error", "bad multipart body"}});
    parts.push_back(req.body.substr(head_end + 4, next - head_end - 4));
    pos = next + 2;
  }
  if (parts.size() != 2) return ReplyJson(res, 400, {{"error", "want metadata and media"}});
  // Parsing without exceptions yields a discarded value on bad JSON, which fails is_object and so
  // ends in the 400 below.
  json meta = json::parse(parts[0], nullptr, false);
  if (!meta.is_object() || !meta.contains("name") || !meta.contains("parents"))
    return ReplyJson(res, 400, {{"error", "bad metadata"}});
  std::lock_guard l(mu);
  File f{"f" + std::to_string(++next_id_), meta["name"], meta["parents"][0], "application/octet-stream",
         keep_contents ? std::move(parts[1]) : std::string()};
  // Copied first because Store takes the file by move.
  const std::string id = f.id, name = f.name;
  Store(std::move(f));
  ReplyJson(res, 200, {{"id", id}, {"name", name}});
}

void FakeDriveServer::Dispatch(const httplib::Request& req, httplib::Response& res) {
  const std::string files_prefix = "/drive/v3/files/";
  const std::string session_prefix = "/upload/session/";
  if (req.method == "PUT" && req.path.starts_with(session_prefix)) {
    // The session address alone admits a chunk, so no bearer token is checked; throttling and
    // "chunk" faults still apply.
    if (!Guard("chunk", req, res, /*auth=*/false)) return;
    std::lock_guard l(mu);
    auto it = sessions_.find(req.path.substr(session_prefix.size()));
    if (it == sessions_.end()) return ReplyJson(res, 404, {{"error", "no session"}});
    // "bytes a-b/total" or "bytes a-b/*" or "bytes */total" (the
    // session's state, or the end of an empty file).
    std::string range = req.get_header_value("Content-Range");
    std::string spec = range.substr(6);
    std::string total = spec.substr(spec.find('/') + 1);
    std::string body = req.body;
    bool fail_after = false;
    if (spec[0] != '*') {
      size_t first = std::stoull(spec.substr(0, spec.find('-')));
      // A chunk must start exactly where the stored data ends, so a resent or skipped range is
      // refused.
      if (first != it->second.data.size()) return ReplyJson(res, 400, {{"error", "bad offset"}});
      // Keeps only part of a chunk: with a limit of 5, an 8-byte first chunk is answered 308 with
      // "bytes=0-4", and the client must go on from byte 5.
      if (!chunk_store_limits.empty()) {
        body.resize(std::min(body.size(), chunk_store_limits.front()));
        chunk_store_limits.pop_front();
      } else if (chunks_stored_then_failed > 0) {
        --chunks_stored_then_failed;
        fail_after = true;
      }
    }
    it->second.data += body;
    if (fail_after) return ReplyJson(res, 503, {{"error", {{"code", 503}, {"message", "backendError"}}}});
    if (total == "*" || std::stoull(total) != it->second.data.size()) {
      res.status = 308;
      // With nothing stored there's no last byte to name, so the header is left out.
      if (!it->second.data.empty()) res.set_header("Range", "bytes=0-" + std::to_string(it->second.data.size() - 1));
      return;
    }
    File f{"f" + std::to_string(++next_id_), it->second.name, it->second.parent, "application/octet-stream",
           keep_contents ? it->second.data : std::string()};
    const std::string id = f.id, name = f.name;
    Store(std::move(f));
    // From here on the session answers 404; its name, parent and data were copied into the file
    // above.
    sessions_.erase(it);
    return ReplyJson(res, 200, {{"id", id}, {"name", name}});
  }
  if (req.path.starts_with(files_prefix) && (req.method == "GET" || req.method == "DELETE")) {
    std::string id = req.path.substr(files_prefix.size());
    if (!Guard(req.method == "GET" ? "download" : "delete", req, res)) return;
    std::lock_guard l(mu);
    const File* f = ByID(id);
    if (!f) return ReplyJson(res, 404, {{"error", {{"code", 404}}}});
    if (req.method == "DELETE") {
      // The pointer is turned into a position for erase and is invalid afterwards.
      files.erase(files.begin() + (f - files.data()));
      res.status = 204;
      return;
    }
    // A "Range" asks for part of the file: 206, the range cut by the library.
    res.status = req.ranges.empty() ? 200 : 206;
    res.set_content(f->data, "application/octet-stream");
    return;
  }
  res.status = 404;
}

std::string FakeDriveServer::Add(const std::string& name, const std::string& parent, std::string data,
                                 const std::string& mime, const std::string& created) {
  std::lock_guard l(mu);
  File f{"f" + std::to_string(++next_id_), name, parent, mime, std::move(data)};
  if (!created.empty()) f.created = created;
  const std::string id = f.id;
  Store(std::move(f));
  return id;
}

// Returns the first match in the order of "files", without counting as a search, so search_lag
// doesn't hide new files from it.
std::string FakeDriveServer::Find(const std::string& name, const std::string& parent) const {
  std::lock_guard l(mu);
  std::vector<size_t> hits = Matching(name, parent, "");
  return hits.empty() ? "" : files[hits.front()].id;
}

// An empty result can mean an unknown id, an empty file or contents that weren't kept.
std::string FakeDriveServer::Data(const std::string& id) const {
  std::lock_guard l(mu);
  const File* f = ByID(id);
  return f ? f->data : "";
}

// Queues the reply "times" times behind those already waiting for this kind; Guard uses up one per
// request. The kinds are the words the handlers pass to Guard, such as "search" or "chunk".
void FakeDriveServer::Fault(const std::string& kind, CannedReply reply, int times) {
  std::lock_guard l(mu);
  for (int i = 0; i < times; ++i) faults[kind].push_back(reply);
}

}  // namespace hollvane::testing
