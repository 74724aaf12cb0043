"""Draws the program's icon (app/resources/dorvane.png): a green disc with a white ring and dot,
two friends' presence meeting. Pure Python, so it needs nothing beyond the interpreter."""
import math
import struct
import sys
import zlib

SIZE = 64


def pixel(x, y):
    cx = cy = (SIZE - 1) / 2
    d = math.hypot(x - cx, y - cy)
    if d > 31:
        return (0, 0, 0, 0)
    if d > 29.5:
        return (20, 90, 60, 255)
    if 17 < d < 23:
        return (255, 255, 255, 255)
    if d < 8:
        return (255, 255, 255, 255)
    return (40, 150, 100, 255)


def png(path):
    raw = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(SIZE)) for y in range(SIZE))

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


png(sys.argv[1] if len(sys.argv) > 1 else "app/resources/dorvane.png")
