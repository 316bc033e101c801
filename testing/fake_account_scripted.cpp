// The fake account service's scripted changes (fake_account_service.h).
#include "testing/fake_account_internal.h"
#include "testing/fake_account_service.h"

namespace hollvane::testing {

void FakeAccountService::ScriptChange(const std::string& method, const std::string& path,
                                      std::optional<FakeAccount> after) {
  {
    // The script goes in before the route, so a request arriving through the new route finds its
    // entry.
    std::lock_guard<std::mutex> lock(mu_);
    scripted_[{method, path}] = std::move(after);
  }
  Serve(method, path, &FakeAccountService::ScriptedChange);
}

FakeAccountService::Answer FakeAccountService::ScriptedChange(const httplib::Request& req) {
  std::lock_guard<std::mutex> lock(mu_);
  auto script = scripted_.find({req.method, req.path});
  if (script == scripted_.end()) return Problem(404, "not-found");
  // A request without the header may still install a scripted account, but one with an unknown
  // token is refused.
  const bool bearer = !req.get_header_value("Authorization").empty();
  FakeAccount* account = bearer ? Bearer(req) : nullptr;
  if (bearer && account == nullptr) return Problem(401, "token-invalid");
  // A script without an account deletes the bearer's own, so it needs a valid token.
  if (!script->second) {
    if (account == nullptr) return Problem(400, "request-invalid");
    // Copied because the erase destroys the account that owns this string, and both token sweeps
    // still need it.
    const std::string handle = account->Handle;
    accounts_.erase(handle);
    std::erase_if(access_, [&](const auto& kv) { return kv.second == handle; });
    std::erase_if(refresh_, [&](const auto& kv) { return kv.second == handle; });
    // An empty object rather than 204: a 204 has no body, so a dropped
    // connection (FakeFault::kDropAfterCommit) could not lose its answer.
    return Answer{200, "{}"};
  }
  accounts_[script->second->Handle] = *script->second;
  return Receipt(*script->second);
}

}  // namespace hollvane::testing
