#!/usr/bin/env bash
# Sets the machine up, builds, and runs the whole test suite through CTest
# inside a private D-Bus session with its own gnome-keyring (the Secret
# Service the keyring tests talk to).
#
# The suite builds into its own folder (build-ci/, or $BUILD_DIR) without
# the benchmarks: on a small machine the compile is most of CI's time.
# Debug information is kept to line tables and routine entries (-g1): the
# diagnostics tests resolve the program's own stack frames from those, and
# full debug information would cost about half as much compile time again.
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR=${BUILD_DIR:-build-ci}
bash scripts/setup.sh
bash scripts/build.sh -DHOLLVANE_BUILD_BENCH=OFF \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
exec dbus-run-session -- bash scripts/ctest-in-session.sh
