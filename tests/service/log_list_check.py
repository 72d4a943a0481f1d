# Compares the log list page with the folder as os.scandir sees it: the ".log" and ".txt" files
# (suffix without case), no folders, no links, no names with a leading dot, sorted by name without
# ASCII case (the service's own log and runtime.log by name only); the page's rows are the data-name, data-length and data-time attributes, unescaped.
#   log_list_check.py PAGE FOLDER     prints "same" or the two lists
import html
import os
import re
import sys

page = open(sys.argv[1], encoding='utf-8', errors='replace').read()
rows = [(html.unescape(n), int(l), int(t)) for n, l, t in
        re.findall(r'<tr class="file" data-name="([^"]*)" data-length="(\d+)" data-time="(\d+)"', page)]
want = []
for e in os.scandir(sys.argv[2]):
    if e.name.startswith('.') or e.is_symlink() or not e.is_file():
        continue
    if not e.name.lower().endswith(('.log', '.txt')):
        continue
    st = e.stat()
    want.append((e.name, st.st_size, int(st.st_mtime)))
want = sorted(sorted(want), key=lambda r: r[0].encode().lower())
# The files the service writes meanwhile keep only their names.
volatile = lambda r: r[0].lower().startswith('kestrixsrv') or r[0].lower() == 'runtime.log'
norm = lambda rs: [r[:1] if volatile(r) else r for r in rs]
print('same' if norm(rows) == norm(want) else 'page %r\nscandir %r' % (rows, want))
