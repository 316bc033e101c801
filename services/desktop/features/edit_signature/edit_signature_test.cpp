// The signature dialog over the real signature store: a migrated library
// database in a temp folder and the use case that normalises and checks
// the text.
#include "services/desktop/features/edit_signature/edit_signature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/data/consts/errors.h"
#include "core/data/repositories/app_state_repository.h"
#include "core/usecases/account/account_read_use_case.h"
#include "testing/account_db_fixture.h"
#include "testing/account_screen_doubles.h"
#include "testing/face_log_recorder.h"
#include "testing/manual_clock.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::features::edit_signature {
namespace {

using entities::account::AccountPresenter;
using testing::SignedInAccountInfo;

// A store that cannot write, as a full disk makes it.
class SignatureStoreFull final : public usecases::IAccountSignatureSetUseCase {
 public:
  // The error differs from consts::ErrSignatureInvalid, so Submit takes its logging branch and
  // shows the general failure text.
  Result<std::string> Execute(const Context&, std::string_view) override { return errors::New("database or disk is full"); }
};

// Works from the rectangle of the last drawing, so frames must have run since the button appeared.
// A button drawn from (10, 20) to (50, 40) is clicked at (30, 30).
ImVec2 SignatureButtonCentre(const ui::ButtonModel& b) {
  return ImVec2((b.drawn_min.x + b.drawn_max.x) / 2, (b.drawn_min.y + b.drawn_max.y) / 2);
}

// Drives the dialog through a headless interface with real key taps and clicks. The presenter, the
// menu and the checks share one account view in account_, so a save made through any dialog shows
// up in the labels and in the view.
class EditSignatureTest : public testing::AccountDbTest {
 protected:
  static void SetUpTestSuite() { testing::UseEnglishTexts(); }

  void SetUp() override {
    AccountDbTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so without this check the
    // code below would run without a usable database.
    if (HasFatalFailure()) return;
    state_ = std::make_shared<repositories::AppStateRepository>(db_, std::make_shared<testing::ManualClock>());
    (void)account_->Set(SignedInAccountInfo(7, "ann.lee", true), Error());
    dialog_ = Make(std::make_shared<usecases::AccountSignatureSetUseCase>(state_));
    h_.Frames(2);
  }
  // Takes the use case as a parameter so that a test can put a failing store behind the same
  // account view, log and results list.
  std::shared_ptr<EditSignature> Make(std::shared_ptr<usecases::IAccountSignatureSetUseCase> setter) {
    auto dialog = NewEditSignature(std::make_shared<EditSignaturePresenter>(setter, account_), &h_.Canvas(),
                                   log_.logger());
    dialog->OnResult = [this](const std::string& text) { results_.push_back(text); };
    return dialog;
  }
  std::vector<std::string> Labels() {
    std::vector<std::string> out;
    for (const ui::MenuItem& item : dialog_->MenuItems()) out.push_back(item.label);
    return out;
  }
  // Opens the dialog from its menu item, puts the text in and clicks Save.
  void SaveThrough(EditSignature& dialog, const std::string& text) {
    // Must be called while the account is offered the entry; otherwise the list is empty and the
    // size check ends the helper.
    std::vector<ui::MenuItem> items = dialog.MenuItems();
    ASSERT_EQ(items.size(), 1u);
    items[0].action();
    h_.Frames(3);
    ASSERT_TRUE(dialog.Dialog().Visible());
    ASSERT_TRUE(dialog.Text()->Focused());
    // The dialog opens with the current signature, which has to go before typing. The size is in
    // bytes, one per character for the ASCII texts used here, so a signature of 7 characters takes
    // 7 taps.
    for (size_t n = dialog.Text()->Text().size(); n > 0; --n) h_.Tap(testing::HeadlessUi::kBackspaceKey);
    h_.Ui().Type(text.c_str());
    h_.Frames(2);
    // Proves that the keys arrived before the click, so a wrong result afterwards is the save's
    // and not the typing's.
    ASSERT_EQ(dialog.Text()->Text(), text);
    h_.Click(SignatureButtonCentre(*dialog.Save()));
  }
  // Tells a key that was never written (nullopt) from one holding an empty text.
  std::optional<std::string> Stored() {
    repositories::AppStateValue v = state_->Get(Context(), usecases::kAccountSignatureKey).value();
    if (!v.found) return std::nullopt;
    return v.value;
  }

  // Declared before dialog_ so that it is destroyed after it: the dialog points at this harness's
  // overlay stack.
  testing::KitHarness h_{ImVec2(1000, 800)};
  testing::LogRecorder log_;
  std::shared_ptr<repositories::AppStateRepository> state_;
  std::shared_ptr<AccountPresenter> account_ = std::make_shared<AccountPresenter>(nullptr);
  std::shared_ptr<EditSignature> dialog_;
  std::vector<std::string> results_;
};

// Replaces the account view row by row and looks only at the menu. An empty label list means that
// no entry is offered at all.
TEST_F(EditSignatureTest, OfferedOnlyForASignedInAccountThatIsNotBeingDeleted) {
  struct Case {
    const char* name;
    models::AccountInfo info;
    Error err;
    std::vector<std::string> labels;
  };
  models::AccountInfo signed_with = SignedInAccountInfo(7, "ann.lee", true);
  signed_with.Status.Signature = "Anna K.";
  // Signed in but with ID 0, which fails the presenter's ID > 0 check on its own.
  models::AccountInfo no_id = SignedInAccountInfo(7, "ann.lee", true);
  no_id.ID = 0;
  const Case cases[] = {
      {"no signature yet", SignedInAccountInfo(7, "ann.lee", true), Error(), {"Add a signature…"}},
      {"with a signature", signed_with, Error(), {"Signature: Anna K.…"}},
      {"keys locked here", SignedInAccountInfo(7, "ann.lee", false), Error(), {"Add a signature…"}},
      {"being deleted", SignedInAccountInfo(7, "ann.lee", true), consts::ErrAccountDeleting, {}},
      {"signed out", models::AccountInfo{}, Error(), {}},
      {"no account identifier", no_id, Error(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)account_->Set(c.info, c.err);
    EXPECT_EQ(Labels(), c.labels);
  }
}

// The rows run in order on one dialog and one database, so each starts from the signature the row
// before it left.
TEST_F(EditSignatureTest, SavesTheNormalisedTextAndRefusesWhatTheStoreRefuses) {
  // One text exactly at the limit and one just over it; different letters show which of the two
  // was kept.
  const std::string sixty_four(64, 'a');
  const std::string sixty_five(65, 'b');
  struct Case {
    const char* name;
    std::string typed;
    bool saved;
    std::string shown;  // the view's signature afterwards
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {"spaces around", "  Anna K.  ", true, "Anna K.", {"Signature: Anna K.…"}},
      {"64 characters", sixty_four, true, sixty_four, {"Signature: " + sixty_four + "…"}},
      {"65 characters", sixty_five, false, sixty_four, {"Signature: " + sixty_four + "…"}},
      {"empty clears it", "", true, "", {"Add a signature…"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    results_.clear();
    // Taken before the save, so that a refused row can be compared with what the store held at
    // that moment.
    const std::optional<std::string> before = Stored();
    SaveThrough(*dialog_, c.typed);
    EXPECT_EQ(account_->View().Account.Status.Signature, c.shown);
    EXPECT_EQ(Labels(), c.labels);
    if (c.saved) {
      EXPECT_FALSE(dialog_->Dialog().Visible());
      EXPECT_EQ(results_, std::vector<std::string>{"Signature saved"});
      // A cleared signature passes whether the store holds an empty text or no value.
      EXPECT_EQ(Stored().value_or(""), c.shown);
    } else {
      EXPECT_TRUE(dialog_->Dialog().Visible()) << "stays open to correct the text";
      EXPECT_TRUE(dialog_->Problem().visible);
      EXPECT_EQ(dialog_->Problem().text, "A signature is one line of at most 64 characters.");
      EXPECT_EQ(dialog_->Text()->Text(), c.typed) << "the text as typed";
      EXPECT_TRUE(results_.empty());
      EXPECT_EQ(Stored(), before) << "nothing stored";
      // A refusal leaves the dialog open, so it is closed by hand before the next row opens it
      // from the menu.
      dialog_->Dialog().Hide();
    }
  }
  EXPECT_TRUE(log_.Messages(models::LogLevel::kError).empty()) << "a refused text is no failure";

  // A control character cannot be typed into the entry, but the store
  // refuses one all the same and the view keeps its signature.
  EditSignaturePresenter presenter(std::make_shared<usecases::AccountSignatureSetUseCase>(state_), account_);
  (void)presenter.Save(Context(), "Anna K.");
  // Goes to the presenter directly, as the tab cannot come through the entry. The error must
  // arrive before SetSignature is reached.
  EXPECT_TRUE(errors::Is(presenter.Save(Context(), "Anna\tK."), consts::ErrSignatureInvalid));
  EXPECT_EQ(account_->View().Account.Status.Signature, "Anna K.");
  EXPECT_EQ(Stored(), "Anna K.");
}

// Three parts share one signature: Enter saves it, a failing store must not replace it, and Cancel
// must drop what was typed after it.
TEST_F(EditSignatureTest, EnterSavesAndAFailedStoreIsToldInTheDialog) {
  dialog_->MenuItems()[0].action();
  h_.Frames(3);
  ASSERT_TRUE(dialog_->Text()->Focused()) << "the entry takes the keyboard";
  // No signature is stored yet, so the entry starts empty and needs no backspaces.
  h_.Ui().Type("Anna K.");
  h_.Frames(2);
  h_.Tap(testing::HeadlessUi::kEnterKey);
  EXPECT_FALSE(dialog_->Dialog().Visible());
  EXPECT_EQ(Stored(), "Anna K.");
  EXPECT_EQ(account_->View().Account.Status.Signature, "Anna K.");

  auto failing = Make(std::make_shared<SignatureStoreFull>());
  // The failing dialog opens on the signature saved above, because both dialogs read the same
  // account view.
  SaveThrough(*failing, "Ann");
  EXPECT_TRUE(failing->Dialog().Visible());
  EXPECT_EQ(failing->Problem().text, "The signature could not be saved.");
  EXPECT_EQ(account_->View().Account.Status.Signature, "Anna K.") << "the view keeps the old signature";
  // Exactly one record: the earlier successful save must not have logged an error.
  EXPECT_EQ(log_.Messages(models::LogLevel::kError), std::vector<std::string>{"save signature"});

  // Cancel leaves without saving.
  failing->Dialog().Hide();
  dialog_->MenuItems()[0].action();
  h_.Frames(3);
  EXPECT_EQ(dialog_->Text()->Text(), "Anna K.") << "opens on the current signature";
  h_.Ui().Type(" and someone else");
  h_.Frames(2);
  // Cancel is the first action Open pushes, so it is the front button.
  h_.Click(SignatureButtonCentre(*dialog_->Dialog().Buttons().front()));
  EXPECT_FALSE(dialog_->Dialog().Visible());
  EXPECT_EQ(Stored(), "Anna K.");
}

}  // namespace
}  // namespace hollvane::features::edit_signature
