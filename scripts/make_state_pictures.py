#!/usr/bin/python3
"""Writes the state pictures of the web interface (web/files/wwwroot/cfg/v8/state_*.png): one shape
and one colour per state, so a state reads without its colour too. 32 x 32 pixels, shown at 16. The
report tables' pictures (icon_led_*.png, 16 x 16) are the same shapes; the product's mark is the
favicon (web/files/wwwroot/favicon.ico, a PNG as browsers take it) and cfg/v8/mark.png."""
import math
import pathlib
import struct
import sys
import zlib

SIZE = 32
SUB = 4  # samples per pixel and axis: the edges are smoothed


def png(path, pixels):
    size = len(pixels)
    raw = b''.join(b'\0' + bytes(v for p in row for v in p) for row in pixels)

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)

    head = struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)
    path.write_bytes(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', head) + chunk(b'IDAT', zlib.compress(raw, 9)) +
                     chunk(b'IEND', b''))


def draw(shape, size=SIZE):
    """`shape(x, y)` answers the colour (r, g, b) at a point of the 32 x 32 square, or None; drawn
    into `size` x `size` pixels."""
    rows, scale = [], SIZE / size
    for py in range(size):
        row = []
        for px in range(size):
            acc, hits = [0, 0, 0], 0
            for sy in range(SUB):
                for sx in range(SUB):
                    c = shape((px + (sx + 0.5) / SUB) * scale, (py + (sy + 0.5) / SUB) * scale)
                    if c:
                        hits += 1
                        for k in range(3):
                            acc[k] += c[k]
            if hits:
                row.append(tuple(round(a / hits) for a in acc) + (round(255 * hits / SUB / SUB),))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def hexc(h):
    return tuple(int(h[i:i + 2], 16) for i in (1, 3, 5))


WHITE = (255, 255, 255)


def up(x, y):
    return hexc('#2e7d32') if math.hypot(x - 16, y - 16) <= 13.5 else None


def warn(x, y):
    # A triangle with an exclamation mark.
    if y < 3 or y > 29 or abs(x - 16) > (y - 3) * 15 / 26:
        return None
    if abs(x - 16) <= 1.7 and (11 <= y <= 21 or 23.5 <= y <= 26.5):
        return (40, 28, 0)
    return hexc('#ef8f00')


def down(x, y):
    # A square with a bar across.
    if not (4 <= x <= 28 and 4 <= y <= 28):
        return None
    if 9 <= x <= 23 and 14.5 <= y <= 17.5:
        return WHITE
    return hexc('#c62828')


def lost(x, y):
    # A diamond with a hollow middle.
    if abs(x - 16) + abs(y - 16) > 14.5:
        return None
    if abs(x - 16) + abs(y - 16) <= 5.5:
        return WHITE
    return hexc('#6a1b9a')



def maintenance(x, y):
    # A clock: the face, its rim and the hands at three o'clock.
    r = math.hypot(x - 16, y - 16)
    if r > 14:
        return None
    if r > 11.5:
        return hexc('#1565c0')
    if (abs(x - 16) <= 1.4 and 7 <= y <= 16.8) or (abs(y - 16) <= 1.4 and 15.2 <= x <= 23):
        return hexc('#1565c0')
    return (227, 238, 251)


def disabled(x, y):
    return hexc('#616161') if 9.5 <= math.hypot(x - 16, y - 16) <= 13.5 else None


def unknown(x, y):
    # A dashed ring: ten dashes.
    r = math.hypot(x - 16, y - 16)
    if not 10 <= r <= 13.5:
        return None
    a = (math.atan2(y - 16, x - 16) + math.pi) / (2 * math.pi) * 10
    return hexc('#9e9e9e') if a - math.floor(a) < 0.6 else None


def product(x, y):
    # A dark tile with a green light in a ring: the mark of the shell's bar.
    if max(abs(x - 16), abs(y - 16)) > 15.5 or math.hypot(max(abs(x - 16) - 10, 0), max(abs(y - 16) - 10, 0)) > 5.5:
        return None
    r = math.hypot(x - 16, y - 16)
    if r <= 7:
        return hexc('#43a047')
    if 9.5 <= r <= 11.5:
        return hexc('#7fc383')
    return hexc('#1d2b3a')


out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else 'web/files/wwwroot/cfg/v8')
for name, shape in (('up', up), ('warn', warn), ('down', down), ('lost', lost), ('maintenance', maintenance),
                    ('disabled', disabled), ('unknown', unknown)):
    png(out / ('state_%s.png' % name), draw(shape))
for led, shape in (('green', up), ('amber', warn), ('red', down), ('dark_red', lost), ('blue', unknown)):
    png(out / ('icon_led_%s.png' % led), draw(shape, 16))
mark = draw(product)
png(out / 'mark.png', mark)
png(out.parent.parent / 'favicon.ico', mark)
