#!/usr/bin/env bash
# Runs the file-system benchmarks beside the reference commands on the same
# data and prints the ratios:
#   FileHash of a 1 GiB file vs `openssl dgst -sha256` (target: >= 0.9 of its throughput)
#   IterFiles of 100 000 files vs `find DIR -type f` (target: within 2x of its time)
# Needs a build (scripts/build.sh). Both sides read from a warm page cache.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
BENCH="$BUILD_DIR/bench/fs_bench"
[ -x "$BENCH" ] || { echo "build first: $BENCH missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file="$work/big.bin"
tree="$work/tree"

echo "preparing 1 GiB file and 100 000-file tree in $work"
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$file"
python3 - "$tree" <<'PY'
import os, sys
root = sys.argv[1]
for d in range(100):
    folder = os.path.join(root, str(d // 10), f"album-{d}")
    os.makedirs(folder)
    for f in range(1000):
        open(os.path.join(folder, f"IMG_{f}.jpg"), "w").close()
PY

# Best wall time of N runs of a command, in seconds.
best_of() {
  local n=$1; shift
  local best=""
  for _ in $(seq "$n"); do
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null
    t1=$(date +%s.%N)
    best=$(python3 -c "t=$t1-$t0; b='$best'; print(t if b=='' or t<float(b) else b)")
  done
  echo "$best"
}

openssl dgst -sha256 "$file" >/dev/null  # warm the cache
find "$tree" -type f >/dev/null
openssl_s=$(best_of 5 openssl dgst -sha256 "$file")
find_s=$(best_of 10 find "$tree" -type f)

json="$work/bench.json"
HOLLVANE_BENCH_HASH_FILE="$file" HOLLVANE_BENCH_TREE="$tree" \
  "$BENCH" --benchmark_out="$json" --benchmark_out_format=json --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true

python3 - "$json" "$openssl_s" "$find_s" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
openssl_s, find_s = float(sys.argv[2]), float(sys.argv[3])
# Median of the repetitions, in seconds per iteration.
best = {}
for b in data["benchmarks"]:
    if b.get("aggregate_name") != "median":
        continue
    t = b["real_time"] / {"ms": 1e3, "us": 1e6, "ns": 1e9, "s": 1}[b["time_unit"]]
    best[b["run_name"]] = t
hash_s = next(v for k, v in best.items() if k.startswith("BM_FileHash"))
walk_s = next(v for k, v in best.items() if k.startswith("BM_IterFiles"))
gib = 1.0
print()
print(f"FileHash 1 GiB:   {hash_s:.3f} s ({gib / hash_s:.2f} GiB/s)   openssl dgst: {openssl_s:.3f} s ({gib / openssl_s:.2f} GiB/s)")
print(f"  throughput ratio FileHash/openssl = {openssl_s / hash_s:.2f}   (target >= 0.90)")
print(f"IterFiles 100k:   {walk_s * 1e3:.1f} ms   find -type f: {find_s * 1e3:.1f} ms")
print(f"  time ratio IterFiles/find = {walk_s / find_s:.2f}   (target <= 2.00)")
PY
