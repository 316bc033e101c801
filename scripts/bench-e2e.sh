#!/usr/bin/env bash
# Runs the encryption benchmarks interleaved with `openssl speed -evp
# aes-256-gcm -bytes 16384`, repeated, and prints the medians:
#   1 GiB stream encrypt/decrypt throughput as a share of OpenSSL's (target >= 0.8)
#   peak resident memory growth of a stream (bounded by the chunk buffer)
#   one Argon2id password derivation: time and peak memory
#   two derivations asked at once: their overlap (0 ms: run one after the other)
# Needs a build (scripts/build.sh). Set REPS for more repetitions (default 5).
# Both sides run pinned to one processor (BENCH_CPU, default 1), so that the
# ratios do not move with the scheduler and whatever else runs.
set -euo pipefail
if [ -z "${BENCH_PINNED:-}" ]; then
  exec env BENCH_PINNED=1 taskset -c "${BENCH_CPU:-1}" "$0" "$@"
fi
cd "$(dirname "$0")/.."
BENCH="${BUILD_DIR:-build}/bench/e2e_bench"
[ -x "$BENCH" ] || { echo "build first: $BENCH missing" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$BENCH" --benchmark_repetitions="${REPS:-5}" --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_format=json >"$out"
python3 - "$out" <<'PY'
import json, sys
rows = {b["run_name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
ssl = rows["OpensslSpeed"]["bytes_per_second"]
print(f"openssl speed aes-256-gcm 16 KiB: {ssl / 1e9:.2f} GB/s (median)")
for name in ("StreamEncrypt", "StreamDecrypt"):
    r = rows[name]
    print(f"{name}: {r['bytes_per_second'] / 1e9:.2f} GB/s = {r['bytes_per_second'] / ssl:.2f} of openssl, "
          f"peak RSS growth {r['peak_rss_growth_KiB']:.0f} KiB")
p = rows["PasswordStretch"]
print(f"PasswordStretch: {p['real_time']:.0f} ms, peak RSS growth {p['peak_rss_growth_KiB'] / 1024:.0f} MiB")
t = rows["TwoStretchesAtOnce"]
print(f"TwoStretchesAtOnce: {t['real_time']:.0f} ms wall, overlap {t['overlap_ms']:.1f} ms")
PY
