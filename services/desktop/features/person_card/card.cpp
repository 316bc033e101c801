/*
 * Shows a person, or lets one be picked or entered for a face, and hands the result to the owner's
 * callbacks. A selected person puts the card in its summary state; otherwise Render() builds a
 * fresh form whose entries, error lines and offers are found by field key. Drawing queues taps in
 * deferred_, and one of them runs after the frame, since a tap may rebuild the form or end the
 * card. Save() checks the form, goes through the presenter and ends in a callback, a general
 * notice or a message beside the field concerned, which is then brought into view.
 */
#include "services/desktop/features/person_card/card.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <utility>

#include <imgui.h>

#include "services/desktop/entities/face/face_crop.h"
#include "services/desktop/entities/person/model/person_captions.h"
#include "services/desktop/shared/lib/text.h"
#include "services/desktop/shared/ui/clickable.h"
#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/translate.h"

namespace hollvane::features::person_card {
namespace {

// Segment order of the sex control and the value each stands for.
constexpr std::array<std::string_view, 3> kSexValues = {"f", "m", ""};
constexpr float kFieldGap = 4, kBodyGap = 12, kTextWidth = 452;

// Where a refused save is reported: the error line's key and the translation key of its message.
struct OutcomePlace {
  int outcome;
  std::string_view field;
  std::string_view message;
};
// A missing name belongs to the line above both name fields, as either of them would satisfy it.
// An outcome without a row here just clears the earlier messages in ShowOutcome(), so a new
// refusal needs a row to be seen.
constexpr OutcomePlace kOutcomePlaces[] = {
    {consts::SaveNameRequired, kNameLine, "name_required"},
    {consts::SaveNameTaken, kFirstName, "name_taken"},
    {consts::SaveBornInvalid, kBorn, "bad_date"},
    {consts::SaveDiedInvalid, kDied, "bad_date"},
    {consts::SaveDiedBeforeBorn, kDied, "died_before_born"},
};

// An empty value is the third segment, index 2, while a value outside the table gives -1; Sex()
// reads a negative selection as empty.
int SexIndex(std::string_view sex) {
  for (size_t i = 0; i < kSexValues.size(); ++i) {
    if (kSexValues[i] == sex) return static_cast<int>(i);
  }
  return -1;
}

// Strips ASCII white space at both ends; text of nothing else gives an empty string. For "  Ann "
// first is 2 and last is 4, so 4 - 2 + 1 = 3 bytes are kept. The bytes of multibyte UTF-8 letters
// are outside this set and stay whole.
std::string Trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return "";
  const auto last = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(first, last - first + 1));
}

void CardCaption(std::string_view key) { ui::Text(ui::Tr(key), ui::ColorTextMuted, false, 12); }

}  // namespace

Card::Card(std::shared_ptr<PersonCardPresenter> presenter, std::shared_ptr<adapters::ILoggerAdapter> log,
           Options opts)
    : presenter_(std::move(presenter)), log_(std::move(log)), opts_(std::move(opts)), notice_(ui::Problem()) {
  if (opts_.CropPixels <= 0) opts_.CropPixels = 84;
  // The crop is a file decode: read once, on the UI thread as the card is
  // built. An unreadable photo leaves the placeholder.
  if (opts_.Face.Scene && opts_.Crops.Images && opts_.Crops.Upload) {
    crop_ = entities::face::CropTexture(
        opts_.Crops,
        entities::face::ReadFaceCrop(*opts_.Crops.Images, opts_.Face.Scene.get(), opts_.CropPixels, opts_.Face.Face));
  }
  // A face whose person is known starts on the summary, which needs no suggestions; Unselect()
  // loads them if the form is opened later. Otherwise the names come before Render(), because the
  // new form may ask lookup_ for a sex hint at once.
  if (opts_.ForFace && opts_.Person.ID != 0) selected_ = opts_.Person;
  if (!selected_) LoadNames();
  Render();
}

std::unique_ptr<Card> NewCard(std::shared_ptr<PersonCardPresenter> presenter,
                              std::shared_ptr<adapters::ILoggerAdapter> log, Options opts) {
  return std::make_unique<Card>(std::move(presenter), std::move(log), std::move(opts));
}

// ---- State ----------------------------------------------------------------------

void Card::LoadNames() {
  // Both reads are helpers: a failure is logged and the card carries on. The counts are needed
  // just for offers, which a face card alone has, and an empty map makes DrawOffers() print 0
  // photos.
  if (Error err = presenter_->NameLookup(Context(), &lookup_)) log_->Error("load name suggestions", {{"err", err}});
  if (!opts_.ForFace) return;
  Result<std::map<int64_t, int>> counts = presenter_->PhotoCounts(Context());
  if (!counts.ok()) {
    log_->Error("photo counts", {{"err", counts.error()}});
    photos_.clear();
    return;
  }
  photos_ = std::move(*counts);
}

void Card::Render() {
  // The number is shared by all cards and goes into the ImGui ID stack in Draw(), so a rebuilt
  // form does not inherit the widget state, such as the open details section, that ImGui keeps by
  // ID for the old one.
  static int forms = 0;  // UI thread only
  form_id_ = ++forms;
  inputs_.clear();
  offered_.clear();
  errors_.clear();
  sex_.reset();
  if (selected_) return;
  // For a face the form describes someone new, so it starts blank even when opts_.Person is
  // filled.
  const models::PersonInfo shown = opts_.ForFace ? models::PersonInfo{} : opts_.Person;
  sex_touched_ = !shown.Sex.empty();
  AddEntry(kFirstName, shown.FirstName.str(), false);
  AddEntry(kLastName, shown.LastName.str(), false);
  AddEntry(kPatronymic, shown.Patronymic.str(), false);
  AddEntry(kMaidenName, shown.MaidenName.str(), false);
  AddEntry(kBorn, shown.Born.Format(), true);
  AddEntry(kDied, shown.Died.Format(), true);
  AddEntry(kBirthplace, shown.Birthplace, false);
  AddEntry(kNotes, shown.Notes, false);
  EntryOf(kNotes).Placeholder = ui::Tr("notes_hint");
  // The name line keeps its place from the start so that showing an error
  // there does not move the fields.
  errors_[std::string(kNameLine)] = ui::ProblemLabel{"", true};
  if (opts_.ForFace) {
    // Creates the two empty lists: SearchChanged() fills just the boxes already present, and
    // without them there would be no offers.
    offered_[std::string(kFirstName)];
    offered_[std::string(kLastName)];
  }
  // A death date implies the tick; otherwise Value() and Draft() would drop the date of a person
  // stored without the flag.
  deceased_ = shown.Deceased || !shown.Died.empty();
  // The labels must follow the order of kSexValues, as the selected index is turned into a value
  // there.
  sex_ = ui::NewPillSwitch({ui::Tr("sex_female"), ui::Tr("sex_male"), ui::Tr("sex_unspecified")},
                           SexIndex(shown.Sex), [this](int) { sex_touched_ = true; });
  if (!sex_touched_) HintSex();
}

void Card::AddEntry(std::string_view key, const std::string& value, bool date) {
  auto entry = ui::Entry::New(date ? ui::Tr("date_hint") : "");
  // Set before OnChanged is attached, so filling the form does not search, hint or clear errors.
  entry->SetText(value);
  const std::string k(key);
  // Enter saves, except in the notes. Save() waits in deferred_ because it can rebuild the form,
  // which would destroy this entry while its own handler is running.
  if (k != kNotes) entry->OnSubmitted = [this](std::string_view) { deferred_.push_back([this] { Save(); }); };
  const bool offers = opts_.ForFace && (key == kFirstName || key == kLastName);
  if (offers) {
    entry->OnChanged = [this, k](std::string_view) {
      ClearNameError();
      SearchChanged(k);
    };
  } else if (key == kFirstName) {
    entry->OnChanged = [this](std::string_view) {
      ClearNameError();
      FirstNameChanged();
    };
  } else if (key == kLastName) {
    entry->OnChanged = [this](std::string_view) { ClearNameError(); };
  }
  inputs_[k] = std::move(entry);
  if (k != kNotes && k != kSex) errors_[k] = ui::Problem();
}

// Fills the offers of the box being typed in and empties the other, so the two never offer people
// at the same time. A list is replaced when its IDs or its length differ: [3, 5] against [3, 5]
// stays, against [3] it changes.
void Card::SearchChanged(std::string_view key) {
  const models::People matches =
      key == kLastName ? lookup_.BySurname(Value(kLastName)) : lookup_.ByFirstName(Value(kFirstName));
  for (auto& [box, list] : offered_) {
    const models::People& want = box == key ? matches : models::People{};
    const bool same = std::equal(want.begin(), want.end(), list.begin(), list.end(),
                                 [](const models::PersonInfo& a, const models::PersonInfo& b) { return a.ID == b.ID; });
    if (!same) list = want;
  }
  if (key == kFirstName) FirstNameChanged();
}

void Card::FirstNameChanged() {
  if (!sex_touched_) HintSex();
}

// Follows the lookup until the user chooses a sex. A first name with the hint "f" moves the switch
// to index 0; if further typing makes the hint empty, it moves to 2, unspecified. An equal value
// is left alone.
void Card::HintSex() {
  if (sex_touched_ || !sex_) return;
  const std::string hint = lookup_.SexHint(Value(kFirstName));
  if (hint == Sex()) return;
  sex_->Set(SexIndex(hint));
}

bool Card::HasName() const { return !Trimmed(Value(kFirstName)).empty() || !Trimmed(Value(kLastName)).empty(); }

// Blanks the text and leaves the line itself in place, so the fields below do not jump. The
// message stays until a first or last name with more than white space is there.
void Card::ClearNameError() {
  auto it = errors_.find(kNameLine);
  if (it != errors_.end() && !it->second.text.empty() && HasName()) it->second.text.clear();
}

// Moves the card to the summary. reviewed_ goes along with the next pick, so it is dropped with a
// change of person unless keep_reviewed is set; Save() sets it because the person just created is
// the one those faces go to.
void Card::SelectPerson(bool keep_reviewed, const models::PersonInfo& person) {
  if (!keep_reviewed) reviewed_.clear();
  selected_ = person;
  notice_ = ui::Problem();
  Render();
}

void Card::Unselect() {
  if (Profile()) return;
  selected_.reset();
  reviewed_.clear();
  notice_ = ui::Problem();
  // People created meanwhile are offered too.
  LoadNames();
  Render();
}

void Card::Edit() {
  if (opts_.OnEdit) opts_.OnEdit();
}

void Card::Cancel() {
  if (opts_.OnCancel) opts_.OnCancel();
}

void Card::ChangePerson() {
  if (opts_.ForFace || opts_.Person.ID == 0 || !opts_.OnChangePerson) return;
  opts_.OnChangePerson();
}

void Card::SetReviewedFaces(std::vector<int64_t> faces) { reviewed_ = std::move(faces); }

void Card::ShowSaveError() { ShowNotice(ui::Tr("person_save_failed")); }

void Card::ShowNotice(const std::string& text) { ui::Say(notice_, text); }

// ---- Values -------------------------------------------------------------------------

std::string Card::ReadDate(std::string_view key) const {
  auto it = inputs_.find(key);
  if (it == inputs_.end()) return "";
  Result<models::PartialDate> date = models::ParsePartialDate(it->second->Text());
  // A date that cannot be read comes back empty, just like an unknown one. Save() therefore parses
  // the entries itself first; without that check a mistyped date would be stored as no date.
  return date.ok() ? date->str() : "";
}

std::string Card::Value(std::string_view key) const {
  if (selected_) {
    const models::PersonInfo& p = *selected_;
    if (key == kFirstName) return p.FirstName.str();
    if (key == kLastName) return p.LastName.str();
    if (key == kPatronymic) return p.Patronymic.str();
    if (key == kMaidenName) return p.MaidenName.str();
    if (key == kSex) return p.Sex;
    if (key == kBorn) return p.Born.str();
    if (key == kDied) return p.Died.str();
    if (key == kBirthplace) return p.Birthplace;
    if (key == kNotes) return p.Notes;
    return "";
  }
  if (key == kSex) return Sex();
  // Text typed for the death date stays in its entry but does not count while the box is unticked.
  if (key == kDied && !deceased_) return "";
  if (key == kBorn || key == kDied) return ReadDate(key);
  auto it = inputs_.find(key);
  return it == inputs_.end() ? "" : std::string(it->second->Text());
}

std::string Card::Sex() const {
  if (selected_) return selected_->Sex;
  if (sex_ && sex_->Selected() >= 0 && sex_->Selected() < static_cast<int>(kSexValues.size())) {
    return std::string(kSexValues[static_cast<size_t>(sex_->Selected())]);
  }
  return "";
}

models::PersonInfo Card::Draft() const {
  // An edit starts from the stored person, so its ID and any field the form lacks survive the
  // save.
  models::PersonInfo p = opts_.ForFace ? models::PersonInfo{} : opts_.Person;
  p.LastName = Value(kLastName);
  p.FirstName = Value(kFirstName);
  p.Patronymic = Value(kPatronymic);
  p.MaidenName = Value(kMaidenName);
  p.Birthplace = Value(kBirthplace);
  p.Notes = Value(kNotes);
  p.Sex = Sex();
  p.Born = models::PartialDate(ReadDate(kBorn));
  p.Deceased = deceased_;
  p.Died = models::PartialDate(deceased_ ? ReadDate(kDied) : "");
  return p;
}

// ---- Saving -------------------------------------------------------------------------

void Card::Save() {
  if (Profile()) return;
  notice_ = ui::Problem();
  // The person exists already, so nothing is written: the ID and the reviewed faces go to the
  // owner. The handler may destroy the card, hence the return directly after it, here and below.
  if (opts_.ForFace && selected_) {
    if (opts_.OnPick) opts_.OnPick(selected_->ID, reviewed_);
    return;
  }
  if (!HasName()) {
    ShowOutcome(consts::SaveNameRequired);
    return;
  }
  // Dates are refused here, before anything is written; an empty entry is
  // an unknown date. The death date counts only while the box is ticked.
  for (const auto& [key, outcome] : {std::pair{kBorn, consts::SaveBornInvalid}, {kDied, consts::SaveDiedInvalid}}) {
    if (key == kDied && !deceased_) continue;
    if (!models::ParsePartialDate(EntryOf(key).Text()).ok()) {
      ShowOutcome(outcome);
      return;
    }
  }
  models::PersonInfo person = Draft();
  if (opts_.ForFace) {
    // A refusal comes as an outcome and is shown at its field; a failed write comes as an error,
    // is logged and gets the general notice.
    Result<usecases::PersonCreated> made = presenter_->Create(Context(), person);
    if (!made.ok()) {
      log_->Error("create person", {{"err", made.error()}});
      ShowSaveError();
      return;
    }
    if (made->Outcome != consts::SaveOK) {
      ShowOutcome(made->Outcome);
      return;
    }
    person.ID = made->ID;
    // Selected before the pick, so a failing assignment leaves the card on
    // the new person rather than offering to create them twice.
    SelectPerson(true, person);
    if (opts_.OnPick) opts_.OnPick(person.ID, reviewed_);
    return;
  }
  Result<consts::SaveOutcome> saved = presenter_->Save(Context(), person);
  // An error is never a saved person, whatever the outcome would have been.
  if (!saved.ok()) {
    log_->Error("save person", {{"person", person.ID}, {"err", saved.error()}});
    ShowSaveError();
    return;
  }
  if (*saved != consts::SaveOK) {
    ShowOutcome(*saved);
    return;
  }
  if (opts_.OnSaved) opts_.OnSaved();
}

// Clears the messages of the previous attempt, then reports this one. Died before born, for
// example, matches the last row: the text goes to the kDied line and Reveal() opens the details
// that hold it.
void Card::ShowOutcome(int outcome) {
  for (auto& [key, line] : errors_) {
    if (key == kNameLine) {
      line.text.clear();
    } else {
      line = ui::Problem();
    }
  }
  notice_ = ui::Problem();
  for (const OutcomePlace& place : kOutcomePlaces) {
    if (place.outcome != outcome) continue;
    auto it = errors_.find(place.field);
    if (it != errors_.end()) ui::Say(it->second, ui::Tr(place.message));
    Reveal(place.field);
    return;
  }
}

// Leaves orders for the next drawing: the dates sit in the collapsible section, so it must open
// before its field can be scrolled to. The name line has no entry of its own, so the focus goes to
// the first name.
void Card::Reveal(std::string_view key) {
  if (key == kBorn || key == kDied) open_details_ = true;
  scroll_to_ = std::string(key);
  const std::string_view entry_key = key == kNameLine ? kFirstName : key;
  auto it = inputs_.find(entry_key);
  if (it == inputs_.end()) return;
  it->second->RequestFocus();
  focus_ = std::string(entry_key);
}

// ---- Test and dialog access -----------------------------------------------------------

ui::Entry& Card::EntryOf(std::string_view key) const {
  auto it = inputs_.find(key);
  // The key must belong to the current form; with a person selected there are no entries. Input()
  // returns null for such a key.
  assert(it != inputs_.end());
  return *it->second;
}

ui::Entry* Card::Input(std::string_view key) const {
  auto it = inputs_.find(key);
  return it == inputs_.end() ? nullptr : it->second.get();
}

std::string Card::ErrorText(std::string_view key) const {
  if (key == kSaveLine) return notice_.visible ? notice_.text : "";
  auto it = errors_.find(key);
  return it == errors_.end() || !it->second.visible ? "" : it->second.text;
}

bool Card::ErrorShown(std::string_view key) const {
  if (key == kSaveLine) return notice_.visible;
  // The name line is visible from the start with an empty text, so this is true for it before any
  // error; ErrorText() tells the two apart.
  auto it = errors_.find(key);
  return it != errors_.end() && it->second.visible;
}

const models::People& Card::Offered(std::string_view key) const {
  static const models::People kNone;
  auto it = offered_.find(key);
  return it == offered_.end() ? kNone : it->second;
}

void Card::TapOffer(std::string_view key, size_t index) {
  const models::People& list = Offered(key);
  // The tap runs after the frame, and typing in the same frame may have shortened the list since
  // it was drawn.
  if (index >= list.size()) return;
  const models::PersonInfo person = list[index];
  SelectPerson(false, person);
}

void Card::ChooseSex(int index) {
  if (!sex_) return;
  sex_->Set(index);
  sex_touched_ = true;
}

void Card::SetDeceased(bool on) {
  deceased_ = on;
  // An ignored date needs no error. The entry keeps its text, so ticking the box again brings the
  // date back.
  if (!on) {
    auto it = errors_.find(kDied);
    if (it != errors_.end()) it->second = ui::Problem();
  }
}

std::string Card::SaveText() const {
  if (!opts_.ForFace) return ui::Tr("save");
  return ui::Tr(selected_ ? "assign_person" : "add_person");
}

bool Card::ReviewShown() const { return opts_.ForFace && opts_.Similar > 0 && !Profile() && opts_.OnReview; }

std::string Card::ReviewText() const {
  // With 5 similar faces and 3 of them selected the button counts 3; with none selected it goes
  // back to the 5 on offer.
  if (!reviewed_.empty()) {
    return ui::Tr("similar_review_selected", {{"Count", static_cast<int64_t>(reviewed_.size())}});
  }
  return i18n::Plural("review_similar_faces", opts_.Similar, {{"Count", opts_.Similar}});
}

// ---- Drawing ------------------------------------------------------------------------------

void Card::Draw() {
  ImGui::PushID(form_id_);
  ImGui::BeginGroup();
  if (selected_) {
    DrawSummary();
  } else {
    DrawForm();
  }
  ui::Gap(0, 24);
  DrawFooter();
  ImGui::EndGroup();
  ImGui::PopID();
  // Taps rebuild the form the entries belong to: they wait until the frame
  // is drawn. A tap may end with the card destroyed, so only one runs and
  // nothing of the card is touched after it.
  if (deferred_.empty()) return;
  // The last tap queued wins. The footer queues last, so Cancel beats an Enter pressed in the same
  // frame. The tap is moved out first, so the function being run does not live in the card it may
  // destroy.
  std::function<void()> tap = std::move(deferred_.back());
  deferred_.clear();
  tap();
}

void Card::DrawCaption(std::string_view key) { CardCaption(key); }

void Card::DrawTile() { entities::face::DrawFaceTile(&crop_, entities::face::kFaceTile); }

void Card::DrawError(std::string_view key) {
  auto it = errors_.find(key);
  if (it != errors_.end()) ui::DrawProblem(it->second);
}

void Card::DrawField(std::string_view key, bool offers) {
  // Scrolls once and forgets the request; otherwise the view would snap back in every frame.
  if (scroll_to_ == key) {
    ImGui::SetScrollHereY(0.0f);
    scroll_to_.clear();
  }
  const float width = ui::AvailableWidth();
  ImGui::BeginGroup();
  ui::Col(kFieldGap, {[&] { DrawCaption(key); }, [&] { EntryOf(key).Draw(width); },
                      [&] {
                        if (offers) DrawOffers(key);
                      },
                      [&] { DrawError(key); }});
  ImGui::EndGroup();
}

void Card::DrawOffers(std::string_view key) {
  const models::People list = Offered(key);
  for (size_t i = 0; i < list.size(); ++i) {
    const models::PersonInfo& p = list[i];
    auto count = photos_.find(p.ID);
    const std::string text = entities::person::FullName(p) + "  ·  " +
                             entities::person::PersonPhotos(count == photos_.end() ? 0 : count->second);
    ImGui::PushID(static_cast<int>(i));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = ui::AvailableWidth();
    const ImVec2 ts = ui::MeasureText(text, ui::ThemeSize("text"), false);
    const ImVec2 size(w, ts.y + 16);
    if (ImGui::InvisibleButton("offer", size)) {
      const std::string k(key);
      deferred_.push_back([this, k, i] { TapOffer(k, i); });
    }
    if (ImGui::IsItemHovered()) {
      ui::DrawRect(ImGui::GetWindowDrawList(), at, ImVec2(at.x + size.x, at.y + size.y), ui::ColorRaised, 4);
    }
    ui::DrawText(ImGui::GetWindowDrawList(), ImVec2(at.x + 12, at.y + 8), ui::Fit(text, ui::ThemeSize("text"), false,
                 std::max(w - 24, 1.0f)), ui::ColorText, false, ui::ThemeSize("text"));
    ImGui::PopID();
  }
}

void Card::DrawTop() {
  ui::Row(16, {[&] { DrawTile(); }, [&] {
                 ImGui::BeginGroup();
                 std::vector<ui::Body> lines;
                 const entities::face::FaceScene* scene = opts_.Face.Scene.get();
                 if (opts_.ForFace && scene != nullptr) {
                   lines.push_back([scene] {
                     ui::Text(ui::Fit(scene->Filename, 13, false, kTextWidth), ui::ColorText, false, 13);
                   });
                   lines.push_back([scene] {
                     ui::Text(ui::Fit(scene->Path, 12, false, kTextWidth), ui::ColorTextFaint, false, 12);
                   });
                 }
                 if (opts_.ForFace && opts_.Guess.ID != 0) {
                   const std::string guess =
                       ui::Tr("looks_like", {{"Name", entities::person::FullName(opts_.Guess)},
                                             {"Distance", lib::Decimal(2, opts_.GuessDistance)}});
                   lines.push_back([guess] { ui::Text(ui::Fit(guess, 13, false, kTextWidth), ui::ColorAccent, false, 13); });
                 }
                 ui::Col(4, lines);
                 ImGui::EndGroup();
               }});
}

void Card::DrawForm() {
  // Two halves with a gap of 12: a width of 600 gives 294 each. The floor of 270 wins at 500,
  // where the halves would be 244.
  const float half = std::max((ui::AvailableWidth() - 12) / 2, 270.0f);
  const bool offers = opts_.ForFace;
  std::vector<ui::Body> items;
  items.push_back([&] { DrawTop(); });
  // The name pair: the two fields side by side, each half the width, under
  // the name error line.
  items.push_back([&, half, offers] {
    if (scroll_to_ == kNameLine) {
      ImGui::SetScrollHereY(0.0f);
      scroll_to_.clear();
    }
    DrawError(kNameLine);
    const ImVec2 start = ImGui::GetCursorScreenPos();
    ImGui::BeginGroup();
    ImGui::PushItemWidth(half);
    ImGui::BeginGroup();
    ui::Col(kFieldGap, {[&] { DrawCaption(kFirstName); }, [&] { EntryOf(kFirstName).Draw(half); },
                        [&] {
                          if (offers) DrawOffers(kFirstName);
                        },
                        [&] { DrawError(kFirstName); }});
    ImGui::EndGroup();
    const float left_bottom = ImGui::GetItemRectMax().y;
    ImGui::SetCursorScreenPos(ImVec2(start.x + half + 12, start.y));
    ImGui::BeginGroup();
    ui::Col(kFieldGap, {[&] { DrawCaption(kLastName); }, [&] { EntryOf(kLastName).Draw(half); },
                        [&] {
                          if (offers) DrawOffers(kLastName);
                        },
                        [&] { DrawError(kLastName); }});
    ImGui::EndGroup();
    const float right_bottom = ImGui::GetItemRectMax().y;
    ImGui::PopItemWidth();
    // Offers and errors can make one column taller, so the next field starts under the lower edge
    // of both. The empty item makes the group include the moved cursor.
    ImGui::SetCursorScreenPos(ImVec2(start.x, std::max(left_bottom, right_bottom)));
    ImGui::Dummy(ImVec2(0, 0));
    ImGui::EndGroup();
  });
  items.push_back([&] { DrawField(kPatronymic, false); });
  items.push_back([&] { DrawField(kNotes, false); });
  items.push_back([&] {
    // The request is used up here. Forcing the section open in each frame would keep the user from
    // closing it.
    if (open_details_) {
      ImGui::SetNextItemOpen(true);
      open_details_ = false;
    }
    details_open_ = ImGui::CollapsingHeader(ui::Tr("person_additional_details").c_str());
    // A closed section skips the drawing alone; its entries live on in inputs_ and are still
    // saved.
    if (!details_open_) return;
    std::vector<ui::Body> details;
    details.push_back([&] {
      ui::Col(kFieldGap, {[&] { DrawCaption(kSex); }, [&] { sex_->Draw(); }});
    });
    if (MaidenShown()) details.push_back([&] { DrawField(kMaidenName, false); });
    details.push_back([&] {
      ui::Col(8, {[&] { DrawField(kBorn, false); }, [] {
                    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(ui::ColorTextFaint.U32()));
                    ui::Paragraph(ui::Tr("partial_date_hint"));
                    ImGui::PopStyleColor();
                  }});
    });
    details.push_back([&] { DrawField(kBirthplace, false); });
    details.push_back([&] {
      // ImGui changes a copy, so the new state goes through SetDeceased(), which also clears the
      // date's error.
      bool ticked = deceased_;
      if (ImGui::Checkbox(ui::Tr("person_deceased").c_str(), &ticked)) SetDeceased(ticked);
      if (deceased_) {
        ui::Gap(0, 8);
        DrawField(kDied, false);
      }
    });
    ui::Col(kBodyGap, details);
  });
  if (ReviewShown()) items.push_back([&] { DrawReview(); });
  ui::Col(kBodyGap, items);
}

void Card::DrawReview() {
  const ui::Resource* icon = ui::CurrentTheme().Icon("search").source;
  ui::Surface(
      [&] {
        ui::Pad(4, 4, 8, 8, [&] {
          if (icon != nullptr && ui::Button(ReviewText(), *icon, ui::Importance::Low, !review_enabled_)) {
            deferred_.push_back([this] {
              if (review_enabled_ && opts_.OnReview) opts_.OnReview();
            });
          }
        });
      },
      ui::ColorRaised, 10, ui::ColorBorder);
}

void Card::DrawSummary() {
  const models::PersonInfo& p = *selected_;
  std::vector<ui::Body> items;
  items.push_back([&] {
    ui::Row(16, {[&] { DrawTile(); }, [&] {
                   ui::Gap(0, 8);
                   ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(ui::ColorText.U32()));
                   ui::ModalHeading(p.FullName());
                   ImGui::PopStyleColor();
                 }});
  });
  if (std::optional<ui::Body> facts = PersonFacts(p)) {
    items.push_back([] { ui::Line(ui::Orientation::Horizontal); });
    items.push_back(*facts);
  }
  if (ReviewShown()) items.push_back([&] { DrawReview(); });
  ui::Col(kBodyGap, items);
}

void Card::DrawFooter() {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(12, 0));
  ui::DrawProblem(notice_);
  if (notice_.visible) ui::Gap(0, 24);
  const float width = ui::AvailableWidth();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  // Holds the tap until the footer is complete, so that it is queued after those of the form and
  // Draw() picks it.
  std::function<void()> tapped;
  if (Profile()) {
    std::vector<std::pair<std::string, ui::Importance>> right;
    if (opts_.OnEdit) right.emplace_back(ui::Tr("person_edit_action"), ui::Importance::Medium);
    right.emplace_back(ui::Tr("close"), ui::Importance::High);
    float total = 0;
    // Each button counts as its text plus 32 and a gap of 12: texts of 40 and 50 make 84 + 94 =
    // 178, so in a width of 600 the row starts at 422. A row too wide starts at the left edge.
    for (const auto& [text, imp] : right) total += ui::MeasureText(text, ui::ThemeSize("text"), false).x + 32 + 12;
    ImGui::SetCursorScreenPos(ImVec2(start.x + std::max(width - total, 0.0f), start.y));
    for (size_t i = 0; i < right.size(); ++i) {
      if (i > 0) ImGui::SameLine();
      if (ui::Button(right[i].first, right[i].second)) {
        tapped = i + 1 == right.size() ? std::function<void()>([this] { Cancel(); })
                                       : std::function<void()>([this] { Edit(); });
      }
    }
  } else {
    if (selected_) {
      if (ui::Button(ui::Tr("person_change_action"))) tapped = [this] { Unselect(); };
    } else if (!opts_.ForFace && opts_.Person.ID != 0 && opts_.OnChangePerson) {
      if (ui::Button(ui::Tr("person_change_on_photo_action"))) tapped = [this] { ChangePerson(); };
    }
    const std::string cancel = ui::Tr("cancel"), save = SaveText();
    const float total = ui::MeasureText(cancel, ui::ThemeSize("text"), false).x +
                        ui::MeasureText(save, ui::ThemeSize("text"), false).x + 2 * 32 + 24;
    // A button drawn on the left has moved the cursor to the next line; this returns it to the
    // same row.
    ImGui::SetCursorScreenPos(ImVec2(start.x + std::max(width - total, 0.0f), start.y));
    if (ui::Button(cancel)) tapped = [this] { Cancel(); };
    ImGui::SameLine();
    if (ui::Button(save, ui::Importance::High)) tapped = [this] { Save(); };
  }
  ImGui::PopStyleVar();
  if (tapped) deferred_.push_back(std::move(tapped));
}

// ---- Facts ----------------------------------------------------------------------------------

std::optional<ui::Body> PersonFacts(const models::PersonInfo& person) {
  std::vector<std::pair<std::string, std::string>> facts;  // caption key, value
  const std::string sex = person.Sex == models::kSexFemale ? ui::Tr("sex_female")
                          : person.Sex == models::kSexMale ? ui::Tr("sex_male")
                                                           : "";
  for (const auto& [key, value] : std::initializer_list<std::pair<std::string_view, std::string>>{
           {kMaidenName, person.MaidenName.str()},
           {kSex, sex},
           {kBorn, person.Born.Format()},
           {kDied, person.Died.Format()},
           {kBirthplace, person.Birthplace},
           {kNotes, person.Notes}}) {
    std::string trimmed = Trimmed(value);
    if (!trimmed.empty()) facts.emplace_back(std::string(key), std::move(trimmed));
  }
  // A known death date says it already, so the separate line is for a missing one.
  const bool deceased_line = person.Deceased && person.Died.empty();
  if (facts.empty() && !deceased_line) return std::nullopt;
  // Owns copies of the facts, since it may be drawn after the person is gone. The inner bodies
  // refer to those copies, which last through the call.
  return ui::Body([facts, deceased_line] {
    std::vector<ui::Body> lines;
    if (deceased_line) lines.push_back([] { ui::Paragraph(ui::Tr("person_deceased")); });
    for (const auto& [key, value] : facts) {
      lines.push_back([&key, &value] { ui::Col(kFieldGap, {[&] { CardCaption(key); }, [&] { ui::Paragraph(value); }}); });
    }
    ui::Col(kBodyGap, lines);
  });
}

}  // namespace hollvane::features::person_card
