#!/usr/bin/env bash
# Prints what the suite must leave as it found it: every entry of the machine's system folders (type,
# mode, owner, link target) and the content digest of each file in /etc. Two snapshots, taken before
# and after the tests, must be equal. The account tools' own backups (/etc/passwd- and the like)
# are left out: every useradd and userdel rewrites them, as is the extensions folder Chromium makes
# beside its own program the first time it starts on a machine.
# Usage: scripts/system_snapshot.sh > FILE
set -euo pipefail
dirs=()
for d in /etc /usr /opt /srv /home /var/lib /var/spool /var/mail /var/www; do
  [ -d "$d" ] && dirs+=("$d")
done
find "${dirs[@]}" -xdev \( -path /etc/mtab -o -path '/etc/*-' -o -path /etc/ld.so.cache -o -path /usr/lib/chromium/extensions \) -prune -o \
  -printf '%y %m %u:%g %p -> %l\n' 2>/dev/null | LC_ALL=C sort
find /etc -xdev -type f ! -name '*-' ! -path /etc/ld.so.cache -readable -print0 2>/dev/null | LC_ALL=C sort -z |
  xargs -0 -r sha256sum 2>/dev/null
