#!/usr/bin/python3
# Checks a kxSupport.txt against the installation it describes, independently of the program:
#
#   support_reader.py <kxSupport.txt> <installation folder> <y|n>
#
# Markers and CR LF line ends, the section order, every entry's lastwrite (email.utils.formatdate
# of the file's mtime) and size (os.stat), every program file's crc() against crcmod's CRC-64,
# every content block's Base64 against the file (for record files and config.xml, whose secrets are
# left out: well-formed XML), and which entries carry content for the answer.
# Prints the problems and exits 1 when there is one.
import base64
import email.utils
import os
import re
import subprocess
import sys
import xml.etree.ElementTree

import crcmod

# CRC-64 of ISO 3309 (reflected, no initial value or final xor), crcmod's C implementation: the
# programs of a sanitized build come to several MiB each.
crc64 = crcmod.mkCrcFun(0x1000000000000001B, initCrc=0, rev=True, xorOut=0)
assert "%x" % crc64(b"123456789") == "46a5a9388a5beffe"

path, root, answer = sys.argv[1], sys.argv[2], sys.argv[3]
raw = open(path, "rb").read()
problems = []
if not raw.endswith(b"\r\n") or raw.replace(b"\r\n", b"").find(b"\n") >= 0 or raw.replace(b"\r\n", b"").find(b"\r") >= 0:
    problems.append("lines do not all end with CR LF")
lines = raw.decode("latin-1").split("\r\n")[:-1]
if lines[:2] != ["--- KESTRIX7SUPPORTFILE[BEGIN] ---", "// ---"] or lines[-1] != "--- KESTRIX7SUPPORTFILE[END] ---":
    problems.append("markers")
headers = [l for l in lines if re.fullmatch(r"// [A-Za-z]+:", l)]
if headers != ["// Environment:", "// Binaries:", "// CriticalLogs:", "// Config:", "// States:", "// Templates:",
               "// DBTemp:", "// DBStore:"]:
    problems.append("sections: %r" % headers)
for a, b in (("// Environment:", "// Binaries:"), ("// Binaries:", "// CriticalLogs:"),
             ("// CriticalLogs:", "// Config:"), ("// Config:", "// States:"), ("// States:", "// Templates:")):
    if lines[lines.index(b) - 1] != "// ---":
        problems.append("no separator before " + b)
if lines[lines.index("// DBTemp:") - 1] == "// ---":
    problems.append("separator before DBTemp")

entry = re.compile(r"// File\[named\((.*?)\)(?: attribs\(([cehrs]*)\) lastwrite\((.*?)\) size\((-?\d+)\))?(.*)\]$")
with_content = []
i = 0
section = None
while i < len(lines):
    l = lines[i]
    if re.fullmatch(r"// [A-Za-z]+:", l):
        section = l
    m = entry.match(l)
    if not m:
        i += 1
        continue
    name, attribs, lastwrite, size, extra = m.groups()
    local = os.path.join(root, name[2:].replace("\\", "/")) if name.startswith(".\\") else os.path.join(root, name)
    if lastwrite is not None:
        st = os.stat(local)
        if lastwrite != email.utils.formatdate(int(st.st_mtime), usegmt=True):
            problems.append("%s: lastwrite %s" % (name, lastwrite))
        if int(size) != st.st_size:
            problems.append("%s: size %s" % (name, size))
    elif os.path.exists(local):
        problems.append("%s: no information part" % name)
    if section == "// Binaries:":
        data = open(local, "rb").read()
        # Below 8 MiB the CRC-64; a larger program names the build id readelf reads from its note.
        if len(data) < 0x800000:
            want = "crc(%x)" % crc64(data)
        else:
            notes = subprocess.run(["readelf", "-n", "--wide", local], capture_output=True, text=True).stdout
            found = re.search(r"Build ID: ([0-9a-f]+)", notes)
            want = "buildid(%s)" % (found.group(1) if found else "?")
        # An optional version part comes first; the test compares it with readelf's reading.
        if re.fullmatch(r"( ver\(\d+\.\d+\.\d+\.\d+\))? %s" % re.escape(want), extra) is None:
            problems.append("%s: %s, want %s" % (name, extra, want))
    block = []
    i += 1
    while i < len(lines) and lines[i].startswith(" "):
        if len(lines[i]) > 73:
            problems.append("%s: content line too long" % name)
        block.append(lines[i][1:])
        i += 1
    if block:
        with_content.append(name)
        content = base64.b64decode("".join(block), validate=True)
        if name.endswith(".x") or name.endswith("config.xml"):
            try:
                xml.etree.ElementTree.fromstring(content)
            except xml.etree.ElementTree.ParseError as e:
                problems.append("%s: content is no XML (%s)" % (name, e))
        elif content != open(local, "rb").read():
            problems.append("%s: content differs" % name)
    print("%s|%s|%s" % (section, name, extra.strip()))

for name in with_content:
    if name.startswith(".\\logs\\"):
        continue
    if answer != "y":
        problems.append("%s: content with answer %s" % (name, answer))
print("content:" + ",".join(with_content))
for p in problems:
    sys.stderr.write(p + "\n")
sys.exit(1 if problems else 0)
