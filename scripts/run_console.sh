#!/usr/bin/env bash
# Runs the installation folder a build made in this console: prepares it on its first use with the
# system's first-run defaults (kxConfig setup: a plain-HTTP web server on 127.0.0.1, an
# administrator "admin" whose password is printed once), registers the discovery engine and runs
# the monitoring service and the reporting service together. It names the web interface's address
# once the service listens there. Ctrl-C (or a TERM) stops both and ends with 0 when both stopped
# cleanly; a program that ends by itself ends the run too, named with its exit code, which the run
# ends with. A later run reuses the installation as it is. scripts/run.sh builds and then runs this.
#
# Usage: scripts/run_console.sh <installation folder>
#   KX_WEB_PORT=8081        the web server's port on the first run (default 8080)
#   KX_ADMIN_PASSWORD=...   the administrator's password on the first run (default: a random one)
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 <installation folder>" >&2; exit 2; }
install=$(cd "$1" && pwd)

# The platform layer keeps its machine-wide state (registry, services, named objects) in
# /var/lib/kestrix; a user who cannot write there gets a folder inside the installation folder.
state=/var/lib/kestrix
if [ -z "${KX_PLATFORM_ROOT:-}" ] && ! { [ -d "$state" ] && [ -w "$state" ]; } &&
  ! { [ ! -e "$state" ] && [ -w "$(dirname "$state")" ]; }; then
  export KX_PLATFORM_ROOT="$install/platform"
  echo "run: layer root $KX_PLATFORM_ROOT"
fi
cd "$install"

# Settings, statistics, state and logs are all written here: on a folder that cannot take them the
# services would run on and lose each change.
for folder in . config logs state dbtmp; do
  if [ -e "$folder" ] && ! [ -w "$folder" ]; then
    where=$install
    [ "$folder" = . ] || where=$install/$folder
    why="not writable for $(id -un)"
    [[ $(findmnt -no OPTIONS -T "$where" 2>/dev/null) != ro,* ]] || why="on a read-only file system"
    echo "run: $where is $why: the services keep their settings, statistics and logs there; nothing was started" >&2
    exit 1
  fi
done

# The first run's defaults, written by the configuration tool itself; a prepared folder is left alone.
if ! ./kxConfig setup; then
  echo "run: the installation $install could not be prepared (kxConfig setup said why above); nothing was started" >&2
  exit 1
fi
# The discovery engine, registered as a local server in the layer root the service uses.
if ! ./VHDiscoveryEngine12 -RegServer; then
  echo "run: the discovery engine could not be registered (it said why above); nothing was started" >&2
  exit 1
fi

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
name_of() { if [ "$1" = "$svc" ]; then echo kxservice; else echo kxrptsrv; fi; }
log_of() { if [ "$1" = "$svc" ]; then echo KestrixSrv_log.txt; else echo KestrixRpt_log.txt; fi; }
# How a program ended, from its wait status.
ending() {
  if [ "$1" -gt 128 ]; then echo "by signal $(kill -l "$(($1 - 128))" 2>/dev/null || echo "$(($1 - 128))")"
  else echo "with exit code $1"; fi
}
echo "run: kxservice (pid $svc) and kxrptsrv (pid $rpt) start in $install"

# The address is named once kxservice itself listens on its port (another program holding the
# port does not count), or not at all when a program ends first.
url=$(sed -n 's/^URL=//p' kestrix.url 2>/dev/null | tr -d '\r')
hostport=${url#*://}
hostport=${hostport%%/*}
port=${hostport##*:}
if [ "$port" = "$hostport" ]; then
  if [ "${url%%://*}" = https ]; then port=443; else port=80; fi
fi
# A program that ended is not alive, also while it waits to be reaped.
alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}
listens() { [[ $(ss -H -ltnp "sport = :$port" 2>/dev/null) == *"pid=$svc,"* ]]; }
if [ -n "$url" ] && command -v ss >/dev/null; then
  while [ "$stopping" = 0 ] && alive "$svc" && alive "$rpt" && ! listens; do
    sleep 0.2
  done
fi
if [ "$stopping" = 0 ] && alive "$svc" && alive "$rpt"; then
  echo "run: the web interface answers at ${url:-http://127.0.0.1:8080}/: open it and sign in; logs are in" \
    "$install/logs; Ctrl-C stops both"
fi

# The first program to end (or Ctrl-C) ends the run; then the other one is stopped and waited for.
first=""
first_rc=0
while [ -z "$first" ]; do
  who=""
  code=0
  wait -n -p who "$svc" "$rpt" || code=$?
  if [ -n "${who:-}" ]; then
    first=$who
    first_rc=$code
  fi
done
other=$rpt
[ "$first" != "$rpt" ] || other=$svc
asked=$stopping
if [ "$asked" = 0 ]; then
  echo "run: $(name_of "$first") ended by itself $(ending "$first_rc") (its reason is in the lines above and in" \
    "$install/logs/$(log_of "$first")); $(name_of "$other") is stopped too" >&2
  stop_both
fi
other_rc=0
wait "$other" || other_rc=$?
trap - INT TERM
if [ "$asked" = 1 ] && [ "$first_rc" -ne 0 ]; then
  echo "run: $(name_of "$first") ended $(ending "$first_rc") on its stop" >&2
fi
[ "$other_rc" -eq 0 ] || echo "run: $(name_of "$other") ended $(ending "$other_rc")" >&2
rc=$first_rc
[ "$rc" -ne 0 ] || rc=$other_rc
echo "run: stopped"
exit "$rc"
