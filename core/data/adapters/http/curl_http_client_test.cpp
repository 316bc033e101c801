/*
 * Drives CurlHttpClient over real loopback sockets and checks both ends of each exchange: the
 * Result the caller gets and, where it matters, the requests the server received. Most tests
 * script replies by method and path on a FakeHttpServer, send through Do or Stream, and then read
 * the server's record. Tests that depend on raw bytes or on when a connection closes use small
 * socket listeners with their own accept thread, whose findings may be read only after that thread
 * is joined. Failures are told apart by error type with errors::As and errors::Is, and message
 * text is a second check on top.
 */
#include "core/data/adapters/http/curl_http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "testing/fake_http_server.h"

namespace hollvane::adapters {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::CannedReply;
using testing::FakeHttpServer;

// Leaves Method at its default, which reaches the servers here as GET; a test that needs another
// method or a body sets it on the returned request or builds its own.
HttpRequest Get(std::string url) {
  HttpRequest r;
  r.URL = std::move(url);
  return r;
}

// The three limits share one type, so swapped arguments still compile: the order is header, total,
// idle. Passing 0ms switches a limit off, which lets a test case put exactly one of them in force.
HttpClientSettings Limits(std::chrono::milliseconds header, std::chrono::milliseconds total,
                          std::chrono::milliseconds idle) {
  HttpClientSettings s;
  s.ResponseHeaderTimeout = header;
  s.TotalTimeout = total;
  s.IdleTimeout = idle;
  return s;
}

// Declared before the client in each test, so the client (and its pooled
// connections) goes first.
class HttpClientTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so request counts start at zero and replies
  // registered by one test are not seen by another.
  FakeHttpServer server_;
};

TEST_F(HttpClientTest, ReturnsStatusHeadersAndBodyOfAnyAnswer) {
  server_.Reply("GET", "/ok", CannedReply(200, "hello").ContentType("text/plain").Header("Set-Cookie", "a=1").Header("Set-Cookie", "b=2"));
  server_.Reply("GET", "/missing", CannedReply{404, "{\"error\":1}"});
  server_.Reply("GET", "/broken", CannedReply(500, "oops"));
  CurlHttpClient client(http_settings::Default());

  HttpRequest req = Get(server_.URL("/ok?x=1"));
  req.Header.Add("X-Trace", "t-1");
  Result<HttpResponse> ok = client.Do(Context::Background(), req);
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  EXPECT_EQ(ok->Status, 200);
  EXPECT_EQ(ok->Body, "hello");
  EXPECT_EQ(ok->Header.Get("content-type"), "text/plain");
  // Repeated fields must stay separate values in arrival order, because cookies cannot be split
  // again reliably once they are joined. The lower-case name also shows that lookup ignores case.
  EXPECT_EQ(ok->Header.Values("set-cookie"), (std::vector<std::string>{"a=1", "b=2"}));

  std::vector<testing::RecordedRequest> seen = server_.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].query, "x=1");
  EXPECT_EQ(seen[0].Header("X-Trace"), "t-1");

  // An HTTP error status is still an answer: 404 and 500 come back as an ok Result, so callers
  // have to look at Status themselves. Error is left for exchanges that gave no usable response.
  for (auto [path, status] : {std::pair{"/missing", 404}, std::pair{"/broken", 500}}) {
    SCOPED_TRACE(path);
    Result<HttpResponse> r = client.Do(Context::Background(), Get(server_.URL(path)));
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(r->Status, status);
  }
}

// A reply for /to is registered on purpose. A client that followed the redirect would then end
// with status 200 and two recorded requests, so the test fails plainly instead of tripping over an
// unknown path.
TEST_F(HttpClientTest, RedirectsAreReturnedNotFollowed) {
  server_.Reply("GET", "/from", CannedReply(302).Header("Location", "/to"));
  server_.Reply("GET", "/to", CannedReply(200, "followed"));
  CurlHttpClient client(http_settings::Default());
  Result<HttpResponse> r = client.Do(Context::Background(), Get(server_.URL("/from")));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->Status, 302);
  EXPECT_EQ(r->Header.Get("Location"), "/to");
  EXPECT_EQ(server_.RequestCount(), 1u);
}

TEST_F(HttpClientTest, SendsBodiesExactlyAsGiven) {
  server_.Reply("POST", "/p", CannedReply(201, "made"));
  server_.Reply("PUT", "/p", CannedReply(200, ""));
  server_.Reply("DELETE", "/p", CannedReply(204, ""));
  CurlHttpClient client(http_settings::Default());
  // The explicit length 6 covers a, NUL, b, CR, LF and c. Built from the literal alone, the string
  // would stop at the NUL and hold one byte.
  const std::string binary("a\0b\r\nc", 6);

  struct Case {
    const char* name;
    HttpRequest req;
    std::string want_body;
    std::string want_length;  // "" when the header must be absent
    std::string want_expect = "";  // only a large body waits for leave to send
  };
  // Body is assigned an empty string here, which is not the same as never assigning it;
  // bodyless_post below covers the unassigned case for the same method.
  HttpRequest empty_post;
  empty_post.Method = "POST";
  empty_post.Body = "";
  HttpRequest binary_post = empty_post;
  binary_post.Body = binary;
  HttpRequest streamed_put;
  streamed_put.Method = "PUT";
  // The chunks and the read position are behind shared pointers because the request is copied into
  // the case table. Each copy of the lambda advances the same position, so this source can be read
  // through only once.
  auto chunks = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"one-", "two-", "three"});
  auto next = std::make_shared<size_t>(0);
  // Each call yields one chunk and its size; a size of 0 is the end of the body. The client
  // therefore has to accept short reads and keep asking: 4, 4, 5, then 0.
  streamed_put.BodySource = [chunks, next](std::span<char> buf) -> Result<size_t> {
    if (*next == chunks->size()) return size_t{0};
    const std::string& c = (*chunks)[(*next)++];
    std::copy(c.begin(), c.end(), buf.begin());
    return c.size();
  };
  // The sum of the chunks, 4 + 4 + 5. It is what lets the client announce Content-Length 13 before
  // it has read the source.
  streamed_put.BodySize = 13;
  HttpRequest medium_put;
  medium_put.Method = "PUT";
  const std::string medium(size_t{64} << 10, 'm');
  medium_put.Body = medium;
  HttpRequest large_put;
  large_put.Method = "PUT";
  // One byte over 1 MiB, 1048577 in all, which is enough for the client to send Expect:
  // 100-continue. The 64 KiB body above has to go out without that header, and so without the wait
  // it brings.
  const std::string large((size_t{1} << 20) + 1, 'x');
  large_put.Body = large;
  HttpRequest bodyless_delete;
  bodyless_delete.Method = "DELETE";
  // With no body set, POST still has to announce length 0, whereas the bodyless DELETE must carry
  // no Content-Length at all.
  HttpRequest bodyless_post;
  bodyless_post.Method = "POST";
  std::vector<Case> cases = {
      {"empty body", empty_post, "", "0"},
      {"binary body", binary_post, binary, "6"},
      {"streamed body", streamed_put, "one-two-three", "13"},
      {"64 KiB body", medium_put, medium, std::to_string(medium.size())},
      {"large body", large_put, large, std::to_string(large.size()), "100-continue"},
      {"no body", bodyless_delete, "", ""},
      {"no body, a method with content", bodyless_post, "", "0"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.req.URL = server_.URL("/p");
    // The server keeps its record across cases, so each case compares against the count just
    // before it. Exactly one more request also means that a body sent after Expect was not
    // delivered twice.
    const size_t before = server_.RequestCount();
    Result<HttpResponse> r = client.Do(Context::Background(), c.req);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    std::vector<testing::RecordedRequest> seen = server_.Requests();
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().method, c.req.Method);
    EXPECT_EQ(seen.back().body, c.want_body);
    EXPECT_EQ(seen.back().Header("Content-Length"), c.want_length);
    EXPECT_EQ(seen.back().Header("Expect"), c.want_expect);
  }
}

TEST_F(HttpClientTest, RefusesRequestsThatCannotBeBuiltOrAreNotAllowed) {
  struct Case {
    const char* name;
    std::string method;
    std::string url;
    std::pair<std::string, std::string> header;
    const char* want;
  };
  // The address of a live server, so a request that slipped through would be answered and counted.
  // That gives the zero count at the end its meaning: these requests are refused before anything
  // is sent.
  const std::string base = server_.URL("/x");
  const std::vector<Case> cases = {
      {"method with a blank", "G ET", base, {}, "method is not an HTTP token"},
      {"empty method", "", base, {}, "method is not an HTTP token"},
      {"no scheme", "GET", "127.0.0.1/x", {}, "URL does not parse"},
      {"blank in URL", "GET", base + " y", {}, "URL does not parse"},
      {"ftp", "GET", "ftp://127.0.0.1/x", {}, "scheme is not http or https"},
      {"plain http elsewhere", "GET", "http://example.com/x?token=SECRET", {}, "plain http is allowed only for loopback"},
      {"plain http to a private address", "GET", "http://192.168.1.1/", {}, "plain http is allowed only for loopback"},
      {"line break in a header", "GET", base, {"X-A", "v\r\nInjected: 1"}, "header X-A holds a line break"},
      {"bad header name", "GET", base, {"X A", "v"}, "header name is not an HTTP token"},
  };
  CurlHttpClient client(http_settings::Default());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest req = Get(c.url);
    req.Method = c.method;
    // Cases that are not about headers leave the pair empty. Adding it regardless would make them
    // fail for an empty header name instead of the reason under test.
    if (!c.header.first.empty()) req.Header.Add(c.header.first, c.header.second);
    Result<HttpResponse> r = client.Do(Context::Background(), req);
    ASSERT_FALSE(r.ok());
    ASSERT_NE(errors::As<HttpRequestError>(r.error()), nullptr) << r.error().Message();
    EXPECT_THAT(r.error().Message(), HasSubstr(c.want));
    // Only the case with token=SECRET can trip this check. Error messages tend to end up in logs,
    // so they must leave out the query string.
    EXPECT_THAT(r.error().Message(), Not(HasSubstr("SECRET")));
  }
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(HttpClientTest, PlainHttpIsAcceptedForEveryLoopbackForm) {
  server_.Reply("GET", "/x", CannedReply(200, "ok"));
  CurlHttpClient client(http_settings::Default());
  const std::string port = std::to_string(server_.port());
  // The upper-case form shows that the loopback check compares host names without regard to case.
  for (const char* host : {"127.0.0.1", "localhost", "LOCALHOST"}) {
    SCOPED_TRACE(host);
    Result<HttpResponse> r = client.Do(Context::Background(), Get(std::string("http://") + host + ":" + port + "/x"));
    ASSERT_TRUE(r.ok()) << r.error().Message();
  }
  // Nothing listens there, but the request is allowed out.
  for (const char* url : {"http://127.0.0.2:1/", "http://[::1]:1/"}) {
    SCOPED_TRACE(url);
    Result<HttpResponse> r = client.Do(Context::Background(), Get(url));
    ASSERT_FALSE(r.ok());
    // The two checks work as a pair: no HttpRequestError means the loopback rule let the URL
    // through, and an HttpTransportError means the attempt then failed at the connection.
    EXPECT_EQ(errors::As<HttpRequestError>(r.error()), nullptr) << r.error().Message();
    EXPECT_NE(errors::As<HttpTransportError>(r.error()), nullptr) << r.error().Message();
  }
}

TEST_F(HttpClientTest, TimeLimits) {
  server_.StallBeforeHeader("GET", "/stall");
  server_.Drip("GET", "/slow", std::string(40, 'd'), 50ms);   // 2 s of body, a byte every 50 ms
  server_.Drip("GET", "/gappy", std::string(3, 'g'), 700ms);  // 700 ms between bytes
  struct Case {
    const char* name;
    const char* path;
    HttpClientSettings settings;
    const char* want_limit;  // nullptr: the exchange succeeds
  };
  // Traced against the scripts: /slow lasts 40 x 50 ms = 2 s, so it outlives a 400 ms total limit,
  // yet its 50 ms gaps stay well under a 500 ms idle limit. The 700 ms gaps of /gappy exceed a 300
  // ms idle limit. The 300 ms header limit stops /stall but not /slow, because it no longer counts
  // once the header is in.
  const std::vector<Case> cases = {
      {"no header in time", "/stall", Limits(300ms, 0ms, 0ms), "response header"},
      {"header limit does not cover the body", "/slow", Limits(300ms, 0ms, 0ms), nullptr},
      {"total covers the body", "/slow", Limits(0ms, 400ms, 0ms), "total"},
      {"total without a header", "/stall", Limits(0ms, 300ms, 0ms), "total"},
      {"idle gap too long", "/gappy", Limits(0ms, 0ms, 300ms), "idle"},
      {"steady data is not idle", "/slow", Limits(0ms, 0ms, 500ms), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Settings are fixed at construction, so each case needs its own client.
    CurlHttpClient client(c.settings);
    Result<HttpResponse> r = client.Do(Context::Background(), Get(server_.URL(c.path + std::string("?key=SECRET"))));
    if (c.want_limit == nullptr) {
      ASSERT_TRUE(r.ok()) << r.error().Message();
      // Both cases that succeed fetch /slow, whose body is 40 bytes; a successful case on another
      // path would need its own expected size.
      EXPECT_EQ(r->Body.size(), 40u);
      continue;
    }
    ASSERT_FALSE(r.ok());
    const HttpTimeoutError* timeout = errors::As<HttpTimeoutError>(r.error());
    ASSERT_NE(timeout, nullptr) << r.error().Message();
    // Limit tells which of the limits ran out, so a case fails if the exchange was ended by a
    // different one than intended.
    EXPECT_EQ(timeout->Limit, c.want_limit);
    EXPECT_THAT(r.error().Message(), HasSubstr("GET http://127.0.0.1:"));
    EXPECT_THAT(r.error().Message(), Not(HasSubstr("SECRET")));
  }
  server_.ReleaseStalls();
}

TEST_F(HttpClientTest, CallerCancellationAndDeadlineEndTheExchange) {
  server_.StallBeforeHeader("GET", "/stall");
  server_.Reply("GET", "/ok", CannedReply(200, "ok"));
  CurlHttpClient client(http_settings::Default());

  {
    auto [ctx, cancel] = Context::Background().WithCancel();
    std::thread canceller([&, cancel = cancel] {
      // Waits until the request has reached the server, for 10 s at most, so that cancel
      // interrupts a Do already waiting for the header. Cancelling sooner would only repeat the
      // last block's case, where nothing is sent.
      server_.WaitForRequests(1, 10s);
      cancel();
    });
    Result<HttpResponse> r = client.Do(ctx, Get(server_.URL("/stall")));
    canceller.join();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(errors::Is(r.error(), context_errors::ErrCanceled)) << r.error().Message();
  }
  {
    // The default settings have no overall limit, so only the caller's 300 ms can end this
    // exchange. It has to surface as the context's deadline error, not as an HttpTimeoutError.
    auto [ctx, cancel] = Context::Background().WithTimeout(300ms);
    Result<HttpResponse> r = client.Do(ctx, Get(server_.URL("/stall")));
    cancel();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(errors::Is(r.error(), context_errors::ErrDeadlineExceeded)) << r.error().Message();
  }
  {
    // Already over: nothing is sent.
    const size_t before = server_.RequestCount();
    auto [ctx, cancel] = Context::Background().WithCancel();
    cancel();
    Result<HttpResponse> r = client.Do(ctx, Get(server_.URL("/ok")));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(errors::Is(r.error(), context_errors::ErrCanceled));
    EXPECT_EQ(server_.RequestCount(), before);
  }
  server_.ReleaseStalls();
}

// The cap is inclusive: with MaxResponseBytes at 1000, a body of 1000 bytes is returned whole and
// one of 1001 fails the exchange instead of being cut short.
TEST_F(HttpClientTest, BufferedBodiesAreCapped) {
  server_.Reply("GET", "/exact", CannedReply(200, std::string(1000, 'x')));
  server_.Reply("GET", "/over", CannedReply(200, std::string(1001, 'x')));
  HttpClientSettings s;
  s.MaxResponseBytes = 1000;
  CurlHttpClient client(s);
  Result<HttpResponse> exact = client.Do(Context::Background(), Get(server_.URL("/exact")));
  ASSERT_TRUE(exact.ok()) << exact.error().Message();
  EXPECT_EQ(exact->Body.size(), 1000u);
  Result<HttpResponse> over = client.Do(Context::Background(), Get(server_.URL("/over")));
  ASSERT_FALSE(over.ok());
  const HttpBodyTooLargeError* big = errors::As<HttpBodyTooLargeError>(over.error());
  ASSERT_NE(big, nullptr) << over.error().Message();
  // Limit carries the configured cap, not the size of the body that broke it.
  EXPECT_EQ(big->Limit, 1000);
  EXPECT_THAT(over.error().Message(), HasSubstr("response body over 1000 bytes"));
}

TEST_F(HttpClientTest, StreamsTheBodyToASinkPastTheBufferLimit) {
  // 3145735 bytes, far beyond the 1000-byte cap set below, so success shows that the cap does not
  // apply to Stream. The extra 7 bytes keep the size off any round block boundary.
  const std::string big(3 * 1024 * 1024 + 7, 'z');
  server_.Reply("GET", "/big", CannedReply(200, big).ContentType("application/octet-stream"));
  HttpClientSettings s;
  s.MaxResponseBytes = 1000;
  CurlHttpClient client(s);

  int head_status = 0;
  std::string got;
  HttpResponseSink sink;
  // Head has to run before the first Data call, so a sink can decide from status and headers what
  // to do with the bytes. Returning an empty Error tells the client to carry on.
  sink.Head = [&](const HttpResponse& head) {
    head_status = head.Status;
    EXPECT_TRUE(got.empty()) << "the header comes before the body";
    EXPECT_EQ(head.Header.Get("Content-Type"), "application/octet-stream");
    return Error();
  };
  // The body may arrive in many pieces, and each view is copied into got during the call instead
  // of being kept.
  sink.Data = [&](std::string_view data) {
    got.append(data);
    return Error();
  };
  Result<HttpResponse> r = client.Stream(Context::Background(), Get(server_.URL("/big")), sink);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->Status, 200);
  // The bytes went to the sink, so the returned response carries status and headers only.
  EXPECT_TRUE(r->Body.empty());
  EXPECT_EQ(head_status, 200);
  EXPECT_EQ(got, big);

  // A sink that gives up ends the exchange with its error.
  const Error disk_full = errors::New("disk full");
  // The Head callback of the first run is still in the sink and expects got to be empty, so it has
  // to be cleared before the second exchange.
  got.clear();
  sink.Data = [&](std::string_view) { return disk_full; };
  Result<HttpResponse> stopped = client.Stream(Context::Background(), Get(server_.URL("/big")), sink);
  ASSERT_FALSE(stopped.ok());
  EXPECT_TRUE(errors::Is(stopped.error(), disk_full));
}

TEST_F(HttpClientTest, BodySourceErrorsEndTheExchange) {
  server_.Reply("PUT", "/up", CannedReply(200, ""));
  CurlHttpClient client(http_settings::Default());
  const Error broken = errors::New("encryption failed");
  HttpRequest req;
  req.Method = "PUT";
  req.URL = server_.URL("/up");
  // Fails on the first read, with no BodySize set. The source's own error must stay recognisable
  // through errors::Is, so a caller can tell a local failure from a network one.
  req.BodySource = [&](std::span<char>) -> Result<size_t> { return broken; };
  Result<HttpResponse> r = client.Do(Context::Background(), req);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(errors::Is(r.error(), broken)) << r.error().Message();
}

TEST_F(HttpClientTest, ReusesConnectionsAndServesConcurrentCallers) {
  server_.Reply("GET", "/ok", CannedReply(200, "ok"));
  CurlHttpClient client(http_settings::Default());
  ASSERT_TRUE(client.Do(Context::Background(), Get(server_.URL("/ok"))).ok());
  ASSERT_TRUE(client.Do(Context::Background(), Get(server_.URL("/ok"))).ok());
  std::vector<testing::RecordedRequest> seen = server_.Requests();
  ASSERT_EQ(seen.size(), 2u);
  // The remote port is the client's end of the connection. Two requests from the same port came
  // over one connection, which shows that the pooled handle kept it open between calls.
  EXPECT_EQ(seen[0].remote_port, seen[1].remote_port) << "the second request came on a new connection";

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 15; ++i) {
        if (!client.Do(Context::Background(), Get(server_.URL("/ok"))).ok()) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // 6 threads x 15 requests = 90, plus the two sequential ones above. An exact count shows that no
  // request was lost or sent twice while the threads shared the pool.
  EXPECT_EQ(server_.RequestCount(), 2u + 90u);
}

TEST_F(HttpClientTest, TransportFailuresAreTypedErrors) {
  int closed_port = 0;
  {
    // Started only to obtain a port that was free a moment ago. Leaving the scope closes it, so
    // the connection below is refused at once instead of hanging.
    FakeHttpServer gone;
    closed_port = gone.port();
  }
  CurlHttpClient client(http_settings::Default());
  Result<HttpResponse> refused =
      client.Do(Context::Background(), Get("http://127.0.0.1:" + std::to_string(closed_port) + "/"));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(errors::As<HttpTransportError>(refused.error()), nullptr) << refused.error().Message();

  // https to a server that speaks plain http: no fallback to plain text.
  server_.Reply("GET", "/x", CannedReply(200, "plain"));
  Result<HttpResponse> tls =
      client.Do(Context::Background(), Get("https://127.0.0.1:" + std::to_string(server_.port()) + "/x"));
  ASSERT_FALSE(tls.ok());
  EXPECT_NE(errors::As<HttpTransportError>(tls.error()), nullptr) << tls.error().Message();
}

TEST(HttpsClientTest, RefusesAPeerItCannotVerify) {
  FakeHttpServer server(/*tls=*/true);
  server.Reply("GET", "/x", CannedReply(200, "should not be read"));
  CurlHttpClient client(http_settings::Default());
  Result<HttpResponse> r = client.Do(Context::Background(), Get(server.URL("/x")));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(errors::As<HttpTransportError>(r.error()), nullptr) << r.error().Message();
  EXPECT_THAT(r.error().Message(), ::testing::ContainsRegex("[Cc]ertificate|SSL"));
  // Verification has to fail during the TLS handshake, before any HTTP is sent, so the server must
  // not have seen the request or its headers.
  EXPECT_EQ(server.RequestCount(), 0u);
}

// A socket listening on a free loopback port, which goes into `port`.
int ListenOnLoopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zero-initialised, so the port is 0 and the system picks a free one at bind. Tests running side
  // by side then do not compete for a fixed port.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 4);
  // The chosen port is known only after bind, so the address is read back from the socket and the
  // port converted from network byte order.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// A listener that records the first line a client sends, then hangs up.
class FirstLineListener {
 public:
  FirstLineListener() {
    // The socket is already listening when the thread starts, so a client may connect as soon as
    // the constructor returns, even if accept has not been reached yet.
    fd_ = ListenOnLoopback(port_);
    thread_ = std::thread([this] {
      const int conn = ::accept(fd_, nullptr, nullptr);
      if (conn < 0) return;
      // Zero-filled and read one byte short, so the buffer stays NUL-terminated for the search for
      // the line end that treats it as a C string.
      char buf[512] = {};
      const ssize_t n = ::recv(conn, buf, sizeof buf - 1, 0);
      if (n > 0) line_ = std::string(buf, static_cast<size_t>(n)).substr(0, std::string(buf).find("\r\n"));
      ::close(conn);
    });
  }
  ~FirstLineListener() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // Line may have joined the thread already, and joining twice would throw. If no client ever
    // came, the shutdown above is what gets the thread out of accept.
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  std::string Line() {
    // Blocks until a client has connected and been read. The join is also what makes line_
    // readable here without a lock; it means that Line can be called only once.
    thread_.join();
    return line_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string line_;
};

// One request from `conn`: its header and as many body bytes as it
// announces; empty when the client hung up first.
std::string ReadRequest(int conn) {
  std::string in;
  char buf[4096];
  for (;;) {
    const size_t end = in.find("\r\n\r\n");
    if (end != std::string::npos) {
      const size_t at = in.find("Content-Length: ");
      // A match beyond the header's end belongs to the body and is ignored. The 16 skips the name,
      // colon and blank, and stoul stops at the CR: for "Content-Length: 10" the request is
      // complete at end + 4 + 10 bytes.
      const size_t length = at == std::string::npos || at > end ? 0 : std::stoul(in.substr(at + 16));
      if (in.size() >= end + 4 + length) return in;
    }
    const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
    // Bytes of an incomplete request are dropped, so a half-sent request is recorded as an empty
    // string.
    if (n <= 0) return "";
    in.append(buf, static_cast<size_t>(n));
  }
}

// A server that keeps the first connection open after its first answer, then
// hangs up on the next request without answering, as a server closing an
// idle kept-alive connection does; the connection after it is answered.
class DroppingServer {
 public:
  DroppingServer() {
    fd_ = ListenOnLoopback(port_);
    thread_ = std::thread([this] {
      // Without a Connection: close header, HTTP/1.1 keeps the connection open, and the length of
      // 2 tells the client where the answer ends. Both are needed for the client to pool this
      // connection.
      const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
      const int first = ::accept(fd_, nullptr, nullptr);
      if (first < 0) return;
      requests_.push_back(ReadRequest(first));
      (void)::send(first, ok.data(), ok.size(), MSG_NOSIGNAL);
      // The second request is read in full before the close, so the client finds out about the
      // drop only after its body has gone out.
      requests_.push_back(ReadRequest(first));
      ::close(first);
      const int second = ::accept(fd_, nullptr, nullptr);
      if (second < 0) return;
      requests_.push_back(ReadRequest(second));
      (void)::send(second, ok.data(), ok.size(), MSG_NOSIGNAL);
      ::close(second);
    });
  }
  ~DroppingServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/commit"; }
  // Every request read, in order; call after the exchanges.
  std::vector<std::string> Requests() {
    ::shutdown(fd_, SHUT_RDWR);
    // The shutdown above releases an accept still waiting for a second connection, so the join
    // ends even if the client never came back. After the join, requests_ can be read without a
    // lock.
    thread_.join();
    return requests_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<std::string> requests_;
};

TEST(HttpClientRetryTest, ABodyIsSentAgainWhenTheServerDroppedTheKeptConnection) {
  DroppingServer server;
  CurlHttpClient client(http_settings::Default());
  HttpRequest first;
  first.Method = "POST";
  first.URL = server.URL();
  first.Body = "first body";
  ASSERT_TRUE(client.Do(Context::Background(), first).ok());
  HttpRequest second = first;
  // A different body from the first request's, so the recorded requests show which exchange each
  // one belongs to.
  second.Body = "second body";
  Result<HttpResponse> r = client.Do(Context::Background(), second);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->Status, 200);
  const std::vector<std::string> seen = server.Requests();
  // The sequence is the first body, the second body on the kept connection, and the second body
  // again on a new one. The caller sees a single successful Do, although the server received the
  // second POST twice.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[1].ends_with("\r\n\r\nsecond body")) << seen[1];
  EXPECT_TRUE(seen[2].ends_with("\r\n\r\nsecond body")) << seen[2];
}

TEST(HttpProxyTest, TakesTheProxyFromTheEnvironmentButNotForLoopback) {
  FirstLineListener proxy;
  ::setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  {
    FakeHttpServer server;
    server.Reply("GET", "/x", CannedReply(200, "direct"));
    CurlHttpClient client(http_settings::Default());
    // Loopback goes direct even with a proxy set.
    Result<HttpResponse> direct = client.Do(Context::Background(), Get(server.URL("/x")));
    ASSERT_TRUE(direct.ok()) << direct.error().Message();
    EXPECT_EQ(direct->Body, "direct");
    // Anything else goes through the proxy, as a tunnel.
    Result<HttpResponse> proxied = client.Do(Context::Background(), Get("https://updates.example.invalid/m.json"));
    // The listener hangs up without answering CONNECT, so no tunnel is built. The .invalid domain
    // is reserved and does not resolve, so a direct attempt could not succeed either.
    EXPECT_FALSE(proxied.ok());
  }
  // The listener accepts a single connection, so finding CONNECT here also shows that the loopback
  // request did not reach the proxy first. Port 443 comes from the https scheme, and the path does
  // not appear in what the proxy gets.
  EXPECT_EQ(proxy.Line(), "CONNECT updates.example.invalid:443 HTTP/1.1");
  ::unsetenv("https_proxy");
  ::unsetenv("http_proxy");
}

}  // namespace
}  // namespace hollvane::adapters
