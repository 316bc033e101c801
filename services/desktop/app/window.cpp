#include "services/desktop/app/window.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <stb/stb_image.h>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/image.h"
#include "core/data/adapters/imaging/resample.h"
#include "core/usecases/library/library_trouble.h"
#include "core/usecases/library/scan_left_out.h"
#include "services/desktop/app/app_icon.h"
#include "services/desktop/app/library_damage_view.h"
#include "services/desktop/app/people_page.h"
#include "services/desktop/app/quit_signals.h"
#include "services/desktop/features/scan_albums/model/scan_albums_presenter.h"
#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/open_url.h"
#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/shared/ui/window_host.h"

namespace hollvane::app {
namespace {

// The icon at the sizes a desktop shows a window's icon at. The embedded
// PNG is our own, so the small decoder suffices: the image stack (libvips
// and its loaders) is not started for it, and the window property stays
// small (the full picture would be 4 MiB sent to the display server).
void SetIcon(GLFWwindow* window) {
  const std::span<const std::uint8_t> png = AppIconPng();
  int w = 0, h = 0, channels = 0;
  stbi_uc* decoded = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &channels, 4);
  // A window without its icon still works; the desktop shows a generic one.
  if (decoded == nullptr) return;
  adapters::Image full(w, h);
  std::copy(decoded, decoded + full.Pix.size(), full.Pix.begin());
  stbi_image_free(decoded);
  std::vector<adapters::Image> sizes;
  for (int edge : {128, 64, 32}) sizes.push_back(adapters::imaging::ScaleBilinear(full, edge, edge));
  std::vector<GLFWimage> images;
  for (adapters::Image& img : sizes) images.push_back(GLFWimage{img.Width, img.Height, img.Pix.data()});
  glfwSetWindowIcon(window, static_cast<int>(images.size()), images.data());
}

}  // namespace

DesktopStartup::DesktopStartup(const Options& options, std::shared_ptr<usecases::ILibraryAccessReadUseCase> read,
                               BuildDepsFunc build, std::function<void()> quit, ui::OverlayStack* window,
                               LibraryUnlockers unlockers)
    : options_(options),
      read_(std::move(read)),
      build_(std::move(build)),
      quit_(std::move(quit)),
      window_(window),
      observer_(std::dynamic_pointer_cast<AutoSignInObserver>(unlockers.unlock)) {
  screen_ = features::unlock_library::NewUnlockLibrary(std::make_shared<features::unlock_library::UnlockPresenter>(
      read_, std::move(unlockers.unlock), std::move(unlockers.recover)));
  WireRecovery(unlockers);
  if (window_) screen_->OverlayOnTop = [this] { return window_->Top().has_value(); };
  screen_->OnRelock = [this] { opened_ = false; };
  screen_->OnOpened = [this] {
    if (opened_ || !read_->Granted()) return;
    opened_ = true;
    Open();
  };
  screen_->Prepare = [this](const Context& ctx) {
    Error err = Prepare(ctx);
    if (err) {
      std::lock_guard<std::mutex> lock(failure_mu_);
      prepare_failure_ = err;
    }
    return err;
  };
}

// A recovery that succeeded opened the library for this run: reading it
// again finds it open and goes on to the preparation.
void DesktopStartup::WireRecovery(const LibraryUnlockers& unlockers) {
  if (!window_ || !unlockers.password_recover || !unlockers.password_check || !unlockers.log) return;
  recover_ = features::recover_password::NewRecoverPassword(
      features::recover_password::NewRecoverPresenter(
          unlockers.password_recover, unlockers.password_check,
          std::make_shared<entities::account::AccountPresenter>(unlockers.account_read)),
      window_, unlockers.log);
  std::weak_ptr<features::recover_password::RecoverPassword> dialog = recover_;
  recover_->OnResult = [this](const std::string&) { screen_->Start(); };
  screen_->OnNewPassword = [dialog] {
    if (auto d = dialog.lock()) d->OpenFor("");
  };
  screen_->OnDismissRecovery = [dialog] {
    if (auto d = dialog.lock()) d->Escape();
  };
  screen_->OnStop = [dialog] {
    if (auto d = dialog.lock()) d->Close();
  };
}

namespace {

// One line for standard error: the line breaks of joined errors become "; ".
std::string OneLine(std::string text) {
  for (size_t at; (at = text.find('\n')) != std::string::npos;) text.replace(at, 1, "; ");
  return text;
}

Error ScanAndExitFailure(const Error& cause, const std::string& text) {
  return errors::WrapWithMessage(cause, "scan-and-exit: " + OneLine(text));
}

// The names and links the scans left out, as the window's summary tells
// them: "scan-and-exit: 5 names left out: 2 (name contains a backslash):
// a\b.jpg, c\d.jpg; 3 (symbolic link leads to nothing): x.jpg, y.jpg,
// z.jpg and 4 more"; "" when none were.
std::string LeftOutNotice(const usecases::LeftOutSummary& left_out) {
  int all = 0;
  std::string reasons;
  for (const auto& [reason, group] : left_out.ByReason) {
    if (group.Count <= 0) continue;
    all += group.Count;
    if (!reasons.empty()) reasons += "; ";
    reasons += std::to_string(group.Count) + " (" + adapters::SkippedNameText(reason) + ")";
    for (size_t i = 0; i < group.First.size(); ++i) reasons += (i == 0 ? ": " : ", ") + group.First[i];
    if (const int more = group.Count - static_cast<int>(group.First.size()); more > 0) {
      reasons += " and " + std::to_string(more) + " more";
    }
  }
  if (all == 0) return "";
  return "scan-and-exit: " + std::to_string(all) + (all == 1 ? " name" : " names") + " left out: " + reasons;
}

}  // namespace

Error DesktopStartup::ExitFailure() const {
  std::lock_guard<std::mutex> lock(failure_mu_);
  return exit_failure_;
}

std::string DesktopStartup::ExitNotice() const {
  std::lock_guard<std::mutex> lock(failure_mu_);
  return exit_notice_;
}

Error DesktopStartup::Prepare(const Context& ctx) {
  if (Error err = ctx.Err()) return err;
  if (!prepared_) {
    deps_ = build_(ctx);
    prepared_ = true;
    ++builds_;
  }
  if (Error err = ctx.Err()) return err;
  // Nothing is scanned into a library that its check found damaged; the
  // start screen says it is checking until the check lets writes go ahead.
  if (options_.AwaitLibraryChecked) {
    const bool checking = options_.LibraryChecking && options_.LibraryChecking();
    HV_RETURN_IF_ERROR(AwaitCheck(ctx, options_.AwaitLibraryChecked, checking));
  }
  if (deps_.CheckWritable) {
    if (Error err = deps_.CheckWritable(ctx)) {
      // Only another instance's lock is "in use"; a database that vanished
      // or was replaced is a different trouble with its own text.
      const bool in_use = errors::As<features::unlock_library::LibraryInUseError>(err) != nullptr;
      if (deps_.Log) {
        deps_.Log->Error(in_use ? "startup: library in use" : "startup: library write lock",
                         models::LogValue(err.Message()));
      }
      return err;
    }
  }
  if (!deps_.Verify || !deps_.Scan || !deps_.RescanAll || !deps_.Log) {
    // Only a database that cannot be used leaves these unbuilt.
    return errors::New("startup: the library services are not available");
  }
  Result<std::vector<models::AlbumInfo>> verified = deps_.Verify->Execute(ctx);
  if (!verified.ok()) {
    deps_.Log->Error("startup: verify albums", models::LogValue(verified.error().Message()));
    return verified.error();
  }
  features::scan_albums::ScanAlbumsPresenter scan(deps_.Scan, deps_.RescanAll, deps_.Log, deps_.FaceSearch);
  usecases::RescanSummary sums;
  features::scan_albums::RescanAllResult rescan = scan.RescanAll(ctx, {}, {}, &sums);
  // The screens the shell opens next say whether faces are searched: the
  // rescan asked the face files when photos waited for faces; otherwise
  // they are asked now, once for the run.
  if (deps_.FaceModels) {
    deps_.FaceSearch->Checked(deps_.FaceModels->Execute() ? usecases::FaceModelsTrouble::kNone
                                                          : deps_.FaceModels->Trouble());
  }
  // The presenter has logged a failure already; its text is kept like any
  // summary.
  summary_ = std::move(rescan.Text);
  if (rescan.Err) return rescan.Err;
  // A run that only scans answers for the whole library: the check that
  // compares every index with its table has its say before the run ends.
  if (options_.ScanAndExit && options_.AwaitLibraryVerified) {
    HV_RETURN_IF_ERROR(AwaitCheck(ctx, options_.AwaitLibraryVerified, true));
  }
  if (options_.ScanAndExit) TellScanAndExit(sums);
  return Error();
}

Error DesktopStartup::AwaitCheck(const Context& ctx, const std::function<Error(const Context&)>& await,
                                 bool tell) {
  std::weak_ptr<features::unlock_library::UnlockLibrary> screen = screen_;
  auto show = [screen](std::string key) {
    (void)ui::RunOnUiThread([screen, key = std::move(key)] {
      if (auto s = screen.lock()) s->SetPreparingDetail(key);
    });
  };
  if (tell) show("library_checking_detail");
  Error err = await(ctx);
  if (tell) show("");
  return err;
}

void DesktopStartup::TellScanAndExit(const usecases::RescanSummary& sums) {
  const int unreadable = sums.Errors - sums.Unrecorded;
  std::lock_guard<std::mutex> lock(failure_mu_);
  std::vector<std::string> notices;
  if (unreadable > 0) {
    // Files that could not be read do not fail the run (a damaged photo
    // would fail every run after it), but a run that only scans must not
    // pass over them in silence, nor promise a log that names them all.
    std::string notice = "scan-and-exit: " + std::to_string(unreadable) + (unreadable == 1 ? " file" : " files") +
                         " could not be scanned";
    if (sums.ErrorsLogged >= unreadable) {
      notice += "; the log names them";
    } else if (sums.ErrorsLogged > 0) {
      notice += "; the log names the first " + std::to_string(sums.ErrorsLogged);
    }
    notices.push_back(std::move(notice));
  }
  if (std::string left_out = LeftOutNotice(sums.LeftOut); !left_out.empty()) notices.push_back(std::move(left_out));
  exit_notice_.clear();
  for (size_t i = 0; i < notices.size(); ++i) exit_notice_ += (i > 0 ? "\n" : "") + notices[i];
  // Photos the library could not take (its disk full, its database or lock
  // lost) and albums whose scan failed fail the run, the library's cause
  // first.
  Error cause = sums.UnrecordedCause;
  std::vector<std::string> what;
  if (sums.Unrecorded > 0) {
    what.push_back(std::to_string(sums.Unrecorded) + (sums.Unrecorded == 1 ? " photo" : " photos") +
                   " could not be recorded; the next scan tries again");
  }
  if (!sums.Failed.empty()) {
    // An interrupted move is the album's own state: its failure tells it.
    const usecases::LibraryTrouble trouble = usecases::LibraryTroubleOf(sums.FirstError);
    if (!cause && trouble != usecases::LibraryTrouble::kNone && trouble != usecases::LibraryTrouble::kMovePending) {
      cause = sums.FirstError;
    }
    const size_t all = sums.Failed.size() + static_cast<size_t>(sums.Albums);
    what.push_back(std::to_string(sums.Failed.size()) + " of " + std::to_string(all) +
                   " album scans failed: " + OneLine(sums.FirstFailure));
  }
  if (what.empty()) return;
  std::string text = "scan-and-exit: ";
  if (const std::string words = usecases::LibraryTroubleText(cause); !words.empty()) text += OneLine(words) + ": ";
  for (size_t i = 0; i < what.size(); ++i) text += (i > 0 ? "; " : "") + what[i];
  exit_failure_ = errors::New(text);
}

Error DesktopStartup::Damage() const { return options_.LibraryDamage ? options_.LibraryDamage() : Error(); }

bool DesktopStartup::DrawDamage() {
  const Error damage = Damage();
  const auto* found = errors::As<adapters::DatabaseDamageError>(damage);
  if (found == nullptr) return false;
  if (options_.ScanAndExit && !quitting_) {
    quitting_ = true;
    {
      std::lock_guard<std::mutex> lock(failure_mu_);
      exit_failure_ = ScanAndExitFailure(damage, damage.Message());
    }
    if (quit_) quit_();
  }
  if (DrawLibraryDamage(*found) && quit_) quit_();
  return true;
}

void DesktopStartup::EndFailedScanAndExit() {
  using View = features::unlock_library::UnlockLibrary::View;
  if (!options_.ScanAndExit || quitting_) return;
  const View view = screen_->CurrentView();
  if (view == View::kProgress) return;
  quitting_ = true;
  {
    std::lock_guard<std::mutex> lock(failure_mu_);
    if (view == View::kPreparationFailed && prepare_failure_) {
      exit_failure_ = ScanAndExitFailure(prepare_failure_, prepare_failure_.Message());
    } else if (view == View::kPassword || view == View::kRecovery) {
      // Unlocking needs the user's password or phrase, which a run without
      // a user cannot give.
      exit_failure_ = errors::New("scan-and-exit: the library is protected and must be unlocked in the window");
    } else {
      exit_failure_ = errors::New("scan-and-exit: the library's protection state cannot be read");
    }
  }
  if (quit_) quit_();
}

void DesktopStartup::Open() {
  if (options_.ScanAndExit) {
    quitting_ = true;
    if (quit_) quit_();
    return;
  }
  shell_shown_ = true;
  if (window_ != nullptr && !shell_) OpenShell();
}

pages::album_browser::AlbumBrowserDeps AlbumBrowserDepsOf(const Deps& deps) {
  pages::album_browser::AlbumBrowserDeps d;
  d.Albums = deps.Albums;
  d.Folders = deps.Folders;
  d.Photos = deps.Photos;
  d.Faces = deps.Faces;
  d.People = deps.People;
  d.State = deps.State;
  d.Fs = deps.Fs;
  d.Verify = deps.Verify;
  d.Relocate = deps.Relocate;
  d.Register = deps.Register;
  d.Scan = deps.Scan;
  d.RescanAll = deps.RescanAll;
  d.ReadThumb = deps.ReadThumb;
  d.EnsureThumb = deps.EnsureThumb;
  d.Suggest = deps.Suggest;
  d.RejectGuess = deps.RejectGuess;
  d.FaceAssign = deps.FaceAssign;
  d.PersonCreate = deps.PersonCreate;
  d.PersonUpdate = deps.PersonUpdate;
  d.DeletePreview = deps.LibraryDeletePreview;
  d.Delete = deps.LibraryDelete;
  d.Move = deps.LibraryMove;
  d.MovePrepare = deps.LibraryMovePrepare;
  d.MoveRecover = deps.LibraryMoveRecover;
  d.MoveJournal = deps.LibraryMoves;
  d.DeleteMissing = deps.DeleteMissing;
  d.DeleteMissingPreview = deps.DeleteMissingPreview;
  d.DeleteMissingAlbumPreview = deps.DeleteMissingAlbumPreview;
  d.Log = deps.Log;
  d.FaceSearch = deps.FaceSearch;
  return d;
}

// The filmstrip's tiles: 21 thumbnails of 256 pixels fit many times over.
constexpr std::size_t kFilmstripBudget = 32u << 20;

// A shell is built on the services of the run's first preparation, again
// after each lock.
void DesktopStartup::OpenShell() {
  ShellHost host;
  host.Window = window_;
  host.Albums.Thumbs = std::make_unique<widgets::photo_grid::ThumbCache>(
      widgets::photo_grid::ThumbCache::FileDecoder(deps_.Images),
      std::make_shared<widgets::photo_grid::GlTextureUploader>(), widgets::photo_grid::ThumbCache::kDefaultBudget,
      lib::StartInBackground, ui::RunOnUiThread);
  auto uploader = std::make_shared<widgets::photo_grid::GlTextureUploader>();
  host.Albums.Viewer.Decoder = std::make_shared<widgets::photo_panel::PhotoDecoder>(deps_.Images);
  host.Albums.Viewer.Uploader = uploader;
  host.Albums.Viewer.Tiles = std::make_unique<widgets::photo_grid::ThumbCache>(
      widgets::photo_grid::ThumbCache::FileDecoder(deps_.Images), uploader, kFilmstripBudget, lib::StartInBackground,
      ui::RunOnUiThread);
  host.NewPeople = NewPeople;
  host.WindowFocused = WindowFocused;
  host.BackupTimer = BackupTimer;
  host.RestoreFolder = restore_folder_;
  std::shared_ptr<adapters::ILoggerAdapter> log = deps_.Log;
  const ui::ErrorLog page_log = [log](std::string_view message, const Error& err) {
    if (log) log->Error(std::string(message), err.Message());
  };
  host.Updates.post_to_ui = [](std::function<void()> task) { (void)ui::RunOnUiThread(std::move(task)); };
  host.Updates.quit = quit_;
  host.Updates.open_download_page = [page_log] { ui::OpenDownloadPage(page_log); };
  host.Updates.open_changelog = [page_log](const models::AppVersion& v) {
    ui::OpenChangelog(page_log, v.Numbers[0], v.Numbers[1], v.Numbers[2]);
  };
  shell_ = NewShell(std::move(host), deps_);
  shell_->OnLock = [this] { Lock(); };
  shell_->Build();
  // A sign-in that finished while the start screen was still preparing
  // reaches this shell now.
  if (observer_) observer_->SetOnSignedIn(shell_->AccountRefresh());
  shell_->StartPrepared(summary_);
}

void DesktopStartup::Lock() {
  ClearSignedInCallback();
  if (shell_) {
    shell_->Stop();
    retired_.push_back(std::move(shell_));
  }
  if (read_) read_->Lock();
  shell_shown_ = false;
  screen_->Relock();
}

void DesktopStartup::ClearSignedInCallback() {
  if (observer_) observer_->SetOnSignedIn(nullptr);
}

void DesktopStartup::Draw() {
  // A damaged library takes the whole window: nothing else it offers may
  // write to the file.
  if (DrawDamage()) return;
  // The start screen's failure card waits for a user; a run that only scans has none.
  EndFailedScanAndExit();
  if (shell_shown_) {
    DrawShell();
  } else {
    screen_->Build();
  }
}

void DesktopStartup::Escape() {
  if (!shell_shown_) {
    screen_->TypedKey(features::unlock_library::UnlockLibrary::kEscapeKey);
  } else if (shell_) {
    shell_->TypedKey(Shell::kEscape);
  }
}

void DesktopStartup::DrawShell() {
  const ImVec2 origin = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  if (shell_) {
    shell_->Draw(origin, size);
    return;
  }
  ImGui::SetCursorPos(ImVec2(32, 32));
  ImGui::BeginGroup();
  ui::Text(kWindowTitle, ui::ColorText, true, 20);
  ImGui::Dummy(ImVec2(0, 8));
  ui::Text(summary_.empty() ? ui::Tr("rescan_done_nothing") : summary_, ui::ColorTextMuted, false, 13);
  ImGui::EndGroup();
}

void DesktopStartup::WindowClosed() {
  ClearSignedInCallback();
  screen_->Close();
  if (shell_) shell_->Stop();
}

void DesktopStartup::Finish() {
  ClearSignedInCallback();
  screen_->Close();
  if (shell_) shell_->Stop();
  screen_->WaitWorkers();
}

void DesktopStartup::DropShell() {
  ClearSignedInCallback();
  if (shell_) shell_->Stop();
  shell_.reset();
  retired_.clear();
}

Error RunWindow(const Options& options, std::shared_ptr<usecases::ILibraryAccessReadUseCase> read,
                BuildDepsFunc build, const std::function<void(ui::WindowHost&, DesktopStartup&)>& watch,
                const std::function<void()>& closed, LibraryUnlockers unlockers) {
  ui::WindowOptions window_options;
  window_options.title = kWindowTitle;
  window_options.app_id = kAppId;
  window_options.width = kWindowWidth;
  window_options.height = kWindowHeight;
  Result<std::unique_ptr<ui::WindowHost>> opened = ui::WindowHost::Open(window_options);
  if (!opened.ok()) return opened.error();
  std::unique_ptr<ui::WindowHost> host = std::move(opened).value();
  glfwSetWindowSizeLimits(host->Native(), kMinContentWidth, kMinContentHeight, GLFW_DONT_CARE, GLFW_DONT_CARE);
  SetIcon(host->Native());

  ui::WindowHost* raw = host.get();
  DesktopStartup startup(options, std::move(read), std::move(build), [raw] { raw->RequestClose(); },
                         &host->Overlays(), std::move(unlockers));
  startup.WindowFocused = [raw] { return glfwGetWindowAttrib(raw->Native(), GLFW_FOCUSED) == GLFW_TRUE; };
  startup.NewPeople = NewPeoplePage;
  host->OnFrame = [&startup] { startup.Draw(); };
  host->OnEscape = [&startup] { startup.Escape(); };
  host->OnClosed = [&startup] { startup.WindowClosed(); };
  // The first read begins once the loop runs and has drawn its first
  // frame: a task posted by a task runs at the next turn, after that
  // turn's frame, so the library's preparation does not hold up the window.
  host->Loop().Post([raw, &startup] { raw->Loop().Post([&startup] { startup.Screen().Start(); }); });
  if (watch) watch(*host, startup);
  // A quit signal closes the window as its user would.
  OnQuitSignal([poster = host->Loop().Poster(), raw] { poster.Post([raw] { raw->RequestClose(); }); });
  host->Run();
  OnQuitSignal(nullptr);

  // Nothing the window started may outlive it: the start screen's work
  // first, then every other task of the process (all of them read the
  // database, which closes next).
  if (closed) closed();
  startup.Finish();
  lib::ProcessTasks().Close();
  startup.DropShell();
  host.reset();
  if (!options.ScanAndExit) return Error();
  if (const std::string notice = startup.ExitNotice(); !notice.empty() && options.Err != nullptr) {
    *options.Err << notice << "\n";
    options.Err->flush();
  }
  if (Error failure = startup.ExitFailure()) return failure;
  // Closed before the scan was done: a run that only scans has not done
  // its work.
  if (!startup.ScanAndExitEnded()) {
    const std::string signal = QuitSignalReceived();
    return errors::New("scan-and-exit: stopped " + (signal.empty() ? "by closing the window" : "by " + signal) +
                       " before the start-up scan finished; the next start scans the rest");
  }
  return Error();
}

}  // namespace hollvane::app
