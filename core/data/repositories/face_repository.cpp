/*
 * Reads and writes the faces and face_rejections tables with hand-written SQL. Detection results
 * become one list of statements that runs as a single transaction on detection_db_, while
 * single-row changes run on db_; both hand their outcome to Changed, which moves the version
 * counter. List reads share two row mappers, one with the embedding and one without, whose scan
 * order has to match the column lists below. Reads by id list are split into chunks that fit the
 * parameter limit and merged afterwards, and an error in one chunk ends the call.
 */
#include "core/data/repositories/face_repository.h"

#include <optional>
#include <string>
#include <utility>

#include "core/data/consts/errors.h"
#include "core/data/repositories/sqlhelpers.h"
#include "core/data/repositories/timefmt.h"

namespace hollvane::repositories {
namespace {

using adapters::Bytes;
using adapters::DbArgs;
using adapters::DbValue;
using models::FaceInfo;

// The order is tied to the scan lists in Faces and ByID: a column added or moved here has to be
// added or moved there too.
constexpr const char* kFullColumns = "id, photo_id, person_id, x, y, w, h, embedding, created_at";
// The same tie holds with the scan list in Boxes. Leaving out the embedding spares reading and
// decoding it, and a blob of the wrong size cannot make such a read fail.
constexpr const char* kBoxColumns = "id, photo_id, person_id, x, y, w, h, created_at";

// Gives the placeholders and their arguments together. Callers append further arguments after the
// ids, so any extra parameter has to stand behind the IN list in the SQL.
InList Ids(std::span<const int64_t> ids) {
  return InClause(ids, [](int64_t id) { return DbValue(id); });
}

// Each row of a grouped count read: a key and one or two counts.
struct CountRow {
  int64_t key = 0;
  int64_t a = 0;
  // Stays 0 when the query selects two columns.
  int64_t b = 0;
};

// `columns` has to equal the number of selected columns: 2 scans the key and one count, any other
// value scans the key and two counts.
Result<std::vector<CountRow>> Counts(const std::shared_ptr<adapters::IDbAdapter>& db, const Context& ctx,
                                     const std::string& query, DbArgs args, int columns) {
  adapters::QueryAdapter<CountRow> q(db);
  return q.Rows(ctx, query, args, [columns](const auto& scan) -> Result<CountRow> {
    CountRow row;
    Error err = columns == 2 ? scan({&row.key, &row.a}) : scan({&row.key, &row.a, &row.b});
    if (err) return err;
    return row;
  });
}

}  // namespace

// q_ is built from the member db_, because the parameter `db` has already been moved from. This
// relies on db_ being declared before q_ in the class, as members are initialised in declaration
// order.
FaceRepository::FaceRepository(std::shared_ptr<adapters::IDbAdapter> db,
                               std::shared_ptr<adapters::IDbAdapter> detection_db,
                               std::shared_ptr<adapters::ITimeAdapter> clock,
                               std::shared_ptr<adapters::IEmbeddingSerializerAdapter> emb)
    : db_(std::move(db)),
      detection_db_(std::move(detection_db)),
      q_(db_),
      clock_(std::move(clock)),
      emb_(std::move(emb)) {}

// Takes the result of a finished database call, so the counter moves after the change is stored. A
// statement that matches no row is a success too: assigning a face id that does not exist still
// raises the version.
Error FaceRepository::Changed(Error err) {
  if (!err) version_.fetch_add(1);
  return err;
}

Error FaceRepository::AddDetected(const Context& ctx, int64_t photo_id, const std::vector<FaceInfo>& faces) {
  return StoreDetected(ctx, photo_id, faces, false);
}

Error FaceRepository::ReplaceDetected(const Context& ctx, int64_t photo_id, const std::vector<FaceInfo>& faces) {
  return StoreDetected(ctx, photo_id, faces, true);
}

// The order of the statements matters: the delete comes first, or it would take the new faces with
// it, and the scan mark comes last. Replacing with three faces gives 1 + 3 + 1 = 5 statements,
// adding them gives 4.
Error FaceRepository::StoreDetected(const Context& ctx, int64_t photo_id, const std::vector<FaceInfo>& faces,
                                    bool replace) {
  // Read once, so the new faces and the photo's scan mark carry the same time.
  const DbValue now = FormatTime(clock_->Now());
  std::vector<adapters::Statement> statements;
  statements.reserve(faces.size() + 2);
  if (replace) statements.push_back({"DELETE FROM faces WHERE photo_id = ?", {photo_id}});
  for (const FaceInfo& f : faces) {
    // The ID, PhotoID and CreatedAt of the given face are ignored: the database assigns the id,
    // and the other two come from the argument and the clock.
    statements.push_back(
        {"INSERT INTO faces (photo_id, person_id, x, y, w, h, embedding, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
         {photo_id, f.PersonID, f.X, f.Y, f.W, f.H, emb_->ToBlob(f.Embedding), now}});
  }
  // Runs for an empty list as well, so a photo on which no face was found still counts as scanned.
  statements.push_back({"UPDATE photos SET faces_scanned_at = ? WHERE id = ?", {now, photo_id}});
  return Changed(detection_db_->ExecuteTx(ctx, statements));
}

// The query has to select kFullColumns. An embedding that cannot be decoded fails the whole read,
// not just its row.
Result<std::vector<FaceInfo>> FaceRepository::Faces(const Context& ctx, std::string_view query, DbArgs args) {
  return q_.Rows(ctx, query, args, [this](const auto& scan) -> Result<FaceInfo> {
    FaceInfo f;
    Bytes blob;
    std::optional<std::string> created;
    HV_RETURN_IF_ERROR(scan({&f.ID, &f.PhotoID, &f.PersonID, &f.X, &f.Y, &f.W, &f.H, &blob, &created}));
    HV_ASSIGN_OR_RETURN(f.Embedding, emb_->FromBlob(blob));
    f.CreatedAt = ScanTime(created);
    return f;
  });
}

// The query has to select kBoxColumns. Embedding keeps its default value in the returned faces.
Result<std::vector<FaceInfo>> FaceRepository::Boxes(const Context& ctx, std::string_view query, DbArgs args) {
  return q_.Rows(ctx, query, args, [](const auto& scan) -> Result<FaceInfo> {
    FaceInfo f;
    std::optional<std::string> created;
    HV_RETURN_IF_ERROR(scan({&f.ID, &f.PhotoID, &f.PersonID, &f.X, &f.Y, &f.W, &f.H, &created}));
    f.CreatedAt = ScanTime(created);
    return f;
  });
}

Result<FaceInfo> FaceRepository::ByID(const Context& ctx, int64_t face_id) {
  FaceInfo f;
  Bytes blob;
  std::optional<std::string> created;
  Error err = db_->Row(ctx, std::string("SELECT ") + kFullColumns + " FROM faces WHERE id = ?", {face_id},
                       {&f.ID, &f.PhotoID, &f.PersonID, &f.X, &f.Y, &f.W, &f.H, &blob, &created});
  // A missing row becomes a record with ID 0, so callers have to look at the ID as well as at the
  // error.
  if (errors::Is(err, consts::ErrNotFound)) return FaceInfo{};
  if (err) return err;
  HV_ASSIGN_OR_RETURN(f.Embedding, emb_->FromBlob(blob));
  f.CreatedAt = ScanTime(created);
  return f;
}

Result<std::vector<FaceInfo>> FaceRepository::ByPhoto(const Context& ctx, int64_t photo_id) {
  return Faces(ctx, std::string("SELECT ") + kFullColumns + " FROM faces WHERE photo_id = ?", {photo_id});
}

// The subquery finds the photos inside the database, so an album of any size needs one bound
// parameter and no chunks.
Result<std::vector<FaceInfo>> FaceRepository::InAlbum(const Context& ctx, int64_t album_id) {
  return Faces(ctx,
               std::string("SELECT ") + kFullColumns +
                   " FROM faces WHERE photo_id IN (SELECT id FROM photos WHERE album_id = ?) ORDER BY photo_id, id",
               {album_id});
}

// No order is requested, so callers that need one have to sort.
Result<std::vector<FaceInfo>> FaceRepository::Assigned(const Context& ctx) {
  return Faces(ctx, std::string("SELECT ") + kFullColumns + " FROM faces WHERE person_id IS NOT NULL", {});
}

Result<std::vector<FaceInfo>> FaceRepository::Unassigned(const Context& ctx) {
  return Faces(ctx, std::string("SELECT ") + kFullColumns + " FROM faces WHERE person_id IS NULL ORDER BY id", {});
}

Result<std::vector<FaceInfo>> FaceRepository::ForPerson(const Context& ctx, int64_t person_id) {
  return Boxes(ctx, std::string("SELECT ") + kBoxColumns + " FROM faces WHERE person_id = ? ORDER BY id",
               {person_id});
}

// Numbers the faces of each person by id, starting again at 1, and keeps the numbers up to n. With
// faces 4, 7 and 9 and n = 2, faces 4 and 7 remain. The numbering sits in an inner SELECT because
// a window result cannot be used in the WHERE of its own SELECT.
Result<std::map<int64_t, std::vector<FaceInfo>>> FaceRepository::PortraitCandidates(
    const Context& ctx, const std::vector<int64_t>& person_ids, int n) {
  std::map<int64_t, std::vector<FaceInfo>> out;
  if (n <= 0) return out;
  // The 1 keeps a parameter free in each chunk for n, which is bound after the ids.
  for (std::span<const int64_t> chunk : Chunks(person_ids, 1)) {
    InList in = Ids(chunk);
    in.args.emplace_back(n);
    std::string query = std::string("SELECT ") + kBoxColumns + " FROM (SELECT " + kBoxColumns +
                        ", ROW_NUMBER() OVER (PARTITION BY person_id ORDER BY id) AS n FROM faces WHERE person_id IN (" +
                        in.placeholders + ")) WHERE n <= ? ORDER BY id";
    HV_ASSIGN_OR_RETURN(std::vector<FaceInfo> faces, Boxes(ctx, query, in.args));
    // PersonID is set in these rows, since the IN list cannot match NULL. A person without faces
    // gets no entry.
    for (FaceInfo& f : faces) out[*f.PersonID].push_back(std::move(f));
  }
  return out;
}

Error FaceRepository::Assign(const Context& ctx, int64_t face_id, int64_t person_id) {
  return Changed(db_->Execute(ctx, "UPDATE faces SET person_id = ? WHERE id = ?", {person_id, face_id}));
}

Error FaceRepository::Unassign(const Context& ctx, int64_t face_id) {
  return Changed(db_->Execute(ctx, "UPDATE faces SET person_id = NULL WHERE id = ?", {face_id}));
}

Error FaceRepository::Delete(const Context& ctx, int64_t face_id) {
  return Changed(db_->Execute(ctx, "DELETE FROM faces WHERE id = ?", {face_id}));
}

// A person_id of 0 or less means any person. Without photos the call counts the person's faces in
// the whole library, which is a different question from counting on an empty selection.
Result<int> FaceRepository::Count(const Context& ctx, const std::vector<int64_t>& photo_ids, int64_t person_id) {
  const bool by_person = person_id > 0;
  if (photo_ids.empty()) {
    if (!by_person) return 0;
    int64_t n = 0;
    HV_RETURN_IF_ERROR(db_->Row(ctx, "SELECT COUNT(*) FROM faces WHERE person_id = ?", {person_id}, {&n}));
    return static_cast<int>(n);
  }
  int64_t sum = 0;
  // With a person, one parameter per chunk is held back for person_id.
  for (std::span<const int64_t> chunk : Chunks(photo_ids, by_person ? 1 : 0)) {
    InList in = Ids(chunk);
    std::string query = "SELECT COUNT(*) FROM faces WHERE photo_id IN (" + in.placeholders + ")";
    if (by_person) {
      query += " AND person_id = ?";
      in.args.emplace_back(person_id);
    }
    int64_t n = 0;
    HV_RETURN_IF_ERROR(db_->Row(ctx, query, in.args, {&n}));
    // An id repeated within one chunk counts once, but one that falls into two chunks is counted
    // in both, so callers should pass distinct ids.
    sum += n;
  }
  return static_cast<int>(sum);
}

// COUNT(*) takes in every face of the photo, while COUNT(person_id) skips NULL and so gives the
// named ones. Photos without faces are absent from the map.
Result<std::map<int64_t, models::FaceCount>> FaceRepository::FaceCounts(const Context& ctx,
                                                                        const std::vector<int64_t>& photo_ids) {
  std::map<int64_t, models::FaceCount> out;
  for (std::span<const int64_t> chunk : Chunks(photo_ids, 0)) {
    InList in = Ids(chunk);
    HV_ASSIGN_OR_RETURN(std::vector<CountRow> rows,
                        Counts(db_, ctx,
                               "SELECT photo_id, COUNT(*), COUNT(person_id) FROM faces WHERE photo_id IN (" +
                                   in.placeholders + ") GROUP BY photo_id",
                               in.args, 3));
    for (const CountRow& r : rows) out[r.key] = models::FaceCount{r.a, r.b};
  }
  return out;
}

// DISTINCT makes two faces of a person on the same photo count as one photo.
Result<std::map<int64_t, int>> FaceRepository::PhotoCounts(const Context& ctx) {
  HV_ASSIGN_OR_RETURN(std::vector<CountRow> rows,
                      Counts(db_, ctx,
                             "SELECT person_id, COUNT(DISTINCT photo_id) FROM faces WHERE person_id IS NOT NULL "
                             "GROUP BY person_id",
                             {}, 2));
  std::map<int64_t, int> out;
  for (const CountRow& r : rows) out[r.key] = static_cast<int>(r.a);
  return out;
}

Result<std::map<int64_t, PersonFaces>> FaceRepository::PeopleOnPhotos(const Context& ctx,
                                                                      const std::vector<int64_t>& photo_ids) {
  std::map<int64_t, PersonFaces> out;
  for (std::span<const int64_t> chunk : Chunks(photo_ids, 0)) {
    InList in = Ids(chunk);
    HV_ASSIGN_OR_RETURN(std::vector<CountRow> rows,
                        Counts(db_, ctx,
                               "SELECT person_id, COUNT(*) FROM faces WHERE person_id IS NOT NULL AND photo_id IN (" +
                                   in.placeholders + ") GROUP BY person_id",
                               in.args, 2));
    // Added up, not assigned, because the same person can appear on photos of several chunks.
    for (const CountRow& r : rows) out[r.key].Here += static_cast<int>(r.a);
  }
  // The reads above are limited to the given photos, so the library-wide number needs its own
  // count for each person found.
  for (auto& [person, faces] : out) {
    int64_t n = 0;
    HV_RETURN_IF_ERROR(db_->Row(ctx, "SELECT COUNT(*) FROM faces WHERE person_id = ?", {person}, {&n}));
    faces.Everywhere = static_cast<int>(n);
  }
  return out;
}

// The conflict clause covers the repeated pair alone; a face or person that does not exist still
// comes back as an error.
Error FaceRejectionRepository::Add(const Context& ctx, int64_t face_id, int64_t person_id) {
  return db_->Execute(ctx,
                      "INSERT INTO face_rejections (face_id, person_id, rejected_at) VALUES (?, ?, ?) "
                      "ON CONFLICT (face_id, person_id) DO NOTHING",
                      {face_id, person_id, FormatTime(clock_->Now())});
}

Error FaceRejectionRepository::Remove(const Context& ctx, int64_t face_id, int64_t person_id) {
  return db_->Execute(ctx, "DELETE FROM face_rejections WHERE face_id = ? AND person_id = ?", {face_id, person_id});
}

Result<std::vector<FaceRejectionPair>> FaceRejectionRepository::AllPairs(const Context& ctx) {
  // Built here because q_ maps rows to FaceInfo, not to pairs.
  adapters::QueryAdapter<FaceRejectionPair> q(db_);
  return q.Rows(ctx, "SELECT face_id, person_id FROM face_rejections", {},
                [](const auto& scan) -> Result<FaceRejectionPair> {
                  FaceRejectionPair p;
                  HV_RETURN_IF_ERROR(scan({&p.FaceID, &p.PersonID}));
                  return p;
                });
}

}  // namespace hollvane::repositories
