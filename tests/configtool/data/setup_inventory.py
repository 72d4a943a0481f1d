#!/usr/bin/python3
# What a prepared installation folder holds, in a form two setups of their own compare equal by
# (record ids, keys, times and the report link's port differ between runs): one JSON list, sorted,
# of every file below config (a record by its folder, type id and name, read with the independent
# record reader; another file by its folder and extension), the web server bindings of config.xml,
# whether its certificate choice names a certificate of config/certs, the shortcut's address, and
# whether a setup's progress mark stands.
#   setup_inventory.py FOLDER
import json
import os
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'harness'))
import record_file_reader  # noqa: E402


def main(folder):
    out = []
    for root, _dirs, files in os.walk(os.path.join(folder, 'config')):
        rel = os.path.relpath(root, folder)
        for name in files:
            path = os.path.join(root, name)
            if name.endswith('.x'):
                rec = record_file_reader.read(path)
                values = rec.get('values', {})
                out.append(['record', rel, values.get('typeid', ['?'])[0], values.get('nv/ui/name', [''])[0],
                            rec.get('error', '')])
            else:
                out.append(['file', rel, os.path.splitext(name)[1] or name])
    if not os.path.exists(os.path.join(folder, 'config.xml')):
        print(json.dumps(sorted(out, key=json.dumps) + [['config.xml', None]], indent=0))
        return
    doc = ET.parse(os.path.join(folder, 'config.xml')).getroot()
    for server in doc.findall('server'):
        out.append(['binding', server.findtext('bind'), server.findtext('port'), server.findtext('secure')])
    out.append(['report link port', doc.find('reportingsrv/port') is not None])
    serial = doc.findtext('sslcertificate/serialnumber') or ''
    out.append(['certificate', bool(serial) and os.path.exists(os.path.join(folder, 'config', 'certs', serial + '.pem'))])
    shortcut = os.path.join(folder, 'kestrix.url')
    if os.path.exists(shortcut):
        with open(shortcut) as f:
            out.append(['shortcut', [line.strip() for line in f if line.startswith('URL=')]])
    else:
        out.append(['shortcut', None])
    out.append(['mark', os.path.exists(os.path.join(folder, 'setup.unfinished'))])
    print(json.dumps(sorted(out, key=json.dumps), indent=0))


if __name__ == '__main__':
    main(sys.argv[1])
