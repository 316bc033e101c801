// The rules by which restored files are named and placed. The restore
// catalog applies them to show what a restore would do, and the
// selected-file restore applies them again to prove that a selection still
// means what the user saw. Plain functions without state.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/models/backup_manifest.h"
#include "core/data/repositories/album_repository.h"
#include "core/lib/context.h"
#include "core/lib/result.h"

namespace hollvane::usecases {

// Largest plain size an object record may give (64 GiB).
inline constexpr int64_t kMaxBackupFileSize = int64_t{64} << 30;

// Backslashes read as "/", then lexically cleaned.
std::string BackupArchivePath(const std::string& path);
// Lower-case hex SHA-256 of album key, NUL, relative path, NUL, content hash.
std::string BackupFileID(const std::string& album_key, const std::string& rel, const std::string& hash);
// A relative path that stays below any root it is joined to and names
// files Linux can hold: no NUL, no leading "/", no empty, "." or ".."
// element, and no backslash (read as "/" in object paths). Every other
// byte, ":" included, is part of a name.
bool BackupSafeRelative(const std::string& rel);
// True for the device names other systems refuse as file names (CON, COM1, ...).
bool SlicesReservedName(const std::string& name);
// Album key to album title, in; album key to the folder name below the
// destination, out. Titles that differ only in case get distinct names.
std::map<std::string, std::string> BackupAlbumFolders(const std::map<std::string, std::string>& titles);
// "dir/stem (backup-<first 12 of hash>).ext".
std::string BackupVersionPath(const std::string& rel, const std::string& hash);

// Which album a backup album or a library album is, wherever it lies now:
// its marker when it has one (a restore records, on a copy it makes, the
// identity of the album it copies), else the id of its folder path (an
// album key, or any absolute album path as backups record it).
std::string BackupAlbumIdentity(const std::string& album_key, const std::optional<std::string>& marker);

// The restorable files of `manifests` (accepted, in processing order) in
// display order; `stored` names the objects storage still holds. Albums of
// one identity (an album and the copies restores made of it) are one
// album, under the key of the album itself when a snapshot holds it: the
// same content at the same place in them is one file.
// ErrBackupCorrupted for a bad object record or one file with two sizes.
Result<std::vector<models::BackupRestoreFile>> BackupArchiveFiles(const std::vector<models::BackupManifest>& manifests,
                                                                  const std::set<std::string>& stored);

// The chosen folder resolved: itself when it exists, else its parent with
// the missing name kept as the prefix. ErrBackupUnsafeDestination when it
// cannot be resolved, is a file, or its root cannot be identified.
Result<models::BackupRestoreDestination> BackupDestination(adapters::IFsAdapter& fs, const std::string& destination);

// Gives every album of `files` its folder directly in the destination and
// returns where each goes, in display order. An album whose recorded
// folder lies in the destination goes back into it, whatever its title,
// so that a restore into the place an album lives in fills its gaps; one
// of which a restore made a copy in the destination earlier (a library
// album there of its identity) goes into that copy, so that restores into
// one folder never multiply it; any other becomes a new album under its
// folder name, or, where that name is another album's there (of the
// catalog or the library), under the name with "-" and part of its key's
// id. A folder name alone never joins two albums. Keeps display order; a
// library read fails the call.
Result<std::vector<models::BackupRestoreAlbumPlace>> BackupPlaceAlbums(const Context& ctx,
                                                                       repositories::IAlbumRepository& albums,
                                                                       const models::BackupRestoreDestination& dest,
                                                                       std::vector<models::BackupRestoreFile>& files);

// Fills TargetRel, Different, Present and Selected of every file against
// what the destination holds now. ErrBackupUnsafeDestination when a target
// cannot be read safely or both of a file's names hold other content.
Error BackupFileTargets(const Context& ctx, adapters::IFsAdapter& fs, models::BackupRestoreCatalog& catalog);

// The album folder of `folder` below the destination, absolute.
std::string BackupAlbumFolderPath(const models::BackupRestoreDestination& dest, const std::string& folder);
// A restored album folder must either be a registered album or lie apart
// from every album: one inside an album, or holding one, would register the
// same files under two albums. ErrBackupUnsafeDestination otherwise, joined
// with an AlbumNestingError that names the album.
Error BackupCheckAlbumNesting(const Context& ctx, repositories::IAlbumRepository& albums,
                              const models::BackupRestoreDestination& dest,
                              const std::vector<models::BackupRestoreFile>& files);
// The same rule for absolute album folders of any origin.
Error BackupCheckFoldersApart(const Context& ctx, repositories::IAlbumRepository& albums,
                              const std::set<std::string>& folders);

}  // namespace hollvane::usecases
