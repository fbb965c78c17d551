#!/usr/bin/python3
"""Seams of the smart erase on real photos, beside OpenCV's inpainting of the same selection.

For every photo and rectangle, zendra_inpaint (bench/inpaint_process.cpp) erases the rectangle as
the editor does and prints the block grid it used; OpenCV's Telea and Navier-Stokes inpainting
(radius 3) fill the same rectangle. On each result, and on the untouched photo, the seam measure
compares the block borders with lines through the middle of the blocks:

  decorrelation   1 - the correlation (luminance, over one block's length) between two lines
                  12 pixels apart either side of a line; the lowest correlation of such pairs
                  within 12 pixels of the line, so a break counts wherever the blend put it
  border / middle the mean decorrelation across the block borders (each border between two
                  blocks inside the area) over the mean across the blocks' middle lines

  outline         the change across the rows at the area's top and bottom edges over the
                  photo's own change across the rows near them (a line along the selection)
  detail          the fill's detail over the photo's in the same place (softer fills fall short)

A fill without seams has the photo's own ratio (about 1): its borders break the texture no more
than any other line does. A patchwork breaks it at the borders (above 1). A smooth smear (OpenCV
on a large area) correlates everywhere: its ratio says nothing of its look, see the crops.

Usage: inpaint_seams.py OUT_DIR ZENDRA_INPAINT [OTHER_ZENDRA_INPAINT]
  The second tool (another build, e.g. the code before a change) adds a column of its own.
  INPAINT_ONLY=900x290 measures the rectangles of that size alone.
  Photos come from Debian's wallpaper packages (mate-backgrounds, plasma-workspace-wallpapers,
  lomiri-wallpapers-16.04); missing ones are skipped. OUT_DIR receives, for every case, the
  results side by side (ours in tool order, Telea, the photo) as NAME_WxH_side.png.
"""
import os
import subprocess
import sys
import time

import cv2
import numpy as np

cv2.setNumThreads(1)

BG = "/usr/share/backgrounds/"
WP = "/usr/share/wallpapers/"
# name, file, [(x, y, w, h), ...]: large, medium and small rectangles on the texture named.
CASES = [
    ("clouds (Kite)", WP + "Kite/contents/images/2560x1600.jpg",
     [(1560, 700, 900, 290), (2000, 700, 400, 200), (2250, 760, 140, 100)]),
    ("storm clouds (Storm)", BG + "mate/nature/Storm.jpg",
     [(500, 250, 900, 290), (700, 300, 400, 200), (900, 400, 140, 100)]),
    ("sky (Bridge)", BG + "Bridge_by_Sander_Klootwijk.jpg",
     [(2400, 150, 900, 290), (2600, 200, 400, 200), (2800, 300, 140, 100)]),
    ("grass (aitzgorri)", BG + "aitzgorri_by_Aitzol_Berasategi.jpg",
     [(1000, 1600, 900, 290), (1300, 1650, 400, 200), (1500, 1750, 140, 100)]),
    ("grass (GreenMeadow)", BG + "mate/nature/GreenMeadow.jpg",
     [(200, 500, 900, 290), (400, 550, 400, 200), (600, 600, 140, 100)]),
    ("wood planks (BytheWater)", WP + "BytheWater/contents/images/2560x1600.jpg",
     [(900, 950, 900, 290), (1100, 1000, 400, 200), (1300, 1100, 140, 100)]),
    ("wood wall (friends)", BG + "friends_by_Aitzol_Berasategi.jpg",
     [(1100, 200, 900, 290), (1300, 250, 400, 200), (1500, 350, 140, 100)]),
    ("concrete (Picture_0B)", BG + "Picture_0B_by_freespace.jpg",
     [(150, 1400, 900, 290), (300, 1450, 400, 200), (500, 1500, 140, 100)]),
]


def read_ppm(path):
    image = cv2.imread(path, cv2.IMREAD_COLOR)
    if image is None:
        raise RuntimeError("cannot read " + path)
    return image.astype(np.float64)


# A seam is where the two sides stop continuing each other: the picture either side of a line
# comes from two places. Lines GAP pixels apart correlate less the further apart they are in the
# texture itself, so border and middle lines are compared at the same distance.
GAP = 12
# How far from the border line the blend between two blocks may put the break.
REACH = 12


def luminance(image):
    return image @ np.array([0.114, 0.587, 0.299])


def decorrelation(lum, vertical, at, start, end):
    """1 - the lowest correlation between two lines GAP apart, with the pair anywhere within
    REACH of the line at `at`, over the segment start..end along it."""
    worst = 1.0
    for pos in range(at - REACH, at + REACH + 1):
        a, b = pos - GAP // 2 - 1, pos + GAP - GAP // 2 - 1
        u = lum[start:end, a] if vertical else lum[a, start:end]
        v = lum[start:end, b] if vertical else lum[b, start:end]
        u, v = u - u.mean(), v - v.mean()
        norm = np.sqrt(np.sum(u * u) * np.sum(v * v))
        worst = min(worst, float(np.sum(u * v) / norm) if norm > 0 else 1.0)
    return 1.0 - worst


def measure(image, area, grid, patch):
    """(decorrelation across block borders, across the blocks' middle lines, borders counted)."""
    lum = luminance(image)
    x, y, w, h = area
    gx, gy, columns, rows = grid
    reach = REACH + GAP
    inside_x0, inside_x1 = x + reach, x + w - reach
    inside_y0, inside_y1 = y + reach, y + h - reach
    borders, middles = [], []
    for r in range(rows):
        for c in range(columns):
            x0, y0 = gx + c * patch, gy + r * patch
            x1, y1 = x0 + patch, y0 + patch
            if x0 - reach < inside_x0 or x1 > inside_x1 or y0 - reach < inside_y0 or y1 > inside_y1:
                continue
            # The border with the block to the left and the one above (both inside too), and
            # the lines through this block's middle.
            if x0 - patch - reach >= inside_x0:
                borders.append(decorrelation(lum, True, x0, y0, y1))
            if y0 - patch - reach >= inside_y0:
                borders.append(decorrelation(lum, False, y0, x0, x1))
            middles.append(decorrelation(lum, True, x0 + patch // 2, y0, y1))
            middles.append(decorrelation(lum, False, y0 + patch // 2, x0, x1))
    mean = lambda v: float(np.mean(v)) if v else float("nan")
    return mean(borders), mean(middles), len(borders)


def outline(image, source, area):
    """The selection's outline: the mean change across a row at its worst within 2 rows of the
    area's top and bottom edges, over the photo's mean change across the rows within 16 of them."""
    lum, own = luminance(image), luminance(source)
    x, y, w, h = area
    across = lambda l, r: float(np.mean(np.abs(l[r, x:x + w] - l[r - 1, x:x + w])))
    worst = max(across(lum, r) for e in (y, y + h) for r in range(e - 2, e + 3))
    return worst / float(np.mean([across(own, r) for e in (y, y + h) for r in range(e - 16, e + 17)]))


def detail(image, source, area):
    """The fill's detail (mean change between neighbours, 20 pixels in from the edges) over the
    photo's in the same place: a fill from out-of-focus windows or a smear falls well below 1."""
    x, y, w, h = area
    def d(l):
        r = l[y + 20:y + h - 20, x + 20:x + w - 20]
        return float(np.abs(np.diff(r, axis=0)).mean() + np.abs(np.diff(r, axis=1)).mean())
    return d(luminance(image)) / d(luminance(source))


def run_tool(tool, photo, area, out, source=None):
    args = [tool, photo] + [str(v) for v in area] + [out] + ([source] if source else [])
    words = subprocess.run(args, check=True, capture_output=True, text=True).stdout.split()
    after = lambda key, n=1: words[words.index(key) + 1:words.index(key) + 1 + n]
    grid = [int(v) for v in after("grid", 4)]
    return int(after("patch")[0]), int(after("step")[0]), grid, float(after("cpu")[0])


def crop(image, area, margin):
    x, y, w, h = area
    return image[max(y - margin, 0):y + h + margin, max(x - margin, 0):x + w + margin]


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    out_dir, tools = sys.argv[1], sys.argv[2:]
    os.makedirs(out_dir, exist_ok=True)
    heads = ["photo", "rectangle", "patch"] + ["ours%d" % (i + 1) for i in range(len(tools))] + [
        "Telea", "NS", "photo", "cpu ms ours" + "/".join(str(i + 1) for i in range(len(tools))), "cpu ms Telea"]
    print(" | ".join(heads))
    for name, photo, areas in CASES:
        if not os.path.exists(photo):
            print(f"{name}: {photo} missing, skipped")
            continue
        tag = name.split("(")[1].rstrip(")")
        for area in areas:
            if os.environ.get("INPAINT_ONLY") and os.environ["INPAINT_ONLY"] != "%dx%d" % area[2:]:
                continue
            base = os.path.join(out_dir, f"{tag}_{area[2]}x{area[3]}")
            results, times = [], []
            for i, tool in enumerate(tools):
                patch, step, grid, ms = run_tool(tool, photo, area, f"{base}_ours{i + 1}.ppm",
                                                 f"{base}_photo.ppm" if i == 0 else None)
                results.append(read_ppm(f"{base}_ours{i + 1}.ppm"))
                times.append(ms)
            source = read_ppm(f"{base}_photo.ppm")
            mask = np.zeros(source.shape[:2], np.uint8)
            x, y, w, h = area
            mask[y:y + h, x:x + w] = 255
            source8 = source.astype(np.uint8)
            start = time.thread_time()
            telea = cv2.inpaint(source8, mask, 3, cv2.INPAINT_TELEA)
            telea_ms = (time.thread_time() - start) * 1000
            ns = cv2.inpaint(source8, mask, 3, cv2.INPAINT_NS)
            row = [name, "%dx%d" % (w, h), str(patch)]
            lines, sharp = ["", "outline", ""], ["", "detail", ""]
            for image in results + [telea.astype(np.float64), ns.astype(np.float64), source]:
                border, middle, count = measure(image, area, grid, patch)
                row.append("%.2f" % (border / middle) if middle > 0 else "-")
                lines.append("%.2f" % outline(image, source, area))
                sharp.append("%.2f" % detail(image, source, area))
            row += ["/".join("%.0f" % t for t in times), "%.0f" % telea_ms]
            print(" | ".join(row) + "  (%d borders)" % count, flush=True)
            print(" | ".join(lines), flush=True)
            print(" | ".join(sharp), flush=True)
            strip = [crop(r, area, 60) for r in results] + [crop(telea.astype(np.float64), area, 60),
                                                             crop(source, area, 60)]
            cv2.imwrite(base + "_side.png", np.concatenate(strip, axis=0).astype(np.uint8))
    return 0


if __name__ == "__main__":
    sys.exit(main())
