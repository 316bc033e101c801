#include "services/desktop/entities/account/recovery_phrase.h"

#include "core/data/models/unicode.h"
#include "services/desktop/shared/ui/translate.h"

namespace hollvane::entities::account {
namespace {

// Longer pieces are shown cut: a run of letters without a space is no word
// anyway, and the sentence stays readable.
constexpr size_t kShownPieceBytes = 24;

std::string Shown(std::string_view piece) {
  if (piece.size() <= kShownPieceBytes) return std::string(piece);
  size_t n = kShownPieceBytes;
  while (n > 0 && (static_cast<unsigned char>(piece[n]) & 0xC0) == 0x80) --n;
  return std::string(piece.substr(0, n)) + "\xe2\x80\xa6";
}

}  // namespace

std::string DescribeUnknownWords(std::string_view phrase, const std::vector<int>& unknown) {
  const std::vector<std::string_view> pieces = models::SplitSpace(phrase);
  std::string named;
  int64_t count = 0;
  for (int position : unknown) {
    if (position < 1 || static_cast<size_t>(position) > pieces.size()) continue;
    if (!named.empty()) named += ", ";
    named += ui::Tr("recover_phrase_word_at",
                    {{"N", std::to_string(position)}, {"Word", Shown(pieces[static_cast<size_t>(position - 1)])}});
    ++count;
  }
  if (named.empty()) return "";
  return i18n::Plural("recover_phrase_word", count, {{"Words", named}});
}

}  // namespace hollvane::entities::account
