// Card: the one form in which a person is created, edited, viewed or chosen
// for a face.
//
// Two faces of it: the name form (name parts, notes, and folded away under
// "Additional details" sex, maiden name, dates, birthplace and the deceased
// flag) and, once a person is selected, the person summary. A face card
// offers existing people while a first or last name is typed; tapping an
// offer selects that person, saving creates the typed person and selects
// it; a selected person is "picked" (OnPick), and the dialog does the
// naming. A face card opened with ViewPerson is a view-only profile. A card
// not for a face edits Options::Person.
//
// The card never closes itself: every end goes through a callback. Dates
// are checked before anything is written; the presenter's outcomes are
// shown under their fields; a failed write keeps everything typed and shows
// the save-failed notice, and is never taken for a saved person.
//
// UI thread only, including the presenter's reads and writes. Callbacks run
// synchronously from the tap or key that caused them and may destroy the
// card only as the last thing they do.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/adapters/log/logger_adapter.h"
#include "core/data/consts/people_outcomes.h"
#include "core/data/models/person.h"
#include "services/desktop/entities/face/face_tile.h"
#include "services/desktop/entities/face/model/face_view_data.h"
#include "services/desktop/features/person_card/model/person_card_presenter.h"
#include "services/desktop/shared/ui/entry.h"
#include "services/desktop/shared/ui/layout.h"
#include "services/desktop/shared/ui/segmented.h"

namespace hollvane::features::person_card {

struct Options {
  models::PersonInfo Person;  // to edit; for a face card the person selected at first (ID 0: none)
  bool ForFace = false;
  bool ViewPerson = false;  // with a selected person: a view-only profile
  models::PersonInfo Guess;  // the person suggested for the face (ID 0: none)
  double GuessDistance = 0;
  int Similar = 0;  // unnamed faces that look like the face
  entities::face::FaceViewData Face;
  int CropPixels = 0;  // 84 when 0 or less
  entities::face::FaceCrops Crops;  // without them the tile is the placeholder
  std::function<void(int64_t person_id, std::vector<int64_t> reviewed)> OnPick;
  std::function<void()> OnReview, OnSaved, OnCancel, OnEdit, OnChangePerson;
};

// Field keys; each is also the translation key of its caption.
inline constexpr std::string_view kFirstName = "first_name";
inline constexpr std::string_view kLastName = "last_name";
inline constexpr std::string_view kPatronymic = "patronymic";
inline constexpr std::string_view kMaidenName = "maiden_name";
inline constexpr std::string_view kSex = "sex";
inline constexpr std::string_view kBorn = "born";
inline constexpr std::string_view kDied = "died";
inline constexpr std::string_view kBirthplace = "birthplace";
inline constexpr std::string_view kNotes = "notes";
// Error places only: above the name fields, and the card's notice.
inline constexpr std::string_view kNameLine = "name";
inline constexpr std::string_view kSaveLine = "save";

class Card {
 public:
  Card(std::shared_ptr<PersonCardPresenter> presenter, std::shared_ptr<adapters::ILoggerAdapter> log, Options opts);
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;

  // Validates, then creates, updates or picks. Enter in a one-line entry runs it.
  void Save();
  // From a selected person back to the name form; nothing in a profile.
  void Unselect();
  void Edit();
  void Cancel();
  // Only on an edit card of a stored person with OnChangePerson.
  void ChangePerson();
  void SetReviewedFaces(std::vector<int64_t> faces);
  std::vector<int64_t> ReviewedFaces() const { return reviewed_; }
  void ShowSaveError();
  // The notice line with any text (the save-failed notice is one).
  void ShowNotice(const std::string& text);

  // The field's value: typed text (dates in stored form, "" when not a
  // date; the death date "" while the deceased box is off), or the
  // selected person's.
  std::string Value(std::string_view key) const;
  std::string Sex() const;
  bool Profile() const { return opts_.ViewPerson && selected_.has_value(); }
  const std::optional<models::PersonInfo>& Selected() const { return selected_; }

  // Draws the card at the cursor, as wide as the space left.
  void Draw();

  // What the card shows, for the dialogs and the tests.
  ui::Entry* Input(std::string_view key) const;
  // The error line's text; "" when hidden or empty.
  std::string ErrorText(std::string_view key) const;
  bool ErrorShown(std::string_view key) const;
  const models::People& Offered(std::string_view key) const;
  void TapOffer(std::string_view key, size_t index);
  // Taps a segment of the sex control: 0 female, 1 male, 2 not specified.
  void ChooseSex(int index);
  int SexSegment() const { return sex_ ? sex_->Selected() : -1; }
  void SetDeceased(bool on);
  bool Deceased() const { return deceased_; }
  bool DetailsOpen() const { return details_open_; }
  bool MaidenShown() const { return !selected_ && Sex() != models::kSexMale; }
  bool DiedShown() const { return !selected_ && deceased_; }
  std::string SaveText() const;
  bool ReviewShown() const;
  std::string ReviewText() const;
  bool ReviewEnabled() const { return review_enabled_; }
  void SetReviewEnabled(bool on) { review_enabled_ = on; }
  bool NoticeShown() const { return notice_.visible; }
  void HideNotice() { notice_ = ui::Problem(); }
  std::string_view Focused() const { return focus_; }
  const Options& Opts() const { return opts_; }

 private:
  void LoadNames();
  void Render();
  void AddEntry(std::string_view key, const std::string& value, bool date);
  void SearchChanged(std::string_view key);
  void FirstNameChanged();
  void HintSex();
  void ClearNameError();
  bool HasName() const;
  void SelectPerson(bool keep_reviewed, const models::PersonInfo& person);
  void ShowOutcome(int outcome);
  void Reveal(std::string_view key);
  models::PersonInfo Draft() const;
  std::string ReadDate(std::string_view key) const;
  // The entry of a field of the name form; the form must be shown.
  ui::Entry& EntryOf(std::string_view key) const;

  void DrawForm();
  void DrawSummary();
  void DrawTop();
  void DrawTile();
  void DrawField(std::string_view key, bool offers);
  void DrawCaption(std::string_view key);
  void DrawError(std::string_view key);
  void DrawOffers(std::string_view key);
  void DrawReview();
  void DrawFooter();

  std::shared_ptr<PersonCardPresenter> presenter_;
  std::shared_ptr<adapters::ILoggerAdapter> log_;
  Options opts_;
  entities::face::CropTexture crop_;  // the face's crop, read once
  std::optional<models::PersonInfo> selected_;
  bool sex_touched_ = false;
  std::map<std::string, std::shared_ptr<ui::Entry>, std::less<>> inputs_;
  std::map<std::string, ui::ProblemLabel, std::less<>> errors_;
  std::map<std::string, models::People, std::less<>> offered_;  // first and last name of a face card
  NameLookup lookup_;
  std::map<int64_t, int> photos_;
  bool deceased_ = false;
  std::unique_ptr<ui::Segmented> sex_;
  bool details_open_ = false;
  bool open_details_ = false;  // open the accordion at the next draw
  std::string scroll_to_;      // the field to scroll into view at the next draw
  std::string focus_;          // the entry last given focus
  std::vector<int64_t> reviewed_;
  bool review_enabled_ = true;
  ui::ProblemLabel notice_;
  std::vector<std::function<void()>> deferred_;  // taps, run once the frame is drawn
  // The toolkit ids of this form's widgets: new for every form built, so a
  // form's entries never inherit the edit state of an earlier one that
  // happened to live at the same address.
  int form_id_ = 0;
};

std::unique_ptr<Card> NewCard(std::shared_ptr<PersonCardPresenter> presenter,
                              std::shared_ptr<adapters::ILoggerAdapter> log, Options opts);

// The person's facts for the summary and the people page: a deceased line
// when there is no date of death, then maiden name, sex, dates, birthplace
// and notes, each only when not blank; nothing when none is written.
std::optional<ui::Body> PersonFacts(const models::PersonInfo& person);

}  // namespace hollvane::features::person_card
