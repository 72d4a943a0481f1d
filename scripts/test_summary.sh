#!/usr/bin/env bash
# Closes a test run: counts the tests that passed, failed and were skipped in ctest's output, names
# the ones that still failed, and
# under CI (CI=true) fails the run for every skipped test that tests/ci_skips.txt does not name
# with the reason it cannot run on these machines. Locally a skip stays a skip.
# Checks of the run outside ctest (the ThreadSanitizer run, the system folders) that failed count as
# failed tests.
# Usage: scripts/test_summary.sh <ctest output> <ctest exit code> [failed checks outside ctest]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
log=$1
rc=$2
outside=${3:-0}
allowed="$root/tests/ci_skips.txt"

# The first run's totals; a rerun after failures gives the failures that remained.
total=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$log" | head -n 1)
failed=$(sed -n 's/.*, \([0-9]*\) tests\{0,1\} failed out of [0-9]*$/\1/p' "$log" | tail -n 1)
# ctest lists each skipped test as "<n> - <name> (Skipped)" under "The following tests did not run:".
mapfile -t skipped < <(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$log" | sort -u)
total=${total:-0}
failed=${failed:-0}
nskipped=${#skipped[@]}

unlisted=()
for t in "${skipped[@]}"; do
  [ -n "$t" ] || continue
  if ! grep -v '^[[:space:]]*#' "$allowed" 2>/dev/null | awk '{print $1}' | grep -qxF -- "$t"; then
    unlisted+=("$t")
  fi
done
if [ "${CI:-}" = true ] && [ ${#unlisted[@]} -gt 0 ]; then
  echo "Skipped under CI, and not named in tests/ci_skips.txt (each needs its peer installed by scripts/setup.sh):"
  printf '  %s\n' "${unlisted[@]}"
  [ "$rc" -ne 0 ] || rc=1
else
  unlisted=()
fi
passed=$((total - failed - nskipped))
if [ "$outside" -gt 0 ]; then
  failed=$((failed + outside))
  [ "$rc" -ne 0 ] || rc=1
fi
[ "$passed" -ge 0 ] || passed=0
# The names of the tests that failed: ctest's last "The following tests FAILED:" list (the rerun's
# when there was one).
mapfile -t failed_names < <(awk '/^The following tests FAILED:/ { n = 0; delete names; inside = 1; next }
  inside && /^[[:space:]]*[0-9]+ - / { sub(/^[[:space:]]*[0-9]+ - /, ""); names[++n] = $0; next }
  { inside = 0 }
  END { for (i = 1; i <= n; ++i) print names[i] }' "$log")
if [ "$failed" -gt 0 ] && [ ${#failed_names[@]} -gt 0 ]; then
  echo "Failed tests:"
  printf '  %s\n' "${failed_names[@]}"
fi
echo "ctest: $passed passed, $((failed + ${#unlisted[@]})) failed, $((nskipped - ${#unlisted[@]})) skipped"
exit "$rc"
