// The kit gallery drawn headless and in a real window under Xvfb.
#include <gtest/gtest.h>

#include <GL/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "services/desktop/shared/ui/fonts.h"
#include "services/desktop/shared/ui/i18n/embedded_translations.h"
#include "services/desktop/shared/ui/resources.h"
#include "services/desktop/shared/ui/window_host.h"
#include "testing/ui_kit_gallery.h"
#include "testing/ui_kit_harness.h"
#include "testing/ui_xvfb.h"

namespace hollvane::testing {
namespace {

using std::chrono::milliseconds;

void InstallTables(const char* language) {
  Result<i18n::Catalog> tables = ui::EmbeddedTranslations();
  ASSERT_TRUE(tables.ok()) << tables.error().Message();
  i18n::Install(std::move(tables).value());
  ASSERT_TRUE(i18n::SetLanguage(language));
}

TEST(KitGalleryTest, DrawsEverythingAndKeepsADialogOnScreenInATinyWindow) {
  InstallTables("ru");  // longer texts than English
  KitHarness h(ImVec2(800, 600));
  KitGallery gallery(&h.Canvas());
  h.Content = [&] { gallery.Draw(); };
  gallery.Toolbar().NotifyError(std::string(300, 'w') + " " + KitGallery::kCyrillic);
  gallery.Toolbar().SetStatus(std::string(200, 's'), true);
  gallery.Bar().SetValue(std::nan(""));
  h.Frames(3);
  EXPECT_EQ(gallery.Bar().Value(), 0);
  EXPECT_LE(gallery.Toolbar().Toast.CardRect().max.x, 800);
  // Sweep the pointer over the page so hover, tooltips and presses run.
  for (float y = 5; y < 600; y += 45) {
    for (float x = 5; x < 800; x += 60) h.MoveTo(ImVec2(x, y));
    h.Wait(milliseconds(700));
  }
  ui::Modal& dialog = gallery.OpenDialog();
  h.Frames(3);
  ImGui::GetIO().DisplaySize = ImVec2(160, 120);
  h.Frames(3);
  const ui::TargetRect card = dialog.CardRect();
  EXPECT_GE(card.min.x, 0);
  EXPECT_GE(card.min.y, 0);
  EXPECT_LE(card.max.x, 160);
  EXPECT_LE(card.max.y, 120);
  h.Escape();
  EXPECT_FALSE(dialog.Visible());
  h.Frames(2);
}

struct Pixel {
  int r, g, b;
};

TEST(KitGalleryScreenshotTest, ThemeColoursTintedIconAndCyrillicManrope) {
  if (!UnderXvfb()) {
    RerunUnderXvfb("KitGalleryScreenshotTest.ThemeColoursTintedIconAndCyrillicManrope");
    return;
  }
  InstallTables("en");
  auto opened = ui::WindowHost::Open({"hollvane kit gallery", 800, 600});
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  std::unique_ptr<ui::WindowHost> host = std::move(opened).value();
  auto gallery = std::make_unique<KitGallery>(&host->Overlays());
  host->OnFrame = [&] { gallery->Draw(); };
  gallery->Toolbar().Notify("\xD0\xA1\xD0\xBA\xD0\xB0\xD0\xBD \xD0\xB3\xD0\xBE\xD1\x82\xD0\xBE\xD0\xB2");  // Скан готов

  std::vector<unsigned char> pixels;
  int fb_w = 0, fb_h = 0;
  host->OnRendered = [&] {
    glfwGetFramebufferSize(host->Native(), &fb_w, &fb_h);
    pixels.assign(static_cast<size_t>(fb_w) * fb_h * 4, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, fb_w, fb_h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  };
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(host->Turn(false));
  ASSERT_EQ(fb_w, 800);
  auto at = [&](float fx, float fy) {
    const int x = static_cast<int>(fx), y = static_cast<int>(fy);
    const size_t i = (static_cast<size_t>(fb_h - 1 - y) * fb_w + x) * 4;  // GL rows run bottom up
    return Pixel{pixels[i], pixels[i + 1], pixels[i + 2]};
  };
  auto near = [](Pixel p, ui::Rgba c) {
    return std::abs(p.r - c.r) <= 3 && std::abs(p.g - c.g) <= 3 && std::abs(p.b - c.b) <= 3;
  };
  auto save = [&](const std::string& path) {
    std::ofstream ppm(path, std::ios::binary);
    ppm << "P6\n" << fb_w << " " << fb_h << "\n255\n";
    for (int y = 0; y < fb_h; ++y) {
      for (int x = 0; x < fb_w; ++x) {
        const Pixel p = at(x, y);
        ppm.put(static_cast<char>(p.r)).put(static_cast<char>(p.g)).put(static_cast<char>(p.b));
      }
    }
  };
  const char* shot = std::getenv("HOLLVANE_SCREENSHOT");
  if (shot) save(shot);

  EXPECT_TRUE(near(at(790, 590), ui::ColorBackground)) << "window background";
  // The info toast: its card fill and accent bar.
  const ui::TargetRect toast = gallery->Toolbar().Toast.CardRect();
  ASSERT_GT(toast.Width(), 0);
  EXPECT_TRUE(near(at(toast.min.x + 16, toast.min.y + 5), ui::ColorInfoFill)) << "toast card";
  EXPECT_TRUE(near(at(toast.min.x + 10, toast.min.y + 19), ui::ColorInfo)) << "toast accent bar";
  // The progress bar at half: accent fill on the left of its track, the
  // raised track colour on the right.
  const ImVec2 bar = KitGallery::kAccentBarAt;
  EXPECT_TRUE(near(at(bar.x + 20, bar.y + 10), ui::ColorAccent)) << "progress fill";
  EXPECT_TRUE(near(at(bar.x + 200, bar.y + 10), ui::ColorRaised)) << "progress track";
  // The tinted icon: the square's middle shows the tint.
  EXPECT_TRUE(near(at(630, 450), ui::ColorSuccess)) << "tinted icon";
  // The account button's surface, right of its caption.
  int lit = 0, text_coloured = 0;
  for (int y = 500; y < 530; ++y) {
    for (int x = 420; x < 560; ++x) {
      const Pixel p = at(x, y);
      lit += p.r > 150;
      text_coloured += near(p, ui::ColorText);
    }
  }
  EXPECT_GT(lit, 150) << "the Cyrillic text is drawn";
  EXPECT_GT(text_coloured, 20) << "in the text colour";
  // Drawn with Manrope's own Cyrillic glyphs, not the fallback box.
  ImFont* bold = ui::CurrentFontBook()->Get(24, true);
  for (ImWchar c : {ImWchar(0x0416), ImWchar(0x0451), ImWchar(0x0439)}) {
    EXPECT_NE(bold->FindGlyphNoFallback(c), nullptr) << "glyph " << c;
  }
  ASSERT_GT(bold->ConfigDataCount, 0);
  const ImFontConfig& face = bold->ConfigData[0];
  ASSERT_EQ(static_cast<size_t>(face.FontDataSize), ui::FontBold().content.size());
  EXPECT_EQ(std::memcmp(face.FontData, ui::FontBold().content.data(), ui::FontBold().content.size()), 0)
      << "the bold face is baked from the embedded Manrope Bold";

  // Idle: nothing moves, so the loop sleeps until the timer.
  host->OnRendered = nullptr;
  gallery->Toolbar().Toast.Hide();
  long before = host->FramesDrawn();
  bool closed = false;
  ui::Timer stop = host->Loop().After(milliseconds(400), [&] { closed = true; });
  while (!closed && host->Turn(true)) {
  }
  EXPECT_LE(host->FramesDrawn() - before, 8) << "an idle gallery draws (almost) no frames";

  // A busy status spins: the window keeps drawing frames while it turns,
  // a few a second (an indeterminate spinner needs no more).
  gallery->Toolbar().SetStatus("Scanning", true);
  before = host->FramesDrawn();
  closed = false;
  stop = host->Loop().After(milliseconds(800), [&] { closed = true; });
  while (!closed && host->Turn(true)) {
  }
  EXPECT_GE(host->FramesDrawn() - before, 3) << "the spinner animates";
  gallery->Toolbar().SetStatus("", false);

  // A dialog: its card in the overlay colour over the dimmed window.
  ui::Modal& dialog = gallery->OpenDialog();
  host->OnRendered = [&] {
    glReadPixels(0, 0, fb_w, fb_h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  };
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(host->Turn(false));
  if (shot) save(std::string(shot) + ".dialog.ppm");
  const ui::TargetRect card = dialog.CardRect();
  EXPECT_TRUE(near(at(card.min.x + 12, card.min.y + 12), ui::ColorSurface)) << "dialog card";
  const Pixel dimmed = at(790, 590);
  EXPECT_LT(dimmed.r, ui::ColorBackground.r) << "the window behind is dimmed";
  host->OnRendered = nullptr;
  gallery.reset();
}

}  // namespace
}  // namespace hollvane::testing
