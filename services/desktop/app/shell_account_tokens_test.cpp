// The storage providers' tokens an account leaves in the keyring, through
// the shell's account wiring over the container's real slots: the fake
// account service on 127.0.0.1, a migrated library database and the real
// keyring of the test session. Both providers are connected as a finished
// OAuth flow connects them (the code exchanged at the account service); the
// account is then deleted through the shell's own dialog, or a new one
// registered through its wizard's presenter.
#include <gtest/gtest.h>

#include <chrono>

#include "core/data/adapters/account/oauth_connection.h"
#include "core/usecases/backup/backup_oauth_keyring_key.h"
#include "services/desktop/app/container.h"
#include "services/desktop/app/shell_account.h"
#include "services/desktop/app/startup_deps.h"
#include "testing/account_registration.h"
#include "testing/app_container.h"
#include "testing/e2e_fixtures.h"
#include "testing/fake_account_service.h"
#include "testing/keyring_session.h"
#include "testing/modal_actions.h"
#include "testing/temp_dir.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::app {
namespace {

using namespace std::chrono_literals;

constexpr char kTokensPassword[] = "orbit Velvet 7 plum-harbor quartz";
constexpr const char* kTokensPrefixes[] = {usecases::kGoogleDriveOAuthKeyringPrefix,
                                            usecases::kDropboxOAuthKeyringPrefix};

class ShellAccountTokens : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::UseEnglishTexts(); }

  void SetUp() override {
    if (!testing::SharedTestKeyringAvailable()) GTEST_SKIP() << "no test keyring in this session";
    keyring_service_ = testing::UniqueKeyringService("tokens");
    ContainerSettings settings = testing::AccountContainerSettings(log_, keyring_service_, service_.Origin());
    c_ = std::make_unique<Container>(Context::Background(), (dir_.path() / "lib.db").string(), settings);
    auto db = c_->BuildDB();
    ASSERT_NE(db, nullptr);
    ASSERT_FALSE(migrations::Run(*db, *log_));
    service_.GrantProviderTokens("drive-access", "dbx-access");
  }
  void TearDown() override {
    if (!c_) return;
    account_.reset();
    tasks_.RunAll();
    for (const std::string& item : planted_) (void)Keyring().Delete(Context(), item);
    (void)c_->BuildAccountKeyringRepository()->DeleteSession();
    EXPECT_FALSE(c_->BuildDB()->Close());
  }

  adapters::IKeyringAdapter& Keyring() { return *c_->BuildKeyringAdapter(); }
  bool Held(const std::string& item) {
    Result<std::optional<std::vector<uint8_t>>> got = Keyring().Get(Context(), item);
    EXPECT_TRUE(got.ok()) << got.error().Message();
    return got.ok() && got->has_value();
  }
  // The account's items and the unscoped ones older versions kept.
  std::vector<std::string> ItemsOf(int64_t account, const std::string& handle) {
    std::vector<std::string> items;
    for (const char* prefix : kTokensPrefixes) {
      items.push_back(adapters::ScopedOAuthKeyringKey(prefix, account, handle));
      items.push_back(prefix);
    }
    return items;
  }
  void Plant(const std::string& item) {
    planted_.push_back(item);
    const std::string record = adapters::PersistedToken{"old-access", "", "old-refresh"}.MarshalJSON();
    ASSERT_FALSE(
        Keyring().Set(Context(), item, std::span(reinterpret_cast<const uint8_t*>(record.data()), record.size())));
  }

  // "ann.lee" registered elsewhere, signed in here through the container's
  // slot, with both providers connected.
  int64_t SignedInAnnWithBothProviders() {
    usecases::AccountAuthRequestSendUseCase send(c_->BuildClientRequestSendUseCase());
    auto opaque = adapters::opaque::NewOpaqueClientAdapter(service_.Origin(), adapters::NewAsyncAdapter()).value();
    const testing::AccountKeyCrypto crypto{c_->BuildKekAdapter(), c_->BuildHpkeAdapter(), c_->BuildBip39Adapter()};
    const int64_t id =
        testing::RegisterFakeAccount(service_, send, *opaque, crypto, "ann.lee", kTokensPassword).Keys.AccountID;
    EXPECT_TRUE(c_->BuildLibraryAccessReadUseCase()->Execute(Context()).ok());
    usecases::AccountInfoOutcome in = c_->BuildAccountSignInUseCase()->Execute(Context(), "ann.lee", kTokensPassword);
    EXPECT_FALSE(in.Err) << in.Err.Message();
    for (const std::string& item : ItemsOf(id, "ann.lee")) planted_.push_back(item);
    for (auto oauth : {c_->BuildGoogleDriveOAuthAdapter(), c_->BuildDropboxOAuthAdapter()}) {
      EXPECT_FALSE(oauth->ExchangeCode(Context(), "the-code", "the-verifier", "http://127.0.0.1:53682/oauth/callback"));
      EXPECT_TRUE(oauth->IsConnected(Context()));
    }
    return id;
  }

  // The shell's account wiring over the process's build step, its view read.
  void MakeShell() {
    deps_ = NewBuildDeps(*c_)(Context::Background());
    tasks_.RunAll();  // the keyring clean-up of older versions
    account_ = NewShellAccount(&h_.Canvas(), deps_);
    account_->Wire([](const std::string&) {}, [] {});
    (void)account_->Presenter().Reload(Context());
  }
  void RunHeldWork() {
    tasks_.RunAll();
    h_.Loop().Advance(0ms);
    h_.Frames(2);
  }

  testing::TempDir dir_;
  testing::DbTestLog log_;
  testing::FakeAccountService service_;
  std::string keyring_service_;
  std::unique_ptr<Container> c_;
  testing::KitHarness h_{ImVec2(1000, 800)};
  testing::HeldBackgroundTasks tasks_;
  Deps deps_;
  std::shared_ptr<ShellAccount> account_;
  std::vector<std::string> planted_;
};

TEST_F(ShellAccountTokens, DeletingTheAccountInItsDialogLeavesNoneOfItsStorageTokens) {
  const int64_t id = SignedInAnnWithBothProviders();
  Plant(usecases::kGoogleDriveOAuthKeyringPrefix);
  Plant(usecases::kDropboxOAuthKeyringPrefix);
  for (const std::string& item : ItemsOf(id, "ann.lee")) ASSERT_TRUE(Held(item)) << item;
  MakeShell();
  ASSERT_EQ(account_->Presenter().View().ID(), id);

  features::delete_account::DeleteAccount& dialog = account_->DeleteAccountDialog();
  std::vector<ui::MenuItem> items = dialog.MenuItems();
  ASSERT_EQ(items.size(), 1u);
  items[0].action();
  h_.Frames(2);
  dialog.HandleEntry()->SetText("ann.lee");
  testing::TapModalAction(h_, *dialog.Dialog(), "Continue");
  h_.Frames(2);
  h_.Ui().Type(kTokensPassword);
  h_.Frames(2);
  testing::TapModalAction(h_, *dialog.Dialog(), "Delete account");
  RunHeldWork();

  ASSERT_EQ(dialog.Dialog()->Title(), "Account deleted");
  ASSERT_FALSE(service_.Account("ann.lee").has_value());
  for (const std::string& item : ItemsOf(id, "ann.lee")) EXPECT_FALSE(Held(item)) << item;
  EXPECT_FALSE(c_->BuildGoogleDriveOAuthAdapter()->IsConnected(Context()));
  EXPECT_FALSE(c_->BuildDropboxOAuthAdapter()->IsConnected(Context()));
}

TEST_F(ShellAccountTokens, ANewAccountStartsWithoutTheTokensLeftUnderItsItems) {
  // The service hands out the next id to the next registration: the items
  // an earlier install against a service that gave the same id and handle
  // left behind, and those of older versions.
  testing::FakeAccount before;
  before.Handle = "someone.else";
  const int64_t id = service_.AddAccount(before).ID + 1;
  for (const std::string& item : ItemsOf(id, "bob.ray")) Plant(item);
  ASSERT_TRUE(c_->BuildLibraryAccessReadUseCase()->Execute(Context()).ok());
  MakeShell();

  features::register_account::RegisterAccount* wizard = account_->RegisterWizard();
  ASSERT_NE(wizard, nullptr);
  features::register_account::RegisterPresenter& presenter = wizard->Presenter();
  ASSERT_TRUE(presenter.Wanted());
  std::shared_ptr<usecases::AccountRegistration> registration = presenter.Registrar().Begin();
  usecases::AccountRegisterForm form;
  form.Handle = "bob.ray";
  form.Password = kTokensPassword;
  for (size_t i = 0; i < 3; ++i) form.Answers[i] = registration->Words()[registration->Ask()[i] - 1];
  const Error err = presenter.Register(Context(), registration, form);
  ASSERT_FALSE(err) << err.Message();

  ASSERT_EQ(account_->Presenter().View().ID(), id) << "the items planted were the new account's";
  for (const std::string& item : ItemsOf(id, "bob.ray")) EXPECT_FALSE(Held(item)) << item;
  EXPECT_FALSE(c_->BuildGoogleDriveOAuthAdapter()->IsConnected(Context()));
  EXPECT_FALSE(c_->BuildDropboxOAuthAdapter()->IsConnected(Context()));
}

}  // namespace
}  // namespace hollvane::app
