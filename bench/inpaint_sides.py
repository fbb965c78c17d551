#!/usr/bin/python3
"""Smart erase on real photos, side by side and block by block: does any side of the area's
outline, or any border between two blocks of the fill, show as a step? Beside OpenCV's Telea
inpainting (radius 3) and the untouched photo.

Six kinds of soft and textured content (clouds, bokeh, water, grass, rock, wood), each with a
900 x 290 rectangle and an object-shaped area (a bird or a person drawn as a blob; on the
nuthatch photo, the bird itself). zendra_inpaint (bench/inpaint_process.cpp) erases the area as
the editor does and prints its block grid; OpenCV's Telea fills the same area.

  sides     per side of the outline (the top side: per column, the area's topmost pixel; the
            others alike), the mean luminance step across the outline (at its worst over the 7
            rows from 3 inside to 3 outside, as the soft edge may move it) over the photo's own
            mean step 19 to 45 rows further out (each as the same worst of 7, so a JPEG's block
            rows weigh alike). The photo itself gives about 1. For a rectangle, the step across
            the rows (or columns) of that side.
  borders   per border between two blocks of the fill (a block's side, where at least half of it
            lies 12 pixels or more inside the area, chessboard distance), the mean step across it
            (worst of the 7 lines within 3 pixels) over the photo's own: the same measure on
            segments of the same length and direction lying wholly 16 to p + 40 pixels outside
            the area (p the block's side).
  The C++ twin of sides, borders and tones is algorithms/tests/SeamMeasure.h (SideSteps,
  BorderSteps, ToneSteps).
            Shown: the worst border, and the share of borders above 1.5. The untouched photo
            measured on the same lines says what the area's own content gives there.
  tones     the same per border, but the step in tone: the mean of 8 pixels on one side less that
            of the 8 on the other, looked for within the block's step (p / 5, 2 to 8) of the grid
            line, where a window's cut lies. A block lighter or bluer than its neighbours whose
            edge is faded over a few pixels barely steps from one pixel to the next, yet the eye
            sees the square; here it steps by its whole difference. Signed, averaged along the
            border, then absolute: one straight edge along the whole border (a square's) counts,
            a cloud's or a leaf's edge crossing it averages out, in the fill and in the photo.
  goal      1.5 on every side and at every border.
  middles   with INPAINT_MIDDLES=1, the borders' and tones' measure also on the lines through the
            blocks' middles (the grid moved by half a block): what the fill's own content gives on
            lines that are no block's border. In grass the blades' edges and tips reach 1.5 there
            as often as at the borders; a border worse than the middles is the blocks' doing.
            And the grain's jump at each border (grain_jumps: how much sharper one side is than
            the other), its median at the borders and at the middles.

  shifts    each area is also drawn moved and resized by 5 and 10 pixels (SHIFTS below: a rectangle
            dragged on a reduced view lands a few pixels off); each figure shown is the worst
            over them, and the lines of each shift go to OUT_DIR/shifts.txt.

Usage: inpaint_sides.py OUT_DIR ZENDRA_INPAINT [OTHER_ZENDRA_INPAINT]
  With two tools, the first is the code before a change, the second after (columns before /
  after). INPAINT_ONLY=NAME measures the cases whose name holds NAME; INPAINT_SHIFTS=0 measures
  the areas as drawn only.
  OUT_DIR receives per case NAME.png (photo with the outline, each tool, Telea, one under
  another, 60 pixels around the area) and, for the cases marked for crops, NAME_WHICH_100.png
  and NAME_WHICH_200.png (the part of the area the issue is about, at 100 % and 200 %).
"""
import os
import subprocess
import sys

import cv2
import numpy as np

cv2.setNumThreads(1)

BG = "/usr/share/backgrounds/"
WP = "/usr/share/wallpapers/"
KITE = WP + "Kite/contents/images/2560x1600.jpg"
KLEIBER = BG + "Kleiber_by_Lukas_Baubkus.jpg"

# The nuthatch on the trunk, traced with a margin of about 20 pixels (its wing tip to its beak).
NUTHATCH = [(2440, 1150), (2510, 1160), (2590, 1350), (2720, 1450), (2840, 1660), (2960, 1880),
            (3060, 1940), (3180, 2060), (3280, 2170), (3160, 2210), (2940, 2240), (2760, 2260),
            (2580, 2240), (2480, 2170), (2420, 2040), (2400, 1840), (2400, 1600), (2410, 1440),
            (2410, 1280)]


def bird(cx, cy, size):
    """A perched bird's outline, about 2 x size wide and 1.4 x size high: body, head, tail."""
    def draw(mask):
        cv2.ellipse(mask, (cx, cy), (size, int(size * 0.55)), -15, 0, 360, 255, -1)
        cv2.circle(mask, (cx + int(size * 0.85), cy - int(size * 0.55)), int(size * 0.38), 255, -1)
        tail = np.array([(cx - int(size * 0.7), cy), (cx - int(size * 1.7), cy + int(size * 0.8)),
                         (cx - int(size * 1.3), cy + int(size * 0.95)), (cx - int(size * 0.4), cy + int(size * 0.4))])
        cv2.fillPoly(mask, [tail], 255)
    return draw


def person(cx, top, height):
    """A standing person, height pixels tall from top: head, body, legs."""
    def draw(mask):
        h = height
        cv2.circle(mask, (cx, top + h // 12), h // 12, 255, -1)
        cv2.ellipse(mask, (cx, top + int(h * 0.38)), (int(h * 0.13), int(h * 0.22)), 0, 0, 360, 255, -1)
        for side in (-1, 1):
            leg = np.array([(cx + side * int(h * 0.02), top + int(h * 0.5)), (cx + side * int(h * 0.12), top + int(h * 0.5)),
                            (cx + side * int(h * 0.10), top + h), (cx + side * int(h * 0.03), top + h)])
            cv2.fillPoly(mask, [leg], 255)
    return draw


def polygon(points):
    return lambda mask: cv2.fillPoly(mask, [np.array(points, np.int32)], 255)


def rectangle(x, y, w, h):
    def draw(mask, dx=0, dy=0, dw=0, dh=0):
        mask[y + dy:y + dy + h + dh, x + dx:x + dx + w + dw] = 255
    draw.resizable = True
    return draw


# (dx, dy, dw, dh): moved by dx, dy; a rectangle also grows by dw, dh (a shape is only moved). The
# cloud's top is drawn where the program's drag on its reduced view lands it (1500,78 900 x 289);
# the last shift is the rectangle as typed (1500,80 900 x 290).
SHIFTS = [(0, 0, 0, 0), (-5, 0, 5, 0), (0, -5, 0, 5), (5, 5, -5, -5), (10, -10, 0, 0), (-10, 10, 0, 0), (0, 2, 0, 1)]


def draw_shifted(draw, mask, shift):
    dx, dy, dw, dh = shift
    if getattr(draw, "resizable", False):
        draw(mask, dx, dy, dw, dh)
        return
    draw(mask)
    moved = np.zeros_like(mask)
    h, w = mask.shape
    moved[max(dy, 0):h + min(dy, 0), max(dx, 0):w + min(dx, 0)] = mask[max(-dy, 0):h - max(dy, 0), max(-dx, 0):w - max(dx, 0)]
    mask[:] = moved


# name, kind, photo, the area drawn, crop for the eye (x, y, w, h) or None
CASES = [
    ("kite-cloud-top", "clouds", KITE, rectangle(1500, 78, 900, 289), (1820, 20, 520, 200)),
    ("kite-bird", "clouds", KITE, bird(2000, 250, 110), None),
    ("nuthatch-bokeh", "bokeh", KLEIBER, rectangle(3500, 650, 900, 290), None),
    ("nuthatch", "bokeh", KLEIBER, polygon(NUTHATCH), (2280, 1100, 700, 450)),
    ("bythewater-water", "water", WP + "BytheWater/contents/images/2560x1600.jpg", rectangle(900, 330, 900, 290), None),
    ("summer-water-person", "water", WP + "summer_1am/contents/images/2560x1600.jpg", person(1250, 1050, 420), None),
    ("meadow-grass", "grass", BG + "mate/nature/GreenMeadow.jpg", rectangle(200, 500, 900, 290), None),
    ("meadow-bird", "grass", BG + "mate/nature/GreenMeadow.jpg", bird(700, 750, 120), None),
    ("pebbles", "rock", WP + "EveningGlow/contents/images/2560x1600.jpg", rectangle(1300, 1250, 900, 290), None),
    ("pebbles-person", "rock", WP + "EveningGlow/contents/images/2560x1600.jpg", person(700, 1150, 400),
     (600, 1180, 200, 360)),
    ("trunk-bark", "wood", KLEIBER, rectangle(600, 1500, 900, 290), None),
    ("planks-bird", "wood", WP + "BytheWater/contents/images/2560x1600.jpg", bird(1350, 1100, 120), None),
    # The nuthatch as a user drags round it: the rectangle's left side lies in the trunk's bark.
    ("nuthatch-rectangle", "bokeh", KLEIBER, rectangle(2410, 1150, 870, 1110), (2360, 1500, 420, 560)),
]

RING_NEAR, RING_FAR = 16, 48
BORDER_DEPTH = 12
TONE_BAND = 8
GOAL = 1.5


def luminance(image):
    return image.astype(np.float64) @ np.array([0.114, 0.587, 0.299])


class Geometry:
    """The area and its chessboard distances: into it (depth) and out of it (away)."""

    def __init__(self, inside):
        self.inside = inside
        self.away = cv2.distanceTransform((~inside).astype(np.uint8), cv2.DIST_C, 3)
        self.depth = cv2.distanceTransform(inside.astype(np.uint8), cv2.DIST_C, 3)


def side_steps(geometry, lum, photo_lum):
    """Per side (top, bottom, left, right): the step across the outline over the photo's own
    (None: too close to the picture's edge). The top side is, per column, the area's topmost
    pixel; the others alike."""
    inside = geometry.inside
    result = []
    for side in range(4):
        rows = side < 2
        out = -1 if side in (0, 2) else 1
        grid = inside if rows else inside.T
        l_fill, l_photo = (lum, photo_lum) if rows else (lum.T, photo_lum.T)
        depth, lines = grid.shape
        has = grid.any(axis=0)
        first = np.argmax(grid, axis=0) if out < 0 else depth - 1 - np.argmax(grid[::-1], axis=0)
        columns = np.nonzero(has)[0]
        edge = first[columns]
        def step(l, d):
            at = edge + out * d
            inward = at - out
            far = edge + out * 52
            ok = (far >= 0) & (far < depth) & (inward >= 0) & (inward < depth)
            if np.count_nonzero(ok) < 20:
                return None
            return float(np.mean(np.abs(l[at[ok], columns[ok]] - l[inward[ok], columns[ok]])))
        def worst7(l, d):
            values = [v for v in (step(l, k) for k in range(d - 3, d + 4)) if v is not None]
            return max(values) if values else None
        across = worst7(l_fill, 1)
        ring = [v for v in (worst7(l_photo, d) for d in range(19, 46)) if v is not None]
        result.append(across / float(np.mean(ring)) if across is not None and ring and np.mean(ring) > 0 else None)
    return result


def band_step(lum, vertical, k):
    """Per position, the step in tone across a line: the mean of the k pixels on one side less
    that of the k on the other (across a vertical line at x: columns x - k..x - 1 against
    x..x + k - 1), signed. A block lighter than its neighbours whose edge is faded over a few
    pixels steps little from one pixel to the next; here it steps by its whole difference. Its
    mean along a border (then absolute) is large only where one straight edge runs along the
    whole border, as a square's does; the edge of a cloud or a leaf crosses it and averages out."""
    a = lum if vertical else lum.T
    total = np.zeros((a.shape[0], a.shape[1] + 1))
    total[:, 1:] = np.cumsum(a, axis=1)
    out = np.zeros_like(a)
    width = a.shape[1]
    x = np.arange(k, width - k + 1)
    out[:, x] = ((total[:, x + k] - total[:, x]) - (total[:, x] - total[:, x - k])) / k
    return out if vertical else out.T


def border_steps(geometry, lum, photo_lum, grid, tone=False):
    """Per block border inside the area: its step over the photo's own steps of the same length
    and direction outside the area. tone: the step in tone (band_step, TONE_BAND pixels a side)
    instead of the step from pixel to pixel, looked for as far as a window's cut may lie from
    the grid line (the block's side plus or minus its step, p / 5 up to 8)."""
    x0, y0, columns, rows, p = grid
    height, width = lum.shape
    reach = max(RING_FAR, RING_NEAR + p + 24)
    ring = (~geometry.inside) & (geometry.away >= RING_NEAR) & (geometry.away <= reach)
    deep = geometry.inside & (geometry.depth >= BORDER_DEPTH)
    out = []
    r = min(max(p // 5, 2), 8) if tone else 3
    span = TONE_BAND if tone else 1
    for vertical in (True, False):
        diff = np.zeros_like(lum)
        own = np.zeros_like(lum)
        if tone:
            diff = band_step(lum, True, span) if vertical else band_step(lum, False, span)
            own = band_step(photo_lum, True, span) if vertical else band_step(photo_lum, False, span)
        elif vertical:  # step across a vertical line at x: between columns x - 1 and x
            diff[:, 1:] = np.abs(lum[:, 1:] - lum[:, :-1])
            own[:, 1:] = np.abs(photo_lum[:, 1:] - photo_lum[:, :-1])
        else:
            diff[1:, :] = np.abs(lum[1:, :] - lum[:-1, :])
            own[1:, :] = np.abs(photo_lum[1:, :] - photo_lum[:-1, :])
        # Both sides of the line (span pixels each) lie in the ring.
        both = ring.copy()
        for d in range(1, span + 1):
            if vertical:
                both[:, d:] &= ring[:, :-d]
            else:
                both[d:, :] &= ring[:-d, :]
        for d in range(1, span):
            if vertical:
                both[:, :-d] &= ring[:, d:]
            else:
                both[:-d, :] &= ring[d:, :]
        # The photo's own: segment means (p long, from the position on), worst of the 7 across,
        # where the whole of it lies in the ring. cv2 sizes are (width, height).
        along = cv2.blur(own.astype(np.float32), (1, p) if vertical else (p, 1), anchor=(0, 0),
                         borderType=cv2.BORDER_REPLICATE)
        if tone:
            along = np.abs(along)
        worst7 = cv2.dilate(along, np.ones((1, 2 * r + 1) if vertical else (2 * r + 1, 1), np.uint8))
        fits = cv2.erode(both.astype(np.uint8), np.ones((p, 2 * r + 1) if vertical else (2 * r + 1, p), np.uint8),
                         anchor=(r, 0) if vertical else (0, r)) > 0
        if np.count_nonzero(fits) < 10:
            continue
        reference = float(worst7[fits].mean())
        lines = range(1, columns) if vertical else range(1, rows)
        for line in lines:
            for seg in range(rows if vertical else columns):
                if vertical:
                    x = x0 + line * p
                    ys = np.arange(y0 + seg * p, y0 + seg * p + p)
                    ys = ys[(ys >= 0) & (ys < height)]
                    if not 4 <= x < width - 4:
                        continue
                    keep = ys[deep[ys, x] & deep[ys, x - 4] & deep[ys, x + 3]]
                    if len(keep) < p // 2:
                        continue
                    values = [abs(diff[keep, x + d].mean()) for d in range(-r, r + 1)]
                    photo_values = [abs(own[keep, x + d].mean()) for d in range(-r, r + 1)]
                else:
                    y = y0 + line * p
                    xs = np.arange(x0 + seg * p, x0 + seg * p + p)
                    xs = xs[(xs >= 0) & (xs < width)]
                    if not 4 <= y < height - 4:
                        continue
                    keep = xs[deep[y, xs] & deep[y - 4, xs] & deep[y + 3, xs]]
                    if len(keep) < p // 2:
                        continue
                    values = [abs(diff[y + d, keep].mean()) for d in range(-r, r + 1)]
                    photo_values = [abs(own[y + d, keep].mean()) for d in range(-r, r + 1)]
                out.append((max(values) / reference, max(photo_values) / reference))
    return out


MIDDLES = os.environ.get("INPAINT_MIDDLES", "0") == "1"


def grain_jumps(geometry, lum, grid):
    """Per border wholly 12 pixels or more inside the area: the mean change from pixel to pixel
    (right plus down) over the 8 lines 2 to 9 pixels on one side of it, over the same on the other,
    the larger over the smaller. A block sharper or softer than its neighbour (a sharp blade that
    stops at a border, blur below it) gives well above 1."""
    x0, y0, columns, rows, p = grid
    height, width = lum.shape
    change = np.zeros_like(lum)
    change[:, :-1] += np.abs(np.diff(lum, axis=1))
    change[:-1, :] += np.abs(np.diff(lum, axis=0))
    out = []
    for vertical in (True, False):
        for line in range(1, columns if vertical else rows):
            for seg in range(rows if vertical else columns):
                a = (y0 if vertical else x0) + seg * p
                at = (x0 if vertical else y0) + line * p
                if a < 0 or at - 10 < 0 or a + p > (height if vertical else width) or \
                        at + 10 > (width if vertical else height):
                    continue
                band = geometry.depth[a:a + p, at - 10:at + 10] if vertical else geometry.depth[at - 10:at + 10, a:a + p]
                if band.min() < BORDER_DEPTH:
                    continue
                if vertical:
                    one, other = change[a:a + p, at - 10:at - 2].mean(), change[a:a + p, at + 2:at + 10].mean()
                else:
                    one, other = change[at - 10:at - 2, a:a + p].mean(), change[at + 2:at + 10, a:a + p].mean()
                out.append(max(one, other) / max(min(one, other), 1e-3))
    return out


def middles(geometry, lum, photo_lum, grid):
    """The borders' measure (worst, share above the goal) and the tones' on the lines through the
    blocks' middles; the grain's jumps (median) at the borders and at the middles."""
    x0, y0, columns, rows, p = grid
    moved = [x0 - p // 2, y0 - p // 2, columns + 1, rows + 1, p]  # lines 1..columns: every middle
    out = []
    for tone in (False, True):
        ratios = [b[0] for b in border_steps(geometry, lum, photo_lum, moved, tone)]
        out += [max(ratios) if ratios else None, float(np.mean(np.array(ratios) > GOAL)) if ratios else 0.0]
    for g in (grid, moved):
        jumps = grain_jumps(geometry, lum, g)
        out.append(float(np.median(jumps)) if jumps else None)
    return out


def run_tool(tool, photo_path, mask_path, out_path):
    words = subprocess.run([tool, photo_path, mask_path, out_path], check=True, capture_output=True,
                           text=True).stdout.split()
    grid = [int(words[words.index("grid") + k]) for k in range(1, 5)]
    patch = int(words[words.index("patch") + 1])
    return grid + [patch], float(words[words.index("cpu") + 1])


def fmt(v):
    return "-" if v is None else "%.2f" % v


def measure(name, kind, path, draw, shift, tools, names, out_dir):
    """One area (drawn with the shift) through every tool and Telea: the table's lines per result,
    and the results (for the sheet and crops)."""
    photo = cv2.imread(path, cv2.IMREAD_COLOR)
    mask = np.zeros(photo.shape[:2], np.uint8)
    draw_shifted(draw, mask, shift)
    mask_path = os.path.join(out_dir, name + "_mask.pgm")
    cv2.imwrite(mask_path, mask)
    inside = mask >= 128
    geometry = Geometry(inside)
    photo_lum = luminance(photo)
    results, grids, times = [], [], []
    for i, tool in enumerate(tools):
        out_path = os.path.join(out_dir, f"{name}_{names[i]}.ppm")
        grid, cpu = run_tool(tool, path, mask_path, out_path)
        results.append(cv2.imread(out_path, cv2.IMREAD_COLOR))
        os.remove(out_path)
        grids.append(grid)
        times.append(cpu)
    telea = cv2.inpaint(photo, mask, 3, cv2.INPAINT_TELEA)
    rows = list(zip(names, results, grids, times)) + [("Telea", telea, grids[-1], None),
                                                      ("photo", photo, grids[-1], None)]
    lines = []
    for label, result, grid, cpu in rows:
        lum = luminance(result)
        sides = side_steps(geometry, lum, photo_lum)
        borders = border_steps(geometry, lum, photo_lum, grid)
        tones = border_steps(geometry, lum, photo_lum, grid, tone=True)
        worst_side = max((v for v in sides if v is not None), default=None)
        ratios = [b[0] for b in borders]
        own = [b[1] for b in borders]
        tone_ratios = [b[0] for b in tones]
        tone_own = [b[1] for b in tones]
        lines.append([label, worst_side] + sides +
                     [len(ratios), max(ratios) if ratios else None,
                      float(np.mean(np.array(ratios) > GOAL)) if ratios else 0.0,
                      max(own) if own else None, cpu,
                      max(tone_ratios) if tone_ratios else None,
                      float(np.mean(np.array(tone_ratios) > GOAL)) if tone_ratios else 0.0,
                      max(tone_own) if tone_own else None] + (middles(geometry, lum, photo_lum, grid) if MIDDLES else []))
    return photo, mask, results, telea, lines


def worst(values):
    present = [v for v in values if v is not None]
    return max(present) if present else None


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    out_dir, tools = sys.argv[1], sys.argv[2:]
    os.makedirs(out_dir, exist_ok=True)
    names = ["ours"] if len(tools) == 1 else (["before", "after"] if len(tools) == 2 else
                                              ["ours%d" % (i + 1) for i in range(len(tools))])
    shifts = SHIFTS if os.environ.get("INPAINT_SHIFTS", "1") != "0" else SHIFTS[:1]
    header = ("case | kind | result | max side | top | bottom | left | right | borders n | worst border | "
              "borders > 1.5 | photo's own worst border | cpu ms | worst border tone | tones > 1.5 | "
              "photo's own worst tone" + (" | middles worst | middles > 1.5 | middles worst tone | "
                                          "middles tones > 1.5 | grain borders | grain middles" if MIDDLES else ""))
    print(header + (" (worst over %d shifts)" % len(shifts) if len(shifts) > 1 else ""))
    log = open(os.path.join(out_dir, "shifts.txt"), "w")
    print("shift | " + header, file=log)
    for name, kind, path, draw, crop in CASES:
        if os.environ.get("INPAINT_ONLY") and os.environ["INPAINT_ONLY"] not in name:
            continue
        if not os.path.exists(path):
            print(f"{name}: {path} missing, skipped")
            continue
        per_shift = []
        for shift in shifts:
            photo, mask, results, telea, lines = measure(name, kind, path, draw, shift, tools, names, out_dir)
            per_shift.append(lines)
            for line in lines:
                print(" | ".join(["%d %d %d %d" % shift, name, kind, line[0]] + [fmt(v) for v in line[1:6]] +
                                 [str(line[6]), fmt(line[7]), "%.2f" % line[8], fmt(line[9]),
                                  "-" if line[10] is None else "%.0f" % line[10],
                                  fmt(line[11]), "%.2f" % line[12], fmt(line[13])] +
                                 [fmt(v) if k % 2 == 0 or k >= 4 else "%.2f" % v for k, v in enumerate(line[14:])]),
                  file=log, flush=True)
            if shift == shifts[0]:
                sheet_inputs = (photo, mask, results, telea)
        for row in range(len(per_shift[0])):
            label = per_shift[0][row][0]
            column = lambda k: [lines[row][k] for lines in per_shift]
            cpu = [v for v in column(10) if v is not None]
            print(" | ".join([name, kind, label] + [fmt(worst(column(k))) for k in range(1, 6)] +
                             [str(per_shift[0][row][6]), fmt(worst(column(7))), "%.2f" % max(column(8)),
                              fmt(worst(column(9))), "%.0f" % max(cpu) if cpu else "-",
                              fmt(worst(column(11))), "%.2f" % max(column(12)), fmt(worst(column(13)))] +
                             [fmt(worst(column(k))) if k % 2 == 0 or k >= 18 else "%.2f" % max(column(k))
                              for k in range(14, len(per_shift[0][row]))]), flush=True)
        photo, mask, results, telea = sheet_inputs
        inside = mask >= 128
        ys, xs = np.nonzero(inside)
        m = 60
        y0, y1, x0, x1 = max(ys.min() - m, 0), ys.max() + m, max(xs.min() - m, 0), xs.max() + m
        first = photo[y0:y1, x0:x1].copy()
        contours, _ = cv2.findContours(mask[y0:y1, x0:x1].copy(), cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_SIMPLE)
        cv2.drawContours(first, contours, -1, (0, 0, 255), 1)
        sheet = [first] + [r[y0:y1, x0:x1] for r in results + [telea]]
        cv2.imwrite(os.path.join(out_dir, name + ".png"), np.concatenate(sheet, axis=0))
        if crop:
            cx, cy, cw, ch = crop
            for label, result in list(zip(names, results)) + [("telea", telea), ("photo", photo)]:
                part = result[cy:cy + ch, cx:cx + cw]
                cv2.imwrite(os.path.join(out_dir, f"{name}_{label}_100.png"), part)
                half = part[ch // 4:ch // 4 + ch // 2, cw // 4:cw // 4 + cw // 2]
                cv2.imwrite(os.path.join(out_dir, f"{name}_{label}_200.png"),
                            cv2.resize(half, None, fx=2, fy=2, interpolation=cv2.INTER_NEAREST))
    log.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
