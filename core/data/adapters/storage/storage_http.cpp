/*
 * Turns a push-style HTTP exchange into a stream the caller pulls from. Open starts a worker
 * thread that runs the exchange and queues body chunks in a shared State; Read takes them out, and
 * one mutex and condition variable carry the signals both ways. Open returns once the status is
 * in, so the caller checks Status before choosing Read or ErrorBody. The rest adapts a byte source
 * to a request body, parses Retry-After and words a refusal.
 */
#include "core/data/adapters/storage/storage_http.h"

#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "core/lib/context.h"

namespace hollvane::adapters {

HttpBodySource BodyFrom(ByteSource& src) {
  return [&src](std::span<char> buf) -> Result<size_t> {
    return src.Read({reinterpret_cast<uint8_t*>(buf.data()), buf.size()});
  };
}

// Shared by the stream and its exchange thread; guarded by mu.
struct HttpDownload::State {
  std::mutex mu;
  std::condition_variable cv;
  bool head = false, done = false, closed = false;
  HttpResponse response;
  Error err;                   // the exchange's result
  std::deque<std::string> chunks;
  // Bytes queued and not yet read; a partly read front chunk counts for its remainder.
  size_t buffered = 0;
  size_t offset = 0;           // into chunks.front()
  std::string error_body;
  Context::CancelFunc cancel;
  std::thread worker;
};

namespace {
// Checked before a chunk is added, so the queue can pass this by up to one chunk.
constexpr size_t kDownloadBuffer = 4u << 20;
constexpr size_t kErrorBodyLimit = 64u << 10;
const Error kDownloadClosed = errors::New("download closed");
}  // namespace

Result<std::unique_ptr<HttpDownload>> HttpDownload::Open(const Context& ctx, std::shared_ptr<IHttpClient> client,
                                                         HttpRequest request) {
  auto s = std::make_shared<State>();
  auto [run, cancel] = ctx.WithCancel();
  s->cancel = cancel;
  s->worker = std::thread([s, run = run, client, request = std::move(request)] {
    HttpResponseSink sink;
    sink.Head = [&](const HttpResponse& head) -> Error {
      std::lock_guard l(s->mu);
      s->response = head;
      s->head = true;
      s->cv.notify_all();
      return {};
    };
    sink.Data = [&](std::string_view data) -> Error {
      std::unique_lock l(s->mu);
      if (s->response.Status != 200 && s->response.Status != 206) {
        // Past the limit room is 0: the excess is dropped but the exchange still runs to its end,
        // which ErrorBody waits for.
        size_t room = kErrorBodyLimit - std::min(kErrorBodyLimit, s->error_body.size());
        s->error_body.append(data.substr(0, room));
        return {};
      }
      // Holds the exchange back while the reader lags; Read and the destructor wake it.
      s->cv.wait(l, [&] { return s->closed || s->buffered < kDownloadBuffer; });
      if (s->closed) return kDownloadClosed;
      s->chunks.emplace_back(data);
      s->buffered += data.size();
      s->cv.notify_all();
      return {};
    };
    Result<HttpResponse> r = client->Stream(run, request, sink);
    std::lock_guard l(s->mu);
    if (!r.ok()) s->err = r.error();
    s->done = true;
    s->cv.notify_all();
  });
  std::unique_lock l(s->mu);
  s->cv.wait(l, [&] { return s->head || s->done; });
  if (!s->head) {
    Error err = s->err;
    // The destructor of cleanup locks mu and joins the worker, so holding the lock here would
    // deadlock.
    l.unlock();
    HttpDownload cleanup(s);
    return err;
  }
  l.unlock();
  return std::unique_ptr<HttpDownload>(new HttpDownload(s));
}

HttpDownload::~HttpDownload() {
  {
    // Setting closed frees a worker waiting for room, and cancel ends the exchange's context. The
    // lock must be released before the join, since the worker takes mu to finish.
    std::lock_guard l(s_->mu);
    s_->closed = true;
    s_->cv.notify_all();
  }
  s_->cancel();
  if (s_->worker.joinable()) s_->worker.join();
}

int HttpDownload::Status() const { return s_->response.Status; }
const HttpHeader& HttpDownload::Header() const { return s_->response.Header; }

// Meant for statuses other than 200 and 206: an unread body larger than the buffer would keep done
// from being set.
std::string HttpDownload::ErrorBody() {
  std::unique_lock l(s_->mu);
  s_->cv.wait(l, [&] { return s_->done; });
  return s_->error_body;
}

Result<size_t> HttpDownload::Read(std::span<uint8_t> out) {
  std::unique_lock l(s_->mu);
  s_->cv.wait(l, [&] { return !s_->chunks.empty() || s_->done; });
  // Queued bytes are handed out before the exchange's error, so a caller gets all that arrived and
  // then the failure.
  if (s_->chunks.empty()) {
    if (s_->err) return s_->err;
    return size_t{0};
  }
  std::string& front = s_->chunks.front();
  // Serves one chunk at most: a 16 KiB chunk read into 10 KiB gives 10, then 6.
  size_t n = std::min(out.size(), front.size() - s_->offset);
  std::memcpy(out.data(), front.data() + s_->offset, n);
  s_->offset += n;
  s_->buffered -= n;
  if (s_->offset == front.size()) {
    s_->chunks.pop_front();
    s_->offset = 0;
  }
  s_->cv.notify_all();
  return n;
}

std::optional<std::chrono::milliseconds> RetryAfterValue(const HttpHeader& header,
                                                         std::chrono::system_clock::time_point now) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  if (!header.Has("Retry-After")) return std::nullopt;
  std::string raw = header.Get("Retry-After");
  std::string v = raw;
  v.erase(0, v.find_first_not_of(" \t"));
  v.erase(v.find_last_not_of(" \t") + 1);
  bool digits = !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
  // Longer than a week of seconds: every cap is below it.
  if (digits) return v.size() > 6 ? milliseconds(seconds(999'999)) : milliseconds(seconds(std::stoll(v)));
  // IMF-fixdate, the obsolete RFC 850 form and asctime.
  for (const char* fmt : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    struct tm tm{};
    const char* end = ::strptime(raw.c_str(), fmt, &tm);
    if (end == nullptr || *end != '\0') continue;
    // timegm reads the fields as UTC; mktime would shift them by the local zone.
    auto at = std::chrono::system_clock::from_time_t(::timegm(&tm));
    return at > now ? std::chrono::duration_cast<milliseconds>(at - now) : milliseconds(0);
  }
  return std::nullopt;
}

Error HttpStatusError(const std::string& what, int status, const std::string& body) {
  return errors::New(what + " (" + std::to_string(status) + "): " + body);
}

}  // namespace hollvane::adapters
