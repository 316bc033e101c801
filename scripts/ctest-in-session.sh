#!/usr/bin/env bash
# Runs inside dbus-run-session: starts a throwaway keyring, then CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
export HOLLVANE_TEST_KEYRING_HOME=$(mktemp -d)
trap 'rm -rf "$HOLLVANE_TEST_KEYRING_HOME"' EXIT
# gnome-keyring keeps its keyrings under XDG_DATA_HOME and its control socket
# under XDG_RUNTIME_DIR; both go into the throwaway folder. It creates and
# unlocks the login keyring only when given a non-empty password, so the new
# keyring gets a random one that nothing else knows.
mkdir -m 0700 "$HOLLVANE_TEST_KEYRING_HOME/data" "$HOLLVANE_TEST_KEYRING_HOME/run"
head -c 24 /dev/urandom | base64 | tr -d '\n' |
  XDG_DATA_HOME=$HOLLVANE_TEST_KEYRING_HOME/data XDG_RUNTIME_DIR=$HOLLVANE_TEST_KEYRING_HOME/run \
  gnome-keyring-daemon --unlock --components=secrets >/dev/null
# The daemon forks; wait until the Secret Service answers on the bus.
ready=false
for _ in $(seq 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
    ready=true
    break
  fi
  sleep 0.1
done
if [ "$ready" != true ]; then
  echo "ctest-in-session: gnome-keyring did not start a Secret Service" >&2
  exit 1
fi
cd "$BUILD_DIR"
ctest --output-on-failure -j"$(nproc)" "$@"
