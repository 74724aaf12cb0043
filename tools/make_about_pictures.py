"""Draws the About window's two pictures as 24-bit PNGs, with nothing beyond the interpreter:

  about/resources/brellum.png  78 x 99  an umbrella under a morning sky (only the top 81 rows
                               show in the window's 81 x 81 picture box)
  about/resources/donate.png   62 x 30  the "Donate" button

Run from the repository root:  python3 tools/make_about_pictures.py [output folder]
"""
import math
import os
import struct
import sys
import zlib


def write_png(path, width, height, pixel):
    """Writes an 8-bit RGB PNG; pixel(x, y) gives an (r, g, b) tuple."""
    rows = []
    for y in range(height):
        rows.append(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(width)))

    def chunk(tag, data):
        return (struct.pack(">I", len(data)) + tag + data
                + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(b"".join(rows), 9)))
        f.write(chunk(b"IEND", b""))


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


# --- brellum --------------------------------------------------------------------------------

BW, BH = 78, 99
CX, CY = 39.0, 42.0          # centre of the canopy's rim
RX, RY = 34.0, 30.0          # half width and height of the canopy
PANELS = 6
SKY_TOP, SKY_LOW = (96, 150, 214), (214, 232, 248)
RED, CREAM = (196, 40, 44), (246, 236, 210)
RIM, HANDLE = (90, 20, 24), (92, 58, 30)
GRASS, GRASS_DARK = (92, 156, 70), (60, 118, 48)


def in_canopy(x, y):
    """Inside the upper half-ellipse, less the scallops cut out of its rim."""
    dx, dy = (x - CX) / RX, (y - CY) / RY
    if dy > 0 or dx * dx + dy * dy > 1:
        return False
    # Scallops: small half-discs cut upwards from the rim between the ribs.
    width = 2 * RX / PANELS
    k = math.floor((x - (CX - RX)) / width)
    if 0 <= k < PANELS:
        sx = CX - RX + (k + 0.5) * width
        if (x - sx) ** 2 + ((y - CY) * 1.6) ** 2 < (width / 2) ** 2:
            return False
    return True


def brellum(x, y):
    px, py = x + 0.5, y + 0.5
    # Sky, with a pale sun in the upper right.
    colour = mix(SKY_TOP, SKY_LOW, py / 80.0)
    sun = math.hypot(px - 64, py - 12)
    if sun < 7:
        colour = (255, 236, 150)
    elif sun < 10:
        colour = mix((255, 236, 150), colour, (sun - 7) / 3)
    # Grass along the bottom (below the rows the window shows).
    if py > 86:
        colour = GRASS_DARK if (x + y) % 5 == 0 else GRASS
    # Handle: a shaft from the tip down, ending in a hook.
    if abs(px - CX) < 1.6 and CY - RY - 4 < py < 70:
        colour = HANDLE
    hook = math.hypot(px - (CX - 6), py - 70)
    if 4.4 < hook < 7.6 and py > 70:
        colour = HANDLE
    # Canopy, striped by angle, with a dark rim and ribs.
    if in_canopy(px, py):
        angle = math.atan2(-(py - CY), px - CX)          # 0 .. pi across the canopy
        panel = int(angle / math.pi * PANELS) % PANELS
        base = RED if panel % 2 == 0 else CREAM
        shade = 0.25 * (1 - math.hypot((px - CX) / RX, (py - CY) / RY))
        colour = mix(base, (255, 255, 255), shade)
        edge = (px - CX) ** 2 / RX ** 2 + (py - CY) ** 2 / RY ** 2
        if edge > 0.9:
            colour = mix(colour, RIM, 0.6)
        rib = abs(((angle / math.pi * PANELS) % 1) - 0.5)
        if rib > 0.47 and edge > 0.05:
            colour = mix(colour, RIM, 0.5)
    if abs(px - CX) < 1.5 and CY - RY - 5 < py < CY - RY + 1:
        colour = RIM                                      # the tip
    return colour


# --- donation button -------------------------------------------------------------------------

DW, DH = 62, 30
GLYPHS = {
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "o": ["00000", "00000", "01110", "10001", "10001", "10001", "01110"],
    "n": ["00000", "00000", "10110", "11001", "10001", "10001", "10001"],
    "a": ["00000", "00000", "01110", "00001", "01111", "10001", "01111"],
    "t": ["01000", "01000", "11100", "01000", "01000", "01001", "00110"],
    "e": ["00000", "00000", "01110", "10001", "11111", "10000", "01110"],
}
WORD = "Donate"
ADVANCE = 7                                   # 5 columns, made bold by one, and a gap
TEXT_W = len(WORD) * ADVANCE - 1
TEXT_X, TEXT_Y = (DW - TEXT_W) // 2, (DH - 7) // 2
BACK = (236, 236, 236)
TOP, BOTTOM = (255, 226, 120), (246, 168, 36)
BORDER, INK = (150, 92, 10), (18, 36, 96)


def text_pixel(x, y):
    gx, gy = x - TEXT_X, y - TEXT_Y
    if gy < 0 or gy >= 7 or gx < 0 or gx >= TEXT_W:
        return False
    glyph = GLYPHS[WORD[gx // ADVANCE]]
    col = gx % ADVANCE
    row = glyph[gy]
    # Bold: a pixel is inked when it or its left neighbour is set.
    return (col < 5 and row[col] == "1") or (1 <= col <= 5 and row[col - 1] == "1")


def donate(x, y):
    # A rounded rectangle filling the picture, on the window's face colour.
    r = 6
    cx = min(max(x + 0.5, r), DW - r)
    cy = min(max(y + 0.5, r), DH - r)
    d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
    if d > r:
        return BACK
    if d > r - 1.2 or x == 0 or y == 0 or x == DW - 1 or y == DH - 1:
        return BORDER
    if text_pixel(x, y):
        return INK
    return mix(TOP, BOTTOM, y / (DH - 1))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join("about", "resources")
    os.makedirs(out, exist_ok=True)
    write_png(os.path.join(out, "brellum.png"), BW, BH, brellum)
    write_png(os.path.join(out, "donate.png"), DW, DH, donate)


main()
