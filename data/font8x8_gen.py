#!/usr/bin/env python3
"""Builds data/font8x8.inc, the 8x8 UI font table, from the Debian
console fonts (package console-setup-linux, /usr/share/consolefonts/*-VGA8)
plus the icon and block glyphs drawn below.

Each output record is {code point, glyph bits, 0}: row r (0 = top) in byte
7 - r of the 64-bit word, bit 7 of a row is the leftmost pixel. The width
descriptor starts at 0 and is computed by the toolkit on first use, except
for the space, which has a preset advance.

usage: font8x8_gen.py [consolefonts-folder] > data/font8x8.inc
"""
import gzip, struct, sys, os

FOLDER = sys.argv[1] if len(sys.argv) > 1 else '/usr/share/consolefonts'
# later files only add code points the earlier ones lack
SOURCES = ['Uni2-VGA8', 'Uni1-VGA8', 'Lat15-VGA8', 'Lat2-VGA8', 'Lat7-VGA8',
           'Lat38-VGA8', 'FullGreek-VGA8', 'FullCyrSlav-VGA8', 'Hebrew-VGA8']

def load_psf1(path):
    d = gzip.open(path).read()
    if d[:2] != b'\x36\x04':
        raise SystemExit('not a PSF1 font: ' + path)
    mode, cs = d[2], d[3]
    n = 512 if mode & 1 else 256
    glyphs = [d[4 + i * cs:4 + (i + 1) * cs] for i in range(n)]
    pos, table, i = 4 + n * cs, {}, 0
    if mode & 2:
        inseq = False
        while pos + 2 <= len(d) and i < n:
            u, = struct.unpack('<H', d[pos:pos + 2]); pos += 2
            if u == 0xFFFF:
                i += 1; inseq = False; continue
            if u == 0xFFFE:
                inseq = True; continue
            if not inseq:
                table.setdefault(u, glyphs[i])
    return table

def bits_of_rows(rows):
    v = 0
    for r in range(8):
        v |= (rows[r] & 0xFF) << (8 * (7 - r))
    return v

def pic(s):
    """8 text rows of '#' and '.' -> glyph bits"""
    lines = [l for l in s.strip('\n').split('\n')]
    assert len(lines) == 8, s
    rows = []
    for l in lines:
        l = (l + '........')[:8]
        rows.append(sum(1 << (7 - i) for i, c in enumerate(l) if c == '#'))
    return bits_of_rows(rows)

glyph = {}
for name in SOURCES:
    path = os.path.join(FOLDER, name + '.psf.gz')
    if not os.path.exists(path):
        continue
    for cp, g in load_psf1(path).items():
        if cp < 32 or cp in glyph or (0x600 <= cp < 0x700) or cp >= 0xFB00:
            continue
        glyph[cp] = bits_of_rows(list(g[:8]))

# --- icons of the toolbar and dialogs ------------------------------------
ICONS = {
9: """
..###...
.#.#.#..
.#.#.#..
.#####..
.#...#..
.#...#..
..###...
........""",      # mouse
11: """
........
.######.
.######.
.##.#...
.##.....
.##.....
........
........""",      # light gun
14: """
........
.##..##.
.##..##.
.##..##.
.##..##.
.##..##.
........
........""",      # pause
15: """
........
...#..#.
..##.##.
.###.##.
..##.##.
...#..#.
........
........""",      # rewind / previous
16: """
........
.#..#...
.##.##..
.##.###.
.##.##..
.#..#...
........
........""",      # fast forward / next
17: """
........
.######.
.######.
.######.
.######.
.######.
........
........""",      # stop
18: """
........
...##...
..####..
.######.
........
.######.
........
........""",      # eject
19: """
...##...
...##...
....#...
....#...
.######.
.#.##.#.
.######.
........""",      # joystick
20: """
........
.#......
.###....
.#####..
.###....
.#......
........
........""",      # play
21: """
........
..####..
.#....#.
.#.##.#.
.#.##.#.
.#....#.
..####..
........""",      # record
22: """
........
..##....
.######.
.#.##.#.
.#.##.#.
.######.
........
........""",      # camera
23: """
........
.###....
.#..###.
.#....#.
.#....#.
.######.
........
........""",      # folder
24: """
........
..####..
.#....#.
.#.#..#.
.#..#.#.
.#....#.
..####..
........""",      # clock
25: """
...#....
..###...
.#.#.#..
...#....
...#....
...#....
...#....
........""",      # arrow up
26: """
...#....
...#....
...#....
...#....
.#.#.#..
..###...
...#....
........""",      # arrow down
27: """
..###...
.#...#..
.....#..
....#...
...#....
........
...#....
........""",      # question
0xE000: """
..####..
.#....#.
.#......
.#..###.
.#....#.
..####..
......#.
........""",      # restart
0xE001: """
........
..####..
.#....#.
#.#..#.#
###.#..#
#.#...##
.##..##.
........""",      # gamepad
0xE00C: """
.######.
.#....#.
.#....#.
.######.
...##...
.######.
........
........""",      # computer model
0xF00C: """
........
......#.
.....##.
#...##..
##.##...
.###....
..#.....
........""",      # tick
0xF019: """
...##...
...##...
...##...
.######.
..####..
...##...
.######.
........""",      # download / magic button
0xF01E: """
..####..
.#....#.
#......#
#...#..#
#..#...#
#......#
.######.
........""",      # speed gauge
0xF02D: """
..####..
.#.#..#.
#......#
#.#...##
#.....#.
.#..##..
..##....
........""",      # palette
0xF034: """
.#....#.
..####..
.######.
##.##.##
.######.
##.##.##
..####..
........""",      # bug
0xF049: """
..#.#.#.
........
.#......
.###....
.#####..
.###....
.#......
........""",      # autofire
0xF03C: """
..###...
.#.#.#..
.#.#.#..
.#####..
.#...#..
.#...#..
..###...
........""",      # mouse (mouse autofire, left half)
0xF03D: """
.#...#..
..#.#...
........
##...##.
........
..#.#...
.#...#..
........""",      # burst (mouse autofire, right half)
0xF051: """
.#....#.
..#..#..
...##...
...##...
..#..#..
.#....#.
........
........""",      # wipe
0x1F5F2: """
....##..
...##...
..##....
.######.
....##..
...##...
..#.....
........""",      # lightning
0x1FBC7: """
....##..
....##..
...###..
..#.##..
....#.#.
...#..#.
..#....#
........""",      # stick figure running
0x2592: None,
}
for cp, s in ICONS.items():
    if s is not None:
        glyph[cp] = pic(s)
if 0x2592 not in glyph:
    glyph[0x2592] = bits_of_rows([0xAA, 0x55] * 4)
# the two cursor glyphs of blinking inputs
for cp, row in ((0x2581, 7), (0x2582, 6)):
    if cp not in glyph:
        glyph[cp] = bits_of_rows([0xFF if r >= row else 0 for r in range(8)])


# symbols the toolbar, key labels and checkboxes use, where the console fonts lack them
EXTRA = {
0x2026: """
........
........
........
........
........
........
#.#.#...
........""",      # ellipsis of names cut short
0x25A1: """
........
.######.
.#....#.
.#....#.
.#....#.
.#....#.
.######.
........""",      # white square (checkbox)
0x25A0: """
........
.######.
.######.
.######.
.######.
.######.
.######.
........""",      # black square
0x266C: """
..#####.
..#...#.
..#####.
..#...#.
..#...#.
###.###.
###.###.
........""",      # beamed notes
0x2573: """
#......#
.#....#.
..#..#..
...##...
..#..#..
.#....#.
#......#
........""",      # diagonal cross
0x2B60: """
........
..#.....
.##.....
#######.
.##.....
..#.....
........
........""",      # arrows for key labels and load/save
0x2B61: """
...#....
..###...
.#####..
...#....
...#....
...#....
...#....
........""",
0x2B62: """
........
....#...
....##..
#######.
....##..
....#...
........
........""",
0x2B63: """
...#....
...#....
...#....
...#....
.#####..
..###...
...#....
........""",
0x21B2: """
.....#..
.....#..
.....#..
..#..#..
.##..#..
######..
.##.....
..#.....""",      # return key
}
for cp, s in EXTRA.items():
    if cp not in glyph:
        glyph[cp] = pic(s)

# The tick of a checked box is printed one pixel left of the box glyph
# (a box, eight backspaces, the tick): the console font's square root sign
# reaches past the box's left edge, so the tick is drawn to sit inside it.
glyph[0x221A] = pic("""
........
........
......##
..#..#..
..#.#...
...##...
........
........""")

# --- Symbols for Legacy Computing ----------------------------------------
def cells(w, h, on):
    """glyph from a w x h grid of cells, on(cx, cy) -> bool"""
    rows = []
    for y in range(8):
        v = 0
        for x in range(8):
            if on(x * w // 8, y * h // 8):
                v |= 1 << (7 - x)
        rows.append(v)
    return bits_of_rows(rows)

# sextants U+1FB00-1FB3B: patterns 1..62 except 21 (left half) and 42 (right half)
cp = 0x1FB00
for pattern in range(1, 63):
    if pattern in (21, 42):
        continue
    glyph[cp] = cells(2, 3, lambda cx, cy, p=pattern: (p >> (cy * 2 + cx)) & 1)
    cp += 1
# vertical one-eighth blocks U+1FB70-1FB75 (columns 2-7) and horizontal U+1FB76-1FB7B (rows 2-7)
for i in range(6):
    glyph[0x1FB70 + i] = cells(8, 8, lambda cx, cy, c=i + 1: cx == c)
    glyph[0x1FB76 + i] = cells(8, 8, lambda cx, cy, r=i + 1: cy == r)
# checker boards U+1FB95/1FB96 (2x2 pixel cells)
glyph[0x1FB95] = cells(4, 4, lambda cx, cy: (cx + cy) % 2 == 0)
glyph[0x1FB96] = cells(4, 4, lambda cx, cy: (cx + cy) % 2 == 1)

def outline(bits):
    """hollow version of a glyph: pixels next to the ink, not the ink itself"""
    rows = [(bits >> (8 * (7 - r))) & 0xFF for r in range(8)]
    out = []
    for r in range(8):
        v = 0
        for dr in (-1, 0, 1):
            if 0 <= r + dr < 8:
                row = rows[r + dr]
                v |= row | (row << 1) | (row >> 1)
        out.append((v & 0xFF) & ~rows[r] & 0xFF)
    return bits_of_rows(out)

def thin_digit(d):
    """3x5 digits used for the segmented and outlined digit forms"""
    shapes = ['###,#.#,#.#,#.#,###', '.#.,##.,.#.,.#.,###', '###,..#,###,#..,###',
              '###,..#,.##,..#,###', '#.#,#.#,###,..#,..#', '###,#..,###,..#,###',
              '###,#..,###,#.#,###', '###,..#,.#.,.#.,.#.', '###,#.#,###,#.#,###',
              '###,#.#,###,..#,###']
    rows = [0] * 8
    for y, line in enumerate(shapes[d].split(',')):
        rows[y + 1] = sum(1 << (5 - x) for x, c in enumerate(line) if c == '#')
    return bits_of_rows(rows)

for d in range(10):
    glyph[0x1FBF0 + d] = thin_digit(d)           # segmented digits
    glyph[0x1CCF0 + d] = outline(thin_digit(d))  # outlined digits (media list numbering)

print('// generated by data/font8x8_gen.py from the console fonts of console-setup-linux')
print('// and the icon glyphs drawn in that script; do not edit by hand')
for cp in sorted(glyph):
    desc = 0x400 if cp == 32 else 0
    print('{0x%X,0x%016XULL,0x%X},' % (cp, glyph[cp], desc))
