#!/usr/bin/env bash
# Runs inside dbus-run-session: starts a throwaway keyring, then CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
export HOLLVANE_TEST_KEYRING_HOME=$(mktemp -d)
# gnome-keyring keeps its files under XDG_DATA_HOME; an empty password unlocks
# the new login keyring.
export XDG_DATA_HOME=$HOLLVANE_TEST_KEYRING_HOME
echo -n "" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
trap 'rm -rf "$HOLLVANE_TEST_KEYRING_HOME"' EXIT
cd "$BUILD_DIR"
ctest --output-on-failure -j"$(nproc)" "$@"
