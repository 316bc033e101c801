/*
 * Builds boxes, text and controls on ImGui's immediate-mode cursor. A box runs its body at the
 * cursor, measures it through an ImGui group and then claims its own size, so boxes nest and an
 * outer box can measure an inner one. Width limits reach wrapped text through g_right_inset, which
 * Pad and Bounded change while their body runs and put back afterwards. Themed buttons, icons,
 * modal text, banners, a loading bar and menus are built from these pieces. The cursor and the
 * inset are shared state, so each box must leave both as its parent expects.
 */
#include "services/desktop/shared/ui/layout.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

#include <imgui_internal.h>

#include "services/desktop/shared/ui/fonts.h"
#include "services/desktop/shared/ui/ui_loop.h"
#include "services/desktop/shared/ui/text.h"
#include "services/desktop/shared/ui/translate.h"
#include "services/desktop/shared/ui/ui_loop.h"

namespace hollvane::ui {
namespace {

// NaN, infinities and negative values all become 0, so a bad size collapses a box instead of
// spreading through the cursor arithmetic.
float NonNegative(float v) { return std::isfinite(v) && v > 0 ? v : 0; }
ImVec2 NonNegative(ImVec2 v) { return ImVec2(NonNegative(v.x), NonNegative(v.y)); }

// Right padding of the enclosing Pad boxes, which wrapped text keeps clear of.
float g_right_inset = 0;  // UI thread only

// Clamped at 0 for the case where the padding is wider than the region that is left.
float WrapWidth() { return std::max(0.0f, ImGui::GetContentRegionAvail().x - g_right_inset); }

// Lines stacked without item spacing, so a paragraph reads as one label.
// A word too wide for a line of its own (a long path, say) is cut with "…"
// at the edge, so that a cut line reads as one.
void WrappedText(std::string_view text, Rgba color, bool bold, float size) {
  const float width = WrapWidth();
  // Only the vertical spacing is zeroed; the horizontal spacing keeps the style's value.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
  ImGui::BeginGroup();
  size_t start = 0;
  for (;;) {
    const size_t nl = text.find('\n', start);
    const std::string_view part = text.substr(start, nl == std::string_view::npos ? text.npos : nl - start);
    for (const std::string& line : WrapLines(part, size, width, bold)) {
      if (line.empty()) {
        // An empty line draws no glyphs, so a dummy as high as a space keeps the blank line's
        // height.
        ImGui::Dummy(ImVec2(0, MeasureText(" ", size, bold).y));
      } else {
        Text(Fit(line, size, bold, width), color, bold, size);
      }
    }
    if (nl == std::string_view::npos) break;
    // After a trailing newline, start equals text.size(), which substr accepts; the last part is
    // then empty and the loop ends there.
    start = nl + 1;
  }
  ImGui::EndGroup();
  ImGui::PopStyleVar();
}

struct ButtonColors {
  Rgba fill, text;
};

// Colours are looked up in the current theme at each call, in its dark variant.
ButtonColors ColorsFor(Importance importance) {
  const DefaultTheme& t = CurrentTheme();
  auto c = [&](std::string_view n) { return t.Color(n, ThemeVariant::Dark); };
  switch (importance) {
    case Importance::High: return {c("primary"), c("foregroundOnPrimary")};
    case Importance::Danger: return {c("error"), c("foregroundOnError")};
    case Importance::Warning: return {c("warning"), c("foregroundOnWarning")};
    case Importance::Success: return {c("success"), c("foregroundOnSuccess")};
    case Importance::Low: return {ColorTransparent, c("foreground")};
    // Medium, like a value with no case here, takes the neutral button colours after the switch.
    case Importance::Medium: break;
  }
  return {c("button"), c("foreground")};
}

}  // namespace

// ---- Layout builders ----------------------------------------------------------

float AvailableWidth() { return WrapWidth(); }

namespace {

// Draws one child of a box at the cursor; a child that drew nothing (a
// hidden label) leaves no trace, so it takes no gap either. True when it drew.
bool BoxChild(const Body& child) {
  // Closing even an empty group submits an item and moves the cursor to a new line, so the fields
  // that this changes are saved first.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 saved_pos = window->DC.CursorPos, saved_max = window->DC.CursorMaxPos;
  const ImVec2 saved_prev_size = window->DC.PrevLineSize;
  const float saved_prev_offset = window->DC.PrevLineTextBaseOffset;
  const ImVec2 saved_line = window->DC.CursorPosPrevLine;
  ImGui::BeginGroup();
  if (child) child();
  ImGui::EndGroup();
  // EndGroup makes the whole group the last item, so this is the size of everything the child
  // drew. One side above zero is enough to count as drawn.
  const ImVec2 size = ImGui::GetItemRectSize();
  if (size.x > 0 || size.y > 0) return true;
  window->DC.CursorPos = saved_pos;
  // Without this the enclosing group would still grow to cover the empty child.
  window->DC.CursorMaxPos = saved_max;
  window->DC.PrevLineSize = saved_prev_size;
  window->DC.PrevLineTextBaseOffset = saved_prev_offset;
  window->DC.CursorPosPrevLine = saved_line;
  return false;
}

}  // namespace

void Row(float gap, const std::vector<Body>& children) {
  gap = NonNegative(gap);
  ImGui::BeginGroup();
  bool any = false;
  for (const Body& child : children) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Taken before SameLine moves the cursor, because BoxChild can only return to the position
    // after the gap.
    const ImVec2 before = window->DC.CursorPos;
    const ImVec2 before_line = window->DC.CursorPosPrevLine;
    // Skipped until something has drawn, so hidden leading children cause no gap. With a gap of 8,
    // a child 40 wide, a hidden one and a third, the third starts at 48.
    if (any) ImGui::SameLine(0, gap);
    if (BoxChild(child)) {
      any = true;
    } else if (any) {
      // Back to where the next child would have gone without this one.
      window->DC.CursorPos = before;
      window->DC.CursorPosPrevLine = before_line;
    }
  }
  ImGui::EndGroup();
}

// Places the children by absolute position instead of ImGui's line advance, so the style's item
// spacing is not added to the gap. If the first child ends at y 20 and the gap is 4, the second
// starts at 24.
void Col(float gap, const std::vector<Body>& children) {
  gap = NonNegative(gap);
  ImGui::BeginGroup();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float x = window->DC.CursorPos.x;
  float bottom = 0;
  bool any = false;
  for (const Body& child : children) {
    const ImVec2 before = window->DC.CursorPos;
    if (any) window->DC.CursorPos = ImVec2(x, bottom + gap);
    if (BoxChild(child)) {
      any = true;
      // The last item is still the group that BoxChild closed, so this is the lowest point of that
      // child.
      bottom = ImGui::GetItemRectMax().y;
    } else {
      // Takes back the gap that was added for a child that drew nothing; bottom stays that of the
      // last visible child.
      window->DC.CursorPos = before;
    }
  }
  ImGui::EndGroup();
}

void Pad(float top, float bottom, float left, float right, const Body& body) {
  top = NonNegative(top), bottom = NonNegative(bottom), left = NonNegative(left), right = NonNegative(right);
  ImGui::BeginGroup();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(pos.x + left, pos.y + top));
  const float saved_inset = g_right_inset;
  // Nested Pads add up their right padding. The left padding needs no such record, since moving
  // the cursor right already shrinks the available region.
  g_right_inset += right;
  ImGui::BeginGroup();
  if (body) body();
  ImGui::EndGroup();
  g_right_inset = saved_inset;
  const ImVec2 inner = ImGui::GetItemRectSize();
  ImGui::SetCursorScreenPos(pos);
  // The dummy starts at the original corner and covers content and padding together. Content of
  // 100 x 20 with 12 above and below and 16 at each side claims 132 x 44.
  ImGui::Dummy(ImVec2(inner.x + left + right, inner.y + top + bottom));
  ImGui::EndGroup();
}

void Bounded(float width, const Body& body) {
  width = NonNegative(width);
  ImGui::BeginGroup();
  const float saved_inset = g_right_inset;
  // Chosen so that WrapWidth returns width inside the body: with 500 available and a width of 200
  // the inset is 300. It replaces the enclosing inset instead of adding to it, and is 0 when less
  // than width is available.
  g_right_inset = std::max(0.0f, ImGui::GetContentRegionAvail().x - width);
  ImGui::PushItemWidth(width);
  const float left = ImGui::GetCursorScreenPos().x;
  if (body) body();
  ImGui::PopItemWidth();
  g_right_inset = saved_inset;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Stretches the group to the full width even if the body drew something narrower; a wider body
  // keeps its own extent.
  window->DC.CursorMaxPos.x = std::max(window->DC.CursorMaxPos.x, left + width);
  ImGui::EndGroup();
}

// The dummy is a real item, so a Row or Col counts it as a drawn child if either side is above
// zero.
void Gap(float width, float height) { ImGui::Dummy(NonNegative(ImVec2(width, height))); }

void Fixed(ImVec2 size, const Body& body) {
  size = NonNegative(size);
  ImGui::BeginGroup();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // The last argument intersects this clip with the current one, so a Fixed box inside another
  // cannot draw outside the outer one.
  ImGui::PushClipRect(pos, ImVec2(pos.x + size.x, pos.y + size.y), true);
  if (body) body();
  ImGui::PopClipRect();
  // Whatever the body drew, the box takes exactly its size.
  ImGui::GetCurrentWindow()->DC.CursorMaxPos = pos;
  // The cursor goes back to the corner so that the dummy alone gives the group its size.
  ImGui::SetCursorScreenPos(pos);
  ImGui::Dummy(size);
  ImGui::EndGroup();
}

void SettleDrawnSize(ImVec2& kept, ImVec2 drawn) {
  // Differences under one unit on both axes are ignored, so rounding noise does not ask for frames
  // forever. From a kept width of 100, 100.6 changes nothing, while 101.5 is stored and asks for
  // another frame to lay out with it.
  if (std::abs(drawn.x - kept.x) < 1 && std::abs(drawn.y - kept.y) < 1) return;
  kept = drawn;
  RequestAnimationFrame();
}

void MinSized(ImVec2 min, const Body& body) {
  min = NonNegative(min);
  ImGui::BeginGroup();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::BeginGroup();
  if (body) body();
  ImGui::EndGroup();
  const ImVec2 got = ImGui::GetItemRectSize();
  ImGui::SetCursorScreenPos(pos);
  // Each axis takes the larger value: a minimum of 100 x 30 around content of 60 x 40 claims 100 x
  // 40. The body itself stays at the top left.
  ImGui::Dummy(ImVec2(std::max(min.x, got.x), std::max(min.y, got.y)));
  ImGui::EndGroup();
}

void GuideLine(float indent, const Body& body) {
  indent = NonNegative(indent);
  ImGui::BeginGroup();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(pos.x + indent, pos.y));
  ImGui::BeginGroup();
  if (body) body();
  ImGui::EndGroup();
  const ImVec2 inner = ImGui::GetItemRectSize();
  // Drawn after the body, because only then is the height of the line known.
  DrawRect(ImGui::GetWindowDrawList(), pos, ImVec2(pos.x + 1, pos.y + inner.y), ColorBorder, 0);
  ImGui::SetCursorScreenPos(pos);
  ImGui::Dummy(ImVec2(indent + inner.x, inner.y));
  ImGui::EndGroup();
}

void DrawRect(ImDrawList* draw_list, ImVec2 min, ImVec2 max, Rgba fill, float radius, std::optional<Rgba> outline,
              float stroke) {
  if (draw_list == nullptr) return;
  radius = NonNegative(radius);
  // A fully transparent fill adds no geometry, so a caller can draw only an outline.
  if (fill.a != 0) draw_list->AddRectFilled(min, max, fill.U32(), radius);
  if (outline && outline->a != 0 && NonNegative(stroke) > 0) {
    // The stroke lies inside the rectangle, as the card's own edge.
    const float h = stroke / 2;
    // AddRect centres its stroke on the path, hence the inset by half: a stroke of 2 on a box from
    // 0 to 100 runs along 1 and 99 and covers 0 to 2 and 98 to 100.
    draw_list->AddRect(ImVec2(min.x + h, min.y + h), ImVec2(max.x - h, max.y - h), outline->U32(), radius, 0, stroke);
  }
}

void Rect(ImVec2 size, Rgba fill, float radius, std::optional<Rgba> outline) {
  size = NonNegative(size);
  // Read before the dummy, which moves the cursor on.
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(size);
  DrawRect(ImGui::GetWindowDrawList(), pos, ImVec2(pos.x + size.x, pos.y + size.y), fill, radius, outline);
}

void Surface(const Body& content, Rgba fill, float radius, std::optional<Rgba> outline) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The card is drawn after the content is measured but must lie behind it.
  ImDrawListSplitter splitter;
  // Channel 1 takes the content and channel 0 the card; merging puts channel 0 underneath. A
  // splitter of its own lets one Surface hold another, which the draw list's built-in channels do
  // not support.
  splitter.Split(dl, 2);
  splitter.SetCurrentChannel(dl, 1);
  ImGui::BeginGroup();
  if (content) content();
  ImGui::EndGroup();
  splitter.SetCurrentChannel(dl, 0);
  // The item rectangle is that of the group just closed, so the card fits the content exactly; any
  // padding must come from the content.
  DrawRect(dl, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), fill, radius, outline);
  splitter.Merge(dl);
}

// A horizontal line fills the remaining wrap width and ignores length; a vertical one is length
// high. Both are one unit thick.
void Line(Orientation orientation, float length) {
  if (orientation == Orientation::Horizontal) {
    Rect(ImVec2(WrapWidth(), 1), ColorSeparator, 0);
  } else {
    Rect(ImVec2(1, NonNegative(length)), ColorSeparator, 0);
  }
}

void DrawIcon(ImDrawList* draw_list, const Resource& icon, Rgba tint, ImVec2 min, ImVec2 max) {
  const FontBook* book = CurrentFontBook();
  if (book == nullptr || draw_list == nullptr) return;
  const float w = max.x - min.x, h = max.y - min.y;
  const float edge = std::min(w, h);
  if (!ValidExtent(edge)) return;
  // Null while the image is not in the atlas yet. The lookup itself queues it, so the icon is
  // simply left out until a later frame finds it.
  const IconImage* img = book->Icons().Find(IconNameOf(icon), edge);
  if (img == nullptr) return;
  // Centres the largest square that fits: in a box of 40 x 20 the edge is 20 and the icon starts
  // 10 from the left.
  const ImVec2 p0(min.x + (w - edge) / 2, min.y + (h - edge) / 2);
  draw_list->AddImage(ImGui::GetIO().Fonts->TexID, p0, ImVec2(p0.x + edge, p0.y + edge), img->uv0, img->uv1,
                      tint.U32());
}

void Icon(const Resource& icon, std::string_view color_name, ImVec2 size) {
  size = NonNegative(size);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // The space is claimed whether or not the image is ready, so the layout does not shift when the
  // icon appears.
  ImGui::Dummy(size);
  DrawIcon(ImGui::GetWindowDrawList(), icon, ThemeColor(color_name), pos, ImVec2(pos.x + size.x, pos.y + size.y));
}

void Paragraph(std::string_view text) { WrappedText(text, ThemeColor("foreground"), false, ThemeSize("text")); }

namespace {

// The themed frame of a button of that importance, with ImGui's label.
bool ButtonFrame(const std::string& label, Importance importance, bool disabled, ImVec2 size) {
  const ButtonColors colors = ColorsFor(importance);
  ImGui::PushStyleColor(ImGuiCol_Button, colors.fill.Vec4());
  // The hover and pressed shades are laid over the button's own fill, so one pair of theme colours
  // serves each importance.
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, Over(colors.fill, ThemeColor("hover")).Vec4());
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, Over(colors.fill, ThemeColor("pressed")).Vec4());
  ImGui::PushStyleColor(ImGuiCol_Text, colors.text.Vec4());
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, ThemeSize("buttonRadius"));
  ImGui::BeginDisabled(disabled);
  // Buttons with the same label but a different importance get different IDs.
  ImGui::PushID(static_cast<int>(importance));
  const bool pressed = ImGui::Button(label.c_str(), NonNegative(size));
  ImGui::PopID();
  ImGui::EndDisabled();
  ImGui::PopStyleVar();
  // The count must match the four colours pushed above, or ImGui's style stack is left unbalanced.
  ImGui::PopStyleColor(4);
  return pressed && !disabled;
}

}  // namespace

bool Button(std::string_view text, Importance importance, bool disabled, ImVec2 size) {
  // The text is a label, never an ImGui format or ID syntax.
  return ButtonFrame(std::string(text) + "##button", importance, disabled, size);
}

bool Button(std::string_view text, const Resource& icon, Importance importance, bool disabled, ImVec2 size) {
  const float text_size = ThemeSize("text");
  const float edge = ThemeSize("iconInline");
  const float gap = ThemeSize("innerPadding") / 2;
  const ImVec2 pad = ImGui::GetStyle().FramePadding;
  const ImVec2 measured = MeasureText(text, text_size, false);
  size = NonNegative(size);
  // A side given as zero is sized to its content: padding, icon, gap, text and padding across, and
  // the taller of icon and text plus padding down.
  if (size.x <= 0) size.x = pad.x + edge + gap + measured.x + pad.x;
  if (size.y <= 0) size.y = pad.y + std::max(edge, measured.y) + pad.y;
  // Kept before the frame is submitted, since the icon and the caption are placed from this corner
  // afterwards.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The caption is drawn over an empty-labelled frame, so the ID is the text's.
  const bool pressed = ButtonFrame("##icon-button" + std::string(text), importance, disabled, size);
  Rgba ink = ColorsFor(importance).text;
  // ButtonFrame's disabled state has ended by the time the icon and caption are drawn straight
  // into the draw list, so the fading is applied by hand.
  if (disabled) ink = ink.WithAlpha(static_cast<std::uint8_t>(ink.a * ImGui::GetStyle().DisabledAlpha));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float content_w = edge + gap + measured.x;
  // Content wider than the button starts at its left edge instead of before it.
  const float x = at.x + std::max((size.x - content_w) / 2, 0.0f);
  const float icon_y = at.y + (size.y - edge) / 2;
  DrawIcon(dl, icon, ink, ImVec2(x, icon_y), ImVec2(x + edge, icon_y + edge));
  DrawText(dl, ImVec2(x + edge + gap, at.y + (size.y - measured.y) / 2), text, ink, false, text_size);
  return pressed;
}

bool Primary(std::string_view text) { return Button(text, Importance::High); }

bool DrawButton(ButtonModel& button, ImVec2 size) {
  size = NonNegative(size);
  std::string caption = button.text;
  // The caption is cut only when the width is fixed; with a width of zero the button grows to fit
  // the text.
  if (size.x > 0) caption = Fit(button.text, ThemeSize("text"), false, size.x - 2 * ImGui::GetStyle().FramePadding.x);
  // The ID comes from the model's address, so two buttons with the same caption stay apart. The
  // model must not move between frames, or ImGui loses track of a press in progress.
  ImGui::PushID(&button);
  const bool pressed = Button(caption, button.importance, button.disabled, size);
  ImGui::PopID();
  // The button is still the last item here, so its rectangle can be recorded for later use.
  button.drawn_min = ImGui::GetItemRectMin();
  button.drawn_max = ImGui::GetItemRectMax();
  return pressed;
}

// Falls back to 1 when there is no io or the scale is zero, negative or not finite, so callers can
// multiply by the result without a check.
float CanvasPixelScale(const ImGuiIO* io) {
  if (io == nullptr) return 1;
  const float x = 1000 * io->DisplayFramebufferScale.x;
  const float scale = x / 1000;
  return std::isfinite(scale) && scale > 0 ? scale : 1;
}

// Rounds up, so an image never has fewer pixels than it covers: 15 units at scale 1.5 are 22.5 and
// give 23. The result lies between 1 and INT_MAX.
int ImagePixelSize(const ImGuiIO* io, float length) {
  const double px = static_cast<double>(CanvasPixelScale(io)) * length;
  if (!std::isfinite(px) || px <= 1) return 1;
  // Checked before the cast, because converting a double outside the range of int is undefined.
  if (px >= static_cast<double>(INT_MAX)) return INT_MAX;
  // A hair of tolerance so 2 x 0.3 rounds to 1 rather than float-noise 2.
  return static_cast<int>(std::ceil(px - 1e-6));
}

// ---- Modal text blocks --------------------------------------------------------

void ModalHeading(std::string_view text) {
  // Must come before the colour and size lookups, which then read the modal theme; the previous
  // theme returns when the function ends.
  ScopedTheme theme(ModalHeadingThemeInstance());
  WrappedText(text, ThemeColor("foreground"), true, ThemeSize("text"));
}

void ModalParagraph(std::string_view text, std::optional<TextStyle> style) {
  ScopedTheme theme(ModalTextThemeInstance());
  // Without a style the text has regular weight; bold is the only field of the style used here.
  WrappedText(text, ThemeColor("foreground"), style && style->bold, ThemeSize("text"));
}

void ModalProblem(std::string_view text) {
  ScopedTheme theme(ModalTextThemeInstance());
  WrappedText(text, ThemeColor("error"), false, ThemeSize("text"));
}

// ---- Form helpers -------------------------------------------------------------

ProblemLabel Problem() { return ProblemLabel{}; }

void Say(ProblemLabel& label, std::string_view text) {
  label.text.assign(text);
  // The label stays visible until something else clears this flag; a later call only replaces the
  // text.
  label.visible = true;
}

void DrawProblem(const ProblemLabel& label) {
  if (!label.visible) return;
  WrappedText(label.text, ThemeColor("error"), false, ThemeSize("text"));
}

// The returned function ignores the submitted text and keeps the raw pointer, so the button must
// outlive it. Its state is read at the time of the call, so a button disabled in the meantime does
// nothing; a null pointer gives a function without effect.
std::function<void(std::string_view)> SubmitTo(const ButtonModel* button) {
  return [button](std::string_view) {
    if (button == nullptr || button->disabled || !button->on_tapped) return;
    button->on_tapped();
  };
}

WordGrid RecoveryWords(const std::vector<std::string>& words) {
  WordGrid grid;
  grid.labels.reserve(words.size());
  // Numbered from 1: the words "apple" and "river" become "1. apple" and "2. river".
  for (size_t i = 0; i < words.size(); ++i) grid.labels.push_back(std::to_string(i + 1) + ". " + words[i]);
  return grid;
}

void DrawWordGrid(const WordGrid& grid) {
  if (grid.labels.empty()) return;
  // EndTable may be called only if BeginTable returned true, hence the early return. The cells
  // fill row by row, in the order of the labels.
  if (!ImGui::BeginTable("##recovery-words", WordGrid::kColumns, ImGuiTableFlags_SizingStretchSame)) return;
  for (const std::string& label : grid.labels) {
    ImGui::TableNextColumn();
    Text(label, ThemeColor("foreground"), false, ThemeSize("text"));
  }
  ImGui::EndTable();
}

std::vector<WordAnswer> WordAnswers(const std::vector<int>& positions) {
  std::vector<WordAnswer> answers;
  answers.reserve(positions.size());
  for (int n : positions) {
    // The number serves both in the placeholder and, in DrawWordAnswer, as the ImGui ID, so the
    // positions of fields shown together must differ.
    answers.push_back(WordAnswer{n, Tr("register_word_n", {{"N", std::to_string(n)}}), ""});
  }
  return answers;
}

namespace {
int ResizeString(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* s = static_cast<std::string*>(data->UserData);
    // Resizing may move the string's storage, so ImGui must be given the new pointer afterwards.
    // BufTextLen does not count the terminator, for which std::string keeps room itself.
    s->resize(static_cast<size_t>(data->BufTextLen));
    data->Buf = s->data();
  }
  return 0;
}
}  // namespace

bool DrawWordAnswer(WordAnswer& answer, float width) {
  ImGui::PushID(answer.position);
  // A width that is zero, negative or not finite becomes -FLT_MIN, which ImGui takes as reaching
  // to the right edge of the region.
  ImGui::SetNextItemWidth(NonNegative(width) > 0 ? width : -FLT_MIN);
  // ImGui's buffer size includes the terminator, hence one more than the capacity. Text that
  // outgrows it goes through ResizeString.
  const bool changed = ImGui::InputTextWithHint("##word", answer.placeholder.c_str(), answer.text.data(),
                                                answer.text.capacity() + 1, ImGuiInputTextFlags_CallbackResize,
                                                ResizeString, &answer.text);
  ImGui::PopID();
  return changed;
}

// ---- Cards and bars -----------------------------------------------------------

void WarningBanner(std::string_view title, std::string_view text, bool error) {
  const Rgba accent = error ? ColorError : ColorWarning;
  const Rgba fill = error ? ColorInput : ColorWarningSoft;
  // The bodies capture locals by reference, which holds because Surface runs them before this
  // function returns.
  std::vector<Body> rows;
  if (!title.empty()) {
    rows.push_back([&] {
      Row(4, {[&] { Text("\xE2\x9A\xA0\xEF\xB8\x8F", accent, true, 12); },  // U+26A0 U+FE0F
              [&] { Text(title, accent, true, 13); }});
    });
  }
  rows.push_back([&] { ModalParagraph(text); });
  // Pad lies inside the Surface, so the card covers the padding too and the paragraph wraps 16
  // short of the right edge.
  Surface([&] { Pad(12, 12, 16, 16, [&] { Col(4, rows); }); }, fill, 8, accent);
}

ImVec2 LoadingBar::MinSize() const { return ImVec2(NonNegative(width_), kHeight); }

void LoadingBar::Draw() const {
  // Without a usable width the bar fills the wrap width, whereas MinSize reports 0 for it.
  const float w = width_ > 0 && std::isfinite(width_) ? width_ : WrapWidth();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(w, kHeight));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 end(pos.x + w, pos.y + kHeight);
  DrawRect(dl, pos, end, ColorSeparator, kHeight / 2);
  // A bar that is not running shows only its track and asks for no further frames.
  if (!running_) return;
  // A segment a third of the track wide sweeps across and re-enters.
  constexpr double kPeriod = 1.4;
  const float phase = static_cast<float>(std::fmod(ImGui::GetTime(), kPeriod) / kPeriod);
  const float seg = w / 3;
  // The segment starts just left of the track and ends just right of it, so its jump back is out
  // of sight. On a track of 300 the segment is 100 wide and its left end goes from -100 to 300,
  // passing 100 halfway.
  const float x0 = pos.x - seg + phase * (w + seg);
  // Cuts off the part of the segment that lies outside the track.
  dl->PushClipRect(pos, end, true);
  DrawRect(dl, ImVec2(x0, pos.y), ImVec2(x0 + seg, end.y), ColorAccent, kHeight / 2);
  dl->PopClipRect();
  // It only shows that work goes on: a few frames a second say so, and the
  // whole window is not redrawn at the display's rate for it.
  RequestFrameWithin(kIndeterminateFrameInterval);
}

// ---- Menus ----------------------------------------------------------------------

OverlayId ShowMenu(OverlayStack* stack, Menu menu, ImVec2 anchor_min, ImVec2 anchor_max) {
  if (stack == nullptr) return 0;
  // The draw function needs the overlay's ID, which exists only once Add has returned. Both share
  // this cell, which is filled in at the end.
  auto self = std::make_shared<OverlayId>(0);
  Overlay overlay;
  overlay.kind = OverlayKind::Menu;
  // The menu opens at the anchor's lower left corner.
  const ImVec2 at(anchor_min.x, anchor_max.y);
  overlay.place = [at] { ImGui::SetNextWindowPos(at); };
  // The closure owns the menu but only points to the stack, which must outlive the overlay.
  overlay.draw = [stack, self, menu = std::move(menu)] {
    for (size_t i = 0; i < menu.items.size(); ++i) {
      const MenuItem& item = menu.items[i];
      if (item.separator) {
        ImGui::Separator();
        continue;
      }
      // The index is the ID, so entries with equal labels stay distinct.
      ImGui::PushID(static_cast<int>(i));
      bool chosen = false;
      const ImGuiSelectableFlags flags = item.disabled ? ImGuiSelectableFlags_Disabled : 0;
      if (item.icon == nullptr) {
        chosen = ImGui::Selectable((item.label + "##item").c_str(), false, flags);
      } else {
        // The icon sits in the entry's highlight, so the whole row is one target.
        const float edge = ImGui::GetTextLineHeight();
        const float gap = 8;
        const ImVec2 text_size = ImGui::CalcTextSize(item.label.c_str());
        const ImVec2 at = ImGui::GetCursorScreenPos();
        chosen = ImGui::Selectable("##item", false, flags, ImVec2(edge + gap + text_size.x, edge));
        ImDrawList* dl = ImGui::GetWindowDrawList();
        DrawIcon(dl, *item.icon, ThemeColor("foreground"), at, ImVec2(at.x + edge, at.y + edge));
        dl->AddText(ImVec2(at.x + edge + gap, at.y), ImGui::GetColorU32(ImGuiCol_Text), item.label.c_str());
      }
      ImGui::PopID();
      if (chosen) {
        // The copy keeps the action callable even if Remove destroys the overlay, whose closure
        // owns item. For the same reason the loop returns without touching the menu again.
        std::function<void()> action = item.action;
        stack->Remove(*self);
        if (action) action();
        return;
      }
    }
  };
  *self = stack->Add(std::move(overlay));
  return *self;
}

}  // namespace hollvane::ui
