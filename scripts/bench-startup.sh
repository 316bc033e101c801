#!/usr/bin/env bash
# Runs the program's start-up and scan benchmarks (bench/startup_process_bench
# and bench/album_scan_bench) under a private X server and prints the
# medians, each figure beside its reference:
#   launch to first frame, empty and 20 000 photos, beside a bare GLFW window (target <= 2x)
#   peak resident memory 4 s after that frame (target <= 120 MiB empty, also with albums named in
#   other scripts on the start screen, <= 0.5 KiB per photo above it)
#   no-change rescan per photo at 20 000 and 100 000, beside `find | wc -l` (target <= 8 us, flat)
#   first scan of 2 000 photos: processor time beside openssl dgst -sha256 + vipsheader (target <= 1.4x)
#   the share of that scan's processor samples spent drawing, when perf can record (target <= 10 %)
# The programs timed run on one processor (BENCH_CPU, default 1); the
# benchmark that watches them runs on another (WATCH_CPU, default 0).
# Needs a build with -DHOLLVANE_BUILD_BENCH=ON (scripts/build.sh). Set REPS
# for more repetitions (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-build}
for b in startup_process_bench album_scan_bench; do
  [ -x "$BUILD/bench/$b" ] || { echo "build first: $BUILD/bench/$b missing" >&2; exit 1; }
done
out=$(mktemp)
trap 'rm -f "$out" "$out.scan"' EXIT
HOLLVANE_BENCH_CPU=${BENCH_CPU:-1} xvfb-run -a -s "-screen 0 1920x1080x24" \
  taskset -c "${WATCH_CPU:-0}" "$BUILD/bench/startup_process_bench" \
  --benchmark_repetitions="${REPS:-5}" --benchmark_report_aggregates_only=true --benchmark_format=json >"$out"
HOLLVANE_BENCH_RUNS=${REPS:-5} taskset -c "${BENCH_CPU:-1}" "$BUILD/bench/album_scan_bench" \
  --benchmark_filter=UnchangedRescan --benchmark_format=json >"$out.scan"
python3 - "$out" "$out.scan" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
# Medians; a single repetition reports its run as it is.
rows = {b["run_name"]: b for b in runs if b.get("aggregate_name") == "median"}
# A benchmark run once has no median: its run is taken as it is.
for b in runs:
    rows.setdefault(b["run_name"], b)
def row(prefix):
    return next(v for k, v in rows.items() if k.startswith(prefix))
peak = {}
for n in (0, 20000):
    r = row(f"BM_FirstFrame/photos:{n}/names:0/")
    peak[n] = r["peak_MiB"]
    print(f"first frame, {n} photos: {r['program_s']:.3f} s beside a bare GLFW window {r['reference_s']:.3f} s "
          f"= {r['over_reference']:.2f}x; peak memory {r['peak_MiB']:.0f} MiB")
print(f"memory per photo above the empty library: {(peak[20000] - peak[0]) * 1024 / 20000:.2f} KiB")
r = row("BM_FirstFrame/photos:0/names:1/")
print(f"first frame, albums named in other scripts: {r['program_s']:.3f} s beside {r['reference_s']:.3f} s "
      f"= {r['over_reference']:.2f}x; peak memory {r['peak_MiB']:.0f} MiB")
for n in (20000, 100000):
    for searched, how in ((0, "none searched for faces"), (1, "all searched for faces")):
        r = row(f"BM_NoChangeRescan/photos:{n}/searched:{searched}/")
        print(f"no-change rescan, {n} photos, {how}: +{r['library_s'] - r['empty_s']:.3f} s over the empty library "
              f"= {r['us_per_photo']:.1f} us per photo; find | wc -l {r['find_s']:.3f} s")
r = row("BM_FirstScan/2000/")
print(f"first scan, 2000 photos: {r['program_cpu_s']:.2f} s CPU ({r['program_wall_s']:.2f} s wall) beside "
      f"openssl dgst -sha256 + vipsheader {r['reference_cpu_s']:.2f} s CPU = {r['over_reference']:.2f}x")
r = row("BM_FirstScanDrawing/2000/")
if "drawing_pct" in r:
    print(f"drawing in that scan: {r['drawing_pct']:.1f} % of {r['samples']:.0f} processor samples "
          f"(creating the window: {r['window_creation_pct']:.1f} %)")
else:
    print(f"drawing in that scan: not measured ({r.get('error_message', 'no perf')})")
for b in json.load(open(sys.argv[2]))["benchmarks"]:
    print(f"in-process rescan {b['run_name'].split('/', 1)[1].split('/iterations')[0]}: {b['us_per_photo']:.1f} us per photo, "
          f"{b['rescan_over_find']:.2f}x find, files read {b['files_read']:.0f}")
PY
