#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent; quiet when all are present.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config ccache libgtest-dev libgmock-dev libbenchmark-dev
  # libraries the code links
  libcurl4-openssl-dev libssl-dev zlib1g-dev libspdlog-dev libfmt-dev nlohmann-json3-dev
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler libc-ares-dev libabsl-dev libre2-dev
  libcrypto++-dev libboost-dev libboost-thread-dev libpam0g-dev
  unixodbc unixodbc-dev libsqliteodbc libcairo2-dev
  # independent references and peers the tests run against
  python3 unzip zip libxml2-utils perl openssl tzdata lighttpd
  dnsmasq bind9 bind9-utils bind9-dnsutils curl
  tinyproxy lighttpd-mod-openssl
  chrony freeradius freeradius-utils iproute2
  chromium slowhttptest
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-upgrade --no-install-recommends "${missing[@]}" >/dev/null
