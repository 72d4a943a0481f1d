#!/usr/bin/env bash
# Builds the base library with ThreadSanitizer and runs the lock and thread stress programs of
# tests/base/stress. Not part of CI (TSan cannot be combined with the suite's ASan build).
# Usage: scripts/tsan_stress.sh [build folder]   (default: build/tsan)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/tsan}
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_C_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$out" --target kx_base kx_platform -- -j4
libs=("$out/base/libkx_base.a" "$out/platform/libkx_platform.a")
for src in "$root"/tests/base/stress/*_stress.cpp; do
  name=$(basename "$src" .cpp)
  g++ -std=c++20 -fsanitize=thread -O1 -g -Wall -Wextra -I"$root" -pthread -o "$out/$name" "$src" "${libs[@]}" \
    $(pkg-config --libs spdlog fmt 2>/dev/null) -lcrypto -lz
  echo "== $name"
  TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" "$out/$name"
done
