#include "services/desktop/app/shell.h"

#include <utility>

#include "services/desktop/app/window.h"
#include "services/desktop/entities/account/profile.h"
#include "services/desktop/shared/ui/translate.h"

namespace hollvane::app {

Shell::Shell(ShellHost host, const Deps& deps)
    : window_(host.Window),
      log_(deps.Log),
      text_focused_(std::move(host.TextFocused)),
      window_focused_(std::move(host.WindowFocused)) {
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
  }
  switcher_ = ui::NewPillSwitch({ui::Tr("section_albums"), ui::Tr("section_people")},
                                static_cast<int>(Section::kAlbums),
                                [this](int index) { Show(static_cast<Section>(index)); });
  account_ = NewShellAccount(window_, deps, host.Updates.post_to_ui);
  account_popup_ = std::make_unique<AccountPopup>(
      window_,
      [this] { return entities::account::Profile(account_->SignInAvailable(), account_->Presenter().View()); },
      [this] {
        std::vector<ui::MenuItem> items = account_->PrimaryMenu();
        for (ui::MenuItem& item : account_->FingerprintMenu()) items.push_back(std::move(item));
        return items;
      });
  toolbar_ = std::make_unique<widgets::Toolbar>(std::vector<ui::Body>{[this] { switcher_->Draw(); }},
                                                std::vector<ui::Body>{}, [this] { ShowAccount(); });
}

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

void Shell::WireAccount() {
  widgets::Toolbar* toolbar = toolbar_.get();
  account_->OnViewChanged = [this] { SyncAccount(); };
  account_->Wire([toolbar](const std::string& text) { toolbar->Notify(text); }, [this] { ShowAccount(); });
  SyncAccount();
}

void Shell::SyncAccount() {
  if (stopped_) return;
  const entities::account::AccountView view = account_->Presenter().View();
  toolbar_->Account.SetAccount(view.ID() > 0 ? "@" + view.Handle() : "");
  account_popup_->Refresh();
}

void Shell::ShowAccount() {
  if (stopped_) return;
  account_popup_->Show(toolbar_->Account.DrawnMin(), toolbar_->Account.DrawnMax());
}

void Shell::WirePages() {
  widgets::Toolbar* toolbar = toolbar_.get();
  albums_->Notify = [toolbar](const std::string& text) { toolbar->Notify(text); };
  albums_->SetStatus = [toolbar](const std::string& text, bool busy) { toolbar->SetStatus(text, busy); };
  albums_->OnRescanned = [this] {
    if (updates_) updates_->Start();
  };
  albums_->OnLibraryChanging = [this] {
    if (people_) people_->Leave();
  };
  if (updates_) updates_->OnFound = [toolbar](const std::string& text) { toolbar->Notify(text); };
  if (people_) {
    PeopleSectionCallbacks callbacks;
    callbacks.Notify = [toolbar](const std::string& text) { toolbar->Notify(text); };
    callbacks.OnAlbums = [this] { Show(Section::kAlbums); };
    callbacks.OnPersonSaved = [this] { albums_->PeopleChanged(); };
    callbacks.OnOpenFolder = [this](const models::PhotoInfo& photo) { OpenFolder(photo); };
    people_->Build(std::move(callbacks));
  }
}

void Shell::OpenFolder(const models::PhotoInfo& photo) {
  Show(Section::kAlbums);
  const std::string& rel = photo.RelPath.str();
  const size_t slash = rel.rfind('/');
  albums_->ShowGrid(photo.AlbumID, models::RelPath(slash == std::string::npos ? "" : rel.substr(0, slash)));
  if (albums_->Grid()) albums_->Grid()->MarkSelected(photo.ID);
}

void Shell::StartPrepared(const std::string& summary) {
  if (stopped_) return;
  albums_->RestoreSelection();
  if (!summary.empty()) toolbar_->NotifyLevel(ui::ToastLevel::Info, summary);
  if (albums_->OnRescanned) albums_->OnRescanned();
  account_->ReadOnce();
}

void Shell::Show(Section section) {
  if (section == section_ || stopped_) return;
  if (section_ == Section::kPeople && people_) people_->Leave();
  albums_->CancelDrag();
  if (section_ == Section::kAlbums) albums_->Leave();
  section_ = section;
  switcher_->Set(static_cast<int>(section));
  if (section == Section::kPeople && people_) people_->Enter();
}

bool Shell::TextFocused() const {
  if (text_focused_) return text_focused_();
  return ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().WantTextInput;
}

void Shell::TypedKey(std::string_view key) {
  if (stopped_) return;
  if (window_ != nullptr && window_->Top().has_value()) {
    if (key != kEscape) return;
    // Each dialog's Escape acts only when that dialog is the top overlay.
    if (diagnostics_ && diagnostics_->View().ConfirmShown) diagnostics_->Cancel();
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

std::function<void()> Shell::AccountRefresh() const {
  return [weak = std::weak_ptr<ShellAccount>(account_)] {
    if (auto account = weak.lock()) account->Read();
  };
}

void Shell::Stop() {
  if (stopped_) return;
  stopped_ = true;
  account_->Stop();
  account_popup_->Hide();
  account_->Unlock().Dialog().Hide();
  if (account_->SignInDialog()) account_->SignInDialog()->Cancel();
  if (account_->RegisterWizard()) account_->RegisterWizard()->Close();
  albums_->Stop();
  if (diagnostics_) diagnostics_->Hide();
  if (updates_) updates_->Stop();
  if (people_) people_->Stop();
  if (albums_->Viewer()) albums_->Viewer()->Stop();
}

}  // namespace hollvane::app
