#!/usr/bin/env bash
# Web server benchmark (not a test): wrk with 64 connections against kxservice and nginx-light serving
# the same installation folder (one 8 KiB web-root file), with and without keep-alive and over HTTPS.
# BENCH_SOAK=1 adds a 10-minute keep-alive run that samples kxservice's resident size at 1 and 10 min.
# Usage: scripts/bench_web.sh [build folder] [seconds per run]
set -euo pipefail
build=${1:-build/h}
secs=${2:-10}
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
kx_pid="" nginx_pid=""
cleanup() {
  [ -n "$kx_pid" ] && kill -INT "$kx_pid" 2>/dev/null && wait "$kx_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
kx_plain=$(free_port) kx_tls=$(free_port) ng_plain=$(free_port) ng_tls=$(free_port)

inst=$work/inst
mkdir -p "$inst/logs" "$inst/config/certs" "$work/root"
cp "$build/bin/kxservice" "$inst/"
cp -r "$src/web/files/." "$inst/"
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
  server {
    listen 127.0.0.1:$ng_plain;
    listen 127.0.0.1:$ng_tls ssl;
    ssl_certificate $inst/config/certs/web.pem;
    ssl_certificate_key $inst/config/certs/web.key;
    root $inst/wwwroot;
  }
}
CONF
cat > "$work/done.lua" <<'LUA'
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("requests/s %.0f  p95 %.2f ms  errors %d (connect %d read %d write %d status %d timeout %d)\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(95) / 1000,
    e.connect + e.read + e.write + e.status + e.timeout, e.connect, e.read, e.write, e.status, e.timeout))
end
LUA

(cd "$inst" && KX_PLATFORM_ROOT=$work/root KX_SERVICE_MANAGER=local exec ./kxservice debug >"$work/kx.out" 2>&1) &
kx_pid=$!
nginx -c "$work/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do
  curl -sf -o /dev/null "http://127.0.0.1:$kx_plain/8k.htm" && curl -sf -o /dev/null "http://127.0.0.1:$ng_plain/8k.htm" && break
  sleep 0.1
done

run() {  # name url connection-header
  printf '%-34s ' "$1"
  wrk -t2 -c64 -d"${secs}s" --timeout 5s -s "$work/done.lua" -H "Connection: $3" "$2" | tail -1
}
for kind in kxservice nginx; do
  if [ $kind = kxservice ]; then p=$kx_plain t=$kx_tls; else p=$ng_plain t=$ng_tls; fi
  run "$kind keep-alive" "http://127.0.0.1:$p/8k.htm" keep-alive
  run "$kind without keep-alive" "http://127.0.0.1:$p/8k.htm" close
  run "$kind https keep-alive" "https://127.0.0.1:$t/8k.htm" keep-alive
done
if [ "${BENCH_SOAK:-0}" = 1 ]; then
  wrk -t2 -c64 -d600s -s "$work/done.lua" -H "Connection: keep-alive" "http://127.0.0.1:$kx_plain/8k.htm" > "$work/soak.txt" &
  soak=$!
  sleep 60; rss1=$(ps -o rss= -p "$kx_pid")
  wait $soak; rss10=$(ps -o rss= -p "$kx_pid")
  echo "kxservice soak: $(tail -1 "$work/soak.txt")  RSS 1 min ${rss1} KiB, 10 min ${rss10} KiB"
fi
