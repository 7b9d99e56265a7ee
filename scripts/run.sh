#!/usr/bin/env bash
# Sets everything up on a Debian 12 machine, builds, and starts QOV Connect.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-debian.sh"
"$root/scripts/build.sh"
exec "${QOV_BUILD_DIR:-$root/build}/src/qov-connect" "$@"
