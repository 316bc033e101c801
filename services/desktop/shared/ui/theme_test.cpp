/*
 * Checks a theme's colours, sizes, fonts and icons against literal expected values, then the
 * variants and the theme stack that puts them in force. Names outside the application tables are
 * compared with a plain DefaultTheme, so those checks follow the fallback instead of fixing its
 * values. Several tests walk a table of cases and trace the row's label, so a failure tells which
 * row broke. The stack test is the one that needs a live ImGui context, and it closes its scopes
 * before destroying it.
 */
#include "services/desktop/shared/ui/theme.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <set>
#include <string>

namespace hollvane::ui {
namespace {

TEST(ThemeTest, ColorsFromThePaletteAndTheDefaultOutsideIt) {
  struct Case {
    std::string name;
    Rgba want;
  };
  // Built directly, so it answers without the application tables and serves as the reference for a
  // name they leave out.
  const DefaultTheme fallback;
  const Case cases[] = {
      {"primary", Hex(0xe8a35a)},
      {"hyperlink", Hex(0xe8a35a)},
      {"warning", Hex(0xe8a35a)},
      {"focus", Hex(0xe8a35a, 128)},
      {"selection", Hex(0xe8a35a, 64)},
      {"scrollBarBackground", Hex(0, 0)},
      {"background", Hex(0x121214)},
      {"button", Hex(0x1a1a1d)},
      {"disabledButton", Hex(0x1a1a1d)},
      {"placeholder", Hex(0x8a8a92)},
      {"foregroundOnPrimary", Hex(0x1a1206)},
      {"hover", Hex(0xffffff, 15)},
      {"foregroundOnError", fallback.Color("foregroundOnError", ThemeVariant::Dark)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AppTheme().Color(c.name, ThemeVariant::Dark), c.want);
    // The want column holds the dark answer. A palette name must give that same value for Light,
    // while foregroundOnError comes from the fallback, which may differ by variant, so its light
    // answer is asked for afresh.
    EXPECT_EQ(AppTheme().Color(c.name, ThemeVariant::Light), c.name == "foregroundOnError"
                                                                  ? fallback.Color(c.name, ThemeVariant::Light)
                                                                  : c.want)
        << "the palette does not change with the variant";
  }
  // Guards the fallback row: if both themes answered transparent for an unknown name, the
  // comparisons above would agree without proving anything.
  EXPECT_NE(fallback.Color("foregroundOnError", ThemeVariant::Dark), ColorTransparent);
}

TEST(ThemeTest, SizesFromTheTableAndTheDefaultOutsideIt) {
  const DefaultTheme fallback;
  EXPECT_EQ(AppTheme().Size("text"), 13);
  EXPECT_EQ(AppTheme().Size("headingText"), 20);
  EXPECT_EQ(AppTheme().Size("dialogRadius"), 16);
  EXPECT_EQ(AppTheme().Size("split"), fallback.Size("split"));
  // Without this, a name unknown to both themes could pass the line above as 0 equal to 0.
  EXPECT_GT(fallback.Size("split"), 0);
}

// Fonts are compared by address, so Font must return the shared resource itself, not an equal
// copy. The rows also fix the precedence: monospace wins over bold, and italic or underline does
// not change the file chosen.
TEST(ThemeTest, FontByStyle) {
  struct Case {
    std::string what;
    TextStyle style;
    const Resource* want;
  };
  const Case cases[] = {
      {"regular", {}, &FontMedium()},
      {"italic", {.italic = true}, &FontMedium()},
      {"bold italic", {.bold = true, .italic = true}, &FontBold()},
      {"bold underlined", {.bold = true, .underline = true}, &FontBold()},
      {"monospace", {.monospace = true}, &FontMonospace()},
      {"bold monospace", {.bold = true, .monospace = true}, &FontMonospace()},
      {"symbol", {.symbol = true}, &FontSymbols()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(&AppTheme().Font(c.style), c.want);
  }
  EXPECT_EQ(FontMedium().name, "manrope-medium.ttf");
  EXPECT_EQ(FontBold().name, "manrope-bold.ttf");
  // A lower bound rather than an exact size: it catches an empty or truncated font, yet lets the
  // file be replaced by another of similar size.
  EXPECT_GT(FontMedium().content.size(), 100000u);
  EXPECT_GT(FontBold().content.size(), 100000u);
}

TEST(ThemeTest, IconRoles) {
  struct Case {
    std::string role;
    std::string icon;
  };
  const Case cases[] = {
      {"cancel", "close"},           {"windowClose", "close"},       {"menuExpand", "chevron_right"},
      {"arrowForward", "chevron_right"}, {"mailCompose", "edit"},    {"documentCreate", "edit"},
      {"account", "person"},         {"broken-image", "broken_image"}, {"windowMinimize", "minimize"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.role);
    ThemedResource r = AppTheme().Icon(c.role);
    // Fatal on purpose, because the next lines dereference r.source. It ends the whole test, so
    // later rows are not tried.
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.source->name, "material-" + c.icon + ".svg");
    EXPECT_EQ(r.source, &MaterialIcon(c.icon)) << "one shared resource per icon";
  }
  // An icon named expand_more is embedded, but expandMore is not a role. Lookup goes by the role
  // table alone, with no conversion of spelling and no fallback icon.
  EXPECT_TRUE(AppTheme().Icon("expandMore").empty());
  EXPECT_TRUE(AppTheme().Icon("no-such-role").empty());
  EXPECT_TRUE(AppTheme().Icon("").empty());
  EXPECT_EQ(IconRoles().size(), 99u);
}

TEST(ThemeTest, EmbeddedIconSet) {
  const std::set<std::string> want = {
      "add", "apps", "arrow_back", "arrow_downward", "arrow_drop_down", "arrow_drop_up", "arrow_upward",
      "attach_file", "audio_file", "broken_image", "calendar_today", "check", "check_box",
      "check_box_outline_blank", "chevron_left", "chevron_right", "clear", "close", "cloud", "color_lens",
      "computer", "content_copy", "content_cut", "content_paste", "create_new_folder", "crop_square", "delete",
      "description", "desktop_windows", "download", "drag_indicator", "edit", "error", "expand_more", "face",
      "face_retouching_off", "fast_forward", "fast_rewind", "fiber_manual_record", "filter_none", "find_replace",
      "fit_screen", "folder", "folder_open", "forward", "fullscreen", "grid_view", "help", "help_outline",
      "history", "home", "image", "indeterminate_check_box", "info", "insert_drive_file", "lock_outline", "login",
      "logout", "menu", "minimize", "more_horiz", "more_vert", "movie", "music_note", "notifications", "palette",
      "pause", "person", "photo", "play_arrow", "print", "radio_button_checked", "radio_button_unchecked", "redo",
      "refresh", "remove", "replay", "reply", "reply_all", "save", "search", "send", "settings", "skip_next",
      "skip_previous", "south_east", "square", "stop", "storage", "text_snippet", "tonality", "undo", "upload",
      "video_file", "view_list", "visibility", "visibility_off", "volume_down", "volume_off", "volume_up",
      "warning", "zoom_in", "zoom_out"};
  // A set drops repeated names, so a name typed twice in the list above would shrink it silently;
  // the count exposes that. Adding or removing an embedded icon means changing both the list and
  // this number.
  ASSERT_EQ(want.size(), 103u);
  std::set<std::string> got;
  for (std::string_view n : EmbeddedIconNames()) got.insert(std::string(n));
  EXPECT_EQ(got, want);
  for (const std::string& name : want) {
    SCOPED_TRACE(name);
    const Resource& r = MaterialIcon(name);
    const std::string_view svg(reinterpret_cast<const char*>(r.content.data()), r.content.size());
    EXPECT_NE(svg.find("<svg"), std::string_view::npos);
    // IconNameOf must undo MaterialIcon: from the resource named material-close.svg it gives back
    // close.
    EXPECT_EQ(IconNameOf(r), name);
  }
  // MaterialIcon stops the program on an unknown name, so a misspelt icon in the role table is
  // caught here, with the role printed.
  for (const IconRole& role : IconRoles()) EXPECT_TRUE(want.count(std::string(role.icon))) << role.role;
}

TEST(ThemeTest, NamedIcons) {
  EXPECT_EQ(IconLock().name, "material-lock_outline.svg");
  EXPECT_EQ(IconFaceOff().name, "material-face_retouching_off.svg");
  EXPECT_EQ(IconDragHandle().name, "material-drag_indicator.svg");
  EXPECT_EQ(&IconCloud(), &MaterialIcon("cloud"));
}

TEST(ThemeDeathTest, UnknownIconStopsTheProgram) {
  // The statement runs in a child process, so the abort does not end the test run. The text is
  // matched as a pattern against the child's error output, so rewording that message breaks this
  // test.
  EXPECT_DEATH((void)MaterialIcon("no_such_icon"), "icon no_such_icon is not embedded");
}

// Each variant is asked both for names it overrides and for some it must pass on. The modal chain
// shows inheritance: the heading theme keeps the modal button colour and the zero inner padding of
// modal text, but raises text from 13 to 15.
TEST(ThemeTest, Variants) {
  struct Case {
    std::string what;
    const DefaultTheme* theme;
    std::string name;
    Rgba want;
  };
  const Case colors[] = {
      {"quiet hover", &QuietTheme(), "hover", ColorTransparent},
      {"quiet focus", &QuietTheme(), "focus", ColorTransparent},
      {"quiet selection", &QuietTheme(), "selection", ColorTransparent},
      {"quiet pressed stays", &QuietTheme(), "pressed", Hex(0xffffff, 26)},
      {"modal button", &ModalThemeInstance(), "button", Hex(0x1f1f23)},
      {"modal text button", &ModalTextThemeInstance(), "button", Hex(0x1f1f23)},
      {"modal heading button", &ModalHeadingThemeInstance(), "button", Hex(0x1f1f23)},
      {"outside a modal", &AppTheme(), "button", Hex(0x1a1a1d)},
      {"slider foreground", &SliderThemeInstance(), "foreground", ColorAccent},
      {"slider input", &SliderThemeInstance(), "inputBackground", ColorBorder},
      {"slider keeps primary", &SliderThemeInstance(), "primary", ColorAccent},
  };
  for (const Case& c : colors) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.theme->Color(c.name, ThemeVariant::Dark), c.want);
  }
  struct SizeCase {
    std::string what;
    const DefaultTheme* theme;
    std::string name;
    float want;
  };
  const SizeCase sizes[] = {
      {"slider border", &SliderThemeInstance(), "inputBorder", 3},
      {"slider inner", &SliderThemeInstance(), "innerPadding", 2},
      {"slider icon", &SliderThemeInstance(), "iconInline", 30},
      {"modal text inner", &ModalTextThemeInstance(), "innerPadding", 0},
      {"modal text text", &ModalTextThemeInstance(), "text", 13},
      {"modal heading text", &ModalHeadingThemeInstance(), "text", 15},
      {"modal heading inner", &ModalHeadingThemeInstance(), "innerPadding", 0},
      {"quiet text", &QuietTheme(), "text", 13},
  };
  for (const SizeCase& c : sizes) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.theme->Size(c.name), c.want);
  }
}

TEST(ThemeTest, StackOverridesASubtreeAndRestores) {
  // The context must exist before the first push, since PushTheme touches ImGui's style only when
  // there is one.
  ImGuiContext* ctx = ImGui::CreateContext();
  ApplyTheme(AppTheme(), ImGui::GetStyle());
  const ImVec4 before = ImGui::GetStyleColorVec4(ImGuiCol_Button);
  EXPECT_EQ(&CurrentTheme(), &AppTheme());
  {
    ScopedTheme modal(ModalThemeInstance());
    EXPECT_EQ(ThemeColor("button"), ColorRaised);
    // ImGui stores channels as floats from 0 to 1. The modal button is 0x1f1f23, so red is 31 /
    // 255, about 0.122, against 26 / 255, about 0.102, outside the modal.
    EXPECT_FLOAT_EQ(ImGui::GetStyleColorVec4(ImGuiCol_Button).x, ColorRaised.r / 255.0f);
    {
      ScopedTheme quiet(QuietTheme());
      EXPECT_EQ(ThemeColor("hover"), ColorTransparent);
      // Quiet derives from Theme, not from the modal theme below it on the stack, so button falls
      // back to the application's surface colour.
      EXPECT_EQ(ThemeColor("button"), ColorSurface) << "the inner theme answers alone";
      EXPECT_EQ(ThemeDepth(), 2);
    }
    EXPECT_EQ(ThemeColor("button"), ColorRaised);
  }
  EXPECT_EQ(ThemeDepth(), 0);
  EXPECT_EQ(ThemeColor("button"), ColorSurface);
  // Exact comparison is right here: popping puts back the saved floats, with no arithmetic in
  // between.
  const ImVec4 after = ImGui::GetStyleColorVec4(ImGuiCol_Button);
  EXPECT_EQ(before.x, after.x);
  EXPECT_EQ(before.w, after.w);
  // Both scopes have ended by now. Their pops also undo ImGui style pushes, so the context has to
  // outlive them.
  ImGui::DestroyContext(ctx);
}

TEST(ThemeTest, OverBlendsTintsOntoSolidColours) {
  // The two extremes: a fully transparent tint leaves the base as it was, and an opaque one
  // replaces it.
  EXPECT_EQ(Over(ColorSurface, ColorTransparent), ColorSurface);
  EXPECT_EQ(Over(ColorSurface, Hex(0xffffff)), Hex(0xffffff));
  const Rgba hovered = Over(ColorSurface, ColorHover);
  EXPECT_EQ(hovered.a, 255);
  // The bounds ask for a slight lightening, not an exact rounding. For scale, white at alpha 15
  // over red 26 gives 26 + 229 * 15 / 255, about 39, which lies between 26 and 0x30, or 48.
  EXPECT_GT(hovered.r, ColorSurface.r);
  EXPECT_LT(hovered.r, 0x30);
}

}  // namespace
}  // namespace hollvane::ui
