// The account service's policy for this client: the lowest version it still
// serves, minimums planned for later dates, and integration settings.
//
// Policy JSON, as the service sends it and as MarshalJSON writes it:
//
//   | member         | type             | field                                     |
//   |----------------|------------------|-------------------------------------------|
//   | "schema"       | integer          | must be 1                                 |
//   | "revision"     | integer          | Revision, above 0                         |
//   | "min"          | string "X.Y.Z"   | Min                                       |
//   | "planned"      | array of objects | Planned: "min" (string), "at" (integer,   |
//   |                |                  | Unix seconds); always written, maybe []   |
//   | "integrations" | object           | "google_client_id" (string); left out on  |
//   |                |                  | writing when the identifier is empty      |
//
// Plain values and pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/models/app_version.h"
#include "core/lib/error.h"
#include "core/lib/result.h"
#include "core/lib/time.h"

namespace hollvane::models {

struct PlannedThreshold {
  AppVersion Min;
  Time At;  // whole seconds
  friend bool operator==(const PlannedThreshold&, const PlannedThreshold&) = default;
};

struct ClientIntegrations {
  std::string GoogleClientID;
  friend bool operator==(const ClientIntegrations&, const ClientIntegrations&) = default;
};

struct ClientPolicy {
  int64_t Revision = 0;
  AppVersion Min;
  std::vector<PlannedThreshold> Planned;
  ClientIntegrations Integrations;

  // The policy document (schema 1). Fails only on an identifier that is not
  // valid UTF-8.
  Result<std::string> MarshalJSON() const;
  // The minimum in force at `now`: the highest of Min and the minimum of
  // every planned row whose time is not after `now`.
  AppVersion Threshold(Time now) const;
  // True for a development build (0.0.0); otherwise whether `version` is at
  // or above Threshold(now).
  bool Allows(const AppVersion& version, Time now) const;
  // The nearest announced raise above `version`: among the rows after `now`
  // with a higher minimum, the earliest (the first of equal times). Nothing
  // for a development build.
  std::optional<PlannedThreshold> Announced(const AppVersion& version, Time now) const;

  friend bool operator==(const ClientPolicy&, const ClientPolicy&) = default;
};

// Decodes and checks a policy document into `out`. Errors, checked in this
// order: "client policy: <JSON error>", "client policy: schema %d",
// "client policy: revision %d", "client policy: <version error>". Planned
// rows with a minimum that does not parse or a time of 0 or less are
// dropped. On any error `out` is the empty policy.
Error ParseClientPolicy(std::string_view data, ClientPolicy& out);

}  // namespace hollvane::models
