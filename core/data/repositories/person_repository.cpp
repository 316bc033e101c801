/*
 * Maps people between database rows and PersonInfo values. The reads that return people share one
 * column list and one scan function, while the writes store names and dates as plain text and
 * derive the deceased flag on the way in. For a delete that must not lose someone else's change, a
 * caller reads the person and the faces revision first and hands both back to DeleteIfUnchanged.
 */
#include "core/data/repositories/person_repository.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/data/consts/errors.h"
#include "core/data/repositories/timefmt.h"

namespace hollvane::repositories {
namespace {

using adapters::DbValue;
using models::People;
using models::PersonInfo;

// ScanPerson reads these columns by position, so a column added or moved here must be added or
// moved there in the same place.
constexpr const char* kPersonSelect =
    "SELECT id, last_name, first_name, patronymic, maiden_name, sex, born, died, birthplace, notes, created_at,"
    " deceased FROM people";

// Names and dates are scanned as plain strings and then wrapped in their model types. The creation
// time goes through an optional because the column may be NULL.
Result<PersonInfo> ScanPerson(const adapters::QueryAdapter<PersonInfo>::ScanRow& scan) {
  PersonInfo p;
  std::string last, first, patronymic, maiden, born, died;
  std::optional<std::string> created;
  HV_RETURN_IF_ERROR(scan({&p.ID, &last, &first, &patronymic, &maiden, &p.Sex, &born, &died, &p.Birthplace,
                           &p.Notes, &created, &p.Deceased}));
  p.LastName = models::Name(std::move(last));
  p.FirstName = models::Name(std::move(first));
  p.Patronymic = models::Name(std::move(patronymic));
  p.MaidenName = models::Name(std::move(maiden));
  p.Born = models::PartialDate(std::move(born));
  p.Died = models::PartialDate(std::move(died));
  p.CreatedAt = ScanTime(created);
  return p;
}

// The stored deceased flag: a date of death always means deceased.
int64_t DeceasedColumn(const PersonInfo& p) { return p.IsDeceased() ? 1 : 0; }

}  // namespace

// q_ is built from the member db_, as the parameter has been moved from by then. Members are
// initialized in declaration order, so db_ has to be declared before q_.
PersonRepository::PersonRepository(std::shared_ptr<adapters::IDbAdapter> db,
                                   std::shared_ptr<adapters::ITimeAdapter> clock)
    : db_(std::move(db)), q_(db_), clock_(std::move(clock)) {}

// The ID and CreatedAt of p are ignored: the database assigns the id and the clock gives the time.
Result<int64_t> PersonRepository::Add(const Context& ctx, const PersonInfo& p) {
  // The id comes back from the insert itself: looking it up by creation
  // time would pick the wrong row when two people are added in one second
  // or the clock goes back.
  const DbValue now = FormatTime(clock_->Now());
  int64_t id = 0;
  HV_RETURN_IF_ERROR(db_->Transaction(ctx, [&](adapters::IDbTransaction& tx) {
    return tx.Row(ctx,
                  "INSERT INTO people (last_name, first_name, patronymic, maiden_name, sex, born, died, birthplace,"
                  " notes, created_at, deceased) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id",
                  {p.LastName.str(), p.FirstName.str(), p.Patronymic.str(), p.MaidenName.str(), p.Sex, p.Born.str(),
                   p.Died.str(), p.Birthplace, p.Notes, now, DeceasedColumn(p)},
                  {&id});
  }));
  return id;
}

Result<PersonInfo> PersonRepository::ByID(const Context& ctx, int64_t id) {
  HV_ASSIGN_OR_RETURN(People rows, q_.Rows(ctx, std::string(kPersonSelect) + " WHERE id = ?", {id}, ScanPerson));
  // A query that matches no row is not an error for Rows, so the missing person is turned into
  // ErrNotFound here.
  if (rows.empty()) return consts::ErrNotFound;
  return std::move(rows.front());
}

Result<People> PersonRepository::All(const Context& ctx) {
  return q_.Rows(ctx, std::string(kPersonSelect) + " ORDER BY last_name, first_name", {}, ScanPerson);
}

// Leaves created_at as it was. An id that matches no row changes nothing and is not reported.
Error PersonRepository::Update(const Context& ctx, const PersonInfo& p) {
  return db_->Execute(ctx,
                      "UPDATE people SET last_name = ?, first_name = ?, patronymic = ?, maiden_name = ?, sex = ?,"
                      " born = ?, died = ?, birthplace = ?, notes = ?, deceased = ? WHERE id = ?",
                      {p.LastName.str(), p.FirstName.str(), p.Patronymic.str(), p.MaidenName.str(), p.Sex,
                       p.Born.str(), p.Died.str(), p.Birthplace, p.Notes, DeceasedColumn(p), p.ID});
}

Error PersonRepository::Delete(const Context& ctx, int64_t id) {
  return db_->Execute(ctx, "DELETE FROM people WHERE id = ?", {id});
}

Result<int64_t> PersonRepository::FacesRevision(const Context& ctx, int64_t id) {
  int64_t revision = 0;
  HV_RETURN_IF_ERROR(db_->Row(ctx, "SELECT faces_revision FROM people WHERE id = ?", {id}, {&revision}));
  return revision;
}

// Checks and deletes in one statement, so no other write can fall between the two. If the caller
// read revision 4 and the row now has 5, nothing matches and the result is false; a person already
// gone gives false as well.
Result<bool> PersonRepository::DeleteIfUnchanged(const Context& ctx, const PersonInfo& p, int64_t faces_revision) {
  adapters::QueryAdapter<int64_t> q(db_);
  // The deceased flag is compared as it was read, not through DeceasedColumn: a row with a date of
  // death but a stored 0 would otherwise fail to match its own values.
  HV_ASSIGN_OR_RETURN(
      std::vector<int64_t> deleted,
      q.Rows(ctx,
             "DELETE FROM people WHERE id = ? AND last_name = ? AND first_name = ? AND patronymic = ?"
             " AND maiden_name = ? AND sex = ? AND born = ? AND died = ? AND birthplace = ? AND notes = ?"
             " AND deceased = ? AND faces_revision = ? RETURNING id",
             {p.ID, p.LastName.str(), p.FirstName.str(), p.Patronymic.str(), p.MaidenName.str(), p.Sex,
              p.Born.str(), p.Died.str(), p.Birthplace, p.Notes, p.Deceased ? 1 : 0, faces_revision},
             [](const auto& scan) -> Result<int64_t> {
               int64_t id = 0;
               HV_RETURN_IF_ERROR(scan({&id}));
               return id;
             }));
  // RETURNING yields one id for a deleted row and none when the condition failed, which is how the
  // outcome is known.
  return !deleted.empty();
}

// Loads all people and compares keys in code, so equality is what PersonKey defines and not SQL
// text comparison. Matches keep the order of All, by last and then first name; no match gives an
// empty list, not an error.
Result<People> PersonRepository::FindSame(const Context& ctx, const models::PersonKey& key) {
  HV_ASSIGN_OR_RETURN(People all, All(ctx));
  People same;
  for (PersonInfo& p : all) {
    if (p.Key() == key) same.push_back(std::move(p));
  }
  return same;
}

}  // namespace hollvane::repositories
