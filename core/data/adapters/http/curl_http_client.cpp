#include "core/data/adapters/http/curl_http_client.h"
#include "core/data/models/unicode.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace hollvane::adapters {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// ---------------------------------------------------------------------------
// Checking the request

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (std::isalnum(c)) continue;
    if (std::strchr("!#$%&'*+-.^_`|~", c) == nullptr || c == '\0') return false;
  }
  return true;
}

bool IsFieldValue(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool IsLoopbackHost(std::string host) {
  host = models::AsciiLower(host);
  if (host == "localhost") return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0) return true;
    // An IPv4 loopback address written in IPv6 form.
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(&v6, kMapped, 12) == 0 && v6.s6_addr[12] == 127;
  }
  return false;
}

std::string UrlPart(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) return {};
  std::string out = value;
  curl_free(value);
  return out;
}

struct CheckedRequest {
  CURLU* url = nullptr;  // owned
  std::string text;      // "GET https://host/path", for errors
  bool loopback = false;
  ~CheckedRequest() { curl_url_cleanup(url); }
};

Error RequestError(std::string request, std::string reason) {
  return errors::Make(HttpRequestError{std::move(request), std::move(reason)});
}

Error Check(const HttpRequest& req, CheckedRequest& out) {
  if (!IsToken(req.Method)) return RequestError("(invalid method)", "method is not an HTTP token");
  out.url = curl_url();
  if (out.url == nullptr) return RequestError(req.Method, "out of memory");
  // The URL itself is not repeated in errors: it may hold a credential.
  if (curl_url_set(out.url, CURLUPART_URL, req.URL.c_str(), 0) != CURLUE_OK) {
    return RequestError(req.Method + " (invalid URL)", "URL does not parse");
  }
  const std::string scheme = UrlPart(out.url, CURLUPART_SCHEME);
  const std::string host = UrlPart(out.url, CURLUPART_HOST);
  const std::string port = UrlPart(out.url, CURLUPART_PORT);
  out.text = req.Method + " " + scheme + "://" + host + (port.empty() ? "" : ":" + port) +
             UrlPart(out.url, CURLUPART_PATH);
  out.loopback = IsLoopbackHost(host);
  if (scheme != "https" && scheme != "http") return RequestError(out.text, "scheme is not http or https");
  if (scheme == "http" && !out.loopback) {
    return RequestError(out.text, "plain http is allowed only for loopback hosts");
  }
  for (const auto& [name, value] : req.Header.Fields()) {
    if (!IsToken(name)) return RequestError(out.text, "header name is not an HTTP token");
    if (!IsFieldValue(value)) return RequestError(out.text, "header " + name + " holds a line break");
  }
  return Error();
}

// ---------------------------------------------------------------------------
// One exchange in flight: the state the libcurl callbacks share.

struct Transfer {
  const HttpRequest* req = nullptr;
  const HttpResponseSink* sink = nullptr;
  int64_t max_body = 0;
  CURL* easy = nullptr;

  HttpResponse resp;
  std::vector<std::pair<std::string, std::string>> block;  // the header block being read
  int block_status = 0;
  bool status_seen = false;  // any status line: the response header timer stops
  bool header_done = false;  // the final header block is complete

  size_t body_offset = 0;     // into req->Body
  bool sent = false;          // the request, body included, is out
  Clock::time_point sent_at;  // valid when sent
  Clock::time_point last_activity;
  curl_off_t last_down = 0, last_up = 0;

  bool too_large = false;
  Error callback_err;  // from the body source or the sink
};

void MarkSent(Transfer& t) {
  if (t.sent) return;
  t.sent = true;
  t.sent_at = Clock::now();
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Ends a header block; 1xx blocks are skipped.
bool FinishBlock(Transfer& t) {
  if (t.block_status >= 100 && t.block_status < 200) return true;
  t.header_done = true;
  t.resp.Status = t.block_status;
  t.resp.Header = HttpHeader();
  for (auto& [name, value] : t.block) t.resp.Header.Add(std::move(name), std::move(value));
  t.block.clear();
  if (t.sink != nullptr && t.sink->Head) {
    t.callback_err = t.sink->Head(t.resp);
    if (t.callback_err) return false;
  }
  return true;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  Transfer& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  t.last_activity = Clock::now();
  std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    t.status_seen = true;
    t.block.clear();
    t.block_status = 0;
    const size_t space = line.find(' ');
    if (space != std::string_view::npos) t.block_status = std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    return n;
  }
  const std::string_view trimmed = Trim(line);
  if (trimmed.empty()) return FinishBlock(t) ? n : 0;
  if ((line.front() == ' ' || line.front() == '\t') && !t.block.empty()) {
    t.block.back().second += " ";  // an obsolete folded line continues the last field
    t.block.back().second += trimmed;
    return n;
  }
  const size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos) return n;
  t.block.emplace_back(std::string(Trim(trimmed.substr(0, colon))), std::string(Trim(trimmed.substr(colon + 1))));
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  Transfer& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  t.last_activity = Clock::now();
  if (t.sink != nullptr) {
    if (!t.sink->Data) return n;
    t.callback_err = t.sink->Data(std::string_view(data, n));
    return t.callback_err ? 0 : n;
  }
  if (t.max_body > 0 && static_cast<int64_t>(t.resp.Body.size() + n) > t.max_body) {
    t.too_large = true;
    return 0;
  }
  t.resp.Body.append(data, n);
  return n;
}

size_t OnRead(char* buf, size_t size, size_t count, void* user) {
  Transfer& t = *static_cast<Transfer*>(user);
  const size_t cap = size * count;
  size_t n = 0;
  if (t.req->BodySource) {
    Result<size_t> got = t.req->BodySource(std::span<char>(buf, cap));
    if (!got.ok()) {
      t.callback_err = got.error();
      return CURL_READFUNC_ABORT;
    }
    n = std::min(*got, cap);
  } else {
    const std::string& body = *t.req->Body;
    n = std::min(cap, body.size() - t.body_offset);
    std::memcpy(buf, body.data() + t.body_offset, n);
    t.body_offset += n;
  }
  if (n == 0) MarkSent(t);
  return n;
}

// libcurl sends a request again on a new connection when a kept-alive one
// turns out to have been closed by the server before it answered; a body
// held in memory is then read again from its start. A streamed body cannot
// be, and that request fails.
int OnSeek(void* user, curl_off_t offset, int origin) {
  Transfer& t = *static_cast<Transfer*>(user);
  if (t.req->BodySource || origin != SEEK_SET || offset < 0 ||
      static_cast<size_t>(offset) > t.req->Body->size()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  t.body_offset = static_cast<size_t>(offset);
  t.sent = false;
  return CURL_SEEKFUNC_OK;
}

int OnProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  Transfer& t = *static_cast<Transfer*>(user);
  if (down != t.last_down || up != t.last_up) {
    t.last_down = down;
    t.last_up = up;
    t.last_activity = Clock::now();
  }
  // Without a body to read, the request is out once the transfer starts.
  const bool bodyless = !t.req->BodySource && (!t.req->Body || t.req->Body->empty());
  if (bodyless && !t.sent) {
    curl_off_t pretransfer = 0;
    if (curl_easy_getinfo(t.easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK && pretransfer > 0) {
      MarkSent(t);
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Setting the handle up

struct Easy {
  CURL* handle = nullptr;
  curl_slist* headers = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  ~Easy() {
    curl_easy_cleanup(handle);
    curl_slist_free_all(headers);
  }
};

constexpr curl_off_t kExpectContinueFrom = curl_off_t{1} << 20;

void Configure(Easy& e, Transfer& t, const CheckedRequest& checked, const HttpClientSettings& s) {
  CURL* h = e.handle;
  const HttpRequest& req = *t.req;
  curl_easy_setopt(h, CURLOPT_CURLU, checked.url);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, e.errbuf);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 30L);
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, 90L);
  curl_easy_setopt(h, CURLOPT_EXPECT_100_TIMEOUT_MS, 1000L);
  if (s.ConnectTimeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.ConnectTimeout.count()));
  }
  // The environment's proxy applies to every host but the loopback ones.
  if (checked.loopback) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");

  const bool has_body = static_cast<bool>(req.BodySource) || req.Body.has_value();
  if (has_body) {
    const curl_off_t size = req.BodySource ? req.BodySize : static_cast<curl_off_t>(req.Body->size());
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, size);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, OnRead);
    curl_easy_setopt(h, CURLOPT_READDATA, &t);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, OnSeek);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, &t);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.Method.c_str());
    // Asking leave to send costs a round trip per request; only a large
    // body is worth it, so that a refused one is not sent in vain.
    if (size < kExpectContinueFrom && !req.Header.Has("Expect")) e.headers = curl_slist_append(e.headers, "Expect:");
  } else if (req.Method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (req.Method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.Method.c_str());
    // A method that carries content announces none, or the server waits for
    // a body that never comes (libcurl adds no length of its own here).
    if ((req.Method == "POST" || req.Method == "PUT" || req.Method == "PATCH") && !req.Header.Has("Content-Length")) {
      e.headers = curl_slist_append(e.headers, "Content-Length: 0");
    }
  }

  for (const auto& [name, value] : req.Header.Fields()) {
    // "Name;" is libcurl's way to send a field with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    e.headers = curl_slist_append(e.headers, line.c_str());
  }
  if (e.headers != nullptr) curl_easy_setopt(h, CURLOPT_HTTPHEADER, e.headers);

  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
}

// Wakes a waiting multi handle from another thread; the pointer is cleared
// before the handle goes back to the pool, under the same lock.
struct Waker {
  std::mutex mu;
  CURLM* multi = nullptr;
  void Wake() {
    std::lock_guard<std::mutex> lock(mu);
    if (multi != nullptr) curl_multi_wakeup(multi);
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu);
    multi = nullptr;
  }
};

Error TimeoutError(const std::string& request, const char* limit, milliseconds after) {
  return errors::Make(HttpTimeoutError{request, limit, after});
}

}  // namespace

// ---------------------------------------------------------------------------
// The client

struct CurlHttpClient::Pooled {
  CURLM* multi = nullptr;
  Pooled() : multi(curl_multi_init()) {}
  ~Pooled() { curl_multi_cleanup(multi); }
};

CurlHttpClient::CurlHttpClient(HttpClientSettings settings) : settings_(settings) {}

CurlHttpClient::~CurlHttpClient() = default;

std::unique_ptr<CurlHttpClient::Pooled> CurlHttpClient::Take() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!idle_.empty()) {
      std::unique_ptr<Pooled> p = std::move(idle_.back());
      idle_.pop_back();
      return p;
    }
  }
  return std::make_unique<Pooled>();
}

void CurlHttpClient::Give(std::unique_ptr<Pooled> handle) {
  constexpr size_t kMaxIdle = 10;
  std::lock_guard<std::mutex> lock(mu_);
  if (idle_.size() < kMaxIdle) idle_.push_back(std::move(handle));
}

Result<HttpResponse> CurlHttpClient::Do(const Context& ctx, const HttpRequest& request) {
  return Exchange(ctx, request, nullptr);
}

Result<HttpResponse> CurlHttpClient::Stream(const Context& ctx, const HttpRequest& request,
                                            const HttpResponseSink& sink) {
  return Exchange(ctx, request, &sink);
}

Result<HttpResponse> CurlHttpClient::Exchange(const Context& ctx, const HttpRequest& req,
                                              const HttpResponseSink* sink) {
  // At the first request, not when a client is made: the program makes its
  // clients at start, and initializing libcurl starts OpenSSL (its error
  // strings, providers and code, some 4 MiB resident) while no request may
  // come for the whole run.
  GlobalInit();
  CheckedRequest checked;
  HV_RETURN_IF_ERROR(Check(req, checked));
  if (Error err = ctx.Err()) return errors::Wrap(err, checked.text);

  // The callbacks' state outlives the handle that calls them.
  Transfer t;
  Easy easy;
  easy.handle = curl_easy_init();
  if (easy.handle == nullptr) return errors::Make(HttpTransportError{checked.text, "out of memory"});
  t.req = &req;
  t.sink = sink;
  t.max_body = settings_.MaxResponseBytes;
  t.easy = easy.handle;
  Configure(easy, t, checked, settings_);

  std::unique_ptr<Pooled> pooled = Take();
  CURLM* multi = pooled->multi;
  curl_multi_add_handle(multi, easy.handle);
  auto waker = std::make_shared<Waker>();
  waker->multi = multi;
  Context::Registration wake_on_cancel = ctx.OnCancel([waker] { waker->Wake(); });

  const Clock::time_point start = Clock::now();
  t.last_activity = start;
  const std::optional<Clock::time_point> ctx_deadline = ctx.Deadline();
  const HttpClientSettings& s = settings_;
  Error stopped;  // set when this loop ends the exchange early
  for (;;) {
    int running = 0;
    const CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      stopped = errors::Make(HttpTransportError{checked.text, curl_multi_strerror(mc)});
      break;
    }
    if (running == 0) break;
    const Clock::time_point now = Clock::now();
    if (Error err = ctx.Err()) {
      stopped = errors::Wrap(err, checked.text);
      break;
    }
    // Each pending limit as a point in time; the wait below ends at the nearest.
    std::vector<Clock::time_point> due;
    if (ctx_deadline) due.push_back(*ctx_deadline);
    if (s.TotalTimeout.count() > 0) {
      if (now >= start + s.TotalTimeout) {
        stopped = TimeoutError(checked.text, "total", s.TotalTimeout);
        break;
      }
      due.push_back(start + s.TotalTimeout);
    }
    if (s.ResponseHeaderTimeout.count() > 0 && t.sent && !t.status_seen) {
      if (now >= t.sent_at + s.ResponseHeaderTimeout) {
        stopped = TimeoutError(checked.text, "response header", s.ResponseHeaderTimeout);
        break;
      }
      due.push_back(t.sent_at + s.ResponseHeaderTimeout);
    }
    if (s.IdleTimeout.count() > 0) {
      if (now >= t.last_activity + s.IdleTimeout) {
        stopped = TimeoutError(checked.text, "idle", s.IdleTimeout);
        break;
      }
      due.push_back(t.last_activity + s.IdleTimeout);
    }
    // At most a second between looks, so that progress-based limits
    // (header, idle) that begin during the wait are noticed.
    Clock::time_point until = now + std::chrono::seconds(1);
    for (Clock::time_point d : due) until = std::min(until, d);
    const auto wait = std::chrono::ceil<milliseconds>(until - now);
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<int64_t>(wait.count(), 0)), nullptr);
  }
  wake_on_cancel.Reset();
  waker->Clear();

  CURLcode code = CURLE_OK;
  if (!stopped) {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy.handle) code = msg->data.result;
    }
  }
  // Removing the handle mid-exchange aborts it and drops its connection.
  curl_multi_remove_handle(multi, easy.handle);
  Give(std::move(pooled));

  if (stopped) return stopped;
  if (t.too_large) return errors::Make(HttpBodyTooLargeError{checked.text, settings_.MaxResponseBytes});
  if (t.callback_err) return errors::Wrap(t.callback_err, checked.text);
  if (code == CURLE_OPERATION_TIMEDOUT) return TimeoutError(checked.text, "connect", settings_.ConnectTimeout);
  if (code != CURLE_OK) {
    std::string reason = curl_easy_strerror(code);
    if (easy.errbuf[0] != '\0') reason += std::string(" (") + easy.errbuf + ")";
    return errors::Make(HttpTransportError{checked.text, std::move(reason)});
  }
  if (!t.header_done) return errors::Make(HttpTransportError{checked.text, "no response header"});
  return std::move(t.resp);
}

std::shared_ptr<IHttpClient> NewCurlHttpClient(HttpClientSettings settings) {
  return std::make_shared<CurlHttpClient>(settings);
}

std::shared_ptr<IHttpClient> DefaultHttpClient() {
  // Never destroyed: callers on other threads may still use it while the
  // process exits, after static destructors have started.
  static const auto* client = new std::shared_ptr<IHttpClient>(NewCurlHttpClient(http_settings::Default()));
  return *client;
}

}  // namespace hollvane::adapters
