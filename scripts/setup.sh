#!/usr/bin/env bash
# Installs everything hollvane needs to build, run and test on Debian 12.
# Safe to run again: apt-get and npm skip what is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3 libssl-dev openssl libsodium-dev libargon2-dev
  libcurl4-openssl-dev libcpp-httplib-dev nlohmann-json3-dev
  libutf8proc-dev zlib1g-dev libsecret-1-dev libglib2.0-dev
  libvips-dev libvips-tools libmagickcore-6.q16-dev clang
  libimgui-dev libglfw3-dev libgl-dev libgl1-mesa-dri libfribidi-dev libharfbuzz-dev
  fonts-manrope fonts-noto-core fonts-noto-cjk fonts-symbola
  gnome-keyring dbus dbus-x11 libsecret-tools
  xvfb xauth x11-utils x11-apps imagemagick xdotool xclip
  python3-onnx python3-numpy
  python3-cryptography python3-argon2 python3-mnemonic
  libdw-dev curl
)
# Node.js and npm may come with the machine rather than from Debian.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Packages that Debian does not carry come from npm, pinned, into third_party/npm.
if [ -f scripts/npm-packages.sh ]; then
  bash scripts/npm-packages.sh
fi

# The face recognition model is published by OpenCV, not kept in the
# repository: it is fetched (and checked against its pinned digest), and
# placed beside the program of every build folder that pins it, so a
# program built earlier searches faces from its next start. The test
# command passes HOLLVANE_FETCH_MODELS=0: no test needs the file, and tests
# never reach the network.
if [ "${HOLLVANE_FETCH_MODELS:-1}" != 0 ]; then
  bash scripts/fetch-face-recognition.sh
else
  echo "face recognition model: not fetched (HOLLVANE_FETCH_MODELS=0)"
fi
