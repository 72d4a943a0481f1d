#!/usr/bin/env bash
# Builds every program (setup included) into the installation folder the build makes
# (build/run/install), prepares that installation on its first use with the system's first-run
# defaults (kxConfig setup: a plain-HTTP web server on 127.0.0.1, an administrator "admin" whose
# password is printed once), registers the discovery engine and runs the monitoring service and the
# reporting service together in this console (scripts/run_console.sh). Ctrl-C stops both. A later
# run reuses the installation as it is.
#
# Usage: scripts/run.sh [build folder]   (default: build/run)
#   KX_WEB_PORT=8081        the web server's port on the first run (default 8080)
#   KX_ADMIN_PASSWORD=...   the administrator's password on the first run (default: a random one)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/run}

"$root/scripts/setup.sh"

export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_TESTS=OFF >/dev/null
cmake --build "$build" -- -j"$(nproc)"

exec "$root/scripts/run_console.sh" "$build/install"
