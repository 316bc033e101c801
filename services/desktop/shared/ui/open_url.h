// Opening web pages in the desktop's browser, and the product's own pages.
//
// OpenURL starts `xdg-open` directly (no shell) with the address as its one
// argument and returns once the opener has started; it never waits for the
// browser. Any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/lib/error.h"

namespace hollvane::ui {

// Checks that `url` is an absolute http or https address with a host and no
// white space or control characters; the opener is never given anything
// else (no other schemes, nothing it could read as an option).
[[nodiscard]] Error ValidateWebUrl(std::string_view url);

// Opens the address with `program` (found on PATH), its only argument.
// Errors: an invalid address, or the program could not be started.
[[nodiscard]] Error OpenURL(std::string_view url, const char* program = "xdg-open");

// How the product pages open an address: OpenURL by default; tests replace
// it. Returns the previous opener; empty restores the default.
using UrlOpener = std::function<Error(std::string_view url)>;
UrlOpener SetUrlOpener(UrlOpener opener);

// The product site's root (a build setting), the site language (the
// translation of "site_language"), "/" and `path`.
std::string SitePage(std::string_view path);

// Where the product pages report failures: a short message and the error.
using ErrorLog = std::function<void(std::string_view message, const Error& err)>;

// Open the download page / the changelog of a version. A bad address logs
// "site page", a failed open "open site page"; nothing is shown to the user.
void OpenDownloadPage(const ErrorLog& log);
void OpenChangelog(const ErrorLog& log, int major, int minor, int patch);

}  // namespace hollvane::ui
