/*
 * Builds the JSON body of a diagnostic event and posts queued events from one worker thread per
 * session. Send puts an event and its callback in a bounded queue under mu_; Run takes them out
 * one at a time, posts without the lock and hands the outcome to the callback. Close and Abort
 * share Finish, which marks the session closed, wakes the worker and joins it, so neither may be
 * called from a callback that the worker runs. Abort also cancels the session's context, which the
 * worker's wait and the HTTP request both use.
 */
#include "core/data/adapters/log/diagnostic_gateway_adapter.h"

#include <nlohmann/json.hpp>

namespace hollvane::adapters {

std::string DiagnosticPostBody(const models::DiagnosticEvent& e) {
  using nlohmann::ordered_json;
  ordered_json frames = ordered_json::array();
  for (auto it = e.Frames.rbegin(); it != e.Frames.rend(); ++it) {
    frames.push_back(ordered_json{{"filename", it->File},
                                  {"function", it->Function},
                                  {"lineno", it->Line},
                                  {"in_app", true},
                                  {"platform", "c++"}});
  }
  ordered_json exception{{"type", e.Code.value},
                         {"value", e.Code.value},
                         {"mechanism", ordered_json{{"handled", e.Level != "fatal"}}},
                         {"stacktrace", ordered_json{{"type", "raw"}, {"frames", std::move(frames)}}}};
  ordered_json props{{"distinct_id", e.DistinctID},
                     {"service", e.Metadata.Service},
                     {"environment", e.Metadata.Environment},
                     {"command", e.Metadata.Command},
                     {"release", e.Metadata.Release},
                     {"build", e.Metadata.Build},
                     {"commit", e.Metadata.Commit},
                     {"os", e.Metadata.OS},
                     {"arch", e.Metadata.Arch},
                     {"diagnostic_code", e.Code.value},
                     {"operation", e.Code.value},
                     {"$exception_level", e.Level},
                     {"$process_person_profile", false},
                     {"$geoip_disable", true},
                     {"$exception_list", ordered_json::array({std::move(exception)})}};
  // ordered_json keeps insertion order, so these three land after "$exception_list".
  if (e.HTTP) {
    props["method"] = e.HTTP->Method;
    props["route"] = e.HTTP->Route;
    props["status"] = e.HTTP->Status;
  }
  ordered_json body{{"event", "$exception"}, {"properties", std::move(props)},
                    {"timestamp", FormatRfc3339Nano(e.Timestamp)}};
  // Text that is not UTF-8 cannot reach here through a valid event; replace
  // rather than throw if it ever does.
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<std::shared_ptr<IDiagnosticSessionAdapter>> GatewayDiagnosticSenderFactoryAdapter::Create() {
  return std::shared_ptr<IDiagnosticSessionAdapter>(
      std::make_shared<GatewayDiagnosticAdapter>(endpoint_, client_, client_info_));
}

GatewayDiagnosticAdapter::GatewayDiagnosticAdapter(std::string endpoint, std::shared_ptr<IHttpClient> client,
                                                   std::string client_info)
    : endpoint_(std::move(endpoint)), client_(std::move(client)), client_info_(std::move(client_info)) {
  // A context of the session's own, not derived from any caller.
  auto [ctx, cancel] = Context::Background().WithCancel();
  ctx_ = ctx;
  cancel_ = cancel;
  // The worker sleeps on cv_, not on the context, so a cancel has to notify it. Taking mu_ first
  // keeps the wake-up from falling between the worker's check of its condition and its sleep.
  on_cancel_ = ctx_.OnCancel([this] {
    std::lock_guard<std::mutex> lock(mu_);
    cv_.notify_all();
  });
  worker_ = std::thread([this] { Run(); });
}

// After an earlier Close this does nothing more; otherwise events still queued are reported as not
// delivered.
GatewayDiagnosticAdapter::~GatewayDiagnosticAdapter() { Abort(); }

Error GatewayDiagnosticAdapter::Send(const models::DiagnosticEvent& event, DiagnosticCompletion completed) {
  std::unique_lock<std::mutex> lock(mu_);
  if (closed_) return errors::New("gateway diagnostic session closed");
  // The event being posted has already left the queue, so 256 can wait beside it. The lock is
  // released before the callback, which therefore runs without mu_.
  if (queue_.size() >= kDiagnosticGatewayQueue) {
    lock.unlock();
    if (completed) completed(false);
    return errors::New("diagnostic queue full");
  }
  queue_.push_back(Item{event, std::move(completed)});
  cv_.notify_all();
  return Error();
}

// Polls every 20 ms. An empty queue can still mean one post in flight, because Run removes an item
// before posting it; Close waits for that one too.
Error GatewayDiagnosticAdapter::Flush(const Context& ctx) {
  while (true) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (queue_.empty()) return Error();
    }
    if (Error err = ctx.SleepFor(std::chrono::milliseconds(20))) return err;
  }
}

void GatewayDiagnosticAdapter::Run() {
  while (true) {
    Item item;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return !queue_.empty() || closed_ || ctx_.Done(); });
      // Tested before the queue, so a cancel wins over waiting events. They are swapped out and
      // the lock dropped before their callbacks run.
      if (ctx_.Done()) {
        std::deque<Item> rest;
        rest.swap(queue_);
        lock.unlock();
        for (Item& i : rest) {
          if (i.completed) i.completed(false);
        }
        return;
      }
      if (queue_.empty()) return;  // closed and drained
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    bool delivered = Post(item.event);
    if (item.completed) item.completed(delivered);
  }
}

bool GatewayDiagnosticAdapter::Post(const models::DiagnosticEvent& event) {
  HttpRequest req;
  req.Method = "POST";
  req.URL = endpoint_;
  req.Header.Set("Content-Type", "application/json");
  if (!client_info_.empty()) req.Header.Set("Hollvane-Client", client_info_);
  req.Body = DiagnosticPostBody(event);
  Result<HttpResponse> resp = client_->Do(ctx_, req);
  return resp.ok() && (resp->Status == 200 || resp->Status == 202);
}

// The first caller decides between draining and cancelling; later or concurrent callers wait in
// call_once and then change nothing.
void GatewayDiagnosticAdapter::Finish(bool cancel) {
  std::call_once(close_once_, [&] {
    {
      std::lock_guard<std::mutex> lock(mu_);
      closed_ = true;
      cv_.notify_all();
    }
    // Called after mu_ is released, since the registered cancel callback locks it.
    if (cancel) cancel_();
    if (worker_.joinable()) worker_.join();
    on_cancel_.Reset();
  });
}

void GatewayDiagnosticAdapter::Close() { Finish(false); }
void GatewayDiagnosticAdapter::Abort() { Finish(true); }

}  // namespace hollvane::adapters
