// The local outbox of diagnostic events: captured events stay in
// diagnostic_events (id = the event's UUID, payload = its JSON) until they
// have been sent, then they are deleted.
//
// Guarantees:
// - Safe from any thread; holds no state. Save is one statement, Pending one
//   read, Delete one transaction (a failed Delete leaves every row in place).
// - Saving an id that is already stored keeps the first payload.
// - Blocks on the database; every call takes the caller's Context.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/data/adapters/db/db_adapter.h"
#include "core/data/models/bytes.h"
#include "core/data/models/diagnostic_event.h"
#include "core/lib/context.h"
#include "core/lib/error.h"
#include "core/lib/result.h"

namespace hollvane::repositories {

// One stored event as the sender reads it.
struct StoredDiagnosticEvent {
  std::string ID;
  models::Bytes Payload;  // the stored JSON as it is
  friend bool operator==(const StoredDiagnosticEvent&, const StoredDiagnosticEvent&) = default;
};

class IDiagnosticEventRepository {
 public:
  virtual ~IDiagnosticEventRepository() = default;
  virtual Error Save(const Context& ctx, const models::DiagnosticEvent& event) = 0;
  // Every stored event, in ascending order of id.
  virtual Result<std::vector<StoredDiagnosticEvent>> Pending(const Context& ctx) = 0;
  // Ids that are not stored are ignored; an empty list does nothing.
  virtual Error Delete(const Context& ctx, const std::vector<std::string>& ids) = 0;
};

class DiagnosticEventRepository final : public IDiagnosticEventRepository {
 public:
  // `db`: the plain adapter.
  explicit DiagnosticEventRepository(std::shared_ptr<adapters::IDbAdapter> db) : db_(std::move(db)) {}

  Error Save(const Context& ctx, const models::DiagnosticEvent& event) override;
  Result<std::vector<StoredDiagnosticEvent>> Pending(const Context& ctx) override;
  Error Delete(const Context& ctx, const std::vector<std::string>& ids) override;

  // The statements Delete runs in its one transaction, exposed for tests.
  static std::vector<adapters::Statement> DeleteStatements(const std::vector<std::string>& ids);

 private:
  const std::shared_ptr<adapters::IDbAdapter> db_;  // constant after construction
};

}  // namespace hollvane::repositories
