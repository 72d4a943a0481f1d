#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent; quiet when all are present.
set -euo pipefail

packages=(
  # toolchain
  g++ lld cmake ninja-build pkg-config ccache libgtest-dev libgmock-dev libbenchmark-dev
  # libraries the code links
  libcurl4-openssl-dev libssl-dev zlib1g-dev libspdlog-dev libfmt-dev nlohmann-json3-dev
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler libc-ares-dev libabsl-dev libre2-dev
  libcrypto++-dev libboost-dev libboost-thread-dev libpam0g-dev libldap-dev libsmbclient-dev
  unixodbc unixodbc-dev libsqliteodbc odbc-postgresql odbc-mariadb mariadb-server tdsodbc libcairo2-dev libfontconfig-dev fonts-liberation2
  libncurses-dev libxml2-dev libgd-dev libdeflate-dev
  # the service-control and shutdown RPCs toward other machines (net rpc)
  samba-common-bin
  # independent references and peers the tests run against
  python3 python3-aiosmtpd python3-grpcio python3-html5lib python3-pil python3-protobuf unzip zip libxml2-utils perl openssl tzdata lighttpd procps
  dnsmasq bind9 bind9-utils bind9-dnsutils curl
  tinyproxy lighttpd-mod-openssl
  chrony freeradius freeradius-utils iproute2
  exim4-daemon-light dovecot-imapd dovecot-pop3d winbind samba
  snmpd snmp snmptrapd python3-pyasn1 python3-pysnmp4 python3-pysnmp4-mibs snmpsim postgresql
  slapd ldap-utils krb5-kdc krb5-admin-server krb5-user libkrb5-dev gss-ntlmssp python3-pyftpdlib python3-requests python3-zeep
  chromium chromium-driver python3-selenium slowhttptest
  python3-pexpect python3-pyte nodejs wamerican python3-cryptography python3-crcmod
  # stops a program at a chosen system call (the interruption tests of the setup and the restore)
  strace
  # a faster clock for nmbd, whose browse election is a fixed wait
  libfaketime
  # the soak benchmark reads the service's allocated bytes through gdb
  gdb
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
# The daemons among the packages are test peers that each test starts itself: keep the system's
# own instances from starting (and from taking their ports) while they install.
policy=/usr/sbin/policy-rc.d
own_policy=""
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null && $sudo chmod 755 "$policy" && own_policy=1
fi
trap '[ -n "$own_policy" ] && $sudo rm -f "$policy"' EXIT
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-upgrade --no-install-recommends "${missing[@]}" >/dev/null
