#!/usr/bin/env bash
# Builds the EXIF walk's libFuzzer target with clang (ASan + UBSan) and runs
# it; extra arguments go to libFuzzer (default: 60 seconds). Not part of CI.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang++ >/dev/null || { echo "clang++ not found; the fuzz target needs clang" >&2; exit 1; }
out=${BUILD_DIR:-build}/fuzz
mkdir -p "$out/corpus"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I. \
  core/data/adapters/imaging/exif_orientation_fuzz.cpp core/data/adapters/imaging/exif_orientation.cpp \
  -o "$out/exif_orientation_fuzz"
if [ $# -eq 0 ]; then set -- -max_total_time=60; fi
exec "$out/exif_orientation_fuzz" "$@" "$out/corpus"
