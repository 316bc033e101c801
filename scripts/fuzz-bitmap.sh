#!/usr/bin/env bash
# Builds the BMP and ICO header readers' libFuzzer target with clang (ASan +
# UBSan) and runs it on a corpus seeded with small real files; extra
# arguments go to libFuzzer (default: 60 seconds). Not part of CI.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang++ >/dev/null || { echo "clang++ not found; the fuzz target needs clang" >&2; exit 1; }
out=${BUILD_DIR:-build}/fuzz
mkdir -p "$out/bitmap-corpus"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I. \
  core/data/adapters/imaging/bitmap_header_fuzz.cpp core/data/adapters/imaging/bitmap_header.cpp \
  -o "$out/bitmap_header_fuzz"
# Seeds: a bitmap and an icon, so the fuzzer starts inside both formats.
if command -v convert >/dev/null && [ -z "$(ls -A "$out/bitmap-corpus")" ]; then
  convert -size 5x3 gradient: "$out/bitmap-corpus/seed.bmp"
  convert -size 16x16 gradient: "$out/bitmap-corpus/seed.ico"
fi
if [ $# -eq 0 ]; then set -- -max_total_time=60; fi
exec "$out/bitmap_header_fuzz" "$@" "$out/bitmap-corpus"
