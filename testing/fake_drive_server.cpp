#include "testing/fake_drive_server.h"

#include <nlohmann/json.hpp>

namespace hollvane::testing {
namespace {

using nlohmann::json;

// The single-quoted literals of a Drive query, unescaped, with the word
// before each ("name", "mimeType") or after it ("in" for parents).
struct Clause {
  std::string field, value;
};

std::vector<Clause> ParseQuery(const std::string& q) {
  std::vector<Clause> out;
  size_t i = 0;
  while ((i = q.find('\'', i)) != std::string::npos) {
    std::string before = q.substr(0, i);
    std::string value;
    size_t j = i + 1;
    for (; j < q.size() && q[j] != '\''; ++j) {
      if (q[j] == '\\' && j + 1 < q.size()) ++j;
      value.push_back(q[j]);
    }
    std::string after = q.substr(j + 1, 11);
    std::string field;
    if (after.starts_with(" in parents")) {
      field = "parent";
    } else {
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
    ReplyJson(res, 200, {{"id", id}, {"name", body.at("name")}});
  });
  http_.Handle("POST", "/upload/drive/v3/files", [this](const httplib::Request& req, httplib::Response& res) {
    if (!Guard("init", req, res)) return;
    json body = json::parse(req.body);
    std::lock_guard l(mu);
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

bool FakeDriveServer::Guard(const std::string& kind, const httplib::Request& req, httplib::Response& res, bool auth) {
  std::lock_guard l(mu);
  if (auth && req.get_header_value("Authorization") != "Bearer " + token) {
    ReplyJson(res, 401, {{"error", {{"code", 401}}}});
    return false;
  }
  auto it = faults.find(kind);
  if (it != faults.end() && !it->second.empty()) {
    CannedReply r = it->second.front();
    it->second.pop_front();
    res.status = r.status;
    if (!r.retry_after.empty()) res.set_header("Retry-After", r.retry_after);
    res.set_content(r.body, r.content_type);
    return false;
  }
  return true;
}

void FakeDriveServer::Search(const httplib::Request& req, httplib::Response& res) {
  std::vector<Clause> clauses = ParseQuery(req.get_param_value("q"));
  std::lock_guard l(mu);
  std::vector<const File*> hits;
  for (const File& f : files) {
    bool ok = true;
    for (const Clause& c : clauses) {
      if (c.field == "name") ok = ok && f.name == c.value;
      else if (c.field == "mimeType") ok = ok && f.mime == c.value;
      else if (c.field == "parent") ok = ok && f.parent == c.value;
    }
    if (ok) hits.push_back(&f);
  }
  size_t from = req.has_param("pageToken") ? std::stoul(req.get_param_value("pageToken")) : 0;
  size_t per = page_size;
  if (req.has_param("pageSize")) per = std::min(per, std::stoul(req.get_param_value("pageSize")));
  json out = json::array();
  for (size_t i = from; i < std::min(hits.size(), from + per); ++i) {
    out.push_back({{"id", hits[i]->id}, {"name", hits[i]->name}, {"size", std::to_string(hits[i]->data.size())},
                   {"createdTime", hits[i]->created}});
  }
  json body{{"files", out}};
  if (from + per < hits.size())
    body["nextPageToken"] = repeat_page_token && from > 0 ? std::to_string(from) : std::to_string(from + per);
  ReplyJson(res, 200, body);
}

void FakeDriveServer::Dispatch(const httplib::Request& req, httplib::Response& res) {
  const std::string files_prefix = "/drive/v3/files/";
  const std::string session_prefix = "/upload/session/";
  if (req.method == "PUT" && req.path.starts_with(session_prefix)) {
    if (!Guard("chunk", req, res, /*auth=*/false)) return;
    std::lock_guard l(mu);
    auto it = sessions_.find(req.path.substr(session_prefix.size()));
    if (it == sessions_.end()) return ReplyJson(res, 404, {{"error", "no session"}});
    // "bytes a-b/total" or "bytes a-b/*" or "bytes */total".
    std::string range = req.get_header_value("Content-Range");
    std::string spec = range.substr(6);
    std::string total = spec.substr(spec.find('/') + 1);
    if (spec[0] != '*') {
      size_t first = std::stoull(spec.substr(0, spec.find('-')));
      if (first != it->second.data.size()) return ReplyJson(res, 400, {{"error", "bad offset"}});
    }
    it->second.data += req.body;
    if (total == "*" || std::stoull(total) != it->second.data.size()) {
      res.status = 308;
      res.set_header("Range", "bytes=0-" + std::to_string(it->second.data.size() - 1));
      return;
    }
    File f{"f" + std::to_string(++next_id_), it->second.name, it->second.parent, "application/octet-stream",
           keep_contents ? it->second.data : std::string()};
    files.push_back(f);
    sessions_.erase(it);
    return ReplyJson(res, 200, {{"id", f.id}, {"name", f.name}});
  }
  if (req.path.starts_with(files_prefix) && (req.method == "GET" || req.method == "DELETE")) {
    std::string id = req.path.substr(files_prefix.size());
    if (!Guard(req.method == "GET" ? "download" : "delete", req, res)) return;
    std::lock_guard l(mu);
    auto it = std::find_if(files.begin(), files.end(), [&](const File& f) { return f.id == id; });
    if (it == files.end()) return ReplyJson(res, 404, {{"error", {{"code", 404}}}});
    if (req.method == "DELETE") {
      files.erase(it);
      res.status = 204;
      return;
    }
    res.status = 200;
    res.set_content(it->data, "application/octet-stream");
    return;
  }
  res.status = 404;
}

std::string FakeDriveServer::Add(const std::string& name, const std::string& parent, std::string data,
                                 const std::string& mime) {
  std::lock_guard l(mu);
  File f{"f" + std::to_string(++next_id_), name, parent, mime, std::move(data)};
  files.push_back(f);
  return f.id;
}

std::string FakeDriveServer::Find(const std::string& name, const std::string& parent) const {
  std::lock_guard l(mu);
  for (const File& f : files)
    if (f.name == name && (parent.empty() || f.parent == parent)) return f.id;
  return "";
}

std::string FakeDriveServer::Data(const std::string& id) const {
  std::lock_guard l(mu);
  for (const File& f : files)
    if (f.id == id) return f.data;
  return "";
}

void FakeDriveServer::Fault(const std::string& kind, CannedReply reply) {
  std::lock_guard l(mu);
  faults[kind].push_back(std::move(reply));
}

}  // namespace hollvane::testing
