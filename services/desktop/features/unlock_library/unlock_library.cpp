#include "services/desktop/features/unlock_library/unlock_library.h"

#include <imgui.h>

#include <algorithm>
#include <tuple>

#include "core/data/consts/errors.h"
#include "services/desktop/shared/lib/background.h"
#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::features::unlock_library {

void WorkerGroup::Add() {
  std::lock_guard<std::mutex> lock(mu_);
  ++running_;
}

void WorkerGroup::Done() {
  std::lock_guard<std::mutex> lock(mu_);
  if (--running_ == 0) cv_.notify_all();
}

void WorkerGroup::Wait() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return running_ == 0; });
}

int WorkerGroup::Running() {
  std::lock_guard<std::mutex> lock(mu_);
  return running_;
}

std::shared_ptr<UnlockLibrary> NewUnlockLibrary(std::shared_ptr<UnlockPresenter> p) {
  return std::make_shared<UnlockLibrary>(std::move(p));
}

UnlockLibrary::UnlockLibrary(std::shared_ptr<UnlockPresenter> p) : p_(std::move(p)) {
  std::tie(ctx_, cancel_) = Context::Background().WithCancel();
}

UnlockLibrary::~UnlockLibrary() { cancel_(); }

void UnlockLibrary::Start() { Load(); }

void UnlockLibrary::Relock() {
  if (closed_) return;
  if (OnRelock) OnRelock();
  ++serial_;
  busy_ = false;
  preparing_ = false;
  problem_.clear();
  Load();
}

void UnlockLibrary::Close() {
  if (closed_) return;
  closed_ = true;
  if (OnStop) OnStop();
  ++serial_;
  cancel_();
  p_->Read().Close();
  progress_.Stop();
}

void UnlockLibrary::TypedKey(int key) {
  if (closed_ || preparing_ || key != kEscapeKey) return;
  p_->Read().Cancel();
  ++serial_;
  busy_ = false;
  Load();
}

void UnlockLibrary::Load() {
  if (closed_ || preparing_) return;
  const uint64_t serial = ++serial_;
  busy_ = true;
  Show(View::kProgress);
  std::weak_ptr<UnlockLibrary> self = weak_from_this();
  std::shared_ptr<usecases::ILibraryAccessReadUseCase> read = p_->ReadPtr();
  std::shared_ptr<WorkerGroup> workers = workers_;
  Context ctx = ctx_;
  workers->Add();
  lib::StartInBackground([self, read, workers, ctx, serial] {
    Result<models::LibraryAccess> got = read->Execute(ctx);
    ui::RunOnUiThread([self, serial, got = std::move(got)]() mutable {
      if (auto screen = self.lock()) screen->LoadDone(serial, std::move(got));
    });
    workers->Done();
  });
}

void UnlockLibrary::LoadDone(uint64_t serial, Result<models::LibraryAccess> read) {
  if (closed_ || serial != serial_) return;
  busy_ = false;
  if (read.ok() && p_->Read().Granted()) {
    RunPreparation();
    return;
  }
  Show(read.ok() ? View::kProtected : View::kStateFailed);
}

void UnlockLibrary::RunPreparation() {
  if (closed_ || (preparing_ && busy_)) return;
  if (!p_->Read().Granted()) return;
  if (!Prepare) {
    progress_.Stop();
    OnOpened();
    return;
  }
  busy_ = true;
  preparing_ = true;
  problem_.clear();
  const uint64_t serial = ++serial_;
  Show(View::kProgress);
  std::weak_ptr<UnlockLibrary> self = weak_from_this();
  std::shared_ptr<WorkerGroup> workers = workers_;
  std::function<Error(const Context&)> prepare = Prepare;
  Context ctx = ctx_;
  workers->Add();
  lib::StartInBackground([self, workers, prepare, ctx, serial] {
    Error err = prepare(ctx);
    ui::RunOnUiThread([self, serial, err] {
      if (auto screen = self.lock()) screen->PrepareDone(serial, err);
    });
    workers->Done();
  });
}

void UnlockLibrary::PrepareDone(uint64_t serial, Error err) {
  if (closed_ || serial != serial_ || !p_->Read().Granted()) return;
  busy_ = false;
  if (err) {
    // The preparation's own text stays in the log; only a library held by
    // another instance is worth telling, since the user can act on it.
    if (errors::As<LibraryInUseError>(err) != nullptr) problem_ = ui::Tr("library_in_use");
    Show(View::kPreparationFailed);
    return;
  }
  progress_.Stop();
  OnOpened();
}

void UnlockLibrary::Show(View view) {
  view_ = view;
  if (view == View::kProgress) {
    progress_.Start();
  } else {
    progress_.Stop();
  }
}

std::string UnlockLibrary::Detail() const {
  switch (view_) {
    case View::kProgress:
      return ui::Tr(preparing_ ? "library_preparing_detail" : "library_opening_detail");
    case View::kPreparationFailed:
      return ui::Tr("library_preparing_failed_detail");
    case View::kStateFailed:
      return ui::Tr("library_state_text");
    case View::kProtected:
      return ui::Tr("library_state_text");
  }
  return "";
}

void UnlockLibrary::Build() {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  ui::DrawRect(dl, origin, ImVec2(origin.x + size.x, origin.y + size.y), ui::ColorBackground, 0);
  if (view_ == View::kProgress) {
    DrawProgress();
  } else {
    DrawCard(view_);
  }
}

void UnlockLibrary::DrawProgress() {
  constexpr float kWidth = 480;
  const ImVec2 size = ImGui::GetWindowSize();
  ImGui::SetCursorPos(ImVec2(std::max(0.0f, (size.x - kWidth) / 2), std::max(0.0f, size.y / 2 - 40)));
  ImGui::BeginGroup();
  ui::Text(ui::Tr("library_opening"), ui::ColorText, true, 20);
  ImGui::Dummy(ImVec2(0, 8));
  ui::Text(Detail(), ui::ColorTextMuted, false, 13);
  ImGui::Dummy(ImVec2(0, 24));
  progress_.Draw();
  ImGui::EndGroup();
}

void UnlockLibrary::DrawCard(View view) {
  constexpr float kWidth = 420;
  constexpr float kPad = 28;
  const ImVec2 size = ImGui::GetWindowSize();
  ImGui::SetCursorPos(ImVec2(std::max(0.0f, (size.x - kWidth) / 2), std::max(0.0f, size.y / 2 - 120)));
  ui::Surface(
      [&] {
        ui::Pad(kPad, kPad, kPad, kPad, [&] {
          ImGui::PushItemWidth(kWidth - 2 * kPad);
          ImGui::BeginGroup();
          ImGui::Dummy(ImVec2(kWidth - 2 * kPad, 0));
          switch (view) {
            case View::kPreparationFailed:
              ui::ModalHeading(ui::Tr("library_preparing_failed"));
              ui::ModalParagraph(Detail());
              if (!problem_.empty()) ui::ModalProblem(problem_);
              if (ui::Primary(ui::Tr("library_preparing_retry"))) RunPreparation();
              break;
            case View::kStateFailed:
              ui::ModalHeading(ui::Tr("library_state_title"));
              ui::ModalParagraph(Detail());
              ui::ModalParagraph(ui::Tr("library_state_help"));
              if (ui::Button(ui::Tr("library_retry"))) Load();
              break;
            case View::kProtected:
              ui::ModalHeading(ui::Tr("library_unlock_failed"));
              ui::ModalParagraph(Detail());
              if (ui::Button(ui::Tr("library_retry"))) Load();
              break;
            case View::kProgress:
              break;
          }
          ImGui::EndGroup();
          ImGui::PopItemWidth();
        });
      },
      ui::ColorSurface, 12, ui::ColorSeparator);
}

}  // namespace hollvane::features::unlock_library
