#!/usr/bin/env bash
# Builds kxservice (setup included) and runs it as a console program in the ready installation
# folder the build makes (build/run/install), with the discovery engine registered there. Ctrl-C
# stops it.
# Usage: scripts/run.sh [build folder]   (default: build/run)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/run}

"$root/scripts/setup.sh"

export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_TESTS=OFF >/dev/null
cmake --build "$build" --target kxservice VHDiscoveryEngine12 -- -j"$(nproc)"

install="$build/install"
# The platform layer keeps its machine-wide state (registry, services, named objects) in
# /var/lib/kestrix; a user who cannot write there gets a folder inside the installation folder.
state=/var/lib/kestrix
if ! { [ -d "$state" ] && [ -w "$state" ]; } && ! { [ ! -e "$state" ] && [ -w "$(dirname "$state")" ]; }; then
  export KX_PLATFORM_ROOT="$install/platform"
  echo "run: layer root $KX_PLATFORM_ROOT"
fi
cd "$install"
# The discovery engine, registered as a local server in the layer root the service uses.
cp -f "$build/bin/VHDiscoveryEngine12" "$install/"
./VHDiscoveryEngine12 -RegServer
exec ./kxservice debug
