// The build stamp: the version, build label and commit that the build put
// into the executable, and what it recorded about the sources it was built
// from. The build fails when the version is not X.Y.Z, so Version always
// parses with ParseAppVersion.
//
// Constants; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hollvane::core {

// "X.Y.Z" of this release; "0.0.0" in a development build.
extern const std::string_view Version;
// The build label; "dev" marks a development build.
extern const std::string_view Build;
// The commit stamp of a release build; empty by default.
extern const std::string_view Commit;

// The checked-out sources at build time, when they were a git work tree.
struct VcsInfo {
  std::string Revision;  // full commit hash
  std::string Time;      // commit time, RFC 3339 UTC
  bool Modified = false;  // changes not committed
};
const std::optional<VcsInfo>& BuildVcsInfo();

// Commit when set; otherwise the first 8 characters of the recorded revision
// (all of it when shorter); otherwise empty.
std::string RunCommit();
// Build, except in a "dev" build with a recorded revision: then the first 8
// characters of the revision, with "+dirty" when the sources had changes.
std::string RunBuild();

// The same two rules over explicit inputs.
std::string RunCommit(std::string_view commit, const std::optional<VcsInfo>& vcs);
std::string RunBuild(std::string_view build, const std::optional<VcsInfo>& vcs);

}  // namespace hollvane::core
