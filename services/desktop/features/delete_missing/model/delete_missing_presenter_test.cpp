/*
 * Checks the exact English confirmation text, once with counts alone and once with every optional
 * paragraph present.
 */
#include "services/desktop/features/delete_missing/model/delete_missing_presenter.h"

#include <gtest/gtest.h>

#include "services/desktop/shared/ui/i18n/embedded_translations.h"
#include "testing/ui_texts.h"

namespace hollvane::features::delete_missing {
namespace {

// Takes the last name first, the order in which the expected text shows it: "Ivanova", "Anna"
// becomes "Ivanova Anna".
models::PersonInfo Person(std::string last, std::string first) {
  models::PersonInfo p;
  p.LastName = std::move(last);
  p.FirstName = std::move(first);
  return p;
}

TEST(DeleteMissingDescribe, CountsPeopleAndOrphansInOrder) {
  testing::UseEnglishTexts();
  const std::string records =
      "Only the application's records are deleted: the files of these photos are already gone from the disk.";
  // Describe uses none of the three use cases, so null ones are enough here.
  DeleteMissingPresenter p(nullptr, nullptr, nullptr);

  usecases::MissingPhotosDeletion bare;
  bare.PhotoIDs = {4, 5};
  EXPECT_EQ(p.Describe(bare), "Photos: 2, faces on them: 0.\n\n" + records);

  // Copied from bare, so the photo count stays 2 while faces and names are added.
  usecases::MissingPhotosDeletion named = bare;
  named.Faces = 3;
  named.People = {Person("Ivanova", "Anna"), Person("Petrov", "Oleg")};
  named.LeftWithoutFaces = {Person("Petrov", "Oleg")};
  EXPECT_EQ(p.Describe(named),
            "Photos: 2, faces on them: 3.\n\nNamed: Ivanova Anna, Petrov Oleg.\n\n"
            "These will have no face left: Petrov Oleg. The people themselves stay in the application.\n\n" +
                records);
}

}  // namespace
}  // namespace hollvane::features::delete_missing
