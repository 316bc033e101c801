// Speed of the encryption adapters where it matters to people:
//
//   StreamEncrypt/StreamDecrypt  a 1 GiB data object through one chunk buffer
//                                (target: >= 0.8 of the AES-256-GCM throughput
//                                of `openssl speed -evp aes-256-gcm -bytes
//                                16384`, which OpensslSpeed measures in the
//                                same run), with the growth of the peak
//                                resident memory during the call
//   PasswordStretch              one Argon2id derivation at the password
//                                parameters (256 MiB, 3 passes, 4 lanes):
//                                time and peak memory growth
//   TwoStretchesAtOnce           two password wraps asked for at the same
//                                moment: how long their derivations overlap
//                                (0: the key-stretching lock ran them one
//                                after the other)
//
// scripts/bench-e2e.sh runs them interleaved, repeated, and prints medians
// and ratios.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "core/data/adapters/async/async_adapter.h"
#include "core/data/adapters/e2e/dek_adapter.h"
#include "core/data/adapters/e2e/kek_adapter.h"
#include "core/data/adapters/e2e/stream.h"

namespace {

using namespace hollvane;
using adapters::ByteSink;
using adapters::ByteSource;

constexpr int64_t kObjectSize = int64_t{1} << 30;

// Kernel's memory figures of this process, in KiB.
long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

// Resets the peak resident size to the current one (Linux's clear_refs 5).
void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Plaintext made on the fly: one 64 KiB pattern, handed out again and again.
class PatternSource final : public ByteSource {
 public:
  explicit PatternSource(int64_t size) : left_(size), pattern_(1 << 16) {
    for (size_t i = 0; i < pattern_.size(); ++i) pattern_[i] = static_cast<uint8_t>(i * 2654435761u >> 11);
  }
  Result<size_t> Read(std::span<uint8_t> out) override {
    const size_t n = static_cast<size_t>(std::min<int64_t>({left_, static_cast<int64_t>(out.size()),
                                                            static_cast<int64_t>(pattern_.size())}));
    std::copy_n(pattern_.begin(), n, out.begin());
    left_ -= static_cast<int64_t>(n);
    return n;
  }

 private:
  int64_t left_;
  std::vector<uint8_t> pattern_;
};

class NullSink final : public adapters::e2e::PlaintextSink {
 public:
  Error Write(std::span<const uint8_t> b) override {
    bytes += b.size();
    return Error();
  }
  void Discard() override {}
  size_t bytes = 0;
};

std::shared_ptr<adapters::e2e::IDekAdapter> Dek() {
  static auto dek = *adapters::e2e::NewDekAdapter("hollvane", "HLVN", adapters::primitives::SystemRandom(),
                                                  adapters::e2e::NewOsAtomicFS());
  return dek;
}

const models::Key& BenchKey() {
  static const models::Key key = [] {
    models::Key k;
    for (uint8_t& b : k.mutable_bytes()) b = 0x42;
    return k;
  }();
  return key;
}

// The 1 GiB object, encrypted once and kept in memory, so that the decryption
// is measured and not the page cache. It is the bench's input, outside the
// peak that the decryption itself adds.
const std::vector<uint8_t>& Object() {
  static const std::vector<uint8_t> object = [] {
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(13 + kObjectSize + 16 * (kObjectSize / 65536)));
    adapters::e2e::BytesSink sink(out);
    PatternSource source(kObjectSize);
    if (Dek()->EncryptObject(sink, BenchKey(), source, kObjectSize)) std::abort();
    return out;
  }();
  return object;
}

void StreamEncrypt(benchmark::State& state) {
  long peak = 0;
  for (auto _ : state) {
    NullSink out;
    PatternSource source(kObjectSize);
    const long before = StatusKiB("VmRSS:");
    ResetPeak();
    if (Dek()->EncryptObject(out, BenchKey(), source, kObjectSize)) state.SkipWithError("encrypt failed");
    peak = std::max(peak, StatusKiB("VmHWM:") - before);
  }
  state.SetBytesProcessed(state.iterations() * kObjectSize);
  state.counters["peak_rss_growth_KiB"] = static_cast<double>(peak);
}
BENCHMARK(StreamEncrypt)->Unit(benchmark::kMillisecond)->UseRealTime();

void StreamDecrypt(benchmark::State& state) {
  const std::vector<uint8_t>& object = Object();
  const auto length = static_cast<int64_t>(object.size());
  long peak = 0;
  for (auto _ : state) {
    NullSink out;
    adapters::e2e::SpanSource source(object);
    const long before = StatusKiB("VmRSS:");
    ResetPeak();
    if (Dek()->DecryptObject(out, BenchKey(), source, length) || out.bytes != static_cast<size_t>(kObjectSize)) {
      state.SkipWithError("decrypt failed");
    }
    peak = std::max(peak, StatusKiB("VmHWM:") - before);
  }
  state.SetBytesProcessed(state.iterations() * kObjectSize);
  state.counters["peak_rss_growth_KiB"] = static_cast<double>(peak);
}
BENCHMARK(StreamDecrypt)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: `openssl speed` on this machine, now. Reports its figure
// as this benchmark's bytes per second.
void OpensslSpeed(benchmark::State& state) {
  double bytes_per_second = 0;
  for (auto _ : state) {
    FILE* p = ::popen("openssl speed -evp aes-256-gcm -bytes 16384 2>/dev/null", "r");
    char line[512];
    while (p != nullptr && std::fgets(line, sizeof(line), p) != nullptr) {
      double k = 0;
      if (std::sscanf(line, "AES-256-GCM %lfk", &k) == 1) bytes_per_second = k * 1000;
    }
    if (p != nullptr) ::pclose(p);
    state.SetIterationTime(1.0);
  }
  if (bytes_per_second == 0) state.SkipWithError("no figure from openssl speed");
  state.SetBytesProcessed(static_cast<int64_t>(bytes_per_second) * state.iterations());
}
BENCHMARK(OpensslSpeed)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void PasswordStretch(benchmark::State& state) {
  const adapters::e2e::Argon2idFunc argon2 = adapters::e2e::StandardArgon2id();
  const std::vector<uint8_t> password(20, 'p'), salt(16, 's');
  const models::Argon2idParams p = adapters::e2e::kPasswordParams;
  long peak = 0;
  for (auto _ : state) {
    const long before = StatusKiB("VmRSS:");
    ResetPeak();
    if (!argon2(password, salt, p.Iterations, p.MemoryKiB, p.Lanes, 32).ok()) state.SkipWithError("argon2id failed");
    peak = std::max(peak, StatusKiB("VmHWM:") - before);
  }
  state.counters["peak_rss_growth_KiB"] = static_cast<double>(peak);
}
BENCHMARK(PasswordStretch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void TwoStretchesAtOnce(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  std::mutex mu;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> runs;
  const adapters::e2e::Argon2idFunc real = adapters::e2e::StandardArgon2id();
  auto timed = [&](std::span<const uint8_t> pw, std::span<const uint8_t> salt, uint32_t t, uint32_t m, uint8_t lanes,
                   uint32_t len) {
    const auto start = Clock::now();
    auto out = real(pw, salt, t, m, lanes, len);
    std::lock_guard<std::mutex> lock(mu);
    runs.emplace_back(start, Clock::now());
    return out;
  };
  auto kek = *adapters::e2e::NewKekAdapter("hollvane", adapters::primitives::SystemRandom(), timed,
                                           adapters::NewAsyncAdapter());
  double overlap_ms = 0;
  for (auto _ : state) {
    runs.clear();
    std::thread a([&] { (void)kek->WrapMasterWithPassword(BenchKey(), 1, "first"); });
    std::thread b([&] { (void)kek->WrapMasterWithPassword(BenchKey(), 1, "second"); });
    a.join();
    b.join();
    const auto later_start = std::max(runs[0].first, runs[1].first);
    const auto earlier_end = std::min(runs[0].second, runs[1].second);
    overlap_ms += std::max(0.0, std::chrono::duration<double, std::milli>(earlier_end - later_start).count());
  }
  state.counters["overlap_ms"] = overlap_ms;
}
BENCHMARK(TwoStretchesAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
