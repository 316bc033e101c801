// Text helpers: measuring, fitting and wrapping text in the program's fonts,
// and drawing canvas texts and pills.
//
// Everything here runs on the UI thread and measures with CurrentFontBook();
// without a font book every text measures 0 x 0 (nothing fits nowhere, so
// nothing is cut). Sizes are canvas units. A size that is zero, negative or
// not a number draws nothing and measures 0 x 0; a maximum width that is
// zero, negative or not a number means "no limit". A text is measured and
// drawn in its drawn form (drawn_text.h): in reading order, shaped, with
// stand-ins for what the toolkit cannot hold.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "services/desktop/shared/ui/palette.h"

namespace hollvane::ui {

// The words of `text`, split at ASCII white space.
std::vector<std::string_view> SplitWords(std::string_view text);

// The width and height of `text` at `size`, bold or regular.
ImVec2 MeasureText(std::string_view text, float size, bool bold);

// The text shortened with a trailing "…" so that it fits `max_width`: it
// keeps whole characters (code points), never fewer than the first one.
std::string Fit(std::string_view text, float size, bool bold, float max_width);

// The text broken into lines no wider than `max_width` at word boundaries,
// measured in the weight it is drawn in. A text that fits comes back whole
// as one line; otherwise lines are rebuilt from the words with single
// spaces, and a word wider than the limit stands alone on its line.
std::vector<std::string> WrapLines(std::string_view text, float size, float max_width, bool bold = false);

// Draws the text at `pos` in `draw_list`. Valid sizes only.
void DrawText(ImDrawList* draw_list, ImVec2 pos, std::string_view text, Rgba color, bool bold, float size);

// A canvas text as a layout item at the cursor; returns its size.
ImVec2 Text(std::string_view text, Rgba color, bool bold, float size);

// The padding of a pill around its text: 3 above and below, 9 at the sides.
inline constexpr float kPillPadY = 3;
inline constexpr float kPillPadX = 9;

// The size of Pill for that text: the text's size plus the padding.
ImVec2 PillSize(std::string_view text, bool bold, float size);

// A fully rounded filled capsule with the text centred in it, as a layout
// item at the cursor; returns its size.
ImVec2 Pill(std::string_view text, Rgba text_color, Rgba fill, bool bold, float size);

// Whether a size or width is a usable positive finite number.
bool ValidExtent(float v);

}  // namespace hollvane::ui
