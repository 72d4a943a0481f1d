# Reads record files of the configuration store on its own: checks the two magic words and the MD5 of
# the body, unscrambles the body (AES-256-CTR under the SHA-256 of the little-endian 64-bit file key,
# zero counter block, through the openssl program) and parses the XML text with ElementTree. Prints
# one JSON object per file named on the command line: {path: {"error": text}} or {path: {"values":
# {slash path: [texts]}, "elements": [slash paths]}}, paths below the root element.
import hashlib
import json
import subprocess
import sys
import xml.etree.ElementTree as ET

MAGIC = bytes([0x78, 0x00, 0x6D, 0x01, 0x6C, 0x02, 0x37, 0x03])
KEY = hashlib.sha256((0x6B78636F6E666967).to_bytes(8, 'little')).hexdigest()


def read(path):
    data = open(path, 'rb').read()
    if len(data) < 24 or data[:8] != MAGIC:
        return {'error': 'not the protected form'}
    body = data[24:]
    if hashlib.md5(body).digest() != data[8:24]:
        return {'error': 'digest'}
    text = subprocess.run(['openssl', 'enc', '-d', '-aes-256-ctr', '-K', KEY, '-iv', '0' * 32, '-nopad'],
                          input=body, stdout=subprocess.PIPE, check=True).stdout
    root = ET.fromstring(text)
    values, elements = {}, []

    def walk(node, prefix):
        for child in node:
            path = prefix + child.tag
            if len(child):
                elements.append(path)
                walk(child, path + '/')
            else:
                values.setdefault(path, []).append(child.text or '')
                if child.text is None:
                    elements.append(path)
    walk(root, '')
    return {'values': values, 'elements': elements}


print(json.dumps({p: read(p) for p in sys.argv[1:]}))
