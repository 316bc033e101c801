#!/usr/bin/env bash
# Fetches the face recognition model into third_party/sface (not committed)
# and keeps it only when its SHA-256 is the one SHA256SUMS there pins. Says
# in one line what became of it and never fails the set-up: without the
# file the program runs, only without faces.
#
# HOLLVANE_FACE_RECOGNITION_URL and HOLLVANE_FACE_RECOGNITION_DIR (a folder
# holding its own SHA256SUMS) point it elsewhere, for its tests.
set -uo pipefail
cd "$(dirname "$0")/.."
name=face_recognition_sface_2021dec_int8.onnx
url=${HOLLVANE_FACE_RECOGNITION_URL:-https://github.com/opencv/opencv_zoo/raw/main/models/face_recognition_sface/$name}
dir=${HOLLVANE_FACE_RECOGNITION_DIR:-third_party/sface}
file=$dir/$name
part=$file.part
by_hand="faces stay off until $file is there: download $url into $dir and check it with 'sha256sum -c SHA256SUMS' there (README.md, \"Face detection files\")"

want=$(awk -v n="$name" '$2 == n || $2 == "*" n { print $1 }' "$dir/SHA256SUMS" 2>/dev/null)
if [ -z "$want" ]; then
  echo "face recognition model: no pinned digest in $dir/SHA256SUMS; $by_hand"
  exit 0
fi
digest() { sha256sum "$1" 2>/dev/null | cut -d' ' -f1; }
if [ -f "$file" ] && [ "$(digest "$file")" = "$want" ]; then
  echo "face recognition model: $file is in place"
  exit 0
fi

rm -f "$part"
# A short connect timeout: a machine without the network learns so at once.
# Redirects (the zoo's large-file storage) stay on https.
if ! why=$(curl --fail --silent --show-error --location --proto-redir =https --connect-timeout 5 \
             --max-time 900 --output "$part" "$url" 2>&1); then
  rm -f "$part"
  why=$(printf '%s\n' "$why" | tail -n 1 | sed 's/^curl: ([0-9]*) //')
  echo "face recognition model not fetched ($why); $by_hand"
  exit 0
fi
got=$(digest "$part")
if [ "$got" != "$want" ]; then
  rm -f "$part"
  echo "face recognition model refused: $url has SHA-256 $got, pinned $want; $by_hand"
  exit 0
fi
if ! mv -f "$part" "$file"; then
  rm -f "$part"
  echo "face recognition model not kept (cannot write $file); $by_hand"
  exit 0
fi
echo "face recognition model: fetched into $file, SHA-256 checked"
