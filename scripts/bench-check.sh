#!/usr/bin/env bash
# Builds every benchmark and runs each once, in quick mode (sizes a
# hundredth of the real ones, see bench/bench_size.h), under a private X
# server, to see that every one still runs to its end and reports no error.
# The figures of this run mean nothing; the measuring scripts are
# bench-startup.sh, bench-e2e.sh, bench-fs.sh and the benchmarks themselves.
# Not part of CI. Needs a build configured with -DHOLLVANE_BUILD_BENCH=ON in
# build/ (or $BUILD_DIR). Set BENCH_TIMEOUT (seconds, default 900) to
# change how long one executable may run.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD_DIR:-build}
ninja -C "$BUILD" $(cd bench && ls *_bench.cpp | sed 's/\.cpp$//') minimal_glfw_window || exit 1
logs=$(mktemp -d)
failed=()
for src in bench/*_bench.cpp; do
  name=$(basename "$src" .cpp)
  start=$(date +%s)
  HOLLVANE_BENCH_QUICK=1 HOLLVANE_BENCH_RUNS=1 timeout "${BENCH_TIMEOUT:-900}" \
    xvfb-run -a -s "-screen 0 1920x1080x24" "$BUILD/bench/$name" --benchmark_min_time=0 \
    >"$logs/$name.log" 2>&1
  status=$?
  seconds=$(( $(date +%s) - start ))
  # A benchmark that skips itself with an error still exits with 0.
  if [ $status -ne 0 ] || grep -q "ERROR OCCURRED" "$logs/$name.log"; then
    failed+=("$name")
    echo "FAIL $name (exit $status, ${seconds} s): $logs/$name.log"
    grep "ERROR OCCURRED" "$logs/$name.log" | head -n 5
  else
    echo "ok   $name (${seconds} s)"
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "${#failed[@]} benchmark executable(s) failed: ${failed[*]}"
  exit 1
fi
rm -rf "$logs"
echo "every benchmark ran"
