/*
 * Takes the constants of the generated stamp header and works out from them the labels a run
 * reports. The versions of RunCommit and RunBuild without arguments pass the compiled-in values to
 * the ones with arguments, which hold the rules. A malformed version stops compilation here.
 */
#include "core/build_stamp.h"

#include "core/data/models/app_version.h"
#include "hollvane/build_stamp.h"

namespace hollvane::core {

static_assert(models::IsAppVersionText(stamp::kVersion),
              "the build stamp's version is not X.Y.Z; set HOLLVANE_VERSION or fix the vX.Y.Z tag");

const std::string_view Version = stamp::kVersion;
const std::string_view Build = stamp::kBuild;
const std::string_view Commit = stamp::kCommit;

namespace {
constexpr std::string_view kDevBuild = "dev";
constexpr size_t kShortRevision = 8;

bool HasRevision(const std::optional<VcsInfo>& vcs) { return vcs && !vcs->Revision.empty(); }
}  // namespace

const std::optional<VcsInfo>& BuildVcsInfo() {
  // Built once, on the first call, even when threads race for it; the returned reference stays
  // good until static destruction.
  static const std::optional<VcsInfo> info = []() -> std::optional<VcsInfo> {
    if (!stamp::kHasVcs) return std::nullopt;
    return VcsInfo{stamp::kVcsRevision, stamp::kVcsTime, stamp::kVcsModified};
  }();
  return info;
}

std::string RunCommit(std::string_view commit, const std::optional<VcsInfo>& vcs) {
  if (!commit.empty()) return std::string(commit);
  if (HasRevision(vcs)) return vcs->Revision.substr(0, kShortRevision);
  return "";
}

std::string RunBuild(std::string_view build, const std::optional<VcsInfo>& vcs) {
  if (build != kDevBuild || !HasRevision(vcs)) return std::string(build);
  // substr stops at the end of a shorter text, so a modified "abc" gives "abc+dirty".
  std::string out = vcs->Revision.substr(0, kShortRevision);
  if (vcs->Modified) out += "+dirty";
  return out;
}

std::string RunCommit() { return RunCommit(Commit, BuildVcsInfo()); }
std::string RunBuild() { return RunBuild(Build, BuildVcsInfo()); }

}  // namespace hollvane::core
