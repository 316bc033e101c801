/*
 * Finds the Google OAuth client identifier by asking its sources from the strongest to the weakest
 * and returning the first non-empty one. The environment is asked before the app state, so an
 * override needs no database read.
 */
#include "services/desktop/features/cloud_backup/model/google_client_id_provider.h"

#include <cstdlib>

#include "core/data/models/client_policy.h"

namespace hollvane::features::cloud_backup {

GoogleClientIDProvider::GoogleClientIDProvider(std::shared_ptr<repositories::IAppStateRepository> state,
                                               std::string builtin, EnvLookup getenv)
    : state_(std::move(state)), builtin_(std::move(builtin)), getenv_(std::move(getenv)) {}

std::string GoogleClientIDProvider::ClientID(const Context& ctx) const {
  std::optional<std::string> env;
  if (getenv_) {
    env = getenv_("GOOGLE_CLIENT_ID");
  } else if (const char* v = std::getenv("GOOGLE_CLIENT_ID")) {
    env = v;
  }
  // A variable that is set but empty counts as not set, and the lookup goes on to the stored
  // values.
  if (env && !env->empty()) return *env;
  if (state_) {
    Result<repositories::AppStateValue> stored = state_->Get(ctx, "integration_google_client_id");
    if (stored.ok() && stored->found && !stored->value.empty()) return stored->value;
    Result<repositories::AppStateValue> policy = state_->Get(ctx, "client_policy");
    if (policy.ok() && policy->found && !policy->value.empty()) {
      models::ClientPolicy parsed;
      // A policy that does not parse is the refresh's concern; the
      // identifier falls back to the built-in one.
      if (!models::ParseClientPolicy(policy->value, parsed) && !parsed.Integrations.GoogleClientID.empty())
        return parsed.Integrations.GoogleClientID;
    }
  }
  return builtin_;
}

std::function<std::string()> GoogleClientIDProvider::ProviderFunc() const {
  // The function holds a plain pointer to this provider, so the provider must outlive each copy of
  // it.
  return [this] { return ClientID(Context::Background()); };
}

}  // namespace hollvane::features::cloud_backup
