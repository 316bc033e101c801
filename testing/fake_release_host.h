// A release download host for tests, on 127.0.0.1: serves release manifests,
// their signature files and release files, the last with byte ranges, and
// can misbehave the ways a real host or network does.
//
// Thread safety: every method may be called from any thread while the host
// serves. Release files are copied in; requests are recorded by the server.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "testing/fake_http_server.h"

namespace hollvane::testing {

// How the host answers for one release file.
struct ReleaseFileBehaviour {
  // Answer a Range request with the whole file and 200, as hosts without
  // range support do.
  bool ignore_range = false;
  // Answer a Range request with a 206 whose range starts at this offset
  // instead of the asked one (-1: the asked one).
  int64_t wrong_range_start = -1;
  // Bytes sent after the file's own (a host that sends too much).
  std::string extra;
  // Stop sending, without closing, once this many body bytes are out (-1:
  // never); the answer is held until the client gives up or the host stops.
  int64_t stall_after = -1;
  // Pause between body chunks of `chunk` bytes (0: send at once).
  std::chrono::milliseconds pause{0};
  size_t chunk = 64 * 1024;
};

class FakeReleaseHost {
 public:
  FakeReleaseHost() = default;

  // "http://127.0.0.1:<port>", the download base.
  std::string Base() const;
  FakeHttpServer& Server() { return server_; }

  // Serves "/releases/<platform>.json" and its ".sig".
  void PublishManifest(const std::string& platform, const std::string& manifest, const std::string& signature);
  // Serves `path` (below the base, starting with "/") with `content`.
  void PublishFile(const std::string& path, std::string content, ReleaseFileBehaviour behaviour = {});
  // Requests that asked for `path`, and their Range headers ("" for none).
  std::vector<std::string> RangesAsked(const std::string& path) const;

 private:
  void Serve(const std::string& path, const httplib::Request& req, httplib::Response& res);

  FakeHttpServer server_;
  mutable std::mutex mu_;
  std::map<std::string, std::pair<std::string, ReleaseFileBehaviour>> files_;  // guarded by mu_
};

}  // namespace hollvane::testing
