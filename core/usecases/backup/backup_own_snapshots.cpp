/*
 * Turns the start of a sealed snapshot into three text marks and keeps a bounded list of them per
 * account in the app state. Recording and comparing both derive marks through SnapshotMarks, so a
 * change to its format makes marks already stored stop matching. Recording works on whole lines,
 * one a snapshot, while reading back flattens the lines into one set, where a single shared mark
 * is enough for a match.
 */
#include "core/usecases/backup/backup_own_snapshots.h"

#include <algorithm>
#include <sstream>

#include "core/data/adapters/e2e/owner_document_adapter.h"
#include "core/data/models/bytes.h"

namespace hollvane::usecases {
namespace {

// The body's first bytes that go with the nonce prefix into the third mark:
// ciphertext under the snapshot's own random key, so as unique as a nonce.
constexpr size_t kMarkedBodyBytes = 9;
// A wrapped key is the document key's ciphertext: its first half is as
// random as a nonce and makes a mark as long as the others.
constexpr size_t kMarkedKeyBytes = 16;

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string JoinMarks(const std::vector<std::string>& marks) {
  std::string line;
  for (const std::string& m : marks) line += (line.empty() ? "" : " ") + m;
  return line;
}

}  // namespace

std::string OwnSnapshotsKey(int64_t account_id) { return "backup_own_snapshots/" + std::to_string(account_id); }

std::vector<std::string> SnapshotMarks(std::span<const uint8_t> sealed) {
  const std::optional<adapters::e2e::OwnerDocumentHeader> h =
      adapters::e2e::SplitOwnerDocumentHeader(sealed.first(std::min(sealed.size(), kSnapshotStartBytes)));
  // The size check must come before the body's first nine bytes are copied below, or the copy
  // would run past a shorter body.
  if (!h || h->Body.size() < kMarkedBodyBytes) return {};
  std::vector<uint8_t> stream(h->NoncePrefix.begin(), h->NoncePrefix.end());
  stream.insert(stream.end(), h->Body.begin(), h->Body.begin() + kMarkedBodyBytes);
  // The letter keeps the kinds apart, so equal bytes in different header parts never match. The
  // key mark is "k" and 32 hex digits, for 16 bytes.
  return {"w" + models::HexLower(h->WrapNonce), "k" + models::HexLower(h->WrappedKey.first(kMarkedKeyBytes)),
          "s" + models::HexLower(stream)};
}

Error RememberOwnSnapshot(const Context& ctx, repositories::IAppStateRepository& state, int64_t account_id,
                          std::span<const uint8_t> sealed) {
  const std::vector<std::string> marks = SnapshotMarks(sealed);
  if (marks.empty()) return {};
  const std::string line = JoinMarks(marks);
  // A failed read returns here, before Set could replace the older lines with this one alone.
  HV_ASSIGN_OR_RETURN(repositories::AppStateValue stored, state.Get(ctx, OwnSnapshotsKey(account_id)));
  std::vector<std::string> lines = LinesOf(stored.value);
  std::erase(lines, line);
  lines.push_back(line);
  // With 33 lines the oldest one goes. The size check also keeps `end() - kOwnSnapshotsKept` from
  // pointing before the first line.
  if (lines.size() > kOwnSnapshotsKept) lines.erase(lines.begin(), lines.end() - kOwnSnapshotsKept);
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return state.Set(ctx, OwnSnapshotsKey(account_id), text);
}

Result<std::set<std::string>> OwnSnapshotMarks(const Context& ctx, repositories::IAppStateRepository& state,
                                               int64_t account_id) {
  HV_ASSIGN_OR_RETURN(repositories::AppStateValue stored, state.Get(ctx, OwnSnapshotsKey(account_id)));
  std::set<std::string> marks;
  for (const std::string& line : LinesOf(stored.value)) {
    std::istringstream in(line);
    for (std::string mark; in >> mark;) marks.insert(mark);
  }
  return marks;
}

bool KnownSnapshot(std::span<const uint8_t> sealed, const std::set<std::string>& marks) {
  const std::vector<std::string> own = SnapshotMarks(sealed);
  // Bytes without marks give false, whatever the set holds.
  return std::any_of(own.begin(), own.end(), [&](const std::string& m) { return marks.count(m) != 0; });
}

}  // namespace hollvane::usecases
