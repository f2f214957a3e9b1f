#!/usr/bin/python3
"""Makes a HEIC whose picture is a grid of tiles, as phones write them.

    heif_grid.py SOURCE.png TILE OUT.heic [ENCODER OPTIONS...]

SOURCE is cut into TILE x TILE tiles (64 at least: heif-enc codes a smaller
picture larger and crops it) (the last row and column padded by
repeating the edge), each coded by heif-enc on its own; OUT holds them as
hidden items under a grid item whose size is SOURCE's.
"""
import os
import struct
import subprocess
import sys
import tempfile


def box(kind, payload):
    return struct.pack('>I4s', 8 + len(payload), kind) + payload


def full(kind, version, flags, payload):
    return box(kind, struct.pack('>I', version << 24 | flags) + payload)


def children(data, start, end):
    """(type, payload start, payload end) of the boxes in data[start:end]."""
    while start + 8 <= end:
        size, kind = struct.unpack('>I4s', data[start:start + 8])
        yield kind, start + 8, start + size
        start += size


def coded_tile(path):
    """The hvcC box and the coded data of a one-picture HEIC from heif-enc."""
    data = open(path, 'rb').read()
    meta = next((a, b) for k, a, b in children(data, 0, len(data)) if k == b'meta')
    parts = {k: (a, b) for k, a, b in children(data, meta[0] + 4, meta[1])}
    ipco = next((a, b) for k, a, b in children(data, *parts[b'iprp']) if k == b'ipco')
    hvcc = next(data[a - 8:b] for k, a, b in children(data, *ipco) if k == b'hvcC')
    a, _ = parts[b'iloc']
    version = data[a]
    sizes = struct.unpack('>H', data[a + 4:a + 6])[0]
    offset_size, length_size, base_size = sizes >> 12, sizes >> 8 & 15, sizes >> 4 & 15
    at = a + 6 + (2 if version < 2 else 4)  # the first entry (the one picture)
    at += (2 if version < 2 else 4) + (2 if version else 0) + 2  # id, [method], reference index

    def number(size):
        nonlocal at
        value = int.from_bytes(data[at:at + size], 'big')
        at += size
        return value
    assert struct.unpack('>H', data[a + 6:a + 8])[0] == 1, 'a tile of one coded picture expected (tiles of 64 or more)'
    base = number(base_size)
    assert number(2) == 1, 'one extent expected'
    offset, length = base + number(offset_size), number(length_size)
    return hvcc, data[offset:offset + length]


def main():
    source, tile, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    options = sys.argv[4:]
    width, height = map(int, subprocess.check_output(
        ['identify', '-format', '%w %h', source]).split())
    cols, rows = -(-width // tile), -(-height // tile)
    tiles = []
    with tempfile.TemporaryDirectory() as tmp:
        # One pass cuts every tile (row by row), the edge ones padded.
        subprocess.check_call(['convert', source, '-crop', f'{tile}x{tile}', '+repage', '-background', 'none',
                               '-gravity', 'northwest', '-extent', f'{tile}x{tile}', '-alpha', 'off',
                               'PNG24:' + os.path.join(tmp, 't%d.png')])
        for k in range(rows * cols):
            png, heic = os.path.join(tmp, f't{k}.png'), os.path.join(tmp, 't.heic')
            subprocess.check_call(['heif-enc', *options, png, '-o', heic], stdout=subprocess.DEVNULL)
            tiles.append(coded_tile(heic))
    n = len(tiles)
    grid_id = 1
    ids = list(range(2, 2 + n))
    descriptor = struct.pack('>BBBBHH', 0, 0, rows - 1, cols - 1, width, height)
    infe = b''.join(full(b'infe', 2, 1, struct.pack('>HH4s', i, 0, b'hvc1') + b'\0') for i in ids)
    iinf = full(b'iinf', 0, 0, struct.pack('>H', n + 1) + full(b'infe', 2, 0, struct.pack('>HH4s', grid_id, 0, b'grid') + b'\0') + infe)
    ipco = box(b'ipco', b''.join(h for h, _ in tiles) +
               full(b'ispe', 0, 0, struct.pack('>II', tile, tile)) + full(b'ispe', 0, 0, struct.pack('>II', width, height)))
    # Property indexes past 127 need the 16-bit form.
    wide = n + 2 > 127
    index = (lambda i, essential: struct.pack('>H', (0x8000 if essential else 0) | i)) if wide else \
        (lambda i, essential: struct.pack('>B', (0x80 if essential else 0) | i))
    ipma = full(b'ipma', 0, 1 if wide else 0, struct.pack('>I', n + 1) +
                struct.pack('>HB', grid_id, 1) + index(n + 2, False) +
                b''.join(struct.pack('>HB', i, 2) + index(k + 1, True) + index(n + 1, False) for k, i in enumerate(ids)))
    iref = full(b'iref', 0, 0, box(b'dimg', struct.pack('>HH', grid_id, n) + b''.join(struct.pack('>H', i) for i in ids)))

    def meta(mdat_at):
        entries = struct.pack('>HHHHII', grid_id, 1, 0, 1, 0, len(descriptor))
        at = mdat_at + 8
        for i, (_, coded) in zip(ids, tiles):
            entries += struct.pack('>HHHHII', i, 0, 0, 1, at, len(coded))
            at += len(coded)
        iloc = full(b'iloc', 1, 0, struct.pack('>HH', 0x4400, n + 1) + entries)
        hdlr = full(b'hdlr', 0, 0, struct.pack('>I4s12x', 0, b'pict') + b'\0')
        return full(b'meta', 0, 0, hdlr + full(b'pitm', 0, 0, struct.pack('>H', grid_id)) + iloc + iinf + iref +
                    box(b'idat', descriptor) + box(b'iprp', ipco + ipma))

    ftyp = box(b'ftyp', b'heic' + struct.pack('>I', 0) + b'mif1heic')
    head = ftyp + meta(0)
    head = ftyp + meta(len(head))
    with open(out, 'wb') as f:
        f.write(head + box(b'mdat', b''.join(coded for _, coded in tiles)))


if __name__ == '__main__':
    main()
