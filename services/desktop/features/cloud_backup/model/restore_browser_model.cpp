/*
 * Holds the restore browser's file list with its filter and selection, and words what the screen
 * says about them. The folder and the search each rebuild visible_, a list of indexes into
 * catalog_.Files; Row and SetChecked take a position in that list, while the marks sit on the
 * catalog's files themselves. A selection therefore outlives a change of filter, and Summary,
 * SelectedIDs and AlbumPlaces also take in marked files that are not shown. The free functions
 * turn errors, storages and results into translated text, and RestoreFolderTree makes the node ids
 * that SetFolder takes.
 */
#include "services/desktop/features/cloud_backup/model/restore_browser_model.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "core/data/adapters/fs/path_text.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/data/models/rel_path.h"
#include "core/data/models/unicode.h"
#include "core/lib/time.h"
#include "services/desktop/shared/lib/text.h"

namespace hollvane::features::cloud_backup {
namespace {

using adapters::fs_internal::BaseName;
using adapters::fs_internal::DirName;
using adapters::fs_internal::JoinPath;

// Failed files named under a failed restore's explanation; the rest are
// summed up by the counts above them.
constexpr size_t kNamedFailures = 10;
// Albums whose place is said before a restore; "…" stands for the rest.
constexpr size_t kNamedAlbumPlaces = 4;

// The one condition for a tick: the row's enabled state, SetChecked, SelectShown and
// CarrySelection all go by it, so that a file which cannot be restored is not selected through
// them.
bool Restorable(const models::BackupRestoreFile& f) { return f.Available && !f.Present; }

std::string JoinedPath(const models::BackupRestoreFile& f) { return JoinPath(f.Folder, f.RelPath); }

// The name the file's content has in the library, with its folder when the
// name alone would be the file's own (the content kept in another album).
std::string LibraryName(const models::BackupRestoreFile& f) {
  // With InLibraryAs "Trips/2024/c.jpg" a file "b.jpg" shows "c.jpg"; with "Trips/2024/b.jpg" the
  // bare name would say nothing new, so it shows "2024/b.jpg".
  std::string name = BaseName(f.InLibraryAs);
  if (name == BaseName(f.RelPath)) name = JoinPath(BaseName(DirName(f.InLibraryAs)), name);
  return name;
}

// Several flags may be set at once and the first match wins, so the order is the priority: what
// stops a restore comes first, then what the library holds, and "missing" is left when no flag
// applies.
std::string FileStatus(const models::BackupRestoreFile& f) {
  if (f.Present) return RestoreText("present");
  if (!f.Available) return RestoreText("unavailable");
  if (!f.InLibraryAs.empty()) return FillBackupText("restore_browser_in_library_as", {LibraryName(f)});
  if (f.ChangedInLibrary) return RestoreText("changed_in_library");
  if (f.Different) return RestoreText("different");
  if (f.Older) return RestoreText("older");
  if (f.InLibrary) return RestoreText("in_library");
  return RestoreText("missing");
}

// Children of one tree level by name; std::map keeps byte order.
struct TreeBuilder {
  std::map<std::string, TreeBuilder> children;

  std::vector<RestoreFolderNode> Nodes(const std::string& prefix) const {
    std::vector<RestoreFolderNode> out;
    for (const auto& [name, child] : children) {
      // The id is the full path from the root, "Trips/2024" for "2024" under "Trips". Filter
      // compares it with the start of the files' paths, so both must be joined with "/" alike.
      const std::string id = prefix.empty() ? name : prefix + "/" + name;
      // An empty path component would give a row without a label, so it is shown as "."; its id
      // stays as it is.
      out.push_back({id, name.empty() ? "." : name, child.Nodes(id)});
    }
    return out;
  }
};

// What came back: the files, and the people and faces only when the
// backup held any for them (a library without people gets none).
std::string CompleteText(const models::BackupRestoreStats& stats, int64_t done, const std::string& target) {
  std::string text = FillBackupText("restore_browser_complete_detail", {std::to_string(done), target});
  const std::pair<const char*, int64_t> records[] = {
      {"restore_browser_complete_people", stats.RestoredPeople},
      {"restore_browser_complete_people_updated", stats.UpdatedPeople},
      {"restore_browser_complete_faces", stats.RestoredFaces},
  };
  for (const auto& [key, count] : records)
    if (count > 0) text += " " + FillBackupText(key, {std::to_string(count)});
  return text;
}

}  // namespace

std::string RestoreText(std::string_view key) {
  // Screen states double as key parts: "destination-album.detail" becomes
  // "restore_browser_destination_album_detail".
  std::string k = "restore_browser_" + std::string(key);
  std::replace(k.begin(), k.end(), '-', '_');
  std::replace(k.begin(), k.end(), '.', '_');
  return lib::Localize(k, k, {});
}

// Unlike FillBackupCounts this takes ready texts and fills "%d" and "%s" alike, in the order they
// stand in the translation.
std::string FillBackupText(std::string_view key, std::initializer_list<std::string> values) {
  std::string text = lib::Localize(key, key, {});
  size_t from = 0;
  for (const std::string& v : values) {
    size_t at = from;
    for (; at + 1 < text.size(); ++at)
      if (text[at] == '%' && (text[at + 1] == 'd' || text[at + 1] == 's')) break;
    // The scan stops at the last character when no place is left; the remaining values are then
    // dropped.
    if (at + 1 >= text.size()) break;
    text.replace(at, 2, v);
    // Skipping the inserted value matters here because values can be titles and paths: a "%d"
    // inside a folder name must not be taken for the next place.
    from = at + v.size();
  }
  return text;
}

std::string RestoreNoticeState(const Error& err) {
  // The first match decides, so an error that fits several kinds gets the state of the earliest
  // test. An error that fits none becomes the plain "error".
  if (errors::As<consts::AlbumNestingError>(err)) return "destination-album";
  if (errors::Is(err, consts::ErrBackupUnsafeDestination)) return "destination-error";
  if (errors::Is(err, consts::ErrBackupManifestNotFound)) return "empty";
  if (errors::Is(err, consts::ErrBackupOtherAccount)) return "other-account";
  if (errors::Is(err, consts::ErrBackupNotConnected) || errors::Is(err, consts::ErrBackupUnauthorized))
    return "disconnected";
  return "error";
}

namespace {

// The ending of the keys that name the storage: none for Google Drive
// (where backups were first kept), "_dropbox" or "_both".
std::string StorageKeySuffix(RestoreStorage storage) {
  if (storage.Dropbox && storage.GoogleDrive) return "_both";
  return storage.Dropbox ? "_dropbox" : "";
}

}  // namespace

std::string RestoreStorageName(RestoreStorage storage) {
  // Without Dropbox the name is Google Drive's even when neither flag is set, in line with the
  // empty suffix of StorageKeySuffix.
  if (!storage.Dropbox) return lib::Localize("backup_provider_gdrive", "backup_provider_gdrive", {});
  const std::string dropbox = lib::Localize("backup_provider_dropbox", "backup_provider_dropbox", {});
  if (!storage.GoogleDrive) return dropbox;
  return FillBackupText("backup_other_account_both",
                        {lib::Localize("backup_provider_gdrive", "backup_provider_gdrive", {}), dropbox});
}


std::string RestoreNoticeText(const std::string& state, const Error& err, RestoreStorage storage) {
  // The title and path come out of the typed error, so the text needs both the error and the
  // matching state.
  if (const auto* album = errors::As<consts::AlbumNestingError>(err); album && state == "destination-album")
    return FillBackupText("restore_browser_destination_album_detail", {album->Title, album->Path});
  // The only state here whose text depends on the storage: with both providers the key ends in
  // "empty_detail_both".
  if (state == "empty") return RestoreText("empty_detail" + StorageKeySuffix(storage));
  return RestoreText(state + ".detail");
}

// Splits each file's folder at the slashes and walks down from the root, adding the nodes not
// there yet. Files of one folder share its node, and a parent appears even when it holds no files
// itself.
std::vector<RestoreFolderNode> RestoreFolderTree(const models::BackupRestoreCatalog& catalog) {
  TreeBuilder root;
  for (const models::BackupRestoreFile& f : catalog.Files) {
    const std::string folder = JoinPath(f.Folder, DirName(f.RelPath));
    TreeBuilder* at = &root;
    size_t from = 0;
    for (;;) {
      const size_t slash = folder.find('/', from);
      // For the last component slash is npos; substr cuts the oversized count down to the rest of
      // the text.
      at = &at->children[folder.substr(from, slash - from)];
      if (slash == std::string::npos) break;
      from = slash + 1;
    }
  }
  // The first entry stands for the whole catalog; SetFolder turns its id into an empty folder,
  // which means no folder filter.
  std::vector<RestoreFolderNode> out{{kAllAlbumsNode, RestoreText("all_albums"), {}}};
  for (RestoreFolderNode& n : root.Nodes("")) out.push_back(std::move(n));
  return out;
}

// Gives the first candidate that is apart from all albums, so the order of the candidates is their
// preference. The result is empty when none is, and the first candidate when there are no albums.
std::string RestoreFolderApartFrom(const std::vector<std::string>& candidates,
                                   const std::vector<models::AlbumInfo>& albums) {
  for (const std::string& folder : candidates) {
    const bool apart = std::none_of(albums.begin(), albums.end(), [&](const models::AlbumInfo& a) {
      // Nesting is tested both ways: with an album at "/p/photos", "/p/photos/restored" and "/p"
      // are both refused, while "/p/restored" passes.
      return a.Path == folder || models::PathBelow(folder, a.Path) || models::PathBelow(a.Path, folder);
    });
    if (apart) return folder;
  }
  return {};
}

std::string RestoreSourceLine(const models::BackupRestoreCatalog& catalog, RestoreStorage storage) {
  const std::string suffix = StorageKeySuffix(storage);
  // Without a first date there is no range to show, so the line is the storage's name alone.
  if (catalog.FirstDate <= 0) return RestoreStorageName(storage);
  std::string range = lib::Date(FromUnixSeconds(catalog.FirstDate));
  // Snapshots of one day are one date, whatever their hours.
  if (catalog.LastDate > catalog.FirstDate) {
    const std::string last = lib::Date(FromUnixSeconds(catalog.LastDate));
    if (last != range) range += " — " + last;
  }
  return FillBackupText("restore_browser_source" + suffix + "_fmt", {range});
}

// --- The model ------------------------------------------------------------------

void RestoreBrowserModel::CarrySelection(const std::vector<std::string>& selected) {
  // Replaces the selection rather than adding to it. Ids the catalog does not have are ignored,
  // and a file that can no longer be restored loses its mark.
  const std::set<std::string> ids(selected.begin(), selected.end());
  for (models::BackupRestoreFile& f : catalog_.Files) f.Selected = ids.contains(f.ID) && Restorable(f);
}

// Only takes marks away: files the library still holds, under their own or another name, are
// unselected, and the others keep the mark they had.
void RestoreBrowserModel::ProposeWhatIsLost() {
  for (models::BackupRestoreFile& f : catalog_.Files)
    if (f.InLibrary || !f.InLibraryAs.empty()) f.Selected = false;
}

std::vector<std::string> RestoreBrowserModel::SelectedIDs() const {
  std::vector<std::string> out;
  for (const models::BackupRestoreFile& f : catalog_.Files)
    if (f.Selected) out.push_back(f.ID);
  return out;
}

void RestoreBrowserModel::SetFolder(std::string folder) {
  folder_ = folder == kAllAlbumsNode ? std::string() : std::move(folder);
  Filter();
}

void RestoreBrowserModel::SetSearch(std::string text) {
  search_ = std::move(text);
  Filter();
}

// visible_ holds indexes, so it must be rebuilt whenever the folder, the search or the catalog's
// files change. Folder and search both have to match; an empty one lets each file through.
void RestoreBrowserModel::Filter() {
  const std::string needle = models::ToLower(search_);
  // The closing slash keeps "Trips2/a.jpg" out of the folder "Trips", while files in deeper
  // folders still match.
  const std::string below = folder_ + "/";
  visible_.clear();
  for (size_t i = 0; i < catalog_.Files.size(); ++i) {
    const std::string path = JoinedPath(catalog_.Files[i]);
    if (!folder_.empty() && !path.starts_with(below)) continue;
    // The search covers the joined path, so a folder's name finds the files in it; both sides are
    // lowercased, which makes case irrelevant.
    if (!needle.empty() && models::ToLower(path).find(needle) == std::string::npos) continue;
    visible_.push_back(i);
  }
}

std::optional<RestoreFileRow> RestoreBrowserModel::Row(size_t position) const {
  // A position can be past the end once a filter has shortened the list; such a row is empty
  // rather than an error.
  if (position >= visible_.size()) return std::nullopt;
  const models::BackupRestoreFile& f = catalog_.Files[visible_[position]];
  RestoreFileRow row;
  row.Check = BaseName(f.RelPath);
  row.Checked = f.Selected;
  row.Enabled = Restorable(f);
  row.Detail = JoinedPath(f) + " · " + lib::Date(FromUnixSeconds(f.CreatedAt));
  // Two lines in one column: the size above, the status below.
  row.Size = lib::FileSize(f.Size) + "\n" + FileStatus(f);
  return row;
}

void RestoreBrowserModel::SetChecked(size_t position, bool checked) {
  if (position >= visible_.size()) return;
  models::BackupRestoreFile& f = catalog_.Files[visible_[position]];
  // A disabled check cannot be ticked; this holds the same for a caller
  // that bypasses the drawn check.
  f.Selected = checked && Restorable(f);
}

// Adds the shown files to the selection; marks on files hidden by the filter stay. ClearAll, in
// contrast, also clears the hidden ones.
void RestoreBrowserModel::SelectShown() {
  for (size_t i : visible_)
    if (Restorable(catalog_.Files[i])) catalog_.Files[i].Selected = true;
}

void RestoreBrowserModel::ClearAll() {
  for (models::BackupRestoreFile& f : catalog_.Files) f.Selected = false;
}

// Counts over the whole catalog, since a restore also takes the selected files that the filter
// hides.
RestoreSummary RestoreBrowserModel::Summary(const std::string& target) const {
  RestoreSummary s;
  int64_t bytes = 0;
  bool versions = false;
  for (const models::BackupRestoreFile& f : catalog_.Files) {
    if (!f.Selected) continue;
    ++s.Count;
    bytes += f.Size;
    versions = versions || f.Older || f.Different;
  }
  s.Text = FillBackupText("restore_browser_selection_fmt", {std::to_string(s.Count), lib::FileSize(bytes)});
  if (versions) s.Text += " " + RestoreText("separate_versions");
  // Both hints are put in front of the text, so with no shown files and no target the missing
  // target is read first.
  if (visible_.empty()) s.Text = RestoreText("no_results") + " " + s.Text;
  if (target.empty()) s.Text = RestoreText("target_required") + " " + s.Text;
  s.Confirm = FillBackupText("restore_browser_restore_count", {std::to_string(s.Count)});
  s.CanRestore = s.Count > 0 && !target.empty();
  return s;
}

// Says where the albums of the selected files will go, in the catalog's order; an album without a
// selected file gets no line.
std::vector<std::string> RestoreBrowserModel::AlbumPlaces() const {
  using Kind = models::BackupRestoreAlbumPlace::Kind;
  std::set<std::string> chosen;
  for (const models::BackupRestoreFile& f : catalog_.Files)
    if (f.Selected) chosen.insert(f.AlbumKey);
  std::vector<std::string> lines;
  for (const models::BackupRestoreAlbumPlace& a : catalog_.Albums) {
    if (!chosen.contains(a.AlbumKey)) continue;
    // Checked only once another chosen album turns up: four albums give four lines, five give four
    // and the "…".
    if (lines.size() == kNamedAlbumPlaces) {
      lines.push_back("…");
      break;
    }
    switch (a.Place) {
      case Kind::kOwnPlace:
        lines.push_back(FillBackupText("restore_browser_album_own_place", {a.Title, a.Path}));
        break;
      case Kind::kRestoredCopy:
        lines.push_back(FillBackupText("restore_browser_album_restored_copy", {a.Title, a.AlbumKey, a.Path}));
        break;
      case Kind::kNewCopy:
        lines.push_back(FillBackupText("restore_browser_album_new_copy", {a.Title, a.AlbumKey, a.Path}));
        break;
    }
  }
  return lines;
}

// Takes a restore's results into the list and returns how many catalog files they completed. A
// failed file keeps its mark, so the selection left over is what a further run has to fetch.
int64_t RestoreBrowserModel::MarkRestored(const models::BackupRestoreStats& stats) {
  std::set<std::string> done;
  for (const models::BackupRestoreFileResult& r : stats.Files)
    if (!r.Err) done.insert(r.ID);
  int64_t n = 0;
  for (models::BackupRestoreFile& f : catalog_.Files) {
    if (!done.contains(f.ID)) continue;
    f.Selected = false;
    // Present makes the file no longer restorable, so its row is disabled and it cannot be
    // selected again.
    f.Present = true;
    ++n;
  }
  return n;
}

// Words the end of a restore; any state other than "complete" and "cancelled" is told as a
// failure, and only that text uses the explanation and the catalog.
std::string RestoreResultText(const std::string& state, const models::BackupRestoreCatalog& catalog,
                              const models::BackupRestoreStats& stats, size_t run, const std::string& target,
                              const std::string& explanation) {
  const int64_t done = stats.CompletedFiles();
  // Everything not completed counts as left, with or without a result of its own: 5 files in the
  // run and 3 done leave 2.
  const int64_t left = static_cast<int64_t>(run) - done;
  if (state == "complete") return CompleteText(stats, done, target);
  if (state == "cancelled") return FillBackupText("restore_browser_cancelled_detail", {std::to_string(done)});
  std::string text = FillBackupText("restore_browser_failed_detail",
                                    {std::to_string(done), std::to_string(run), std::to_string(left)});
  text += "\n" + explanation;
  // The results carry only ids, so the paths are looked up in the catalog; the pointers stay valid
  // because the catalog is not changed here.
  std::map<std::string, const models::BackupRestoreFile*> by_id;
  for (const models::BackupRestoreFile& f : catalog.Files) by_id[f.ID] = &f;
  size_t named = 0;
  for (const models::BackupRestoreFileResult& r : stats.Files) {
    if (!r.Err) continue;
    // Reached only at an eleventh failure, so exactly ten are listed without the "…".
    if (named == kNamedFailures) {
      text += "\n…";
      break;
    }
    auto f = by_id.find(r.ID);
    // An id the catalog does not know is shown as it is, so that the failure is still named.
    text += "\n" + (f == by_id.end() ? r.ID : JoinedPath(*f->second));
    ++named;
  }
  return text;
}

}  // namespace hollvane::features::cloud_backup
