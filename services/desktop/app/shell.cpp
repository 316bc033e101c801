/*
 * Assembles the screen of one opened library and carries events between its parts, which know
 * nothing of each other. The constructor makes the parts, Build connects their callbacks,
 * StartPrepared sets the first background work going and Stop ends it all, so they are meant to be
 * called in that order. Most entry points test stopped_ first, which turns late callbacks into
 * no-ops. Account changes flow from ShellAccount through SyncAccount to the toolbar, the panel and
 * the backup. Optional parts are null pointers and are tested wherever they are used.
 */
#include "services/desktop/app/shell.h"

#include <utility>

#include "services/desktop/app/window.h"
#include "core/build_stamp.h"
#include "services/desktop/shared/lib/buildinfo/version_label.h"
#include "services/desktop/shared/ui/translate.h"

namespace hollvane::app {

// The host is taken apart piece by piece. host.Updates must not be moved from here, because its
// post_to_ui is read again below for the diagnostics setting and the account.
Shell::Shell(ShellHost host, const Deps& deps)
    : window_(host.Window),
      log_(deps.Log),
      text_focused_(std::move(host.TextFocused)),
      window_focused_(std::move(host.WindowFocused)),
      notice_(deps.NetworkNotice),
      post_to_ui_(host.Updates.post_to_ui) {
  // Window has to be filled in before host.Albums is moved into the album browser on the next
  // line.
  host.Albums.Window = window_;
  albums_ = pages::album_browser::New(AlbumBrowserDepsOf(deps), std::move(host.Albums));
  if (host.NewPeople) people_ = host.NewPeople(window_, deps);
  // The container leaves a slot empty when its service cannot be built;
  // the shell then runs without update checks rather than not at all.
  if (deps.UpdateCheck && deps.UpdateDownload && deps.UpdateInstall) {
    auto presenter = std::make_shared<features::check_updates::CheckUpdatesPresenter>(
        deps.UpdateCheck, deps.UpdateDownload, deps.UpdateInstall, deps.Log);
    updates_ = std::make_unique<features::check_updates::UpdateChecker>(std::move(presenter), host.Updates);
  }
  if (deps.DiagnosticConsent) {
    diagnostics_ = std::make_unique<features::diagnostics::DiagnosticSetting>(
        features::diagnostics::DiagnosticPresenter{deps.DiagnosticConsent}, host.Updates.post_to_ui);
    diagnostics_widget_ = std::make_unique<features::diagnostics::DiagnosticSettingWidget>(*diagnostics_, window_);
  }
  // The index of a label is cast straight to Section, so the labels must stand in the enum's
  // order: 0 is Albums, 1 is People.
  switcher_ = ui::NewPillSwitch({ui::Tr("section_albums"), ui::Tr("section_people")},
                                static_cast<int>(Section::kAlbums),
                                [this](int index) { Show(static_cast<Section>(index)); });
  account_ = NewShellAccount(window_, deps, host.Updates.post_to_ui);
  toolbar_ = std::make_unique<widgets::Toolbar>(std::vector<ui::Body>{[this] { switcher_->Draw(); }},
                                                std::vector<ui::Body>{}, [this] { OpenAccount(); });
  // Comes before the account panel is made: PanelSlots looks at backup_ and diagnostics_widget_
  // once, at that call, and a part set later would get no slot.
  MakeBackup(deps, std::move(host.BackupTimer), std::move(host.RestoreFolder));
  // The panel keeps a pointer to the toolbar's Notifications. toolbar_ is declared before
  // account_panel_, so the panel is destroyed first.
  account_panel_ = std::make_unique<widgets::account_panel::Panel>(
      window_, account_->PresenterPtr(), &toolbar_->Notifications, account_->SignInAvailable(), PanelSlots());
  account_panel_->Version = buildinfo::VersionLabel(
      [](std::string_view key, std::string_view, const std::map<std::string, std::string>& values) {
        ui::TemplateValues filled;
        for (const auto& [name, value] : values) filled.emplace(name, value);
        return ui::Tr(key, filled);
      },
      core::Version, core::RunBuild(), core::RunCommit());
}

widgets::account_panel::Slots Shell::PanelSlots() {
  widgets::account_panel::Slots slots;
  slots.Primary = [this] { return account_->PrimaryMenu(); };
  slots.Signature = [this] { return account_->SignatureMenu(); };
  slots.Settings = [this] { return SettingsMenu(); };
  slots.Security = [this] { return account_->SecurityActions(); };
  slots.Unlock = [this] { account_->Unlock().Open(); };
  slots.Retry = [this] { account_->Read(); };
  // Slots for parts that do not exist stay unset, so the lambdas below can use the pointer without
  // testing it.
  if (diagnostics_widget_) {
    slots.SettingsExtra = [this](float width) -> ui::Body {
      return [this, width] { diagnostics_widget_->Draw(width); };
    };
  }
  if (backup_) {
    slots.Backup = [this](float width) { return backup_->Content(width); };
    slots.BackupShown = [this] { BackupShown(); };
  }
  return slots;
}

// Runs while the members are still alive, which Stop needs; after an explicit Stop it returns at
// once.
Shell::~Shell() { Stop(); }

std::unique_ptr<Shell> NewShell(ShellHost host, const Deps& deps) {
  return std::make_unique<Shell>(std::move(host), deps);
}

void Shell::Build() {
  if (built_ || stopped_) return;
  built_ = true;
  albums_->Build();
  WirePages();
  WireAccount();
}

// Connects the account, the toolbar and the panel. The raw pointers captured here point to parts
// the shell owns until its own end.
void Shell::WireAccount() {
  widgets::Toolbar* toolbar = toolbar_.get();
  account_->OnViewChanged = [this] { SyncAccount(); };
  account_->Wire([toolbar](const std::string& text) { toolbar->Notify(text); }, [this] { ShowAccount(); });
  // Signed out on this computer: back to the start screen, which locks the
  // library. Nothing of the shell is touched after OnLock, which may drop it.
  account_->OnSignedOut = [this] {
    if (stopped_) return;
    // The schedule is stopped first, since nothing of the shell may be used once OnLock has been
    // called.
    if (auto_backup_) auto_backup_->Stop();
    if (OnLock) OnLock();
  };
  widgets::account_panel::Panel* panel = account_panel_.get();
  panel->OnRead = [toolbar] { toolbar->SyncUnread(); };
  // A notification that arrives while the history is on screen is read there.
  toolbar->OnNotify = [panel] {
    panel->Refresh();
    return panel->Visible() && panel->Selected() == widgets::account_panel::Tab::kNotifications;
  };
  toolbar->Toast.PanelVisible = [panel] { return panel->Visible(); };
  if (diagnostics_) diagnostics_->OnChanged = [panel] { panel->Refresh(); };
  WireBackup();
  // OnViewChanged reports only changes from now on, so the view the account already has is shown
  // once by hand.
  SyncAccount();
}

void Shell::SyncAccount() {
  if (stopped_) return;
  const entities::account::AccountView view = account_->Presenter().View();
  // A handle shows only with a positive ID: ID 7 with handle "ana" gives "@ana", ID 0 gives an
  // empty string.
  toolbar_->Account.SetAccount(view.ID() > 0 ? "@" + view.Handle() : "");
  account_panel_->Refresh();
  BackupAccountChanged(view);
}

void Shell::ShowAccount() {
  if (stopped_) return;
  widgets::Toolbar* toolbar = toolbar_.get();
  // The panel gets a function instead of a rectangle, so the button's place is looked up when it
  // is asked for, not fixed at the time of opening.
  account_panel_->Open([toolbar] { return ui::TargetRect{toolbar->Account.DrawnMin(), toolbar->Account.DrawnMax()}; });
}

void Shell::OpenAccount() {
  ShowAccount();
  // The account was read at start-up; the service may have gone since (or
  // come back), and the profile must not go on saying the session is
  // active on that old answer.
  account_->Read();
}

void Shell::WirePages() {
  widgets::Toolbar* toolbar = toolbar_.get();
  albums_->Notify = [toolbar](const std::string& text) { toolbar->Notify(text); };
  albums_->SetStatus = [toolbar](const std::string& text, bool busy) { toolbar->SetStatus(text, busy); };
  // StartPrepared calls this handler by hand after the start-up scan, so the same path serves the
  // first run and later rescans; updates_->Start is reached each time.
  albums_->OnRescanned = [this] {
    if (updates_) updates_->Start();
    BackupRescanned();
  };
  albums_->OnMutated = [this] {
    if (auto_backup_) auto_backup_->MarkDirty();
  };
  albums_->OnLibraryChanging = [this] {
    // People is left before the library changes, whichever section is on screen.
    if (people_) people_->Leave();
    if (auto_backup_) auto_backup_->MarkDirty();
  };
  if (updates_) updates_->OnFound = [toolbar](const std::string& text) { toolbar->Notify(text); };
  if (people_) {
    PeopleSectionCallbacks callbacks;
    callbacks.Notify = [toolbar](const std::string& text) { toolbar->Notify(text); };
    callbacks.OnAlbums = [this] { Show(Section::kAlbums); };
    callbacks.OnPersonSaved = [this] {
      albums_->PeopleChanged();
      if (auto_backup_) auto_backup_->MarkDirty();
    };
    callbacks.OnOpenFolder = [this](const models::PhotoInfo& photo) { OpenFolder(photo); };
    people_->Build(std::move(callbacks));
  }
}

// Switches to Albums and opens the folder that holds the photo. "2023/trip/a.jpg" opens
// "2023/trip"; "a.jpg" has no slash and opens the album's root, the empty path.
void Shell::OpenFolder(const models::PhotoInfo& photo) {
  Show(Section::kAlbums);
  const std::string& rel = photo.RelPath.str();
  const size_t slash = rel.rfind('/');
  albums_->ShowGrid(photo.AlbumID, models::RelPath(slash == std::string::npos ? "" : rel.substr(0, slash)));
  if (albums_->Grid()) albums_->Grid()->MarkSelected(photo.ID);
}

// Needs Build to have run: OnRescanned is assigned there, and without it the update check and the
// backup step are skipped here.
void Shell::StartPrepared(const std::string& summary) {
  if (stopped_) return;
  albums_->RestoreSelection();
  if (!summary.empty()) toolbar_->NotifyLevel(ui::ToastLevel::Info, summary);
  if (notice_) notice_->Start();
  if (albums_->OnRescanned) albums_->OnRescanned();
  account_->ReadOnce();
}

void Shell::Show(Section section) {
  if (section == section_ || stopped_) return;
  if (section_ == Section::kPeople && people_) people_->Leave();
  albums_->CancelDrag();
  if (section_ == Section::kAlbums) albums_->Leave();
  // Set before the switch is updated: should Set report back through its callback, Show finds the
  // section already current and returns.
  section_ = section;
  switcher_->Set(static_cast<int>(section));
  if (section == Section::kPeople && people_) people_->Enter();
}

bool Shell::TextFocused() const {
  if (text_focused_) return text_focused_();
  // GetIO needs a current Dear ImGui context, so the context is tested first; without one no text
  // entry can have the focus.
  return ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().WantTextInput;
}

void Shell::TypedKey(std::string_view key) {
  if (stopped_) return;
  // An open overlay takes the keyboard. Arrows are dropped, and Escape never reaches the page
  // below, even if no dialog acts on it. This is tested before TextFocused so that Escape also
  // works while the user types in a dialog.
  if (window_ != nullptr && window_->Top().has_value()) {
    if (key != kEscape) return;
    // Each dialog's Escape acts only when that dialog is the top overlay.
    if (diagnostics_widget_ && diagnostics_->View().ConfirmShown) diagnostics_widget_->Confirmation().Escape();
    if (backup_ && backup_->Modal().Visible()) backup_->Modal().Escape();
    if (account_->SignInDialog()) account_->SignInDialog()->Escape();
    if (account_->RegisterWizard()) account_->RegisterWizard()->Escape();
    if (people_) people_->EscapeDialogs();
    albums_->Deleter().Escape();
    if (albums_->Mover()) albums_->Mover()->Escape();
    return;
  }
  if (TextFocused()) return;
  if (section_ == Section::kPeople) {
    if (!people_) return;
    if (key == kLeft) people_->Step(-1);
    if (key == kRight) people_->Step(1);
    // With no photo shown, Escape does nothing in People.
    if (key == kEscape && people_->PhotoShown()) people_->Back();
    return;
  }
  if (key == kLeft) albums_->Step(-1);
  if (key == kRight) albums_->Step(1);
  if (key == kEscape) albums_->Escape();
}

std::vector<features::check_updates::UpdateMenuItem> Shell::SettingsItems() {
  if (!updates_) return {};
  return updates_->MenuItems();
}

std::vector<ui::MenuItem> Shell::SettingsMenu() {
  std::vector<ui::MenuItem> items;
  for (features::check_updates::UpdateMenuItem& entry : SettingsItems()) {
    // Only Text and Action are moved out; Enabled and Checked are still read below.
    ui::MenuItem item{std::move(entry.Text), std::move(entry.Action)};
    item.disabled = !entry.Enabled;
    item.checked = entry.Checked;
    items.push_back(std::move(item));
  }
  return items;
}

std::function<void()> Shell::AccountRefresh() const {
  // Holds the account weakly and not the shell itself, because the callback may run on another
  // thread after both are gone.
  return [weak = std::weak_ptr<ShellAccount>(account_)] {
    if (auto account = weak.lock()) account->Read();
  };
}

void Shell::Stop() {
  if (stopped_) return;
  // Set before anything is closed, so callbacks set off by the shutdown find the shell stopped and
  // return.
  stopped_ = true;
  account_->Stop();
  if (notice_) notice_->Stop();
  account_panel_->Close();
  // These dialogs sit on the window's overlay stack, which lives on after the shell, so they have
  // to be taken down here.
  account_->Unlock().Dialog().Hide();
  account_->SignOutDialog().Hide();
  account_->SignatureDialog().Dialog().Hide();
  if (account_->SignInDialog()) account_->SignInDialog()->Cancel();
  if (account_->RegisterWizard()) account_->RegisterWizard()->Close();
  albums_->Stop();
  if (diagnostics_widget_) diagnostics_widget_->Hide();
  StopBackup();
  if (updates_) updates_->Stop();
  if (people_) people_->Stop();
  if (albums_->Viewer()) albums_->Viewer()->Stop();
}

}  // namespace hollvane::app
