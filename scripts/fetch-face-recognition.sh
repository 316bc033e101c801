#!/usr/bin/env bash
# Fetches the face recognition model into third_party/sface (not committed)
# from the places its publisher keeps it, first to last, and keeps the first
# copy whose SHA-256 is the one SHA256SUMS there pins: the digest, not the
# host, is what is trusted. A source that gives anything else (a Git LFS
# pointer, a web page, a refusal, no answer) is told in one line and the next
# one is tried. It never fails the set-up: without the file the program runs,
# only without faces.
#
# Once the file is there it is also placed beside the program of every build
# folder of this tree (build*/models/) that pins it, so that a program built
# before the file came searches faces from its next start, without a rebuild.
#
# HOLLVANE_FACE_RECOGNITION_SOURCES (addresses separated by spaces) replaces
# the list of sources, for the script's tests.
set -uo pipefail
cd "$(dirname "$0")/.."
name=face_recognition_sface_2021dec_int8.onnx
dir=third_party/sface
file=$dir/$name
part=$file.part
sources=(
  "https://huggingface.co/opencv/face_recognition_sface/resolve/main/$name"
  "https://media.githubusercontent.com/media/opencv/opencv_zoo/main/models/face_recognition_sface/$name"
  "https://github.com/opencv/opencv_zoo/raw/main/models/face_recognition_sface/$name"
)
if [ -n "${HOLLVANE_FACE_RECOGNITION_SOURCES:-}" ]; then
  read -r -a sources <<<"$HOLLVANE_FACE_RECOGNITION_SOURCES"
fi

# "a, b or c"
either() {
  local out=$1
  shift
  while [ $# -gt 1 ]; do
    out+=", $1"
    shift
  done
  [ $# -eq 1 ] && out+=" or $1"
  printf '%s' "$out"
}
by_hand="faces stay off until $file is there: run 'bash scripts/setup.sh' again once online, or download it from $(either "${sources[@]}") into $dir, check it with 'sha256sum -c SHA256SUMS' there and run 'bash scripts/setup.sh' again (README.md, \"Face detection files\")"

want=$(awk -v n="$name" '$2 == n || $2 == "*" n { print $1 }' "$dir/SHA256SUMS" 2>/dev/null)
if [ -z "$want" ]; then
  echo "face recognition model: no pinned digest in $dir/SHA256SUMS; $by_hand"
  exit 0
fi
digest() { sha256sum "$1" 2>/dev/null | cut -d' ' -f1; }

# What a host said, as one short line of plain text: a remote answer never
# reaches the terminal with its control characters.
excerpt() {
  head -c 4096 "$1" 2>/dev/null | tr '\r\n\t' '   ' | LC_ALL=C tr -cd '[:print:]' | sed 's/  */ /g; s/^ //; s/ $//' |
    cut -c1-80
}

# What a status says, in the words of RFC 9110.
status_words() {
  case $1 in
    401) echo " (unauthorized)" ;;
    403) echo " (forbidden)" ;;
    404) echo " (not found)" ;;
    410) echo " (gone)" ;;
    429) echo " (too many requests)" ;;
    5??) echo " (server error)" ;;
  esac
}

# What the answer in $part is: "lfs" (a Git LFS pointer), "page" (HTML),
# "text" (a short plain message) or "data".
kind() {
  local head
  head=$(head -c 512 "$part" 2>/dev/null | tr -d '\0' | tr '[:upper:]' '[:lower:]')
  head=${head#"${head%%[![:space:]]*}"}
  if [[ $head == "version https://git-lfs"* ]]; then
    echo lfs
  elif [[ $head == "<!doctype html"* || $head == "<html"* ]]; then
    echo page
  elif [ -s "$part" ] && [ "$(stat -c %s "$part")" -le 65536 ] &&
       [ "$(LC_ALL=C tr -d '[:print:][:space:]' <"$part" | wc -c)" -eq 0 ]; then
    echo text
  else
    echo data
  fi
}

# What the body of a refusal adds: its message, or that it was a web page.
body_words() {
  case $(kind) in
    page) echo ", a web page" ;;
    text | lfs) echo ": \"$(excerpt "$part")\"" ;;
  esac
}

# What an answer of status 200 that is not the pinned file was.
what_it_was() {
  case $(kind) in
    lfs) echo "a Git LFS pointer, not the file" ;;
    page) echo "a web page, not the file" ;;
    text) echo "a message, not the file: \"$(excerpt "$part")\"" ;;
    *) echo "$(stat -c %s "$part") bytes with SHA-256 $(digest "$part"), pinned $want: refused" ;;
  esac
}

# Fetches `url` into $part. True when it is the pinned file; otherwise
# $said tells what the source gave.
fetch() {
  local url=$1 out rc
  rm -f "$part"
  # A short connect timeout: a machine without the network learns so at
  # once. Redirects (to the hosts' content servers) stay on https.
  out=$(curl --silent --show-error --location --proto-redir =https --max-redirs 10 --connect-timeout 5 \
          --max-time 900 --output "$part" --write-out '\n%{http_code}' "$url" 2>&1)
  rc=$?
  local code=${out##*$'\n'} why=${out%$'\n'*}
  why=$(printf '%s\n' "$why" | grep -v '^$' | tail -n 1 | sed 's/^curl: ([0-9]*) //')
  if [ $rc -eq 1 ] && [[ $code == 3?? ]]; then
    said="redirected away from https, not followed"
  elif [ $rc -ne 0 ]; then
    said="no answer (${why:-curl failed with status $rc})"
  elif [ "$code" != 200 ]; then
    said="HTTP $code$(status_words "$code")$(body_words)"
  elif [ "$(digest "$part")" = "$want" ]; then
    return 0
  else
    said=$(what_it_was)
  fi
  rm -f "$part"
  return 1
}

# Places the file beside the program of every build folder that pins it; a
# copy already there is left as it is.
place() {
  local cache build pinned
  for cache in build*/CMakeCache.txt; do
    [ -f "$cache" ] || continue
    build=${cache%/CMakeCache.txt}
    pinned=$(sed -n 's/^HOLLVANE_FACE_RECOGNITION_MODEL_SHA256:[A-Z]*=//p' "$cache")
    # A build that pins another file, or none, would never use this one.
    [ "$pinned" = "$want" ] || continue
    [ "$(digest "$build/models/$name")" = "$want" ] && continue
    if mkdir -p "$build/models" && cp "$file" "$build/models/$name.part" &&
       mv -f "$build/models/$name.part" "$build/models/$name"; then
      cp -f "$dir/LICENSE" "$build/models/LICENSE-sface-Apache-2.0.txt" 2>/dev/null
      echo "face recognition model: placed beside the program in $build, which searches faces from its next start"
    else
      rm -f "$build/models/$name.part"
      echo "face recognition model: cannot write $build/models; build again to place it there"
    fi
  done
}

if [ -f "$file" ] && [ "$(digest "$file")" = "$want" ]; then
  echo "face recognition model: $file is in place"
  place
  exit 0
fi

for url in "${sources[@]}"; do
  said=""
  if fetch "$url"; then
    if ! mv -f "$part" "$file"; then
      rm -f "$part"
      echo "face recognition model not kept (cannot write $file); $by_hand"
      exit 0
    fi
    echo "face recognition model: fetched from $url into $file, SHA-256 checked"
    place
    exit 0
  fi
  echo "face recognition model not fetched from $url: $said"
done
echo "face recognition model: $by_hand"
