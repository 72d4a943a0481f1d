# The MD5 of every file of an installation's configuration: config.xml and the files below config/
# and state/, as one JSON object {path below the folder: hex digest}.
#   tree_digest.py FOLDER
import hashlib
import json
import os
import sys

root = sys.argv[1]
out = {}
for top in ('config', 'state'):
    for folder, _, files in os.walk(os.path.join(root, top)):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, 'rb') as f:
                out[os.path.relpath(path, root)] = hashlib.md5(f.read()).hexdigest()
if os.path.isfile(os.path.join(root, 'config.xml')):
    with open(os.path.join(root, 'config.xml'), 'rb') as f:
        out['config.xml'] = hashlib.md5(f.read()).hexdigest()
print(json.dumps(out))
