#!/usr/bin/python3
"""Writes the dial backgrounds of the shipped gauge styles (web/files/internal/gauges/*.png)."""
import math
import pathlib
import sys

from PIL import Image, ImageDraw


def dial(path, size, face, rim, inner):
    img = Image.new("RGB", (size, size), face)
    d = ImageDraw.Draw(img)
    c = size / 2
    for i in range(12):  # a soft radial gradient towards the rim
        r = c - 2 - i * (c * 0.04)
        t = i / 11
        col = tuple(int(rim[k] * (1 - t) + inner[k] * t) for k in range(3))
        d.ellipse((c - r, c - r, c + r, c + r), fill=col)
    d.ellipse((2, 2, size - 3, size - 3), outline=rim, width=3)
    for k in range(24):  # fine marks under the scale
        a = math.radians(k * 15)
        r1, r2 = c * 0.86, c * 0.92
        d.line((c + r1 * math.sin(a), c - r1 * math.cos(a), c + r2 * math.sin(a), c - r2 * math.cos(a)),
               fill=face, width=1)
    img.save(path, "PNG")


out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "web/files/internal/gauges")
dial(out / "modern_blue.png", 150, (236, 242, 250), (31, 78, 145), (214, 228, 246))
dial(out / "classic_silver.png", 150, (250, 250, 250), (110, 110, 118), (222, 222, 228))
dial(out / "night_green.png", 200, (18, 26, 22), (40, 160, 90), (30, 44, 36))
