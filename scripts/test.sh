#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs the tests.
# Usage: scripts/test.sh [build folder]   (default: build/ci)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/ci}

"$root/scripts/setup.sh"

# A fresh clone elsewhere reuses the compiler cache of earlier builds.
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-10G}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKX_SANITIZE=ON -DKX_WERROR=ON -DKX_BENCH=ON \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" >/dev/null
cmake --build "$build" -- -j"$(nproc)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Net-SNMP's library keeps its state (cert_indexes and the like) in /var/lib/snmp unless told
# otherwise: every program the run starts keeps it in the build folder.
export SNMP_PERSISTENT_DIR="$build/snmp-state"
mkdir -p "$SNMP_PERSISTENT_DIR"

# What the machine's system folders hold before anything runs: the suite must leave them so.
snapshot="$build/system.before"
"$root/scripts/system_snapshot.sh" >"$snapshot"

# The benchmarks still build and run: each once over a small size (no figures are kept). Before the
# suite, so that the suite's summary closes the output.
# A benchmark that fails is named and counted as one more failed test; the suite still runs.
export KX_BENCH_SHORT=1
extra_failures=0
bench_failed() {
  echo "$1 failed ($2); its error output is above"
  extra_failures=$((extra_failures + 1))
}
for bench in "$build"/tests/*/bench_*; do
  [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  brc=0
  (cd "$build" && timeout 600 "$bench" --benchmark_min_time=0.01 >/dev/null) || brc=$?
  [ "$brc" -eq 0 ] || bench_failed "$(basename "$bench")" "exit code $brc"
done
echo "== report_render_bench.py"
brc=0
timeout 600 /usr/bin/python3 "$root/tests/reporting/bench/report_render_bench.py" --program "$build/bin/kxrptsrv" \
  --monitors 3 --step 3600 --runs 1 --jobs 1 >/dev/null || brc=$?
[ "$brc" -eq 0 ] || bench_failed report_render_bench.py "exit code $brc"

# The thread tests under ThreadSanitizer, in a tree of their own (it cannot share the ASan build).
# A race they find fails the run as one more failed test.
echo "== scripts/tsan_stress.sh"
if ! KX_TSAN_JOBS="$(nproc)" "$root/scripts/tsan_stress.sh" "$build-tsan" "$build/install/internal/mib_base.bxml" >"$build/tsan.log" 2>&1; then
  tail -n 60 "$build/tsan.log"
  echo "ThreadSanitizer run failed (whole output: $build/tsan.log)"
  extra_failures=$((extra_failures + 1))
fi

# The suite runs all at once on a loaded machine; a test that failed there runs once more alone,
# so a fault shows twice while a load-sensitive test is named in the first run's output.
log="$build/ctest.log"
rc=0
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600 2>&1 | tee "$log" || rc=$?
if [ "$rc" -ne 0 ]; then
  rc=0
  ctest --test-dir "$build" --output-on-failure --rerun-failed -j1 --timeout 600 2>&1 | tee -a "$log" || rc=$?
fi

"$root/scripts/system_snapshot.sh" >"$build/system.after"
if ! diff "$snapshot" "$build/system.after" >"$build/system.diff"; then
  echo "The tests changed the machine's system folders (< before, > after):"
  head -n 40 "$build/system.diff"
  extra_failures=$((extra_failures + 1))
fi
exec "$root/scripts/test_summary.sh" "$log" "$rc" "$extra_failures"
