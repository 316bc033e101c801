/*
 * Checks the order in which the provider picks a client identifier, against the real app-state
 * repository on a library in a temp folder. The fixture's env member stands in for the environment
 * variable, so the result does not depend on the process environment. Store writes the rows that
 * the provider reads at its next call, and several cases change a source between calls on one
 * provider to see the answer follow.
 */
#include "services/desktop/features/cloud_backup/model/google_client_id_provider.h"

#include <gtest/gtest.h>

#include "testing/scan_library.h"
#include "testing/temp_dir.h"

namespace hollvane::features::cloud_backup {
namespace {

// The members build on one another in the order of declaration: the library needs the folder, the
// repository the library's database and the provider the repository.
struct GoogleClientIDTest : ::testing::Test {
  testing::TempDir dir;
  testing::ScanLibrary lib{(dir.path() / "library.db").string()};
  std::shared_ptr<repositories::AppStateRepository> state =
      std::make_shared<repositories::AppStateRepository>(lib.db, lib.clock);
  std::optional<std::string> env;
  // The lambda reads env through this at each call, so a test changes the variable by assigning
  // the member.
  GoogleClientIDProvider provider{state, "builtin.apps.googleusercontent.com",
                                  [this](const char*) { return env; }};

  // Writes the row by SQL, past the repository; the replace lets a case overwrite the value it
  // stored earlier under the same key.
  void Store(const std::string& key, const std::string& value) {
    ASSERT_FALSE(lib.db->Execute(Context(), "INSERT OR REPLACE INTO app_state (key, value, updated_at) VALUES (?, ?, 't')",
                              {key, value}));
  }
};

const char* kGooglePolicy = R"({"schema":1,"revision":3,"min":"0.0.0","integrations":{"google_client_id":"policy-id"}})";

// Works up from the weakest source to the strongest on one provider, then empties env to see the
// stored identifier come back.
TEST_F(GoogleClientIDTest, SourcesInOrder) {
  EXPECT_EQ(provider.ClientID(Context()), "builtin.apps.googleusercontent.com");
  Store("client_policy", kGooglePolicy);
  EXPECT_EQ(provider.ClientID(Context()), "policy-id");
  Store("integration_google_client_id", "");  // empty text falls through
  EXPECT_EQ(provider.ClientID(Context()), "policy-id");
  Store("integration_google_client_id", "stored-id");
  EXPECT_EQ(provider.ClientID(Context()), "stored-id");
  env = " env-id ";  // used exactly as given
  EXPECT_EQ(provider.ProviderFunc()(), " env-id ");
  env = "";
  EXPECT_EQ(provider.ProviderFunc()(), "stored-id");
}

TEST_F(GoogleClientIDTest, UnusablePoliciesAndStateFallBackToTheBuiltInValue) {
  // Three unusable policies: one without integrations, one that is not JSON and one with just
  // another schema number.
  for (const std::string& policy : {std::string(R"({"schema":1,"revision":3,"min":"0.0.0"})"),
                                    std::string("{not json"), std::string(R"({"schema":99})")}) {
    SCOPED_TRACE(policy);
    Store("client_policy", policy);
    EXPECT_EQ(provider.ClientID(Context()), "builtin.apps.googleusercontent.com");
  }
  // With a null repository the state sources are skipped, which leaves the lookup function and the
  // built-in value.
  GoogleClientIDProvider without_state(nullptr, "builtin", [](const char*) { return std::nullopt; });
  EXPECT_EQ(without_state.ClientID(Context()), "builtin");
  // A refreshed policy changes the answer of the next call.
  Store("client_policy", kGooglePolicy);
  EXPECT_EQ(provider.ClientID(Context()), "policy-id");
}

// Counts reads of the real repository.
class ClientIDCountingState final : public repositories::IAppStateRepository {
 public:
  explicit ClientIDCountingState(std::shared_ptr<repositories::IAppStateRepository> inner) : inner_(std::move(inner)) {}
  Result<repositories::AppStateValue> Get(const Context& ctx, const repositories::AppStateKey& key) override {
    ++reads;
    return inner_->Get(ctx, key);
  }
  Error Set(const Context& ctx, const repositories::AppStateKey& key, const std::string& v) override {
    return inner_->Set(ctx, key, v);
  }
  Result<bool> CompareAndSet(const Context& ctx, const repositories::AppStateKey& key, const std::string& o,
                             const std::string& n) override {
    return inner_->CompareAndSet(ctx, key, o, n);
  }
  Result<std::map<repositories::AppStateKey, std::string>> ByPrefix(const Context& ctx,
                                                                    const std::string& prefix) override {
    return inner_->ByPrefix(ctx, prefix);
  }
  int reads = 0;

 private:
  std::shared_ptr<repositories::IAppStateRepository> inner_;
};

// Shows by the read count that a set variable ends the lookup before the repository is asked.
TEST_F(GoogleClientIDTest, EnvironmentOverrideReadsNoState) {
  Store("integration_google_client_id", "stored-id");
  auto counting = std::make_shared<ClientIDCountingState>(state);
  GoogleClientIDProvider p(counting, "builtin", [this](const char*) { return env; });
  env = "env-id";
  EXPECT_EQ(p.ClientID(Context()), "env-id");
  EXPECT_EQ(counting->reads, 0);
  env.reset();
  EXPECT_EQ(p.ClientID(Context()), "stored-id");
  // One read is enough: the stored identifier is asked for first and found, so the policy is not
  // read.
  EXPECT_EQ(counting->reads, 1);
}

}  // namespace
}  // namespace hollvane::features::cloud_backup
