// One computer through the life of two accounts, over the container's real
// slots and the shell's account and backup wiring: the fake account service,
// a fake Google Drive and a fake Dropbox on 127.0.0.1, a migrated library
// database with one album and the real keyring of the test session. An
// account is signed up and backs the library up to both providers; it is
// deleted in its dialog; a new account is signed up on the same computer
// (in the same run, or after a restart that opened the library with the old
// password), connects the same providers and backs up, replacing the old
// account's backup, and the library then opens under the new account's
// password alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "core/build_stamp.h"
#include "core/data/adapters/account/oauth_connection.h"
#include "core/data/consts/errors.h"
#include "core/usecases/backup/backup_oauth_keyring_key.h"
#include "services/desktop/app/container.h"
#include "services/desktop/app/shell.h"
#include "services/desktop/app/shell_account.h"
#include "services/desktop/app/startup_deps.h"
#include "testing/album_browser_fixtures.h"
#include "testing/app_container.h"
#include "testing/fake_account_service.h"
#include "testing/fake_dropbox_server.h"
#include "testing/fake_drive_server.h"
#include "testing/keyring_session.h"
#include "testing/modal_actions.h"
#include "testing/temp_dir.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::app {
namespace {

using namespace std::chrono_literals;

constexpr char kFirstPassword[] = "orbit Velvet 7 plum-harbor quartz";
constexpr char kSecondPassword[] = "lantern Cobalt 9 fig-meadow drift";

class AccountAfterDeletion : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() { testing::UseEnglishTexts(); }

  void SetUp() override {
    if (!testing::SharedTestKeyringAvailable()) GTEST_SKIP() << "no test keyring in this session";
    keyring_service_ = testing::UniqueKeyringService("again");
    service_.GrantProviderTokens("drive-token", "dbx-token");
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::filesystem::path family = dir_.path() / "Family";
    testing::AlbumBrowserWorld::Jpeg(family, "beach.jpg");
    testing::AlbumBrowserWorld::Jpeg(family, "2019/lake.jpg");
    Result<models::AlbumInfo> album = deps_.Register->Execute(Context::Background(), family.string());
    ASSERT_TRUE(album.ok()) << album.error().Message();
    const usecases::ScanOutcome scanned = deps_.Scan->Execute(Context::Background(), album.value(), {});
    ASSERT_FALSE(scanned.Err) << scanned.Err.Message();
  }
  void TearDown() override {
    if (!c_) return;
    Stop();
  }

  // A run of the program on this computer: the container over the library
  // database, the build step's services, the shell's account wiring and the
  // backup presenter as the shell makes them.
  void Start() {
    ContainerSettings settings = testing::AccountContainerSettings(log_, keyring_service_, service_.Origin());
    settings.google_api_url = drive_.URL();
    settings.dropbox_api.API = dropbox_.URL();
    settings.dropbox_api.Content = dropbox_.URL();
    c_ = std::make_unique<Container>(Context::Background(), (dir_.path() / "lib.db").string(), settings);
    auto db = c_->BuildDB();
    ASSERT_NE(db, nullptr);
    ASSERT_FALSE(migrations::Run(*db, *log_));
    ASSERT_TRUE(c_->BuildLibraryAccessReadUseCase()->Execute(Context()).ok());
    deps_ = NewBuildDeps(*c_)(Context::Background());
    tasks_.RunAll();  // the keyring clean-up of older versions
    account_ = NewShellAccount(&h_.Canvas(), deps_);
    account_->Wire([](const std::string&) {}, [] {});
    (void)account_->Presenter().Reload(Context());
    backup_ = std::make_shared<features::cloud_backup::BackupPresenter>(
        BackupPresenterDepsFor(deps_, account_->PresenterPtr()));
  }
  void Stop() {
    backup_.reset();
    account_.reset();
    tasks_.RunAll();
    deps_ = Deps();
    EXPECT_FALSE(c_->BuildDB()->Close());
    c_.reset();
  }
  void Restart() {
    Stop();
    ASSERT_NO_FATAL_FAILURE(Start());
  }

  // Opens the library of this run with `password`.
  Error Unlock(const std::string& password) {
    Result<models::LibraryAccess> read = c_->BuildLibraryAccessReadUseCase()->Execute(Context());
    if (!read.ok()) return read.error();
    return c_->BuildLibraryAccessUnlockUseCase()->Execute(Context(), read->Generation, password);
  }
  std::string LibraryMode() {
    Result<models::LibraryAccess> read = c_->BuildLibraryAccessReadUseCase()->Execute(Context());
    return read.ok() ? read->Mode : "unreadable";
  }

  // Signs `handle` up through the wizard's presenter, as its last step does.
  Error SignUp(const std::string& handle, const std::string& password) {
    features::register_account::RegisterAccount* wizard = account_->RegisterWizard();
    if (wizard == nullptr) return errors::New("no registration wizard");
    features::register_account::RegisterPresenter& presenter = wizard->Presenter();
    std::shared_ptr<usecases::AccountRegistration> registration = presenter.Registrar().Begin();
    usecases::AccountRegisterForm form;
    form.Handle = handle;
    form.Password = password;
    for (size_t i = 0; i < 3; ++i) form.Answers[i] = registration->Words()[registration->Ask()[i] - 1];
    return presenter.Register(Context(), registration, form);
  }

  // Both providers connected as a finished OAuth flow connects them.
  void ConnectProviders() {
    for (auto oauth : {c_->BuildGoogleDriveOAuthAdapter(), c_->BuildDropboxOAuthAdapter()}) {
      EXPECT_FALSE(oauth->ExchangeCode(Context(), "the-code", "the-verifier", "http://127.0.0.1:53682/oauth/callback"));
      EXPECT_TRUE(oauth->IsConnected(Context()));
    }
  }

  // The account deleted through its dialog, confirmed with `password`.
  void DeleteInDialog(const std::string& handle, const std::string& password) {
    features::delete_account::DeleteAccount& dialog = account_->DeleteAccountDialog();
    std::vector<ui::MenuItem> items = dialog.MenuItems();
    ASSERT_EQ(items.size(), 1u);
    items[0].action();
    h_.Frames(2);
    dialog.HandleEntry()->SetText(handle);
    testing::TapModalAction(h_, *dialog.Dialog(), "Continue");
    h_.Frames(2);
    h_.Ui().Type(password.c_str());
    h_.Frames(2);
    testing::TapModalAction(h_, *dialog.Dialog(), "Delete account");
    tasks_.RunAll();
    h_.Loop().Advance(0ms);
    h_.Frames(2);
    ASSERT_EQ(dialog.Dialog()->Title(), "Account deleted");
    ASSERT_FALSE(service_.Account(handle).has_value());
  }

  Result<features::cloud_backup::BackupRunOutcome> BackUp() {
    return backup_->RunBackup(Context(), std::string(core::Version), false);
  }

  size_t DropboxSnapshots() const {
    std::lock_guard l(dropbox_.mu);
    size_t n = 0;
    for (const auto& [path, file] : dropbox_.files) n += path.rfind("/manifests/", 0) == 0 ? 1 : 0;
    return n;
  }
  size_t DriveSnapshots() const {
    std::lock_guard l(drive_.mu);
    std::vector<std::string> folders;
    for (const testing::FakeDriveServer::File& f : drive_.files)
      if (f.name == "manifests") folders.push_back(f.id);
    size_t n = 0;
    for (const testing::FakeDriveServer::File& f : drive_.files)
      n += std::find(folders.begin(), folders.end(), f.parent) != folders.end() ? 1 : 0;
    return n;
  }

  testing::TempDir dir_;
  testing::DbTestLog log_;
  testing::FakeAccountService service_;
  mutable testing::FakeDriveServer drive_;
  mutable testing::FakeDropboxServer dropbox_;
  std::string keyring_service_;
  std::unique_ptr<Container> c_;
  testing::KitHarness h_{ImVec2(1000, 800)};
  testing::HeldBackgroundTasks tasks_;
  Deps deps_;
  std::shared_ptr<ShellAccount> account_;
  std::shared_ptr<features::cloud_backup::BackupPresenter> backup_;
};

TEST_P(AccountAfterDeletion, ANewAccountTakesTheLibraryBacksItUpAndItOpensUnderTheNewPassword) {
  const bool restart = GetParam();
  ASSERT_FALSE(SignUp("ann.lee", kFirstPassword));
  const int64_t ann = account_->Presenter().View().ID();
  ASSERT_GT(ann, 0);
  ConnectProviders();
  Result<features::cloud_backup::BackupRunOutcome> first = BackUp();
  ASSERT_TRUE(first.ok()) << first.error().Message();
  ASSERT_EQ(DropboxSnapshots(), 1u);
  ASSERT_EQ(DriveSnapshots(), 1u);

  ASSERT_NO_FATAL_FAILURE(DeleteInDialog("ann.lee", kFirstPassword));
  EXPECT_EQ(LibraryMode(), models::LibraryModeProtected) << "the photos and records stay protected";
  if (restart) {
    ASSERT_NO_FATAL_FAILURE(Restart());
    ASSERT_FALSE(Unlock(kFirstPassword));
  }

  // The new account: signed up on this computer, against the same service.
  const Error again = SignUp("bob.ray", kSecondPassword);
  ASSERT_FALSE(again) << again.Message();
  const int64_t bob = account_->Presenter().View().ID();
  ASSERT_GT(bob, 0);
  EXPECT_NE(bob, ann);
  EXPECT_TRUE(account_->Presenter().View().Account.Status.Unlocked);

  // The same providers, connected again: the old account's backup is
  // offered for replacing, and replaced.
  ConnectProviders();
  Result<features::cloud_backup::BackupRunOutcome> refused = BackUp();
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(errors::Is(refused.error(), consts::ErrBackupOtherAccount)) << refused.error().Message();
  const std::optional<features::cloud_backup::OtherAccountBackup> offered = backup_->View().OtherBackup;
  ASSERT_TRUE(offered.has_value());
  Result<features::cloud_backup::BackupRunOutcome> replaced =
      backup_->ReplaceOtherBackup(Context(), std::string(core::Version), *offered);
  ASSERT_TRUE(replaced.ok()) << replaced.error().Message();
  EXPECT_EQ(DropboxSnapshots(), 1u) << "the new account's snapshot, in place of the old one";
  EXPECT_EQ(DriveSnapshots(), 1u) << "the new account's snapshot, in place of the old one";
  EXPECT_FALSE(backup_->View().OtherBackup.has_value());
  Result<features::cloud_backup::BackupRunOutcome> next = BackUp();
  EXPECT_TRUE(next.ok()) << next.error().Message();

  // The next run opens the library with the new account's password only.
  ASSERT_NO_FATAL_FAILURE(Restart());
  EXPECT_TRUE(Unlock(kFirstPassword));
  EXPECT_FALSE(Unlock(kSecondPassword));
  Result<models::LibraryAccess> library = c_->BuildLibraryAccessReadUseCase()->Execute(Context());
  ASSERT_TRUE(library.ok());
  EXPECT_EQ(library->Keys.AccountID, bob);
}

INSTANTIATE_TEST_SUITE_P(Runs, AccountAfterDeletion, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "AfterARestart" : "InTheSameRun");
                         });

}  // namespace
}  // namespace hollvane::app
