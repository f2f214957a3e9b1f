#!/usr/bin/python3
"""Gives the primary picture of a HEIC or AVIF (as heif-enc, avifenc and
heif_grid.py write them: meta before mdat) more item properties.

    heif_props.py IN OUT PROPERTY...

PROPERTY is one of
    nclx:MATRIX:FULLRANGE[:PRIMARIES]   a colour record (heif-enc 1.15 writes none)
    irot:TURNS                          turned anticlockwise by TURNS quarters
    imir:AXIS                           mirrored (0: top and bottom swap, 1: left and right)
    clap:W:H[:HN:HD:VN:VD]              cropped to W x H about the centre, moved by HN/HD
                                        across and VN/VD down
appended to the item's properties in that order; the data offsets move
with the grown meta box.
"""
import struct
import sys


def box(kind, payload):
    return struct.pack('>I4s', 8 + len(payload), kind) + payload


def children(data, start, end):
    """(type, box start, payload start, box end) of the boxes in data[start:end]."""
    while start + 8 <= end:
        size, kind = struct.unpack('>I4s', data[start:start + 8])
        yield kind, start, start + 8, start + size
        start += size


def property_box(wanted):
    kind, *args = wanted.split(':')
    n = [int(a) for a in args]
    if kind == 'nclx':
        primaries = n[2] if len(n) > 2 else 2
        return box(b'colr', b'nclx' + struct.pack('>HHHB', primaries, 2, n[0], 0x80 if n[1] else 0))
    if kind == 'irot':
        return box(b'irot', bytes([n[0] & 3]))
    if kind == 'imir':
        return box(b'imir', bytes([n[0] & 1]))
    if kind == 'clap':
        # width, height, offsets of the centre (signed)
        h, hd, v, vd = n[2:6] if len(n) >= 6 else (0, 1, 0, 1)
        return box(b'clap', struct.pack('>IIIIiIiI', n[0], 1, n[1], 1, h, hd, v, vd))
    raise SystemExit('unknown property ' + wanted)


def ipma_with(data, start, end, primary, first, added):
    """ipma's box with the primary item associated with properties first ..
    first + added - 1 besides its own."""
    version, flags = data[start], int.from_bytes(data[start + 1:start + 4], 'big')
    assert version == 0 and not flags & 1, 'small ipma entries expected'
    entries = struct.unpack('>I', data[start + 4:start + 8])[0]
    out, at = bytearray(data[start:start + 8]), start + 8
    for _ in range(entries):
        item, n = struct.unpack('>HB', data[at:at + 3])
        assoc = bytes(data[at + 3:at + 3 + n])
        at += 3 + n
        if item == primary:
            assoc += bytes(first + i for i in range(added))
        out += struct.pack('>HB', item, len(assoc)) + assoc
    assert at == end
    return box(b'ipma', bytes(out))


def shift_iloc(data, start, moved_from, grow):
    """Moves every file offset in iloc (at start) at or past moved_from by grow."""
    v = data[start]
    sizes = struct.unpack('>H', data[start + 4:start + 6])[0]
    offset_size, length_size, base_size = sizes >> 12, sizes >> 8 & 15, sizes >> 4 & 15
    index_size = sizes & 15 if v >= 1 else 0
    assert v < 2
    items = struct.unpack('>H', data[start + 6:start + 8])[0]
    at = start + 8
    for _ in range(items):
        at += 2 + (2 if v >= 1 else 0) + 2  # id, construction method, data reference
        base = int.from_bytes(data[at:at + base_size], 'big')
        if base_size and base >= moved_from:
            data[at:at + base_size] = (base + grow).to_bytes(base_size, 'big')
        at += base_size
        extents = struct.unpack('>H', data[at:at + 2])[0]
        at += 2
        for _ in range(extents):
            at += index_size
            offset = int.from_bytes(data[at:at + offset_size], 'big')
            if not base and offset >= moved_from:
                data[at:at + offset_size] = (offset + grow).to_bytes(offset_size, 'big')
            at += offset_size + length_size


def main():
    source, target, properties = sys.argv[1], sys.argv[2], sys.argv[3:]
    data = bytearray(open(source, 'rb').read())
    meta = next((s, e) for k, s, _, e in children(data, 0, len(data)) if k == b'meta')
    # (start, payload, end) of meta's boxes and of iprp's
    parts = {k: (s, p, e) for k, s, p, e in children(data, meta[0] + 12, meta[1])}
    primary = struct.unpack('>H', data[parts[b'pitm'][1] + 4:parts[b'pitm'][1] + 6])[0]
    iprp = parts[b'iprp']
    inner = {k: (s, p, e) for k, s, p, e in children(data, iprp[1], iprp[2])}
    ipco, ipma = inner[b'ipco'], inner[b'ipma']
    count = sum(1 for _ in children(data, ipco[1], ipco[2]))
    added = b''.join(property_box(p) for p in properties)
    new_iprp = box(b'iprp', box(b'ipco', bytes(data[ipco[1]:ipco[2]]) + added) +
                   ipma_with(data, ipma[1], ipma[2], primary, count + 1, len(properties)))
    grow = len(new_iprp) - (iprp[2] - iprp[0])
    shift_iloc(data, parts[b'iloc'][1], meta[1], grow)
    new_meta = bytes(data[meta[0]:iprp[0]]) + new_iprp + bytes(data[iprp[2]:meta[1]])
    new_meta = struct.pack('>I', len(new_meta)) + new_meta[4:]
    with open(target, 'wb') as out:
        out.write(bytes(data[:meta[0]]) + new_meta + bytes(data[meta[1]:]))


if __name__ == '__main__':
    main()
