#!/usr/bin/env bash
# Builds every program (setup included) into the installation folder the build makes
# (build/run/install), prepares that installation on its first use with the system's first-run
# defaults (kxConfig setup: a plain-HTTP web server on 127.0.0.1, an administrator "admin" whose
# password is printed once), registers the discovery engine and runs the monitoring service and the
# reporting service together in this console. Ctrl-C stops both. A later run reuses the
# installation as it is.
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

install="$build/install"
# The platform layer keeps its machine-wide state (registry, services, named objects) in
# /var/lib/kestrix; a user who cannot write there gets a folder inside the installation folder.
state=/var/lib/kestrix
if ! { [ -d "$state" ] && [ -w "$state" ]; } && ! { [ ! -e "$state" ] && [ -w "$(dirname "$state")" ]; }; then
  export KX_PLATFORM_ROOT="$install/platform"
  echo "run: layer root $KX_PLATFORM_ROOT"
fi
cd "$install"

# The first run's defaults, written by the configuration tool itself; a prepared folder is left alone.
./kxConfig setup
# The discovery engine, registered as a local server in the layer root the service uses.
./VHDiscoveryEngine12 -RegServer

# Both services in the console; Ctrl-C (or a TERM) asks both to stop and waits until they have.
./kxrptsrv debug &
rpt=$!
./kxservice debug &
svc=$!
stopping=0
stop_both() {
  stopping=1
  kill -TERM "$svc" "$rpt" 2>/dev/null || true
}
trap stop_both INT TERM
url=$(sed -n 's/^URL=//p' kestrix.url 2>/dev/null | tr -d '\r')
echo "run: kxservice (pid $svc) and kxrptsrv (pid $rpt) run in $install"
echo "run: open ${url:-http://127.0.0.1:8080}/ and sign in; logs are in $install/logs; Ctrl-C stops both"
# The first program to end (or Ctrl-C) ends the run; then both are waited for.
while kill -0 "$svc" 2>/dev/null && kill -0 "$rpt" 2>/dev/null; do
  wait -n "$svc" "$rpt" 2>/dev/null || true
done
[ "$stopping" = 1 ] || stop_both
rc=0
wait "$svc" || rc=$?
wait "$rpt" || true
trap - INT TERM
echo "run: stopped"
exit "$rc"
