#!/usr/bin/env bash
# Builds and runs the lock stress programs under ThreadSanitizer. Not part of CI (TSan cannot be
# combined with the ASan build of the suite). Usage: scripts/tsan_stress.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/tsan}
mkdir -p "$out"
flags=(-std=c++20 -fsanitize=thread -O1 -g -Wall -Wextra -I"$root" -pthread)
for src in "$root"/tests/base/stress/*_stress.cpp; do
  name=$(basename "$src" .cpp)
  g++ "${flags[@]}" -o "$out/$name" "$src" "$root"/base/swmrg.cpp "$root"/platform/errors.cpp "$root"/platform/waitable.cpp
  echo "== $name"
  TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" "$out/$name"
done
