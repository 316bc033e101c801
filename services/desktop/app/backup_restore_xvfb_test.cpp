// The real program backing an account's library up to a storage provider
// and bringing lost photos back, seen from outside under an X server of the
// test's own: signed in against the fake account service, with a Dropbox
// connection whose token waits in the test keyring under the account's item,
// "Back up now" on the account panel's backup page uploads to the fake
// Dropbox on 127.0.0.1; once the album's files are gone from disk, the
// restore browser brings them back byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "core/data/adapters/account/oauth_connection.h"
#include "core/usecases/backup/backup_oauth_keyring_key.h"
#include "testing/fake_dropbox_server.h"

// Last: it brings X11's macros.
#include "testing/account_program_window.h"

namespace hollvane::app {
namespace {

using namespace testing::account_window;

// A whole backup of six photos: the encrypted uploads, the snapshot and the
// manifest, on a loaded machine.
constexpr auto kBackupRestoreWait = 120s;

std::string BackupRestoreBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class BackupRestoreWindow : public testing::AccountProgramWindow {
 protected:
  void TearDown() override {
    testing::AccountProgramWindow::TearDown();
    if (!dropbox_item_.empty()) (void)ProgramKeyringItems()->Delete(Context::Background(), dropbox_item_);
  }

  // The Dropbox connection as a finished OAuth flow leaves it: the fake's
  // token under the item of the account that signs in.
  void ConnectDropboxBeforehand() {
    dropbox_item_ = adapters::ScopedOAuthKeyringKey(usecases::kDropboxOAuthKeyringPrefix, account_id_,
                                                    kSignInWindowHandle);
    ASSERT_FALSE(dropbox_item_.empty());
    adapters::PersistedToken token;
    {
      std::lock_guard l(dropbox_.mu);
      token.AccessToken = dropbox_.token;
    }
    token.TokenType = "bearer";
    const std::string record = token.MarshalJSON();
    ASSERT_FALSE(ProgramKeyringItems()->Set(Context::Background(), dropbox_item_,
                                      std::span(reinterpret_cast<const std::uint8_t*>(record.data()), record.size())));
  }

  size_t DropboxFilesUnder(const std::string& folder) const {
    std::lock_guard l(dropbox_.mu);
    size_t n = 0;
    for (const auto& [path, file] : dropbox_.files) n += path.rfind(folder + "/", 0) == 0 ? 1 : 0;
    return n;
  }

  // The panel's wide accent button: "Back up now", as wide as a row; the
  // panel's fill as Popup finds it may end above it.
  std::optional<pw::Box> WideAccent(const adapters::Image& s, const pw::Box& panel) const {
    for (int y = panel.min.y; y < panel.min.y + 700; ++y) {
      std::optional<pw::Box> row = pw::Bounds(s, pw::Point{panel.min.x, y}, pw::Point{panel.max.x, y + 1}, SignInAccent);
      if (row && row->Width() > 250) {
        std::optional<pw::Box> fill = pw::Bounds(s, pw::Point{row->min.x, y}, pw::Point{row->max.x, y + 40}, SignInAccent);
        if (fill && fill->Height() >= 20) return fill;
      }
    }
    return std::nullopt;
  }

  // The backup row's chevron at the right end: the only light ink in its
  // column below the tabs (the buttons' frames are darker). The panel's
  // fill as Popup finds it may end above that row. The middle of
  // that row, or nothing while the settings are not shown.
  std::optional<pw::Point> BackupRowChevron(const adapters::Image& s, const pw::Box& panel, int tabs_y) const {
    std::optional<pw::Box> chevron =
        pw::Bounds(s, pw::Point{panel.max.x - 40, tabs_y + 20}, pw::Point{panel.max.x - 24, tabs_y + 400},
                   [](const std::uint8_t* p) { return p[0] > 100 && p[1] > 100 && p[2] > 100; });
    if (!chevron || chevron->Height() > 20) return std::nullopt;
    return pw::Point{panel.Centre().x, chevron->Centre().y};
  }

  // The restore browser's accent "Restore files" at its bottom right, apart
  // from the accent ticks of its list.
  std::optional<pw::Box> RestoreButton(const adapters::Image& s) const {
    const pw::Point size = window_.Size();
    std::optional<pw::Box> fill = pw::Bounds(s, OnScreen(pw::Point{size.x / 2 + 100, size.y / 2 + 150}),
                                             OnScreen(pw::Point{size.x / 2 + 480, size.y - 60}), SignInAccent);
    if (!fill || fill->Width() < 60 || fill->Height() < 20) return std::nullopt;
    return fill;
  }

  mutable testing::FakeDropboxServer dropbox_;
  std::string dropbox_item_;
};

// Names with a colon, Cyrillic, a decomposed accent and spaces, in nested
// folders: every one comes back, byte for byte, once.
TEST_F(BackupRestoreWindow, BacksUpToDropboxAndRestoresTheDeletedPhotosByteForByte) {
  if (!OnOwnDisplay()) return;
  const fs::path family = home_ / "Photos/Family";
  const std::vector<std::string> names = {"Screenshot from 2020-05-01 12:30:00.jpg", "\xD0\x94\xD0\xB0\xD1\x87\xD0\xB0/\xD0\xBE\xD0\xB7\xD0\xB5\xD1\x80\xD0\xBE.jpg",
                                           "Cafe\xCC\x81 night.jpg", "  two spaces.jpg", "a:b/c d.jpg", "lake.jpg"};
  std::map<std::string, std::string> originals;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::uint8_t c[3] = {static_cast<std::uint8_t>(20 + 30 * i), 200, static_cast<std::uint8_t>(200 - 25 * i)};
    fs::create_directories((family / names[i]).parent_path());
    pw::WritePhoto(family / names[i], 96 + 4 * static_cast<int>(i), 72, c);
    originals[fs::path(names[i]).filename().string()] = BackupRestoreBytes(family / names[i]);
  }
  // The library records names composed: the NFD name comes back as NFC.
  originals["Caf\xC3\xA9 night.jpg"] = originals["Cafe\xCC\x81 night.jpg"];
  originals.erase("Cafe\xCC\x81 night.jpg");
  ASSERT_NO_FATAL_FAILURE(RecordScannedAlbum(family, "Family"));
  ASSERT_TRUE(pw::ExecSql(db_, "INSERT INTO app_state (key, value, updated_at) SELECT 'selected_album_id', id, "
                               "'2024-01-01T00:00:00Z' FROM albums;"));
  ASSERT_NO_FATAL_FAILURE(SignUpAtService(kSignInWindowHandle, kSignInWindowPassword));
  ASSERT_NO_FATAL_FAILURE(ConnectDropboxBeforehand());

  ASSERT_NO_FATAL_FAILURE(Launch({"HOLLVANE_TEST_DROPBOX_API=" + dropbox_.URL()}));
  std::optional<adapters::Image> browser =
      WaitForScreen("browser", [&](const adapters::Image& s) { return BrowserShown(s) && AccountButton(s); });
  ASSERT_TRUE(browser.has_value()) << "the album browser with the account button did not open";
  const pw::Box button = *AccountButton(*browser);
  ASSERT_NO_FATAL_FAILURE(SignInFromPanel(button, kSignInWindowHandle, kSignInWindowPassword));
  ASSERT_TRUE(pw::WaitUntil([&] { return LibraryMode() == std::optional<std::string>("protected"); }, kSignInWait))
      << "the sign-in did not make the library the account's: " << LibraryMode().value_or("-");

  // The panel opens on the account after the sign-in; its third tab is
  // Settings, whose last row leads to the backup page.
  std::optional<pw::Box> panel;
  std::optional<adapters::Image> signed_in = WaitForScreen("signed-in", [&](const adapters::Image& s) {
    std::optional<pw::Box> b = AccountButton(s);
    if (b) panel = Popup(s, *b);
    return panel && TextLines(s, *panel).size() >= 2;
  });
  ASSERT_TRUE(signed_in.has_value()) << "the account panel did not open after the sign-in";
  // The tabs sit on one rounded input fill, each as wide as its label.
  const int tabs_y = TextLines(*signed_in, *panel)[1].y;
  std::optional<pw::Box> tabs =
      pw::Bounds(*signed_in, pw::Point{panel->min.x, tabs_y}, pw::Point{panel->max.x, tabs_y + 1},
                 [](const std::uint8_t* p) { return SignInNear(p, ui::ColorInput, 1); });
  ASSERT_TRUE(tabs.has_value()) << "the panel shows no tabs";
  window_.Click(InWindow(pw::Point{tabs->max.x - 25, tabs_y}));
  std::optional<pw::Point> backup_row;
  ASSERT_TRUE(WaitForScreen("settings", [&](const adapters::Image& s) {
    window_.Nudge();
    std::optional<pw::Box> b = AccountButton(s);
    if (!b || !(panel = Popup(s, *b))) return false;
    backup_row = BackupRowChevron(s, *panel, tabs_y);
    return backup_row.has_value();
  })) << "the settings tab shows no backup row";
  window_.Click(InWindow(*backup_row));

  std::optional<pw::Box> run;
  ASSERT_TRUE(WaitForScreen("backup-page", [&](const adapters::Image& s) {
    window_.Nudge();
    std::optional<pw::Box> b = AccountButton(s);
    if (!b || !(panel = Popup(s, *b))) return false;
    run = WideAccent(s, *panel);
    return run.has_value();
  })) << "the backup page shows no \"Back up now\"";
  const pw::Box run_button = *run;
  window_.Click(InWindow(run_button.Centre()));

  // Each photo becomes one encrypted object; the manifest comes last.
  ASSERT_TRUE(pw::WaitUntil([&] { return DropboxFilesUnder("/objects") >= 6 && DropboxFilesUnder("/manifests") >= 1; },
                            kBackupRestoreWait))
      << "the backup did not reach the fake Dropbox: " << DropboxFilesUnder("/objects") << " objects, "
      << DropboxFilesUnder("/manifests") << " manifests\n"
      << program_.Stderr();
  // The run button comes back once the backup has finished.
  ASSERT_TRUE(WaitForScreen("backed-up", [&](const adapters::Image& s) {
    window_.Nudge();
    std::optional<pw::Box> b = AccountButton(s);
    if (!b || !(panel = Popup(s, *b))) return false;
    run = WideAccent(s, *panel);
    return run.has_value();
  }, kBackupRestoreWait)) << "the backup did not finish";

  for (const std::string& n : names) ASSERT_TRUE(fs::remove(family / n));

  // "Restore from backup…" sits right under the run button.
  window_.Click(InWindow(pw::Point{run->Centre().x, run->max.y + 4 + run->Height() / 2}));
  std::vector<pw::Point> search;
  ASSERT_TRUE(WaitForScreen("restore-browser", [&](const adapters::Image& s) {
    window_.Nudge();
    search = Entries(s, 200);
    return !search.empty() && RestoreButton(s).has_value();
  }, kBackupRestoreWait)) << "the restore browser did not open";
  // "Select shown" follows the search entry on its row.
  std::optional<adapters::Image> shown = WaitForScreen("restore-ready", [](const adapters::Image&) { return true; });
  ASSERT_TRUE(shown.has_value());
  std::optional<pw::Box> entry = pw::Bounds(*shown, pw::Point{OnScreen(pw::Point{0, 0}).x, search[0].y},
                                            pw::Point{OnScreen(window_.Size()).x, search[0].y + 1},
                                            [](const std::uint8_t* p) { return SignInNear(p, ui::ColorInput, 1); });
  ASSERT_TRUE(entry.has_value());
  window_.Click(InWindow(pw::Point{entry->max.x + 8 + 30, search[0].y}));
  window_.Nudge();
  std::optional<pw::Box> restore;
  ASSERT_TRUE(WaitForScreen("restore-selected", [&](const adapters::Image& s) {
    window_.Nudge();
    restore = RestoreButton(s);
    return restore.has_value();
  }));
  window_.Click(InWindow(restore->Centre()));

  // The files come back somewhere under HOME, as they were.
  std::map<std::string, fs::path> restored;
  ASSERT_TRUE(pw::WaitUntil(
      [&] {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(home_, ec), end; !ec && it != end; it.increment(ec)) {
          const std::string name = it->path().filename().string();
          if (it->is_regular_file() && originals.count(name) && BackupRestoreBytes(it->path()) == originals[name]) {
            restored[name] = it->path();
          }
        }
        return restored.size() == originals.size();
      },
      kBackupRestoreWait))
      << restored.size() << " of " << originals.size() << " photos came back\n"
      << program_.Stderr();
  // Each photo once, and no temporary file left behind.
  std::map<std::string, int> copies;
  for (const auto& e : fs::recursive_directory_iterator(home_)) {
    EXPECT_EQ(e.path().filename().string().rfind(".hollvane-restore-", 0), std::string::npos) << e.path();
    if (e.is_regular_file() && e.path().extension() == ".jpg") ++copies[BackupRestoreBytes(e.path())];
  }
  for (const auto& [name, bytes] : originals) EXPECT_EQ(copies[bytes], 1) << name;
  ASSERT_NO_FATAL_FAILURE(CloseAndExpectCleanExit());
}

}  // namespace
}  // namespace hollvane::app
