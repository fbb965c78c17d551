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
          "[Minolta] PreviewImageStart", "[IFD0] StripOffsets", "[IFD0] TileOffsets", "[Canon] PreviewImageStart",
          "[PreviewIFD] PreviewImageStart"]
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
        # The AFCP block's IPTC is exiftool's last IPTC place in a JPEG (after APP13's and
        # FotoStation's); a PNG holds it right after its own: the first place without APP13's.
        places = sorted({k.split("]")[0] + "]" for k in before if k.startswith("[IPTC")}, key=lambda g: (len(g), g))
        head = ORIGINAL_HEAD.get(os.path.basename(original), b"")
        if any(k.startswith("[AFCP]") for k in before) or b"AXS!" in head or b"AXS*" in head:
            last = places[-1] if places else None
            target = "[IPTC2]" if "[IPTC]" in places and last != "[IPTC]" else "[IPTC]"
            if last and last != target:
                # What stood in that place (FotoStation's IPTC record) has none in a PNG.
                for k in [k for k in before if k.startswith(target + " ")]:
                    before["[IPTC-FotoStation]" + k[len(target):]] = before.pop(k)
                for k in [k for k in before if k.startswith(last + " ")]:
                    before[target + k[len(last):]] = before.pop(k)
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


NEW_PIXEL_WRITERS = ("saveback", "batch-jpeg", "batch-png")
MAKER_NOTES = ("[Canon]", "[Nikon]", "[Minolta]", "[Olympus]", "[Ricoh]", "[Sigma]", "[Sony]", "[PrintIM]",
               "[Casio]", "[FujiFilm]", "[Kodak]", "[Apple]", "[GE]", "[JVC]", "[Panasonic]", "[Pentax]")
# A JPEG's own segments and trailers, which a PNG has no place for.
JPEG_ONLY = ("[Photoshop]", "[Ducky]", "[AdobeCM]", "[GraphConv]", "[MediaJukebox]", "[MetaIFD]", "[NITF]",
             "[PictureInfo]", "[Qualcomm]", "[RMETA]", "[GoPro]", "[Casio]", "[CIFF]", "[PhotoMechanic]", "[AFCP]",
             "[File] CurrentIPTCDigest", "[APP", "[FotoStation]")

# Why a line that is not the writer's own still differs: the first rule that holds names it.
# Each takes (writer, original, kind, line, the original's warnings).
EXPLAINED = [
    ("refused: the photo is damaged (a directory runs past its block, or no picture), as exiftool refuses it",
     lambda w, o, k, l, ow: k == "FAILED"),
    ("trailer bound to the old picture (Canon's VRD recipe, MIE copy, Samsung records): a new picture leaves it out",
     lambda w, o, k, l, ow: w in NEW_PIXEL_WRITERS and l.startswith(("[CanonVRD]", "[MIE-", "[Samsung]"))),
    ("a JPEG's own segment or trailer, which a PNG cannot hold (FotoStation's IPTC record, Epson's PrintIM segment)",
     lambda w, o, k, l, ow: w == "batch-png" and k == "LOST"
     and (l.startswith(JPEG_ONLY) or l.startswith("[IPTC-FotoStation]") or ("FotoStation" in o and l.startswith("[IPTC"))
          or (l.startswith("[PrintIM]") and b"EPPI" in ORIGINAL_HEAD.get(o, b"")))),
    ("exiftool's digest of the IPTC datasets: a TIFF's IPTC tag pads them to whole LONGs, a JPEG's segment does not",
     lambda w, o, k, l, ow: o.lower().endswith((".tif", ".tiff")) and l.startswith("[File] CurrentIPTCDigest")),
    ("a tag newer than the EXIF version the photo states: exiftool checks that in a JPEG, not in the PNG it came from "
     "(the camera's own JPEG has the same warning)",
     lambda w, o, k, l, ow: k == "WARNING" and o.lower().endswith(".png") and "requires ExifVersion" in l),
    ("a PNG's own fields, which a JPEG made from it has no place for",
     lambda w, o, k, l, ow: w in NEW_PIXEL_WRITERS and o.lower().endswith(".png") and l.startswith("[PNG]")),
    ("the pixel layout of the old picture, stated in IFD0 of a JPEG (new pixels state their own)",
     lambda w, o, k, l, ow: w in NEW_PIXEL_WRITERS and l.startswith(("[IFD0] ImageWidth", "[IFD0] ImageHeight"))),
    ("the old picture's preview after it, its length made 0 as exiftool deletes a preview",
     lambda w, o, k, l, ow: w in NEW_PIXEL_WRITERS and ("[Minolta] PreviewImage" in l or "PreviewImageLength is zero" in l)),
    ("IPTC datasets exiftool stops reading at a bad tag in the original, written again whole",
     lambda w, o, k, l, ow: any("Bad IPTC data tag" in x for x in ow)
     and (l.startswith(("[IPTC", "[File] CurrentIPTCDigest")) or "IPTC" in l)),
    ("the picture's sides recorded in the XMP and in a JPEG's IFD0, set to the turned picture's (less the edge "
     "blocks a turn trims)",
     lambda w, o, k, l, ow: w == "turn" and k == "CHANGED"
     and l.startswith(("[XMP-exif] ExifImageWidth", "[XMP-exif] ExifImageHeight", "[XMP-exif] ImageWidth",
                       "[XMP-exif] ImageLength", "[XMP-exif] PixelXDimension", "[XMP-exif] PixelYDimension",
                       "[XMP-tiff] ImageWidth", "[XMP-tiff] ImageHeight", "[IFD0] ImageWidth", "[IFD0] ImageHeight"))),
    ("the XMP's Orientation taken out: the turned blocks stand as it said, and it would turn them again",
     lambda w, o, k, l, ow: w == "turn" and k == "LOST" and l.startswith(("[XMP-exif] Orientation", "[XMP-tiff] Orientation"))),
    ("a value out of range in the original (IFD0's ResolutionUnit 0): exiftool calls it minor in a PNG, invalid in a JPEG",
     lambda w, o, k, l, ow: k == "WARNING" and "ResolutionUnit" in l
     and any("Unknown value for IFD0:ResolutionUnit" in x for x in ow)),
    ("exiftool's values computed from the picture's sides, which the turn swaps",
     lambda w, o, k, l, ow: w == "turn" and l.startswith("[Composite]")),
    ("a Sony note value that exiftool reads past the note's end, into the UserComment after it (it says the note's "
     "offsets may be off by 42); the UserComment moves when IFD0 grows",
     lambda w, o, k, l, ow: l.startswith("[Sony] Sony_0x9412")),
    ("Canon's original decision data: a digest of the old picture's bytes",
     lambda w, o, k, l, ow: "original decision data" in l),
    ("a maker note counting its offsets from the TIFF header, in a TIFF or PNG exiftool made: exiv2 moves it when "
     "it rewrites a TIFF, and an EXIF block in another kind of file starts elsewhere (not kept; see the README)",
     lambda w, o, k, l, ow: o.lower().endswith((".tif", ".tiff", ".png"))
     and (l.startswith(MAKER_NOTES) or "MakerNotes" in l or "maker notes" in l or "PrintIM" in l or "Ricoh" in l
          or l.startswith("[Composite] ISO"))),
]


ORIGINAL_HEAD = {}


def explain(writer, original, kind, line, original_warnings):
    for reason, holds in EXPLAINED:
        if holds(writer, os.path.basename(original), kind, line, original_warnings):
            return reason
    return None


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
    for o in originals:
        with open(o, "rb") as f:
            ORIGINAL_HEAD[os.path.basename(o)] = f.read(1 << 16)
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
    reasons = collections.defaultdict(collections.Counter)
    unexplained = []
    for original, writer, out in rows:
        name = os.path.basename(original)[-58:]
        s = summary.setdefault(writer, collections.Counter())
        s["runs"] += 1
        if not out:
            s["failed"] += 1
            print("%-58s %-26s %-10s FAILED" % (name, model[original][:26], writer))
            reason = explain(writer, original, "FAILED", "", w.get(original, set()))
            reasons[reason or "UNEXPLAINED"][writer] += 1
            if not reason:
                unexplained.append("%s / %s / FAILED" % (name, writer))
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
                reason = explain(writer, original, kind, x, w.get(original, set()))
                reasons[reason or "UNEXPLAINED"][writer] += 1
                if not reason:
                    unexplained.append("%s / %s / %s %s" % (name, writer, kind, x))
                lines_out.append("%s / %s / %s %s" % (name, writer, kind, x))
                if reason:
                    lines_out[-1] += "   <- " + reason.split(":")[0].split(",")[0]
    print("\nsummary per writer")
    for writer, s in summary.items():
        print("%-10s " % writer + ", ".join("%s %d" % (k, v) for k, v in sorted(s.items())))
    print("\n%d photos, %d models" % (len(originals), len(set(model.values()))))
    writers = list(summary.keys())
    print("\nremaining lines (and refusals) by reason, per writer")
    print("| reason | " + " | ".join(writers) + " |")
    print("|---|" + "---|" * len(writers))
    for reason in sorted(reasons, key=lambda r: (r == "UNEXPLAINED", r)):
        print("| %s | %s |" % (reason, " | ".join(str(reasons[reason][x]) for x in writers)))
    print("\nunexplained: %d" % len(unexplained))
    for x in unexplained:
        print(x[:400])
    if details:
        print("\nremaining lines")
        for x in lines_out:
            print(x[:400])


if __name__ == "__main__":
    main()
