#include "services/desktop/shared/ui/drawn_text.h"

#include <fribidi.h>
#include <hb.h>

#include <algorithm>
#include <map>
#include <unordered_map>
#include <vector>

#include "services/desktop/shared/ui/fallback_fonts.h"
#include "services/desktop/shared/ui/stand_ins.h"

namespace hollvane::ui {
namespace {

constexpr char32_t kZwj = 0x200D, kZwnj = 0x200C;

// Default-ignorable characters: they draw nothing and no face of ours has
// a glyph for them, which would show as the fallback mark.
bool DrawsNothing(char32_t c) {
  return c == 0x034F || c == 0x061C || c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 ||
         (c >= 0x180B && c <= 0x180F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF ||
         c == 0xFFA0 || (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) ||
         (c >= 0xE0000 && c <= 0xE0FFF);
}

// Whether `c` may change how the line is drawn: it draws nothing, needs a
// stand-in, is shaped, or is of a right-to-left script or a direction
// control.
bool ChangesDrawing(char32_t c) {
  if (c < 0x0590) return false;
  if (NeedsStandIn(c) || DrawsNothing(c) || ShapedScript(c)) return true;
  const FriBidiCharType type = fribidi_get_bidi_type(c);
  return FRIBIDI_IS_RTL(type) || FRIBIDI_IS_EXPLICIT(type) || FRIBIDI_IS_ISOLATE(type);
}

// The HarfBuzz font of a fallback face, made on first use and kept: its
// bytes live as long as the process. Positions come in font units.
hb_font_t* HarfBuzzFont(const FallbackFace& face) {
  static std::map<int, hb_font_t*> fonts;
  auto [at, added] = fonts.try_emplace(face.id, nullptr);
  if (added) {
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(face.bytes.data()),
                                     static_cast<unsigned>(face.bytes.size()), HB_MEMORY_MODE_READONLY, nullptr,
                                     nullptr);
    hb_face_t* hb_face = hb_face_create(blob, static_cast<unsigned>(face.index));
    at->second = hb_font_create(hb_face);
    hb_face_destroy(hb_face);
    hb_blob_destroy(blob);
  }
  return at->second;
}

// ---- Emoji sequences ---------------------------------------------------------

bool IsPerson(char32_t c) {
  return c == 0x1F468 || c == 0x1F469 || c == 0x1F466 || c == 0x1F467 || c == 0x1F9D1 || c == 0x1F9D2;
}
bool IsAdult(char32_t c) { return c == 0x1F468 || c == 0x1F469 || c == 0x1F9D1; }
bool IsColourSwatch(char32_t c) { return c == 0x2B1B || c == 0x2B1C || (c >= 0x1F7E0 && c <= 0x1F7EB); }
bool IsSkinTone(char32_t c) { return c >= 0x1F3FB && c <= 0x1F3FF; }

// The parts of a sequence as they are drawn: one picture where the symbol
// face has one that says the same, else the parts (with their tones).
std::vector<char32_t> DrawnSequence(const std::vector<std::vector<char32_t>>& parts) {
  std::vector<char32_t> bases;
  for (const auto& p : parts) bases.push_back(p[0]);
  const size_t n = bases.size();
  if (n >= 2 && std::all_of(bases.begin(), bases.end(), IsPerson)) return {0x1F46A};  // family
  if (n == 3 && IsAdult(bases[0]) && bases[1] == 0x2764 && IsAdult(bases[2])) return {0x1F491};  // couple with heart
  if (n == 4 && IsAdult(bases[0]) && bases[1] == 0x2764 && bases[2] == 0x1F48B && IsAdult(bases[3]))
    return {0x1F48F};  // kiss
  if (n == 2 && IsColourSwatch(bases[1])) return parts[0];
  std::vector<char32_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---- Runs --------------------------------------------------------------------

// A run of the line: letters of one embedding level, shaped in one face
// (or none), as drawn: left to right, in 16-bit characters.
struct Run {
  size_t start = 0, end = 0;  // logical, [start, end)
  FriBidiLevel level = 0;
  const FallbackFace* face = nullptr;
  std::vector<ImWchar> drawn;
};

void PutLetter(char32_t c, std::vector<ImWchar>& out) {
  if (NeedsStandIn(c)) {
    const ImWchar s = StandInForLetter(c);
    out.push_back(s != 0 ? s : static_cast<ImWchar>(0xFFFD));  // used up: the fallback mark
  } else {
    out.push_back(static_cast<ImWchar>(c));
  }
}

// A run drawn letter by letter: right-to-left ones with their letters in
// reverse and their brackets mirrored, a letter's marks kept after it.
void DrawLetters(const std::u32string& line, const std::vector<FriBidiCharType>& types, Run& run) {
  const bool rtl = FRIBIDI_LEVEL_IS_RTL(run.level);
  std::vector<std::vector<ImWchar>> clusters;
  for (size_t i = run.start; i < run.end;) {
    std::vector<ImWchar> cluster;
    char32_t c = line[i];
    // An emoji and what joiners add to it.
    if (i + 1 < run.end && !DrawsNothing(c)) {
      std::vector<std::vector<char32_t>> parts{{c}};
      size_t j = i + 1;
      while (j < run.end) {
        if (IsSkinTone(line[j])) {
          parts.back().push_back(line[j++]);
        } else if (line[j] >= 0xFE00 && line[j] <= 0xFE0F) {
          ++j;
        } else if (line[j] == kZwj && j + 1 < run.end && !DrawsNothing(line[j + 1])) {
          parts.push_back({line[j + 1]});
          j += 2;
        } else {
          break;
        }
      }
      if (parts.size() > 1) {
        for (char32_t part : DrawnSequence(parts)) PutLetter(part, cluster);
        clusters.push_back(std::move(cluster));
        i = j;
        continue;
      }
    }
    if (!DrawsNothing(c)) {
      FriBidiChar mirrored = c;
      if (rtl && fribidi_get_mirror_char(c, &mirrored)) c = mirrored;
      PutLetter(c, cluster);
    }
    for (++i; i < run.end && types[i] == FRIBIDI_TYPE_NSM; ++i) {
      if (!DrawsNothing(line[i])) PutLetter(line[i], cluster);
    }
    if (!cluster.empty()) clusters.push_back(std::move(cluster));
  }
  if (rtl) std::reverse(clusters.begin(), clusters.end());
  for (const auto& cluster : clusters) run.drawn.insert(run.drawn.end(), cluster.begin(), cluster.end());
}

// A run shaped in its face; false when a stand-in could not be had, and
// the run is then drawn letter by letter.
bool DrawShaped(const std::u32string& line, const std::vector<FriBidiCharType>& types, hb_buffer_t* buffer,
                Run& run) {
  hb_buffer_clear_contents(buffer);
  // The whole line as context, so that letters join across a run's edge.
  hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t*>(line.data()), static_cast<int>(line.size()),
                      static_cast<unsigned>(run.start), static_cast<int>(run.end - run.start));
  hb_buffer_set_direction(buffer, FRIBIDI_LEVEL_IS_RTL(run.level) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb_buffer_guess_segment_properties(buffer);
  hb_buffer_set_flags(buffer, static_cast<hb_buffer_flags_t>(HB_BUFFER_FLAG_REMOVE_DEFAULT_IGNORABLES |
                                                             (run.start == 0 ? HB_BUFFER_FLAG_BOT : 0) |
                                                             (run.end == line.size() ? HB_BUFFER_FLAG_EOT : 0)));
  hb_shape(HarfBuzzFont(*run.face), buffer, nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
  std::vector<ImWchar> drawn;
  for (unsigned g = 0; g < count; ++g) {
    if (infos[g].codepoint == 0) {
      // The face lacks this letter: drawn on its own from any face that has it.
      Run alone{infos[g].cluster, infos[g].cluster + 1, run.level, nullptr, {}};
      DrawLetters(line, types, alone);
      drawn.insert(drawn.end(), alone.drawn.begin(), alone.drawn.end());
      continue;
    }
    const ImWchar s = StandInForGlyph(ShapedGlyph{run.face->id, infos[g].codepoint, positions[g].x_offset,
                                                  positions[g].y_offset, positions[g].x_advance});
    if (s == 0) return false;
    drawn.push_back(s);
  }
  run.drawn = std::move(drawn);
  return true;
}

// The runs of a line, in logical order.
std::vector<Run> Itemize(const std::u32string& line, const std::vector<FriBidiCharType>& types,
                         const std::vector<FriBidiLevel>& levels, bool bold) {
  std::vector<Run> runs;
  const FallbackFace* previous = nullptr;
  for (size_t i = 0; i < line.size(); ++i) {
    const char32_t c = line[i];
    const FallbackFace* face = ShapedScript(c) ? ShapingFaceFor(c, bold) : nullptr;
    // Marks and joiners belong to the letter before them.
    if (face == nullptr && previous != nullptr && (types[i] == FRIBIDI_TYPE_NSM || c == kZwj || c == kZwnj))
      face = previous;
    if (runs.empty() || runs.back().level != levels[i] || runs.back().face != face) {
      runs.push_back(Run{i, i, levels[i], face, {}});
    }
    runs.back().end = i + 1;
    previous = face;
  }
  return runs;
}

// Runs in visual order: from the highest level down to the lowest odd one,
// every stretch of runs at that level or above is reversed.
void OrderRuns(std::vector<Run>& runs) {
  FriBidiLevel highest = 0, lowest_odd = 255;
  for (const Run& r : runs) {
    highest = std::max(highest, r.level);
    if (FRIBIDI_LEVEL_IS_RTL(r.level)) lowest_odd = std::min(lowest_odd, r.level);
  }
  for (int level = highest; level >= lowest_odd && level > 0; --level) {
    for (size_t i = 0; i < runs.size();) {
      if (runs[i].level < level) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < runs.size() && runs[j].level >= level) ++j;
      std::reverse(runs.begin() + static_cast<long>(i), runs.begin() + static_cast<long>(j));
      i = j;
    }
  }
}

std::string Drawn(const std::u32string& line, bool bold) {
  const auto len = static_cast<FriBidiStrIndex>(line.size());
  const auto* chars = reinterpret_cast<const FriBidiChar*>(line.data());
  std::vector<FriBidiCharType> types(line.size());
  std::vector<FriBidiBracketType> brackets(line.size());
  std::vector<FriBidiLevel> levels(line.size(), 0);
  fribidi_get_bidi_types(chars, len, types.data());
  fribidi_get_bracket_types(chars, len, types.data(), brackets.data());
  FriBidiParType base = FRIBIDI_PAR_ON;
  // Either call fails only when out of memory: the line is then drawn
  // left to right, as the toolkit would.
  if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), len, &base, levels.data()) == 0 ||
      fribidi_reorder_line(0, types.data(), len, 0, base, levels.data(), nullptr, nullptr) == 0) {
    std::fill(levels.begin(), levels.end(), 0);
  }
  std::vector<Run> runs = Itemize(line, types, levels, bold);
  static hb_buffer_t* buffer = hb_buffer_create();
  for (Run& run : runs) {
    if (run.face == nullptr || !DrawShaped(line, types, buffer, run)) {
      run.drawn.clear();
      DrawLetters(line, types, run);
    }
  }
  OrderRuns(runs);
  std::string out;
  for (const Run& run : runs) {
    for (ImWchar c : run.drawn) {
      char bytes[4];
      out.append(bytes, PutUtf8(c, bytes, sizeof bytes));
    }
  }
  return out;
}

}  // namespace

std::string_view DrawnForm(std::string_view text, bool bold, std::string& scratch) {
  bool changes = false;
  for (size_t i = 0; i < text.size() && !changes;) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    changes = ChangesDrawing(NextCodePoint(text, i));
  }
  if (!changes) return text;
  // A frame measures the same names many times (fitting one tries several
  // lengths); each is worked out once. Stand-ins never change, so neither
  // does a drawn form.
  static std::unordered_map<std::string, std::string> cache;
  constexpr size_t kCached = 4096;
  std::string key;
  key.reserve(text.size() + 1);
  key += bold ? 'b' : 'm';
  key += text;
  if (auto at = cache.find(key); at != cache.end()) {
    scratch = at->second;
    return scratch;
  }
  std::u32string line;
  for (size_t i = 0; i < text.size();) line.push_back(NextCodePoint(text, i));
  scratch = Drawn(line, bold);
  if (cache.size() >= kCached) cache.clear();
  cache.emplace(std::move(key), scratch);
  return scratch;
}

}  // namespace hollvane::ui
