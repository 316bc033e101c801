#include "testing/fake_http_server.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace hollvane::testing {

std::string RecordedRequest::Header(const std::string& name) const {
  auto it = headers.find(name);  // httplib::Headers compares names without case
  return it == headers.end() ? std::string() : it->second;
}

namespace {

// A server with a self-signed certificate for 127.0.0.1, valid for a day;
// the certificate goes to `pem`.
std::unique_ptr<httplib::Server> NewTlsServer(std::string& pem) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // Version numbers count from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Starting an hour back keeps the certificate valid for a clock that runs slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                             0);
  X509_set_issuer_name(cert, name);
  // Clients that verify the host match an IP address against this extension, so the common name
  // alone would not do.
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "IP:127.0.0.1");
  // The call adds a copy, which is why the extension is freed here.
  X509_add_ext(cert, san, -1);
  X509_EXTENSION_free(san);
  // The signature covers the fields set above, so signing has to come after all of them.
  X509_sign(cert, key, EVP_sha256());
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(out, cert);
  char* data = nullptr;
  const long len = BIO_get_mem_data(out, &data);
  // `data` points into the BIO's own memory and must be copied out before the BIO is freed.
  pem.assign(data, static_cast<size_t>(len));
  BIO_free(out);
  auto server = std::make_unique<httplib::SSLServer>(cert, key);  // takes its own references
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!server->is_valid()) throw std::runtime_error("fake https server: bad certificate");
  return server;
}

}  // namespace

// NewTlsServer writes to certificate_ while server_ is being initialised, so certificate_ has to
// be declared before server_ in the class.
FakeHttpServer::FakeHttpServer(bool tls, size_t workers)
    : server_(tls ? NewTlsServer(certificate_) : std::make_unique<httplib::Server>()), tls_(tls) {
  auto dispatch = [this](const httplib::Request& req, httplib::Response& res) { Dispatch(req, res); };
  server_->Get(".*", dispatch);
  server_->Post(".*", dispatch);
  server_->Put(".*", dispatch);
  // Requests with a body come here first; the body is read by hand so that
  // a paced route can read it slowly.
  auto read_then_dispatch = [this](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& reader) {
    // The request arrives const and without its body, so a copy is filled and passed on; handlers
    // and the record then see the body as usual.
    httplib::Request full = req;
    std::optional<BodyPace> pace = PaceOf(req.method, req.path, PacedBody::kRequest);
    bool read = pace ? ReadPaced(reader, *pace, full.body) : reader([&](const char* data, size_t len) {
      full.body.append(data, len);
      return true;
    });
    // A failed read skips Dispatch: the request is neither counted nor recorded.
    if (!read) {
      res.status = 400;
      return;
    }
    // As the library does for the bodies it reads itself.
    if (full.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded")) {
      httplib::detail::parse_query_text(full.body, full.params);
    }
    Dispatch(full, res);
  };
  server_->Post(".*", read_then_dispatch);
  server_->Put(".*", read_then_dispatch);
  // These methods have no body reader of their own here, so a pace set for request bodies does not
  // reach them.
  server_->Patch(".*", dispatch);
  server_->Delete(".*", dispatch);
  server_->Options(".*", dispatch);
  // Bounds how long stopping waits for a client's idle keep-alive connection.
  server_->set_keep_alive_timeout(1);
  // The library closes a connection after 5 requests by default, which no
  // real service does; clients that keep their connections would pay a new
  // one every few requests and measure the fake instead of themselves.
  server_->set_keep_alive_max_count(100000);
  // Each connection holds a worker for as long as the client keeps it, and
  // clients that overlap requests keep several per host.
  server_->new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  // Answers leave in two writes (header, body); without this the second
  // waits for the client's delayed ACK, some 40 ms per exchange.
  server_->set_tcp_nodelay(true);
  // The system picks a free port. Binding before the thread starts means port_ is known, and URL()
  // usable, once the constructor returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake http server: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is a no-op until the accept loop runs; wait for it, so that a
  // server destroyed at once still shuts down.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHttpServer::~FakeHttpServer() { Stop(); }

// The order matters: stalled handlers are woken first, since stop and join would otherwise wait
// for workers that are still asleep. stopping_ is set under mu_ so that a waiter cannot miss it
// between its test and its wait. A second call, such as the destructor's after an explicit Stop,
// finds nothing left to join.
void FakeHttpServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

// The path is appended as it is, so it needs its own leading slash; "" gives the base address.
std::string FakeHttpServer::URL(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// Replaces an earlier handler of the same method and path. A request that already fetched the old
// one finishes with it.
void FakeHttpServer::Handle(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  routes_[{method, path}] = std::move(handler);
}

void FakeHttpServer::Fallback(Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  fallback_ = std::move(handler);
}

namespace {
// Set by Answer on a reply to be held, taken off by Dispatch, which holds
// it once the handler (and any lock of the fake's) is done.
constexpr const char* kHoldHeader = "X-Fake-Hold-Ms";
}  // namespace

// Only notes the hold in a header instead of sleeping, since callers may hold a lock of their own
// here.
void Answer(httplib::Response& res, const CannedReply& reply) {
  if (reply.hold.count() > 0) res.set_header(kHoldHeader, std::to_string(reply.hold.count()));
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name.c_str(), value);
  if (!reply.retry_after.empty()) res.set_header("Retry-After", reply.retry_after);
  if (reply.broken) {
    res.body.clear();
    // Promises 1 MiB and fails on the first call for data, so the client gets a status and
    // headers, then a closed connection.
    res.set_content_provider(size_t{1} << 20, "application/octet-stream",
                             [](size_t, size_t, httplib::DataSink&) { return false; });
    return;
  }
  res.set_content(reply.body, reply.content_type.c_str());
}

void FakeHttpServer::Reply(const std::string& method, const std::string& path, CannedReply reply) {
  Handle(method, path, [reply](const httplib::Request&, httplib::Response& res) { Answer(res, reply); });
}

// Past the end the last reply repeats: two replies are served as first, second, second.
void FakeHttpServer::ReplySequence(const std::string& method, const std::string& path,
                                   std::vector<CannedReply> replies) {
  // With an empty list, size() - 1 below would wrap around and index out of bounds.
  if (replies.empty()) throw std::invalid_argument("ReplySequence needs a reply");
  // Dispatch copies the handler for each request, so position and mutex are shared through
  // pointers; held by value, the position would start anew in every copy.
  auto next = std::make_shared<size_t>(0);
  auto mu = std::make_shared<std::mutex>();
  Handle(method, path, [replies = std::move(replies), next, mu](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(*mu);
    Answer(res, replies[std::min(*next, replies.size() - 1)]);
    ++*next;
  });
}

void FakeHttpServer::StallBeforeHeader(const std::string& method, const std::string& path) {
  Handle(method, path, [this](const httplib::Request&, httplib::Response& res) {
    std::unique_lock<std::mutex> lock(mu_);
    // Waiting for a changed number, not a flag, means a release frees the requests stalled at that
    // moment while later ones stall again.
    const uint64_t generation = release_generation_;
    cv_.wait(lock, [&] { return stopping_ || release_generation_ != generation; });
    res.set_content("released", "text/plain");
  });
}

void FakeHttpServer::Drip(const std::string& method, const std::string& path, std::string body,
                          std::chrono::milliseconds every) {
  Handle(method, path, [this, body, every](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(body.size(), "application/octet-stream",
                             [this, body, every](size_t offset, size_t, httplib::DataSink& sink) {
                               // The pause comes before each byte, the first included: 3 bytes at
                               // 100 ms take about 300 ms.
                               if (!SleepFor(every)) return false;
                               return sink.write(body.data() + offset, 1);
                             });
  });
}

void FakeHttpServer::ReleaseStalls() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++release_generation_;
  }
  cv_.notify_all();
}

// Counts recorded requests, so with recording off the number does not grow. Returns false if the
// timeout passes first.
bool FakeHttpServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void FakeHttpServer::RecordRequests(bool record) {
  std::lock_guard<std::mutex> lock(mu_);
  record_ = record;
}

std::vector<RecordedRequest> FakeHttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

size_t FakeHttpServer::RequestCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_.size();
}

size_t FakeHttpServer::ServedCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return served_;
}

size_t FakeHttpServer::PeakInFlight() const {
  std::lock_guard<std::mutex> lock(mu_);
  return peak_in_flight_;
}

size_t FakeHttpServer::InFlight() const {
  std::lock_guard<std::mutex> lock(mu_);
  return in_flight_;
}

void FakeHttpServer::ResetCounts() {
  std::lock_guard<std::mutex> lock(mu_);
  served_ = 0;
  // Requests still running belong to the new period too, so the peak starts from them and not from
  // 0.
  peak_in_flight_ = in_flight_;
}

void FakeHttpServer::SetLatency(std::chrono::milliseconds d) {
  std::lock_guard<std::mutex> lock(mu_);
  latency_ = d;
}

// Returns true after the full time and false once the server is stopping; callers give up on
// false. Wake-ups for other reasons do not shorten the sleep. Locks mu_, so call it without
// holding that lock.
bool FakeHttpServer::SleepFor(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> lock(mu_);
  return !cv_.wait_for(lock, d, [&] { return stopping_; });
}

void FakeHttpServer::Pace(const std::string& method, const std::string& path_prefix, PacedBody body,
                          BodyPace pace) {
  std::lock_guard<std::mutex> lock(mu_);
  paces_[{method, path_prefix, body}] = pace;
}

void FakeHttpServer::BreakAnswers(const std::string& method, const std::string& path_prefix, size_t after_bytes,
                                  int times) {
  std::lock_guard<std::mutex> lock(mu_);
  breaks_.push_back({method, path_prefix, after_bytes, times});
}

std::optional<BodyPace> FakeHttpServer::PaceOf(const std::string& method, const std::string& path,
                                               PacedBody body) const {
  std::lock_guard<std::mutex> lock(mu_);
  // The method must match exactly and the path only by its prefix; where several entries fit, the
  // first one met is used.
  for (const auto& [key, pace] : paces_)
    if (std::get<0>(key) == method && path.starts_with(std::get<1>(key)) && std::get<2>(key) == body) return pace;
  return std::nullopt;
}

// Sleeping inside the reader's callback delays further reading, which is what slows the client
// down. pace.step must be above zero, as the loop below advances by it.
bool FakeHttpServer::ReadPaced(const httplib::ContentReader& reader, const BodyPace& pace, std::string& body) {
  size_t next_pause = pace.step;
  return reader([&](const char* data, size_t len) {
    body.append(data, len);
    // A negative stall_after means no stall. The hour stands for "until Stop", which ends the
    // sleep early.
    if (pace.stall_after >= 0 && body.size() >= static_cast<size_t>(pace.stall_after)) {
      SleepFor(std::chrono::hours(1));
      return false;  // the server is stopping
    }
    // One chunk may cross several steps: with a step of 1000, a first chunk of 2500 bytes pauses
    // twice and sets the next pause at 3000.
    while (body.size() >= next_pause) {
      if (!SleepFor(pace.every)) return false;
      next_pause += pace.step;
    }
    return true;
  });
}

void FakeHttpServer::SendPaced(httplib::Response& res, const BodyPace& pace) {
  // The provider is called after this method has returned, so it shares ownership of the body.
  auto data = std::make_shared<std::string>(std::move(res.body));
  std::string type = res.get_header_value("Content-Type");
  res.body.clear();
  // set_content_provider adds the type again, and the headers can hold a name twice, so the old
  // entry goes first.
  res.headers.erase("Content-Type");
  res.set_content_provider(
      data->size(), type.c_str(), [this, data, pace](size_t offset, size_t length, httplib::DataSink& sink) {
        if (pace.stall_after >= 0 && offset >= static_cast<size_t>(pace.stall_after)) {
          SleepFor(std::chrono::hours(1));
          return false;
        }
        if (offset > 0 && !SleepFor(pace.every)) return false;
        size_t n = std::min(length, pace.step);
        // Cuts the piece to end exactly at the stall: with a step of 4 and a stall after 6, pieces
        // of 4 and 2 bytes go out, and the call at offset 6 stalls. The check above keeps the
        // subtraction from going below zero.
        if (pace.stall_after >= 0) n = std::min(n, static_cast<size_t>(pace.stall_after) - offset);
        return sink.write(data->data() + offset, n);
      });
}

// Returns true when it has taken over the answer. A matching entry loses one of its times under
// the lock, so parallel requests cannot use the same one twice; used-up entries stay in the list
// but no longer match.
bool FakeHttpServer::BreakOff(const httplib::Request& req, httplib::Response& res) {
  size_t after = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = std::find_if(breaks_.begin(), breaks_.end(), [&](const Break& b) {
      return b.times > 0 && b.method == req.method && req.path.starts_with(b.path_prefix);
    });
    if (it == breaks_.end()) return false;
    --it->times;
    after = it->after;
  }
  // The library asks for the bytes of a range by their place in the whole
  // body: the break counts from the range's first byte.
  const size_t from = res.status == 206 && req.ranges.size() == 1 && req.ranges[0].first > 0
                          ? static_cast<size_t>(req.ranges[0].first)
                          : 0;
  // For a range starting at byte 100 and a break after 10, the limit is 110 and bytes 100 to 109
  // are sent.
  const size_t limit = from + after;
  auto data = std::make_shared<std::string>(std::move(res.body));
  std::string type = res.get_header_value("Content-Type");
  res.body.clear();
  res.headers.erase("Content-Type");
  // The full length is still announced, so the client can tell that the body was cut short. If the
  // limit lies past the end, the answer goes out whole.
  res.set_content_provider(data->size(), type.c_str(),
                           [data, limit](size_t offset, size_t length, httplib::DataSink& sink) {
                             if (offset >= limit) return false;
                             return sink.write(data->data() + offset, std::min(length, limit - offset));
                           });
  return true;
}

// Counting and recording come before the handler, so a test can wait for a request that is still
// stalled.
void FakeHttpServer::Dispatch(const httplib::Request& req, httplib::Response& res) {
  Handler handler;
  std::chrono::milliseconds latency{0};
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++served_;
    peak_in_flight_ = std::max(peak_in_flight_, ++in_flight_);
    latency = latency_;
    if (record_) {
      RecordedRequest rec;
      rec.method = req.method;
      rec.path = req.path;
      // The query is taken from the raw target, so tests see it with the escapes the client sent.
      const size_t q = req.target.find('?');
      if (q != std::string::npos) rec.query = req.target.substr(q + 1);
      rec.headers = req.headers;
      rec.body = req.body;
      rec.remote_port = req.remote_port;
      requests_.push_back(std::move(rec));
    }
    auto it = routes_.find({req.method, req.path});
    // Copied so that it can run without mu_, which handlers such as the stalling one lock
    // themselves.
    handler = it != routes_.end() ? it->second : fallback_;
  }
  cv_.notify_all();
  // A destructor takes the request off the count on each way out, including an exception from a
  // handler. Bodies sent through a provider go out after this method returns and are no longer
  // counted as in flight.
  struct Leave {
    FakeHttpServer& s;
    ~Leave() {
      std::lock_guard<std::mutex> lock(s.mu_);
      --s.in_flight_;
    }
  } leave{*this};
  if (latency.count() > 0 && !SleepFor(latency)) {
    res.status = 503;
    return;
  }
  if (!handler) {
    res.status = 404;
    res.set_content("no route", "text/plain");
    return;
  }
  handler(req, res);
  if (res.has_header(kHoldHeader)) {
    const std::chrono::milliseconds hold{std::stoll(res.get_header_value(kHoldHeader))};
    // Removed before the answer is sent, so the client does not see the internal header.
    res.headers.erase(kHoldHeader);
    if (!SleepFor(hold)) return;
  }
  // A break takes precedence over a pace. Answers that already use a content provider have an
  // empty body here and are left as they are.
  if ((res.status == 200 || res.status == 206) && !res.body.empty() && BreakOff(req, res)) return;
  // From here on only a plain 200 is paced; a 206 goes out at full speed.
  if (res.status != 200 || res.body.empty()) return;
  if (std::optional<BodyPace> pace = PaceOf(req.method, req.path, PacedBody::kAnswer)) SendPaced(res, *pace);
}

// A null value is sent as the text "null", which is still valid JSON.
void ReplyJson(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

}  // namespace hollvane::testing
