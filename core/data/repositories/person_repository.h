// PersonRepository: the people table, the persons that faces are named after.
//
// Guarantees:
// - Safe from any thread; stateless besides its adapter and clock. Every call
//   is one statement or one transaction, serialised by the adapter's single
//   connection.
// - Writes go through the plain adapter: people are the user's own records,
//   not library files, and meet no library write admission.
// - Texts are stored and read as given: names are not normalised and dates
//   are not parsed here (the people use cases clean them before saving).
// - deceased is stored as 1 whenever the record says Deceased or has a date
//   of death.
// - faces_revision is kept by the schema's triggers; it is read here and
//   used as the guard of DeleteIfUnchanged, never written.
// - Engine and adapter errors are returned unchanged.
#pragma once

#include <cstdint>
#include <memory>

#include "core/data/adapters/db/db_adapter.h"
#include "core/data/adapters/db/query_adapter.h"
#include "core/data/adapters/time_adapter.h"
#include "core/data/models/person.h"
#include "core/lib/context.h"
#include "core/lib/result.h"

namespace hollvane::repositories {

class IPersonRepository {
 public:
  virtual ~IPersonRepository() = default;
  // Inserts the person with created_at = now (its ID and CreatedAt are
  // ignored) and returns the id of the inserted row.
  [[nodiscard]] virtual Result<int64_t> Add(const Context& ctx, const models::PersonInfo& person) = 0;
  // consts::ErrNotFound when there is no such person.
  [[nodiscard]] virtual Result<models::PersonInfo> ByID(const Context& ctx, int64_t id) = 0;
  // Ordered by last name, then first name, byte-wise.
  [[nodiscard]] virtual Result<models::People> All(const Context& ctx) = 0;
  // Every column but created_at and faces_revision; an absent id is no error.
  [[nodiscard]] virtual Error Update(const Context& ctx, const models::PersonInfo& person) = 0;
  // The schema un-names the person's faces and drops their rejections.
  [[nodiscard]] virtual Error Delete(const Context& ctx, int64_t id) = 0;
  // consts::ErrNotFound when there is no such person.
  [[nodiscard]] virtual Result<int64_t> FacesRevision(const Context& ctx, int64_t id) = 0;
  // Deletes the person only while the stored row still equals `person`
  // (every field but CreatedAt, Deceased as given) and `faces_revision`; one
  // statement. False when nothing matched: changed, re-named faces, or gone.
  [[nodiscard]] virtual Result<bool> DeleteIfUnchanged(const Context& ctx, const models::PersonInfo& person,
                                                       int64_t faces_revision) = 0;
  // The people whose Key() equals `key`, in the order of All.
  [[nodiscard]] virtual Result<models::People> FindSame(const Context& ctx, const models::PersonKey& key) = 0;
};

class PersonRepository final : public IPersonRepository {
 public:
  // `db` is the plain adapter.
  PersonRepository(std::shared_ptr<adapters::IDbAdapter> db, std::shared_ptr<adapters::ITimeAdapter> clock);

  Result<int64_t> Add(const Context& ctx, const models::PersonInfo& person) override;
  Result<models::PersonInfo> ByID(const Context& ctx, int64_t id) override;
  Result<models::People> All(const Context& ctx) override;
  Error Update(const Context& ctx, const models::PersonInfo& person) override;
  Error Delete(const Context& ctx, int64_t id) override;
  Result<int64_t> FacesRevision(const Context& ctx, int64_t id) override;
  Result<bool> DeleteIfUnchanged(const Context& ctx, const models::PersonInfo& person,
                                 int64_t faces_revision) override;
  Result<models::People> FindSame(const Context& ctx, const models::PersonKey& key) override;

 private:
  // Constant after construction.
  std::shared_ptr<adapters::IDbAdapter> db_;
  adapters::QueryAdapter<models::PersonInfo> q_;
  std::shared_ptr<adapters::ITimeAdapter> clock_;
};

}  // namespace hollvane::repositories
