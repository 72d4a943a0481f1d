#!/usr/bin/python3
"""Reads a stored record file the way an outside tool would: the two magic words, the MD5 of the
body, the body unscrambled by openssl (AES-256-CTR, key SHA-256 of the configuration-file key as 8
little-endian bytes, zero IV), the XML through ElementTree. Prints one line per asked path:
path=text, or path=<none>; exits 2 when the file is not a valid protected record file."""
import hashlib
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

CONFIG_FILE_KEY = 0x6B78636F6E666967


def main():
    data = open(sys.argv[1], "rb").read()
    if len(data) < 24 or struct.unpack("<II", data[:8]) != (0x016D0078, 0x0337026C):
        print("not a protected record file")
        return 2
    body = data[24:]
    if hashlib.md5(body).digest() != data[8:24]:
        print("checksum mismatch")
        return 2
    key = hashlib.sha256(struct.pack("<Q", CONFIG_FILE_KEY)).hexdigest()
    text = subprocess.run(["openssl", "enc", "-d", "-aes-256-ctr", "-K", key, "-iv", "0" * 32],
                          input=body, capture_output=True, check=True).stdout
    root = ET.fromstring(text)
    for path in sys.argv[2:]:
        node = root.find(path)
        print("%s=%s" % (path, "<none>" if node is None else (node.text or "")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
