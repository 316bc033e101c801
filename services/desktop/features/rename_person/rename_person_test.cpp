/*
 * Checks how a typed line is split back into a person's three name parts, and that the rename
 * dialog writes the new name only when it may. The first tests call Renamed on people built in
 * memory. The dialog tests run the real update use case over a test library, drive the entry and
 * the buttons through a headless UI, and read the stored row back. A wrapper around the use case
 * counts its calls and can fail them on request, which tells a line stopped before the write from
 * a write that failed.
 */
#include "services/desktop/features/rename_person/rename_person.h"

#include <gtest/gtest.h>

#include "core/data/repositories/person_repository.h"
#include "testing/people_fixtures.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_texts.h"

namespace hollvane::features::rename_person {
namespace {

// The three fields compared as one value, so a word that lands in the neighbouring field fails the
// check even though the whole line still reads the same.
struct NameParts {
  std::string Last, First, Patronymic;
  friend bool operator==(const NameParts&, const NameParts&) = default;
};

NameParts PartsOf(const models::PersonInfo& p) {
  return {p.LastName.str(), p.FirstName.str(), p.Patronymic.str()};
}

// By number of words: one is the first name, two are last and first name, and from the third on
// they go to the patronymic joined by single spaces, so five words give "de", "Souza" and "Ana
// Maria Luisa". Tabs and the no-break space separate words as a plain space does.
TEST(RenamedPerson, ReadsTheLineInDisplayOrderAndKeepsEverythingElse) {
  models::PersonInfo person;
  person.ID = 7;
  person.LastName = "Ivanova";
  person.FirstName = "Maria";
  person.Patronymic = "Petrovna";
  person.MaidenName = "Sidorova";
  person.Born = models::PartialDate("1931-05");
  person.Notes = "teacher";
  struct Case {
    const char* text;
    NameParts want;
  };
  const Case cases[] = {
      {"  Anna  ", {"", "Anna", ""}},
      {"Petrova Anna", {"Petrova", "Anna", ""}},
      {"Petrova\t Anna \u00a0 Sergeevna", {"Petrova", "Anna", "Sergeevna"}},
      {"de Souza Ana Maria Luisa", {"de", "Souza", "Ana Maria Luisa"}},
      {"Ivanova  Maria\tPetrovna", {"Ivanova", "Maria", "Petrovna"}},  // the same words: unchanged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const models::PersonInfo out = Renamed(person, c.text);
    EXPECT_EQ(PartsOf(out), c.want);
    EXPECT_EQ(out.ID, 7);
    EXPECT_EQ(out.MaidenName.str(), "Sidorova");
    EXPECT_EQ(out.Born.str(), "1931-05");
    EXPECT_EQ(out.Notes, "teacher");
  }
}

// The line does not say which parts its words are. "Maria Petrovna" of a person without a last
// name would by word count alone become last and first name, and a lone "Ivanova" a first name, so
// the parts the person already has must decide.
TEST(RenamedPerson, AnUnchangedLineNeverMovesANamePart) {
  models::PersonInfo first_and_patronymic;
  first_and_patronymic.FirstName = "Maria";
  first_and_patronymic.Patronymic = "Petrovna";
  models::PersonInfo last_only;
  last_only.LastName = "Ivanova";
  for (const models::PersonInfo& p : {first_and_patronymic, last_only}) {
    SCOPED_TRACE(NameLine(p));
    EXPECT_EQ(PartsOf(Renamed(p, NameLine(p))), PartsOf(p));
  }
}

// The entry shows the name parts the person has, last name first; what
// comes back goes into the same fields, so no name moves into another one.
TEST(RenamedPerson, EachNameStaysInItsField) {
  auto person = [](const char* last, const char* first, const char* patronymic) {
    models::PersonInfo p;
    p.LastName = last;
    p.FirstName = first;
    p.Patronymic = patronymic;
    return p;
  };
  struct Case {
    const char* name;
    models::PersonInfo person;
    const char* text;
    NameParts want;
  };
  // The four words of "de Sousa Ana Maria" split two and two, as in the stored parts. When one
  // word replaces two parts, a word equal to a stored part stays in that part and the other is
  // emptied; a word equal to neither becomes the first name.
  const Case cases[] = {
      {"only a last name", person("Ivanova", "", ""), "Ivanov", {"Ivanov", "", ""}},
      {"only a first name", person("", "Maria", ""), "Marina", {"", "Marina", ""}},
      {"both", person("Ivanova", "Maria", ""), "Petrova Maria", {"Petrova", "Maria", ""}},
      {"with a patronymic", person("Ivanova", "Maria", "Petrovna"), "Ivanova Maria Pavlovna",
       {"Ivanova", "Maria", "Pavlovna"}},
      {"a first name and a patronymic", person("", "Maria", "Petrovna"), "Maria Pavlovna",
       {"", "Maria", "Pavlovna"}},
      {"parts of two words keep their words", person("de Souza", "Ana Maria", ""), "de Sousa Ana Maria",
       {"de Sousa", "Ana Maria", ""}},
      {"a single word typed over two parts: the last name kept", person("Ivanova", "Maria", ""), "Ivanova",
       {"Ivanova", "", ""}},
      {"a single word typed over two parts: the first name kept", person("Ivanova", "Maria", ""), "Maria",
       {"", "Maria", ""}},
      {"a new single word over two parts is the first name", person("Ivanova", "Maria", ""), "Anna",
       {"", "Anna", ""}},
      {"a patronymic added to a first and last name", person("Ivanova", "Maria", ""), "Ivanova Maria Petrovna",
       {"Ivanova", "Maria", "Petrovna"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PartsOf(Renamed(c.person, c.text)), c.want);
  }
}

class RenamePersonDialog : public ::testing::Test {
 protected:
  // The tests compare titles and problems with English literals, so the language is set before the
  // first dialog is built.
  static void SetUpTestSuite() { testing::UseEnglishTexts(); }

  // The real use case, with a failure that a test can arm.
  class ArmableUpdate final : public usecases::IPersonUpdateUseCase {
   public:
    explicit ArmableUpdate(std::shared_ptr<usecases::IPersonUpdateUseCase> real) : real_(std::move(real)) {}
    Result<consts::SaveOutcome> Execute(const Context& ctx, const models::PersonInfo& p) override {
      // Counted before the armed failure returns, so a count of zero proves that the use case was
      // never reached, not merely that nothing was written.
      ++calls;
      if (fail) return fail;
      return real_->Execute(ctx, p);
    }
    Error fail;
    int calls = 0;

   private:
    std::shared_ptr<usecases::IPersonUpdateUseCase> real_;
  };

  void SetUp() override {
    maria_ = lib_.rows->Person("Ivanova", "Maria", "1931");
    // The person to collide with: "Petrova Anna" typed for Maria is refused as a namesake.
    lib_.rows->Person("Petrova", "Anna");
  }
  // Reads the person afresh, so each round of a loop starts from the row as the round before left
  // it. The returned pointer keeps the dialog readable after it has closed and let go of itself.
  std::shared_ptr<RenamePerson> Open() {
    Result<models::PersonInfo> p = lib_.people->ByID(Context(), maria_);
    EXPECT_TRUE(p.ok());
    auto dialog = Ask(&h_.Canvas(), presenter_, [this] { ++saved_; }, lib_.log.logger(), p.value());
    h_.Frames(2);
    return dialog;
  }
  // Types the line into the focused entry as a user does, over its text.
  void TypeLine(const RenamePerson& dialog, const char* text) {
    // One backspace for each byte the text had at the start, which is never fewer than its
    // characters.
    for (size_t i = dialog.NameEntry()->Text().size(); i > 0; --i) h_.Tap(testing::HeadlessUi::kBackspaceKey);
    h_.Ui().Type(text);
    h_.Frames(2);
    // Catches leftover text or lost keys. A failed ASSERT leaves only this helper; the calling
    // test goes on.
    ASSERT_EQ(dialog.NameEntry()->Text(), text);
  }
  NameParts Stored() {
    Result<models::PersonInfo> p = lib_.people->ByID(Context(), maria_);
    EXPECT_TRUE(p.ok());
    return p.ok() ? PartsOf(p.value()) : NameParts{};
  }

  // Members are initialised from top to bottom: update_ takes lib_.people and presenter_ takes
  // update_, so this order has to stay.
  testing::PeopleLibrary lib_;
  testing::KitHarness h_{ImVec2(1200, 800)};
  std::shared_ptr<ArmableUpdate> update_ =
      std::make_shared<ArmableUpdate>(std::make_shared<usecases::PersonUpdateUseCase>(lib_.people));
  std::shared_ptr<RenamePersonPresenter> presenter_ = NewRenamePersonPresenter(update_);
  int64_t maria_ = 0;
  int saved_ = 0;
};

TEST_F(RenamePersonDialog, SavesBeforeClosing) {
  auto dialog = Open();
  EXPECT_EQ(dialog->Dialog().Title(), "Rename person");
  EXPECT_EQ(dialog->NameEntry()->Text(), "Ivanova Maria");
  // The third word has no filled part to replace, so it goes into the empty patronymic.
  TypeLine(*dialog, "Ivanova Marija Petrovna");
  h_.Tap(testing::HeadlessUi::kEnterKey);
  EXPECT_FALSE(dialog->Dialog().Visible());
  EXPECT_EQ(saved_, 1);
  EXPECT_EQ(Stored(), (NameParts{"Ivanova", "Marija", "Petrovna"}));
}

TEST_F(RenamePersonDialog, ARefusedOrFailedSaveStaysInTheDialogWithTheTypedLine) {
  struct Case {
    const char* name;
    Error fail;
    const char* problem;
  };
  // The namesake case arms no failure: the real use case refuses the name. Only the second case
  // replaces the use case's answer.
  const Case cases[] = {
      {"a namesake", Error(), "This person already exists — if it is a namesake, give a year of birth"},
      {"a database error", errors::New("database is locked"),
       "Could not save. Your details are still here — please try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    update_->fail = c.fail;
    auto dialog = Open();
    TypeLine(*dialog, "Petrova Anna");
    dialog->Save();
    h_.Frames(1);
    EXPECT_TRUE(dialog->Dialog().Visible());
    EXPECT_EQ(dialog->NameEntry()->Text(), "Petrova Anna");
    EXPECT_TRUE(dialog->NameProblem().visible);
    EXPECT_EQ(dialog->NameProblem().text, c.problem);
    EXPECT_EQ(saved_, 0);
    EXPECT_EQ(Stored(), (NameParts{"Ivanova", "Maria", ""}));
    // A refusal is not logged, a failed write is. The log is shared by the rounds, so the namesake
    // case has to run before the one that logs.
    EXPECT_EQ(lib_.log.Find("rename person").has_value(), static_cast<bool>(c.fail));
    // The user goes on editing: the problem goes, and a good name saves.
    update_->fail = Error();
    // The patronymic sets this name apart from the stored "Petrova Anna", so the same dialog can
    // now save it.
    TypeLine(*dialog, "Petrova Anna Ivanovna");
    EXPECT_FALSE(dialog->NameProblem().visible);
    dialog->Save();
    EXPECT_FALSE(dialog->Dialog().Visible());
    EXPECT_EQ(saved_, 1);
    EXPECT_EQ(Stored(), (NameParts{"Petrova", "Anna", "Ivanovna"}));
    // The next round again expects no saved call and the row "Ivanova Maria", so both are put
    // back, the row by plain SQL past the use case.
    saved_ = 0;
    lib_.rows->Exec("UPDATE people SET last_name = 'Ivanova', first_name = 'Maria', patronymic = '' WHERE id = ?",
                    {maria_});
  }
}

TEST_F(RenamePersonDialog, ABlankLineIsNeverSaved) {
  auto dialog = Open();
  EXPECT_FALSE(dialog->SaveButton()->disabled);
  dialog->NameEntry()->SetText(" \t ");
  EXPECT_TRUE(dialog->SaveButton()->disabled);
  EXPECT_EQ(dialog->NameProblem().text, "Name cannot be empty");
  // Enter and a direct Save go past the disabled button, so the refusal must not depend on the
  // button alone.
  dialog->NameEntry()->OnSubmitted(dialog->NameEntry()->Text());
  dialog->Save();
  EXPECT_TRUE(dialog->Dialog().Visible());
  EXPECT_EQ(update_->calls, 0);

  // The presenter refuses a blank line by itself too, with its own error text and not the
  // dialog's.
  const RenameResult blank = presenter_->Rename(Context(), "   ", models::PersonInfo{});
  EXPECT_FALSE(blank.Saved());
  ASSERT_TRUE(blank.Err);
  EXPECT_EQ(blank.Err.Message(), "name cannot be empty");
  EXPECT_EQ(update_->calls, 0);
}

TEST_F(RenamePersonDialog, CancelWritesNothing) {
  auto dialog = Open();
  dialog->NameEntry()->SetText("Somebody Else");
  // Taps the button's handler directly; at() throws if the dialog has no buttons.
  dialog->Dialog().Buttons().at(0)->on_tapped();
  EXPECT_FALSE(dialog->Dialog().Visible());
  EXPECT_EQ(update_->calls, 0);
  EXPECT_EQ(Stored(), (NameParts{"Ivanova", "Maria", ""}));
}

}  // namespace
}  // namespace hollvane::features::rename_person
