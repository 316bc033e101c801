/*
 * Updates the program's image by copying the download into the image's own folder, checking that
 * copy and renaming it over the old image. The folder's lock is held from before the copy is made
 * until the install returns, restart included. Failures up to the rename remove the copy and leave
 * the old image in place. Starting the program is a separate step through start_, shared by an
 * install with restart and a plain relaunch.
 */
#include "core/data/adapters/installer/update_installer_adapter.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "core/data/adapters/primitives/random.h"
#include "core/data/models/bytes.h"

extern char** environ;

namespace hollvane::adapters {
namespace {

// The default argument reads errno at the call, so call this before anything else can change it.
Error Errno(const std::string& what, const std::string& path, int err = errno) {
  return errors::New(what + " " + path + ": " + std::strerror(err));
}

// The path must hold a slash: "/opt/a" gives "/opt" and "/a" gives "/", but without one the whole
// path comes back.
std::string Folder(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Base(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Creates ".<image>.new-<random>" exclusively beside the image.
Result<std::string> CreateNewCopy(const std::string& image) {
  for (int tries = 0; tries < 8; ++tries) {
    uint8_t rnd[8];
    HV_RETURN_IF_ERROR(primitives::SystemRandom()->Read(rnd));
    std::string name = Folder(image) + "/." + Base(image) + ".new-" + models::HexLower(rnd);
    // O_EXCL refuses a name that exists, even as a link, so no other file is ever opened or cut
    // short. Only that refusal earns another random name.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    if (errno != EEXIST) return Errno("create", name);
  }
  return errors::New("create a copy beside " + image + ": names taken");
}

// Syncing a file does not save its folder entry; this makes a rename in the folder last through a
// power loss.
Error SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Errno("open", folder);
  Error err = ::fsync(fd) == 0 ? Error() : Errno("sync", folder);
  ::close(fd);
  return err;
}

}  // namespace

// Leaves a partial target behind on failure, for the caller to remove. The mode is set last, so a
// newly created target cannot be run while it is incomplete.
Error CopyFileSynced(const std::string& from, const std::string& to, mode_t mode) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Errno("open", from);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    Error err = Errno("open", to);
    ::close(in);
    return err;
  }
  Error copy_err;
  std::vector<char> buf(1 << 16);
  while (true) {
    ssize_t r = ::read(in, buf.data(), buf.size());
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      copy_err = Errno("read", from);
      break;
    }
    if (r == 0) break;
    // A write may take less than asked: if 40000 of 65536 bytes go out, the next round writes the
    // other 25536.
    for (ssize_t off = 0; off < r;) {
      ssize_t w = ::write(out, buf.data() + off, static_cast<size_t>(r - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        copy_err = Errno("write", to);
        break;
      }
      off += w;
    }
    // The break above leaves only the inner loop.
    if (copy_err) break;
  }
  ::close(in);
  Error sync_err = ::fsync(out) == 0 ? Error() : Errno("sync", to);
  // Some file systems report a failed write only at close, so its result counts too.
  Error close_err = ::close(out) == 0 ? Error() : Errno("close", to);
  if (copy_err || sync_err || close_err) return errors::Join({copy_err, sync_err, close_err});
  if (::chmod(to.c_str(), mode) != 0) return Errno("chmod", to);
  return Error();
}

bool LinuxInstallerAdapter::Available() {
  if (path_.empty() || path_[0] != '/' || path_.back() == '/') return false;
  // A link is not the image itself: renaming over it would leave the image
  // it points at unchanged, so such an image is updated by hand.
  struct stat st{};
  if (::lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return false;
  // A rename needs write access to the folder, not to the image, so the folder is what gets
  // probed.
  return fs_->Writable(Folder(path_), "." + Base(path_) + ".probe-*");
}

// An error does not always mean the old image is still there: once the rename is done, a failed
// folder sync or start is reported with the new image in place.
Error LinuxInstallerAdapter::Install(const models::AppUpdateInfo& update, bool restart) {
  const std::string folder = Folder(path_);
  HV_ASSIGN_OR_RETURN(std::function<void()> unlock, fs_->LockDir(folder));
  struct Unlock {
    std::function<void()>& f;
    ~Unlock() { f(); }
  } unlock_on_return{unlock};

  HV_ASSIGN_OR_RETURN(std::string copy, CreateNewCopy(path_));
  auto fail = [&](Error err) {
    ::unlink(copy.c_str());
    return err;
  };
  if (Error err = CopyFileSynced(update.Path, copy, 0755)) return fail(err);
  // The copy, not the download, is what replaces the program: it is the one
  // that must match the verified digest.
  if (!FileMatchesDigest(*fs_, copy, update.Size, update.SHA256)) {
    return fail(errors::New("update install: the copy of " + update.Path + " does not match its manifest"));
  }
  // Both names are in one folder, hence on one file system, so the swap is atomic: the path leads
  // to the old image or the new one, never to a part.
  if (::rename(copy.c_str(), path_.c_str()) != 0) return fail(Errno("rename", copy));
  HV_RETURN_IF_ERROR(SyncFolder(folder));
  if (restart) return start_(path_);
  return Error();
}

Error LinuxInstallerAdapter::Relaunch() { return start_(path_); }

Error StartDetached(const std::string& program) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int fd = 0; fd < 3; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // The program starts with no signal blocked, whatever this process blocks.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // The signal mask set above counts only with its flag. The new session keeps the program clear
  // of this process's terminal and its hang-up signal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error number rather than setting errno, so rc is passed on.
  if (rc != 0) return Errno("start", program, rc);
  return Error();
}

}  // namespace hollvane::adapters
