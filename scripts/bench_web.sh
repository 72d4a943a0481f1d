#!/usr/bin/env bash
# Web server benchmark (not a test): wrk with 64 connections against kxservice and nginx-light serving
# the same installation folder (one 8 KiB web-root file) in the same run: with and without keep-alive,
# over HTTPS with keep-alive and with a new connection per request. nginx's HTTPS lines are given
# twice: offering TLS 1.2 and 1.3 as kxservice does (the comparison), and with nginx's own default,
# TLS up to 1.2 only ("nginx tls1.2"). Each line gives requests/s, p95
# and the server's CPU time per request (user + system of all its processes over the run). Then the
# signed-in dynamic pages: the sign-in page, and the status page's data requests over 5,000
# monitors in 500 devices (the groups view of every container and the detail view of one device),
# each beside nginx sending the same reply bytes from a file (the reply fetched once, then served).
# BENCH_VIEWS=1 runs the signed-in pages only; BENCH_PERF=folder records a `perf record -g` profile of
# kxservice during each of them (folder/<view>.data).
# BENCH_SOAK=1 adds a 10-minute keep-alive run that samples kxservice's resident size at 1 and 10 min.
# Usage: scripts/bench_web.sh [build folder, a Release build: build/rel] [seconds per run]
set -euo pipefail
build=${1:-build/rel}
secs=${2:-10}
src=$(cd "$(dirname "$0")/.." && pwd)
if ! command -v nginx >/dev/null || ! command -v wrk >/dev/null; then
  apt-get install -y nginx-light wrk >/dev/null
fi
work=$(mktemp -d)
kx_pid="" nginx_pid=""
cleanup() {
  [ -n "$kx_pid" ] && kill -INT "$kx_pid" 2>/dev/null && wait "$kx_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
kx_plain=$(free_port) kx_tls=$(free_port) ng_plain=$(free_port) ng_tls=$(free_port) ng_tls12=$(free_port)

inst=$work/inst
mkdir -p "$inst/logs" "$inst/config/certs" "$inst/config/users" "$inst/internal/templates" "$work/root"
cp "$build/bin/kxservice" "$inst/"
cp -r "$src/web/files/." "$inst/"
cp -r "$src/web/templates/." "$inst/internal/templates/"
head -c 6144 /dev/urandom | base64 -w 0 | head -c 8192 > "$inst/wwwroot/8k.htm"
openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -set_serial 0x0A1B2C -days 2 \
  -keyout "$inst/config/certs/web.key" -out "$inst/config/certs/web.pem" 2>/dev/null
cat > "$inst/config.xml" <<XML
<config><iprangedeny>false</iprangedeny>
<server><bind>127.0.0.1</bind><port>$kx_plain</port><secure>false</secure></server>
<server><bind>127.0.0.1</bind><port>$kx_tls</port><secure>true</secure></server>
<sslcertificate><issuerdetails><rdn><attr><oid>2.5.4.3</oid><valuetype>4</valuetype><value>127.0.0.1</value></attr></rdn>
</issuerdetails><serialnumber>0A1B2C</serialnumber></sslcertificate></config>
XML
# The store: 500 devices of 10 TCP monitors below the Global Group, testing kxservice's own port
# once an hour (up; every tenth monitor disabled), so no test runs again while the views are
# measured: the first tests run at start, and the measurements wait for the service to be idle.
/usr/bin/python3 - "$inst/config" "$kx_plain" <<'PY'
import os, sys
config, port = sys.argv[1], sys.argv[2]
os.makedirs(config + "/groups", exist_ok=True)
os.makedirs(config + "/monitors", exist_ok=True)
def write(folder, rid, text):
    with open(f"{config}/{folder}/{rid}.x", "w") as f:
        f.write(text)
devices = range(1000, 1500)
write("groups", 1, "<group><id>1</id><typeid>3899998</typeid><nv><ui><name>Global Group</name></ui></nv><col>" +
      "".join(f"<u{i}>{d}</u{i}>" for i, d in enumerate(devices)) + "</col></group>")
for d in devices:
    col = ""
    for m in range(10):
        mid = 100000 + (d - 1000) * 10 + m
        col += f"<u{m}>{mid}</u{m}>"
        write("monitors", mid, f"<monitor><id>{mid}</id><typeid>31</typeid><enabled>{'false' if m == 9 else 'true'}</enabled><testing><up>3600"
              f"</up><warn>3600</warn><down>3600</down><lost>3600</lost></testing><notifyfailures>{1 + m % 3 * 50}"
              f"</notifyfailures><maxalerts>{m % 2}</maxalerts><maxtest>5</maxtest><nv><ui><name>mon {mid}</name>"
              f"</ui><addr>127.0.0.1</addr><port>{port}</port></nv><parentid>{d}</parentid></monitor>")
    write("groups", d, f"<device><id>{d}</id><typeid>3899973</typeid><nv><ui><name>device {d}</name></ui><addr>"
          f"127.0.0.1</addr></nv><parentid>1</parentid><col>{col}</col></device>")
PY
cat > "$inst/config/users/6001.x" <<XML
<user><id>6001</id><typeid>3899996</typeid><password>pw</password><nv><ui><name>Bench</name></ui></nv></user>
XML
cat > "$work/nginx.conf" <<CONF
user root;
worker_processes auto;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx.err;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 100000000;
  ssl_session_cache shared:bench:10m;
  server {
    listen 127.0.0.1:$ng_plain backlog=511;
    listen 127.0.0.1:$ng_tls ssl backlog=511;
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_certificate $inst/config/certs/web.pem;
    ssl_certificate_key $inst/config/certs/web.key;
    root $inst/wwwroot;
  }
  server {
    listen 127.0.0.1:$ng_tls12 ssl backlog=511;
    ssl_certificate $inst/config/certs/web.pem;
    ssl_certificate_key $inst/config/certs/web.key;
    root $inst/wwwroot;
  }
}
CONF
cat > "$work/done.lua" <<'LUA'
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("%d %.0f %.2f %d %d %d %d %d %d\n", summary.requests,
    summary.requests / (summary.duration / 1e6), latency:percentile(95) / 1000,
    e.connect + e.read + e.write + e.status + e.timeout, e.connect, e.read, e.write, e.status, e.timeout))
end
LUA

(cd "$inst" && KX_PLATFORM_ROOT=$work/root KX_SERVICE_MANAGER=local exec ./kxservice debug >"$work/kx.out" 2>&1) &
kx_pid=$!
nginx -c "$work/nginx.conf" &
nginx_pid=$!
for _ in $(seq 200); do
  curl -sf -o /dev/null "http://127.0.0.1:$kx_plain/8k.htm" && curl -sf -o /dev/null "http://127.0.0.1:$ng_plain/8k.htm" && break
  sleep 0.1
done

# CPU ticks (user + system) of a process and its threads, or of every process in a group.
ticks() {
  local sum=0 pid
  for pid in "$@"; do
    [ -r "/proc/$pid/stat" ] || continue
    set -- $(sed 's/^.*) //' "/proc/$pid/stat")
    sum=$((sum + ${12} + ${13}))
  done
  echo $sum
}
server_pids() {  # kind
  if [ "$1" = kxservice ]; then echo "$kx_pid"; else echo "$nginx_pid $(pgrep -P "$nginx_pid" | tr '\n' ' ')"; fi
}
overflows() { nstat -az TcpExtListenOverflows 2>/dev/null | awk '/ListenOverflows/ {print $2}'; }
hz=$(getconf CLK_TCK)

run() {  # label kind url connection-header [extra wrk arguments]
  local label=$1 kind=$2 url=$3 conn=$4
  shift 4
  local pids t0 t1 o0 o1 out
  pids=$(server_pids "$kind")
  t0=$(ticks $pids) o0=$(overflows)
  local prof=""
  if [ -n "${BENCH_PERF:-}" ] && [ "$kind" = kxservice ]; then
    mkdir -p "$BENCH_PERF"
    perf record -q ${BENCH_PERF_OPTS:--g} -e cpu-clock -p "$kx_pid" -o "$BENCH_PERF/${label// /_}.data" >/dev/null 2>&1 &
    prof=$!
  fi
  out=$(wrk -t2 -c64 -d"${secs}s" --timeout 5s -s "$work/done.lua" -H "Connection: $conn" "$@" "$url" | tail -1)
  t1=$(ticks $pids) o1=$(overflows)
  [ -n "$prof" ] && kill -INT "$prof" && wait "$prof" 2>/dev/null || true
  set -- $out
  awk -v l="$label" -v n="$1" -v rps="$2" -v p95="$3" -v err="$4" -v t="$((t1 - t0))" -v hz="$hz" \
    -v ov="$(( ${o1:-0} - ${o0:-0} ))" \
    'BEGIN { printf "%-38s requests/s %7d  p95 %6.2f ms  CPU/request %6.1f us  errors %d  listen overflows %d\n",
             l, rps, p95, n ? t / hz * 1e6 / n : 0, err, ov }'
}

[ "${BENCH_VIEWS:-0}" = 1 ] || {
echo "static 8 KiB file, wrk -t2 -c64 -d${secs}s (TLS ports: kxservice $kx_tls, nginx $ng_tls, nginx tls1.2 $ng_tls12)"
for case in "keep-alive|http|keep-alive" "without keep-alive|http|close" \
            "https keep-alive|https|keep-alive" "https new connections|https|close"; do
  IFS='|' read -r name scheme conn <<<"$case"
  kinds="kxservice nginx"
  [ "$scheme" = https ] && kinds="$kinds nginx-tls1.2"
  for kind in $kinds; do
    case $kind in
      kxservice) p=$kx_plain t=$kx_tls ;;
      nginx) p=$ng_plain t=$ng_tls ;;
      *) p=$ng_plain t=$ng_tls12 ;;
    esac
    port=$p
    [ "$scheme" = https ] && port=$t
    run "${kind/-/ } $name" "${kind%%-*}" "$scheme://127.0.0.1:$port/8k.htm" "$conn"
  done
done
}

# Signed in through the form as a person would, then the same load on the dynamic pages.
base="http://127.0.0.1:$kx_plain"
jar=$work/jar
# One User-Agent for the sign-in, the fetch and the load: the remembered login is bound to the
# browser, and a request from another answers a redirect, not the view.
ua="kx-bench/1"
page=$(curl -s --max-time 20 -A "$ua" -c "$jar" -b "$jar" --data 'user=Bench&pass=pw' "$base/login_form.htm")
sid=$(printf '%s' "$page" | grep -o 'sid=[^&"]*&amp;area=self&amp;action=firstpage' | head -1 | sed 's/^sid=//; s/&.*//')
cookie=$(awk -F'\t' 'NF >= 7 && $1 !~ /^# / { printf "%s%s=%s", sep, $6, $7; sep="; " }' "$jar" | sed 's/^#HttpOnly_//')
echo "signed-in dynamic pages of kxservice (session ${sid:-none})"
run "kxservice sign-in page" kxservice "$base/login_form.htm" keep-alive
# The start's first tests done: CPU below a tenth of a core over a second.
for _ in $(seq 120); do
  t0=$(ticks "$kx_pid"); sleep 1; t1=$(ticks "$kx_pid")
  [ $((t1 - t0)) -lt $((hz / 10)) ] && break
done
# Two replies of a view are the same but for their time.
same_view() { cmp -s <(sed -E 's/"UTC":[0-9]+/"UTC":0/' "$1") <(sed -E 's/"UTC":[0-9]+/"UTC":0/' "$2"); }
if [ -n "$sid" ]; then
  for view in "groups|preset=groups&k=groups" \
              "detail|preset=detail&q=1000&c=p(%22name%22)&c=p(%22state.text%22)"; do
    IFS='|' read -r name query <<<"$view"
    url="$base/cfg/cgi?sid=$sid&area=ajax&action=json&$query"
    code=$(curl -s -o "$inst/wwwroot/$name.json" -w '%{http_code}' -A "$ua" -H "Cookie: $cookie" "$url" || true)
    [ "$code" = 200 ] || { echo "$name view: answered $code, not the view"; continue; }
    # The states may still move after the start's tests (a group made, a state settling): the
    # reply is taken once two fetches a second apart agree but for their time.
    for _ in $(seq 30); do
      sleep 1
      curl -s -o "$work/again.json" -A "$ua" -H "Cookie: $cookie" "$url" || break
      same_view "$work/again.json" "$inst/wwwroot/$name.json" && break
      mv "$work/again.json" "$inst/wwwroot/$name.json"
    done
    echo "$name view: $(stat -c %s "$inst/wwwroot/$name.json") bytes, $(grep -o '{"r":' "$inst/wwwroot/$name.json" | wc -l) rows"
    run "kxservice $name view (JSON)" kxservice "$url" keep-alive -H "Cookie: $cookie" -H "User-Agent: $ua"
    # The load's own request still gets the view (a redirect would have been measured instead),
    # byte for byte but its time (a kept reply is answered then).
    curl -s -o "$work/after.json" -H "Connection: keep-alive" -H "Cookie: $cookie" -H "User-Agent: $ua" "$url" &&
      same_view "$work/after.json" "$inst/wwwroot/$name.json" ||
      echo "$name view: the load's request did not get the same view"
    run "nginx same bytes ($name.json)" nginx "http://127.0.0.1:$ng_plain/$name.json" keep-alive
  done
else
  echo "kxservice status views: sign-in failed"
fi

if [ "${BENCH_SOAK:-0}" = 1 ]; then
  wrk -t2 -c64 -d600s -s "$work/done.lua" -H "Connection: keep-alive" "http://127.0.0.1:$kx_plain/8k.htm" > "$work/soak.txt" &
  soak=$!
  sleep 60; rss1=$(ps -o rss= -p "$kx_pid")
  wait $soak; rss10=$(ps -o rss= -p "$kx_pid")
  echo "kxservice soak: requests/s $(tail -1 "$work/soak.txt" | cut -d' ' -f2)  RSS 1 min ${rss1} KiB, 10 min ${rss10} KiB"
fi
