#!/usr/bin/env bash
# Sets everything up on a Debian 12 machine, builds, and runs the whole test suite.
# The suite runs on a virtual X display; tests that need a session bus start their own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QOV_BUILD_DIR:-$root/build}
"$root/scripts/setup-debian.sh"
"$root/scripts/build.sh"
# Tests must not reach a desktop session the caller may have.
unset DBUS_SESSION_BUS_ADDRESS
exec xvfb-run -a -s "-screen 0 1600x1200x24" \
  ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 300
