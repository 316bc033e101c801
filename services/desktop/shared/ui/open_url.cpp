#include "services/desktop/shared/ui/open_url.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "hollvane/build_config.h"
#include "services/desktop/shared/lib/text.h"
#include "services/desktop/shared/ui/translate.h"

extern char** environ;

namespace hollvane::ui {
namespace {

std::mutex g_opener_mu;
UrlOpener g_opener;  // guarded by g_opener_mu; empty means OpenURL

// The intermediate child exits with this plus the spawn error, so the parent
// can tell "started" from "could not start" without waiting for the opener.
constexpr int kSpawnFailedBase = 64;

void OpenPage(const ErrorLog& log, const std::string& url) {
  if (Error err = ValidateWebUrl(url)) {
    if (log) log("site page", err);
    return;
  }
  UrlOpener opener;
  {
    std::lock_guard<std::mutex> lock(g_opener_mu);
    opener = g_opener;
  }
  Error err = opener ? opener(url) : OpenURL(url);
  if (err && log) log("open site page", err);
}

}  // namespace

Error ValidateWebUrl(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else {
    return errors::New("invalid web address: want an http or https URL");
  }
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return errors::New("invalid web address: contains white space or control characters");
  }
  const size_t host_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, host_end);
  if (authority.empty()) return errors::New("invalid web address: no host");
  if (authority.find('@') != std::string_view::npos) return errors::New("invalid web address: user info not allowed");
  for (unsigned char c : authority) {
    const bool ok = std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']' || c >= 0x80;
    if (!ok) return errors::New("invalid web address: bad host");
  }
  return {};
}

Error OpenURL(std::string_view url, const char* program) {
  if (Error err = ValidateWebUrl(url)) return errors::Wrap(err, "open url");
  std::string arg(url);
  std::string prog(program);
  char* argv[] = {prog.data(), arg.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The browser may outlive us: it must not keep our files (the database and
  // its lock) open.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // Double start: the intermediate child spawns the opener and exits at
  // once, so the opener is never our child and needs no reaping by a thread
  // that would outlive this call.
  const pid_t child = fork();
  if (child < 0) {
    const int e = errno;
    posix_spawn_file_actions_destroy(&actions);
    return errors::New(std::string("open url: fork: ") + std::strerror(e));
  }
  if (child == 0) {
    // The opener starts with no signal blocked, whatever this process blocks.
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    pid_t opener = 0;
    const int rc = posix_spawnp(&opener, prog.c_str(), &actions, nullptr, argv, environ);
    _exit(rc == 0 ? 0 : kSpawnFailedBase + (rc & 0x7f));
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  pid_t r;
  do {
    r = waitpid(child, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return errors::New(std::string("open url: wait: ") + std::strerror(errno));
  if (!WIFEXITED(status)) return errors::New("open url: starter died");
  const int code = WEXITSTATUS(status);
  if (code == 0) return {};
  if (code >= kSpawnFailedBase) {
    return errors::New("open url: start " + prog + ": " + std::strerror(code - kSpawnFailedBase));
  }
  return errors::New("open url: start " + prog + ": failed");
}

UrlOpener SetUrlOpener(UrlOpener opener) {
  std::lock_guard<std::mutex> lock(g_opener_mu);
  UrlOpener previous = std::move(g_opener);
  g_opener = std::move(opener);
  return previous;
}

std::string SitePage(std::string_view path) {
  return std::string(build_config::kProductSiteURL) + Tr("site_language") + "/" + std::string(path);
}

void OpenDownloadPage(const ErrorLog& log) { OpenPage(log, SitePage("#download")); }

void OpenChangelog(const ErrorLog& log, int major, int minor, int patch) {
  OpenPage(log, lib::ChangelogPage(major, minor, patch));
}

}  // namespace hollvane::ui
