#!/usr/bin/python3
"""Compares what pravik-convert makes of real files with each format's reference decoder.

    scripts/sweep.py [--convert PATH] [--jobs N] [--out DIR] FOLDER_OR_FILE...

Every file is converted to PNG by pravik-convert (frame 1, upright) and decoded
to PNG by the reference for its format (libtiff's tiff2rgba, opj_decompress,
dcmj2pnm, dwebp, avifdec, heif-convert, djxl, dcraw_emu, ffmpeg, ImageMagick for
the rest); the two are compared as RGBA (colour under fully transparent pixels
ignored). Prints one line per file that does not match and a table per format.
Needs Pillow and numpy (/usr/bin/python3 on Debian).
"""
import argparse
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

Image.MAX_IMAGE_PIXELS = None

# Pictures decoded by lossy or implementation-defined steps may differ by a few
# levels between two correct decoders (IDCT, chroma upsampling, wavelet rounding).
LOSSY = {"JPEG", "JPEG 2000", "JPEG 2000 code stream", "WebP", "AVIF", "HEIF", "JPEG XL", "AVI", "camera raw",
         "DICOM"}
CLOSE = 3


def run(cmd, timeout=60):
    try:
        return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None


def newest_png(folder):
    pngs = sorted((os.path.join(folder, f) for f in os.listdir(folder) if f.lower().endswith(".png")))
    return pngs[0] if pngs else None


def reference(fmt, src, work):
    """Decodes src with the reference for fmt into a PNG; returns its path or None."""
    out = os.path.join(work, "ref.png")
    if fmt == "TIFF":
        tif = os.path.join(work, "ref.tif")
        r = run(["tiff2rgba", "-c", "none", src, tif])
        if r is None or r.returncode != 0 or not os.path.exists(tif):
            return None
        Image.open(tif).save(out)
        return out
    simple = {
        "JPEG 2000": ["opj_decompress", "-i", src, "-o", out],
        "JPEG 2000 code stream": ["opj_decompress", "-i", src, "-o", out],
        "WebP": ["dwebp", src, "-o", out],
        "AVIF": ["avifdec", src, out],
        "HEIF": ["heif-convert", src, out],
        "JPEG XL": ["djxl", src, out],
        "AVI": ["ffmpeg", "-v", "quiet", "-i", src, "-frames:v", "1", out],
    }
    if fmt == "DICOM":
        # The first VOI window where the file has one, else the frame's range.
        for window in (["+Wi", "1"], ["+Wm"]):
            r = run(["dcmj2pnm", "+on", *window, src, out])
            if r is not None and r.returncode == 0 and os.path.exists(out):
                return out
        return None
    if fmt == "camera raw":
        r = run(["dcraw_emu", "-w", "-T", "-Z", os.path.join(work, "ref.tif"), src], timeout=120)
        tif = os.path.join(work, "ref.tif")
        if r is None or not os.path.exists(tif):
            return None
        Image.open(tif).save(out)
        return out
    if fmt == "PNG":
        # libpng's samples as stored: ImageMagick would apply a gAMA chunk, which
        # no reader of ours does either.
        with Image.open(src) as im:
            im.save(out)
        return out
    cmd = simple.get(fmt) or ["convert", src + "[0]", "-auto-orient", "png32:" + out]
    r = run(cmd)
    if r is None or r.returncode != 0 or not os.path.exists(out):
        return None
    return out


def rgba(path):
    with Image.open(path) as im:
        im.seek(0)
        if im.mode in ("I;16", "I;16B", "I", "I;16L"):
            a = np.asarray(im, dtype=np.float64)
            top = 65535.0 if a.max() > 255 else 255.0
            g = np.clip(np.round(a * 255.0 / top), 0, 255).astype(np.uint8)
            return np.dstack([g, g, g, np.full_like(g, 255)])
        return np.asarray(im.convert("RGBA"), dtype=np.uint8)


def compare(ours, ref):
    a, b = rgba(ours), rgba(ref)
    if a.shape != b.shape:
        return "size", "%dx%d against %dx%d" % (a.shape[1], a.shape[0], b.shape[1], b.shape[0])
    a = a.astype(np.int16)
    b = b.astype(np.int16)
    clear = (a[..., 3] == 0) & (b[..., 3] == 0)
    a[clear] = 0
    b[clear] = 0
    d = np.abs(a - b)
    worst = int(d.max())
    return ("equal" if worst == 0 else "close" if worst <= CLOSE else "differ"), \
        "largest difference %d, mean %.2f, %.2f%% of samples differ" % (worst, d.mean(), 100.0 * (d > 0).mean())


def sweep_one(convert, src):
    with tempfile.TemporaryDirectory(prefix="sweep-") as work:
        info = run([convert, "--info", "--json", src])
        fmt = None
        if info is not None and info.stdout:
            try:
                fmt = json.loads(info.stdout.decode("utf-8", "replace").splitlines()[0]).get("format")
            except (ValueError, IndexError):
                fmt = None
        ours_dir = os.path.join(work, "ours")
        os.mkdir(ours_dir)
        r = run([convert, "--quiet", "-f", "png", "-o", ours_dir, src], timeout=120)
        ours = newest_png(ours_dir)
        ours_note = "" if r is None else r.stderr.decode("utf-8", "replace").strip()
        try:
            ref = reference(fmt or "?", src, work)
        except Exception:  # a reference output Pillow cannot read
            ref = None
        if ours is None and ref is None:
            return fmt or "unknown", "both failed", ours_note
        if ours is None:
            return fmt or "unknown", "ours failed", ours_note
        if ref is None:
            return fmt or "unknown", "reference failed", ours_note
        try:
            verdict, detail = compare(ours, ref)
        except Exception as e:  # a reference output Pillow cannot read
            return fmt or "unknown", "reference unreadable", str(e)
        if verdict == "close" and fmt not in LOSSY:
            verdict = "differ"
        return fmt, verdict, detail + ("; " + ours_note if ours_note else "")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--convert", default=os.path.join(here, "..", "build", "release", "cli", "pravik-convert"))
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("paths", nargs="+")
    args = ap.parse_args()
    files = []
    for p in args.paths:
        if os.path.isdir(p):
            for root, _, names in os.walk(p):
                files += [os.path.join(root, n) for n in sorted(names)
                          if not n.endswith((".txt", ".tsv", ".md", ".py", ".json"))]
        else:
            files.append(p)
    table = {}
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for src, (fmt, verdict, detail) in zip(files, pool.map(lambda f: sweep_one(args.convert, f), files)):
            table.setdefault(fmt, {}).setdefault(verdict, 0)
            table[fmt][verdict] += 1
            if verdict not in ("equal", "close", "both failed"):
                print("%s: %s %s: %s" % (src, fmt, verdict, detail))
    columns = ["equal", "close", "differ", "size", "ours failed", "reference failed", "both failed",
               "reference unreadable"]
    print("\n%-8s %s" % ("format", " ".join("%12s" % c for c in columns)))
    for fmt in sorted(table, key=str):
        print("%-8s %s" % (fmt, " ".join("%12d" % table[fmt].get(c, 0) for c in columns)))


if __name__ == "__main__":
    sys.exit(main())
