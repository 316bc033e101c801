#!/usr/bin/env bash
# Sets the machine up, builds, and runs the whole test suite through CTest
# inside a private D-Bus session with its own gnome-keyring (the Secret
# Service the keyring tests talk to).
#
# The suite builds into its own folder (build-ci/, or $BUILD_DIR) without
# the benchmarks: on a small machine the compile is most of CI's time.
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR=${BUILD_DIR:-build-ci}
HOLLVANE_FETCH_MODELS=0 bash scripts/setup.sh
bash scripts/build.sh -DHOLLVANE_BUILD_BENCH=OFF
exec dbus-run-session -- bash scripts/ctest-in-session.sh
