#!/usr/bin/env bash
# Builds with ThreadSanitizer and runs what exercises threads against shared state: the lock and
# thread stress programs of tests/base/stress, the MIB database's of tests/clients/stress, then the
# named concurrency tests of the test binaries below (the scan list's, the web server's connections,
# the SmartGroups' readers beside a writer).
# scripts/test.sh runs it in CI, in a tree of its own (TSan cannot share the suite's ASan build);
# only the targets these tests need are built.
# Usage: scripts/tsan_stress.sh [build folder] [mib_base.bxml]   (default: build/tsan, made when missing)
#   KX_TSAN_FILTER      the discovery tests to run (a gtest filter; "-" skips them), default below
#   KX_TSAN_WEB_FILTER  the web server tests to run (a gtest filter; "-" skips them), default below
#   KX_TSAN_CONFIG_FILTER  the configuration store's tests to run (a gtest filter; "-" skips them), default below
#   KX_TSAN_JOBS    build jobs (default 4)
# Exits non-zero on the first ThreadSanitizer report or failing test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$root/build/tsan}" && cd "${1:-$root/build/tsan}" && pwd)
jobs=${KX_TSAN_JOBS:-4}
db=${2:-$out/mib_base.bxml}
# Each entry: a test binary's target and the gtest filter of its concurrency tests.
gtests=(
  "test_discovery ${KX_TSAN_FILTER:-NetscanList.TheRecomputationRunsWhileScansAddEntries}"
  "test_web ${KX_TSAN_WEB_FILTER:-HostileClients.KeptAliveClientsBesideSlowLargePostsAreAllAnswered:HostileClients.StalledDownloadsOfALargeFileHoldNeitherMemoryNorThreads:HostileClients.ARefusedBodyStillBeingSentIsAnsweredNotReset}"
  "test_config ${KX_TSAN_CONFIG_FILTER:-SmartGroups.ConcurrentReadersShareOneRecord:SmartGroups.ReadersAskingForTheSameVersionAtOnceShareOneWorkingOut:SmartGroups.ReadersAWriterAndStateChangesSideBySide}"
)
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=1
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_SANITIZE=OFF -DKX_TESTS=ON \
  -DKX_BENCH=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_C_FLAGS="-fsanitize=thread" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" >/dev/null
targets=(kx_base kx_platform kx_clients)
for entry in "${gtests[@]}"; do
  read -r target filter <<<"$entry"
  [[ $filter != - ]] && targets+=("$target")
done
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
[ -f "$db" ] || /usr/bin/python3 "$root/scripts/build_mibdb.py" "$db"
g++ -std=c++20 -fsanitize=thread -O1 -g -Wall -Wextra -I"$root" -pthread -o "$out/mibdb_stress" \
  "$root/tests/clients/stress/mibdb_stress.cpp" "$out/clients/libkx_clients.a" "${libs[@]}" \
  $(pkg-config --libs spdlog fmt libcurl 2>/dev/null) -lssl -lcrypto -lz
echo "== mibdb_stress"
"$out/mibdb_stress" "$db"
for entry in "${gtests[@]}"; do
  read -r target filter <<<"$entry"
  [[ $filter != - ]] || continue
  binary=$(find "$out/tests" -type f -name "$target" -perm -u+x | head -n 1)
  echo "== $target --gtest_filter=$filter"
  (cd "$out" && "$binary" --gtest_filter="$filter") | tee "$out/last_gtest.log"
  # A filter that names no test passes silently: that is a failure here.
  if ! grep -q '^\[  PASSED  \] [1-9]' "$out/last_gtest.log"; then
    echo "no test of $target matched $filter" >&2
    exit 1
  fi
done
