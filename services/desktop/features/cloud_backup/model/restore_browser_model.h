// What the restore browser shows of a restore catalog, without drawing: the
// folder tree, the filtered rows, the selection and its summary, the texts
// of the stages. The browser keeps one per catalog on screen and changes
// only the Selected and Present flags of its files.
//
// Plain values; UI thread only in practice, but nothing here touches the
// toolkit, so it is tested on its own.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/data/models/backup_manifest.h"
#include "core/data/models/library.h"
#include "core/lib/error.h"

namespace hollvane::features::cloud_backup {

// The translation of "restore_browser_" + key, every "-" and "." of the key
// turned into "_" ("destination-error.detail" reads
// restore_browser_destination_error_detail); the key is its own fallback.
std::string RestoreText(std::string_view key);
// The translation of `key` with its "%d" and "%s" filled from `values` in
// order, as the translators wrote the backup texts.
std::string FillBackupText(std::string_view key, std::initializer_list<std::string> values);

// The notice a failed catalog load shows: "disconnected" (no provider or
// rejected credentials), "empty" (nothing stored), "other-account" (only
// snapshots sealed under keys this account does not hold),
// "destination-album" (a destination inside an album, or around one),
// "destination-error" (any other unsafe or changed destination), else
// "error".
std::string RestoreNoticeState(const Error& err);

// The providers a catalog was read from: the ones connected when it loaded.
struct RestoreStorage {
  bool GoogleDrive = false;
  bool Dropbox = false;
};

// "Google Drive", "Dropbox" or both, in the user's language.
std::string RestoreStorageName(RestoreStorage storage);

// The paragraph of that notice; "destination-album" names the album, and
// "empty" the storage that holds nothing.
std::string RestoreNoticeText(const std::string& state, const Error& err, RestoreStorage storage);

// One row of the file list.
struct RestoreFileRow {
  std::string Check;      // the file name
  bool Checked = false;
  bool Enabled = false;   // available and not present already
  std::string Detail;     // album folder and path, " · ", the date in the language's form
  std::string Size;       // the size, a line break, the status: already at the
                          // destination, unavailable, in the library (at
                          // its place or under another name), changed in
                          // the library, a separate copy, an earlier
                          // version, or not in the library
};

// A node of the folder tree; ID is the node's path ("Album/2020"), Label its
// last part. The all-albums node has the id kAllAlbumsNode.
struct RestoreFolderNode {
  std::string ID;
  std::string Label;
  std::vector<RestoreFolderNode> Children;  // in byte order
};
inline const std::string kAllAlbumsNode{"\0all", 4};

// The tree's top level: the all-albums node, then every album folder and
// every folder below one that holds a file, each once.
std::vector<RestoreFolderNode> RestoreFolderTree(const models::BackupRestoreCatalog& catalog);

// The first of `candidates` (absolute destination folders) that lies
// apart from every album: not an album, not inside one, holding none. ""
// when every one meets an album.
std::string RestoreFolderApartFrom(const std::vector<std::string>& candidates,
                                   const std::vector<models::AlbumInfo>& albums);

// "<storage> · <first date>[ — <last date>]" (one date when both fall on
// one day), or the storage alone when the catalog knows no date; the
// storage is Google Drive, Dropbox or both.
std::string RestoreSourceLine(const models::BackupRestoreCatalog& catalog, RestoreStorage storage);

struct RestoreSummary {
  std::string Text;
  std::string Confirm;  // the Restore button's caption
  int64_t Count = 0;
  bool CanRestore = false;
};

class RestoreBrowserModel {
 public:
  RestoreBrowserModel() = default;
  explicit RestoreBrowserModel(models::BackupRestoreCatalog catalog) : catalog_(std::move(catalog)) { Filter(); }

  const models::BackupRestoreCatalog& Catalog() const { return catalog_; }
  // Keeps the files selected in `selected` (by id) that can still be
  // restored; every other file is left unselected.
  void CarrySelection(const std::vector<std::string>& selected);
  // Of the catalog's proposal, only what the library has lost stays
  // ticked: a file the library still holds would come back as a second
  // copy (the user may still tick it).
  void ProposeWhatIsLost();
  std::vector<std::string> SelectedIDs() const;

  // Tree node id; empty (or kAllAlbumsNode) for every album.
  void SetFolder(std::string folder);
  const std::string& Folder() const { return folder_; }
  // Case does not matter; matches any part of the album folder and path.
  void SetSearch(std::string text);
  const std::string& Search() const { return search_; }
  // Indexes into Catalog().Files of the rows shown, in catalog order.
  const std::vector<size_t>& Visible() const { return visible_; }

  // The row at that position of the list; nothing past the end.
  std::optional<RestoreFileRow> Row(size_t position) const;
  // Ticks or clears the file of that row; a file that cannot be restored
  // stays unticked.
  void SetChecked(size_t position, bool checked);
  // Ticks every shown file that can be restored.
  void SelectShown();
  // Clears every file, shown or not.
  void ClearAll();

  RestoreSummary Summary(const std::string& target) const;
  // Where each album with a selected file goes, one line each, before
  // anything is restored: filled in place, into the copy an earlier restore
  // made, or a new album, with the folder; "…" after the first few. None
  // without a destination.
  std::vector<std::string> AlbumPlaces() const;

  // After a restore: every file restored without an error is present and
  // no longer selected. Returns how many.
  int64_t MarkRestored(const models::BackupRestoreStats& stats);

 private:
  void Filter();

  models::BackupRestoreCatalog catalog_;
  std::string folder_;
  std::string search_;
  std::vector<size_t> visible_;
};

// The result stage's text. `state` is "complete", "cancelled" or "failed";
// `run` the number of files sent; `explanation` what went wrong (failed
// only). Files that failed are named below it.
std::string RestoreResultText(const std::string& state, const models::BackupRestoreCatalog& catalog,
                              const models::BackupRestoreStats& stats, size_t run, const std::string& target,
                              const std::string& explanation);

}  // namespace hollvane::features::cloud_backup
