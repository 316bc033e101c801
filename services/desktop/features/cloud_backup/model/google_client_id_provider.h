// Which OAuth client identifier the Google Drive connection uses, resolved
// anew on every call so that a client policy refreshed during the run takes
// effect at the next sign-in flow.
//
// First non-empty of: the environment variable GOOGLE_CLIENT_ID (as given),
// the app-state key "integration_google_client_id", the Google client
// identifier of the stored "client_policy", the built-in value. Read and
// parse failures fall through to the next source. Nothing is cached; safe
// from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/data/repositories/app_state_repository.h"
#include "core/lib/context.h"

namespace hollvane::features::cloud_backup {

class GoogleClientIDProvider {
 public:
  // `getenv` reads one environment variable (nullopt when unset); the
  // process environment when not given.
  using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

  GoogleClientIDProvider(std::shared_ptr<repositories::IAppStateRepository> state, std::string builtin,
                         EnvLookup getenv = nullptr);

  std::string ClientID(const Context& ctx) const;
  // ClientID with a background context, as the OAuth adapter asks for it.
  std::function<std::string()> ProviderFunc() const;

 private:
  const std::shared_ptr<repositories::IAppStateRepository> state_;
  const std::string builtin_;
  const EnvLookup getenv_;
};

}  // namespace hollvane::features::cloud_backup
