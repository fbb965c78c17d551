#!/usr/bin/env python3
"""Judges the files the metadata writers made (manifest.tsv of MetadataAudit.DISABLED_EveryWriterOverAList)
with exiftool: per photo and writer the lines lost, changed and made up (beyond the writer's own
fields), every binary value compared by its bytes (previews, thumbnails, a maker note's binary
tags), the validation warnings that are new, and whether the embedded preview, the thumbnail, a
raw file's JPEG, other images and the maker note block are the same bytes as before.

Usage: metadata_audit.py OUT_FOLDER [--details]
"""
import base64
import collections
import hashlib
import json
import os
import subprocess
import sys

# The writer's own fields (exiftool's "[Group] Tag"; a group alone, or its start, owns all of it),
# as batch/tests/CameraMetadataTest.cpp and imaging/tests/CameraSamples.h judge them.
NEW_PIXELS = [
    "[JFIF]", "[ICC", "[IFD0] XResolution", "[IFD0] YResolution", "[IFD0] ResolutionUnit", "[IFD0] Orientation",
    "[ExifIFD] ComponentsConfiguration", "[IFD0] WhitePoint", "[IFD0] PrimaryChromaticities",
    "[IFD0] TransferFunction", "[IFD0] YCbCrCoefficients", "[IFD0] ReferenceBlackWhite",
    "[ExifIFD] CompressedBitsPerPixel", "[ExifIFD] ColorSpace", "[ExifIFD] ExifImageWidth",
    "[ExifIFD] ExifImageHeight", "[IFD1]", "[InteropIFD]", "[Composite]",
    "[JFXX]", "[AVI1]", "[FLIR]", "[FlashPix]", "[MPF0]", "[MPImage", "[SPIFF]", "[JPEG-HDR]", "[JUMBF]", "[JSON]",
    "[Adobe]", "[Photoshop] PhotoshopThumbnail", "[Photoshop] NumSlices", "[Photoshop] SlicesGroupName",
    "[FotoStation]", "[PhotoMechanic] CropLeft", "[PhotoMechanic] CropTop", "[PhotoMechanic] CropRight",
    "[PhotoMechanic] CropBottom", "[PhotoMechanic] Rotation",
]
OWNS = {
    "tag": ["[IFD0] Exif_0xcf61"],
    "properties": ["[IFD0] Artist"],
    "turn": ["[IFD0] Orientation", "[ExifIFD] ExifImageWidth", "[ExifIFD] ExifImageHeight", "[IFD1]",
             "[JFIF] XResolution", "[JFIF] YResolution", "[Composite] ImageSize", "[Composite] Megapixels"],
    "saveback": NEW_PIXELS,
    "batch-jpeg": NEW_PIXELS,
    "batch-png": NEW_PIXELS,
}
OWN_WARNINGS = {"tag": ["[minor] Unknown IFD0 tag 0xcf61"]}
# Where a rewrite may move a photo's parts (exiftool counts from the file's start).
LAYOUT = ["[IFD1] ThumbnailOffset", "[MPImage2] MPImageStart", "[Olympus] PreviewImageStart",
          "[Minolta] PreviewImageStart", "[IFD0] StripOffsets", "[IFD0] TileOffsets"]
TIFF_LAYOUT = [
    "[IFD0] SubfileType", "[IFD0] OldSubfileType", "[IFD0] ImageWidth", "[IFD0] ImageHeight",
    "[IFD0] BitsPerSample", "[IFD0] Compression", "[IFD0] PhotometricInterpretation", "[IFD0] Thresholding",
    "[IFD0] FillOrder", "[IFD0] StripOffsets", "[IFD0] SamplesPerPixel", "[IFD0] RowsPerStrip",
    "[IFD0] StripByteCounts", "[IFD0] MinSampleValue", "[IFD0] MaxSampleValue", "[IFD0] PlanarConfiguration",
    "[IFD0] Predictor", "[IFD0] ColorMap", "[IFD0] TileWidth", "[IFD0] TileLength", "[IFD0] TileOffsets",
    "[IFD0] TileByteCounts", "[IFD0] ExtraSamples", "[IFD0] SampleFormat", "[IFD0] YCbCrSubSampling",
    "[IFD0] PageNumber",
]
# Tags EXIF requires, which a writer may add where the file lacked them.
REQUIRED = ["[IFD0] XResolution", "[IFD0] YResolution", "[IFD0] ResolutionUnit", "[IFD0] YCbCrPositioning",
            "[ExifIFD] ExifVersion", "[ExifIFD] ComponentsConfiguration", "[ExifIFD] FlashpixVersion",
            "[ExifIFD] ColorSpace", "[ExifIFD] ExifImageWidth", "[ExifIFD] ExifImageHeight"]
BLOCKS = ["PreviewImage", "ThumbnailImage", "JpgFromRaw", "OtherImage", "MakerNotes"]


def exiftool_each(args, paths):
    """exiftool's lines of each file, one run for all of them."""
    out = collections.defaultdict(list)
    if not paths:
        return out
    argfile = os.path.join(OUT, "exiftool-args.txt")
    with open(argfile, "w") as f:
        f.write("\n".join(paths) + "\n")
    text = subprocess.run(["exiftool"] + args + ["-@", argfile], capture_output=True, text=True,
                          errors="replace").stdout
    current = paths[0] if len(paths) == 1 else None
    for line in text.splitlines():
        if line.startswith("======== "):
            current = line[9:]
        elif current is not None:
            out[current].append(line)
    return out


def key_of(line):
    at = line.find(" : ")
    return (line[:at] if at >= 0 else line).rstrip()


def tag_key(key):
    """'[Group]   Tag' -> '[Group] Tag'."""
    b = key.find("]")
    return key[:b + 1] + " " + key[b + 1:].strip()


def binary_values(paths):
    """Each file's binary values ("[Group] Tag" -> digests of their bytes), from exiftool's JSON
    with the bytes in it: a preview, a thumbnail, a maker note's binary tags."""
    out = {}
    argfile = os.path.join(OUT, "exiftool-args.txt")
    for start in range(0, len(paths), 50):
        part = paths[start:start + 50]
        with open(argfile, "w") as f:
            f.write("\n".join(part) + "\n")
        text = subprocess.run(["exiftool", "-j", "-b", "-a", "-u", "-G1", "-n", "-@", argfile],
                              capture_output=True, text=True, errors="replace").stdout
        try:
            files = json.loads(text, object_pairs_hook=lambda pairs: pairs)
        except ValueError:
            continue
        for pairs in files:
            values = collections.defaultdict(list)
            source = None
            for k, v in pairs:
                if k == "SourceFile":
                    source = v
                elif isinstance(v, str) and v.startswith("base64:") and ":" in k:
                    data = base64.b64decode(v[7:])
                    g, t = k.split(":", 1)
                    values["[%s] %s" % (g, t)].append("bytes %s %d" % (hashlib.sha1(data).hexdigest()[:12], len(data)))
            if source is not None:
                out[source] = values
    return out


def dumps(paths):
    out = {}
    binary = binary_values(paths)
    for path, lines in exiftool_each(["-a", "-u", "-G1", "-s", "-n"], paths).items():
        kept = collections.defaultdict(list)
        for line in lines:
            if not line.startswith("[") or line.startswith("[System]") or line.startswith("[ExifTool]"):
                continue
            key = tag_key(key_of(line))
            if line.startswith("[File]") and key not in ("[File] Comment", "[File] CurrentIPTCDigest"):
                continue
            at = line.find(" : ")
            kept[key].append(line[at + 3:] if at >= 0 else "")
        # A binary value by its bytes, not by exiftool's "(Binary data N bytes...)".
        for k, v in binary.get(path, {}).items():
            if k in kept:
                kept[k] = v
        out[path] = {k: sorted(v) for k, v in kept.items()}
    return out


def warnings(paths):
    out = {}
    for path, lines in exiftool_each(["-validate", "-warning", "-a", "-G1", "-s"], paths).items():
        found = set()
        for line in lines:
            b, c = line.find("]"), line.find(" : ")
            if b >= 0 and c > b and line[b + 1:c].strip() == "Warning":
                found.add(line[c + 3:])
        out[path] = found
    return out


def block_digests(paths):
    """Each file's embedded blocks: their bytes' digest, None when the file has none."""
    out = {p: {} for p in paths}
    for tag in BLOCKS:
        ext = "audit-" + tag
        for p in paths:
            try:
                os.remove(p + "." + ext)
            except FileNotFoundError:
                pass
        exiftool_each(["-q", "-q", "-b", "-" + tag, "-w!", "%d%f.%e." + ext], paths)
        for p in paths:
            try:
                with open(p + "." + ext, "rb") as f:
                    data = f.read()
                out[p][tag] = (hashlib.sha1(data).hexdigest(), len(data)) if data else None
            except FileNotFoundError:
                out[p][tag] = None
    return out


def owned(key, owns):
    for o in owns:
        if " " not in o:
            if key.startswith(o):
                return True
        elif key == o:
            return True
    return False


def judge(writer, original, written, before, after):
    owns = list(OWNS[writer]) + LAYOUT
    from_tiff = original.lower().endswith((".tif", ".tiff"))
    if from_tiff and owns[:len(NEW_PIXELS)] == NEW_PIXELS:
        owns += TIFF_LAYOUT
    if written.lower().endswith(".png"):
        owns.append("[PNG]")
    if written.lower().endswith(".png"):
        # What a PNG holds in its own places: a JPEG's comment as a text chunk "Comment", an AFCP
        # trailer's IPTC (exiftool's second IPTC place) as the file's IPTC.
        before = dict(before)
        if "[File] Comment" in before:
            before["[PNG] Comment"] = before.pop("[File] Comment")
        if not any(k.startswith("[IPTC] ") for k in before):
            for k in [k for k in before if k.startswith("[IPTC2] ")]:
                before["[IPTC] " + k[8:]] = before.pop(k)
    lost, changed, made = [], [], []
    for key in sorted(set(before) | set(after)):
        if owned(key, owns):
            continue
        was, now = before.get(key), after.get(key)
        if was is not None and now is None:
            lost.append("%s : %s" % (key, " | ".join(was)))
        elif was is None and now is not None:
            if key in REQUIRED:
                continue
            made.append("%s : %s" % (key, " | ".join(now)))
        elif was != now:
            changed.append("%s : %s -> %s" % (key, " | ".join(was), " | ".join(now)))
    return lost, changed, made


def block_state(was, now):
    if was is None and now is None:
        return "-"
    if was is None:
        return "new"
    if now is None:
        return "LOST"
    return "same" if was == now else "DIFF"


def main():
    global OUT
    OUT = sys.argv[1]
    details = "--details" in sys.argv
    rows = []
    with open(os.path.join(OUT, "manifest.tsv")) as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) == 3:
                rows.append(parts)
    originals = sorted({r[0] for r in rows})
    written = sorted({r[2] for r in rows if r[2]})
    every = originals + written
    d = dumps(every)
    w = warnings(every)
    b = block_digests(every)
    model = {p: " ".join(d.get(p, {}).get("[IFD0] Model", ["?"])) for p in originals}
    print("%-58s %-26s %-10s %4s %4s %4s %4s  %-7s %-7s %-7s %-7s %-7s" %
          ("file", "model", "writer", "lost", "chg", "made", "warn", "preview", "thumb", "jpgraw", "other", "note"))
    summary = collections.OrderedDict()
    lines_out = []
    for original, writer, out in rows:
        name = os.path.basename(original)[-58:]
        s = summary.setdefault(writer, collections.Counter())
        s["runs"] += 1
        if not out:
            s["failed"] += 1
            print("%-58s %-26s %-10s FAILED" % (name, model[original][:26], writer))
            continue
        lost, changed, made = judge(writer, original, out, d.get(original, {}), d.get(out, {}))
        new_warn = sorted(x for x in w.get(out, set()) - w.get(original, set()) if x not in OWN_WARNINGS.get(writer, []))
        states = [block_state(b[original].get(t), b[out].get(t)) for t in BLOCKS]
        for k, v in (("lost", lost), ("changed", changed), ("made-up", made), ("warnings", new_warn)):
            if v:
                s["files " + k] += 1
                s["lines " + k] += len(v)
        for t, st in zip(BLOCKS, states):
            if st in ("LOST", "DIFF"):
                s[t + " " + st] += 1
        print("%-58s %-26s %-10s %4d %4d %4d %4d  %-7s %-7s %-7s %-7s %-7s" %
              (name, model[original][:26], writer, len(lost), len(changed), len(made), len(new_warn), *states))
        for kind, v in (("LOST", lost), ("CHANGED", changed), ("MADE-UP", made), ("WARNING", new_warn)):
            for x in v:
                lines_out.append("%s / %s / %s %s" % (name, writer, kind, x))
    print("\nsummary per writer")
    for writer, s in summary.items():
        print("%-10s " % writer + ", ".join("%s %d" % (k, v) for k, v in sorted(s.items())))
    print("\n%d photos, %d models" % (len(originals), len(set(model.values()))))
    if details:
        print("\nremaining lines")
        for x in lines_out:
            print(x[:400])


if __name__ == "__main__":
    main()
