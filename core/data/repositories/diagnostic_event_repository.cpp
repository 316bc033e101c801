/*
 * Keeps encoded diagnostic events in a table until they are deleted by id. Save encodes and
 * inserts, Pending returns the stored payloads without decoding them, and Delete takes ids such as
 * those Pending returned.
 */
#include "core/data/repositories/diagnostic_event_repository.h"

#include "core/data/repositories/sqlhelpers.h"

namespace hollvane::repositories {

// Encoding comes first, so an event that cannot be encoded writes nothing. Saving an id again
// succeeds and keeps the first payload.
Error DiagnosticEventRepository::Save(const Context& ctx, const models::DiagnosticEvent& event) {
  HV_ASSIGN_OR_RETURN(std::string json, models::EncodeDiagnosticEvent(event));
  return db_->Execute(ctx, "INSERT INTO diagnostic_events (id, payload) VALUES (?, ?) ON CONFLICT (id) DO NOTHING",
                      {event.UUID, json});
}

Result<std::vector<StoredDiagnosticEvent>> DiagnosticEventRepository::Pending(const Context& ctx) {
  HV_ASSIGN_OR_RETURN(auto rows, db_->Rows(ctx, "SELECT id, payload FROM diagnostic_events ORDER BY id", {}));
  std::vector<StoredDiagnosticEvent> events;
  while (rows->Next()) {
    StoredDiagnosticEvent event;
    Error err = rows->Scan({&event.ID, &event.Payload});
    if (err) {
      rows->Close();
      return err;
    }
    events.push_back(std::move(event));
  }
  // Tells a failed read from the end of the rows, so a partial list is not returned as complete.
  Error err = rows->Err();
  rows->Close();
  if (err) return err;
  return events;
}

// Builds the statements without running them. Ids are bound as arguments, one placeholder each: a
// chunk of three gives "IN (?,?,?)".
std::vector<adapters::Statement> DiagnosticEventRepository::DeleteStatements(const std::vector<std::string>& ids) {
  std::vector<adapters::Statement> statements;
  for (auto chunk : Chunks(ids, 0)) {
    adapters::Statement s;
    s.SQL = "DELETE FROM diagnostic_events WHERE id IN (";
    for (size_t i = 0; i < chunk.size(); ++i) {
      if (i > 0) s.SQL += ",";
      s.SQL += "?";
      s.Args.emplace_back(chunk[i]);
    }
    s.SQL += ")";
    statements.push_back(std::move(s));
  }
  return statements;
}

Error DiagnosticEventRepository::Delete(const Context& ctx, const std::vector<std::string>& ids) {
  if (ids.empty()) return Error();
  // All chunks go into one transaction, however many statements the ids need.
  return db_->ExecuteTx(ctx, DeleteStatements(ids));
}

}  // namespace hollvane::repositories
