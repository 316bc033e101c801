// The label that screens show for the build stamp, e.g.
// "Version 0.11.1 (build 236, abcd1234)" or "Version dev".
//
// Pure apart from the translation look-up; safe from any thread.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace hollvane::buildinfo {

// The translation look-up of the screens: (key, fallback text, template
// values written {{.Name}} in the texts) -> text.
using Translate = std::function<std::string(std::string_view key, std::string_view fallback,
                                            const std::map<std::string, std::string>& values)>;

// "version_dev" for the build "dev"; otherwise "version_label" with Version
// and Details, the details being "version_build" with Build, followed by
// "list_separator" and the commit when there is one.
std::string VersionLabel(const Translate& translate, std::string_view version, std::string_view build,
                         std::string_view commit);

}  // namespace hollvane::buildinfo
