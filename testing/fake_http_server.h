// A small HTTP server on 127.0.0.1 for tests, over cpp-httplib.
//
// It listens on a free port from construction on and answers from a route
// table (exact method and path, query left out; unknown routes get 404).
// Every request is recorded before its handler runs. Canned behaviours cover
// what clients must survive: answers with Retry-After, a peer that never
// sends its header, one that drips its body byte by byte. A latency switch
// holds every request for a fixed time before its handler runs, as a
// provider across the internet would, so that benchmarks see what round
// trips cost; it serves up to 64 connections at once.
//
// Thread safety: routes may be added and requests read from any thread while
// the server runs. The destructor releases stalled handlers and waits for
// the server's threads; destroy clients that keep connections first, or
// expect it to wait up to one second for their idle connections.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

namespace hollvane::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;  // without "?"
  httplib::Headers headers;
  std::string body;
  int remote_port = 0;  // the client's port: equal ports mean a reused connection
  // The first value of a header (any case), "" when absent.
  std::string Header(const std::string& name) const;
};

struct CannedReply {
  CannedReply(int status = 200, std::string body = {}) : status(status), body(std::move(body)) {}
  CannedReply& RetryAfter(std::string value) {
    retry_after = std::move(value);
    return *this;
  }
  CannedReply& ContentType(std::string value) {
    content_type = std::move(value);
    return *this;
  }
  CannedReply& Header(std::string name, std::string value) {
    headers.emplace(std::move(name), std::move(value));
    return *this;
  }
  // The connection breaks in the middle of the answer, as when it is reset
  // or a proxy drops it: the status line and header go out, promising a
  // body that never comes. The client sees a transport failure.
  static CannedReply Broken() {
    CannedReply r(200, "");
    r.broken = true;
    return r;
  }
  // Held this long before it is answered (by the server, outside any lock
  // of the fake's), as a service that is slow to answer past a client's
  // limit.
  CannedReply& Late(std::chrono::milliseconds d) {
    hold = d;
    return *this;
  }

  int status;
  std::string body;
  std::string retry_after;  // sent as Retry-After when not empty
  std::string content_type = "application/json";
  httplib::Headers headers;
  bool broken = false;
  std::chrono::milliseconds hold{0};
};

// Answers `res` with `reply`.
void Answer(httplib::Response& res, const CannedReply& reply);

// How the content of a transfer moves: `step` bytes, then a pause of
// `every`; once `stall_after` bytes have moved (when not negative), nothing
// more moves until the server stops, as on a line gone dead mid-transfer.
struct BodyPace {
  size_t step = 64 * 1024;
  std::chrono::milliseconds every{0};
  int64_t stall_after = -1;
};

class FakeHttpServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // With `tls`, the server speaks https with a fresh self-signed certificate
  // for 127.0.0.1 (which no client should trust).
  // `workers`: the connections served at once, each on a thread of its own
  // that stays once made.
  explicit FakeHttpServer(bool tls = false, size_t workers = 64);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const { return port_; }
  // The self-signed certificate in PEM form ("" without tls), for a client
  // that is to trust this server alone.
  const std::string& CertificatePem() const { return certificate_; }
  // "http://127.0.0.1:<port>" (or https) followed by `path`.
  std::string URL(std::string_view path = "/") const;

  // A later route for the same method and path replaces the earlier one.
  void Handle(const std::string& method, const std::string& path, Handler handler);
  // Answers every request that no route matches (instead of 404).
  void Fallback(Handler handler);
  void Reply(const std::string& method, const std::string& path, CannedReply reply);
  // Answers with the replies in turn; the last one repeats.
  void ReplySequence(const std::string& method, const std::string& path, std::vector<CannedReply> replies);
  // Holds each request without a byte of answer until ReleaseStalls or the
  // server stops; a released request is answered 200 with "released".
  void StallBeforeHeader(const std::string& method, const std::string& path);
  // Sends status 200 and the header (with Content-Length) at once, then
  // `body` one byte every `every`.
  void Drip(const std::string& method, const std::string& path, std::string body, std::chrono::milliseconds every);

  // Requests of `method` whose path begins with `path_prefix` move their
  // content at `pace`: the request body (the server reads it that slowly,
  // an upload) or a 200 answer's body (sent that slowly, a download). A
  // later call for the same method, prefix and body replaces the pace.
  enum class PacedBody { kRequest, kAnswer };
  void Pace(const std::string& method, const std::string& path_prefix, PacedBody body, BodyPace pace);
  // The next `times` answers with a body (200 or 206) to requests of
  // `method` whose path begins with `path_prefix` break off after
  // `after_bytes` bytes of it, as when the connection is reset in the
  // middle of a transfer.
  void BreakAnswers(const std::string& method, const std::string& path_prefix, size_t after_bytes, int times = 1);

  void ReleaseStalls();
  // Stops serving and waits for every handler still running; the destructor
  // does the same. Owners whose handlers reach their own members call it
  // first, so a request still held at the end never runs against them.
  void Stop();
  // Waits up to `timeout` until `count` requests have arrived in all.
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout);
  // False: requests are no longer recorded (benchmarks that send tens of
  // thousands of requests and gigabytes through the fake).
  void RecordRequests(bool record);
  std::vector<RecordedRequest> Requests() const;
  size_t RequestCount() const;
  // Every request that arrived, recorded or not, and the most that were
  // being answered at once (the latency included); ResetCounts starts both
  // again from 0.
  size_t ServedCount() const;
  size_t PeakInFlight() const;
  // Requests whose answer is still being made (held ones included).
  size_t InFlight() const;
  void ResetCounts();
  // Each request waits `d` before its handler runs (0: none).
  void SetLatency(std::chrono::milliseconds d);

  // For handlers: sleeps `d` or until the server stops; false when stopping.
  bool SleepFor(std::chrono::milliseconds d);

 private:
  void Dispatch(const httplib::Request& req, httplib::Response& res);
  std::optional<BodyPace> PaceOf(const std::string& method, const std::string& path, PacedBody body) const;
  bool ReadPaced(const httplib::ContentReader& reader, const BodyPace& pace, std::string& body);
  void SendPaced(httplib::Response& res, const BodyPace& pace);
  // Breaks `res` off as BreakAnswers asked, when it matches; true then.
  bool BreakOff(const httplib::Request& req, httplib::Response& res);

  std::string certificate_;  // before server_, which the constructor makes with it
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::thread thread_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;  // guarded by mu_
  Handler fallback_;                                               // guarded by mu_
  std::map<std::tuple<std::string, std::string, PacedBody>, BodyPace> paces_;  // guarded by mu_
  struct Break {
    std::string method, path_prefix;
    size_t after = 0;
    int times = 0;
  };
  std::vector<Break> breaks_;                                      // guarded by mu_
  std::vector<RecordedRequest> requests_;                          // guarded by mu_
  bool stopping_ = false;                                          // guarded by mu_
  bool record_ = true;                                             // guarded by mu_
  size_t served_ = 0, in_flight_ = 0, peak_in_flight_ = 0;        // guarded by mu_
  std::chrono::milliseconds latency_{0};                           // guarded by mu_
  uint64_t release_generation_ = 0;                                // guarded by mu_
};

// Answers with `body` as application/json.
void ReplyJson(httplib::Response& res, int status, const nlohmann::json& body);

}  // namespace hollvane::testing
