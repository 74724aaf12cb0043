"""Draws the program's icon: a green disc with a white ring and dot, two friends' presence
meeting. Writes the scalable SVG and the PNG sizes of the icon theme (dist/icons/), the window's
own icon (app/resources/dorvane.png, 64 px) and its grey variant from the same geometry, which the
tray shows while the user is offline (app/resources/dorvane-offline.png). Also draws the marks of
the friends list's Nickname column (presence/resources/mark-*.png, 16 and 32 px), one shape per
state so they read without colour (discs and rings, and a triangle for a friend who cannot be
read), in mid tones with a contrasting edge so they read on light and dark backgrounds alike. Pure Python, so it needs nothing beyond the interpreter.

    python3 tools/make_icon.py [repository folder]
"""
import os
import struct
import sys
import zlib

# The drawing, on a canvas of 64 units with its centre at (32, 32): circles from the outside in,
# each a radius and a colour (RGB); the ring is the white circle less the green one inside it.
CANVAS = 64
CIRCLES = [
    (31.0, (20, 90, 60)),
    (29.5, (40, 150, 100)),
    (23.0, (255, 255, 255)),
    (17.0, (40, 150, 100)),
    (8.0, (255, 255, 255)),
]
# The same drawing for a user who is offline: each colour as a grey of about its lightness.
OFFLINE_CIRCLES = [(radius, (grey, grey, grey)) for radius, grey in
                   [(31.0, 70), (29.5, 125), (23.0, 255), (17.0, 125), (8.0, 255)]]
THEME_SIZES = [16, 22, 24, 32, 48, 64, 128, 256]
SAMPLES = 4  # per pixel and direction: the edges are smoothed over 16 samples

# The friends list's marks, on a canvas of 16 units centred at (8, 8). Each is a list of layers
# from the bottom up: (shape, colour), where a shape is ("disc", radius), ("ring", outer, inner),
# ("half", radius), the left half of a disc, ("polygon", [(x, y), ...]) or ("box", left, top,
# right, bottom) in canvas units.
MARK_CANVAS = 16
MARK_SIZES = [16, 32]
EDGE_DARK = (30, 30, 30)
EDGE_LIGHT = (245, 245, 245)
TRIANGLE = [(8.0, 1.2), (15.3, 14.5), (0.7, 14.5)]


def inset(polygon, distance):
    """The convex polygon (corners in either order) with each side moved `distance` inwards."""
    cx = sum(x for x, _ in polygon) / len(polygon)
    cy = sum(y for _, y in polygon) / len(polygon)
    lines = []
    for (x1, y1), (x2, y2) in zip(polygon, polygon[1:] + polygon[:1]):
        nx, ny = y2 - y1, x1 - x2
        length = (nx * nx + ny * ny) ** 0.5
        nx, ny = nx / length, ny / length
        if nx * (cx - x1) + ny * (cy - y1) < 0:
            nx, ny = -nx, -ny
        lines.append((nx, ny, nx * x1 + ny * y1 + distance))  # n . p = c, inside where n . p > c
    corners = []
    for (a1, b1, c1), (a2, b2, c2) in zip(lines[-1:] + lines[:-1], lines):
        det = a1 * b2 - a2 * b1
        corners.append(((c1 * b2 - c2 * b1) / det, (a1 * c2 - a2 * c1) / det))
    return corners


def inside_polygon(polygon, x, y):
    """Whether the point lies in the polygon (even-odd rule)."""
    inside = False
    for (x1, y1), (x2, y2) in zip(polygon, polygon[1:] + polygon[:1]):
        if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
            inside = not inside
    return inside


MARKS = {
    # A friend who can be called: a full green disc.
    "callable": [(("disc", 6.5), EDGE_DARK), (("disc", 5.5), EDGE_LIGHT), (("disc", 4.7), (40, 160, 90))],
    # Offline: a grey ring, hollow.
    "offline": [(("ring", 6.5, 2.6), EDGE_DARK), (("ring", 5.7, 3.4), (140, 140, 140))],
    # Stale: an amber ring half filled, a record going old.
    "stale": [(("ring", 6.5, 2.6), EDGE_DARK), (("ring", 5.7, 3.4), (230, 160, 30)),
              (("half", 3.6), EDGE_DARK), (("half", 3.0), (230, 160, 30))],
    # Never read: a small grey dot.
    "neverread": [(("disc", 2.9), EDGE_DARK), (("disc", 2.1), (150, 150, 150))],
    # Cannot read: a red warning triangle, point up, with a light exclamation mark: the one mark
    # with corners, so it is told from the round ones without its colour.
    "cannotread": [(("polygon", TRIANGLE), EDGE_DARK), (("polygon", inset(TRIANGLE, 1.1)), (205, 50, 40)),
                   (("box", 7.05, 5.5, 8.95, 9.9), EDGE_LIGHT), (("box", 7.05, 11.0, 8.95, 12.9), EDGE_LIGHT)],
}


def circles_colour(circles):
    def colour_at(x, y):
        """The colour of the drawing at a point of the canvas, or None outside it."""
        d2 = (x - CANVAS / 2) ** 2 + (y - CANVAS / 2) ** 2
        found = None
        for radius, colour in circles:
            if d2 < radius * radius:
                found = colour
        return found
    return colour_at


def mark_colour(layers):
    def colour_at(x, y):
        dx, dy = x - MARK_CANVAS / 2, y - MARK_CANVAS / 2
        d2 = dx * dx + dy * dy
        found = None
        for shape, colour in layers:
            if shape[0] == "disc":
                inside = d2 < shape[1] ** 2
            elif shape[0] == "ring":
                inside = shape[2] ** 2 <= d2 < shape[1] ** 2
            elif shape[0] == "half":
                inside = d2 < shape[1] ** 2 and dx < 0
            elif shape[0] == "polygon":
                inside = inside_polygon(shape[1], x, y)
            else:
                inside = shape[1] <= x < shape[3] and shape[2] <= y < shape[4]
            if inside:
                found = colour
        return found
    return colour_at


def pixel(colour_at, canvas, px, py, size):
    scale = canvas / size
    r = g = b = covered = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            colour = colour_at((px + (sx + 0.5) / SAMPLES) * scale, (py + (sy + 0.5) / SAMPLES) * scale)
            if colour is not None:
                r += colour[0]
                g += colour[1]
                b += colour[2]
                covered += 1
    if covered == 0:
        return (0, 0, 0, 0)
    # Colours are averaged over the covered samples only (straight alpha).
    return (round(r / covered), round(g / covered), round(b / covered),
            round(255 * covered / (SAMPLES * SAMPLES)))


def png(path, size, colour_at=circles_colour(CIRCLES), canvas=CANVAS):
    raw = b"".join(b"\x00" + b"".join(bytes(pixel(colour_at, canvas, x, y, size)) for x in range(size))
                   for y in range(size))

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def svg(path):
    centre = CANVAS // 2
    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
             % (CANVAS, CANVAS, CANVAS, CANVAS)]
    for radius, colour in CIRCLES:
        lines.append('  <circle cx="%d" cy="%d" r="%g" fill="#%02x%02x%02x"/>' % ((centre, centre, radius) + colour))
    lines.append("</svg>")
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    icons = os.path.join(root, "dist", "icons")
    os.makedirs(icons, exist_ok=True)
    svg(os.path.join(icons, "dorvane.svg"))
    for size in THEME_SIZES:
        png(os.path.join(icons, "dorvane-%d.png" % size), size)
    resources = os.path.join(root, "app", "resources")
    os.makedirs(resources, exist_ok=True)
    png(os.path.join(resources, "dorvane.png"), 64)
    png(os.path.join(resources, "dorvane-offline.png"), 64, circles_colour(OFFLINE_CIRCLES))
    marks = os.path.join(root, "presence", "resources")
    os.makedirs(marks, exist_ok=True)
    for name, layers in MARKS.items():
        for size in MARK_SIZES:
            suffix = "" if size == MARK_CANVAS else "@%dx" % (size // MARK_CANVAS)
            png(os.path.join(marks, "mark-%s%s.png" % (name, suffix)), size, mark_colour(layers), MARK_CANVAS)


main()
