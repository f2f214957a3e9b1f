#!/usr/bin/env python3
"""Writes tiny images whose header fields sit at their extremes (resolution,
positions, dates) into fuzz/corpus/convert: the convert target hands what the
readers take from them to every writer."""
import os
import struct
import sys
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fuzz", "corpus", "convert")


def bmp(ppm_x, ppm_y):
    row = bytes([0, 0, 255, 0, 255, 0]) + b"\0\0"  # 2 pixels, padded to 8
    pixels = row * 2
    info = struct.pack("<IiiHHIIiiII", 40, 2, 2, 1, 24, 0, len(pixels), ppm_x, ppm_y, 0, 0)
    head = b"BM" + struct.pack("<IHHI", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return head + info + pixels


def gif(screen_w, screen_h, left, top, delay):
    # A 1 x 1 image of index 1 (clear, 1, end with 2-bit codes) placed far out.
    out = b"GIF89a" + struct.pack("<HH", screen_w, screen_h) + bytes([0x80, 0, 0])
    out += bytes([0, 0, 0, 255, 255, 255])
    out += bytes([0x21, 0xF9, 4, 0]) + struct.pack("<H", delay) + bytes([0, 0])
    out += bytes([0x2C]) + struct.pack("<HHHH", left, top, 1, 1) + bytes([0])
    out += bytes([2, 2, 0x4C, 0x01, 0]) + b";"
    return out


def tga(x, y, month, day, year, hour, aspect, gamma):
    head = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, x, y, 2, 1, 24, 0x20)
    pixels = bytes([0, 0, 255, 255, 0, 0])
    ext = struct.pack("<H", 495) + b"\0" * 41 + b"\0" * 324
    ext += struct.pack("<HHHHHH", month, day, year, hour, 0, 0)
    ext += b"\0" * 41 + b"\0" * 6 + b"\0" * 41 + b"\0" * 3 + b"\0" * 4
    ext += struct.pack("<HH", *aspect) + struct.pack("<HH", *gamma)
    ext += b"\0" * 12 + b"\0"
    assert len(ext) == 495
    body = head + pixels
    footer = struct.pack("<II", len(body), 0) + b"TRUEVISION-XFILE.\0"
    return body + ext + footer


def pcx(hres, vres):
    head = struct.pack("<BBBBHHHHHH", 10, 5, 1, 8, 0, 0, 1, 1, hres, vres)
    head += b"\0" * 48 + bytes([0, 3]) + struct.pack("<HH", 2, 1) + b"\0" * 58
    rows = bytes([0xC2, 255, 0xC2, 0, 0xC2, 128]) * 2
    return head + rows


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(ppm_x, ppm_y, unit):
    ihdr = struct.pack(">IIBBBBB", 2, 2, 8, 2, 0, 0, 0)
    raw = (b"\0" + bytes([255, 0, 0, 0, 255, 0])) * 2
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"pHYs", struct.pack(">IIB", ppm_x, ppm_y, unit))
            + png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b""))


# The smallest baseline JPEG of one 8 x 8 grey block, its JFIF density patched.
JPEG_GREY = bytes.fromhex(
    "ffd8ffe000104a46494600010101004800480000ffdb004300100b0c0e0c0a100e0d0e1211101318281a181616183123251d283a333d3c"
    "3933383740485c4e404457453738506d51575f626768673e4d71797064785c656763ffc0000b080008000801011100ffc400140001000000"
    "00000000000000000000000001ffc40014100100000000000000000000000000000000ffda0008010100003f001fffd9")


def jpeg(unit, x, y):
    b = bytearray(JPEG_GREY)
    b[13] = unit
    b[14:16] = struct.pack(">H", x)
    b[16:18] = struct.pack(">H", y)
    return bytes(b)


SEEDS = {
    "bmp_huge_resolution.bmp": bmp(0x7FFFFFFF, 0x7FFFFFFF),
    "bmp_negative_resolution.bmp": bmp(-0x80000000, -1),
    "gif_far_position.gif": gif(0xFFFF, 0xFFFF, 0xFFFE, 0xFFFE, 0xFFFF),
    "gif_position_past_screen.gif": gif(1, 1, 0xFFFF, 0, 0),
    "tga_extreme_origin_date.tga": tga(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, (0xFFFF, 1), (0xFFFF, 1)),
    "tga_zero_date_ratios.tga": tga(0, 0, 0, 0, 0, 0, (1, 0), (0, 0)),
    "pcx_extreme_dpi.pcx": pcx(0xFFFF, 0xFFFF),
    "pcx_zero_dpi.pcx": pcx(0, 0),
    "png_huge_phys.png": png(0xFFFFFFFF, 0xFFFFFFFF, 1),
    "png_phys_2g.png": png(0x7FFFFFFF, 1, 1),
    "jpeg_huge_dpcm.jpg": jpeg(2, 0xFFFF, 0xFFFF),
    "jpeg_huge_dpi.jpg": jpeg(1, 0xFFFF, 0),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else OUT
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
