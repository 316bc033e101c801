/*
 * Answers requests for colours, sizes, fonts and icons by name, and carries the answers into Dear
 * ImGui's style. A lookup starts in the most specific theme and falls through its bases to the
 * default tables; a name found nowhere gives a transparent colour, a size of 0 or an empty icon.
 * ApplyTheme writes a theme into a style for good, while PushTheme and PopTheme apply one for a
 * stretch of code. The pushed themes sit on one shared stack whose top is the current theme, so
 * pushes and pops must pair up in nested order.
 */
#include "services/desktop/shared/ui/theme.h"

#include <array>
#include <cassert>
#include <vector>

#include <imgui.h>

namespace hollvane::ui {
namespace {

struct NamedColor {
  std::string_view name;
  Rgba color;
};
struct NamedSize {
  std::string_view name;
  float size;
};

// One set of colours serves both variants: a name listed here gets the same colour in light and
// dark. Names left out, such as "success", are looked up in the default tables, where the variant
// counts.
constexpr NamedColor kColors[] = {
    {"background", ColorBackground},
    {"headerBackground", ColorHeader},
    {"button", ColorSurface},
    {"disabledButton", ColorSurface},
    {"menuBackground", ColorSurface},
    {"overlayBackground", ColorSurface},
    {"inputBackground", ColorInput},
    {"separator", ColorSeparator},
    {"inputBorder", ColorBorder},
    {"foreground", ColorText},
    {"disabled", ColorTextFaint},
    {"placeholder", ColorTextFaint},
    {"primary", ColorAccent},
    {"hyperlink", ColorAccent},
    {"foregroundOnPrimary", ColorOnAccent},
    {"warning", ColorWarning},
    {"error", ColorError},
    {"hover", ColorHover},
    {"pressed", ColorPressed},
    {"scrollBar", ColorScrollBar},
    {"scrollBarBackground", ColorTransparent},
    {"focus", ColorFocus},
    {"selection", ColorSelection},
    {"shadow", ColorShadow},
};

// These sizes win over the defaults of the same name: "text" is 13 here, not 14. "lineSpacing" is
// missing here, so it comes from the defaults as 4.
constexpr NamedSize kSizes[] = {
    {"text", 13},          {"subHeadingText", 15}, {"headingText", 20},  {"helperText", 12},
    {"padding", 4},        {"innerPadding", 8},    {"iconInline", 18},   {"scrollBar", 8},
    {"scrollBarSmall", 4}, {"inputBorder", 1},     {"inputRadius", 9},   {"selectionRadius", 9},
    {"buttonRadius", 10},  {"cardRadius", 12},     {"dialogRadius", 16},
};

// The toolkit defaults: answers for names the application theme leaves open.
// Dark and light differ only where text must stay readable on the fill.
constexpr NamedColor kDefaultDark[] = {
    {"background", Hex(0x171718)},          {"foreground", Hex(0xf3f3f3)},
    {"foregroundOnError", Hex(0xffffff)},   {"foregroundOnSuccess", Hex(0xffffff)},
    {"foregroundOnWarning", Hex(0x171718)}, {"foregroundOnPrimary", Hex(0x171718)},
    {"success", Hex(0x43a047)},             {"primary", Hex(0x2196f3)},
    {"hover", Hex(0xffffff, 15)},           {"pressed", Hex(0xffffff, 26)},
    {"shadow", Hex(0x000000, 102)},
};
constexpr NamedColor kDefaultLight[] = {
    {"background", Hex(0xffffff)},          {"foreground", Hex(0x171718)},
    {"foregroundOnError", Hex(0xffffff)},   {"foregroundOnSuccess", Hex(0xffffff)},
    {"foregroundOnWarning", Hex(0x171718)}, {"foregroundOnPrimary", Hex(0xffffff)},
    {"success", Hex(0x43a047)},             {"primary", Hex(0x2196f3)},
    {"hover", Hex(0x000000, 15)},           {"pressed", Hex(0x000000, 26)},
    {"shadow", Hex(0x000000, 51)},
};
// A listed 0, as for "modalBlurRadius", can't be told from the answer for an unknown name, since
// DefaultTheme::Size returns 0 for both.
constexpr NamedSize kDefaultSizes[] = {
    {"text", 14},        {"padding", 4},          {"innerPadding", 8},    {"lineSpacing", 4},
    {"iconInline", 20},  {"separatorThickness", 1}, {"captionText", 11},  {"split", 6},
    {"scrollBar", 12},   {"scrollBarSmall", 3},   {"inputBorder", 2},     {"inputRadius", 5},
    {"selectionRadius", 3}, {"modalBlurRadius", 0}, {"windowTitleText", 20},
};

// Scans in order, so the first of two equal names would win. The result points into the table
// itself and is null when the name isn't there; the tables passed here last as long as the
// process.
template <class T, size_t N>
const T* FindNamed(const T (&table)[N], std::string_view name) {
  for (const T& e : table) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

// Maps the role a widget asks for to the name of a Material icon. Several roles may share one
// icon, as "cancel" and "windowClose" share "close", but a role should appear only once, since
// Theme::Icon stops at the first match.
constexpr IconRole kIconRoles[] = {
    {"cancel", "close"}, {"confirm", "check"}, {"delete", "delete"}, {"search", "search"},
    {"searchReplace", "find_replace"}, {"menu", "menu"}, {"menuExpand", "chevron_right"},
    {"unchecked", "check_box_outline_blank"}, {"checked", "check_box"},
    {"iconNameCheckButtonFill", "square"}, {"partial", "indeterminate_check_box"},
    {"radioButton", "radio_button_unchecked"}, {"radioButtonChecked", "radio_button_checked"},
    {"iconNameRadioButtonFill", "radio_button_checked"}, {"colorAchromatic", "tonality"},
    {"colorChromatic", "color_lens"}, {"colorPalette", "palette"}, {"contentAdd", "add"},
    {"contentRemove", "remove"}, {"contentCut", "content_cut"}, {"contentCopy", "content_copy"},
    {"contentPaste", "content_paste"}, {"contentClear", "clear"}, {"contentRedo", "redo"},
    {"contentUndo", "undo"}, {"info", "info"}, {"question", "help_outline"}, {"warning", "warning"},
    {"error", "error"}, {"broken-image", "broken_image"}, {"document", "description"},
    {"documentCreate", "edit"}, {"documentPrint", "print"}, {"documentSave", "save"},
    {"dragCornerIndicator", "south_east"}, {"moreHorizontal", "more_horiz"},
    {"moreVertical", "more_vert"}, {"mailAttachment", "attach_file"}, {"mailCompose", "edit"},
    {"mailForward", "forward"}, {"mailReply", "reply"}, {"mailReplyAll", "reply_all"},
    {"mailSend", "send"}, {"mediaMusic", "music_note"}, {"mediaPhoto", "photo"},
    {"mediaVideo", "movie"}, {"mediaFastForward", "fast_forward"}, {"mediaFastRewind", "fast_rewind"},
    {"mediaPause", "pause"}, {"mediaPlay", "play_arrow"}, {"mediaRecord", "fiber_manual_record"},
    {"mediaReplay", "replay"}, {"mediaSkipNext", "skip_next"}, {"mediaSkipPrevious", "skip_previous"},
    {"mediaStop", "stop"}, {"arrowDown", "arrow_downward"}, {"arrowUp", "arrow_upward"},
    {"arrowBack", "arrow_back"}, {"arrowForward", "chevron_right"}, {"arrowDropDown", "arrow_drop_down"},
    {"arrowDropUp", "arrow_drop_up"}, {"file", "insert_drive_file"}, {"fileApplication", "apps"},
    {"fileAudio", "audio_file"}, {"fileImage", "image"}, {"fileText", "text_snippet"},
    {"fileVideo", "video_file"}, {"folder", "folder"}, {"folderNew", "create_new_folder"},
    {"folderOpen", "folder_open"}, {"help", "help"}, {"history", "history"}, {"home", "home"},
    {"settings", "settings"}, {"storage", "storage"}, {"upload", "upload"},
    {"viewFullScreen", "fullscreen"}, {"viewRefresh", "refresh"}, {"viewZoomFit", "fit_screen"},
    {"viewZoomIn", "zoom_in"}, {"viewZoomOut", "zoom_out"}, {"viewRestore", "filter_none"},
    {"visibility", "visibility"}, {"visibilityOff", "visibility_off"}, {"volumeDown", "volume_down"},
    {"volumeMute", "volume_off"}, {"volumeUp", "volume_up"}, {"download", "download"},
    {"computer", "computer"}, {"desktop", "desktop_windows"}, {"account", "person"},
    {"calendar", "calendar_today"}, {"login", "login"}, {"logout", "logout"}, {"list", "view_list"},
    {"grid", "grid_view"}, {"windowClose", "close"}, {"windowMaximize", "crop_square"},
    {"windowMinimize", "minimize"},
};

struct ThemedIcon {
  std::string_view role;
  ThemedResource resource;
};

// Built on the first call, so the icons are looked up when one is first needed and not during
// static initialisation. Each entry keeps the address of the resource MaterialIcon returned, so
// that resource must stay where it is for the rest of the process.
const std::vector<ThemedIcon>& IconTable() {
  static const std::vector<ThemedIcon> table = [] {
    std::vector<ThemedIcon> t;
    t.reserve(std::size(kIconRoles));
    for (const IconRole& r : kIconRoles) t.push_back({r.role, ThemedResource{&MaterialIcon(r.icon)}});
    return t;
  }();
  return table;
}

}  // namespace

// Composites one colour on another with straight, not premultiplied, alpha. White with alpha 15
// over an opaque channel of 23 gives a = 0.059 and out = 1, so the channel becomes 15 + 21.65 +
// 0.5, cut to 37, and the result stays opaque.
Rgba Over(Rgba under, Rgba over) {
  const float a = over.a / 255.0f;
  const float b = under.a / 255.0f;
  const float out = a + b * (1 - a);
  // With both colours fully transparent, out is 0 and the division in mix would have no meaning.
  if (out <= 0) return ColorTransparent;
  auto mix = [&](std::uint8_t cu, std::uint8_t co) {
    // Dividing by out turns the weighted sum back into straight alpha. Adding 0.5 makes the cast,
    // which truncates, round to the nearest value.
    return static_cast<std::uint8_t>((co * a + cu * b * (1 - a)) / out + 0.5f);
  };
  return Rgba{mix(under.r, over.r), mix(under.g, over.g), mix(under.b, over.b),
              static_cast<std::uint8_t>(out * 255 + 0.5f)};
}

// ---- DefaultTheme -------------------------------------------------------------

Rgba DefaultTheme::Color(std::string_view name, ThemeVariant variant) const {
  // Any variant other than Light reads the dark table.
  const NamedColor* c = variant == ThemeVariant::Light ? FindNamed(kDefaultLight, name) : FindNamed(kDefaultDark, name);
  return c ? c->color : ColorTransparent;
}

const Resource& DefaultTheme::Font(TextStyle style) const {
  // The symbol flag is tested first, so a style with both flags set gets the symbol font.
  if (style.symbol) return FontSymbols();
  if (style.monospace) return FontMonospace();
  return FontMonospace();
}

// The defaults hold no icons, so every role gives an empty resource.
ThemedResource DefaultTheme::Icon(std::string_view) const { return {}; }

float DefaultTheme::Size(std::string_view name) const {
  const NamedSize* s = FindNamed(kDefaultSizes, name);
  return s ? s->size : 0;
}

// ---- Theme ------------------------------------------------------------------

Rgba Theme::Color(std::string_view name, ThemeVariant variant) const {
  if (const NamedColor* c = FindNamed(kColors, name)) return c->color;
  // The qualified call goes straight to the default tables. An unqualified one would call this
  // method again without end.
  return DefaultTheme::Color(name, variant);
}

const Resource& Theme::Font(TextStyle style) const {
  // Monospace and symbol styles take the default theme's fonts even when bold is set; bold only
  // chooses between the two text faces below.
  if (style.monospace || style.symbol) return DefaultTheme::Font(style);
  return style.bold ? FontBold() : FontMedium();
}

// There is no fallback to the default theme, which has no icons to offer; an unknown role gives an
// empty resource that the caller has to expect.
ThemedResource Theme::Icon(std::string_view role) const {
  for (const ThemedIcon& e : IconTable()) {
    if (e.role == role) return e.resource;
  }
  return {};
}

float Theme::Size(std::string_view name) const {
  if (const NamedSize* s = FindNamed(kSizes, name)) return s->size;
  return DefaultTheme::Size(name);
}

// ---- Variants ---------------------------------------------------------------

Rgba Quiet::Color(std::string_view name, ThemeVariant variant) const {
  // Hides the focus, hover and selection marks but keeps "pressed", so a press still shows. When
  // this theme is pushed, Over adds nothing for the transparent hover, and a hovered button keeps
  // its plain fill.
  if (name == "focus" || name == "hover" || name == "selection") return ColorTransparent;
  return Theme::Color(name, variant);
}

// Both names also feed the ImGui style: while this theme is pushed, "foreground" colours all ImGui
// text and "inputBackground" fills the frames, including the base of their hovered and pressed
// fills.
Rgba SliderTheme::Color(std::string_view name, ThemeVariant variant) const {
  if (name == "foreground") return ColorAccent;
  if (name == "inputBackground") return ColorBorder;
  return Theme::Color(name, variant);
}

float SliderTheme::Size(std::string_view name) const {
  if (name == "inputBorder") return 3;
  // SizesOf halves this for the vertical direction, so the frame padding becomes 2 by 1.
  if (name == "innerPadding") return 2;
  if (name == "iconInline") return 30;
  return Theme::Size(name);
}

Rgba ModalTheme::Color(std::string_view name, ThemeVariant variant) const {
  // The hovered and pressed button fills are composited on this colour in StyleColors, so they
  // follow the change without entries of their own. "disabledButton" is a separate name and keeps
  // its colour.
  if (name == "button") return ColorRaised;
  return Theme::Color(name, variant);
}

float ModalTextTheme::Size(std::string_view name) const {
  // Brings the ImGui frame padding to 0 by 0, so text set in this theme has no inset from its
  // frame.
  if (name == "innerPadding") return 0;
  return ModalTheme::Size(name);
}

float ModalHeadingTheme::Size(std::string_view name) const {
  // SizesOf doesn't read "text", so pushing this theme changes no ImGui font size; the value
  // reaches only code that asks for the size by name.
  if (name == "text") return 15;
  if (name == "innerPadding") return 0;
  return ModalTextTheme::Size(name);
}

// This and the instances below are built on first use and last until the process ends, so their
// addresses can stay on the theme stack. This one is also the current theme while nothing is
// pushed.
const Theme& AppTheme() {
  static const Theme t;
  return t;
}
const Quiet& QuietTheme() {
  static const Quiet t;
  return t;
}
const SliderTheme& SliderThemeInstance() {
  static const SliderTheme t;
  return t;
}
const ModalTheme& ModalThemeInstance() {
  static const ModalTheme t;
  return t;
}
const ModalTextTheme& ModalTextThemeInstance() {
  static const ModalTextTheme t;
  return t;
}
const ModalHeadingTheme& ModalHeadingThemeInstance() {
  static const ModalHeadingTheme t;
  return t;
}

// The span views the static table, so it stays valid and nothing is copied.
std::span<const IconRole> IconRoles() { return kIconRoles; }

// ---- Named icons --------------------------------------------------------------

#define HV_NAMED_ICON(fn, file)                     \
  const Resource& fn() {                            \
    static const Resource& r = MaterialIcon(file);  \
    return r;                                       \
  }
// Each use defines a function that looks up its icon on the first call and keeps the reference for
// later ones. These functions name the icon directly and don't go through the role table, so the
// current theme has no effect on them.
HV_NAMED_ICON(IconLock, "lock_outline")
HV_NAMED_ICON(IconChevronLeft, "chevron_left")
HV_NAMED_ICON(IconChevronRight, "chevron_right")
HV_NAMED_ICON(IconNotifications, "notifications")
HV_NAMED_ICON(IconFace, "face")
HV_NAMED_ICON(IconFaceOff, "face_retouching_off")
HV_NAMED_ICON(IconZoomIn, "zoom_in")
HV_NAMED_ICON(IconZoomOut, "zoom_out")
HV_NAMED_ICON(IconDragHandle, "drag_indicator")
HV_NAMED_ICON(IconCloud, "cloud")
#undef HV_NAMED_ICON

// ---- Dear ImGui style -----------------------------------------------------------

namespace {

struct StyleColor {
  ImGuiCol slot;
  Rgba color;
};

// Lists the ImGui colour slots a theme controls, resolved by name through the theme passed in.
// ApplyTheme and PushTheme both use this list, so a slot added here reaches both; slots not listed
// keep the colour they have. A name the theme doesn't know makes its slot transparent.
std::vector<StyleColor> StyleColors(const DefaultTheme& t) {
  auto c = [&](std::string_view n) { return t.Color(n, ThemeVariant::Dark); };
  const Rgba button = c("button");
  const Rgba input = c("inputBackground");
  const Rgba header = c("headerBackground");
  // ImGui paints one fill per widget state, so the translucent hover and pressed tints are
  // composited on the frame, button and scroll bar colours first. Used alone, they would replace
  // the fill and let the window show through. The header slots take the tints as they are, since a
  // row has no fill of its own beneath them.
  return {
      {ImGuiCol_Text, c("foreground")},
      {ImGuiCol_TextDisabled, c("disabled")},
      {ImGuiCol_WindowBg, c("background")},
      {ImGuiCol_ChildBg, ColorTransparent},
      {ImGuiCol_PopupBg, c("menuBackground")},
      {ImGuiCol_Border, c("inputBorder")},
      {ImGuiCol_BorderShadow, ColorTransparent},
      {ImGuiCol_FrameBg, input},
      {ImGuiCol_FrameBgHovered, Over(input, c("hover"))},
      {ImGuiCol_FrameBgActive, Over(input, c("pressed"))},
      {ImGuiCol_TitleBg, header},
      {ImGuiCol_TitleBgActive, header},
      {ImGuiCol_TitleBgCollapsed, header},
      {ImGuiCol_MenuBarBg, header},
      {ImGuiCol_ScrollbarBg, c("scrollBarBackground")},
      {ImGuiCol_ScrollbarGrab, c("scrollBar")},
      {ImGuiCol_ScrollbarGrabHovered, Over(c("scrollBar"), c("hover"))},
      {ImGuiCol_ScrollbarGrabActive, Over(c("scrollBar"), c("pressed"))},
      {ImGuiCol_CheckMark, c("primary")},
      {ImGuiCol_SliderGrab, c("primary")},
      {ImGuiCol_SliderGrabActive, c("primary")},
      {ImGuiCol_Button, button},
      {ImGuiCol_ButtonHovered, Over(button, c("hover"))},
      {ImGuiCol_ButtonActive, Over(button, c("pressed"))},
      {ImGuiCol_Header, c("selection")},
      {ImGuiCol_HeaderHovered, c("hover")},
      {ImGuiCol_HeaderActive, c("pressed")},
      {ImGuiCol_Separator, c("separator")},
      {ImGuiCol_SeparatorHovered, c("separator")},
      {ImGuiCol_SeparatorActive, c("primary")},
      {ImGuiCol_TextSelectedBg, c("selection")},
      {ImGuiCol_NavHighlight, c("focus")},
      {ImGuiCol_ModalWindowDimBg, c("shadow")},
  };
}

struct StyleSizes {
  ImVec2 item_spacing, frame_padding;
  float frame_rounding, frame_border, scrollbar, scrollbar_rounding, window_rounding, child_rounding,
      popup_rounding, grab_rounding;
};

// Derives the ImGui sizes from named ones. For the application theme, padding 4 gives a spacing of
// 4 by 4, inner padding 8 gives a frame padding of 8 by 4, and a scroll bar of 8 gets a rounding
// of 4, which makes its ends fully round.
StyleSizes SizesOf(const DefaultTheme& t) {
  const float pad = t.Size("padding");
  const float inner = t.Size("innerPadding");
  const float bar = t.Size("scrollBar");
  // The values fill the struct by position and most are plain floats, so the compiler won't notice
  // two of them swapped. Keep this order in step with the members.
  return StyleSizes{ImVec2(pad, pad),          ImVec2(inner, inner / 2), t.Size("inputRadius"),
                    t.Size("inputBorder"),     bar,                      bar / 2,
                    t.Size("dialogRadius"),    t.Size("cardRadius"),     t.Size("cardRadius"),
                    t.Size("selectionRadius")};
}

// Each push records how many ImGui colours and variables it pushed, so the
// pop undoes exactly that.
struct StackEntry {
  // Not owned: the theme must outlive its time on the stack, because CurrentTheme dereferences
  // this pointer.
  const DefaultTheme* theme;
  int colors = 0;
  int vars = 0;
};

// One stack for the whole process, created on first use and not locked, so it belongs to the UI
// thread.
std::vector<StackEntry>& Stack() {
  static std::vector<StackEntry> stack;
  return stack;
}

}  // namespace

// Overwrites the given style with nothing to undo it, and needs no ImGui context. It leaves the
// theme stack alone, so CurrentTheme answers as before.
void ApplyTheme(const DefaultTheme& theme, ImGuiStyle& style) {
  for (const StyleColor& sc : StyleColors(theme)) style.Colors[sc.slot] = sc.color.Vec4();
  const StyleSizes s = SizesOf(theme);
  style.ItemSpacing = s.item_spacing;
  style.FramePadding = s.frame_padding;
  style.FrameRounding = s.frame_rounding;
  style.FrameBorderSize = s.frame_border;
  style.ScrollbarSize = s.scrollbar;
  style.ScrollbarRounding = s.scrollbar_rounding;
  style.WindowRounding = s.window_rounding;
  style.ChildRounding = s.child_rounding;
  style.PopupRounding = s.popup_rounding;
  style.GrabRounding = s.grab_rounding;
}

// The reference is to the theme itself, not to its stack entry, so later pushes that move the
// entries don't invalidate it.
const DefaultTheme& CurrentTheme() {
  const auto& stack = Stack();
  return stack.empty() ? static_cast<const DefaultTheme&>(AppTheme()) : *stack.back().theme;
}

void PushTheme(const DefaultTheme& theme) {
  StackEntry entry{&theme};
  // Without an ImGui context the theme still becomes current for lookups by name. Both counts then
  // stay 0, so the matching pop removes nothing from ImGui even if a context has been created
  // since.
  if (ImGui::GetCurrentContext() != nullptr) {
    for (const StyleColor& sc : StyleColors(theme)) {
      ImGui::PushStyleColor(sc.slot, sc.color.Vec4());
      ++entry.colors;
    }
    const StyleSizes s = SizesOf(theme);
    const std::pair<ImGuiStyleVar, float> floats[] = {
        {ImGuiStyleVar_FrameRounding, s.frame_rounding},   {ImGuiStyleVar_FrameBorderSize, s.frame_border},
        {ImGuiStyleVar_ScrollbarSize, s.scrollbar},        {ImGuiStyleVar_ScrollbarRounding, s.scrollbar_rounding},
        {ImGuiStyleVar_WindowRounding, s.window_rounding}, {ImGuiStyleVar_ChildRounding, s.child_rounding},
        {ImGuiStyleVar_PopupRounding, s.popup_rounding},   {ImGuiStyleVar_GrabRounding, s.grab_rounding},
    };
    for (const auto& [var, value] : floats) {
      ImGui::PushStyleVar(var, value);
      ++entry.vars;
    }
    // These two are ImVec2 variables and need the other overload of PushStyleVar, so they can't
    // join the float table. With them a push comes to 8 + 2 = 10 variables.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, s.item_spacing);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, s.frame_padding);
    entry.vars += 2;
  }
  Stack().push_back(entry);
}

// Takes the theme's colours and variables off the top of ImGui's own stacks by count. Style pushes
// made after the matching PushTheme must therefore be popped first, or this call would remove
// those instead.
void PopTheme() {
  auto& stack = Stack();
  assert(!stack.empty() && "PopTheme without PushTheme");
  // Builds with NDEBUG drop the assertion, so there an unmatched call returns here without
  // touching ImGui.
  if (stack.empty()) return;
  // Copied, not referenced, because pop_back destroys the entry before its counts are used.
  const StackEntry entry = stack.back();
  stack.pop_back();
  if (ImGui::GetCurrentContext() != nullptr) {
    // ImGui keeps variables and colours on separate stacks, so the order of these two calls
    // doesn't matter.
    ImGui::PopStyleVar(entry.vars);
    ImGui::PopStyleColor(entry.colors);
  }
}

// Counts themes pushed without an ImGui context too. Comparing the depth before and after a piece
// of code shows whether its pushes and pops balance.
int ThemeDepth() { return static_cast<int>(Stack().size()); }

// Asks for the dark variant, as StyleColors does, so colours fetched by name match those in the
// ImGui style.
Rgba ThemeColor(std::string_view name) { return CurrentTheme().Color(name, ThemeVariant::Dark); }
float ThemeSize(std::string_view name) { return CurrentTheme().Size(name); }

}  // namespace hollvane::ui
