# Lists the entries of a configuration backup archive, read with struct and hashlib alone: one
# line per entry "<kind> <seconds> <nanoseconds> <size> <name>", the time being the entry's
# FILETIME as a Unix time. Exits 1 when the magic words, the MD5 or the layout do not hold.
import hashlib
import struct
import sys

b = open(sys.argv[1], 'rb').read()
m1, m2, _, _, _, _, doff, dsize = struct.unpack_from('<IIQIIIII', b, 0)
if (m1, m2) != (0x01700069, 0x0362026D) or doff + dsize != len(b) or dsize % 152:
    sys.exit('layout')
if hashlib.md5(b[132:]).digest() != b[100:116]:
    sys.exit('md5')
for i in range(dsize // 152):
    r = b[doff + 152 * i: doff + 152 * (i + 1)]
    ft, off, size, kind = struct.unpack_from('<QIII', r, 0)
    if off < 132 or off + size > doff:
        sys.exit('entry outside the data region')
    name = r[24:].split(b'\0')[0].decode()
    ticks = ft - 116444736000000000
    print(kind, ticks // 10000000, ticks % 10000000 * 100, size, name)
