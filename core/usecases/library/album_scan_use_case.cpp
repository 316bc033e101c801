#include "core/usecases/library/album_scan_use_case.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/data/adapters/db/db_adapter.h"
#include "core/data/adapters/fs/fs_errors.h"
#include "core/data/consts/errors.h"
#include "core/lib/result.h"
#include "core/lib/text_index.h"
#include "core/usecases/people/person_suggest_use_case.h"
#include "core/usecases/library/scan_left_out.h"
#include "core/usecases/library/scan_warnings.h"

namespace hollvane::usecases {

const std::vector<std::string>& PhotoExtensions() {
  static const std::vector<std::string> kExtensions = {".jpg", ".jpeg", ".png", ".bmp", ".tiff", ".tif", ".webp"};
  return kExtensions;
}

namespace {

// The lexical path of `path` below `album`, as a library path. A path that
// is not below the album would turn into a RelPath leading out of it, so it
// is refused rather than recorded.
Result<models::RelPath> RelPathOf(const std::string& album, const std::string& path) {
  // The walks hand back the album path joined with the names below it, so
  // the prefix is nearly always there; the lexical step is the fallback.
  if (!album.empty() && album.back() != '/' && path.size() > album.size() + 1 &&
      path.compare(0, album.size(), album) == 0 && path[album.size()] == '/' &&
      path.find("/.", album.size()) == std::string::npos && path.find("//", album.size()) == std::string::npos) {
    std::string rel = path.substr(album.size() + 1);
    // ASCII without "\" is its own normal form: most names need no copy.
    const bool plain = std::all_of(rel.begin(), rel.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\\'; });
    if (plain) return models::RelPath(std::move(rel));
    return models::RelPath(std::move(rel)).Normalize();
  }
  const std::filesystem::path rel = std::filesystem::path(path).lexically_relative(album);
  if (rel.empty() || *rel.begin() == "..") {
    return errors::New("cannot make " + path + " relative to " + album);
  }
  if (rel == ".") return models::RelPath();
  return models::RelPath(rel.generic_string()).Normalize();
}

// One image file of the walk.
struct WalkedFile {
  std::string path;  // absolute
  models::RelPath rel;
  models::FileFacts facts;  // as the walk saw them; unknown when it could not tell
  int64_t known = -1;       // its recorded row in the scan's known rows, or -1 for a new file
};

// The text before the last "/" of a relative path, or "" for the root.
std::string_view FolderText(const models::RelPath& rel) {
  const std::string& text = rel.str();
  const size_t slash = text.rfind('/');
  return slash == std::string::npos ? std::string_view() : std::string_view(text).substr(0, slash);
}

// Gives each new face the name of the earlier face of the same photo that
// it matches closest, within the distance that counts as one person; each
// name goes to one face at most. The user's naming thus survives an edit
// that leaves the faces recognisable (a colour fix, a rotation, new
// metadata).
void CarryNames(const std::vector<models::FaceInfo>& earlier, std::vector<models::FaceInfo>& faces) {
  struct Pair {
    double distance;
    size_t old_face, new_face;
  };
  std::vector<Pair> pairs;
  for (size_t i = 0; i < earlier.size(); ++i) {
    if (!earlier[i].PersonID) continue;
    for (size_t j = 0; j < faces.size(); ++j) {
      const double d = EmbeddingDistance(earlier[i].Embedding, faces[j].Embedding);
      if (d <= kFaceMatchThreshold) pairs.push_back({d, i, j});
    }
  }
  std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.distance < b.distance; });
  std::vector<bool> old_used(earlier.size()), new_used(faces.size());
  for (const Pair& p : pairs) {
    if (old_used[p.old_face] || new_used[p.new_face]) continue;
    old_used[p.old_face] = new_used[p.new_face] = true;
    faces[p.new_face].PersonID = earlier[p.old_face].PersonID;
  }
}

// A recorded photo whose size and modification time are as recorded, but
// whose change time was not kept when it was recorded.
bool ChangeTimeOnlyNew(const models::FileFacts& recorded, const models::FileFacts& now) {
  return recorded.Known() && recorded.ChangedNs == 0 && now.ChangedNs != 0 && recorded.Size == now.Size &&
         recorded.ModifiedNs == now.ModifiedNs;
}

// The cause of a failure that lies in the library rather than in one file,
// which every file after it would meet too: the database engine's own text
// (a full disk, a read-only file), or the write scope lost. "" otherwise.
std::string LibraryCause(const Error& err) {
  if (const auto* damage = errors::As<adapters::DatabaseDamageError>(err)) return damage->Message();
  if (std::string trouble = adapters::DatabaseTrouble(err); !trouble.empty()) return trouble;
  for (const Error& lost : {adapters::fs_errors::ErrLockIdentityChanged, adapters::fs_errors::ErrLockReleased,
                            consts::ErrWriteScopeStale, consts::ErrMoveRecoveryRequired}) {
    if (errors::Is(err, lost)) return lost.Message();
  }
  return "";
}

// Decoded photos alive at once in a face search: the one being searched
// and the next, being read and decoded beside it.
constexpr size_t kDecodedPhotosHeld = 2;

// What a failure leaves undone, in the lines that count it.
constexpr const char* kFilesLeft = "files left for the next scan";
constexpr const char* kPhotosLeft = "photos left for the next face search";

}  // namespace

// The state of one scan inside its write scope. Lives for one Execute call
// on the caller's thread.
class AlbumScanUseCase::Run {
 public:
  Run(const Deps& d, const Context& ctx, const ScanProgressFunc& progress)
      : d_(d),
        ctx_(ctx),
        progress_(progress ? progress : [](const ScanProgress&) {}),
        reporting_(static_cast<bool>(progress)),
        warnings_(*d.log),
        left_out_(warnings_) {}

  ScanStats& stats() { return stats_; }

  // Logs each cause that Failed held back, once, with how many it stopped,
  // and the counts of the warnings held back.
  void TellFailures() {
    warnings_.Finish();
    for (const SharedFailure& f : shared_failures_) {
      Warn(std::to_string(f.count) + " " + f.left + ": " + f.cause + (f.first.empty() ? "" : " (first: " + f.first + ")"));
    }
    shared_failures_.clear();
  }

  Error Scan(int64_t album_id) {
    HV_ASSIGN_OR_RETURN(album_, d_.albums->Album(ctx_, album_id, ""));
    left_out_.SetAlbum(album_.Path);
    HV_ASSIGN_OR_RETURN(exclusions_, d_.deletions->Exclusions(ctx_, album_id));
    HV_RETURN_IF_ERROR(FindFiles());
    HV_RETURN_IF_ERROR(ReadKnown());
    // Nothing is registered yet, so the paths just read are the recorded ones.
    HV_RETURN_IF_ERROR(RecordFolders(known_));
    HV_RETURN_IF_ERROR(RegisterFiles());
    stats_.PhotosMoved = static_cast<int>(moved_.size());
    if (stats_.PhotosMoved > 0) {
      HV_ASSIGN_OR_RETURN(std::vector<repositories::PhotoPath> recorded, d_.photos->RelPathsForAlbum(ctx_, album_.ID));
      HV_RETURN_IF_ERROR(RecordFolders(recorded));
    }
    // A moved photo's old path is accounted for: it is neither missing nor back.
    for (const models::RelPath& old : moved_) {
      if (std::optional<size_t> at = KnownAt(old.str())) seen_[*at] = true;
    }
    HV_RETURN_IF_ERROR(MarkMissing());
    HV_RETURN_IF_ERROR(DetectFaces());
    HV_RETURN_IF_ERROR(d_.albums->SetScannedNow(ctx_, album_.ID));
    Report(ScanProgress{.Total = faces_total_, .Processed = faces_total_, .Current = ""}, kScanPhaseFaces);
    return Error();
  }

 private:
  void Report(ScanProgress p, const char* phase) {
    p.PhotosAdded = stats_.PhotosAdded;
    p.Errors = stats_.Errors;
    if (std::string_view(phase) == kScanPhaseFaces) p.FacesFound = stats_.FacesFound;
    p.Phase = phase;
    progress_(p);
  }

  // The message alone: an empty attribute list, so the record has no value.
  void Warn(const std::string& message) { d_.log->Warn(message, models::LogFields{}); }

  // A failure of `count` files (`what`: "failed to register /a/b.jpg", or
  // empty for a batch). A cause in the library (LibraryCause) would
  // otherwise give one line for every file after it: it is held back and
  // told once by TellFailures, with its count, and counted in Unrecorded.
  // Anything else is logged now, as "<what>: <error>", or "<count> <left>:
  // <error>" for a batch, up to the warnings' limit for its kind (the
  // message without `path`, the file `what` names).
  void Failed(const char* left, const std::string& what, const Error& err, int count = 1,
              const std::string& path = "") {
    const std::string cause = LibraryCause(err);
    if (cause.empty()) {
      const std::string message = (what.empty() ? std::to_string(count) + " " + left : what) + ": " + err.Message();
      if (warnings_.Warn(WithoutPath(message, path), message) && !what.empty()) ++stats_.ErrorsLogged;
      return;
    }
    // A batch cut short by the scan's own cancellation is no failure of the library's.
    if (!ctx_.Err()) {
      stats_.Unrecorded += count;
      if (!stats_.UnrecordedCause) stats_.UnrecordedCause = err;
    }
    for (SharedFailure& f : shared_failures_) {
      if (f.left == left && f.cause == cause) {
        f.count += count;
        return;
      }
    }
    shared_failures_.push_back({left, cause, what, count});
  }

  // Folders a walk could not read keep their photos as recorded (see
  // WalkSawFolder); they and the skipped names are logged.
  void NoteLeftOut(const adapters::WalkResult& walk) {
    left_out_.Unreadable(walk.Unreadable);
    stats_.NamesSkipped = left_out_.Names();
    stats_.LinksSkipped = left_out_.Links();
    stats_.LeftOut = left_out_.Summary();
  }

  // A restore killed while it wrote leaves its temporary file in the
  // album's folder, where nothing would ever finish or remove it. One that
  // cannot be removed costs only disk space: it is logged, and the scan
  // goes on.
  void RemoveRestoreTemps(const std::vector<std::string>& temps) {
    std::set<std::string> folders;
    for (const std::string& temp : temps) {
      Result<models::RelPath> folder = RelPathOf(album_.Path, std::filesystem::path(temp).parent_path().string());
      if (folder.ok()) folders.insert(folder->str());
    }
    for (const std::string& folder : folders) {
      Result<int> removed = d_.fs->RemoveRestoreLeftovers(album_.Path, folder);
      if (!removed.ok()) {
        d_.log->Warn("remove restore leftovers", {{"folder", folder}, {"err", removed.error()}});
      } else if (*removed > 0) {
        d_.log->Info("removed restore leftovers", {{"folder", folder}, {"count", *removed}});
      }
    }
  }

  // The image files of the album in walk order, without the excluded ones.
  Error FindFiles() {
    HV_ASSIGN_OR_RETURN(adapters::WalkResult walk, d_.fs->IterFiles(album_.Path, PhotoExtensions(), left_out_.OnSkip()));
    NoteLeftOut(walk);
    RemoveRestoreTemps(walk.RestoreTemps);
    walked_dirs_ = std::move(walk.Dirs);
    files_.reserve(walk.Paths.size());
    const bool has_facts = walk.Facts.size() == walk.Paths.size();
    for (size_t i = 0; i < walk.Paths.size(); ++i) {
      HV_ASSIGN_OR_RETURN(models::RelPath rel, RelPathOf(album_.Path, walk.Paths[i]));
      if (!exclusions_.empty() && exclusions_.Contains(rel)) continue;
      files_.push_back(WalkedFile{std::move(walk.Paths[i]), std::move(rel),
                                  has_facts ? walk.Facts[i] : models::FileFacts{}});
    }
    stats_.PhotosSeen = static_cast<int>(files_.size());
    return Error();
  }

  // The recorded paths, each file matched with its row, and the hashes of
  // the recorded photos the walk no longer found.
  Error ReadKnown() {
    HV_ASSIGN_OR_RETURN(known_, d_.photos->RelPathsForAlbum(ctx_, album_.ID));
    seen_.assign(known_.size(), false);
    // The rows come in the order they were recorded, which for an album
    // scanned before is mostly the walk's own: the row after the last match
    // is tried first, and the index is only built for a file it misses.
    size_t next = 0;
    for (WalkedFile& f : files_) {
      std::optional<size_t> at;
      if (next < known_.size() && known_[next].RelPath.str() == f.rel.str()) {
        at = next;
      } else {
        at = KnownAt(f.rel.str());
      }
      if (!at) continue;
      f.known = static_cast<int64_t>(*at);
      seen_[*at] = true;
      next = *at + 1;
    }
    std::vector<models::RelPath> gone;
    for (size_t i = 0; i < known_.size(); ++i) {
      if (!seen_[i]) gone.push_back(known_[i].RelPath);
    }
    if (gone.empty()) return Error();
    HV_ASSIGN_OR_RETURN(gone_by_hash_, d_.photos->RelPathsByHash(ctx_, album_.ID, gone));
    return Error();
  }

  // The place in known_ of the recorded path `rel`, if it is recorded.
  std::optional<size_t> KnownAt(std::string_view rel) {
    if (known_index_.empty() && !known_.empty()) {
      // Keys view the texts of known_, which stays as read for the whole scan.
      known_index_.Reserve(known_.size());
      for (size_t i = 0; i < known_.size(); ++i) known_index_.Emplace(known_[i].RelPath.str(), i);
    }
    if (const size_t* at = known_index_.Find(rel)) return *at;
    return std::nullopt;
  }

  // Makes the stored folder list the folders on disk (less the excluded
  // ones) plus every folder that holds a file found or a photo recorded.
  // `recorded`: the album's recorded paths, read again after registrations
  // changed them.
  Error RecordFolders(const std::vector<repositories::PhotoPath>& recorded) {
    models::Folders folders;
    std::unordered_set<std::string> listed;
    auto add = [&](std::string_view folder) {
      if (!folder.empty() && listed.emplace(folder).second) folders.emplace_back(std::string(folder));
    };
    // Paths come grouped by folder, so most repeat the folder before them.
    auto add_folder_of = [&](const models::RelPath& path, std::optional<std::string_view>& last) {
      const std::string_view folder = FolderText(path);
      if (last == folder) return;
      last = folder;
      add(folder);
    };
    if (!walked_dirs_) {
      // An adapter whose file walk does not name its folders.
      adapters::WalkResult dirs = d_.fs->IterDirs(album_.Path, -1, {}, left_out_.OnSkip());
      NoteLeftOut(dirs);
      walked_dirs_ = std::move(dirs.Paths);
    }
    for (const std::string& dir : *walked_dirs_) {
      HV_ASSIGN_OR_RETURN(models::RelPath rel, RelPathOf(album_.Path, dir));
      if (!exclusions_.Contains(rel)) add(rel.str());
    }
    std::optional<std::string_view> last;
    for (const WalkedFile& f : files_) add_folder_of(f.rel, last);
    last.reset();
    for (const repositories::PhotoPath& p : recorded) add_folder_of(p.RelPath, last);
    return d_.subfolders->ReplaceForAlbum(ctx_, album_.ID, models::WithAncestors(folders));
  }

  Error RegisterFiles() {
    const int total = static_cast<int>(files_.size());
    Report(ScanProgress{.Total = total}, kScanPhaseFiles);
    int processed = 0;
    for (const WalkedFile& f : files_) {
      if (ctx_.Err()) return Stop();
      if (f.known >= 0) {
        const repositories::PhotoPath& recorded = known_[static_cast<size_t>(f.known)];
        // Facts the walk could not take (the file vanished meanwhile) say
        // nothing: the file is left as recorded.
        if (!f.facts.Known() || recorded.Facts == f.facts) {
          ++stats_.PhotosSkipped;
        } else if (ChangeTimeOnlyNew(recorded.Facts, f.facts)) {
          // Recorded before change times were kept: the size and time that
          // were compared before still agree, so the file is taken as it
          // was and only its change time is stored.
          ++stats_.PhotosSkipped;
          Queue({.ID = recorded.ID, .Facts = f.facts});
        } else if (Error err = Reread(f, recorded)) {
          if (ctx_.Err()) return Stop();
          ++stats_.Errors;
          Failed(kFilesLeft, "failed to check " + f.path, err, 1, f.path);
        }
      } else {
        Result<models::RelPath> old = Register(f);
        // A registration cut short by the scan's own cancellation says
        // nothing about the file: end the scan instead of counting it.
        if (!old.ok() && ctx_.Err()) return Stop();
        if (!old.ok()) {
          ++stats_.Errors;
          Failed(kFilesLeft, "failed to register " + f.path, old.error(), 1, f.path);
        } else if (!old.value().empty()) {
          moved_.push_back(old.value());
        } else {
          ++stats_.PhotosAdded;
        }
      }
      HV_RETURN_IF_ERROR(CommitIfDue());
      ++processed;
      // Without a listener, no copy of each path is made for nobody.
      if (reporting_) Report(ScanProgress{.Total = total, .Processed = processed, .Current = f.path}, kScanPhaseFiles);
    }
    return Commit();
  }

  // One version of the file, measured and hashed, read beneath the album
  // folder: a folder swapped for a link since the walk is refused rather
  // than read through. The image adapter reads the file's headers first,
  // and a file it does not take for an image is refused before it is
  // hashed, so that no file of another kind is read through, whatever its
  // size; an image is hashed in pieces as it is read.
  struct Examined {
    adapters::FileRead read;
    adapters::ImageSize size;
  };
  Result<Examined> Examine(const WalkedFile& f) {
    std::optional<adapters::ImageSize> size;
    bool not_image = false;
    Result<adapters::FileRead> read = d_.fs->ReadFileIn(album_.Path, f.rel.str(), [&](int fd) -> Error {
      size = d_.images->Dimensions(adapters::ImageData::File(fd));
      not_image = !size;
      return not_image ? errors::New("not an image") : Error();
    });
    if (not_image) return errors::New("not a readable image: " + f.path);
    if (!read.ok()) return errors::Wrap(read.error(), "cannot hash " + f.path);
    return Examined{read.value(), *size};
  }

  // A recorded photo whose file's facts changed: the facts alone are stored
  // when the content is the same, else the new content's hash and size.
  // Either waits for the next commit. A file that cannot be read or
  // measured leaves the row as it was, to be tried again by the next scan.
  Error Reread(const WalkedFile& f, const repositories::PhotoPath& recorded) {
    HV_ASSIGN_OR_RETURN(Examined file, Examine(f));
    // The recorded hash is read only here: an unchanged rescan never needs it.
    HV_ASSIGN_OR_RETURN(models::PhotoInfo photo, d_.photos->Photo(ctx_, recorded.ID, 0, models::RelPath()));
    if (photo.ID == 0) return Error();  // gone meanwhile; the next scan sees the file as new
    repositories::PhotoFileUpdate update{.ID = recorded.ID, .Facts = file.read.Facts};
    if (file.read.Hash != photo.FileHash) {
      update.Hash = file.read.Hash;
      update.Width = file.size.Width;
      update.Height = file.size.Height;
      ++stats_.PhotosChanged;
    }
    Queue(std::move(update));
    return Error();
  }

  void Queue(repositories::PhotoFileUpdate update) {
    if (queued_.empty() && updates_.empty()) queued_since_ = std::chrono::steady_clock::now();
    updates_.push_back(std::move(update));
  }

  // Records one new file: as a gone photo moved here when its hash names
  // exactly one, else as a new photo queued for the next commit. Returns
  // the moved photo's old path, or the empty path.
  Result<models::RelPath> Register(const WalkedFile& f) {
    HV_ASSIGN_OR_RETURN(Examined file, Examine(f));
    const adapters::FileRead& read = file.read;
    auto group = gone_by_hash_.find(read.Hash);
    if (group != gone_by_hash_.end() && group->second.size() == 1) {
      const models::RelPath old = group->second.front();
      // No later copy may claim the same photo.
      gone_by_hash_.erase(group);
      HV_ASSIGN_OR_RETURN(models::PhotoInfo photo, d_.photos->Photo(ctx_, 0, album_.ID, old));
      if (photo.ID != 0) {
        HV_RETURN_IF_ERROR(d_.photos->Move(ctx_, photo.ID, f.rel, f.rel.Name()));
        // A copy has facts of its own; stored now, they spare the next scan
        // a read.
        Queue({.ID = photo.ID, .Facts = read.Facts});
        return old;
      }
    }
    models::PhotoInfo photo;
    photo.AlbumID = album_.ID;
    photo.RelPath = f.rel;
    photo.Filename = f.rel.Name();
    photo.Width = file.size.Width;
    photo.Height = file.size.Height;
    photo.FileHash = read.Hash;
    photo.Facts = read.Facts;
    if (queued_.empty() && updates_.empty()) queued_since_ = std::chrono::steady_clock::now();
    queued_.push_back(std::move(photo));
    queued_paths_.push_back(f.path);
    return models::RelPath();
  }

  Error CommitIfDue() {
    if (queued_.empty() && updates_.empty()) return Error();
    if (static_cast<int>(queued_.size() + updates_.size()) < kScanCommitEvery &&
        std::chrono::steady_clock::now() - queued_since_ < kScanCommitInterval) {
      return Error();
    }
    return Commit();
  }

  // Commits the queued photos. The batch runs even when the scan is being
  // cancelled: the files are already hashed and measured, and the batch
  // still has the adapter's 10 s limit. A batch that fails otherwise is
  // retried file by file, so that one bad row costs only itself, as it did
  // when every file was added alone. Only a cancellation ends it early.
  Error Commit() {
    CommitUpdates();
    if (queued_.empty()) return Error();
    std::vector<models::PhotoInfo> photos = std::exchange(queued_, {});
    std::vector<std::string> paths = std::exchange(queued_paths_, {});
    Result<std::vector<int64_t>> ids = d_.photos->AddBatch(ctx_.WithoutCancel(), photos);
    if (ids.ok()) return Error();
    // A cancelled scan, or a cause that every row would meet again (a full
    // disk, a lost write scope): the whole batch waits for the next scan.
    if (ctx_.Err() || !LibraryCause(ids.error()).empty()) {
      const int n = static_cast<int>(photos.size());
      stats_.PhotosAdded -= n;
      if (!ctx_.Err()) stats_.Errors += n;
      Failed(kFilesLeft, "", ids.error(), n);
      return ctx_.Err();
    }
    for (size_t i = 0; i < photos.size(); ++i) {
      Result<int64_t> id = d_.photos->Add(ctx_, photos[i]);
      if (id.ok()) continue;
      if (ctx_.Err()) {
        stats_.PhotosAdded -= static_cast<int>(photos.size() - i);
        return ctx_.Err();
      }
      --stats_.PhotosAdded;
      ++stats_.Errors;
      Failed(kFilesLeft, "failed to register " + paths[i], id.error(), 1, paths[i]);
    }
    return Error();
  }

  // Stores the queued updates of recorded photos, like the new photos even
  // while the scan is being cancelled. A failed batch changes no row: the
  // same files are read again by the next scan.
  void CommitUpdates() {
    if (updates_.empty()) return;
    std::vector<repositories::PhotoFileUpdate> updates = std::exchange(updates_, {});
    if (Error err = d_.photos->UpdateFiles(ctx_.WithoutCancel(), updates)) {
      for (const repositories::PhotoFileUpdate& u : updates) {
        if (u.Hash) --stats_.PhotosChanged;
      }
      stats_.Errors += static_cast<int>(updates.size());
      Failed(kFilesLeft, "", err, static_cast<int>(updates.size()));
    }
  }

  // Ends the files phase on cancellation, keeping what was hashed.
  Error Stop() {
    Error err = Commit();
    return ctx_.Err() ? ctx_.Err() : err;
  }

  Error MarkMissing() {
    if (!d_.fs->Exists(album_.Path)) return Error();
    std::vector<models::RelPath> present;
    // Not found by the walk, grouped by folder in the order they were read.
    std::vector<models::RelPath> folders;
    std::unordered_map<models::RelPath, std::vector<models::RelPath>> unseen;
    for (size_t i = 0; i < known_.size(); ++i) {
      const repositories::PhotoPath& p = known_[i];
      const bool found = seen_[i];
      if (!p.Missing && !found) {
        auto [it, added] = unseen.try_emplace(p.RelPath.Folder());
        if (added) folders.push_back(it->first);
        it->second.push_back(p.RelPath);
      } else if (p.Missing && found) {
        present.push_back(p.RelPath);
      }
    }
    std::vector<models::RelPath> missing;
    for (const models::RelPath& folder : folders) {
      std::vector<models::RelPath>& paths = unseen[folder];
      HV_ASSIGN_OR_RETURN(bool gone, WalkSawFolder(paths.front()));
      if (gone) missing.insert(missing.end(), paths.begin(), paths.end());
    }
    if (!missing.empty()) HV_RETURN_IF_ERROR(d_.photos->MarkMissing(ctx_, album_.ID, missing, &stats_.PhotosMissing));
    if (!present.empty()) {
      HV_RETURN_IF_ERROR(d_.photos->MarkPresent(ctx_, album_.ID, present, &stats_.PhotosReturned));
    }
    return Error();
  }

  // Whether the walk's view of a folder can be trusted, proven by one photo
  // of it that the walk did not list. The walk leaves out whatever it
  // cannot read (a folder without permission, an album folder swapped for a
  // link), and a photo marked missing there would be offered for deletion
  // while its file is still in place. So the folder's unlisted photos count
  // as gone only when the disk answers "no such file" for this one (the
  // folder opens, or is itself gone); a file found in place, or any other
  // answer, leaves the folder's photos as they are until a scan can read it.
  Result<bool> WalkSawFolder(const models::RelPath& unlisted) {
    Result<std::optional<models::FileHash>> found = d_.fs->FileHashIn(ctx_, album_.Path, unlisted.str());
    if (found.ok()) return !found.value().has_value();
    HV_RETURN_IF_ERROR(ctx_.Err());
    return adapters::IsNotExist(found.error());
  }

  // Rows are loaded only for detection that can run: the count alone
  // decides whether the models are asked for at all, and a library without
  // them loads no photo for face work.
  Error DetectFaces() {
    HV_ASSIGN_OR_RETURN(const int waiting, d_.photos->CountNeedingFaces(ctx_, album_.ID));
    if (waiting == 0 || !d_.models_check->Execute()) {
      Report(ScanProgress{.Total = waiting}, kScanPhaseFaces);
      if (waiting > 0) {
        stats_.ModelsMissing = true;
        stats_.ModelsTrouble = d_.models_check->Trouble();
        Warn("face models unavailable; " + std::to_string(waiting) + " photos left for the next scan");
      }
      return Error();
    }
    HV_ASSIGN_OR_RETURN(std::vector<models::PhotoInfo> needing, d_.photos->NeedingFaces(ctx_, album_.ID));
    const int total = static_cast<int>(needing.size());
    Report(ScanProgress{.Total = total}, kScanPhaseFaces);
    faces_total_ = total;
    // The next photo is read and decoded while this one is searched; the
    // feed stops and is joined on every way out of this loop.
    PhotoDecodeFeed feed(needing.size(), kDecodedPhotosHeld, [this, &needing](size_t i) { return Read(needing[i]); });
    int processed = 0;
    for (const models::PhotoInfo& photo : needing) {
      HV_RETURN_IF_ERROR(ctx_.Err());
      Result<int> found = Detect(photo, feed.Next());
      if (!found.ok() && ctx_.Err()) return ctx_.Err();
      if (found.ok()) {
        stats_.FacesFound += found.value();
        ++stats_.PhotosDetected;
      } else {
        ++stats_.Errors;
        Failed(kPhotosLeft, "face detection failed on " + photo.Path, found.error(), 1, photo.Path);
      }
      Report(ScanProgress{.Total = total, .Processed = ++processed, .Current = photo.Path}, kScanPhaseFaces);
    }
    return Error();
  }

  // Runs on the feed's thread: files and decoding only, no database.
  DecodedPhoto Read(const models::PhotoInfo& photo) const {
    DecodedPhoto out;
    // The decoder reads the file as it decodes: only the raster is held.
    Result<adapters::OpenedFile> file = d_.fs->OpenFileIn(album_.Path, photo.RelPath.str());
    if (!file.ok()) {
      out.err = errors::Wrap(file.error(), "cannot read " + photo.Path);
      return out;
    }
    const adapters::ImageData data = adapters::ImageData::File(file->Descriptor());
    out.image = d_.images->Decode(data);
    out.orientation = d_.images->Orientation(data);
    if (!out.image) out.err = errors::New("cannot decode " + photo.Path);
    return out;
  }

  Result<int> Detect(const models::PhotoInfo& photo, DecodedPhoto decoded) {
    if (decoded.err) return decoded.err;
    HV_ASSIGN_OR_RETURN(std::vector<models::DetectedFace> detected,
                        d_.detector->Detect(ctx_, *decoded.image, decoded.orientation));
    decoded.image.reset();  // the raster is no longer needed: free it before the database work
    std::vector<models::FaceInfo> faces;
    faces.reserve(detected.size());
    for (const models::DetectedFace& f : detected) {
      models::FaceInfo face;
      face.PhotoID = photo.ID;
      face.X = f.X;
      face.Y = f.Y;
      face.W = f.W;
      face.H = f.H;
      face.Embedding = f.Embedding;
      faces.push_back(face);
    }
    // Earlier faces: the photo's file changed since they were found.
    HV_ASSIGN_OR_RETURN(std::vector<models::FaceInfo> earlier, d_.faces->ByPhoto(ctx_, photo.ID));
    if (earlier.empty()) {
      HV_RETURN_IF_ERROR(d_.faces->AddDetected(ctx_, photo.ID, faces));
    } else {
      CarryNames(earlier, faces);
      HV_RETURN_IF_ERROR(d_.faces->ReplaceDetected(ctx_, photo.ID, faces));
    }
    return static_cast<int>(faces.size());
  }

  const Deps& d_;
  const Context& ctx_;  // the scope's context
  const ScanProgressFunc progress_;
  const bool reporting_;  // the caller gave a progress callback
  ScanStats stats_;
  models::AlbumInfo album_;
  models::ScanExclusions exclusions_;
  std::vector<WalkedFile> files_;
  std::optional<std::vector<std::string>> walked_dirs_;  // the album's folders, as the file walk named them
  std::vector<repositories::PhotoPath> known_;  // as read before any registration
  TextIndex<size_t> known_index_;  // texts of known_ to their place in it, once needed
  std::vector<bool> seen_;  // by place in known_: found on disk by the walk, or moved from there
  std::map<models::FileHash, std::vector<models::RelPath>> gone_by_hash_;
  std::vector<models::RelPath> moved_;  // old paths of photos found moved
  std::vector<models::PhotoInfo> queued_;  // new photos not yet committed
  std::vector<std::string> queued_paths_;   // their absolute paths, for warnings
  std::vector<repositories::PhotoFileUpdate> updates_;  // recorded photos read again, not yet committed
  std::chrono::steady_clock::time_point queued_since_;
  int faces_total_ = 0;  // photos given to detection (0 without the models)
  ScanWarnings warnings_;
  ScanLeftOut left_out_;  // warns through warnings_
  struct SharedFailure {
    const char* left;
    std::string cause;
    std::string first;  // what failed first, when it was one file
    int count = 0;
  };
  std::vector<SharedFailure> shared_failures_;  // in the order first met
};

AlbumScanUseCase::AlbumScanUseCase(Deps deps) : d_(std::move(deps)) {
  assert(d_.fs && d_.images && d_.detector && d_.models_check && d_.albums && d_.subfolders && d_.photos &&
         d_.faces && d_.log && d_.deletions && d_.writes && d_.moves && d_.recover);
}

ScanOutcome AlbumScanUseCase::Execute(const Context& ctx, const models::AlbumInfo& album,
                                      const ScanProgressFunc& progress) {
  // An interrupted move of this album blocks every write to it: bring it to
  // an end first, outside any scope (recovery opens its own).
  Result<std::vector<models::LibraryMoveOperation>> pending = d_.moves->Pending(ctx);
  if (!pending.ok()) return {ScanStats{}, pending.error()};
  for (const models::LibraryMoveOperation& op : pending.value()) {
    if (op.AlbumID != album.ID) continue;
    LibraryMoveOutcome recovered = d_.recover->Execute(ctx, op.ID);
    if (recovered.Err) return {ScanStats{}, recovered.Err};
    break;
  }

  Result<LibraryWriteScope> scope = d_.writes->Execute(ctx, {album.ID}, "");
  if (!scope.ok()) return {ScanStats{}, scope.error()};
  Run run(d_, scope.value().ctx, progress);
  Error err = run.Scan(album.ID);
  run.TellFailures();
  FinishLibraryWrite(err, scope.value().close);
  return {run.stats(), err};
}

}  // namespace hollvane::usecases
