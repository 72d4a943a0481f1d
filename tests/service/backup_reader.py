# Reads a configuration backup archive on its own: the two magic words, the directory (152-byte
# records after the data region), the MD5 of the data region followed by the directory, and each
# entry's bytes. Prints one JSON object: {"ok": bool, "error": text, "credential": name,
# "entries": [{"name", "kind", "size", "md5"}], "records": {name: [id, typeid]}} where "records" holds the
# id and type id of each "*.x" entry that is plain XML (hand-made files of the test's store).
#   backup_reader.py FILE
import hashlib
import json
import struct
import sys
import xml.etree.ElementTree as ET


def read(path):
    data = open(path, 'rb').read()
    out = {'ok': False, 'error': '', 'entries': [], 'records': {}, 'credential': ''}
    if len(data) < 132:
        out['error'] = 'short'
        return out
    m1, m2 = struct.unpack_from('<II', data, 0)
    if (m1, m2) != (0x01700069, 0x0362026D):
        out['error'] = 'magic'
        return out
    dir_off, dir_size = struct.unpack_from('<II', data, 28)
    if dir_off + dir_size != len(data) or dir_size % 152:
        out['error'] = 'directory'
        return out
    if hashlib.md5(data[132:]).digest() != data[100:116]:
        out['error'] = 'md5'
        return out
    out['credential'] = data[36:68].split(b'\0')[0].decode('latin-1')
    for i in range(dir_size // 152):
        rec = data[dir_off + 152 * i: dir_off + 152 * (i + 1)]
        _, off, size, kind = struct.unpack_from('<QIII', rec, 0)
        name = rec[24:152].split(b'\0')[0].decode('latin-1')
        body = data[off:off + size]
        if off + size > dir_off:
            out['error'] = 'entry past the data region: ' + name
            return out
        out['entries'].append({'name': name, 'kind': kind, 'size': size, 'md5': hashlib.md5(body).hexdigest()})
        if name.endswith('.x') and body.lstrip().startswith(b'<'):
            try:
                r = ET.fromstring(body)
                out['records'][name] = [r.findtext('id'), r.findtext('typeid')]
            except ET.ParseError:
                pass
    out['ok'] = True
    return out


print(json.dumps(read(sys.argv[1])))
