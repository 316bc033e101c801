/*
 * Turns a folder path into one level of subfolders and picks the wording shown when a folder is
 * refused. ListNearestFolder climbs by calling ListFolder on one parent after another, so both
 * refuse an unusable path with the same error.
 */
#include "services/desktop/features/add_album/model/add_album_presenter.h"

#include "core/data/adapters/fs/path_text.h"
#include "core/data/consts/typed_errors.h"
#include "core/data/models/unicode.h"
#include "services/desktop/shared/lib/text.h"
#include "services/desktop/shared/ui/translate.h"

namespace hollvane::features::add_album {

std::shared_ptr<AddAlbumPresenter> NewAddAlbumPresenter(std::shared_ptr<usecases::IAlbumRegisterUseCase> reg) {
  return std::make_shared<AddAlbumPresenter>(std::move(reg));
}

std::string RefusalTitle(const Error& err) {
  return ui::Tr(errors::As<consts::AlbumNestingError>(err) ? "not_allowed" : "folder_unavailable");
}

std::string RefusalText(const Error& err, const std::string& path) { return lib::Explain(err, path); }

Result<FolderLevel> ListFolder(adapters::IFsAdapter& fs, const std::string& path) {
  const auto folder = path.empty() || path.front() != '/' ? std::nullopt : fs.Normalize(path);
  // Empty and relative paths are refused before Normalize sees them, and the error carries the
  // text as it was given.
  if (!folder || fs.IsFile(*folder)) return usecases::NotDirectoryError(path);
  FolderLevel level;
  level.Path = *folder;
  if (level.Path != "/") {
    const auto slash = level.Path.find_last_of('/');
    // For "/home" the last slash is at 0 and substr would give "", which marks the root, so "/" is
    // set instead; "/home/u" gives "/home".
    level.Parent = slash == 0 ? "/" : level.Path.substr(0, slash);
  }
  const auto walk = fs.IterDirs(level.Path, 1, {}, nullptr);
  for (const auto& dir : walk.Paths) {
    const auto slash = dir.find_last_of('/');
    // Shown and entered in NFC, the form albums are recorded in: a name the
    // disk spells in NFD would otherwise show its accents as loose marks.
    level.Folders.push_back(models::ToNfc(slash == std::string::npos ? dir : dir.substr(slash + 1)));
  }
  return level;
}

Result<FolderLevel> ListNearestFolder(adapters::IFsAdapter& fs, const std::string& path) {
  Result<FolderLevel> level = ListFolder(fs, path);
  if (level.ok()) return level;
  // For "/a/b" this tries "/a", then "/", and stops; a relative path skips the loop. The error
  // returned below is the first one, for the path asked for.
  for (std::string at = path; at.size() > 1 && at.front() == '/';) {
    at = adapters::fs_internal::DirName(at);
    Result<FolderLevel> above = ListFolder(fs, at);
    if (above.ok()) return above;
  }
  return level;
}

}  // namespace hollvane::features::add_album
