// The steps of the account flows: each replaces the dialog's content with a
// form and a primary action. Handlers refer to the step's entries and
// buttons weakly, so the content owns them without reference cycles and
// a masked entry is destroyed (and wiped) with the content it belongs to.
#include <algorithm>

#include "services/desktop/shared/ui/modal.h"
#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/translate.h"

namespace hollvane::ui {
namespace {

// The text moves into the closure, so the body can be drawn frame after frame once the step method
// has returned.
Body ParagraphOf(std::string text) {
  return [text = std::move(text)] { ModalParagraph(text); };
}

// Content and caller share one label: what the caller says through the returned reference is what
// the next draw shows.
Body ProblemOf(const ProblemRef& problem) {
  return [problem] { DrawProblem(*problem); };
}

// Return in `entry` taps the button while it is enabled.
void SubmitWith(const EntryRef& entry, const ModalButton& button) {
  std::weak_ptr<ButtonModel> weak = button;
  entry->OnSubmitted = [weak](std::string_view text) {
    // `b` holds the button until the submission returns, even when its action replaces the content
    // that owned it.
    if (auto b = weak.lock()) SubmitTo(b.get())(text);
  };
}

}  // namespace

// Common base of every step but ShowReauth. The title is set before SetContent, which builds the
// card from the current one.
ModalButton Modal::StepBody(std::string title, std::string cancel_caption, ModalAction primary,
                            std::vector<Body> objects, std::vector<EntryRef> secrets) {
  SetTitle(std::move(title));
  primary.Importance = Importance::High;  // every step's primary action
  std::vector<ModalAction> actions;
  actions.push_back(ModalAction{std::move(cancel_caption), Importance::Medium, 0, false, [this] { Dismiss(); }});
  actions.push_back(std::move(primary));
  // SetContent returns the buttons in the order of the actions, so index 0 is cancel and index 1
  // the primary returned below.
  std::vector<ModalButton> buttons =
      SetContent([objects = std::move(objects)] { Col(12, objects); }, std::move(actions));
  // Null and unmasked entries are skipped, so callers can pass all their entries. The list holds
  // weak references and does not prolong an entry's life.
  for (const EntryRef& e : secrets) {
    if (e && e->Password()) secrets_.push_back(e);
  }
  Refit();
  return buttons[1];
}

// Adds the wiring of a form to StepBody: the button follows `ready`, Return in the last entry taps
// it, and the first entry takes focus. With a single entry both roles fall on it. The entries must
// not be null.
ModalButton Modal::FieldStep(std::string title, std::string cancel_caption, ModalAction primary,
                             std::vector<Body> objects, std::vector<EntryRef> entries, std::function<bool()> ready) {
  ModalButton button = StepBody(std::move(title), std::move(cancel_caption), std::move(primary), std::move(objects),
                                entries);
  // This replaces each entry's OnChanged, so a step that wants its own handler must chain it after
  // FieldStep returns. It also evaluates `ready` at once, so entries that arrive already filled
  // start with the button enabled.
  EnableWhen(button, std::move(ready), entries);
  if (!entries.empty()) {
    SubmitWith(entries.back(), button);
    entries.front()->RequestFocus();
  }
  return button;
}

// Passes no entries on, so the caller looks after focus, enabling and wiping for whatever its
// `objects` draw.
ModalButton Modal::ShowStep(std::string title, ModalAction primary, std::vector<Body> objects) {
  return StepBody(std::move(title), Tr("cancel"), std::move(primary), std::move(objects), {});
}

// The entries come from the caller and keep their text when the step is shown again. Continue
// needs both filled, then compares them itself; only equal texts reach `on_continue`, and a
// difference is said in the label while the dialog stays.
ProblemRef Modal::ShowNewPassword(std::string title, std::string text, EntryRef new_password, EntryRef repeat,
                                  std::function<void()> on_continue) {
  auto problem = std::make_shared<ProblemLabel>();
  // Whether the label says the two differ: that goes as soon as they agree,
  // while whatever the caller said afterwards stays.
  auto mismatch_said = std::make_shared<bool>(false);
  std::weak_ptr<Entry> first = new_password, second = repeat;
  std::weak_ptr<ProblemLabel> weak_problem = problem;
  ModalAction primary{Tr("change_password_continue"), Importance::High, 0, false,
                      [this, first, second, weak_problem, mismatch_said, on_continue] {
                        // The locks keep both entries alive while `on_continue` runs, even if it
                        // replaces the content.
                        auto a = first.lock(), b = second.lock();
                        if (!a || !b) return;
                        // Byte for byte: a trailing space is a different password.
                        if (a->Text() == b->Text()) {
                          *mismatch_said = false;
                          // The flag is cleared before the call, so a problem the callback says in
                          // the same label is not taken for the mismatch and hidden by later
                          // typing. Nothing of the dialog is touched afterwards, since the
                          // callback may have replaced its content.
                          if (on_continue) on_continue();
                          return;
                        }
                        if (auto p = weak_problem.lock()) {
                          Say(*p, Tr("register_password_mismatch"));
                          *mismatch_said = true;
                        }
                        Refit();
                      }};
  std::vector<Body> objects = {ParagraphOf(std::move(text)), ModalField(Tr("change_password_new"), new_password),
                               ModalField(Tr("change_password_repeat"), repeat), ProblemOf(problem)};
  FieldStep(std::move(title), Tr("cancel"), std::move(primary), std::move(objects), {new_password, repeat},
            Filled({new_password, repeat}));
  // Must come after FieldStep, which installs the handler wrapped here; the other order would lose
  // this one. Showing the step again with the same entries does not stack wrappers, because
  // EnableWhen replaces them first.
  for (const EntryRef& e : {new_password, repeat}) {
    std::function<void(std::string_view)> enable = e->OnChanged;
    e->OnChanged = [enable, first, second, weak_problem, mismatch_said](std::string_view typed) {
      if (enable) enable(typed);
      auto a = first.lock(), b = second.lock();
      auto p = weak_problem.lock();
      // With "correct horse" in one entry, "correct hors" in the other leaves the label up and the
      // final "e" hides it. Once hidden it stays so until the next Continue, even if the texts
      // differ again.
      if (*mismatch_said && a && b && p && a->Text() == b->Text()) {
        p->visible = false;
        *mismatch_said = false;
      }
    };
  }
  return problem;
}

// `handle` only fills in the field's label; whether the typed text is right is decided by
// `matches` alone, on every change and with the text untrimmed.
ProblemRef Modal::ShowHandleConfirm(std::string title, std::string text, std::string handle, EntryRef entry,
                                    std::function<bool(std::string_view)> matches,
                                    std::function<void()> on_continue) {
  auto problem = std::make_shared<ProblemLabel>();
  std::weak_ptr<Entry> weak = entry;
  auto ready = [weak, matches] {
    auto e = weak.lock();
    // Without `matches` the primary stays disabled, whereas a missing `on_continue` only makes its
    // tap do nothing.
    return e && matches && matches(e->Text());
  };
  ModalAction primary{Tr("change_password_continue"), Importance::High, 0, false, [on_continue] {
                        if (on_continue) on_continue();
                      }};
  std::vector<Body> objects = {ParagraphOf(std::move(text)),
                               ModalField(Tr("start_over_confirm_text", {{"Handle", handle}}), entry),
                               ProblemOf(problem)};
  FieldStep(std::move(title), Tr("cancel"), std::move(primary), std::move(objects), {entry}, std::move(ready));
  return problem;
}

// The step makes its own entry, so after the return only the content keeps it alive. Filled trims
// white space, so a password of spaces alone does not enable the action here, unlike in
// ShowReauth.
ProblemRef Modal::ShowPasswordOnly(std::string title, std::string text, std::string field_label, std::string action,
                                   std::function<void(std::string_view)> on_confirm) {
  auto problem = std::make_shared<ProblemLabel>();
  EntryRef entry = Entry::NewPassword();
  std::weak_ptr<Entry> weak = entry;
  ModalAction primary{std::move(action), Importance::High, 0, false, [weak, on_confirm] {
                        // Holding the entry keeps the view passed to `on_confirm` valid, and gives
                        // Wipe a live object, even if the callback replaces the content. The
                        // callback must copy what it needs before returning.
                        auto e = weak.lock();
                        if (!e) return;
                        if (on_confirm) on_confirm(e->Text());
                        // Handed over: nothing of it stays in the dialog.
                        e->Wipe();
                      }};
  std::vector<Body> objects = {ParagraphOf(std::move(text)), ModalField(std::move(field_label), entry),
                               ProblemOf(problem)};
  FieldStep(std::move(title), Tr("close"), std::move(primary), std::move(objects), {entry}, Filled({entry}));
  return problem;
}

void Modal::ShowWords(std::string title, std::string text, std::vector<std::string> words,
                      std::function<void()> on_written) {
  // The grid is built once and kept by the closure, which only draws it. With no entries there is
  // no condition to meet, so the primary is enabled from the start.
  WordGrid grid = RecoveryWords(words);
  ModalAction primary{Tr("register_words_written"), Importance::High, 0, false, [on_written] {
                        if (on_written) on_written();
                      }};
  std::vector<Body> objects = {ParagraphOf(std::move(text)), [grid = std::move(grid)] { DrawWordGrid(grid); }};
  StepBody(std::move(title), Tr("cancel"), std::move(primary), std::move(objects), {});
}

WordAnswersStep Modal::ShowWordAnswers(std::string title, std::vector<int> positions,
                                       std::function<void()> on_continue) {
  WordAnswersStep step;
  step.problem = std::make_shared<ProblemLabel>();
  std::vector<Body> objects = {ParagraphOf(Tr("register_answers_text"))};
  // The entries are handed back in this order for the screen to read. They are not masked, so
  // StepBody does not list them for wiping.
  for (const WordAnswer& answer : WordAnswers(positions)) {
    EntryRef e = Entry::New(answer.placeholder);
    step.entries.push_back(e);
    objects.push_back([e] { e->Draw(AvailableWidth()); });
  }
  objects.push_back(ProblemOf(step.problem));
  ModalAction primary{Tr("change_password_continue"), Importance::High, 0, false, [on_continue] {
                        if (on_continue) on_continue();
                      }};
  FieldStep(std::move(title), Tr("cancel"), std::move(primary), std::move(objects), step.entries,
            Filled(step.entries));
  return step;
}

// Builds its content directly because StepBody would force high importance and lose the danger
// colour; the wiring FieldStep does for other forms is repeated here by hand.
ReauthStep Modal::ShowReauth(Reauth options) {
  SetTitle(Tr("reauth_title"));
  ReauthStep step;
  step.problem = std::make_shared<ProblemLabel>();
  EntryRef entry = Entry::NewPassword();
  std::weak_ptr<Entry> weak = entry;

  std::vector<Body> rows = {
      [heading = Tr("reauth_action", {{"Action", options.Action}, {"Handle", options.Handle}})] {
        ModalHeading(heading);
      },
      ParagraphOf(options.Summary),
      ParagraphOf(Tr("reauth_hint", {{"Handle", options.Handle}})),
      ModalField(Tr("reauth_password"), entry),
      ProblemOf(step.problem),
  };
  // The forgotten-password button is a row of the body, not an action, so Buttons() does not list
  // it.
  if (options.OnForgot) {
    std::function<void()> forgot = options.OnForgot;
    step.forgot = std::make_shared<ButtonModel>();
    step.forgot->text = Tr("reauth_forgot");
    step.forgot->importance = Importance::Low;
    step.forgot->on_tapped = [this, forgot] {
      Hide();
      forgot();
    };
    rows.push_back([b = step.forgot] {
      const float pad = ImGui::GetStyle().FramePadding.x;
      const float avail = AvailableWidth();
      // Caption plus padding on both sides, at most the row: a caption of 150 with padding 10 in a
      // row of 390 gives 170, moved right by 110 to the middle; in a row of 120 it gets 120 and no
      // shift.
      const float w = std::min(MeasureText(b->text, ThemeSize("text"), false).x + 2 * pad, avail);
      ImGui::SetCursorScreenPos(
          ImVec2(ImGui::GetCursorScreenPos().x + std::max((avail - w) / 2, 0.0f), ImGui::GetCursorScreenPos().y));
      if (DrawButton(*b, ImVec2(w, 0))) {
        // A copy is run, so the handler outlives a tap that replaces or drops the content holding
        // this button.
        std::function<void()> tap = b->on_tapped;
        if (tap) tap();
      }
    });
    rows.push_back(ParagraphOf(Tr("reauth_forgot_hint")));
  }

  std::function<void(std::string_view)> confirm = options.OnConfirm;
  std::vector<ModalAction> actions;
  actions.push_back(ModalAction{Tr("cancel"), Importance::Medium, 0, false, [this] { Dismiss(); }});
  actions.push_back(ModalAction{options.Confirm, options.Danger ? Importance::Danger : Importance::High, 0, true,
                                [weak, confirm] {
                                  auto e = weak.lock();
                                  // Checked again besides the button's state, so `confirm` never
                                  // receives an empty password.
                                  if (!e || e->Text().empty()) return;
                                  if (confirm) confirm(e->Text());
                                  e->Wipe();
                                }});
  std::vector<ModalButton> buttons =
      SetContent([rows = std::move(rows)] { Col(12, rows); }, std::move(actions));
  // Registered by hand, as this step bypasses StepBody; otherwise cancelling would leave the typed
  // password in the entry.
  secrets_.push_back(entry);
  step.confirm = buttons[1];
  // Any character counts, spaces included: the password is checked as typed.
  EnableWhen(step.confirm, [weak] {
    auto e = weak.lock();
    return e && !e->Text().empty();
  }, {entry});
  SubmitWith(entry, step.confirm);
  Refit();
  entry->RequestFocus();
  return step;
}

}  // namespace hollvane::ui
