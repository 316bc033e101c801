// The person card's presenter over the app's real container and a migrated
// library database in a temp folder, with plain-SQL rows for albums,
// photos, people and faces. Header only; for the screens' test binaries.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "services/desktop/features/person_card/model/person_card_presenter.h"
#include "testing/app_container.h"
#include "testing/db_fixtures.h"
#include "testing/people_fixtures.h"
#include "testing/temp_dir.h"

namespace hollvane::testing {

// A person record with only a first name (and an identifier), not stored.
inline models::PersonInfo FirstNamed(const std::string& first, int64_t id = 0) {
  models::PersonInfo p;
  p.ID = id;
  p.FirstName = first;
  return p;
}

struct PersonCardLibrary {
  PersonCardLibrary() : app(NewMigratedContainer(dir.path() / "library.db", log)), rows(app.db) {
    app::Container& c = *app.container;
    presenter = features::person_card::NewPersonCardPresenter(
        c.BuildPersonRepository(), c.BuildFaceRepository(), c.BuildPhotoRepository(), c.BuildPersonSuggestUseCase(),
        c.BuildFaceAssignUseCase(), c.BuildPersonCreateUseCase(), c.BuildPersonUpdateUseCase());
  }
  ~PersonCardLibrary() {
    presenter.reset();
    app.container.reset();
  }
  PersonCardLibrary(const PersonCardLibrary&) = delete;
  PersonCardLibrary& operator=(const PersonCardLibrary&) = delete;

  // A person with the sex ("f", "m" or "") and maiden name set.
  int64_t Person(const std::string& last, const std::string& first, const std::string& sex = "",
                 const std::string& maiden = "", const std::string& born = "") {
    const int64_t id = rows.Person(last, first, born);
    rows.Exec("UPDATE people SET sex = ?, maiden_name = ? WHERE id = ?", {sex, maiden, id});
    return id;
  }
  models::FaceInfo Face(int64_t face_id) {
    Result<models::FaceInfo> face = app.container->BuildFaceRepository()->ByID(Context(), face_id);
    EXPECT_TRUE(face.ok());
    return face.ok() ? *face : models::FaceInfo{};
  }
  std::optional<int64_t> PersonOf(int64_t face_id) { return Face(face_id).PersonID; }

  TempDir dir;
  DbTestLog log;
  MigratedContainer app;
  PeopleRows rows;
  std::shared_ptr<features::person_card::PersonCardPresenter> presenter;
};

}  // namespace hollvane::testing
