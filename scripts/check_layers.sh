#!/usr/bin/env bash
# Lists every include that runs up the order of the folders and fails when there is one.
# The order is the library list of the top CMakeLists.txt, lowest first. A folder's sources and its
# tests (tests/<folder>, including test helpers included as "tests/<folder>/...") may include only
# headers of their own folder or of folders before it; the shared test harness counts as platform.
# Only `#include "folder/..."` lines are read.
set -euo pipefail
cd "$(dirname "$0")/.."

order=$(sed -n '/^foreach(dir /,/)/p' CMakeLists.txt | sed -e 's/foreach(dir//' -e 's/)//' | tr -s ' \n' ' ')

git ls-files -z -- '*.h' '*.hpp' '*.c' '*.cc' '*.cpp' |
  xargs -0 grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]+/' |
  awk -v order="$order" '
    BEGIN { n = split(order, f, " "); for (i = 1; i <= n; i++) rank[f[i]] = i; rank["harness"] = rank["platform"] }
    function folder_of(path,   p) {
      n = split(path, p, "/")
      return (p[1] == "tests" && n > 2) ? p[2] : p[1]
    }
    {
      file = $0; sub(/:.*/, "", file)
      inc = $0; sub(/^[^"]*"/, "", inc); sub(/".*/, "", inc)
      owner = folder_of(file); target = folder_of(inc)
      if (!(owner in rank)) next
      if (!(target in rank)) { print $0 ": no folder \"" target "\" in the order"; bad = 1; next }
      if (rank[target] > rank[owner]) { print $0 ": " owner " may not include " target; bad = 1 }
    }
    END { exit bad }' || { echo "includes run up the order of the folders:$order" >&2; exit 1; }
echo "folder order kept:$order"
