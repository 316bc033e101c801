#include "services/desktop/shared/ui/text.h"

#include <cmath>

#include "services/desktop/shared/ui/drawn_text.h"
#include "services/desktop/shared/ui/fonts.h"

namespace hollvane::ui {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

// Byte length of the UTF-8 sequence that starts at s[i]; a malformed
// sequence counts as one byte, so nothing is ever cut inside a letter and
// bad bytes never make the loop stall.
size_t CodePointLength(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::vector<std::string_view> SplitWords(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !IsSpace(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

bool ValidExtent(float v) { return std::isfinite(v) && v > 0; }

ImVec2 MeasureText(std::string_view text, float size, bool bold) {
  const FontBook* book = CurrentFontBook();
  if (book == nullptr || !ValidExtent(size) || text.empty()) return ImVec2(0, 0);
  std::string scratch;
  text = DrawnForm(text, bold, scratch);
  // The complete face, whatever has been baked at this size: the advances
  // are the same, scaled.
  return book->Measure(bold)->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size());
}

constexpr float kFitTolerance = 0.01f;

std::string Fit(std::string_view text, float size, bool bold, float max_width) {
  if (!ValidExtent(max_width)) return std::string(text);
  // The tolerance absorbs rounding: a width computed as a text's width plus
  // padding, less that padding, must still fit the text.
  if (MeasureText(text, size, bold).x <= max_width + kFitTolerance) return std::string(text);
  std::vector<size_t> ends;  // byte offset after each code point
  for (size_t i = 0; i < text.size(); i += CodePointLength(text, i)) ends.push_back(i + CodePointLength(text, i));
  if (ends.empty()) return std::string(text);
  auto prefix = [&](size_t count) {
    std::string out(text.substr(0, ends[count - 1]));
    out += kEllipsis;
    return out;
  };
  // The longest prefix (at least one character) whose ellipsised form fits.
  // Prefix widths only grow with length, so a binary search finds the same
  // cut as trying ever shorter prefixes, and stays fast for huge texts.
  size_t lo = 1, hi = ends.size() - 1;  // the whole text is known not to fit
  if (hi < lo) return prefix(1);
  if (MeasureText(prefix(lo), size, bold).x > max_width) return prefix(1);
  while (lo < hi) {
    const size_t mid = lo + (hi - lo + 1) / 2;
    if (MeasureText(prefix(mid), size, bold).x <= max_width) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return prefix(lo);
}

std::vector<std::string> WrapLines(std::string_view text, float size, float max_width, bool bold) {
  std::vector<std::string_view> words;
  if (ValidExtent(max_width) && MeasureText(text, size, bold).x > max_width) words = SplitWords(text);
  if (words.empty()) return {std::string(text)};
  std::vector<std::string> lines;
  std::string line(words[0]);
  for (size_t i = 1; i < words.size(); ++i) {
    std::string joined = line + " " + std::string(words[i]);
    if (MeasureText(joined, size, bold).x <= max_width) {
      line = std::move(joined);
    } else {
      lines.push_back(std::move(line));
      line.assign(words[i]);
    }
  }
  lines.push_back(std::move(line));
  return lines;
}

void DrawText(ImDrawList* draw_list, ImVec2 pos, std::string_view text, Rgba color, bool bold, float size) {
  const FontBook* book = CurrentFontBook();
  if (book == nullptr || draw_list == nullptr || !ValidExtent(size) || text.empty()) return;
  std::string scratch;
  text = DrawnForm(text, bold, scratch);
  draw_list->AddText(book->ForText(size, bold, text), size, pos, color.U32(), text.data(), text.data() + text.size());
}

ImVec2 Text(std::string_view text, Rgba color, bool bold, float size) {
  const ImVec2 sz = MeasureText(text, size, bold);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  DrawText(ImGui::GetWindowDrawList(), pos, text, color, bold, size);
  ImGui::Dummy(sz);
  return sz;
}

ImVec2 PillSize(std::string_view text, bool bold, float size) {
  const ImVec2 t = MeasureText(text, size, bold);
  return ImVec2(t.x + 2 * kPillPadX, t.y + 2 * kPillPadY);
}

ImVec2 Pill(std::string_view text, Rgba text_color, Rgba fill, bool bold, float size) {
  const ImVec2 sz = PillSize(text, bold, size);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Radius 999 is clamped to half the height: fully rounded ends.
  dl->AddRectFilled(pos, ImVec2(pos.x + sz.x, pos.y + sz.y), fill.U32(), 999);
  DrawText(dl, ImVec2(pos.x + kPillPadX, pos.y + kPillPadY), text, text_color, bold, size);
  ImGui::Dummy(sz);
  return sz;
}

}  // namespace hollvane::ui
