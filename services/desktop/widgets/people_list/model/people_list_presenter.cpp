/*
 * Joins people from one repository with photo counts from another into rows that are rebuilt
 * whenever they are needed, not stored. Reload replaces both inputs together, while the setters
 * change only query, filter or selection. View and KeepSelectionLocked both go through RowsLocked,
 * so the selection is judged by the same rows that are shown; the Locked methods expect mu_ to be
 * held.
 */
#include "services/desktop/widgets/people_list/model/people_list_presenter.h"

#include "core/data/models/unicode.h"

namespace hollvane::widgets::people_list {

PeopleListPresenter::PeopleListPresenter(std::shared_ptr<repositories::IPersonRepository> people,
                                         std::shared_ptr<repositories::IFaceRepository> faces)
    : people_(std::move(people)), faces_(std::move(faces)) {}

Error PeopleListPresenter::Reload(const Context& ctx) {
  uint64_t mine = 0;
  {
    std::lock_guard lock(mu_);
    // If a second reload starts during the first one's reads, reads_ is 2 while the first holds 1,
    // so the first drops its result.
    mine = ++reads_;
  }
  Result<models::People> people = people_->All(ctx);
  // Starts as an empty success, so after a failed people read the counts are neither read nor
  // reported as an error.
  Result<std::map<int64_t, int>> counts = std::map<int64_t, int>{};
  if (people.ok()) counts = faces_->PhotoCounts(ctx);
  std::lock_guard lock(mu_);
  // A newer reload owns the list now; its outcome, not this one, is shown.
  if (reads_ != mine) return Error();
  Error err = !people.ok() ? people.error() : !counts.ok() ? counts.error() : Error();
  if (err) {
    failed_ = true;
    return err;
  }
  loaded_ = true;
  failed_ = false;
  index_ = models::NewPeopleIndex(std::move(people).value());
  counts_ = std::move(counts).value();
  // Must follow both assignments, since it rebuilds the rows from the new people and counts.
  KeepSelectionLocked();
  return Error();
}

void PeopleListPresenter::SetQuery(std::string query) {
  std::lock_guard lock(mu_);
  query_ = std::move(query);
  KeepSelectionLocked();
}

void PeopleListPresenter::SetWithoutPhotos(bool on) {
  std::lock_guard lock(mu_);
  without_photos_ = on;
  KeepSelectionLocked();
}

void PeopleListPresenter::Select(int64_t person_id) {
  std::lock_guard lock(mu_);
  selected_ = person_id;
}

PeopleListView PeopleListPresenter::View() const {
  std::lock_guard lock(mu_);
  PeopleListView view;
  view.Rows = RowsLocked();
  view.Total = static_cast<int>(index_.people().size());
  view.Loaded = loaded_;
  view.Failed = failed_;
  view.Selected = selected_;
  if (loaded_ && view.Rows.empty()) {
    // Checked first, so an empty archive reports kNoPeople even with a query set.
    if (view.Total == 0) {
      view.Empty = Empty::kNoPeople;
    } else if (!models::TrimSpace(query_).empty()) {
      view.Empty = Empty::kNoMatch;
    } else {
      view.Empty = Empty::kAllHavePhotos;
    }
  }
  return view;
}

std::vector<PersonRow> PeopleListPresenter::RowsLocked() const {
  std::vector<PersonRow> rows;
  for (models::PersonInfo& person : index_.Search(query_)) {
    auto it = counts_.find(person.ID);
    // A person without an entry has 0 photos and so passes the filter.
    const int photos = it == counts_.end() ? 0 : it->second;
    if (without_photos_ && photos > 0) continue;
    rows.push_back(PersonRow{std::move(person), photos});
  }
  return rows;
}

void PeopleListPresenter::KeepSelectionLocked() {
  if (selected_ == 0) return;
  for (const PersonRow& row : RowsLocked()) {
    if (row.Person.ID == selected_) return;
  }
  selected_ = 0;
}

std::shared_ptr<PeopleListPresenter> NewPeopleListPresenter(std::shared_ptr<repositories::IPersonRepository> people,
                                                            std::shared_ptr<repositories::IFaceRepository> faces) {
  return std::make_shared<PeopleListPresenter>(std::move(people), std::move(faces));
}

}  // namespace hollvane::widgets::people_list
