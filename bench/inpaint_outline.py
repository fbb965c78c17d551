#!/usr/bin/python3
"""Smart erase on real photos: does the area's outline show, and does the fill come from the same
kind of surroundings? Beside OpenCV's inpainting (Telea and Navier-Stokes, radius 3).

For every photo and rectangle, zendra_inpaint (bench/inpaint_process.cpp) erases the rectangle as
the editor does and writes where each filled pixel was copied from; OpenCV fills the same one.

  outline   per side of the rectangle, the mean luminance step across the outline (the worst row
            or column within 3 pixels of it, as the soft edge may move the step) over the photo's
            own mean step across rows or columns 16 to 48 pixels outside the area (the untouched
            photo). The worst side is shown; a side too close to the picture's edge is left out.
            The photo itself gives about 1; goal: at most 1.5.
  same kind the share of filled pixels whose source pixel is of a kind found in the ring around
            the area near the filled pixel. Kinds: every pixel of the photo is described by its
            9 x 9 neighbourhood's mean colour (CIE L*a*b*) and luminance spread (its texture);
            k-means finds 4 kinds among the ring's pixels (16..48 pixels outside the area), every
            pixel takes the nearest kind, or none when it lies farther from every kind than 95 %
            of the ring's pixels do (other content: a mountain seen from the sky). A filled pixel
            accepts the kinds that occur in the ring no more than 32 pixels further away than the
            ring's nearest pixel (sky from the sky above it, not from the rocks below the area).
            OpenCV copies nothing: not measured.
  foreign   the share of filled pixels that show a kind the photo lacks beside them: each filled
            pixel of the result takes the nearest of the same kinds (or none, as above), and must
            find it in the ring 4..24 pixels outside the side of the area nearest to it, within 96
            pixels along that side (a lake pasted into a sky shows water where the sky's side has
            none). Measured on the result, so for OpenCV's fills too, and on the photo itself.
  repeated  the share of filled pixels whose source pixel shows at 3 or more places of the fill:
            one window pasted again and again (a comb of one cloud) repeats every pixel of it;
            windows continuing one another repeat none. OpenCV copies nothing: not measured.

Usage: inpaint_outline.py OUT_DIR ZENDRA_INPAINT [OTHER_ZENDRA_INPAINT]
  OTHER: another build of the tool (e.g. the code before a change), shown in its own columns.
  INPAINT_ONLY=900x290 measures the rectangles of that size alone.
  OUT_DIR receives NAME_WxH.png per case: the photo, ours (each tool), Telea and NS, one under
  another, with 60 pixels around the area, the outline drawn on the photo's crop only.
"""
import os
import subprocess
import sys

import cv2
import numpy as np

cv2.setNumThreads(1)

BG = "/usr/share/backgrounds/mate/nature/"
WP = "/usr/share/wallpapers/"
# name, file, rectangles (x, y, w, h)
CASES = [
    ("clouds (Kite)", WP + "Kite/contents/images/2560x1600.jpg",
     [(1560, 700, 900, 290), (1500, 80, 900, 290), (2000, 700, 400, 200)]),
    ("clouds over hills (EveningGlow)", WP + "EveningGlow/contents/images/2560x1600.jpg",
     [(800, 300, 900, 290), (1500, 420, 400, 200)]),
    ("storm clouds (Storm)", BG + "Storm.jpg", [(500, 250, 900, 290)]),
    ("water (summer_1am)", WP + "summer_1am/contents/images/2560x1600.jpg", [(800, 1100, 900, 290)]),
    ("water (BytheWater)", WP + "BytheWater/contents/images/2560x1600.jpg", [(900, 330, 900, 290)]),
    ("seeds before bokeh (TwoWings)", BG + "TwoWings.jpg", [(900, 500, 900, 290), (1250, 550, 400, 200)]),
    ("grass (GreenMeadow)", BG + "GreenMeadow.jpg", [(200, 500, 900, 290), (600, 600, 140, 100)]),
    ("forest floor (Path)", WP + "Path/contents/images/2560x1600.jpg", [(200, 1200, 900, 290)]),
    ("pebbles (EveningGlow)", WP + "EveningGlow/contents/images/2560x1600.jpg",
     [(1300, 1250, 900, 290), (300, 1350, 400, 200)]),
    ("wood planks (BytheWater)", WP + "BytheWater/contents/images/2560x1600.jpg",
     [(900, 950, 900, 290), (1300, 1100, 140, 100)]),
    ("pier (ColdRipple)", WP + "ColdRipple/contents/images/2560x1600.jpg", [(800, 1200, 900, 290)]),
]

RING_NEAR, RING_FAR = 16, 48
KINDS = 4
SLACK = 32


def luminance(image):
    return image.astype(np.float64) @ np.array([0.114, 0.587, 0.299])


def outline_ratio(image, photo, area):
    """The worst side's step across the outline over the photo's own steps beside it."""
    lum, own = luminance(image), luminance(photo)
    height, width = lum.shape
    x, y, w, h = area
    worst = 0.0
    # (rows?, edge, outward direction): top, bottom, left, right
    for rows, edge, out in ((True, y, -1), (True, y + h, 1), (False, x, -1), (False, x + w, 1)):
        limit = height if rows else width
        far = edge + out * RING_FAR
        if far - 1 < 0 or far + 1 > limit:
            continue

        def step(l, at):
            if rows:
                return float(np.mean(np.abs(l[at, x:x + w] - l[at - 1, x:x + w])))
            return float(np.mean(np.abs(l[y:y + h, at] - l[y:y + h, at - 1])))

        worst_of = lambda l, at: max(step(l, at + d) for d in range(-3, 4))
        across = worst_of(lum, edge)
        # The same worst of 7 neighbours, so a JPEG's block rows weigh alike on both sides.
        ring = np.mean([worst_of(own, edge + out * d) for d in range(RING_NEAR + 3, RING_FAR - 2)])
        worst = max(worst, across / ring)
    return worst


def features_of(image):
    lab = cv2.cvtColor(image, cv2.COLOR_BGR2LAB).astype(np.float32)
    mean = cv2.blur(lab, (9, 9))
    l = lab[:, :, 0]
    spread = np.sqrt(np.maximum(cv2.blur(l * l, (9, 9)) - cv2.blur(l, (9, 9)) ** 2, 0))
    return np.dstack([mean, 2 * spread]).reshape(-1, 4)


def classify(features, centres, limit):
    distance = np.stack([np.linalg.norm(features - c, axis=1) for c in centres], axis=1)
    kind = np.argmin(distance, axis=1)
    kind[distance[np.arange(len(kind)), kind] > limit] = -1
    return kind


def kinds(photo, area, model=False):
    """(kind per pixel, -1 for none; the ring mask) of the photo around the area; with model,
    also the kinds' centres and the distance beyond which a pixel is of none."""
    features = features_of(photo)
    x, y, w, h = area
    mask = np.zeros(photo.shape[:2], np.uint8)
    mask[y:y + h, x:x + w] = 255
    grow = lambda r: cv2.dilate(mask, cv2.getStructuringElement(cv2.MORPH_RECT, (2 * r + 1, 2 * r + 1)))
    ring = (grow(RING_FAR) > 0) & (grow(RING_NEAR) == 0)
    samples = features[ring.reshape(-1)]
    rng = np.random.default_rng(1)
    if len(samples) > 20000:
        samples = samples[rng.choice(len(samples), 20000, replace=False)]
    criteria = (cv2.TERM_CRITERIA_EPS + cv2.TERM_CRITERIA_MAX_ITER, 50, 0.1)
    cv2.setRNGSeed(1)
    _, _, centres = cv2.kmeans(samples, KINDS, None, criteria, 3, cv2.KMEANS_PP_CENTERS)
    distance = np.stack([np.linalg.norm(features - c, axis=1) for c in centres], axis=1)
    kind = np.argmin(distance, axis=1)
    nearest = distance[np.arange(len(kind)), kind]
    limit = np.percentile(nearest[ring.reshape(-1)], 95)
    kind[nearest > limit] = -1
    if model:
        return kind.reshape(photo.shape[:2]), ring, centres, limit
    return kind.reshape(photo.shape[:2]), ring


NEAR_BAND = (4, 24)
ALONG = 96


def foreign_share(results, photo, area):
    """Per result: the share of the area's pixels whose kind is absent from the ring beside the
    nearest side of the area (see the head)."""
    kind, _, centres, limit = kinds(photo, area, model=True)
    height, width = kind.shape
    x, y, w, h = area
    a, b = NEAR_BAND
    # Per side: which kinds the band beside it holds, per position along the side (+-ALONG).
    sides = []
    for name in ("top", "bottom", "left", "right"):
        if name == "top":
            band = kind[max(y - b, 0):max(y - a, 0), :]
        elif name == "bottom":
            band = kind[min(y + h + a, height):min(y + h + b, height), :]
        elif name == "left":
            band = kind[:, max(x - b, 0):max(x - a, 0)].T
        else:
            band = kind[:, min(x + w + a, width):min(x + w + b, width)].T
        if band.shape[0] == 0:
            sides.append(None)
            continue
        present = np.stack([(band == k).any(axis=0) for k in range(KINDS)], axis=1).astype(np.int64)
        run = np.concatenate([np.zeros((1, KINDS), np.int64), np.cumsum(present, axis=0)])
        at = np.arange(present.shape[0])
        lo, hi = np.clip(at - ALONG, 0, len(at)), np.clip(at + ALONG + 1, 0, len(at))
        sides.append((run[hi] - run[lo]) > 0)
    ys, xs = np.mgrid[y:y + h, x:x + w]
    depth = np.stack([ys - y, y + h - 1 - ys, xs - x, x + w - 1 - xs]).astype(np.float64)
    for i, side in enumerate(sides):
        if side is None:
            depth[i] = np.inf
    nearest = np.argmin(depth, axis=0)
    along = np.where(nearest < 2, xs, ys)
    shares = []
    for result in results:
        own = classify(features_of(result)[(ys * width + xs).reshape(-1)], centres, limit).reshape(ys.shape)
        accepted = np.zeros(own.shape, bool)
        for i, side in enumerate(sides):
            if side is None:
                continue
            here = (nearest == i) & (own >= 0)
            accepted[here] = side[along[here], own[here]]
        shares.append(1.0 - float(np.count_nonzero(accepted)) / accepted.size)
    return shares


def repeated_share(origin, area):
    """The share of the area's filled pixels whose source shows at 3 or more of them."""
    x, y, w, h = area
    sources = origin[y:y + h, x:x + w].reshape(-1)
    sources = sources[sources >= 0]
    if len(sources) == 0:
        return float("nan")
    _, inverse, counts = np.unique(sources, return_inverse=True, return_counts=True)
    return float(np.count_nonzero(counts[inverse] >= 3)) / len(sources)


def same_kind_share(photo, origin, area):
    kind, ring = kinds(photo, area)
    x, y, w, h = area
    filled = np.zeros(ring.shape, bool)
    filled[y:y + h, x:x + w] = True
    filled &= origin >= 0
    if not filled.any():
        return float("nan")
    to_ring = cv2.distanceTransform((~ring).astype(np.uint8), cv2.DIST_L2, 5)
    accepted = np.zeros(ring.shape, bool)
    source_kind = np.full(ring.shape, -1)
    source_kind[filled] = kind.reshape(-1)[origin[filled]]
    for k in range(KINDS):
        present = ring & (kind == k)
        if not present.any():
            continue
        to_kind = cv2.distanceTransform((~present).astype(np.uint8), cv2.DIST_L2, 5)
        accepted |= (source_kind == k) & (to_kind <= to_ring + SLACK)
    return float(np.count_nonzero(accepted & filled)) / np.count_nonzero(filled)


def run_tool(tool, photo, area, out, origin):
    args = [tool, photo] + [str(v) for v in area] + [out, "-", origin]
    words = subprocess.run(args, check=True, capture_output=True, text=True).stdout.split()
    return float(words[words.index("ms") + 1])


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    out_dir, tools = sys.argv[1], sys.argv[2:]
    os.makedirs(out_dir, exist_ok=True)
    names = ["ours"] if len(tools) == 1 else ["ours%d" % (i + 1) for i in range(len(tools))]
    print(" | ".join(["scene", "rectangle"] + [n + " outline" for n in names] + ["Telea", "NS", "photo"] +
                     [n + " same kind" for n in names] + [n + " foreign" for n in names] +
                     ["Telea foreign", "NS foreign", "photo foreign"] + [n + " repeated" for n in names] +
                     [n + " ms" for n in names]))
    for name, path, areas in CASES:
        if not os.path.exists(path):
            print(f"{name}: {path} missing, skipped")
            continue
        photo = cv2.imread(path, cv2.IMREAD_COLOR)
        tag = name.split("(")[1].rstrip(")") + "_" + name.split(" ")[0]
        for area in areas:
            if os.environ.get("INPAINT_ONLY") and os.environ["INPAINT_ONLY"] != "%dx%d" % area[2:]:
                continue
            x, y, w, h = area
            base = os.path.join(out_dir, f"{tag}_{w}x{h}_at_{x}_{y}")
            ours, shares, repeats, times = [], [], [], []
            for i, tool in enumerate(tools):
                times.append(run_tool(tool, path, area, f"{base}_{names[i]}.ppm", f"{base}_{names[i]}.i32"))
                result = cv2.imread(f"{base}_{names[i]}.ppm", cv2.IMREAD_COLOR)
                origin = np.fromfile(f"{base}_{names[i]}.i32", np.int32).reshape(photo.shape[:2])
                ours.append(result)
                shares.append(same_kind_share(photo, origin, area))
                repeats.append(repeated_share(origin, area))
                os.remove(f"{base}_{names[i]}.ppm")
                os.remove(f"{base}_{names[i]}.i32")
            mask = np.zeros(photo.shape[:2], np.uint8)
            mask[y:y + h, x:x + w] = 255
            telea = cv2.inpaint(photo, mask, 3, cv2.INPAINT_TELEA)
            ns = cv2.inpaint(photo, mask, 3, cv2.INPAINT_NS)
            ratios = [outline_ratio(r, photo, area) for r in ours + [telea, ns, photo]]
            foreign = foreign_share(ours + [telea, ns, photo], photo, area)
            print(" | ".join([name, "%dx%d" % (w, h)] + ["%.2f" % r for r in ratios] +
                             ["%.2f" % s for s in shares] + ["%.2f" % f for f in foreign] +
                             ["%.2f" % r for r in repeats] + ["%.0f" % t for t in times]), flush=True)
            m = 60
            cut = lambda im: im[max(y - m, 0):y + h + m, max(x - m, 0):x + w + m].copy()
            first = cut(photo)
            cv2.rectangle(first, (min(x, m), min(y, m)), (min(x, m) + w - 1, min(y, m) + h - 1), (0, 0, 255), 1)
            cv2.imwrite(base + ".png", np.concatenate([first] + [cut(r) for r in ours + [telea, ns]], axis=0))
    return 0


if __name__ == "__main__":
    sys.exit(main())
