/*
 * Keeps one sentence for a banner up to date from background reads and draws it with a button. A
 * reload takes a number under the mutex, reads on a background thread, arms the next timed reload
 * and posts the text to the UI thread; the number is compared before both last steps, so a result
 * overtaken by a newer reload or by a stop changes nothing. The state lives in a shared core that
 * its running work keeps alive, while the timer and the change listener hold it weakly. Drawing
 * takes no lock, since the UI thread owns the text.
 */
#include "services/desktop/features/network_notice/network_notice.h"

#include <imgui.h>

#include <algorithm>
#include <mutex>

#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/open_url.h"
#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/translate.h"

namespace hollvane::features::network_notice {

struct NetworkNotice::Core : std::enable_shared_from_this<Core> {
  Core(std::shared_ptr<NetworkNoticePresenter> presenter, std::shared_ptr<adapters::ILoggerAdapter> log,
       NetworkNoticeHost host)
      : presenter(std::move(presenter)), log(std::move(log)), host(std::move(host)) {}

  void Reload() {
    uint64_t number = 0;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!active) return;
      number = ++reads;
    }
    // The task owns the core, so a read still running when the notice is destroyed has valid
    // members to work on.
    lib::StartInBackground([self = shared_from_this(), number] { self->Read(number); });
  }

  void Read(uint64_t number) {
    NoticeText notice;
    if (Result<NoticeText> text = presenter->Text(Context::Background()); text.ok()) {
      notice = *std::move(text);
    } else {
      // The banner hides; the next change of the client state reloads it.
      log->Error("network state", {{"err", text.error()}});
    }
    {
      std::lock_guard<std::mutex> lock(mu);
      // With two reloads, numbers 1 and 2, a late read 1 finds reads at 2 and leaves here, before
      // it can cancel the timer that read 2 armed.
      if (reads != number) return;  // a newer reload owns the banner
      if (cancel) cancel();
      cancel = nullptr;
      if (notice.Recheck.count() > 0) {
        cancel = host.timer(notice.Recheck, [weak = weak_from_this()] {
          if (auto self = weak.lock()) self->Reload();
        });
      }
    }
    host.post_to_ui([self = shared_from_this(), number, text = std::move(notice.Text)] {
      {
        std::lock_guard<std::mutex> lock(self->mu);
        // Compared again, because a reload or a stop may have come between the post and this step.
        if (self->reads != number) return;
      }
      self->shown = text;
    });
  }

  void Stop() {
    std::lock_guard<std::mutex> lock(mu);
    active = false;
    ++reads;  // results under way are now older than the latest
    if (cancel) cancel();
    cancel = nullptr;
  }

  const std::shared_ptr<NetworkNoticePresenter> presenter;  // constant after construction
  const std::shared_ptr<adapters::ILoggerAdapter> log;      // constant after construction
  const NetworkNoticeHost host;                             // constant after construction

  std::mutex mu;
  bool listening = false;  // guarded by mu; set by the first Start, never cleared
  bool active = false;     // guarded by mu
  uint64_t reads = 0;      // guarded by mu: the number of the latest reload
  lib::TimerCancel cancel;  // guarded by mu: the pending reload, or none
  std::string shown;       // UI thread only
};

NetworkNotice::NetworkNotice(std::shared_ptr<NetworkNoticePresenter> presenter,
                             std::shared_ptr<adapters::ILoggerAdapter> log, NetworkNoticeHost host)
    : core_(std::make_shared<Core>(std::move(presenter), std::move(log), std::move(host))) {}

NetworkNotice::~NetworkNotice() { Stop(); }

void NetworkNotice::Start() {
  bool listen = false;
  {
    std::lock_guard<std::mutex> lock(core_->mu);
    core_->active = true;
    listen = !core_->listening;
    core_->listening = true;
  }
  // Registered with mu released: the listener's Reload locks mu itself, and a std::mutex cannot be
  // locked twice by one thread.
  if (listen) {
    // Listeners stay for the life of the process; this one holds the notice
    // only weakly and does nothing once it is gone or stopped.
    core_->presenter->OnChange([weak = std::weak_ptr<Core>(core_)] {
      if (auto self = weak.lock()) self->Reload();
    });
  }
  core_->Reload();
}

void NetworkNotice::Stop() {
  core_->Stop();
  core_->shown.clear();
}

void NetworkNotice::Reload() { core_->Reload(); }

bool NetworkNotice::Visible() const { return !core_->shown.empty(); }

const std::string& NetworkNotice::Shown() const { return core_->shown; }

void NetworkNotice::Draw(float width) {
  if (!Visible()) return;
  const ImGuiStyle& style = ImGui::GetStyle();
  const std::string button = ui::Tr("download_page");
  const float button_width = ImGui::CalcTextSize(button.c_str()).x + style.FramePadding.x * 2;
  // At width 800 with a 120 button, item spacing 8 and padding 8, the text gets 800 - 120 - 8 - 16
  // = 656. The floor of 1 matters in a narrow window, as ImGui wraps at a positive width and not
  // at zero or less.
  const float text_width = std::max(1.0f, width - button_width - style.ItemSpacing.x - style.WindowPadding.x * 2);
  const float text_height = ImGui::CalcTextSize(core_->shown.c_str(), nullptr, false, text_width).y;
  const float height = std::max(text_height, ImGui::GetFrameHeight()) + style.WindowPadding.y * 2;

  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddRectFilled(origin, ImVec2(origin.x + width, origin.y + height),
                                            ui::ColorWarningSoft.U32());
  ImGui::PushID("network_notice");
  ImGui::SetCursorScreenPos(ImVec2(origin.x + style.WindowPadding.x, origin.y + (height - text_height) / 2));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + text_width);
  ImGui::TextUnformatted(core_->shown.c_str());
  ImGui::PopTextWrapPos();
  ImGui::SetCursorScreenPos(ImVec2(origin.x + width - style.WindowPadding.x - button_width,
                                   origin.y + (height - ImGui::GetFrameHeight()) / 2));
  if (ui::Button(button, ui::Importance::Low)) {
    ui::OpenDownloadPage([log = core_->log](std::string_view message, const Error& err) {
      log->Error(message, {{"err", err}});
    });
  }
  ImGui::PopID();
  // Moves the cursor to the banner's lower edge, wherever the button left it; the empty item makes
  // ImGui count the moved position in the window's content size.
  ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + height));
  ImGui::Dummy(ImVec2(width, 0));
}

}  // namespace hollvane::features::network_notice
