#!/usr/bin/env bash
# Sets the machine up, builds, and runs the whole test suite through CTest
# inside a private D-Bus session with its own gnome-keyring (the Secret
# Service the keyring tests talk to).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
exec dbus-run-session -- bash scripts/ctest-in-session.sh
