#!/usr/bin/env python3
"""Writes the converter's icons for the hicolor theme from the Windows
program's picture (platform/win32/make_icon.py), so both editions show the
same icon: PNGs at the theme's usual sizes, each pixel of the 16 x 16 picture
drawn as a square, and an SVG of the same squares for any other size.

  make_icons.py OUTDIR     writes OUTDIR/<n>x<n>/apps/pravik-convert.png and
                           OUTDIR/scalable/apps/pravik-convert.svg
"""
import importlib.util
import os
import struct
import sys
import zlib

SIZES = (16, 32, 48, 64, 128, 256)
NAME = "pravik-convert"


def load_picture():
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, "..", "..", "win32", "make_icon.py")
    found = importlib.util.spec_from_file_location("make_icon", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module.PICTURE, module.COLOURS


def png(size, picture, colours):
    scale = size // len(picture)
    raw = b""
    for line in picture:
        row = b"".join(bytes(colours[c]) * scale for c in line)
        raw += (b"\0" + row) * scale  # filter type 0 on each row
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def svg(picture, colours):
    n = len(picture)
    cells = []
    for y, line in enumerate(picture):
        for x, c in enumerate(line):
            r, g, b, a = colours[c]
            if a:
                cells.append(f'<rect x="{x}" y="{y}" width="1" height="1" fill="#{r:02x}{g:02x}{b:02x}"/>')
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 {n} {n}" '
            f'shape-rendering="crispEdges">\n' + "\n".join(cells) + "\n</svg>\n")


def main(argv):
    if len(argv) != 2:
        raise SystemExit(__doc__)
    picture, colours = load_picture()
    for size in SIZES:
        folder = os.path.join(argv[1], f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, NAME + ".png"), "wb") as f:
            f.write(png(size, picture, colours))
    folder = os.path.join(argv[1], "scalable", "apps")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, NAME + ".svg"), "w") as f:
        f.write(svg(picture, colours))


if __name__ == "__main__":
    main(sys.argv)
