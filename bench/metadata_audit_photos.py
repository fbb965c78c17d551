#!/usr/bin/env python3
"""Lays out the photos bench/metadata_audit.sh judges the writers on: every real camera photo on
this machine (the camera samples, the camera JPEGs among the desktop wallpapers, found by exiftool
as those with a Make, each file once, and exiv2's camera photos of the test data) and files made
from real photos: a photo in each of the 8 orientations, camera photos' EXIF in TIFF and PNG files
(exiftool -tagsfromfile), an AFCP trailer under Canon's VRD (with and without a Photoshop
segment's IPTC beside it, and after bytes that look like an AFCP header), a directory running past
its EXIF block, a Nikon note whose offset leads out of the file, a Konica Minolta note with values
past its end, a Canon PowerShot A5's CIFF without EXIF, exiftool's stacked trailers.

Usage: metadata_audit_photos.py OUT_FOLDER  (then: bash bench/metadata_audit.sh OUT_FOLDER ...)
"""
import glob
import hashlib
import os
import shutil
import struct
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(TOP, "imaging", "tests", "data")
SAMPLES = "/work/shared/camera-samples" if os.path.isdir("/work/shared/camera-samples") else os.path.join(DATA, "camera")


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def exiftool(*args):
    subprocess.run(["exiftool", "-q", "-q", "-overwrite_original"] + list(args), stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def jpeg_segments(d):
    at, out = 2, []
    while at + 4 <= len(d) and d[at] == 0xFF and d[at + 1] != 0xDA:
        size = 2 + (d[at + 2] << 8 | d[at + 3])
        out.append((d[at + 1], d[at:at + size]))
        at += size
    return out, at


def dataset(record, tag, value):
    value = value if isinstance(value, bytes) else value.encode()
    return bytes([0x1C, record, tag]) + struct.pack(">H", len(value)) + value


def afcp(at, entries):
    out = b"AXS!" + struct.pack(">HHI", 1, len(entries), 0)
    place, data = at + 12 + 12 * len(entries), b""
    for name, value in entries:
        out += name + struct.pack(">II", len(value), place)
        place += len(value)
        data += value
    return out + data + b"AXS!" + struct.pack(">II", at, 0)


def exif_entry(d, tiff, ifd, tag):
    fmt = "<" if d[tiff:tiff + 2] == b"II" else ">"
    for k in range(struct.unpack(fmt + "H", d[tiff + ifd:tiff + ifd + 2])[0]):
        e = ifd + 2 + 12 * k
        if struct.unpack(fmt + "H", d[tiff + e:tiff + e + 2])[0] == tag:
            return e
    return None


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    put = lambda name, data: open(os.path.join(out, name), "wb").write(data)
    for f in sorted(glob.glob(os.path.join(SAMPLES, "*.jpg"))):
        shutil.copy(f, os.path.join(out, "cs-" + os.path.basename(f)))
    found = subprocess.run(["exiftool", "-q", "-r", "-if", "$Make", "-p", "$Directory/$FileName", "-ext", "jpg",
                            "-ext", "jpeg", "/usr/share/backgrounds", "/usr/share/wallpapers"],
                           capture_output=True, text=True).stdout.split()
    seen = set()
    for f in sorted(found):
        digest = hashlib.md5(open(f, "rb").read()).hexdigest()[:8]
        if digest not in seen:
            seen.add(digest)
            name = f.replace("/usr/share/", "").replace("/contents/images/", "-").replace("/contents/", "-").replace("/", "-")
            shutil.copy(f, os.path.join(out, digest + "-" + name))
    for f in sorted(glob.glob(os.path.join(DATA, "exiv2", "*.jpg"))):
        shutil.copy(f, os.path.join(out, "exiv2-" + os.path.basename(f)))
    leaf = os.path.join(DATA, "photos", "FallenLeaf.jpg")
    storm = "/usr/share/backgrounds/mate/nature/Storm.jpg"
    for o in range(1, 9):
        for name, src in (("FallenLeaf", leaf), ("Storm", storm)):
            if os.path.exists(src):
                dst = os.path.join(out, "made-%s-orient%d.jpg" % (name, o))
                shutil.copy(src, dst)
                exiftool("-n", "-Orientation=%d" % o, dst)
    # Camera photos' EXIF in TIFF and PNG files, as exiftool copies it there.
    kinds = ["cs-Canon.jpg", "cs-Nikon.jpg", "cs-Olympus.jpg", "cs-FujiFilm.jpg", "cs-Apple.jpg", "cs-Sigma.jpg",
             "cs-Kodak.jpg", "cs-Ricoh.jpg", "exiv2-NikonE5700.jpg", "exiv2-Canon40D.jpg"]
    kinds += [os.path.basename(f) for f in glob.glob(os.path.join(out, "*-backgrounds-mate-nature-Wood.jpg"))]
    kinds += [os.path.basename(f) for f in sorted(glob.glob(os.path.join(out, "*-wallpapers-Kite-*.jpg")))[:1]]
    for i, f in enumerate(kinds, 1):
        base = os.path.join(out, "made-" + f[:-4])
        run("convert", "-size", "64x48", "plasma:fractal", "-seed", str(i), "-depth", "8", "-compress", "lzw", base + ".tif")
        exiftool("-tagsfromfile", os.path.join(out, f), "-all:all", base + ".tif")
    for i, f in enumerate(kinds + ["cs-GoPro.jpg", "cs-GE.jpg", "exiv2-Canon300D.jpg"], 1):
        base = os.path.join(out, "made-" + f[:-4])
        run("convert", "-size", "64x48", "plasma:fractal", "-seed", str(i), base + ".png")
        exiftool("-tagsfromfile", os.path.join(out, f), "-exif:all", "-xmp:all", base + ".png")
    shutil.copy(os.path.join(DATA, "camera", "PressPhoto.tif"), os.path.join(out, "made-PressPhoto.tif"))
    shutil.copy(os.path.join(DATA, "camera", "MinoltaZ5NoteTail.jpg"), os.path.join(out, "made-MinoltaZ5NoteTail.jpg"))
    sample = open(os.path.join(DATA, "camera", "ExifTool.jpg"), "rb").read()
    put("made-ExifTool-stacked-trailers.jpg", sample[:sample.rfind(b"\0\0SEFT") + 6])
    segments, scan = jpeg_segments(sample)
    kept = [s for m, s in segments if (m == 0xE0 and (s[4:9] == b"JFIF\0" or s[4:6] == b"II")) or m < 0xE0 or m > 0xEF]
    put("made-PowerShotA5-ciff.jpg", sample[:2] + b"".join(kept) + sample[scan:sample.find(b"\xff\xd9", scan) + 2])
    # AFCP under Canon's VRD.
    vrd = sample[sample.find(b"CANON OPTIONAL DATA"):sample.rfind(b"CANON OPTIONAL DATA") + 0x40]
    iptc = dataset(1, 90, b"\x1b%G") + b"".join(dataset(2, t, v) for t, v in [
        (0, b"\0\4"), (5, "Lake at dawn"), (7, "Ready"), (10, "5"), (15, "NAT"), (20, "Lakes"), (22, "L-42"),
        (25, "lake"), (25, "dawn"), (40, "Credit the author"), (55, "20190504"), (60, "101112+0200"),
        (80, "Ann Example"), (85, "Photographer"), (90, "Lakeside"), (95, "Tyrol"), (101, "Austria"),
        (105, "Morning at the lake"), (110, "Ann Example"), (116, "(c) Ann Example")])
    own = b"".join(dataset(2, t, v) for t, v in [(0, b"\0\4"), (5, "Boat house"), (25, "boat"), (80, "Bo Example")])
    resource = b"Photoshop 3.0\0" + b"8BIM\x04\x04\0\0" + struct.pack(">I", len(own)) + own + b"\0" * (len(own) & 1)
    photoshop = b"\xff\xed" + struct.pack(">H", len(resource) + 2) + resource
    canon = open(os.path.join(out, "cs-Canon.jpg"), "rb").read()
    for name, base in (("made-Canon-afcp-vrd.jpg", canon), ("made-Canon-app13-afcp-vrd.jpg", canon[:2] + photoshop + canon[2:])):
        put(name, base + afcp(len(base), [(b"IPTC", iptc), (b"TEXT", b"Shot from the boat house")]) + vrd)
    leafBytes = open(leaf, "rb").read()
    look = b"AXS!\0\1\0\0\0\0\0\0 looks like a header"
    front = leafBytes + look + struct.pack(">HI", 7, len(look) + 10) + b"\xa1\xb2\xc3\xd4"
    put("made-FallenLeaf-afcp-lookalike-vrd.jpg", front + afcp(len(front), [(b"IPTC", iptc), (b"TEXT", b"a note")]) + vrd)
    # A directory running past the EXIF block (IFD0, the Exif IFD), counts 190 entries too many.
    tiff = leafBytes.find(b"Exif\0\0") + 6
    length = (leafBytes[tiff - 8] << 8 | leafBytes[tiff - 7]) - 8
    ifd0 = struct.unpack("<I", leafBytes[tiff + 4:tiff + 8])[0]
    exif = struct.unpack("<I", leafBytes[tiff + exif_entry(leafBytes, tiff, ifd0, 0x8769) + 8:][:4])[0]
    for name, at in (("ifd0", ifd0), ("exififd", exif)):
        d = bytearray(leafBytes)
        struct.pack_into("<H", d, tiff + at, (length - at) // 12 + 190)
        put("made-FallenLeaf-damaged-%s.jpg" % name, bytes(d))
    # A Nikon note (own TIFF header) whose first value offset leads past the file's end.
    nikon = bytearray(open(os.path.join(DATA, "exiv2", "NikonE5700.jpg"), "rb").read())
    tiff = nikon.find(b"Exif\0\0") + 6
    fmt = "<" if nikon[tiff:tiff + 2] == b"II" else ">"
    ifd0 = struct.unpack(fmt + "I", nikon[tiff + 4:tiff + 8])[0]
    exif = struct.unpack(fmt + "I", nikon[tiff + exif_entry(nikon, tiff, ifd0, 0x8769) + 8:][:4])[0]
    note = struct.unpack(fmt + "I", nikon[tiff + exif_entry(nikon, tiff, exif, 0x927C) + 8:][:4])[0]
    own = tiff + note + 10
    nf = "<" if nikon[own:own + 2] == b"II" else ">"
    ifd = struct.unpack(nf + "I", nikon[own + 4:own + 8])[0]
    units = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 7: 1, 10: 8}
    for k in range(struct.unpack(nf + "H", nikon[own + ifd:own + ifd + 2])[0]):
        e = own + ifd + 2 + 12 * k
        kind, count = struct.unpack(nf + "HI", nikon[e + 2:e + 8])
        if count * units.get(kind, 1) > 4:
            struct.pack_into(nf + "I", nikon, e + 8, len(nikon) + 1000)
            break
    put("made-NikonE5700-note-offset-out.jpg", bytes(nikon))
    print(len(os.listdir(out)), "photos in", out)


if __name__ == "__main__":
    main()
