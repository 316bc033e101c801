// The password estimate runs on every edit of a password field.
#include <benchmark/benchmark.h>

#include <string>

#include "core/data/adapters/passwordguess/zxcvbn/password_guess_adapter.h"

namespace {

using hollvane::adapters::zxcvbn::PasswordGuessAdapter;

void BM_GuessTypical(benchmark::State& state) {
  PasswordGuessAdapter adapter;
  const std::vector<std::string> own = {"anna.smith", "anna", "smith"};
  for (auto _ : state) benchmark::DoNotOptimize(adapter.Guess("Tr0ub4dour&3 horse", own));
}
BENCHMARK(BM_GuessTypical);

// The longest password the strength check passes on.
void BM_GuessLongest(benchmark::State& state) {
  PasswordGuessAdapter adapter;
  std::string password;
  for (int i = 0; i < 128; ++i) password += static_cast<char>('!' + (i * 37) % 90);
  for (auto _ : state) benchmark::DoNotOptimize(adapter.Guess(password, {}));
}
BENCHMARK(BM_GuessLongest);

}  // namespace

BENCHMARK_MAIN();
