/*
 * Serves manifests as canned replies and release files through a handler that looks the file up on
 * each request. PublishFile stores content and behaviour under mu_, and Serve copies both out,
 * picks the status and start offset, then leaves a content provider to stream the body chunk by
 * chunk. Publishing a path again therefore changes later answers but not one already being sent.
 */
#include "testing/fake_release_host.h"

#include <cstdlib>
#include <memory>

namespace hollvane::testing {

std::string FakeReleaseHost::Base() const {
  // Drops the trailing slash so that paths starting with "/" can be appended.
  std::string url = server_.URL("/");
  url.pop_back();
  return url;
}

void FakeReleaseHost::PublishManifest(const std::string& platform, const std::string& manifest,
                                      const std::string& signature) {
  server_.Reply("GET", "/releases/" + platform + ".json", CannedReply(200, manifest));
  server_.Reply("GET", "/releases/" + platform + ".json.sig", CannedReply(200, signature));
}

void FakeReleaseHost::PublishFile(const std::string& path, std::string content, ReleaseFileBehaviour behaviour) {
  {
    // Stored before the route is added, so the first request already finds its file. The lock ends
    // before the call into server_.
    std::lock_guard<std::mutex> lock(mu_);
    files_[path] = {std::move(content), behaviour};
  }
  server_.Handle("GET", path, [this, path](const httplib::Request& req, httplib::Response& res) {
    Serve(path, req, res);
  });
}

std::vector<std::string> FakeReleaseHost::RangesAsked(const std::string& path) const {
  std::vector<std::string> out;
  for (const RecordedRequest& r : server_.Requests()) {
    if (r.path == path) out.push_back(r.Header("Range"));
  }
  return out;
}

void FakeReleaseHost::Serve(const std::string& path, const httplib::Request& req, httplib::Response& res) {
  std::string content;
  ReleaseFileBehaviour b;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = files_.find(path);
    if (it == files_.end()) {
      res.status = 404;
      return;
    }
    content = it->second.first;
    b = it->second.second;
  }
  // The server library would cut the body to the asked range once more (and
  // could not send a wrong one): this host answers ranges itself.
  const_cast<httplib::Request&>(req).ranges.clear();
  int64_t start = 0;
  std::string range = req.get_header_value("Range");
  if (!range.empty() && !b.ignore_range && range.rfind("bytes=", 0) == 0) {
    // Parsing stops at the "-": "bytes=100-199" gives 100, and the answer runs to the end of the
    // file.
    start = std::strtoll(range.c_str() + 6, nullptr, 10);
    if (b.wrong_range_start >= 0) start = b.wrong_range_start;
    if (start > static_cast<int64_t>(content.size())) {
      res.status = 416;
      return;
    }
    res.status = 206;
    res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(content.size() - 1) +
                                        "/" + std::to_string(content.size()));
  } else {
    res.status = 200;
  }
  // Shared with the provider, which runs after Serve has returned. With 10 bytes of content, start
  // 4 and 3 extra bytes, the body has 9 bytes while Content-Range says 4-9/10.
  auto body = std::make_shared<std::string>(content.substr(static_cast<size_t>(start)) + b.extra);
  res.set_content_provider(
      body->size(), "application/octet-stream",
      [this, body, b](size_t offset, size_t, httplib::DataSink& sink) {
        // The offset counts bytes of this answer, not positions in the file.
        if (b.stall_after >= 0 && static_cast<int64_t>(offset) >= b.stall_after) {
          // Held without a byte until the client hangs up or the host stops.
          while (sink.is_writable() && server_.SleepFor(std::chrono::milliseconds(20))) {
          }
          return false;
        }
        if (b.pause.count() > 0 && offset > 0 && !server_.SleepFor(b.pause)) return false;
        size_t n = std::min(b.chunk, body->size() - offset);
        // Shortens the last chunk to end exactly at the limit: with chunk 65536 and stall_after
        // 100000, a long body goes out as 65536, then 34464 bytes.
        if (b.stall_after >= 0) n = std::min<size_t>(n, static_cast<size_t>(b.stall_after) - offset);
        return sink.write(body->data() + offset, n);
      });
}

}  // namespace hollvane::testing
