// The diagnostics gateway: posts diagnostic events, one JSON object per
// request, to the account service's diagnostics endpoint.
//
// Body of one post (members in this order):
//
//   | member       | value                                                     |
//   |--------------|-----------------------------------------------------------|
//   | "event"      | "$exception"                                              |
//   | "properties" | "distinct_id", the eight metadata fields (always present, |
//   |              | "" when empty), "diagnostic_code" and "operation" (the    |
//   |              | code), "$exception_level", "$process_person_profile"      |
//   |              | false, "$geoip_disable" true, "$exception_list" (one      |
//   |              | exception), and "method", "route", "status" only for an   |
//   |              | event with request details                                |
//   | "timestamp"  | RFC 3339, nanoseconds without trailing zeros, "Z"         |
//
//   exception: "type" and "value" (the code), "mechanism" {"handled": false
//   only for "fatal"}, "stacktrace" {"type": "raw", "frames": the event's
//   frames outermost first, each "filename", "function", "lineno",
//   "in_app" true, "platform" "c++"}.
//
// A status of 200 or 202 means delivered; anything else, a transport failure
// or the end of the session's context means not delivered. Nothing is
// retried here.
//
// Thread safety: Send, Close and Abort may be called from any thread; one
// worker per session posts in queue order and calls the completion
// callbacks (except the one Send calls itself on a full queue). Callbacks
// must not block.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/data/adapters/http/http_client.h"
#include "core/data/models/diagnostic_event.h"
#include "core/lib/context.h"

namespace hollvane::adapters {

using DiagnosticCompletion = std::function<void(bool delivered)>;

class IDiagnosticSessionAdapter {
 public:
  virtual ~IDiagnosticSessionAdapter() = default;
  // Queues the event without waiting. Errors: "gateway diagnostic session
  // closed" (the callback is not called), "diagnostic queue full" (the
  // callback is called with false).
  virtual Error Send(const models::DiagnosticEvent& event, DiagnosticCompletion completed) = 0;
  // Waits until nothing is queued or `ctx` ends.
  virtual Error Flush(const Context& ctx) = 0;
  // Posts what is queued, then ends the session; waits for the worker.
  virtual void Close() = 0;
  // Cancels the post in flight, reports the queued events as not delivered
  // and ends the session; waits for the worker.
  virtual void Abort() = 0;
};

class IDiagnosticSenderFactoryAdapter {
 public:
  virtual ~IDiagnosticSenderFactoryAdapter() = default;
  virtual Result<std::shared_ptr<IDiagnosticSessionAdapter>> Create() = 0;
};

class GatewayDiagnosticSenderFactoryAdapter final : public IDiagnosticSenderFactoryAdapter {
 public:
  // `client`: the container gives it 10 s per request
  // (http_settings::Diagnostics). `client_info`: sent as "Hollvane-Client"
  // when not empty.
  GatewayDiagnosticSenderFactoryAdapter(std::string endpoint, std::shared_ptr<IHttpClient> client,
                                        std::string client_info = "")
      : endpoint_(std::move(endpoint)), client_(std::move(client)), client_info_(std::move(client_info)) {}

  Result<std::shared_ptr<IDiagnosticSessionAdapter>> Create() override;

 private:
  const std::string endpoint_;
  const std::shared_ptr<IHttpClient> client_;
  const std::string client_info_;
};

// The body of one post, as above.
std::string DiagnosticPostBody(const models::DiagnosticEvent& event);

inline constexpr size_t kDiagnosticGatewayQueue = 256;

class GatewayDiagnosticAdapter final : public IDiagnosticSessionAdapter {
 public:
  GatewayDiagnosticAdapter(std::string endpoint, std::shared_ptr<IHttpClient> client, std::string client_info);
  ~GatewayDiagnosticAdapter() override;

  Error Send(const models::DiagnosticEvent& event, DiagnosticCompletion completed) override;
  Error Flush(const Context& ctx) override;
  void Close() override;
  void Abort() override;

 private:
  struct Item {
    models::DiagnosticEvent event;
    DiagnosticCompletion completed;
  };
  void Run();
  bool Post(const models::DiagnosticEvent& event);
  void Finish(bool cancel);

  const std::string endpoint_;
  const std::shared_ptr<IHttpClient> client_;
  const std::string client_info_;
  Context ctx_;
  Context::CancelFunc cancel_;
  std::once_flag close_once_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Item> queue_;  // guarded by mu_
  bool closed_ = false;     // guarded by mu_; no item is queued once set
  Context::Registration on_cancel_;
  std::thread worker_;
};

}  // namespace hollvane::adapters
