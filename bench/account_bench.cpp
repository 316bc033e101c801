// One sign-in round trip against the fake account service over 127.0.0.1,
// with the program's Argon2id parameters (256 MiB, 3 passes, 4 lanes), next
// to one bare libargon2 derivation at the same parameters in the same
// iteration.
//
// Counters (milliseconds per sign-in unless noted):
//   bare_ms      the bare derivation
//   signin_ms    the whole sign-in: KE1, login/start, Finish, login/finish
//   stretch_ms   the derivation inside Finish
//   group_ms     the rest of Finish: OPRF, envelope, 3DH, MACs
//   network_ms   the two exchanges with the service (its OPAQUE work included)
//   json_ms      building and reading the four messages
//   added_pct    (signin_ms - bare_ms) / bare_ms * 100; the aim is at most 10
#include <benchmark/benchmark.h>

#include <chrono>

#include "core/data/adapters/async/async_adapter.h"
#include "core/data/adapters/account/auth_messages.h"
#include "core/data/adapters/account/backend_adapter.h"
#include "core/data/adapters/e2e/kek_adapter.h"
#include "core/data/adapters/opaque/opaque_client_adapter.h"
#include "core/data/adapters/primitives/argon2id.h"
#include "testing/fake_account_service.h"

namespace {

using namespace hollvane;
using Clock = std::chrono::steady_clock;
using models::Bytes;

// A floating-point rep keeps fractions of a millisecond, so short steps such as the JSON work do
// not round down to 0.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Each iteration runs the bare derivation and then a full sign-in, so a slow spell of the machine
// tends to weigh on both. The parts are timed through locals that the Argon2id wrapper and send
// capture by reference; the loop clears them, then adds them to running totals.
void SignInRoundTrip(benchmark::State& state) {
  testing::FakeAccountService service;
  const std::string prefix = testing::kFakeAuthPrefix;
  auto backend = adapters::NewBackendAdapter(service.Origin(), adapters::ClientHeaderValue("1.4.2", "236"));
  Clock::duration stretch{};
  adapters::opaque::OpaqueStretchOptions options;
  const adapters::e2e::Argon2idFunc standard = adapters::e2e::StandardArgon2id();
  // Calls the standard function with unchanged arguments and only adds its elapsed time to
  // stretch. It captures stretch and standard by reference, so both are declared before the
  // adapter that receives these options and outlive it.
  options.Argon2id = [&](std::span<const uint8_t> p, std::span<const uint8_t> s, uint32_t t, uint32_t m, uint8_t l,
                         uint32_t n) {
    const auto t0 = Clock::now();
    auto out = standard(p, s, t, m, l, n);
    stretch += Clock::now() - t0;
    return out;
  };
  auto opaque = adapters::opaque::NewOpaqueClientAdapter(service.Origin(), adapters::NewAsyncAdapter(), options).value();
  Clock::duration network{}, json{};
  // Only the exchange itself is timed here. Building the body and reading the answer stay with the
  // caller, which counts them as json.
  auto send = [&](const std::string& path, const std::string& body) {
    const auto t0 = Clock::now();
    auto res = backend->Send(Context(), adapters::AuthRequest("POST", prefix + path, "", "", body));
    network += Clock::now() - t0;
    return res;
  };

  // Register once, outside the measurement.
  {
    auto started = opaque->RegistrationStart("ann.lee", models::TextBytes("correct horse")).value();
    auto attempt = adapters::AuthRegisterStartResponse(
                       send("/register/start", adapters::AuthRegisterStartBody("ann.lee", started.second).value()))
                       .value();
    Bytes record = started.first->Finish(Context(), 1, attempt.Metadata.KSFSalt, attempt.Message).value();
    models::AccountKeySet keys;
    keys.KeyEpoch = 1;
    auto body = adapters::AuthRegisterFinishBody(attempt.AttemptID, record, Bytes(32, 9), keys).value();
    // Goes to the backend directly because this request passes "k" where send always passes an
    // empty string.
    auto res = backend->Send(Context(), adapters::AuthRequest("POST", prefix + "/register/finish", "", "k", body));
    if (!res.ok() || res->Status != 200) state.SkipWithError("registration failed");
  }

  const Bytes bare_input(64, 0x5a), bare_salt(16, 0x11);
  double bare_total = 0, signin_total = 0, stretch_total = 0, group_total = 0, network_total = 0, json_total = 0;
  for (auto _ : state) {
    const auto b0 = Clock::now();
    adapters::primitives::Argon2idInput in;
    in.password = bare_input;
    in.salt = bare_salt;
    in.passes = 3;
    // In KiB: 262144 / 1024 = 256 MiB.
    in.memory_kib = 262144;
    in.lanes = 4;
    in.length = 64;
    // Nothing else uses the result, so without this the compiler could drop the work being timed.
    benchmark::DoNotOptimize(adapters::primitives::Argon2id(in));
    const auto b1 = Clock::now();

    // Clears what registration or the previous iteration added; otherwise the first sign-in would
    // also be charged for the registration exchange.
    stretch = network = json = {};
    const auto s0 = Clock::now();
    // This step counts in signin_ms but in none of the part counters, so the parts add up to
    // slightly less than the whole.
    auto started = opaque->LoginStart("ann.lee", models::TextBytes("correct horse")).value();
    auto j0 = Clock::now();
    std::string start_body = adapters::AuthLoginStartBody("ann.lee", started.second).value();
    json += Clock::now() - j0;
    auto answer = send("/login/start", start_body);
    j0 = Clock::now();
    auto attempt = adapters::AuthLoginStartResponse(answer).value();
    json += Clock::now() - j0;
    const auto f0 = Clock::now();
    Bytes ke3 = started.first->Finish(Context(), 1, attempt.Metadata.KSFSalt, attempt.Message).value();
    const auto finish = Clock::now() - f0;
    j0 = Clock::now();
    std::string finish_body = adapters::AuthLoginFinishBody(attempt.AttemptID, ke3).value();
    json += Clock::now() - j0;
    auto session_answer = send("/login/finish", finish_body);
    j0 = Clock::now();
    auto grant = adapters::AuthSessionResponse(session_answer);
    json += Clock::now() - j0;
    if (!grant.ok()) state.SkipWithError("sign-in failed");
    const auto s1 = Clock::now();

    bare_total += Ms(b1 - b0);
    signin_total += Ms(s1 - s0);
    stretch_total += Ms(stretch);
    // The wrapper runs inside Finish, so its time is taken out here: a Finish of 330 ms with a 300
    // ms derivation leaves 30 ms.
    group_total += Ms(finish - stretch);
    network_total += Ms(network);
    json_total += Ms(json);
    // Manual time is given in seconds and covers the sign-in alone, which keeps the bare
    // derivation out of the reported time.
    state.SetIterationTime(std::chrono::duration<double>(s1 - s0).count());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["bare_ms"] = bare_total / n;
  state.counters["signin_ms"] = signin_total / n;
  state.counters["stretch_ms"] = stretch_total / n;
  state.counters["group_ms"] = group_total / n;
  state.counters["network_ms"] = network_total / n;
  state.counters["json_ms"] = json_total / n;
  // Uses the totals, since dividing both by n would cancel out: 1500 ms bare and 1620 ms of
  // sign-ins give 120 / 1500 * 100 = 8.
  state.counters["added_pct"] = (signin_total - bare_total) / bare_total * 100;
}
// The count is fixed at 5, so each millisecond counter is a mean over five sign-ins.
BENCHMARK(SignInRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
