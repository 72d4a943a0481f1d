# What the log view sends for a file, computed on its own from the whole file in memory:
#   log_view_expect.py FILE LINES PERCENT REV     (PERCENT "-" when absent, REV "true" or "false")
# rev: the last LINES lines (the final newline counts as one) newest first; percent p < 100: from just
# after the first newline at or after size - trunc(size * p / 100); else from just after the
# LINES-th newline counted from the end (0 when fewer).
import math
import sys

data = open(sys.argv[1], 'rb').read()
lines, percent, rev = int(sys.argv[2]), sys.argv[3], sys.argv[4] == 'true'
size = len(data)
ends = [i + 1 for i in range(size - 1, -1, -1) if data[i:i + 1] == b'\n']
out = b''
if rev:
    cuts = [size] + ends[:lines] + ([0] if len(ends) < lines else [])
    for a, b in zip(cuts, cuts[1:]):
        out += data[b:a]
elif percent != '-':
    p = float(percent)
    if p >= 100:
        out = data
    else:
        start = size - min(size, math.trunc(size * p / 100)) if p > 0 else size
        nl = data.find(b'\n', start)
        out = data[nl + 1:] if nl >= 0 else b''
else:
    start = ends[lines - 1] if len(ends) >= lines and lines > 0 else (size if lines == 0 else 0)
    out = data[start:]
sys.stdout.buffer.write(out)
