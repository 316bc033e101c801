// Unlocking a protected library with the account password, as the unlock
// screen does it (read the access record, open the password wrap with
// Argon2id at the program's parameters, check the master key against the
// key set), next to one bare libargon2 derivation at the same parameters in
// the same iteration. The library is locked again between iterations.
//
// Counters (milliseconds per unlock):
//   bare_ms     the bare derivation
//   unlock_ms   the whole unlock
//   stretch_ms  the derivation inside the unlock
//   rest_ms     unlock_ms - stretch_ms: reading, unwrapping, checking; the
//               aim is under 50
#include <benchmark/benchmark.h>

#include <chrono>

#include "core/data/adapters/fs/fs_adapter.h"
#include "core/data/adapters/primitives/argon2id.h"
#include "core/data/adapters/db/sqlite_adapter.h"
#include "core/data/repositories/library_access_repository.h"
#include "core/usecases/account/account_master_key_check_use_case.h"
#include "core/usecases/library/library_access_read_use_case.h"
#include "core/usecases/library/library_access_unlock_use_case.h"
#include "services/desktop/app/migrations/runner.h"
#include "testing/account_key_hierarchy.h"
#include "testing/db_fixtures.h"
#include "testing/temp_dir.h"

namespace {

using namespace hollvane;
using Clock = std::chrono::steady_clock;

constexpr char kBenchPassword[] = "Blue heron at dawn 42";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void UnlockWithPassword(benchmark::State& state) {
  testing::TempDir dir;
  testing::DbTestLog log;
  auto db = adapters::NewSqliteAdapter(Context(), (dir.path() / "library.db").string(), log.logger(),
                                       adapters::NewFsAdapter());
  if (db == nullptr || migrations::Run(*db, *log)) {
    state.SkipWithError("no migrated database");
    return;
  }
  Clock::duration stretch{};
  const adapters::e2e::Argon2idFunc standard = adapters::e2e::StandardArgon2id();
  testing::AccountKeyCrypto crypto = testing::NewAccountKeyCrypto(
      [&](std::span<const uint8_t> p, std::span<const uint8_t> s, uint32_t t, uint32_t m, uint8_t l, uint32_t n) {
        const auto t0 = Clock::now();
        auto out = standard(p, s, t, m, l, n);
        stretch += Clock::now() - t0;
        return out;
      });
  const testing::AccountKeyHierarchy h = testing::MakeAccountKeyHierarchy(crypto, kBenchPassword);
  auto repo = std::make_shared<repositories::LibraryAccessRepository>(db);
  if (!repo->Replace(Context(), 1, h.Keys).ok()) {
    state.SkipWithError("cannot protect the library");
    return;
  }
  auto read = std::make_shared<usecases::LibraryAccessReadUseCase>(repo);
  auto check = std::make_shared<usecases::AccountMasterKeyCheckUseCase>(crypto.kek, crypto.hpke);
  usecases::LibraryAccessUnlockUseCase unlock(read, crypto.kek, check);

  const models::Bytes bare_input(sizeof kBenchPassword - 1, 0x5a), bare_salt(16, 0x11);
  const models::Argon2idParams params = adapters::e2e::kPasswordParams;
  double bare_total = 0, unlock_total = 0, stretch_total = 0;
  for (auto _ : state) {
    read->Lock();
    Result<models::LibraryAccess> access = read->Execute(Context());
    if (!access.ok()) {
      state.SkipWithError("cannot read the access record");
      break;
    }

    const auto b0 = Clock::now();
    adapters::primitives::Argon2idInput in;
    in.password = bare_input;
    in.salt = bare_salt;
    in.passes = params.Iterations;
    in.memory_kib = params.MemoryKiB;
    in.lanes = params.Lanes;
    in.length = 32;
    benchmark::DoNotOptimize(adapters::primitives::Argon2id(in));
    const auto b1 = Clock::now();

    stretch = {};
    const auto u0 = Clock::now();
    Error err = unlock.Execute(Context(), access->Generation, kBenchPassword);
    const auto u1 = Clock::now();
    if (err) {
      state.SkipWithError(("unlock failed: " + err.Message()).c_str());
      break;
    }
    bare_total += Ms(b1 - b0);
    unlock_total += Ms(u1 - u0);
    stretch_total += Ms(stretch);
    state.SetIterationTime(std::chrono::duration<double>(u1 - u0).count());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["bare_ms"] = bare_total / n;
  state.counters["unlock_ms"] = unlock_total / n;
  state.counters["stretch_ms"] = stretch_total / n;
  state.counters["rest_ms"] = (unlock_total - stretch_total) / n;
  if (Error closed = db->Close()) state.SkipWithError(("close: " + closed.Message()).c_str());
}
BENCHMARK(UnlockWithPassword)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
