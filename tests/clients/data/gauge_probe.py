#!/usr/bin/python3
"""Facts of a picture as Pillow reads it: probe.py FILE [px:X,Y]... [near:R,G,B]...

Prints "image FORMAT MODE W H", then "px X Y R G B" per point, "near R G B COUNT" per colour (pixels
within 60 of it on every channel) and "ink X0 Y0 X1 Y1" (inclusive bounds of the pixels that differ
from the top-left corner by more than 40 on some channel) or "ink none"."""
import sys

from PIL import Image

img = Image.open(sys.argv[1])
print("image", img.format, img.mode, img.width, img.height)
rgb = img.convert("RGB")
px = rgb.load()
for arg in sys.argv[2:]:
    kind, _, rest = arg.partition(":")
    vals = [int(v) for v in rest.split(",")]
    if kind == "px":
        print("px", vals[0], vals[1], *px[vals[0], vals[1]])
    elif kind == "near":
        n = sum(1 for p in rgb.getdata() if all(abs(p[k] - vals[k]) <= 60 for k in range(3)))
        print("near", *vals, n)
bg = px[0, 0]
x0 = y0 = 1 << 30
x1 = y1 = -1
for y in range(rgb.height):
    for x in range(rgb.width):
        p = px[x, y]
        if max(abs(p[k] - bg[k]) for k in range(3)) > 40:
            x0, y0, x1, y1 = min(x0, x), min(y0, y), max(x1, x), max(y1, y)
print("ink", x0, y0, x1, y1) if x1 >= 0 else print("ink none")
