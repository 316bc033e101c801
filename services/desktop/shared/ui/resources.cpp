/*
 * Turns the font and icon files embedded in the program into named resources that are built on
 * first use and kept for the whole process. Each font has its own function-local static, while the
 * icons share one set filled from the asset table. A missing font stops the process when its
 * static is built, a missing icon when it is looked up. InitResources touches the tables early so
 * that later calls only read them.
 */
#include "services/desktop/shared/ui/resources.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "hollvane/assets/ui_fonts_assets.h"
#include "hollvane/assets/ui_icons_assets.h"

namespace hollvane::ui {
namespace {

constexpr std::string_view kIconPrefix = "material-";
constexpr std::string_view kIconSuffix = ".svg";

[[noreturn]] void DieMissing(std::string_view kind, std::string_view name) {
  // A string_view need not end in a null byte, so each length is passed as the precision.
  std::fprintf(stderr, "ui: %.*s %.*s is not embedded in the program\n", static_cast<int>(kind.size()),
               kind.data(), static_cast<int>(name.size()), name.data());
  std::abort();
}

Resource EmbeddedFont(std::string_view name) {
  std::span<const std::byte> bytes = assets::ui_fonts::Find(name);
  if (bytes.empty()) DieMissing("font", name);
  return Resource{std::string(name), bytes};
}

struct IconSet {
  // These are views into the asset table's own file names, so those names must outlive the set.
  std::vector<std::string_view> names;
  // The transparent comparison lets a string_view be looked up without building a std::string.
  std::map<std::string, Resource, std::less<>> by_name;
};

const IconSet& Icons() {
  // C++ runs this initialiser once even when several threads arrive together; afterwards the set
  // is const.
  static const IconSet set = [] {
    IconSet s;
    for (std::string_view file : assets::ui_icons::Names()) {
      if (!file.ends_with(kIconSuffix)) continue;
      std::string_view name = file.substr(0, file.size() - kIconSuffix.size());
      s.names.push_back(name);
      // The file "close.svg" is found under "close" and carries the resource name
      // "material-close.svg".
      std::string resource_name = std::string(kIconPrefix) + std::string(name) + std::string(kIconSuffix);
      s.by_name.emplace(std::string(name), Resource{resource_name, assets::ui_icons::Find(file)});
    }
    return s;
  }();
  return set;
}

}  // namespace

const Resource& FontMedium() {
  static const Resource r = EmbeddedFont("manrope-medium.ttf");
  return r;
}

const Resource& FontBold() {
  static const Resource r = EmbeddedFont("manrope-bold.ttf");
  return r;
}

const Resource& FontSymbols() {
  static const Resource r = EmbeddedFont("symbols.ttf");
  return r;
}

const Resource& FontBar() {
  static const Resource r = EmbeddedFont("bar.ttf");
  return r;
}

const Resource& FontMonospace() {
  // Dear ImGui's built-in ProggyClean: no bytes of ours.
  static const Resource r{"imgui-monospace", {}};
  return r;
}

const Resource& MaterialIcon(std::string_view name) {
  const IconSet& set = Icons();
  auto it = set.by_name.find(name);
  if (it == set.by_name.end()) DieMissing("icon", name);
  return it->second;
}

std::string_view IconNameOf(const Resource& resource) {
  std::string_view n = resource.name;
  // Both ends must match, so a font such as "symbols.ttf" gives an empty name.
  if (!n.starts_with(kIconPrefix) || !n.ends_with(kIconSuffix)) return {};
  n.remove_prefix(kIconPrefix.size());
  n.remove_suffix(kIconSuffix.size());
  return n;
}

std::span<const std::string_view> EmbeddedIconNames() { return Icons().names; }

void InitResources() {
  FontMedium();
  FontBold();
  FontSymbols();
  FontBar();
  Icons();
}

}  // namespace hollvane::ui
