/*
 * Turns typed handles into canonical ones, holds new account passwords to a strong rating, and
 * sets and checks a three-word test on the recovery phrase. CanonicalAccountHandle checks the
 * public name first, then lowers the case, and leaves the reserved names to IsReservedHandle.
 * NewRecoveryWords fills a RecoveryWords with the key, its phrase and three drawn positions.
 * TypedBack reads those words and positions, so it has to run before Forget, after which it
 * answers false.
 */
#include "core/usecases/account/account_rules.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>

#include "core/data/adapters/primitives/fatal.h"
#include "core/data/consts/errors.h"
#include "core/data/models/public_name.h"
#include "core/data/models/unicode.h"

namespace hollvane::usecases {

namespace {

constexpr std::string_view kReservedNames[] = {
    "root", "abuse",   "www",       "mail",      "api",     "status",  "privacy",      "legal",        "mod",
    "hlv",  "everyone", "null",     "undefined", "anonymous", "deleted", "me", "notification", "notifications"};
constexpr std::string_view kReservedPrefixes[] = {"support", "help",     "security", "system",
                                                  "billing", "official", "staff",    "team"};
constexpr std::string_view kReservedParts[] = {"hollvane",   "admin",      "moderator", "noreply",
                                               "postmaster", "hostmaster", "webmaster"};

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// A uniform draw from 0..n-1 by rejection, so no position is likelier.
int UniformBelow(adapters::primitives::IRandomSource& random, uint32_t n) {
  // The largest multiple of n that fits, so each remainder is equally frequent below it; n must
  // not be 0. For n = 24 the limit is 4294967280, and the 16 values from there up are drawn again.
  const uint32_t limit = UINT32_MAX - UINT32_MAX % n;
  for (;;) {
    std::array<uint8_t, 4> b{};
    if (Error err = random.Read(b)) adapters::primitives::Fatal("e2e: no randomness for the recovery word check");
    // The first byte is the highest: 0, 0, 0, 20 gives 20.
    const uint32_t v = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
    if (v < limit) return static_cast<int>(v % n);
  }
}

}  // namespace

// Expects lower case, as the tables are compared byte by byte. "memo" passes although "me" is a
// reserved name, while "teamwork" falls to a prefix and "xadminx" to a part.
bool IsReservedHandle(std::string_view canonical) {
  std::string bare;
  for (char c : canonical) {
    if (c != '.' && c != '_') bare.push_back(c);
  }
  for (std::string_view name : kReservedNames) {
    if (bare == name) return true;
  }
  for (std::string_view prefix : kReservedPrefixes) {
    if (bare.starts_with(prefix)) return true;
  }
  for (std::string_view part : kReservedParts) {
    if (bare.find(part) != std::string::npos) return true;
  }
  return false;
}

Result<std::string> CanonicalAccountHandle(std::string_view typed) {
  if (typed.starts_with('@')) typed.remove_prefix(1);
  if (!models::NewPublicName(typed).Valid()) return consts::ErrHandleInvalid;
  std::string canonical = models::AsciiLower(typed);
  // Has to follow the lower-casing, or "Mail" would slip past "mail".
  if (IsReservedHandle(canonical)) return consts::ErrHandleInvalid;
  return canonical;
}

Error RequireStrongAccountPassword(const Context& ctx, repositories::IAppStateRepository& state,
                                   const IPasswordStrengthCheckUseCase& strength, std::string_view password,
                                   std::string_view handle) {
  Result<repositories::AppStateValue> signature = state.Get(ctx, "account_signature");
  if (!signature.ok()) return signature.error();
  // Without a stored signature the second word is an empty string, so the rater still gets two
  // words.
  const std::vector<std::string> words{std::string(handle), signature->found ? signature->value : std::string()};
  if (strength.Execute(password, words) != consts::PasswordStrong) return consts::ErrEncryptionPasswordWeak;
  return Error();
}

bool RecoveryWords::TypedBack(const std::array<std::string, 3>& answers) const {
  // Forget empties the list but keeps the positions, so the lookup below would run past its end
  // without this check.
  if (words_.size() != adapters::e2e::kPhraseWords) return false;
  for (size_t i = 0; i < answers.size(); ++i) {
    const std::string answer = models::AsciiLower(Trim(answers[i]));
    const std::string& word = words_[static_cast<size_t>(ask_[i] - 1)];
    // Nothing between the stem and the whole word counts: for "abandon", "aban" passes and
    // "abando" does not.
    const bool matches = answer == word || (word.size() > 4 && answer == word.substr(0, 4));
    if (!matches) return false;
  }
  return true;
}

void RecoveryWords::Forget() {
  recovery_ = models::Key();
  for (std::string& word : words_) {
    // Must come before clear(), which sets the size to 0 and would leave nothing to wipe.
    sodium_memzero(word.data(), word.size());
    word.clear();
  }
  words_.clear();
}

RecoveryWords NewRecoveryWords(const adapters::e2e::IBip39Adapter& bip39, adapters::primitives::IRandomSource& random,
                               const models::Key& recovery) {
  RecoveryWords r;
  r.recovery_ = recovery;
  for (const std::string& word : bip39.Phrase(recovery)) r.words_.push_back(word);
  std::vector<int> held;
  while (held.size() < 3) {
    const int position = UniformBelow(random, adapters::e2e::kPhraseWords) + 1;
    if (std::find(held.begin(), held.end(), position) == held.end()) held.push_back(position);
  }
  // TypedBack pairs answer i with position i, so the order fixed here is the order in which the
  // user answers.
  std::sort(held.begin(), held.end());
  std::copy(held.begin(), held.end(), r.ask_.begin());
  return r;
}

}  // namespace hollvane::usecases
