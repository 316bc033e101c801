// Layout and form helpers drawn the immediate way: each builder draws at the
// cursor as one layout item of a known size and returns, so screens compose
// them inside their frame function. Body callbacks draw their children.
//
// UI thread only, inside a Dear ImGui window. Sizes are canvas units;
// negative or non-finite sizes count as zero.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

#include "services/desktop/shared/ui/overlay.h"
#include "services/desktop/shared/ui/palette.h"
#include "services/desktop/shared/ui/resources.h"
#include "services/desktop/shared/ui/theme.h"

namespace hollvane::ui {

using Body = std::function<void()>;

enum class Importance { Medium, High, Low, Danger, Warning, Success };
enum class Orientation { Horizontal, Vertical };

// ---- Layout builders ----------------------------------------------------------

// The width left for an item at the cursor: the available width less the
// right padding of the enclosing Pad boxes.
float AvailableWidth();

// Children side by side, separated by `gap`.
void Row(float gap, const std::vector<Body>& children);
// Children one under the other, separated by `gap`.
void Col(float gap, const std::vector<Body>& children);
// The body inside padding of those four amounts.
void Pad(float top, float bottom, float left, float right, const Body& body);
// The body laid out `width` wide at the cursor, however wide the window:
// wrapped text and full-width items end there, and the box is never narrower.
void Bounded(float width, const Body& body);
// An empty item of exactly that size.
void Gap(float width, float height);
// Keeps a size drawn this frame for the next frame's layout, and asks for
// that frame, when it differs from the kept one by a pixel or more. A size
// read back from a rectangle placed at a fraction of a pixel varies in its
// last bits from frame to frame: taking that for a change would redraw an
// idle window without end.
void SettleDrawnSize(ImVec2& kept, ImVec2 drawn);
// The body in a box of exactly `size`, whatever it draws (clipped to it).
void Fixed(ImVec2 size, const Body& body);
// The body in a box at least `min` large, per axis.
void MinSized(ImVec2 min, const Body& body);
// A 1-unit guide line in ColorBorder down the left edge and the body indented
// by `indent` beside it; as wide as the body plus the indent.
void GuideLine(float indent, const Body& body);
// A filled rectangle item; with an outline colour the stroke is 1 wide.
void Rect(ImVec2 size, Rgba fill, float radius, std::optional<Rgba> outline = std::nullopt);
void DrawRect(ImDrawList* draw_list, ImVec2 min, ImVec2 max, Rgba fill, float radius,
              std::optional<Rgba> outline = std::nullopt, float stroke = 1);
// The content on a card of that fill, radius and outline, sized to it.
void Surface(const Body& content, Rgba fill, float radius, std::optional<Rgba> outline = std::nullopt);
// A rule in ColorSeparator: horizontal across the available width (1 high),
// or vertical over `length` (1 wide).
void Line(Orientation orientation, float length = 0);
// The icon tinted with the current theme's colour of that name, fitted into
// `size` keeping its proportions.
void Icon(const Resource& icon, std::string_view color_name, ImVec2 size);
// Draws an icon tinted `tint`, fitted (centred, square) into the box.
void DrawIcon(ImDrawList* draw_list, const Resource& icon, Rgba tint, ImVec2 min, ImVec2 max);
// A label wrapped at word boundaries to the available width.
void Paragraph(std::string_view text);
// A high-importance button (primary colour); true when pressed.
bool Primary(std::string_view text);
// A button of that importance; true when pressed.
bool Button(std::string_view text, Importance importance = Importance::Medium, bool disabled = false,
            ImVec2 size = ImVec2(0, 0));
// A button with an icon before its text: the icon at the theme's "iconInline"
// size in the text's colour, the text at the theme's "text" size. Sized to
// its content where `size` is not positive; true when pressed.
bool Button(std::string_view text, const Resource& icon, Importance importance = Importance::Medium,
            bool disabled = false, ImVec2 size = ImVec2(0, 0));

// Device pixels per canvas unit of the window with that IO: the pixel x of
// canvas position (1000, 0), divided by 1000; 1 without a window or when the
// answer is not positive.
float CanvasPixelScale(const ImGuiIO* io);
// `length` canvas units in device pixels, rounded up, at least 1.
int ImagePixelSize(const ImGuiIO* io, float length);

// ---- Modal text blocks --------------------------------------------------------

void ModalHeading(std::string_view text);
void ModalParagraph(std::string_view text, std::optional<TextStyle> style = std::nullopt);
void ModalProblem(std::string_view text);

// ---- Form helpers -------------------------------------------------------------

// Inline error text of a form: hidden and taking no space until Say.
struct ProblemLabel {
  std::string text;
  bool visible = false;
};
ProblemLabel Problem();
void Say(ProblemLabel& label, std::string_view text);
void DrawProblem(const ProblemLabel& label);

struct ButtonModel {
  std::string text;
  Importance importance = Importance::Medium;
  bool disabled = false;
  std::function<void()> on_tapped;
  float min_width = 0;  // the button is at least this wide (and 36 high in dialogs)
  // Where it was drawn last (absolute), for anchoring pop-ups next to it.
  ImVec2 drawn_min{0, 0}, drawn_max{0, 0};
};

// Draws the button model at the cursor (`size` as for Button) and records
// where; true when tapped. The caption is fitted to the button's width.
bool DrawButton(ButtonModel& button, ImVec2 size = ImVec2(0, 0));
// A submit handler for a text entry: Return taps the button unless it is
// disabled; the submitted text is ignored. The button must outlive it.
std::function<void(std::string_view)> SubmitTo(const ButtonModel* button);

// The recovery words as a 4-column grid of "N. word" labels, row by row.
struct WordGrid {
  static constexpr int kColumns = 4;
  std::vector<std::string> labels;
  int Rows() const { return static_cast<int>((labels.size() + kColumns - 1) / kColumns); }
};
WordGrid RecoveryWords(const std::vector<std::string>& words);
void DrawWordGrid(const WordGrid& grid);

// One entry per asked word position, with the placeholder "Word N".
struct WordAnswer {
  int position = 0;
  std::string placeholder;
  std::string text;
};
std::vector<WordAnswer> WordAnswers(const std::vector<int>& positions);
// Draws the entry; true when the text changed.
bool DrawWordAnswer(WordAnswer& answer, float width);

// ---- Cards and bars -----------------------------------------------------------

// A tinted card with an optional title row (warning sign and title in the
// accent colour) and the text as a modal paragraph.
void WarningBanner(std::string_view title, std::string_view text, bool error);

// An indeterminate progress bar, 8 high, `width` wide (the available width
// when 0 or less).
class LoadingBar {
 public:
  explicit LoadingBar(float width) : width_(width) {}
  void Start() { running_ = true; }
  void Stop() { running_ = false; }
  bool Running() const { return running_; }
  void Draw() const;
  ImVec2 MinSize() const;

  static constexpr float kHeight = 8;

 private:
  float width_;
  bool running_ = false;
};

// ---- Menus ----------------------------------------------------------------------

struct MenuItem {
  std::string label;
  std::function<void()> action;
  const Resource* icon = nullptr;  // drawn before the label, tinted "foreground"
  bool separator = false;          // a dividing line instead of an entry
  bool disabled = false;           // drawn faint; choosing it does nothing
  bool checked = false;            // a switch's state, for lists that draw switches
};
inline MenuItem MenuSeparator() {
  MenuItem item;
  item.separator = true;
  return item;
}
// The entry that opens `target`. It holds the target weakly: an entry kept
// after its dialog has gone does nothing.
template <class Target>
MenuItem MenuItemOpening(std::string label, std::weak_ptr<Target> target) {
  return MenuItem{std::move(label), [target = std::move(target)] {
                    if (auto self = target.lock()) self->Open();
                  }};
}
struct Menu {
  std::vector<MenuItem> items;
};
// Shows the menu as a pop-up just below the anchor rectangle, left edges
// aligned. Choosing an item closes the menu, then runs the item's action.
// Nothing happens without a stack (the anchor is on no window). Returns the
// overlay, or 0.
OverlayId ShowMenu(OverlayStack* stack, Menu menu, ImVec2 anchor_min, ImVec2 anchor_max);

}  // namespace hollvane::ui
