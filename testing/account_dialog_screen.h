// The screen side of the account dialogs' tests, over one of the account
// rigs: a headless window, background work held until the test runs it, a
// log recorder, the account view the dialog reads, and the dialog under test
// with the texts it reported. The steps here are the ones every such dialog
// takes: its one menu entry, its modal's buttons by caption, a password
// typed into the focused entry, the held work run with what it posted.
//
// The helpers that reach into the dialog (its words, answers, problem) are
// only built for the dialogs that have them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/data/consts/errors.h"
#include "core/usecases/account/account_read_use_case.h"
#include "services/desktop/entities/account/model/account_presenter.h"
#include "services/desktop/shared/ui/entry.h"
#include "services/desktop/shared/ui/layout.h"
#include "testing/face_log_recorder.h"
#include "testing/modal_actions.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::testing {

// One state of the shown account and whether the dialog offers its entry
// then: `edit` changes the account, `err` is what its read answered.
struct MenuOfferCase {
  const char* name;
  std::function<void(models::AccountInfo&)> edit;
  Error err;
  bool offered;
};

// What every account dialog says of a wrong current password.
inline constexpr char kWrongCurrentPassword[] =
    "The current password is incorrect. Try again or recover your password with your 24 words.";

// The words one space apart, as a recovery phrase is written.
inline std::string JoinWords(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

template <class Rig, class Dialog>
class AccountDialogScreen : public Rig {
 protected:
  explicit AccountDialogScreen(ImVec2 display = ImVec2(1000, 800)) : h_(display) {}

  static void SetUpTestSuite() { UseEnglishTexts(); }
  void TearDown() override {
    // The dialog draws on the harness and holds the rig's use cases.
    dialog_.reset();
    Rig::TearDown();
  }

  // `dialog` becomes the one under test; what it reports lands in results_.
  void Keep(std::shared_ptr<Dialog> dialog) {
    dialog_ = std::move(dialog);
    dialog_->OnResult = [this](const std::string& text) { results_.push_back(text); };
  }
  // The account view as the real account read finds it.
  std::shared_ptr<entities::account::AccountPresenter> ReadAccountView() {
    return std::make_shared<entities::account::AccountPresenter>(std::make_shared<usecases::AccountReadUseCase>(
        this->bearer_, this->keyring_, this->state_, this->client_, this->gate_));
  }

  // Opens the dialog from its one menu entry, which reads `label`.
  void OpenFromMenu(const std::string& label) {
    std::vector<ui::MenuItem> items = dialog_->MenuItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].label, label);
    items[0].action();
    h_.Frames(2);
  }
  // Shows each case's edit of `shown` and checks whether the entry is offered.
  void ExpectMenuOffers(const models::AccountInfo& shown, std::span<const MenuOfferCase> cases) {
    for (const MenuOfferCase& c : cases) {
      SCOPED_TRACE(c.name);
      models::AccountInfo info = shown;
      c.edit(info);
      (void)account_->Set(info, c.err);
      EXPECT_EQ(dialog_->MenuItems().size(), c.offered ? 1u : 0u);
    }
  }

  std::string Title() const { return dialog_->Dialog()->Title(); }
  bool Shown() const { return dialog_->Dialog() != nullptr && dialog_->Dialog()->Visible(); }
  std::vector<std::string> Actions() const { return ModalActionTexts(*dialog_->Dialog()); }
  ui::ModalButton Button(const std::string& text) const { return ModalAction(*dialog_->Dialog(), text); }
  void Tap(const std::string& text) { TapModalAction(h_, *dialog_->Dialog(), text); }
  // Types `password` into the focused entry and taps `action`.
  void TypeAndTap(const std::string& password, const std::string& action) {
    h_.Frames(2);
    h_.Ui().Type(password.c_str());
    h_.Frames(2);
    Tap(action);
  }
  // Runs the held work and what it posted.
  void RunHeldWork() {
    tasks_.RunAll();
    h_.Loop().Advance(std::chrono::milliseconds(0));
    h_.Frames(2);
  }
  std::string ProblemText() const {
    const ui::ProblemLabel* p = dialog_->Problem();
    return p && p->visible ? p->text : "";
  }

  // The words the dialog asks back, as the user reads them from the note.
  std::vector<std::string> AskedWords() const {
    std::vector<std::string> words;
    for (int position : dialog_->Asked()) words.push_back(dialog_->Words()[static_cast<size_t>(position - 1)]);
    return words;
  }
  // No frame between typing and tapping: a drawn entry that has the keyboard
  // would take back the text its editor holds.
  void TypeAnswers(const std::vector<std::string>& answers) {
    std::vector<ui::Entry*> entries = dialog_->AnswerEntries();
    ASSERT_EQ(entries.size(), answers.size());
    for (size_t i = 0; i < entries.size(); ++i) entries[i]->SetText(answers[i]);
  }

  KitHarness h_;
  HeldBackgroundTasks tasks_;
  LogRecorder log_;
  std::shared_ptr<entities::account::AccountPresenter> account_ =
      std::make_shared<entities::account::AccountPresenter>(nullptr);
  std::shared_ptr<Dialog> dialog_;
  std::vector<std::string> results_;
};

}  // namespace hollvane::testing
