// The application theme: palette colours, sizes, fonts and icons answered by
// the names Dear ImGui widgets and the kit ask for, with variants that
// override a few answers for one subtree of widgets.
//
// Theme objects are stateless and their tables read-only: any thread may
// query them. The theme stack (PushTheme, ScopedTheme, CurrentTheme) belongs
// to the UI thread.
#pragma once

#include <string_view>

#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/resources.h"

struct ImGuiStyle;

namespace hollvane::ui {

enum class ThemeVariant { Dark, Light };

struct TextStyle {
  bool bold = false;
  bool italic = false;
  bool monospace = false;
  bool symbol = false;
  bool underline = false;
  bool strike = false;
};

// The toolkit's own answers for names the application theme does not set.
class DefaultTheme {
 public:
  virtual ~DefaultTheme() = default;
  virtual Rgba Color(std::string_view name, ThemeVariant variant) const;
  virtual const Resource& Font(TextStyle style) const;
  virtual ThemedResource Icon(std::string_view role) const;
  virtual float Size(std::string_view name) const;
};

// The program's theme. Everything outside its tables is DefaultTheme's,
// except icons: a role outside the icon table has no icon.
class Theme : public DefaultTheme {
 public:
  Rgba Color(std::string_view name, ThemeVariant variant) const override;
  const Resource& Font(TextStyle style) const override;
  ThemedResource Icon(std::string_view role) const override;
  float Size(std::string_view name) const override;
};

// Around lists that draw their own selection: no focus, hover or selection tint.
class Quiet : public Theme {
 public:
  Rgba Color(std::string_view name, ThemeVariant variant) const override;
};

// Around the kit's slider.
class SliderTheme : public Theme {
 public:
  Rgba Color(std::string_view name, ThemeVariant variant) const override;
  float Size(std::string_view name) const override;
};

// Around the whole content of a modal dialog.
class ModalTheme : public Theme {
 public:
  Rgba Color(std::string_view name, ThemeVariant variant) const override;
};

// Around modal paragraphs and problem labels.
class ModalTextTheme : public ModalTheme {
 public:
  float Size(std::string_view name) const override;
};

// Around modal headings.
class ModalHeadingTheme : public ModalTextTheme {
 public:
  float Size(std::string_view name) const override;
};

// Shared instances (stateless).
const Theme& AppTheme();
const Quiet& QuietTheme();
const SliderTheme& SliderThemeInstance();
const ModalTheme& ModalThemeInstance();
const ModalTextTheme& ModalTextThemeInstance();
const ModalHeadingTheme& ModalHeadingThemeInstance();

// The icon table of Theme: its 99 roles, in order, with their icon names.
struct IconRole {
  std::string_view role;
  std::string_view icon;
};
std::span<const IconRole> IconRoles();

// The ten icons screens place and tint themselves.
const Resource& IconLock();
const Resource& IconChevronLeft();
const Resource& IconChevronRight();
const Resource& IconNotifications();
const Resource& IconFace();
const Resource& IconFaceOff();
const Resource& IconZoomIn();
const Resource& IconZoomOut();
const Resource& IconDragHandle();
const Resource& IconCloud();

// Fills a Dear ImGui style from a theme: widget colours from the colour
// names, roundings, paddings and bar sizes from the size names.
void ApplyTheme(const DefaultTheme& theme, ImGuiStyle& style);

// The theme stack. The innermost pushed theme answers; AppTheme() when none
// is pushed. Pushing also pushes the matching Dear ImGui style colours and
// variables when an ImGui context exists, so stock widgets drawn inside the
// scope follow the theme. Pops must match pushes. UI thread only.
const DefaultTheme& CurrentTheme();
void PushTheme(const DefaultTheme& theme);
void PopTheme();
int ThemeDepth();

class ScopedTheme {
 public:
  explicit ScopedTheme(const DefaultTheme& theme) { PushTheme(theme); }
  ~ScopedTheme() { PopTheme(); }
  ScopedTheme(const ScopedTheme&) = delete;
  ScopedTheme& operator=(const ScopedTheme&) = delete;
};

// The current theme's colour or size by name, dark variant.
Rgba ThemeColor(std::string_view name);
float ThemeSize(std::string_view name);

}  // namespace hollvane::ui
