# Reads record files of the configuration store on its own: checks the two magic words and the MD5 of
# the body, unscrambles the body (AES-256-CTR under the SHA-256 of the little-endian 64-bit file key,
# zero counter block, through the openssl program) and parses the XML text with ElementTree.
#   record_file_reader.py FILE...             one JSON object: {path: {"error": text}} or {path:
#                                             {"values": {slash path: [texts]}, "elements": [paths]}},
#                                             paths below the root element
#   record_file_reader.py --xml FILE          the XML text as stored (exit 2 when not a record file)
#   record_file_reader.py --paths FILE P...   one line per path: P=text, or P=<none> (ElementTree's
#                                             find below the root; exit 2 when not a record file)
import hashlib
import json
import subprocess
import sys
import xml.etree.ElementTree as ET

MAGIC = bytes([0x78, 0x00, 0x6D, 0x01, 0x6C, 0x02, 0x37, 0x03])
KEY = hashlib.sha256((0x6B78636F6E666967).to_bytes(8, 'little')).hexdigest()


def plain(path):
    """The stored XML text, or the reason it cannot be read."""
    data = open(path, 'rb').read()
    if len(data) < 24 or data[:8] != MAGIC:
        return None, 'not the protected form'
    body = data[24:]
    if hashlib.md5(body).digest() != data[8:24]:
        return None, 'digest'
    return subprocess.run(['openssl', 'enc', '-d', '-aes-256-ctr', '-K', KEY, '-iv', '0' * 32, '-nopad'],
                          input=body, stdout=subprocess.PIPE, check=True).stdout, None


def read(path):
    text, error = plain(path)
    if error:
        return {'error': error}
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


def main(args):
    if args[:1] in (['--xml'], ['--paths']):
        text, error = plain(args[1])
        if error:
            print(error)
            return 2
        if args[0] == '--xml':
            sys.stdout.buffer.write(text)
            return 0
        root = ET.fromstring(text)
        for p in args[2:]:
            node = root.find(p)
            print('%s=%s' % (p, '<none>' if node is None else (node.text or '')))
        return 0
    print(json.dumps({p: read(p) for p in args}))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
