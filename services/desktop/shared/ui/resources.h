// Named byte resources embedded in the program: the fonts and the icons.
//
// All resources are built once, live for the whole process and may be read
// from any thread. Looking one up never allocates.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace hollvane::ui {

struct Resource {
  std::string name;                    // e.g. "manrope-bold.ttf", "material-close.svg"
  std::span<const std::byte> content;  // empty for the toolkit's built-in font
};

// A monochrome icon drawn in a theme colour; `source` is null for "no icon".
struct ThemedResource {
  const Resource* source = nullptr;
  bool empty() const { return source == nullptr; }
};

// The font resources: the two Manrope weights, the symbol font merged into
// them for glyphs Manrope lacks, Noto Sans for the vertical bar (Manrope's
// looks like an "l"), and the toolkit's built-in monospace font.
const Resource& FontMedium();
const Resource& FontBold();
const Resource& FontSymbols();
const Resource& FontBar();
const Resource& FontMonospace();

// The embedded icon "svg/<name>.svg" as the resource "material-<name>.svg".
// A name outside the embedded set is a programming error: every name is
// fixed in the program, so this stops the process (at start-up, where the
// tables are built) with a message naming the icon.
const Resource& MaterialIcon(std::string_view name);

// The bare icon name of a resource made by MaterialIcon ("close" for
// "material-close.svg"), or "" for any other resource.
std::string_view IconNameOf(const Resource& resource);

// The embedded icon names, in file order.
std::span<const std::string_view> EmbeddedIconNames();

// Builds every table above once; the window host calls it before any window
// exists so a broken table stops start-up rather than a later frame.
void InitResources();

}  // namespace hollvane::ui
