#!/usr/bin/env python3
"""Writes the toolbar bitmaps and the tool cursors of Kestrune as XPM files.

The XPM files are C source: ui/Resources.cpp includes them, so they are
compiled into the program. Run this script from any folder after changing a
picture; it rewrites every .xpm beside it.

Bitmaps are 16 x 15 with colours from the 16-colour palette (SPLIT is 24 x 23
and may use any colour); cursors are 32 x 32 in black, white and transparent,
with their hot spot stored in the XPM header.
"""

import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))

# The 16-colour palette (and transparency) used by the small bitmaps.
PALETTE16 = {
    ".": "None",
    "#": "#000000",  # black
    "m": "#800000",  # maroon
    "d": "#008000",  # green
    "o": "#808000",  # olive
    "n": "#000080",  # navy
    "g": "#808080",  # grey
    "s": "#C0C0C0",  # silver
    "r": "#FF0000",  # red
    "G": "#00FF00",  # lime
    "y": "#FFFF00",  # yellow
    "b": "#0000FF",  # blue
    "w": "#FFFFFF",  # white
}

CURSOR_PALETTE = {".": "None", "#": "#000000", "w": "#FFFFFF"}

# --- the 16 x 15 bitmaps, drawn pixel by pixel ---------------------------------

SHOVEL = [
    "................",
    ".#m.............",
    "..#m............",
    "...mm...........",
    "....mm..........",
    ".....mm.........",
    "......#.........",
    ".....#s#........",
    "....#sss#.......",
    "...#sssss#......",
    "..#ssssss#......",
    "..#sssss#.......",
    "..#ssss#........",
    "...####.........",
    "................",
]

CIRCLE = {  # row -> columns of the small circle at the lower right
    10: [11, 12, 13],
    11: [10, 14],
    12: [10, 14],
    13: [10, 14],
    14: [11, 12, 13],
}


def shovel_with_arrow(arrow):
    rows = [list(r) for r in SHOVEL]
    for y, xs in CIRCLE.items():
        for x in xs:
            rows[y][x] = "#"
    for y, xs in arrow.items():
        for x in xs:
            rows[y][x] = "r"
    return ["".join(r) for r in rows]


# The red arrow comes down onto the circle ...
ARROW_IN = {y: [12] for y in range(1, 7)}
ARROW_IN.update({7: [10, 11, 12, 13, 14], 8: [11, 12, 13], 9: [12]})
# ... or leaves it upwards.
ARROW_OUT = {0: [12], 1: [11, 12, 13], 2: [10, 11, 12, 13, 14]}
ARROW_OUT.update({y: [12] for y in range(3, 9)})

ADD = shovel_with_arrow(ARROW_IN)
REMOVE = shovel_with_arrow(ARROW_OUT)

MOVE = [
    "................",
    "................",
    "...r........r...",
    "..rr........rr..",
    ".rrrrrrrrrrrrrr.",
    "..rr........rr..",
    "...r........r...",
    "................",
    "..###......###..",
    ".#...#....#...#.",
    "##.#.######.#.##",
    ".#...#....#...#.",
    "..###......###..",
    "................",
    "................",
]

GRADE = [
    "................",
    "..rrr...........",
    ".r...r..........",
    ".r..............",
    ".r..rr..........",
    ".r...r.......##.",
    "..rrr.......#o#.",
    "..........##oo#.",
    "........##oooo#.",
    "......##oooooo#.",
    ".....#oooooooo#.",
    "...##ooooooooo#.",
    ".##ooooooooooo#.",
    ".##############.",
    "................",
]

NODEGRADE = [
    "....#......#....",
    "...###.....#....",
    "..#####....#....",
    "....#......#....",
    "....#....#####..",
    "....#.....###...",
    "....#......#....",
    "................",
    ".......rr.......",
    "......rrrr......",
    "#####rrrrrr#####",
    "......rrrr......",
    ".......rr.......",
    "................",
    "................",
]

FLIP = [
    "................",
    "..........nnnn..",
    "............nn..",
    "...........n.n..",
    "..........n..n..",
    ".....r...n......",
    "......r.n.......",
    ".......r........",
    "......n.r.......",
    ".....n...r......",
    ".n..n...........",
    ".n.n............",
    ".nn.............",
    ".nnnn...........",
    "................",
]

MERGE = [
    "..............mm",
    ".............mm.",
    "............mm..",
    "...........mm...",
    "..........mm....",
    ".........ss.....",
    "........sss.....",
    "......###.......",
    ".....###........",
    "######..........",
    "#yyyy#..........",
    "#yyyy#..........",
    "#yyyy#..........",
    "#yyyy#..........",
    "######..........",
]

CONNECT = [
    "................",
    "................",
    "..........bbbbbb",
    "..........bbbbbb",
    "..dddddd..bbbbbb",
    "..dGGGGd###bbbbb",
    "..dGGGGd..bbbbbb",
    "##dGGGGd..bbbbbb",
    "..dGGGGd..bbbbbb",
    "..dGGGGd###bbbbb",
    "..dddddd..bbbbbb",
    "..........bbbbbb",
    "..........bbbbbb",
    "................",
    "................",
]

# --- SPLIT: red scissors, 24 x 23, drawn from shapes ----------------------------


def seg_dist(px, py, ax, ay, bx, by):
    vx, vy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy)))
    return math.hypot(px - (ax + t * vx), py - (ay + t * vy))


def draw_split():
    w, h = 24, 23
    body = [[False] * w for _ in range(h)]
    pivot = (11.5, 10.5)
    blades = [((6.5, 0.5), pivot), ((16.5, 0.5), pivot)]
    arms = [(pivot, (16.5, 16.5)), (pivot, (6.5, 16.5))]
    rings = [(6.0, 17.5), (17.0, 17.5)]
    for y in range(h):
        for x in range(w):
            cx, cy = x + 0.5, y + 0.5
            for a, b in blades:
                # Blades taper from the pivot to the tip.
                t = max(0.0, min(1.0, (cy - a[1]) / (b[1] - a[1])))
                if seg_dist(cx, cy, *a, *b) <= 0.9 + 1.0 * t:
                    body[y][x] = True
            for a, b in arms:
                if seg_dist(cx, cy, *a, *b) <= 1.2:
                    body[y][x] = True
            for rx, ry in rings:
                d = math.hypot(cx - rx, cy - ry)
                if 2.0 <= d <= 4.7:
                    body[y][x] = True
    rows = []
    for y in range(h):
        row = ""
        for x in range(w):
            if math.hypot(x + 0.5 - pivot[0], y + 0.5 - pivot[1]) <= 1.0:
                row += "#"  # the screw
            elif body[y][x]:
                edge = any(
                    not (0 <= x + dx < w and 0 <= y + dy < h and body[y + dy][x + dx])
                    for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1))
                )
                row += "m" if edge else "r"
            else:
                row += "."
        rows.append(row)
    return rows


SPLIT_PALETTE = {".": "None", "#": "#202020", "m": "#900000", "r": "#E82020"}

# --- cursors --------------------------------------------------------------------


def blank(n=32):
    return [["."] * n for _ in range(n)]


def draw_digitize():
    g = blank()
    c = 15
    for i in range(32):
        if 3 <= i <= 12 or 18 <= i <= 27:
            g[c][i] = "#"
            g[i][c] = "#"
    g[c][c] = "#"
    return g


# Arrow pointers, tip at the top-left corner of the pattern; 'B' border, 'F' fill.
LARGE_ARROW = [
    "B",
    "BB",
    "BFB",
    "BFFB",
    "BFFFB",
    "BFFFFB",
    "BFFFFFB",
    "BFFFFFFB",
    "BFFFFFFFB",
    "BFFFFFFFFB",
    "BFFFFFBBBBB",
    "BFFBFFB",
    "BFB.BFFB",
    "BB..BFFB",
    "B....BFFB",
    ".....BFFB",
    "......BB",
]

SMALL_ARROW = [
    "B",
    "BB",
    "BFB",
    "BFFB",
    "BFFFB",
    "BFFFFB",
    "BFFBBBB",
    "BFB",
    "BB",
    "B",
]


def draw_arrow(pattern, border, fill, tip=(4, 3)):
    g = blank()
    for dy, line in enumerate(pattern):
        for dx, ch in enumerate(line):
            if ch == "B":
                g[tip[1] + dy][tip[0] + dx] = border
            elif ch == "F":
                g[tip[1] + dy][tip[0] + dx] = fill
    return g


# --- output ---------------------------------------------------------------------


def write_xpm(name, rows, palette, hotspot=None):
    rows = ["".join(r) for r in rows]
    h, w = len(rows), len(rows[0])
    assert all(len(r) == w for r in rows), name
    used = sorted({ch for r in rows for ch in r})
    assert all(ch in palette for ch in used), name
    header = f"{w} {h} {len(used)} 1"
    if hotspot:
        header += f" {hotspot[0]} {hotspot[1]}"
    lines = [header] + [f"{ch} c {palette[ch]}" for ch in used] + rows
    var = name.lower() + "_xpm"
    with open(os.path.join(HERE, name.lower() + ".xpm"), "w") as f:
        f.write("/* XPM */\n")
        f.write(f"static const char* const {var}[] = {{\n")
        f.write(",\n".join(f'"{line}"' for line in lines))
        f.write("};\n")


def main():
    for name, rows in [
        ("ADD", ADD),
        ("REMOVE", REMOVE),
        ("MOVE", MOVE),
        ("GRADE", GRADE),
        ("NODEGRADE", NODEGRADE),
        ("FLIP", FLIP),
        ("MERGE", MERGE),
        ("CONNECT", CONNECT),
    ]:
        assert len(rows) == 15 and all(len(r) == 16 for r in rows), name
        write_xpm(name, rows, PALETTE16)
    write_xpm("SPLIT", draw_split(), SPLIT_PALETTE)
    write_xpm("DIGITIZE", draw_digitize(), CURSOR_PALETTE, (15, 15))
    write_xpm("EDIT", draw_arrow(LARGE_ARROW, "w", "#"), CURSOR_PALETTE, (4, 3))
    write_xpm("EDITLINE", draw_arrow(SMALL_ARROW, "#", "w"), CURSOR_PALETTE, (4, 3))


if __name__ == "__main__":
    main()
