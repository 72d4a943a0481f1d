#!/usr/bin/env bash
# Builds the clients library with ThreadSanitizer and runs the MIB database stress program of
# tests/clients/stress against the build's database file. Not part of CI (TSan cannot be combined
# with the suite's ASan build).
# Usage: scripts/tsan_mibdb.sh [build folder] [mib_base.bxml]   (default: build/tsan, build/h's file)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/tsan}
db=${2:-$root/build/h/install/internal/mib_base.bxml}
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_C_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$out" --target kx_clients -- -j2
[ -f "$db" ] || /usr/bin/python3 "$root/scripts/build_mibdb.py" "$db"
g++ -std=c++20 -fsanitize=thread -O1 -g -Wall -Wextra -I"$root" -pthread -o "$out/mibdb_stress" \
  "$root/tests/clients/stress/mibdb_stress.cpp" "$out/clients/libkx_clients.a" "$out/base/libkx_base.a" \
  "$out/platform/libkx_platform.a" $(pkg-config --libs spdlog fmt libcurl 2>/dev/null) -lssl -lcrypto -lz
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" "$out/mibdb_stress" "$db"
