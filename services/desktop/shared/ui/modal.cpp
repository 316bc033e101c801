/*
 * Runs modal dialogs on an overlay stack and lays out their action rows and form fields.
 * SetContent stores the body and buttons together with the current title and close button, and
 * Show registers an overlay whose callbacks lead back into the dialog. For a frame, Place prepares
 * the window and pushes styles, then DrawCard pops them and draws the card. Cancelling goes
 * through Dismiss, which wipes secret entries and then runs OnDismiss or Hide. Callbacks may
 * destroy the dialog while it is being drawn, so the drawing code works on copies and checks a
 * shared alive flag.
 */
#include "services/desktop/shared/ui/modal.h"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/theme.h"
#include "services/desktop/shared/ui/translate.h"

namespace hollvane::ui {
namespace {

constexpr float kTitleSize = 20;
constexpr float kCloseBox = 32;
constexpr float kCloseIcon = 20;
constexpr float kActionGap = 12;
constexpr float kCardPad = 24;
// The number of PushStyleVar calls in Place, which DrawCard pops. Change both together, or ImGui's
// style stack goes out of balance.
constexpr int kCardStyleVars = 4;

}  // namespace

// ---- Action row and form pieces ----------------------------------------------

void ModalActions(const std::vector<ModalButton>& buttons, float min_height) {
  // Comes before the empty check, so a dialog without buttons keeps this space under its body.
  Gap(0, 12);
  if (buttons.empty()) return;
  const float avail = AvailableWidth();
  const float pad_x = ImGui::GetStyle().FramePadding.x;
  const float n = static_cast<float>(buttons.size());
  const float gaps = kActionGap * (n - 1);
  std::vector<float> widths;
  float total = gaps;
  for (const ModalButton& b : buttons) {
    // The natural width is the text plus frame padding on both sides, or min_width if that is
    // larger.
    const float w = std::max(std::max(b->min_width, 0.0f), MeasureText(b->text, ThemeSize("text"), false).x + 2 * pad_x);
    widths.push_back(w);
    total += w;
  }
  if (total > avail && avail > 0) {
    // Too long for the row (long translations): share it out evenly.
    const float each = std::max((avail - gaps) / n, 2 * pad_x + 1);
    total = gaps;
    for (float& w : widths) {
      // Buttons shorter than the share keep their width. With 324 available, three buttons of 200,
      // 200 and 60 have gaps of 24 and a share of 100, and become 100, 100 and 60, a total of 284.
      w = std::min(w, each);
      total += w;
    }
  }
  const float h = std::max(min_height, ImGui::GetFrameHeight());
  const ImVec2 start = ImGui::GetCursorScreenPos();
  // Aligns the row to the right: 284 used of 324 starts 40 in. A row that is still too wide starts
  // at the left edge.
  ImGui::SetCursorScreenPos(ImVec2(start.x + std::max(avail - total, 0.0f), start.y));
  // The handler is copied and run only after the group is closed, since it may replace the content
  // or destroy the dialog that owns these buttons.
  std::function<void()> tapped;
  ImGui::BeginGroup();
  for (size_t i = 0; i < buttons.size(); ++i) {
    ButtonModel& b = *buttons[i];
    if (i > 0) ImGui::SameLine(0, kActionGap);
    // DrawButton stands first in the condition so that the remaining buttons are still drawn after
    // a tap; the first tap wins.
    if (DrawButton(b, ImVec2(widths[i], h)) && !tapped) tapped = b.on_tapped;
  }
  ImGui::EndGroup();
  if (tapped) tapped();
}

// The returned body shares ownership of the entry, which therefore lives at least as long as the
// content showing it.
Body ModalField(std::string label, EntryRef entry) {
  return [label = std::move(label), entry = std::move(entry)] {
    Col(4, {[&] { ModalParagraph(label); }, [&] { entry->Draw(AvailableWidth()); }});
  };
}

void EnableWhen(const ModalButton& button, std::function<bool()> predicate, const std::vector<EntryRef>& entries) {
  // Held weakly, so the entries' handlers do not keep the button alive after its dialog has
  // dropped it.
  std::weak_ptr<ButtonModel> weak = button;
  auto update = [weak, predicate](std::string_view) {
    if (auto b = weak.lock()) b->disabled = !(predicate && predicate());
  };
  // Replaces a handler set on the entry earlier, so attach others only with that in mind.
  for (const EntryRef& e : entries) e->OnChanged = update;
  // Sets the state before the first edit. Without a predicate the button stays disabled.
  update("");
}

std::function<bool()> Filled(std::vector<EntryRef> entries) {
  // Weak, because EnableWhen stores this predicate in the entries' own OnChanged: strong
  // references would make the entries own themselves and never be freed.
  std::vector<std::weak_ptr<Entry>> weak(entries.begin(), entries.end());
  return [weak] {
    for (const auto& w : weak) {
      auto e = w.lock();
      if (!e) return false;
      const std::string_view t = e->Text();
      // Text of nothing but white space counts as empty: " a" passes, a lone tab does not. An
      // entry that is gone fails as well, while an empty list passes.
      const size_t first = t.find_first_not_of(" \t\r\n\v\f");
      if (first == std::string_view::npos) return false;
    }
    return true;
  };
}

// ---- Modal -----------------------------------------------------------------------

Modal::Modal(std::string title, OverlayStack* window) : window_(window), title_(std::move(title)) {}

// The flag is cleared first so that a DrawCard still on the call stack learns the object is gone.
// The overlay has to go too, as its callbacks hold this pointer; the stack must therefore outlive
// a dialog still shown on it. OnClosed is not called from here.
Modal::~Modal() {
  *alive_ = false;
  if (overlay_ && window_ != nullptr) window_->Remove(*overlay_);
  WipeSecrets();
}

float Modal::Width() const { return std::isfinite(width_) && width_ > 0 ? width_ : kDefaultWidth; }

// The returned models are the ones the card draws, so a caller can change a button later through
// them. Title and close button are captured now: call SetDismiss before this for its button to
// appear on the card.
std::vector<ModalButton> Modal::SetContent(Body body, std::vector<ModalAction> actions) {
  std::vector<ModalButton> buttons;
  for (ModalAction& a : actions) {
    auto b = std::make_shared<ButtonModel>();
    b->text = std::move(a.Text);
    b->importance = a.Importance;
    b->disabled = a.Disabled;
    b->on_tapped = std::move(a.OnTapped);
    // Tested before the comparison, because std::max would pass a NaN through.
    b->min_width = std::isfinite(a.MinWidth) ? std::max(a.MinWidth, 0.0f) : 0;
    buttons.push_back(b);
  }
  body_ = std::move(body);
  buttons_ = buttons;
  card_title_ = title_;
  card_close_ = close_;
  return buttons;
}

void Modal::SetDismiss(std::string tooltip, std::function<void()> callback) {
  // Stored even when there is no tooltip: the dialog then has no close button, but Escape still
  // runs the callback.
  OnDismiss = std::move(callback);
  if (tooltip.empty()) {
    close_.reset();
    return;
  }
  close_ = IconButton(AppTheme().Icon("cancel").source, "foreground", std::move(tooltip), [this] { Dismiss(); },
                      kCloseIcon, kCloseBox);
}

void Modal::Unfocus() {
  // Keyboard focus leaves the widgets below; the overlay stack gives the
  // dialog's own window focus when it draws it on top.
  if (ImGui::GetCurrentContext() != nullptr && ImGui::GetActiveID() != 0) ImGui::ClearActiveID();
}

void Modal::Show() {
  if (window_ == nullptr) return;
  if (overlay_ && !window_->Contains(*overlay_)) overlay_.reset();  // removed behind our back
  // Calling Show on a dialog already on the stack adds no second overlay.
  if (!overlay_) {
    ui::Overlay o;
    o.kind = OverlayKind::Modal;
    o.place = [this] { Place(); };
    o.draw = [this] { DrawCard(); };
    o.escape = [this] { Escape(); };
    o.window_flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_AlwaysAutoResize;
    overlay_ = window_->Add(std::move(o));
    tips_ = std::make_unique<Tips>(window_);
  }
  // A dialog covered by another overlay must not take the focus away from the one above it.
  if (window_->IsTop(*overlay_)) Unfocus();
}

void Modal::Hide() {
  // Makes a second Hide harmless, so OnClosed runs once for each time the dialog was shown.
  if (!overlay_) return;
  if (window_ != nullptr) window_->Remove(*overlay_);
  overlay_.reset();
  tips_.reset();
  WipeSecrets();
  secrets_.clear();
  WipeSecretEditState();
  // Called last and from a copy, since the callback may replace OnClosed, show the dialog again or
  // destroy it.
  std::function<void()> closed = OnClosed;
  if (closed) closed();
}

void Modal::Dismiss() {
  // Wiped before the callback, so OnDismiss can no longer read what was typed into secret fields.
  // With a callback set, the dialog stays open unless that callback hides it.
  WipeSecrets();
  std::function<void()> dismiss = OnDismiss;
  if (dismiss) {
    dismiss();
  } else {
    Hide();
  }
}

void Modal::Escape() {
  // With stacked dialogs only the topmost one reacts to the key.
  if (!overlay_ || window_ == nullptr || !window_->IsTop(*overlay_)) return;
  Dismiss();
}

void Modal::Raise() {
  Show();
  if (overlay_ && window_ != nullptr && !window_->IsTop(*overlay_)) window_->Raise(*overlay_);
  Unfocus();
}

void Modal::WipeSecrets() {
  for (const auto& w : secrets_) {
    if (auto e = w.lock()) e->Wipe();
  }
  // Entries still alive stay listed and are wiped again next time; only expired references are
  // dropped.
  secrets_.erase(std::remove_if(secrets_.begin(), secrets_.end(), [](const auto& w) { return w.expired(); }),
                 secrets_.end());
}

void Modal::Place() {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const float W = std::max(vp->Size.x, 1.0f), H = std::max(vp->Size.y, 1.0f);
  // Never wider or taller than the window: a small window shrinks the card
  // (and scrolls its body) rather than pushing it off screen.
  const float w = std::min(Width(), W);
  // The pivot of one half centres the card even while its automatic height changes.
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + W / 2, vp->Pos.y + H / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // Equal minimum and maximum fix the width, while the height follows the content up to the
  // window's. A 480-wide dialog in a 300-wide window becomes 300.
  ImGui::SetNextWindowSizeConstraints(ImVec2(w, 0), ImVec2(w, H));
  // ImGui reads padding, rounding and border when the window begins, so they are pushed here and
  // popped at the top of DrawCard, before they can affect the content.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, ThemeSize("dialogRadius"));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ThemeColor("overlayBackground").Vec4());
  ImGui::PushStyleColor(ImGuiCol_Border, ColorSeparator.Vec4());
}

void Modal::DrawCard() {
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(kCardStyleVars);
  // Callbacks below may replace the content, hide or even destroy the
  // dialog: draw from copies and stop once it is gone.
  const std::shared_ptr<bool> alive = alive_;
  const Body body = body_;
  const std::vector<ModalButton> buttons = buttons_;
  const std::shared_ptr<Clickable> close = card_close_;
  const std::string title = card_title_;
  // Keeps widgets with the same label in two open dialogs from sharing an ImGui ID.
  ImGui::PushID(this);
  ScopedTheme theme(ModalThemeInstance());
  // The card's gaps are its own: no item spacing on top of them.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
  // No bottom padding: the action row below brings its own, drawn in a separate Pad.
  Pad(kCardPad, 0, kCardPad, kCardPad, [&] {
    Col(16, {[&] {
               const float avail = AvailableWidth();
               // Leaves the close box and a gap of 12 free, so a long title is shortened before it
               // reaches them: 432 available leaves 388.
               const float room = close ? std::max(avail - kCloseBox - 12, 0.0f) : avail;
               const std::string shown = Fit(title, kTitleSize, true, std::max(room, 1.0f));
               const ImVec2 ts = MeasureText(shown, kTitleSize, true);
               // The taller of title and close box sets the row height, and both are centred in
               // it. A title 24 high in a row of 32 starts 4 down.
               const float row_h = close ? std::max(ts.y, kCloseBox) : ts.y;
               const ImVec2 p = ImGui::GetCursorScreenPos();
               ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + (row_h - ts.y) / 2));
               Text(shown, ColorText, true, kTitleSize);
               if (close) {
                 ImGui::SetCursorScreenPos(ImVec2(p.x + avail - kCloseBox, p.y + (row_h - kCloseBox) / 2));
                 close->Draw(ImVec2(kCloseBox, kCloseBox));
               }
               ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + row_h));
               // An empty item at the row's end makes ImGui count the hand-moved cursor in the
               // group's size.
               ImGui::Dummy(ImVec2(0, 0));
             },
             [&] {
               // The close button drawn just before may have destroyed the dialog.
               if (*alive && body) body();
             }});
  });
  if (*alive) Pad(12, kCardPad, kCardPad, kCardPad, [&] { ModalActions(buttons); });
  // These pops run even when the dialog is gone: they undo ImGui's own stacks and touch no member.
  ImGui::PopStyleVar();
  ImGui::PopID();
  if (!*alive) return;
  const ImVec2 wp = ImGui::GetWindowPos(), ws = ImGui::GetWindowSize();
  card_ = TargetRect{wp, ImVec2(wp.x + ws.x, wp.y + ws.y)};
  // A callback that hid the dialog has already reset tips_, although the object itself is still
  // alive.
  if (tips_) tips_->Draw(card_.min, card_.max);
}

// ---- Ready-made dialogs -----------------------------------------------------------

std::unique_ptr<Modal> NewConfirm(std::string title, Body body, ModalAction confirm, OverlayStack* window) {
  auto modal = std::make_unique<Modal>(std::move(title), window);
  // A plain pointer is enough, as the handlers capturing it belong to buttons that the dialog
  // owns.
  Modal* m = modal.get();
  std::function<void()> callback = std::move(confirm.OnTapped);
  // Hides first, so the callback may open another dialog. ModalActions runs a copy of this
  // handler, so the captured callback survives even if hiding destroys the dialog.
  confirm.OnTapped = [m, callback] {
    m->Hide();
    if (callback) callback();
  };
  std::vector<ModalAction> actions;
  actions.push_back(ModalAction{Tr("cancel"), Importance::Medium, 0, false, [m] { m->Hide(); }});
  // Added last, which places it rightmost, after Cancel.
  actions.push_back(std::move(confirm));
  (void)modal->SetContent(std::move(body), std::move(actions));
  return modal;
}

std::unique_ptr<Modal> NewInformation(std::string title, std::string text, OverlayStack* window) {
  auto modal = std::make_unique<Modal>(std::move(title), window);
  Modal* m = modal.get();
  std::vector<ModalAction> actions;
  // Closes through Hide directly, so OnDismiss is not involved, but OnClosed still runs.
  actions.push_back(ModalAction{Tr("close"), Importance::Medium, 0, false, [m] { m->Hide(); }});
  (void)modal->SetContent([text = std::move(text)] { ModalParagraph(text); }, std::move(actions));
  return modal;
}

}  // namespace hollvane::ui
