// The application's palette: fixed colours, 8 bits a channel, alpha not
// premultiplied (255 is opaque). Every colour the screens draw is one of these.
#pragma once

#include <cstdint>

#include <imgui.h>

namespace hollvane::ui {

// One colour as four separate 8-bit channels. Left unset, all are 0, which is fully transparent
// black, so an opaque colour needs its alpha given; Hex does that by default.
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;

  friend constexpr bool operator==(const Rgba&, const Rgba&) = default;
  // Packed the way Dear ImGui's draw lists take colours.
  constexpr ImU32 U32() const {
    // Red goes in the lowest byte and alpha in the highest, so Hex(0xe8a35a) packs to 0xff5aa3e8.
    // The casts come before the shifts because a std::uint8_t would otherwise be promoted to a
    // signed int, which an alpha of 128 or more shifted by 24 does not fit.
    return static_cast<ImU32>(r) | (static_cast<ImU32>(g) << 8) | (static_cast<ImU32>(b) << 16) |
           (static_cast<ImU32>(a) << 24);
  }
  ImVec4 Vec4() const { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f); }
  // Replaces the alpha and does not scale it: a colour with alpha 36 given 128 ends up at 128.
  constexpr Rgba WithAlpha(std::uint8_t alpha) const { return Rgba{r, g, b, alpha}; }
};

// Takes 0xRRGGBB; each cast keeps the low 8 bits. For 0xe8a35a the shifts give 0xe8 and 0xe8a3,
// the latter cut to 0xa3, and the blue is 0x5a. Bits above the lowest 24 are dropped, so alpha has
// to come as the second argument.
constexpr Rgba Hex(std::uint32_t rgb, std::uint8_t alpha = 255) {
  return Rgba{static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
              static_cast<std::uint8_t>(rgb), alpha};
}

// `over` painted on top of `under` (source-over), for the solid hover and
// pressed shades Dear ImGui wants where the palette has translucent tints.
Rgba Over(Rgba under, Rgba over);

inline constexpr Rgba ColorBackground = Hex(0x121214);
inline constexpr Rgba ColorHeader = Hex(0x161618);
inline constexpr Rgba ColorSurface = Hex(0x1a1a1d);
inline constexpr Rgba ColorInput = Hex(0x141416);
inline constexpr Rgba ColorRaised = Hex(0x1f1f23);
inline constexpr Rgba ColorSeparator = Hex(0x232327);
inline constexpr Rgba ColorBorder = Hex(0x2e2e33);
inline constexpr Rgba ColorText = Hex(0xedebe8);
inline constexpr Rgba ColorTextMuted = Hex(0x9c9ca3);
inline constexpr Rgba ColorTextFaint = Hex(0x8a8a92);
inline constexpr Rgba ColorAccent = Hex(0xe8a35a);
inline constexpr Rgba ColorOnAccent = Hex(0x1a1206);
// The same value as ColorAccent, written out again here, in ColorFaceSuggested and, with lower
// alphas, in ColorFocus and ColorSelection. Changing the accent leaves all of these as they are.
inline constexpr Rgba ColorWarning = Hex(0xe8a35a);
inline constexpr Rgba ColorWarningSoft = Hex(0xe8a35a, 36);
inline constexpr Rgba ColorWarningFill = Hex(0x282119);
inline constexpr Rgba ColorWarningEdge = Hex(0x8a6034);
inline constexpr Rgba ColorError = Hex(0xe5484d);
inline constexpr Rgba ColorErrorFill = Hex(0x2a1a1c);
inline constexpr Rgba ColorErrorEdge = Hex(0x8f3236);
inline constexpr Rgba ColorInfo = Hex(0x60a5fa);
inline constexpr Rgba ColorInfoFill = Hex(0x1d232e);
inline constexpr Rgba ColorInfoEdge = Hex(0x3b5b82);
inline constexpr Rgba ColorSuccess = Hex(0x4cc38a);
inline constexpr Rgba ColorSuccessFill = Hex(0x192621);
inline constexpr Rgba ColorSuccessEdge = Hex(0x2e6b50);
inline constexpr Rgba ColorFaceConfirmed = Hex(0xffffff);
inline constexpr Rgba ColorFaceSuggested = Hex(0xe8a35a);
inline constexpr Rgba ColorFaceUnknown = Hex(0xd4d4d8);
inline constexpr Rgba ColorFaceShade = Hex(0x000000, 77);
inline constexpr Rgba ColorScrim = Hex(0x0c0c0e, 204);
// White at 15/255, about 6%; it lightens whatever is beneath it, so the result depends on the
// surface.
inline constexpr Rgba ColorHover = Hex(0xffffff, 15);
inline constexpr Rgba ColorPressed = Hex(0xffffff, 26);
inline constexpr Rgba ColorScrollBar = Hex(0xffffff, 48);
inline constexpr Rgba ColorFocus = Hex(0xe8a35a, 128);
inline constexpr Rgba ColorSelection = Hex(0xe8a35a, 64);
inline constexpr Rgba ColorShadow = Hex(0x000000, 102);
// Equal to a default Rgba{}, since all four channels are 0.
inline constexpr Rgba ColorTransparent = Hex(0x000000, 0);

}  // namespace hollvane::ui
