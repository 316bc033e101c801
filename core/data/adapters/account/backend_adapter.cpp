/*
 * Carries requests to the account service and turns the raw HTTP outcome into a response or an
 * error. Send is the retry loop; each pass hands one exchange to SendSingle, which asks the
 * breaker, runs the client, limits the size, reports the outcome and only then looks for a version
 * refusal. Errors leave the loop at once, so only an answer 429 is ever repeated. The check for
 * problem documents is shared by the version refusal and ClientResponse::ProblemType, and both
 * rest on MediaType.
 */
#include "core/data/adapters/account/backend_adapter.h"

#include <nlohmann/json.hpp>

#include "core/data/adapters/http/curl_http_client.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/data/models/app_version.h"
#include "hollvane/build_config.h"

namespace hollvane::adapters {
namespace {

constexpr const char* kClientHeaderName = "Hollvane-Client";

// The characters HTTP allows in a token. "/" is not among them, which is how MediaType rejects a
// second slash.
bool IsTokenChar(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The result is a view into the caller's text and must not outlive it.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool IsProblemDocument(const HttpHeader& header) {
  return MediaType(header.Get("Content-Type")) == "application/problem+json";
}

// The body as a JSON object, or nothing. Parsing never throws out of here.
std::optional<nlohmann::json> ObjectBody(std::string_view body) {
  // With exceptions off, bad input yields a discarded value, which is not an object, so it takes
  // the same way out as an array or a number.
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return std::nullopt;
  return doc;
}

// An answer that tells this build to stop talking to the service.
Error VersionRefusal(const ClientResponse& response) {
  // An empty Error means no refusal here, and the answer then reaches the caller as an ordinary
  // response.
  if (response.Status != 400 || !IsProblemDocument(response.Header)) return Error();
  auto doc = ObjectBody(response.Body);
  if (!doc) return Error();
  auto type = doc->find("type");
  if (type == doc->end() || !type->is_string()) return Error();
  const std::string& t = type->get_ref<const std::string&>();
  if (t == ProblemTypeURI("client-outdated")) {
    auto min = doc->find("min");
    auto revision = doc->find("policy_revision");
    // An outdated notice with missing or wrongly typed details is not acted on; the caller sees a
    // plain 400. A revision of 1.5, for example, fails the integer check.
    if (min == doc->end() || !min->is_string() || revision == doc->end() || !revision->is_number_integer()) {
      return Error();
    }
    const std::string& min_text = min->get_ref<const std::string&>();
    const int64_t rev = revision->get<int64_t>();
    if (!models::ParseAppVersion(min_text).ok() || rev <= 0) return Error();
    return errors::Make(consts::ClientOutdatedError{min_text, rev});
  }
  if (t == ProblemTypeURI("client-required")) return consts::ErrClientRequired;
  return Error();
}

class BackendAdapter final : public IBackendAdapter {
 public:
  BackendAdapter(std::string base, std::string header, BackendAdapterOptions opts)
      : base_(std::move(base)), header_(std::move(header)), opts_(std::move(opts)) {
    // Reads the member and not the parameter, which was moved from in the initialiser list.
    client_ = opts_.Transport ? opts_.Transport : NewCurlHttpClient(http_settings::AccountService());
  }

  Result<models::ClientPolicy> Policy(const Context& ctx) override {
    ClientRequest req{"GET", "/client-policy", {}, std::nullopt};
    HV_ASSIGN_OR_RETURN(ClientResponse res, Send(ctx, req));
    if (res.Status != 200) return errors::New("client policy: HTTP " + std::to_string(res.Status));
    models::ClientPolicy policy;
    HV_RETURN_IF_ERROR(models::ParseClientPolicy(res.Body, policy));
    return policy;
  }

  Result<ClientResponse> Send(const Context& ctx, const ClientRequest& request) override {
    // The number counts repeats, not sends: with 2, attempts 0, 1 and 2 are sent, and a 429 on
    // attempt 2 is returned as it is, not as an error.
    const int retries = opts_.Max429Retries < 0 ? 0 : opts_.Max429Retries;
    const models::RetryBackoff backoff = opts_.Backoff.value_or(models::kDefaultRetryBackoff);
    for (int attempt = 0;; ++attempt) {
      HV_ASSIGN_OR_RETURN(ClientResponse res, SendSingle(ctx, request));
      if (res.Status != 429 || attempt >= retries) return res;
      const double ratio = opts_.RandomRatio ? opts_.RandomRatio() : models::RandomRatio();
      const auto delay = models::ComputeRetryDelay(backoff.Base, backoff.Max, attempt,
                                                   models::ParseRetryAfter(res.Header.Get("Retry-After")),
                                                   backoff.Jitter, ratio);
      Error waited = opts_.Sleep ? opts_.Sleep(ctx, delay) : ctx.SleepFor(delay);
      // Moving the response out is fine because this return ends the loop; the caller still gets
      // the last 429 along with the reason.
      if (waited) return errors::Make(RetryWaitInterruptedError{std::move(res), waited});
    }
  }

 private:
  // The breaker is asked again for each try, so one that opens during a retry wait stops the next
  // send.
  Result<ClientResponse> SendSingle(const Context& ctx, const ClientRequest& request) {
    CircuitAdmission admission;
    if (opts_.Breaker) {
      // The admission is kept because RecordExchange needs it to match the outcome to this
      // request.
      admission = opts_.Breaker->Allow();
      if (!admission) return consts::ErrServiceDegraded;
    }
    HttpRequest http;
    http.Method = request.Method;
    http.URL = base_ + request.Path;
    http.Body = request.Body;
    for (const auto& [name, value] : request.Header.Fields()) http.Header.Add(name, value);
    // Added to a fresh copy of the fields; the caller's request stays unchanged and can be sent
    // again on a retry.
    http.Header.Set(kClientHeaderName, header_);

    Result<HttpResponse> answer = client_->Do(ctx, http);
    Error err = answer.error();
    // The error is tested first, since a failed result has no body to measure. Exactly 4194304
    // bytes pass; one more is refused.
    if (!err && static_cast<int64_t>(answer->Body.size()) > kMaxAccountAnswer) {
      // A transport of the caller's may allow longer bodies than ours.
      err = errors::Make(HttpBodyTooLargeError{request.Method + " " + request.Path, kMaxAccountAnswer});
    }
    // Must come before the returns below, so that an admitted request is reported on failure too.
    // Status 0 stands in when there is an error, and an answer that was too large counts as one by
    // now.
    if (opts_.Breaker) RecordExchange(admission, ctx, err, err ? 0 : answer->Status);
    if (err) {
      // Brings the transport's own limit and the check above to one message. The result is a plain
      // error, so callers can no longer find HttpBodyTooLargeError in it.
      if (errors::As<HttpBodyTooLargeError>(err) != nullptr) {
        return errors::New(request.Method + " " + request.Path + ": response over " +
                           std::to_string(kMaxAccountAnswer) + " bytes");
      }
      return err;
    }
    ClientResponse res{answer->Status, std::move(answer->Header), std::move(answer->Body)};
    // Runs after the breaker was told, so a refused version is recorded by its status like other
    // answers.
    HV_RETURN_IF_ERROR(VersionRefusal(res));
    return res;
  }

  const std::string base_;    // without its trailing "/"
  const std::string header_;  // the Hollvane-Client value
  // The Sleep and RandomRatio callbacks run on the thread that called Send, with no lock, so
  // concurrent calls may enter them together.
  const BackendAdapterOptions opts_;
  std::shared_ptr<IHttpClient> client_;  // set once in the constructor
};

}  // namespace

// " Text/HTML ; charset=utf-8" gives "text/html". Without a ";" the search yields npos and the
// whole value is used.
std::string MediaType(std::string_view content_type) {
  std::string_view value = TrimBlanks(content_type.substr(0, content_type.find(';')));
  const size_t slash = value.find('/');
  // Rejects "text", "/html" and "text/", so neither part can be empty.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == value.size()) return "";
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (i != slash && !IsTokenChar(c)) return "";
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

std::string ProblemTypeURI(std::string_view slug) {
  return std::string(build_config::kAccountProblemsBase) + std::string(slug);
}

std::string ClientHeaderValue(std::string_view version, std::string_view build) {
  return "desktop/" + std::string(version) + " (build " + std::string(build) + "; linux/amd64)";
}

// Parses the body anew on each call and ignores the status; callers that need the type more than
// once should keep it.
std::string ClientResponse::ProblemType() const {
  if (!IsProblemDocument(Header)) return "";
  auto doc = ObjectBody(Body);
  if (!doc) return "";
  auto type = doc->find("type");
  if (type == doc->end() || !type->is_string()) return "";
  return type->get<std::string>();
}

// Each call makes its own breaker, so failures are counted per adapter and not shared. Retries
// stay at 0, so a 429 comes back at once.
std::shared_ptr<IBackendAdapter> NewBackendAdapter(std::string base_url, std::string client_header) {
  BackendAdapterOptions opts;
  opts.Breaker = std::make_shared<CircuitBreakerAdapter>(CircuitBreakerConfig{5, std::chrono::seconds(5)},
                                                         std::make_shared<TimeAdapter>());
  return NewBackendAdapterWithOptions(std::move(base_url), std::move(client_header), std::move(opts));
}

std::shared_ptr<IBackendAdapter> NewBackendAdapterWithOptions(std::string base_url, std::string client_header,
                                                              BackendAdapterOptions options) {
  // The empty check is needed because back() on an empty string is undefined. Request paths bring
  // their own leading "/", so a slash kept here would be doubled.
  if (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  return std::make_shared<BackendAdapter>(std::move(base_url), std::move(client_header), std::move(options));
}

}  // namespace hollvane::adapters
