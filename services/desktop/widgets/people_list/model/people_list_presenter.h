// PeopleListPresenter: the people of the archive as the people list shows
// them: sorted and searchable by name, with photo counts, a "no photos"
// filter and the selected person.
//
// Thread safety: every method may be called from any thread; a mutex
// guards all state. Reload does not hold it during its two database reads,
// and only the last reload started applies its result, whatever order the
// reads finish in.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/data/models/people_index.h"
#include "core/data/models/person.h"
#include "core/data/repositories/face_repository.h"
#include "core/data/repositories/person_repository.h"
#include "core/lib/context.h"
#include "core/lib/error.h"

namespace hollvane::widgets::people_list {

struct PersonRow {
  models::PersonInfo Person;
  int Photos = 0;  // distinct photos with a face of the person
};

// Why the list has no rows.
enum class Empty : int {
  kNone = 0,         // rows shown, or not loaded yet
  kNoPeople = 1,     // nobody is named yet
  kNoMatch = 2,      // the query matches nobody
  kAllHavePhotos = 3 // blank query, the "no photos" filter leaves nobody
};

struct PeopleListView {
  std::vector<PersonRow> Rows;  // index order, after search and filter
  int Total = 0;                // people loaded, before search and filter
  bool Loaded = false;
  bool Failed = false;
  people_list::Empty Empty = Empty::kNone;
  int64_t Selected = 0;         // 0 for none
};

class PeopleListPresenter {
 public:
  PeopleListPresenter(std::shared_ptr<repositories::IPersonRepository> people,
                      std::shared_ptr<repositories::IFaceRepository> faces);

  // Reads every person and the photo counts and makes them current unless
  // a newer reload started meanwhile (then it changes nothing and returns
  // no error). A failed read keeps what was loaded before.
  [[nodiscard]] Error Reload(const Context& ctx);
  // Both keep the selection only while its person is among the rows.
  void SetQuery(std::string query);
  void SetWithoutPhotos(bool on);
  // Unchecked; 0 clears.
  void Select(int64_t person_id);
  PeopleListView View() const;

 private:
  std::vector<PersonRow> RowsLocked() const;
  void KeepSelectionLocked();

  // Constant after construction.
  std::shared_ptr<repositories::IPersonRepository> people_;
  std::shared_ptr<repositories::IFaceRepository> faces_;

  mutable std::mutex mu_;
  uint64_t reads_ = 0;               // guarded by mu_
  bool loaded_ = false;              // guarded by mu_
  bool failed_ = false;              // guarded by mu_
  models::PeopleIndex index_;        // guarded by mu_
  std::map<int64_t, int> counts_;    // guarded by mu_
  std::string query_;                // guarded by mu_
  bool without_photos_ = false;      // guarded by mu_
  int64_t selected_ = 0;             // guarded by mu_
};

std::shared_ptr<PeopleListPresenter> NewPeopleListPresenter(std::shared_ptr<repositories::IPersonRepository> people,
                                                            std::shared_ptr<repositories::IFaceRepository> faces);

}  // namespace hollvane::widgets::people_list
