/*
 * Turns backup manifests into the files a restore can offer and works out where they would land.
 * BackupArchiveFiles joins album, photo and object records into files, BackupPlaceAlbums gives
 * their albums folders that suit the destination, and BackupFileTargets compares the resulting
 * names with what the disk holds. Placement has to run before targets, because a target path is
 * built from the folder that placement sets. Album identity ties the steps together: a restored
 * copy that carries its original's identity counts as the same album, both among the snapshots and
 * in the library.
 */
#include "core/usecases/backup/backup_restore_files.h"

#include <algorithm>
#include <cctype>
#include <tuple>
#include <unordered_map>

#include "core/data/adapters/fs/path_text.h"
#include "core/data/adapters/primitives/sha2.h"
#include "core/data/consts/errors.h"
#include "core/data/consts/typed_errors.h"
#include "core/data/models/bytes.h"
#include "core/data/models/rel_path.h"
#include "core/data/models/unicode.h"

namespace hollvane::usecases {

namespace {

using adapters::fs_internal::BaseName;
using adapters::fs_internal::CleanPath;
using adapters::fs_internal::DirName;
using adapters::fs_internal::JoinPath;

// Cuts `text` to at most `limit` bytes and then back to valid UTF-8.
std::string RestoreCutUtf8(std::string text, size_t limit) {
  // The cut may split a character, so the loop below drops bytes until the whole string is valid.
  // An invalid byte further in costs everything after it, and a text that starts with one comes
  // back empty, which callers have to expect.
  if (text.size() > limit) text.resize(limit);
  while (!text.empty() && !models::IsValidUtf8(text)) text.pop_back();
  return text;
}

// Accepts upper-case digits too, which is why BackupFileTargets lowers the hash before comparing
// it with one read from disk.
bool RestoreHex64(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// The error of a confined read, always recognisable as an unsafe destination.
Error RestoreUnsafe(const Error& cause) {
  // An empty cause gives the plain sentinel, and a cause that already matches it is returned as it
  // is, so the sentinel is not joined twice. Any other cause is joined, so that callers can still
  // test for the original error.
  if (!cause || errors::Is(cause, consts::ErrBackupUnsafeDestination)) return cause ? cause : consts::ErrBackupUnsafeDestination;
  return errors::Join(consts::ErrBackupUnsafeDestination, cause);
}

}  // namespace

// Album paths and object paths both pass through here before they are compared as strings.
// "\lib\Trip" and "/lib/Trip/" would otherwise miss each other in the lookups of
// BackupArchiveFiles and yield two identities for one folder.
std::string BackupArchivePath(const std::string& path) {
  std::string slashed = path;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  return CleanPath(slashed);
}

std::string BackupFileID(const std::string& album_key, const std::string& rel, const std::string& hash) {
  adapters::primitives::Hasher h(adapters::primitives::HashKind::kSha256);
  const uint8_t nul = 0;
  // The NUL bytes keep the parts apart: without them album "/a" with file "bc" would hash like
  // album "/ab" with file "c". With rel and hash empty the result depends on the album key alone,
  // and that form serves as the id of an album.
  h.Update(album_key).Update(std::span(&nul, 1)).Update(rel).Update(std::span(&nul, 1)).Update(hash);
  adapters::primitives::Sha256Digest digest{};
  h.Finish(digest);
  return models::HexLower(digest);
}

bool BackupSafeRelative(const std::string& rel) {
  // Anything else is an ordinary Linux name, and the scan records such
  // names ("12:30.jpg", "?", a newline): refusing one would keep a backed-up
  // photo from ever coming back. A backslash is the one exception: object
  // paths read it as "/" (BackupArchivePath), and the scan never records it.
  if (rel.empty() || rel.starts_with("/") || rel.find_first_of(std::string_view("\\\0", 2)) != std::string::npos)
    return false;
  // Walks the path one element at a time. A trailing slash is caught as an empty last element: for
  // "a/" the second round starts at 2, which is the size, and finds nothing there. Dots are
  // compared against the whole element, so "..." and ".hidden" pass.
  for (size_t at = 0;;) {
    const size_t slash = std::min(rel.find('/', at), rel.size());
    const std::string_view element(rel.data() + at, slash - at);
    if (element.empty() || element == "." || element == "..") return false;
    if (slash == rel.size()) return true;
    at = slash + 1;
  }
}

// Only the part before the first dot counts, in any case, so "CON.2019" and "lpt7" are reserved.
// The numbered devices must be exactly four characters long, which lets "COM10" through.
bool SlicesReservedName(const std::string& name) {
  std::string base = name.substr(0, name.find('.'));
  std::transform(base.begin(), base.end(), base.begin(), [](unsigned char c) { return std::toupper(c); });
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
         std::isdigit(static_cast<unsigned char>(base[3]));
}

std::map<std::string, std::string> BackupAlbumFolders(const std::map<std::string, std::string>& titles) {
  std::map<std::string, std::string> out;
  for (const auto& [key, title] : titles) {
    std::string name;
    for (size_t i = 0; i < title.size(); ++i) {
      // Through a plain signed char, the bytes of non-ASCII letters would be negative, pass the
      // test for control characters below and turn into "_".
      unsigned char c = static_cast<unsigned char>(title[i]);
      // U+0080..U+009F are the two bytes C2 80..C2 9F.
      if (c == 0xC2 && i + 1 < title.size() && static_cast<unsigned char>(title[i + 1]) >= 0x80 &&
          static_cast<unsigned char>(title[i + 1]) <= 0x9F) {
        name += '_';
        // Skips the second byte of the pair, so that one control character becomes one "_" and no
        // stray continuation byte is left behind.
        ++i;
      } else if (c < 0x20 || c == 0x7F || std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos) {
        name += '_';
      } else {
        name += static_cast<char>(c);
      }
    }
    // Strips spaces and dots from both ends. A title such as " .. . " has nothing else in it, so
    // the search gives npos and the name becomes empty, to be replaced by "Album" below.
    size_t first = name.find_first_not_of(" .");
    name = first == std::string::npos ? "" : name.substr(first, name.find_last_not_of(" .") - first + 1);
    name = RestoreCutUtf8(std::move(name), 120);
    // A title of bytes that are not text leaves nothing either, and an
    // empty folder name would put the album's files beside other albums.
    if (name.empty()) name = "Album";
    // Tested on the finished name, since trimming can expose a reserved one: " con" becomes "con"
    // and then "Album con".
    if (SlicesReservedName(name)) name = "Album " + name;
    out[key] = std::move(name);
  }
  // Folded case and normal form: "Trip" and "trip" (or two spellings of
  // "é") are one folder on the file systems a restore may go to.
  std::map<std::string, int> uses;
  // Counting is finished before any name changes, so both "Trip" and "trip" get a suffix, not just
  // the second. The suffix comes from the album key, which makes it independent of the order of
  // the albums.
  for (const auto& [key, name] : out) ++uses[models::FoldCase(name)];
  for (auto& [key, name] : out)
    if (uses[models::FoldCase(name)] > 1) name += "-" + BackupFileID(key, "", "").substr(0, 8);
  return out;
}

std::string BackupVersionPath(const std::string& rel, const std::string& hash) {
  // The folder is split off first, so that a dot in a folder name is not taken for the start of
  // the extension: "a/b.c/img" has none.
  size_t slash = rel.rfind('/');
  std::string folder = slash == std::string::npos ? "" : rel.substr(0, slash);
  std::string element = slash == std::string::npos ? rel : rel.substr(slash + 1);
  size_t dot = element.rfind('.');
  std::string ext = dot == std::string::npos ? "" : element.substr(dot);
  // Only the stem is shortened; the extension stays whole so that the file keeps its type. The
  // added text takes 22 bytes, so stem and suffix together need at most 172.
  std::string stem = RestoreCutUtf8(dot == std::string::npos ? element : element.substr(0, dot), 150);
  return JoinPath(folder, stem + " (backup-" + hash.substr(0, 12) + ")" + ext);
}

std::string BackupAlbumIdentity(const std::string& album_key, const std::optional<std::string>& marker) {
  // An empty marker counts as no marker; otherwise albums with empty markers would share one
  // identity and be merged.
  if (marker && !marker->empty()) return *marker;
  return BackupFileID(BackupArchivePath(album_key), "", "");
}

namespace {

// The album key each identity of the snapshots is listed under: the album
// whose own path the identity is drawn from, when a snapshot holds it
// (restored copies then join their original), else the first seen.
std::unordered_map<std::string, std::string> RestoreIdentityKeys(const std::vector<models::BackupManifest>& manifests) {
  std::unordered_map<std::string, std::string> keys;
  for (const auto& m : manifests)
    for (const auto& a : m.Payload.Albums) {
      const std::string key = BackupArchivePath(a.Path);
      const std::string identity = BackupAlbumIdentity(key, a.MarkerID);
      auto [at, made] = keys.try_emplace(identity, key);
      // The key moves only to an album whose path itself hashes to the identity. If a copy in
      // "/restore/Trip" marked with the identity of "/lib/Trip" is seen first, its path is the key
      // until "/lib/Trip" turns up in any snapshot and takes over.
      if (!made && at->second != key && BackupAlbumIdentity(key, std::nullopt) == identity) at->second = key;
    }
  return keys;
}

}  // namespace

Result<std::vector<models::BackupRestoreFile>> BackupArchiveFiles(const std::vector<models::BackupManifest>& manifests,
                                                                  const std::set<std::string>& stored) {
  std::vector<models::BackupRestoreFile> files;
  std::unordered_map<std::string, size_t> by_id;
  std::map<std::string, std::string> titles;
  // Settled over the whole set of manifests before the first file is made, because a file's ID
  // hashes the album key. A key that changed halfway would split one file into two.
  const std::unordered_map<std::string, std::string> keys = RestoreIdentityKeys(manifests);
  for (size_t i = 0; i < manifests.size(); ++i) {
    const models::BackupManifest& m = manifests[i];
    // Album IDs are resolved within one manifest only, so this map is rebuilt for each. The
    // pointers lead into `manifests`, which outlives them.
    std::unordered_map<int64_t, const models::BackupAlbumInfo*> albums;
    for (const auto& a : m.Payload.Albums) albums[a.ID] = &a;
    struct Placed {
      const models::BackupAlbumInfo* album;
      const models::BackupPhotoInfo* photo;
    };
    std::unordered_map<std::string, Placed> photos;
    for (const auto& p : m.Payload.Photos) {
      auto a = albums.find(p.AlbumID);
      // A photo without an album record, or with a path that could leave its album, is left out
      // rather than failing the list.
      if (a == albums.end() || !BackupSafeRelative(p.RelPath)) continue;
      photos[JoinPath(BackupArchivePath(a->second->Path), p.RelPath)] = {a->second, &p};
    }
    for (size_t j = 0; j < m.Objects.size(); ++j) {
      const models::BackupObjectRecord& o = m.Objects[j];
      auto hit = photos.find(BackupArchivePath(o.Path));
      // Object records that match no listed photo are passed over before any check, so damage in
      // them does not fail the call.
      if (hit == photos.end()) continue;
      if (!RestoreHex64(o.Sha256) || o.Size < 0 || o.Size > kMaxBackupFileSize || !o.GetKey().ok())
        return consts::ErrBackupCorrupted;
      const models::BackupAlbumInfo& album = *hit->second.album;
      const std::string own_key = BackupArchivePath(album.Path);
      const std::string identity = BackupAlbumIdentity(own_key, album.MarkerID);
      // Cannot miss: RestoreIdentityKeys computed identities in the same way for the same albums.
      const std::string& album_key = keys.at(identity);
      const std::string id = BackupFileID(album_key, hit->second.photo->RelPath, o.Sha256);
      // Maps the ID to the index the new file is about to get, which holds because the push_back
      // follows at once. An index stays valid when the vector grows; a pointer would not.
      auto [at, made] = by_id.try_emplace(id, files.size());
      if (made) {
        models::BackupRestoreFile f;
        f.ID = id;
        f.AlbumKey = album_key;
        f.AlbumIdentity = identity;
        f.RelPath = hit->second.photo->RelPath;
        f.Hash = o.Sha256;
        f.Size = o.Size;
        files.push_back(std::move(f));
        // A copy's title ("… (restored copy)") names the album only while
        // no snapshot holds the album itself.
        if (own_key == album_key || !titles.contains(album_key)) titles[album_key] = album.Title;
      }
      models::BackupRestoreFile& f = files[at->second];
      // The ID already covers the content hash, so two sizes under one ID contradict each other
      // and no candidate could be preferred.
      if (f.Size != o.Size) return consts::ErrBackupCorrupted;
      // A candidate is a pair of positions: the manifest in `manifests` and the record in its
      // Objects. Callers must keep both orders unchanged for as long as they use it.
      f.Candidates.push_back({static_cast<int64_t>(i), static_cast<int64_t>(j)});
      f.Available = f.Available || stored.contains(o.ID);
      f.CreatedAt = std::max(f.CreatedAt, m.CreatedAt);
    }
  }
  // Folder names need the full set of titles, since a clash can only be seen once the last album
  // is known.
  const std::map<std::string, std::string> folders = BackupAlbumFolders(titles);
  for (auto& f : files) {
    f.Folder = folders.at(f.AlbumKey);
    f.AlbumTitle = titles.at(f.AlbumKey);
    std::stable_sort(f.Candidates.begin(), f.Candidates.end(), [&](const auto& a, const auto& b) {
      return manifests[a.Source].CreatedAt > manifests[b.Source].CreatedAt;
    });
  }
  // CreatedAt is swapped between the two sides, which puts the newest content first within one
  // path. The ID at the end settles ties, so the order does not depend on the sort, which is not
  // stable.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return std::tie(a.Folder, a.RelPath, b.CreatedAt, a.ID) < std::tie(b.Folder, b.RelPath, a.CreatedAt, b.ID);
  });
  for (size_t k = 0; k < files.size(); ++k) {
    // Looking one step back is enough because the sort puts contents of one path next to each
    // other, newest first: of three versions the second and third are marked. An older one is not
    // selected even when the newest is missing from storage.
    files[k].Older = k > 0 && files[k - 1].AlbumKey == files[k].AlbumKey && files[k - 1].RelPath == files[k].RelPath;
    files[k].Selected = files[k].Available && !files[k].Older;
  }
  return files;
}

Result<models::BackupRestoreDestination> BackupDestination(adapters::IFsAdapter& fs, const std::string& destination) {
  models::BackupRestoreDestination d;
  if (std::optional<std::string> normal = fs.Normalize(destination)) {
    // Prefix stays empty here, so later joins put album folders straight below the root.
    d.Path = d.Root = *normal;
  } else {
    Result<std::string> canonical = fs.CanonicalFile(destination);
    if (!canonical.ok()) return RestoreUnsafe(canonical.error());
    d.Path = *canonical;
    d.Root = adapters::fs_internal::DirName(d.Path);
    d.Prefix = adapters::fs_internal::BaseName(d.Path);
    // The missing name will be joined below the root like any restored path, so it has to obey the
    // same rules.
    if (!BackupSafeRelative(d.Prefix)) return consts::ErrBackupUnsafeDestination;
  }
  std::optional<adapters::DirectoryIdentity> id = fs.Identity(d.Root);
  if (!id || fs.IsFile(d.Root) || fs.IsFile(d.Path)) return consts::ErrBackupUnsafeDestination;
  // Device and inode identify the directory itself, independent of the path that led to it.
  d.Device = id->Device;
  d.Inode = id->Inode;
  return d;
}

namespace {

// Uses the same key as the sort in BackupArchiveFiles. It has to run again once folders change,
// and it keeps the newest content first within a path, as the Older flags assume.
void RestoreDisplayOrder(std::vector<models::BackupRestoreFile>& files) {
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return std::tie(a.Folder, a.RelPath, b.CreatedAt, a.ID) < std::tie(b.Folder, b.RelPath, a.CreatedAt, b.ID);
  });
}

}  // namespace

Result<std::vector<models::BackupRestoreAlbumPlace>> BackupPlaceAlbums(const Context& ctx,
                                                                       repositories::IAlbumRepository& albums,
                                                                       const models::BackupRestoreDestination& dest,
                                                                       std::vector<models::BackupRestoreFile>& files) {
  using Kind = models::BackupRestoreAlbumPlace::Kind;
  // Without a chosen destination there is nothing to place, and the files keep the folders made
  // from their titles.
  if (dest.Path.empty()) return std::vector<models::BackupRestoreAlbumPlace>();
  struct Group {
    std::string key, identity, folder, title;
    std::optional<Kind> kind;
    std::string name;  // its folder in the destination, once placed
  };
  std::vector<Group> groups;
  std::map<std::string, size_t> by_key;
  for (const auto& f : files)
    if (by_key.try_emplace(f.AlbumKey, groups.size()).second)
      groups.push_back({f.AlbumKey, f.AlbumIdentity, f.Folder, f.AlbumTitle, std::nullopt, {}});

  // The library's albums right in the destination, by folded folder name.
  HV_ASSIGN_OR_RETURN(std::vector<models::AlbumInfo> known, albums.All(ctx));
  // Makes the choice repeatable: where several library albums match, the first by path wins,
  // whatever order the repository returns.
  std::sort(known.begin(), known.end(), [](const auto& a, const auto& b) { return a.Path < b.Path; });
  std::map<std::string, std::string> library;  // folded name to identity
  std::vector<std::pair<std::string, std::string>> here;  // name, identity
  for (const auto& a : known) {
    if (DirName(a.Path) != dest.Path) continue;
    const std::string identity = BackupAlbumIdentity(a.Path, a.MarkerID);
    library.try_emplace(models::FoldCase(BaseName(a.Path)), identity);
    here.emplace_back(BaseName(a.Path), identity);
  }
  std::map<std::string, std::string> claimed;  // folded name to the identity placed there
  // Setting `kind` marks the group as placed, so later passes skip it. The passes run from the
  // strongest claim to the weakest, so a new copy cannot take a name that an album's own folder or
  // an earlier copy needs.
  auto take = [&](Group& g, Kind kind, std::string name) {
    claimed.try_emplace(models::FoldCase(name), g.identity);
    g.kind = kind;
    g.name = std::move(name);
  };
  // An album's own place, unless the library keeps another album there.
  for (Group& g : groups) {
    if (DirName(g.key) != dest.Path) continue;
    // Compares exact names, not folded ones, because this is the very folder the backup recorded.
    // If another identity holds it, the group falls through to the next passes.
    auto other = std::find_if(here.begin(), here.end(), [&](const auto& h) {
      return h.first == BaseName(g.key) && h.second != g.identity;
    });
    if (other == here.end()) take(g, Kind::kOwnPlace, BaseName(g.key));
  }
  for (Group& g : groups) {
    if (g.kind) continue;
    for (const auto& [name, identity] : here)
      if (identity == g.identity && !claimed.contains(models::FoldCase(name))) {
        take(g, Kind::kRestoredCopy, name);
        break;
      }
  }
  for (Group& g : groups) {
    if (g.kind) continue;
    // A name is free when no other album has it there; the longer forms of
    // the key's id are for the rare name that an older restore used.
    const std::string id = BackupFileID(g.key, "", "");
    std::string name;
    // Tries the bare name first, then adds 8, 16 and finally the full 64 digits of the id. If the
    // library already has another "Trip" there, the album becomes "Trip-" and eight digits.
    for (size_t n : {size_t{0}, size_t{8}, size_t{16}, id.size()}) {
      name = n == 0 ? g.folder : g.folder + "-" + id.substr(0, n);
      const std::string folded = models::FoldCase(name);
      if (!claimed.contains(folded) && !library.contains(folded)) break;
    }
    take(g, Kind::kNewCopy, name);
  }
  for (auto& f : files) f.Folder = groups[by_key.at(f.AlbumKey)].name;
  // The new folder names may sort differently from the old ones, and the list returned below
  // follows the order of the files.
  RestoreDisplayOrder(files);
  std::vector<models::BackupRestoreAlbumPlace> out;
  std::set<std::string> listed;
  for (const auto& f : files) {
    if (!listed.insert(f.AlbumKey).second) continue;
    const Group& g = groups[by_key.at(f.AlbumKey)];
    // `kind` is set by now, since the last pass places whatever group the first two left.
    out.push_back({g.key, g.title, BackupAlbumFolderPath(dest, g.name), *g.kind});
  }
  return out;
}

Error BackupFileTargets(const Context& ctx, adapters::IFsAdapter& fs, models::BackupRestoreCatalog& catalog) {
  const models::BackupRestoreDestination& d = catalog.Destination;
  for (auto& f : catalog.Files) {
    // Relative to the root: with prefix "restore", folder "Trip" and file "a.jpg" this gives
    // "restore/Trip/a.jpg". An older content starts out under its version name, leaving the plain
    // name to the newest.
    std::string natural = JoinPath(JoinPath(d.Prefix, f.Folder), f.RelPath);
    if (f.Older) natural = BackupVersionPath(natural, f.Hash);
    const std::string hash = models::AsciiLower(f.Hash);
    Result<std::optional<models::FileHash>> there = fs.FileHashIn(ctx, d.Root, natural);
    if (!there.ok()) return RestoreUnsafe(there.error());
    std::string target = natural;
    f.Different = there->has_value() && (*there)->str() != hash;
    if (f.Different) {
      // Something else occupies the natural name, so the file moves aside instead of replacing it.
      // From here `there` describes the new target, and Present below refers to that one.
      target = BackupVersionPath(natural, f.Hash);
      there = fs.FileHashIn(ctx, d.Root, target);
      if (!there.ok()) return RestoreUnsafe(there.error());
      if (there->has_value() && (*there)->str() != hash) return consts::ErrBackupUnsafeDestination;
    }
    f.TargetRel = target;
    f.Present = there->has_value();
    // Only ever clears a selection. A file that is already there needs no restore, and one whose
    // place holds other content is left for the user to choose.
    f.Selected = f.Selected && !f.Present && !f.Different;
  }
  return {};
}

std::string BackupAlbumFolderPath(const models::BackupRestoreDestination& dest, const std::string& folder) {
  // A missing "/mnt/restore" has root "/mnt" and prefix "restore", an existing one is the root
  // with an empty prefix; both give "/mnt/restore/Trip".
  return JoinPath(dest.Root, JoinPath(dest.Prefix, folder));
}

Error BackupCheckAlbumNesting(const Context& ctx, repositories::IAlbumRepository& albums,
                              const models::BackupRestoreDestination& dest,
                              const std::vector<models::BackupRestoreFile>& files) {
  std::set<std::string> folders;
  // The set reduces the many files of an album to one folder, so the library is compared once per
  // folder.
  for (const auto& f : files) folders.insert(BackupAlbumFolderPath(dest, f.Folder));
  return BackupCheckFoldersApart(ctx, albums, folders);
}

Error BackupCheckFoldersApart(const Context& ctx, repositories::IAlbumRepository& albums,
                              const std::set<std::string>& folders) {
  // Returns before the library is read, so an empty selection cannot fail on a repository error.
  if (folders.empty()) return {};
  HV_ASSIGN_OR_RETURN(std::vector<models::AlbumInfo> known, albums.All(ctx));
  for (const std::string& folder : folders)
    for (const auto& a : known) {
      const bool inside = models::PathBelow(folder, a.Path);
      // Both directions are tested, and the first overlap ends the search. Joining the two errors
      // lets a caller match the general sentinel or take the album's title and path from the
      // nesting error.
      if (inside || models::PathBelow(a.Path, folder))
        return errors::Join(
            errors::Wrap(consts::ErrBackupUnsafeDestination, folder + " overlaps the album " + a.Path),
            errors::Make(consts::AlbumNestingError{inside ? consts::Nesting::kInside : consts::Nesting::kContains,
                                                   a.Title, a.Path}));
    }
  return {};
}

}  // namespace hollvane::usecases
