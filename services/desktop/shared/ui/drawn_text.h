// The drawn form of a line of text: what the toolkit, which draws one
// 16-bit character after another from left to right, is given so that the
// line reads as it is written.
//
//  - Visual order, by the Unicode bidirectional algorithm (FriBidi):
//    right-to-left runs (Hebrew, Arabic, Syriac...) are reversed and their
//    brackets mirrored, and a Latin number in a Hebrew line keeps its own
//    order.
//  - Runs of the scripts whose letters join, reorder or carry placed marks
//    (Arabic, Syriac, Hebrew, the scripts of India and of South-East Asia)
//    are shaped in their face by HarfBuzz; each positioned glyph is given
//    as its stand-in.
//  - Every other letter that needs a stand-in (beyond 16 bits, private
//    use) is given as its stand-in.
//  - Characters that draw nothing of their own (variation selectors,
//    joiners, direction marks) are left out.
//  - The symbol face has no picture for an emoji sequence joined by U+200D:
//    a family of people is drawn as the family emoji, a couple as the couple
//    emoji (with a heart or a kiss), an animal of a colour (a black cat) as
//    the animal, which one-colour faces draw in one colour anyway; any other
//    sequence as its parts side by side.
//
// Text that needs none of this (Latin, Cyrillic, Greek, CJK...) comes back
// as it is. UI thread only.
#pragma once

#include <string>
#include <string_view>

namespace hollvane::ui {

// The drawn form of `text` in that weight (each weight has its own faces),
// in `scratch` or `text` itself; valid while both are.
std::string_view DrawnForm(std::string_view text, bool bold, std::string& scratch);

}  // namespace hollvane::ui
