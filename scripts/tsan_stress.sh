#!/usr/bin/env bash
# Builds with ThreadSanitizer and runs what exercises threads against shared state: the lock and
# thread stress programs of tests/base/stress, then the named concurrency tests of the discovery
# and web test binaries. Not part of CI (TSan cannot be combined with the suite's ASan build).
# Usage: scripts/tsan_stress.sh [build folder]   (default: build/tsan)
#   KX_TSAN_FILTER      the discovery tests to run (a gtest filter; "-" skips them), default below
#   KX_TSAN_WEB_FILTER  the web server tests to run (a gtest filter; "-" skips them), default below
#   KX_TSAN_JOBS    build jobs (default 4)
# Exits non-zero on the first ThreadSanitizer report or failing test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/tsan}
jobs=${KX_TSAN_JOBS:-4}
filter=${KX_TSAN_FILTER:-NetscanList.TheRecomputationRunsWhileScansAddEntries}
web_filter=${KX_TSAN_WEB_FILTER:-HostileClients.KeptAliveClientsBesideSlowLargePostsAreAllAnswered}
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_SANITIZE=OFF -DKX_TESTS=ON \
  -DKX_BENCH=OFF -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_C_FLAGS="-fsanitize=thread" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
targets=(kx_base kx_platform)
[[ $filter != - ]] && targets+=(test_discovery)
[[ $web_filter != - ]] && targets+=(test_web)
cmake --build "$out" --target "${targets[@]}" -- -j"$jobs"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
libs=("$out/base/libkx_base.a" "$out/platform/libkx_platform.a")
for src in "$root"/tests/base/stress/*_stress.cpp; do
  name=$(basename "$src" .cpp)
  g++ -std=c++20 -fsanitize=thread -O1 -g -Wall -Wextra -I"$root" -pthread -o "$out/$name" "$src" "${libs[@]}" \
    $(pkg-config --libs spdlog fmt 2>/dev/null) -lcrypto -lz
  echo "== $name"
  "$out/$name"
done
if [[ $filter != - ]]; then
  echo "== test_discovery --gtest_filter=$filter"
  "$out/tests/discovery/test_discovery" --gtest_filter="$filter"
fi
if [[ $web_filter != - ]]; then
  echo "== test_web --gtest_filter=$web_filter"
  "$out/tests/web/test_web" --gtest_filter="$web_filter"
fi
