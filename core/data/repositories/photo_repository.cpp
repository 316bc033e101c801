/*
 * Stores photo records and reads them back together with the path and revisions of their album.
 * Full records go through Select, where ScanPhoto maps each row and a path cache that lives for
 * one read builds the absolute path. Listings in tree order are read by folder and file name and
 * then finished by SortByOrder. Long lists of ids or paths are split into chunks, each bound as
 * one IN list. A NULL missing_since means that the file is present, and a NULL faces_scanned_at
 * that its faces are still to be scanned; the writes set and clear these two marks and the reads
 * filter on them.
 */
#include "core/data/repositories/photo_repository.h"

#include <algorithm>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "core/data/consts/errors.h"
#include "core/data/models/person.h"
#include "core/data/repositories/sqlhelpers.h"
#include "core/data/repositories/timefmt.h"

namespace hollvane::repositories {

using adapters::DbValue;
using adapters::Statement;
using models::PhotoInfo;
using models::RelPath;

namespace {

// ScanPhoto reads these 14 columns by position, so a column added or moved here must be added or
// moved there too. Conditions should name columns with their table, since both tables have an id.
constexpr const char* kPhotoSelect =
    "SELECT photos.id, photos.album_id, photos.rel_path, photos.filename, photos.width, photos.height,"
    " photos.file_hash, photos.taken_at, photos.scanned_at, photos.faces_scanned_at, photos.missing_since,"
    " albums.path, albums.revision, albums.items_revision"
    " FROM photos JOIN albums ON albums.id = photos.album_id";

// The condition is pasted in as SQL and may end in ORDER BY or LIMIT; values belong in the
// arguments, behind a "?".
std::string PhotoSelectWhere(const std::string& condition) { return std::string(kPhotoSelect) + " WHERE " + condition; }

// The folder column is derived here so that a caller can never store a
// folder that disagrees with the path.
std::string FolderOf(const RelPath& path) {
  // "a/b/c.jpg" gives "a/b"; "c.jpg" has no slash and gives "", the album's own top folder.
  const std::string& text = path.str();
  std::size_t slash = text.rfind('/');
  return slash == std::string::npos ? std::string() : text.substr(0, slash);
}

// Unknown facts are stored as NULL in all three columns, which RelPathsForAlbum reads back as no
// facts.
DbValue SizeArg(const models::FileFacts& f) { return f.Known() ? DbValue(f.Size) : DbValue(); }
DbValue ModifiedArg(const models::FileFacts& f) { return f.Known() ? DbValue(f.ModifiedNs) : DbValue(); }
// A change time of 0 stands for none and is stored as NULL even when size and modification time
// are known; reading turns the NULL back into 0.
DbValue ChangedArg(const models::FileFacts& f) { return f.Known() && f.ChangedNs != 0 ? DbValue(f.ChangedNs) : DbValue(); }

// The order must match the 12 columns of kPhotoInsert. `now` goes into scanned_at, so the record's
// own ScannedAt is not used; faces_scanned_at and missing_since are not in the list and get the
// schema's defaults.
std::vector<DbValue> InsertArgs(const PhotoInfo& photo, const DbValue& now) {
  return {photo.AlbumID,         photo.RelPath.str(),      FolderOf(photo.RelPath), photo.Filename,
          photo.Width,           photo.Height,             photo.FileHash.str(),    FormatTime(photo.TakenAt),
          now,                   SizeArg(photo.Facts),     ModifiedArg(photo.Facts), ChangedArg(photo.Facts)};
}

// SQLite's substr counts characters on text, so the prefix length must be
// counted in code points, not bytes. Stored paths are valid UTF-8.
int64_t CodePoints(const std::string& text) {
  int64_t n = 0;
  for (unsigned char c : text) {
    // In UTF-8 every byte after the first of a character has the form 10xxxxxx, and those are
    // skipped. "é/" is the three bytes C3 A9 2F and counts as 2.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

constexpr const char* kPhotoInsert =
    "INSERT INTO photos (album_id, rel_path, folder, filename, width, height, file_hash, taken_at, scanned_at,"
    " file_size, file_mtime_ns, file_ctime_ns) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// Finds the id of a row just inserted. It relies on album and path together naming one photo.
constexpr const char* kPhotoIdByPath = "SELECT id FROM photos WHERE album_id = ? AND rel_path = ?";

// These two turn a list element into a bound value for InClause.
DbValue IdArg(const int64_t& id) { return DbValue(id); }
DbValue PathArg(const RelPath& p) { return DbValue(p.str()); }

// Placeholders are filled from left to right, so head must hold the values whose "?" stands before
// the IN list.
std::vector<DbValue> Concat(std::vector<DbValue> head, const std::vector<DbValue>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

}  // namespace

// q_ is built from the member db_, because the parameter has already been moved from. Members are
// initialised in the order of their declaration, so db_ has to stay declared before q_.
PhotoRepository::PhotoRepository(std::shared_ptr<adapters::IDbAdapter> db,
                                 std::shared_ptr<adapters::ITimeAdapter> clock,
                                 std::shared_ptr<adapters::IFsAdapter> fs)
    : db_(std::move(db)), q_(db_), clock_(std::move(clock)), fs_(std::move(fs)) {}

// --- Row mapping ------------------------------------------------------------

// Every row of a listing carries its album's path, usually one album for
// all of them: cleaning that path once per read, not once per row, is most
// of what building the absolute paths costs.
std::string PhotoRepository::PhotoPathCache::Join(adapters::IFsAdapter& fs, const std::string& album_path,
                                                  const std::string& rel) {
  // has_album_ is needed because an empty album path would otherwise equal the initial album_path_
  // and pass as already cached.
  if (!has_album_ || album_path != album_path_) {
    album_path_ = album_path;
    prefix_ = fs.Child(album_path, {});
    // A prefix that is not rooted is dropped, which sends every path of that album through the
    // adapter's join below.
    if (prefix_.empty() || prefix_.front() != '/') prefix_.clear();
    has_album_ = true;
  }
  if (prefix_.empty() || !IsCleanRelative(rel)) return fs.Child(album_path, {rel});
  std::string out;
  out.reserve(prefix_.size() + 1 + rel.size());
  out += prefix_;
  // The root prefix "/" already ends in the separator: "/" and "a.jpg" give "/a.jpg", while
  // "/pics" and "a.jpg" give "/pics/a.jpg".
  if (prefix_.size() > 1) out += '/';
  out += rel;
  return out;
}

// Whether joining `rel` below a clean rooted path needs no cleaning: no
// empty, "." or ".." element, no leading or trailing "/". Anything else
// (a damaged row) takes the adapter's full join.
bool PhotoRepository::PhotoPathCache::IsCleanRelative(std::string_view rel) {
  if (rel.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = rel.find('/', start);
    // Takes the text up to the next slash, or the rest when there is none. "a/b" passes with "a"
    // and "b"; "a//b", "/a" and "a/" each produce an empty element and are refused.
    std::string_view element = rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (element.empty() || element == "." || element == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Maps one row of kPhotoSelect to a record. The caller owns `paths` and passes the same cache for
// all rows of a read.
Result<PhotoInfo> PhotoRepository::ScanPhoto(const adapters::QueryAdapter<PhotoInfo>::ScanRow& scan,
                                             PhotoPathCache& paths) const {
  PhotoInfo p;
  std::string rel, hash, album_path;
  // The columns read into optionals may be NULL. A missing width or height becomes 0, and the
  // times go through ScanTime.
  std::optional<int> width, height;
  std::optional<std::string> taken, scanned, faces_scanned, missing;
  HV_RETURN_IF_ERROR(scan({&p.ID, &p.AlbumID, &rel, &p.Filename, &width, &height, &hash, &taken, &scanned,
                           &faces_scanned, &missing, &album_path, &p.AlbumRevision, &p.ItemsRevision}));
  // Must come before the two moves below, which empty album_path and rel.
  p.Path = paths.Join(*fs_, album_path, rel);
  p.AlbumPath = std::move(album_path);
  p.RelPath = RelPath(std::move(rel));
  p.FileHash = models::FileHash(std::move(hash));
  p.Width = width.value_or(0);
  p.Height = height.value_or(0);
  p.TakenAt = ScanTime(taken);
  p.ScannedAt = ScanTime(scanned);
  p.FacesScannedAt = ScanTime(faces_scanned);
  p.MissingSince = ScanTime(missing);
  return p;
}

// Runs kPhotoSelect with the condition; `args` fill its placeholders in order. The cache is local
// to the call, so nothing is shared between reads on different threads.
Result<std::vector<PhotoInfo>> PhotoRepository::Select(const Context& ctx, const std::string& condition,
                                                       adapters::DbArgs args) const {
  PhotoPathCache paths;
  return q_.Rows(ctx, PhotoSelectWhere(condition), args,
                 [this, &paths](const auto& scan) { return ScanPhoto(scan, paths); });
}

// Appends its own ORDER BY, so the condition passed in must not end in ORDER BY or LIMIT.
Result<std::vector<PhotoInfo>> PhotoRepository::SelectInTreeOrder(const Context& ctx, const std::string& condition,
                                                                  adapters::DbArgs args) const {
  // The (album, folder, file name) index gives the rows grouped by folder
  // and named in order within each, so the tree order only regroups them.
  HV_ASSIGN_OR_RETURN(auto photos, Select(ctx, condition + " ORDER BY photos.folder, photos.filename", args));
  SortByOrder(photos);
  return photos;
}

// For queries that select exactly one integer column; the single scan target depends on that.
Result<std::vector<int64_t>> PhotoRepository::Ids(const Context& ctx, const std::string& query,
                                                  adapters::DbArgs args) const {
  adapters::QueryAdapter<int64_t> ids(db_);
  return ids.Rows(ctx, query, args, [](const auto& scan) -> Result<int64_t> {
    int64_t id = 0;
    HV_RETURN_IF_ERROR(scan({&id}));
    return id;
  });
}

// --- Writes -------------------------------------------------------------------

Result<int64_t> PhotoRepository::Add(const Context& ctx, const PhotoInfo& photo) {
  // The row's scanned_at is the clock's time now. The id is then looked up by album and path, so
  // it does not depend on which row was inserted last.
  HV_RETURN_IF_ERROR(db_->Execute(ctx, kPhotoInsert, InsertArgs(photo, FormatTime(clock_->Now()))));
  int64_t id = 0;
  HV_RETURN_IF_ERROR(db_->Row(ctx, kPhotoIdByPath, {photo.AlbumID, photo.RelPath.str()}, {&id}));
  return id;
}

// Every commit is a full flush of the disk, so a scan registering thousands
// of files pays for one per batch instead of one per file.
Result<std::vector<int64_t>> PhotoRepository::AddBatch(const Context& ctx, const std::vector<PhotoInfo>& photos) {
  std::vector<int64_t> ids;
  // An empty batch returns before a transaction is opened.
  if (photos.empty()) return ids;
  // Taken once, so all the rows of a batch carry the same scanned_at.
  const DbValue now = FormatTime(clock_->Now());
  // The ids come out in the order of `photos`, so ids[i] belongs to photos[i]. An error returned
  // from the body fails the whole batch, and no ids are returned.
  HV_RETURN_IF_ERROR(db_->Transaction(ctx, [&](adapters::IDbTransaction& tx) -> Error {
    ids.clear();  // only the committed attempt's ids count
    ids.reserve(photos.size());
    for (const PhotoInfo& photo : photos) {
      // Names the row that failed; the engine's error stays reachable.
      if (Error err = tx.Execute(ctx, kPhotoInsert, InsertArgs(photo, now))) {
        return errors::Wrap(err, "add photo " + photo.RelPath.str());
      }
      int64_t id = 0;
      // Looked up through tx, since the row is not committed yet.
      HV_RETURN_IF_ERROR(tx.Row(ctx, kPhotoIdByPath, {photo.AlbumID, photo.RelPath.str()}, {&id}));
      ids.push_back(id);
    }
    return Error();
  }));
  return ids;
}

// Applies all the updates in one transaction. An update with a hash means new content, one without
// means that only the file's size or times are to be recorded.
Error PhotoRepository::UpdateFiles(const Context& ctx, const std::vector<PhotoFileUpdate>& updates) {
  if (updates.empty()) return Error();
  std::vector<adapters::Statement> statements;
  statements.reserve(updates.size());
  for (const PhotoFileUpdate& u : updates) {
    // New content clears faces_scanned_at, so NeedingFaces lists the photo again. Without a hash,
    // the stored hash, the dimensions and the face scan mark all stay as they are.
    if (u.Hash) {
      statements.push_back({"UPDATE photos SET file_hash = ?, width = ?, height = ?, file_size = ?, file_mtime_ns = ?,"
                            " file_ctime_ns = ?, faces_scanned_at = NULL WHERE id = ?",
                            {u.Hash->str(), u.Width, u.Height, SizeArg(u.Facts), ModifiedArg(u.Facts),
                             ChangedArg(u.Facts), u.ID}});
    } else {
      statements.push_back({"UPDATE photos SET file_size = ?, file_mtime_ns = ?, file_ctime_ns = ? WHERE id = ?",
                            {SizeArg(u.Facts), ModifiedArg(u.Facts), ChangedArg(u.Facts), u.ID}});
    }
  }
  return db_->ExecuteTx(ctx, statements);
}

// The photo keeps its id, hash and face scan mark under the new path. Clearing missing_since makes
// it present again, and folder is rewritten along with rel_path so that the folder listings find
// it.
Error PhotoRepository::Move(const Context& ctx, int64_t id, const RelPath& rel_path, const std::string& filename) {
  return db_->Execute(ctx, "UPDATE photos SET rel_path = ?, folder = ?, filename = ?, missing_since = NULL WHERE id = ?",
                      {rel_path.str(), FolderOf(rel_path), filename, id});
}

// Takes the photo out of NeedingFaces. If it has no face rows, the faceless filter matches it from
// now on.
Error PhotoRepository::SetFacesScannedNow(const Context& ctx, int64_t id) {
  return db_->Execute(ctx, "UPDATE photos SET faces_scanned_at = ? WHERE id = ?", {FormatTime(clock_->Now()), id});
}

// Touches only photos that are present, so one already missing keeps its earlier time. `marked`
// may be null; otherwise it receives the number of photos changed.
Error PhotoRepository::MarkMissing(const Context& ctx, int64_t album_id, const std::vector<RelPath>& paths,
                                   int* marked) {
  return UpdatePaths(ctx, album_id, paths, /*missing=*/true, marked);
}

// The reverse of MarkMissing: clears the time on those listed photos that have one, and counts
// them.
Error PhotoRepository::MarkPresent(const Context& ctx, int64_t album_id, const std::vector<RelPath>& paths,
                                   int* marked) {
  return UpdatePaths(ctx, album_id, paths, /*missing=*/false, marked);
}

// Count first so that an already settled list runs no write (and no write
// check) at all. Chunks commit one by one; the finished ones stay on failure.
Error PhotoRepository::UpdatePaths(const Context& ctx, int64_t album_id, const std::vector<RelPath>& paths,
                                   bool missing, int* marked) {
  int total = 0;
  if (marked != nullptr) *marked = 0;
  // Shared by the count and the update, so both select the same rows. It keeps only the rows not
  // yet in the wanted state: of three paths with one already missing, MarkMissing counts and
  // changes two.
  const std::string condition = std::string(" WHERE album_id = ? AND ") +
                                (missing ? "missing_since IS NULL" : "missing_since IS NOT NULL") +
                                " AND rel_path IN (";
  const DbValue new_value = missing ? FormatTime(clock_->Now()) : DbValue(nullptr);
  // The 2 matches the values that the UPDATE binds besides the paths: the new time and the album
  // id.
  for (std::span<const RelPath> chunk : Chunks(paths, 2)) {
    InList in = InClause(chunk, PathArg);
    const std::vector<DbValue> where_args = Concat({album_id}, in.args);
    int64_t count = 0;
    Error err = db_->Row(ctx, "SELECT COUNT(*) FROM photos" + condition + in.placeholders + ")", where_args, {&count});
    // A failed count also skips the write, and the error is handled just below.
    if (!err && count != 0) {
      err = db_->Execute(ctx, "UPDATE photos SET missing_since = ?" + condition + in.placeholders + ")",
                         Concat({new_value}, where_args));
    }
    if (err) {
      // Reports the chunks finished before the failure, as their changes stay.
      if (marked != nullptr) *marked = total;
      return err;
    }
    total += static_cast<int>(count);
  }
  if (marked != nullptr) *marked = total;
  return Error();
}

// Ids of present or unknown photos are passed over without an error, because MissingIDs filters
// the list first.
Result<int> PhotoRepository::DeleteMissing(const Context& ctx, const std::vector<int64_t>& ids) {
  HV_ASSIGN_OR_RETURN(auto missing, MissingIDs(ctx, ids));
  if (missing.empty()) return 0;
  // The missing condition is repeated so that a photo found again since the
  // read above stays.
  std::vector<Statement> statements;
  for (std::span<const int64_t> chunk : Chunks(missing, 0)) {
    InList in = InClause(chunk, IdArg);
    statements.push_back(
        {"DELETE FROM photos WHERE missing_since IS NOT NULL AND id IN (" + in.placeholders + ")", std::move(in.args)});
  }
  // All the chunks go into one transaction, unlike those of UpdatePaths.
  HV_RETURN_IF_ERROR(db_->ExecuteTx(ctx, statements));
  return static_cast<int>(missing.size());
}

// --- Reads --------------------------------------------------------------------

Result<PhotoInfo> PhotoRepository::Photo(const Context& ctx, int64_t id, int64_t album_id, const RelPath& rel_path) {
  std::string where;
  std::vector<DbValue> args;
  // Adds the condition and its value together, so placeholders and arguments stay in step. Id 5
  // with album 2 gives "photos.id = ? AND photos.album_id = ?" with the values 5 and 2.
  auto add = [&](const char* condition, DbValue value) {
    if (!where.empty()) where += " AND ";
    where += condition;
    args.push_back(std::move(value));
  };
  if (id > 0) add("photos.id = ?", id);
  if (album_id > 0) add("photos.album_id = ?", album_id);
  if (!rel_path.empty()) add("photos.rel_path = ?", rel_path.str());
  // With no key at all there is no query, and the result is an empty record. No match gives the
  // same, not ErrNotFound.
  if (where.empty()) return PhotoInfo{};
  HV_ASSIGN_OR_RETURN(auto rows, Select(ctx, where + " LIMIT 1", args));
  if (rows.empty()) return PhotoInfo{};
  return std::move(rows.front());
}

// The result follows the order of `ids`, whatever order the database returns. Ids without a row
// are left out.
Result<std::vector<PhotoInfo>> PhotoRepository::ByIDs(const Context& ctx, const std::vector<int64_t>& ids) {
  std::unordered_map<int64_t, PhotoInfo> by_id;
  for (std::span<const int64_t> chunk : Chunks(ids, 0)) {
    InList in = InClause(chunk, IdArg);
    HV_ASSIGN_OR_RETURN(auto rows, Select(ctx, "photos.id IN (" + in.placeholders + ")", in.args));
    for (PhotoInfo& p : rows) {
      // The key is copied first because the record is moved in the same call.
      int64_t key = p.ID;
      by_id.insert_or_assign(key, std::move(p));
    }
  }
  std::vector<PhotoInfo> out;
  out.reserve(ids.size());
  for (int64_t id : ids) {
    auto it = by_id.find(id);
    // Copied and not moved, since an id may be listed twice: 7, 3, 7 gives the record of 7 at both
    // places.
    if (it != by_id.end()) out.push_back(it->second);
  }
  return out;
}

// The ids of the photos showing the person, album by album in title order and in tree order within
// each. The IN subquery lists a photo once even if several of its faces have this person's name.
Result<std::vector<int64_t>> PhotoRepository::IDsForPerson(const Context& ctx, int64_t person_id) {
  struct Entry {
    int64_t id = 0;
    int64_t album_id = 0;
    std::string title_key;
    std::string order;
  };
  adapters::QueryAdapter<Entry> q(db_);
  HV_ASSIGN_OR_RETURN(
      auto entries,
      q.Rows(ctx,
             "SELECT photos.id, photos.album_id, albums.title, photos.rel_path, photos.filename"
             " FROM photos JOIN albums ON albums.id = photos.album_id"
             " WHERE photos.id IN (SELECT photo_id FROM faces WHERE person_id = ?)",
             {person_id}, [](const auto& scan) -> Result<Entry> {
               Entry e;
               // A scratch record with only path and file name, filled so that Order() gives the
               // sort key.
               PhotoInfo p;
               std::string title, rel;
               HV_RETURN_IF_ERROR(scan({&e.id, &e.album_id, &title, &rel, &p.Filename}));
               p.RelPath = RelPath(std::move(rel));
               e.title_key = models::NameKey(title);
               e.order = p.Order();
               return e;
             }));
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    // The album id comes second so that albums with the same title key do not mix: with albums 4
    // and 9 alike, all photos of 4 come before those of 9.
    return std::tie(a.title_key, a.album_id, a.order) < std::tie(b.title_key, b.album_id, b.order);
  });
  std::vector<int64_t> out;
  out.reserve(entries.size());
  for (const Entry& e : entries) out.push_back(e.id);
  return out;
}

// Lists missing photos too, each with a flag, and in no set order.
Result<std::vector<PhotoPath>> PhotoRepository::RelPathsForAlbum(const Context& ctx, int64_t album_id) {
  adapters::QueryAdapter<PhotoPath> q(db_);
  return q.Rows(ctx,
                "SELECT rel_path, missing_since, id, file_size, file_mtime_ns, file_ctime_ns, file_hash FROM photos"
                " WHERE album_id = ?",
                {album_id}, [](const auto& scan) -> Result<PhotoPath> {
                  std::string rel, hash;
                  std::optional<std::string> missing;
                  int64_t id = 0;
                  std::optional<int64_t> size, modified, changed;
                  HV_RETURN_IF_ERROR(scan({&rel, &missing, &id, &size, &modified, &changed, &hash}));
                  models::FileFacts facts;
                  // Facts count only when size and modification time are both stored and the size
                  // is not negative; otherwise they stay at their default. A change time of NULL
                  // alone becomes 0.
                  if (size && modified && *size >= 0) facts = {*size, *modified, changed.value_or(0)};
                  return PhotoPath{RelPath(std::move(rel)), missing.has_value(), id, facts,
                                   models::FileHash(std::move(hash))};
                });
}

// The files of the album that are not marked missing, in tree order, with their absolute paths.
Result<std::vector<PhotoFile>> PhotoRepository::PresentFiles(const Context& ctx, int64_t album_id) {
  std::string album_path;
  // The path is the same for every row, so it is read once instead of joined in. An album that
  // does not exist gives an empty list; any other error is returned.
  if (Error err = db_->Row(ctx, "SELECT path FROM albums WHERE id = ?", {album_id}, {&album_path})) {
    if (errors::Is(err, consts::ErrNotFound)) return std::vector<PhotoFile>();
    return err;
  }
  PhotoPathCache paths;
  adapters::QueryAdapter<PhotoFile> q(db_);
  HV_ASSIGN_OR_RETURN(std::vector<PhotoFile> files,
                      q.Rows(ctx,
                             "SELECT rel_path, filename, file_hash FROM photos"
                             " WHERE album_id = ? AND missing_since IS NULL ORDER BY folder, filename",
                             {album_id}, [&](const auto& scan) -> Result<PhotoFile> {
                               PhotoFile f;
                               std::string rel, hash;
                               HV_RETURN_IF_ERROR(scan({&rel, &f.Filename, &hash}));
                               f.Path = paths.Join(*fs_, album_path, rel);
                               f.RelPath = RelPath(std::move(rel));
                               f.FileHash = models::FileHash(std::move(hash));
                               return f;
                             }));
  // The query sorts by folder and then name; this puts the folders themselves into tree order, as
  // in SelectInTreeOrder.
  SortByOrder(files);
  return files;
}

// The records alone, so the album's path is not read at all.
Result<std::vector<models::BackupPhotoInfo>> PhotoRepository::SnapshotRecords(const Context& ctx, int64_t album_id) {
  HV_ASSIGN_OR_RETURN(PhotoSnapshot snapshot, Snapshot(ctx, album_id, false));
  return std::move(snapshot.Records);
}

Result<PhotoSnapshot> PhotoRepository::SnapshotWithPaths(const Context& ctx, int64_t album_id) {
  return Snapshot(ctx, album_id, true);
}

// With paths, Paths[i] belongs to Records[i] and is empty for a missing photo. Without them Paths
// stays empty.
Result<PhotoSnapshot> PhotoRepository::Snapshot(const Context& ctx, int64_t album_id, bool with_paths) {
  // Read as ScanPhoto reads them and written as a snapshot writes times.
  auto snapshot_time = [](const std::optional<std::string>& text) -> std::optional<std::string> {
    // A stored time that ScanTime reads as none becomes an absent value in the snapshot.
    std::optional<Time> t = ScanTime(text);
    if (!t) return std::nullopt;
    return FormatRfc3339(*t);
  };
  PhotoSnapshot out;
  std::string album_path;
  if (with_paths) {
    if (Error err = db_->Row(ctx, "SELECT path FROM albums WHERE id = ?", {album_id}, {&album_path})) {
      // Only the variant with paths looks at the album row; for an absent album it returns an
      // empty snapshot. The other variant arrives at the same through a query without rows.
      if (errors::Is(err, consts::ErrNotFound)) return out;
      return err;
    }
  }
  // The records are most of a large snapshot's memory: room for them all
  // at once.
  int64_t count = 0;
  HV_RETURN_IF_ERROR(db_->Row(ctx, "SELECT COUNT(*) FROM photos WHERE album_id = ?", {album_id}, {&count}));
  // Few photos are missing: the sort below moves records, so those are
  // known again by id.
  std::set<int64_t> missing;
  adapters::QueryAdapter<models::BackupPhotoInfo> q(db_);
  HV_ASSIGN_OR_RETURN(
      out.Records,
      q.Rows(ctx,
             "SELECT id, album_id, rel_path, filename, width, height, file_hash, taken_at, scanned_at,"
             " faces_scanned_at, missing_since IS NOT NULL FROM photos WHERE album_id = ? ORDER BY folder, filename",
             {album_id}, [&](const auto& scan) -> Result<models::BackupPhotoInfo> {
               models::BackupPhotoInfo p;
               std::optional<int> width, height;
               std::optional<std::string> taken, scanned, faces_scanned;
               int64_t is_missing = 0;
               HV_RETURN_IF_ERROR(scan({&p.ID, &p.AlbumID, &p.RelPath, &p.Filename, &width, &height, &p.FileHash,
                                        &taken, &scanned, &faces_scanned, &is_missing}));
               p.Width = width.value_or(0);
               p.Height = height.value_or(0);
               p.TakenAt = snapshot_time(taken);
               p.ScannedAt = snapshot_time(scanned);
               p.FacesScannedAt = snapshot_time(faces_scanned);
               // The SQL expression gives 0 or 1, so the time itself is not needed here.
               if (is_missing != 0) missing.insert(p.ID);
               return p;
             },
             static_cast<size_t>(count)));
  // Must run before the paths are built, because they are matched to the records by position.
  SortByOrder(out.Records);
  if (!with_paths) return out;
  PhotoPathCache paths;
  out.Paths.reserve(out.Records.size());
  // Walks the sorted records, so the paths come out in the same order. A missing photo still gets
  // an entry, which keeps the two lists equally long.
  for (const models::BackupPhotoInfo& p : out.Records)
    out.Paths.push_back(missing.count(p.ID) ? std::string() : paths.Join(*fs_, album_path, p.RelPath));
  return out;
}

// The n photos with the lowest ids, missing ones included, so repeated calls on unchanged data
// give the same sample. SQLite takes a negative LIMIT as no limit.
Result<std::vector<PhotoInfo>> PhotoRepository::Sample(const Context& ctx, int64_t album_id, int n) {
  return Select(ctx, "photos.album_id = ? ORDER BY photos.id LIMIT ?", {album_id, n});
}

// Groups the given paths by the stored hash, so files with equal content end up under one key.
// Paths without a row in the album do not appear, and missing photos are not filtered out.
Result<std::map<models::FileHash, std::vector<RelPath>>> PhotoRepository::RelPathsByHash(
    const Context& ctx, int64_t album_id, const std::vector<RelPath>& paths) {
  struct Row {
    models::FileHash hash;
    RelPath path;
  };
  adapters::QueryAdapter<Row> q(db_);
  std::map<models::FileHash, std::vector<RelPath>> out;
  // One bound value, the album id, stands beside the paths.
  for (std::span<const RelPath> chunk : Chunks(paths, 1)) {
    InList in = InClause(chunk, PathArg);
    HV_ASSIGN_OR_RETURN(auto rows,
                        q.Rows(ctx,
                               "SELECT file_hash, rel_path FROM photos WHERE album_id = ? AND rel_path IN (" +
                                   in.placeholders + ")",
                               Concat({album_id}, in.args), [](const auto& scan) -> Result<Row> {
                                 std::string hash, rel;
                                 HV_RETURN_IF_ERROR(scan({&hash, &rel}));
                                 return Row{models::FileHash(std::move(hash)), RelPath(std::move(rel))};
                               }));
    for (Row& r : rows) out[r.hash].push_back(std::move(r.path));
  }
  return out;
}

namespace {
// Shared by the list and the count so that both mean the same photos. The table names in it work
// with the join in Select as well as with photos alone.
constexpr char kNeedingFaces[] =
    "photos.album_id = ? AND photos.faces_scanned_at IS NULL AND photos.missing_since IS NULL";
}  // namespace

Result<std::vector<PhotoInfo>> PhotoRepository::NeedingFaces(const Context& ctx, int64_t album_id) {
  return SelectInTreeOrder(ctx, kNeedingFaces, {album_id});
}

Result<int> PhotoRepository::CountNeedingFaces(const Context& ctx, int64_t album_id) {
  int64_t count = 0;
  HV_RETURN_IF_ERROR(db_->Row(ctx, std::string("SELECT COUNT(*) FROM photos WHERE ") + kNeedingFaces, {album_id}, {&count}));
  return static_cast<int>(count);
}

// Keeps those of `ids` that are marked missing, in the order given: for 5, 2, 9 with 2 and 5
// missing the result is 5, 2.
Result<std::vector<int64_t>> PhotoRepository::MissingIDs(const Context& ctx, const std::vector<int64_t>& ids) {
  // Collects over all the chunks, so the final pass can follow the caller's order and not that of
  // the chunks.
  std::set<int64_t> missing;
  for (std::span<const int64_t> chunk : Chunks(ids, 0)) {
    InList in = InClause(chunk, IdArg);
    HV_ASSIGN_OR_RETURN(auto found,
                        Ids(ctx, "SELECT id FROM photos WHERE missing_since IS NOT NULL AND id IN (" + in.placeholders + ")",
                            in.args));
    missing.insert(found.begin(), found.end());
  }
  std::vector<int64_t> out;
  for (int64_t id : ids) {
    if (missing.count(id)) out.push_back(id);
  }
  return out;
}

// Reads full records although only ids are returned, since the tree order is worked out from the
// records.
Result<std::vector<int64_t>> PhotoRepository::MissingIDsForAlbum(const Context& ctx, int64_t album_id) {
  HV_ASSIGN_OR_RETURN(auto photos,
                      SelectInTreeOrder(ctx, "photos.album_id = ? AND photos.missing_since IS NOT NULL", {album_id}));
  std::vector<int64_t> out;
  out.reserve(photos.size());
  for (const PhotoInfo& p : photos) out.push_back(p.ID);
  return out;
}

// Returns the stored counts of each folder as they are and adds nothing up over subfolders. The
// empty path is the key of the album's top folder.
Result<std::map<RelPath, models::FolderCount>> PhotoRepository::CountByFolder(const Context& ctx, int64_t album_id) {
  struct Row {
    std::string folder;
    models::FolderCount count;
  };
  adapters::QueryAdapter<Row> q(db_);
  HV_ASSIGN_OR_RETURN(auto rows, q.Rows(ctx,
                                        "SELECT folder, total, missing FROM photo_folder_counts"
                                        " WHERE album_id = ?",
                                        {album_id}, [](const auto& scan) -> Result<Row> {
                                          Row r;
                                          HV_RETURN_IF_ERROR(scan({&r.folder, &r.count.Total, &r.count.Missing}));
                                          return r;
                                        }));
  std::map<RelPath, models::FolderCount> out;
  for (Row& r : rows) out.emplace(RelPath(std::move(r.folder)), r.count);
  return out;
}

namespace {

// The faces filter as a condition on photos, "" for none.
std::string FacesCondition(consts::FacesFilter filter) {
  // One face without a person is enough; the photo may have named faces as well.
  if (filter == consts::kFacesFilterUnnamed) {
    return " AND EXISTS (SELECT 1 FROM faces f WHERE f.photo_id = photos.id AND f.person_id IS NULL)";
  }
  // The scan mark is required because a photo not scanned yet has no face rows either and would
  // otherwise pass as faceless.
  if (filter == consts::kFacesFilterFaceless) {
    return " AND photos.faces_scanned_at IS NOT NULL"
           " AND NOT EXISTS (SELECT 1 FROM faces f WHERE f.photo_id = photos.id)";
  }
  return "";
}

}  // namespace

// The photos of a folder and all folders below it, in tree order; an empty folder means the whole
// album. Missing photos are included.
Result<std::vector<PhotoInfo>> PhotoRepository::ForSubtree(const Context& ctx, int64_t album_id, const RelPath& folder,
                                                           consts::FacesFilter filter) {
  std::string where = "photos.album_id = ?";
  std::vector<DbValue> args{album_id};
  if (!folder.empty()) {
    // The prefix carries its "/", so a sibling sharing the text (a/bc beside
    // a/b) is not taken as a subfolder.
    const std::string prefix = folder.str() + "/";
    where += " AND (photos.folder = ? OR substr(photos.folder, 1, ?) = ?)";
    // Three values for the three placeholders, in their order. For "a/b" they are "a/b", 4 and
    // "a/b/": folder "a/b/c" starts with these four characters and matches, "a/bc" does not. The
    // comparison is plain text, so a "%" or "_" in a folder name has no special meaning.
    args.emplace_back(folder.str());
    args.emplace_back(CodePoints(prefix));
    args.emplace_back(prefix);
  }
  return SelectInTreeOrder(ctx, where + FacesCondition(filter), args);
}

// Photos directly in the folder, without its subfolders; here an empty folder means the album's
// top folder, not the whole album as in ForSubtree. The limit applies after the filter, so up to
// `limit` matching photos are returned.
Result<std::vector<PhotoInfo>> PhotoRepository::FirstInFolder(const Context& ctx, int64_t album_id,
                                                              const RelPath& folder, consts::FacesFilter filter,
                                                              int limit) {
  // Within one folder the tree order is the file names' byte order, which
  // the (album, folder, file name) index gives.
  return Select(ctx,
                "photos.album_id = ? AND photos.folder = ?" + FacesCondition(filter) +
                    " ORDER BY photos.filename LIMIT ?",
                {album_id, folder.str(), static_cast<int64_t>(limit)});
}

}  // namespace hollvane::repositories
