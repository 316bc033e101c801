// Reading a large library's snapshot once it is decrypted and inflated: the
// check of its document rules (CheckJSON) and its decoding into a manifest
// (BackupManifest::UnmarshalJSON), beside nlohmann's strict parse of the
// same text, which validates the grammar only and builds nothing
// (json::accept), measured in the same run. Also the whole round of the
// same snapshot: sealed and saved as a backup does, opened as a restore
// does.
//
// The manifest holds N photos as a backup writes them: an object record
// and a photo record each. Also the peak memory of reading the sealed
// snapshot into its records, each way in a process of its own.
//
// Run: build/bench/backup_manifest_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "bench/bench_size.h"
#include "bench/own_process.h"
#include "bench/rounds.h"
#include "core/data/adapters/e2e/document.h"
#include "core/data/adapters/e2e/owner_document_adapter.h"
#include "core/data/adapters/primitives/random.h"
#include "core/data/adapters/storage/multi_backup_storage_adapter.h"
#include "core/data/models/backup_manifest.h"
#include "core/data/models/bytes.h"
#include "core/usecases/backup/backup_formats.h"
#include "core/usecases/backup/backup_object_upload.h"
#include "testing/memory_cloud_provider.h"

namespace {

using namespace hollvane;

std::string Hex64(uint64_t seed) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(64, '0');
  for (char& c : out) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    c = kDigits[seed >> 60];
  }
  return out;
}

models::BackupManifest LargeManifest(int photos) {
  models::BackupManifest m;
  m.Schema = 1;
  m.Version = 1;
  m.Sequence = 2;
  m.CreatedAt = 1765000000;
  m.KeyEpoch = 1;
  m.AccountID = 1;
  m.Objects.reserve(photos);
  m.Payload.Photos.reserve(photos);
  for (int i = 0; i < photos; ++i) {
    const std::string folder = "Trips/" + std::to_string(2000 + i / 5000) + "/day " + std::to_string(i / 100);
    const std::string name = "IMG_" + std::to_string(10000 + i) + ".jpg";
    models::BackupObjectRecord o;
    o.ID = Hex64(i);
    o.Path = "/home/anna/Pictures/" + folder + "/" + name;
    o.SetKey(models::Key());
    o.Size = 2'400'000 + i;
    o.Sha256 = Hex64(i + 1'000'000'000ULL);
    o.ModifiedAt = 1700000000 + i;
    o.MimeType = "image";
    m.Objects.push_back(std::move(o));
    m.Payload.Photos.push_back({i + 1, 1, folder + "/" + name, name, 4032, 3024, Hex64(i + 1'000'000'000ULL),
                                "2024-07-01T10:00:00Z", "2026-01-01T00:00:00Z", std::nullopt});
  }
  return m;
}

const models::BackupManifest& SharedManifest(int photos) {
  static const models::BackupManifest m = LargeManifest(photos);
  return m;
}

const std::string& SharedText(int photos) {
  static const std::string text = [&] {
    Result<std::string> made = SharedManifest(photos).MarshalJSON();
    return made.ok() ? *made : std::string();
  }();
  return text;
}

double SecondsOf(const std::function<bool()>& step) {
  const auto start = std::chrono::steady_clock::now();
  if (!step()) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ReadManifest(benchmark::State& state) {
  const std::string& text = SharedText(static_cast<int>(state.range(0)));
  if (text.empty()) return state.SkipWithError("no manifest");
  double accept = 1e9, check = 1e9, decode = 1e9;
  for (auto _ : state) {
    const double a = SecondsOf([&] { return nlohmann::json::accept(text); });
    const double c = SecondsOf([&] { return adapters::e2e::CheckJSON("snapshot", models::TextBytes(text)).ok(); });
    const double d = SecondsOf([&] {
      models::BackupManifest m;
      return !m.UnmarshalJSON(text);
    });
    if (a < 0 || c < 0 || d < 0) return state.SkipWithError("the manifest was refused");
    accept = std::min(accept, a);
    check = std::min(check, c);
    decode = std::min(decode, d);
    state.SetIterationTime(c + d);
  }
  state.counters["MiB"] = static_cast<double>(text.size()) / (1 << 20);
  state.counters["nlohmann_accept_s"] = accept;
  state.counters["check_s"] = check;
  state.counters["decode_s"] = decode;
  state.counters["check_to_accept"] = check / accept;
  state.counters["decode_to_accept"] = decode / accept;
}
BENCHMARK(BM_ReadManifest)->Arg(bench::Sized(100000))->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same snapshot sealed in memory (SealManifest: encoded, compressed
// and sealed), saved as a backup saves it (SaveSealedManifest: counted,
// then sealed again as storage reads it, here storage that keeps nothing)
// and opened as a restore opens it (OpenManifestJSON: decrypted, inflated
// and checked).
void BM_SealAndOpenManifest(benchmark::State& state) {
  const models::BackupManifest& m = SharedManifest(static_cast<int>(state.range(0)));
  auto docs = adapters::e2e::NewOwnerDocumentAdapter("hollvane", "HLVN", adapters::primitives::SystemRandom());
  if (!docs.ok()) return state.SkipWithError("no adapter");
  models::Key key;
  key.mutable_bytes()[0] = 7;
  const models::MasterKey master{key, 1};
  const std::map<uint32_t, models::Key> epochs{{1, key}};
  auto provider = std::make_shared<testing::MemoryCloudProvider>("gdrive");
  provider->keep_objects = false;
  auto storage = adapters::NewMultiBackupStorageAdapter({provider});
  double seal = 1e9, save = 1e9, open = 1e9, sealed_size = 0;
  for (auto _ : state) {
    Result<models::Bytes> sealed = models::Bytes();
    const double s = SecondsOf([&] {
      sealed = usecases::SealManifest(**docs, m, master);
      return sealed.ok();
    });
    if (s < 0) return state.SkipWithError("the manifest did not seal");
    const double v = SecondsOf([&] {
      Result<usecases::SavedManifest> saved = usecases::SaveSealedManifest(Context(), *storage, **docs, m, master, 1);
      return saved.ok() && saved->Length == static_cast<int64_t>(sealed->size());
    });
    if (v < 0) return state.SkipWithError("the manifest was not saved");
    const double o = SecondsOf([&] {
      Result<usecases::OpenedManifestJSON> json = usecases::OpenManifestJSON(**docs, *sealed, epochs);
      if (!json.ok()) return false;
      models::WipeBuffer(json->JSON);
      return true;
    });
    if (o < 0) return state.SkipWithError("the manifest did not open");
    seal = std::min(seal, s);
    save = std::min(save, v);
    open = std::min(open, o);
    sealed_size = static_cast<double>(sealed->size());
    state.SetIterationTime(s + o);
  }
  state.counters["sealed_MiB"] = sealed_size / (1 << 20);
  state.counters["seal_s"] = seal;
  state.counters["save_s"] = save;
  state.counters["open_s"] = open;
}
BENCHMARK(BM_SealAndOpenManifest)->Arg(bench::Sized(100000))->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The peak memory of reading a sealed snapshot into its records, above
// what the process held with the sealed bytes in hand, per photo, each way
// in a process of its own: as the program reads it (ReadManifest: the text
// opened a piece at a time) and with the text opened whole first
// (OpenManifestJSON, then UnmarshalJSON), as it was read before.
bool ReadSealed(const models::Bytes& sealed, const std::map<uint32_t, models::Key>& epochs,
                const adapters::e2e::IOwnerDocumentAdapter& docs, bool whole, size_t photos) {
  if (!whole) {
    Result<usecases::OpenedManifest> m = usecases::ReadManifest(docs, sealed, epochs);
    return m.ok() && m->Manifest.Payload.Photos.size() == photos;
  }
  Result<usecases::OpenedManifestJSON> json = usecases::OpenManifestJSON(docs, sealed, epochs);
  if (!json.ok()) return false;
  models::BackupManifest m;
  const bool read = !m.UnmarshalJSON(json->JSON);
  models::WipeBuffer(json->JSON);
  return read && m.Payload.Photos.size() == photos;
}

void ReadPeakHere(benchmark::State& state, int photos, bool whole) {
  auto docs = adapters::e2e::NewOwnerDocumentAdapter("hollvane", "HLVN", adapters::primitives::SystemRandom());
  if (!docs.ok()) return state.SkipWithError("no adapter");
  models::Key key;
  key.mutable_bytes()[0] = 7;
  const std::map<uint32_t, models::Key> epochs{{1, key}};
  Result<models::Bytes> sealed = [&] {
    const models::BackupManifest m = LargeManifest(photos);
    return usecases::SealManifest(**docs, m, {key, 1});
  }();
  if (!sealed.ok()) return state.SkipWithError("the manifest did not seal");
  for (auto _ : state) {
    const bool reset = bench::StartPeakHere();
    const double before = bench::ResidentMiB();
    double seconds = 0;
    bool read = false;
    seconds = bench::Seconds([&] { read = ReadSealed(*sealed, epochs, **docs, whole, static_cast<size_t>(photos)); });
    if (!read) return state.SkipWithError("the snapshot was not read");
    bench::ReportToParent("start_MiB", before);
    bench::ReportToParent("peak_MiB", bench::PeakResidentMiB());
    bench::ReportToParent("peak_reset", reset ? 1 : 0);
    bench::ReportToParent("sealed_MiB", static_cast<double>(sealed->size()) / (1 << 20));
    bench::ReportToParent("seconds", seconds);
  }
}

void BM_ReadSnapshotPeakMemory(benchmark::State& state) {
  const int photos = static_cast<int>(state.range(0));
  const bool whole = state.range(1) != 0;
  if (bench::InOwnProcess()) return ReadPeakHere(state, photos, whole);
  for (auto _ : state) {
    auto got = bench::RunInOwnProcess("^BM_ReadSnapshotPeakMemory/" + std::to_string(photos) + "/" +
                                      std::to_string(state.range(1)) + "/");
    if (!got || !got->count("peak_MiB")) return state.SkipWithError("the run of its own failed");
    std::map<std::string, double>& f = *got;
    for (const auto& [name, value] : f) state.counters[name] = value;
    const double per_photo = (f["peak_MiB"] - f["start_MiB"]) * 1024.0 / photos;
    state.counters["KiB/photo_above_start"] = per_photo;
    std::printf("  reading a snapshot of %d photos%s: %.2f s, peak %.1f MiB above the %.1f MiB held (sealed %.1f "
                "MiB), %.2f KiB a photo\n",
                photos, whole ? " with its text whole" : "", f["seconds"], f["peak_MiB"] - f["start_MiB"],
                f["start_MiB"], f["sealed_MiB"], per_photo);
  }
}
BENCHMARK(BM_ReadSnapshotPeakMemory)
    ->Args({bench::Sized(100000), 0})
    ->Args({bench::Sized(100000), 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
