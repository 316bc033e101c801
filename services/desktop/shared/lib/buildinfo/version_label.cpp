/*
 * Builds the label from the inside out: the details text is translated and joined first, then
 * passed as one value into the outer text, so a translation can reorder or re-bracket the pieces.
 */
#include "services/desktop/shared/lib/buildinfo/version_label.h"

namespace hollvane::buildinfo {

std::string VersionLabel(const Translate& translate, std::string_view version, std::string_view build,
                         std::string_view commit) {
  // A dev build shows neither version nor commit, even when they are given.
  if (build == "dev") return translate("version_dev", "Version dev", {});
  std::string details = translate("version_build", "build {{.Build}}", {{"Build", std::string(build)}});
  if (!commit.empty()) details += translate("list_separator", ", ", {}) + std::string(commit);
  return translate("version_label", "Version {{.Version}} ({{.Details}})",
                   {{"Version", std::string(version)}, {"Details", details}});
}

}  // namespace hollvane::buildinfo
