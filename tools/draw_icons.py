#!/usr/bin/python3
"""Draws the QOV Connect logo and writes every icon file the project ships.

The logo is a white interlaced diamond mark above the short name "QOV" on teal
#0F3B40, in a square with rounded, transparent corners. Everything is drawn as
geometry (no fonts), so the output is the same on every machine.

Outputs, all straight-alpha 8-bit RGBA PNG data:
  offline/icon.png          240 x 240, the boot page's logo
  icons/32x32.png           the default window icon
  icons/128x128.png
  icons/128x128@2x.png      256 x 256
  icons/icon.ico            PNG entries 16, 32, 48, 256
  icons/icon.icns           PNG entries icp4 (16), icp5 (32), ic07 (128), ic08 (256)

Run from anywhere with Debian's Python (it has python3-cairo):
  /usr/bin/python3 tools/draw_icons.py
"""

import math
import os
import struct
import sys
import zlib

import cairo

TEAL = (0x0F / 255, 0x3B / 255, 0x40 / 255)
WHITE = (1.0, 1.0, 1.0)

# The design is laid out on a 240-unit square and scaled to each size.
UNIT = 240.0
CORNER_RADIUS = 56.0  # matches the boot page's 28px radius at half size


def rounded_square(ctx, size, radius):
    ctx.new_sub_path()
    ctx.arc(size - radius, radius, radius, -math.pi / 2, 0)
    ctx.arc(size - radius, size - radius, radius, 0, math.pi / 2)
    ctx.arc(radius, size - radius, radius, math.pi / 2, math.pi)
    ctx.arc(radius, radius, radius, math.pi, 3 * math.pi / 2)
    ctx.close_path()


def diamond(ctx, cx, cy, r):
    ctx.move_to(cx, cy - r)
    ctx.line_to(cx + r, cy)
    ctx.line_to(cx, cy + r)
    ctx.line_to(cx - r, cy)
    ctx.close_path()


def draw_mark(ctx, cx, cy, r, shift, width):
    """Two diamonds side by side, woven: the left one passes over the right one
    at the top crossing and under it at the bottom crossing."""
    left, right = cx - shift, cx + shift
    gap = width * 0.9  # teal margin that makes a strand look lifted

    ctx.set_line_join(cairo.LINE_JOIN_MITER)
    ctx.set_miter_limit(4.0)
    ctx.set_source_rgb(*WHITE)
    ctx.set_line_width(width)
    diamond(ctx, left, cy, r)
    ctx.stroke()
    diamond(ctx, right, cy, r)
    ctx.stroke()

    # The strands cross on the centre line, r - shift above and below the middle.
    dy = r - shift
    for over, y in ((left, cy - dy), (right, cy + dy)):
        ctx.save()
        ctx.arc(cx, y, width * 1.6, 0, 2 * math.pi)
        ctx.clip()
        diamond(ctx, over, cy, r)
        ctx.set_source_rgb(*TEAL)
        ctx.set_line_width(width + 2 * gap)
        ctx.stroke_preserve()
        ctx.set_source_rgb(*WHITE)
        ctx.set_line_width(width)
        ctx.stroke()
        ctx.restore()


def draw_letters(ctx, x, baseline, height, width):
    """Monoline capitals Q, O, V starting at x; returns the advance used."""
    ctx.set_source_rgb(*WHITE)
    ctx.set_line_width(width)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.set_line_join(cairo.LINE_JOIN_ROUND)

    ring_w = height * 0.86 - width
    ring_h = height - width
    gap = height * 0.22
    top = baseline - height + width / 2
    cy = top + ring_h / 2

    def ring(left):
        ctx.save()
        ctx.translate(left + width / 2 + ring_w / 2, cy)
        ctx.scale(ring_w / 2, ring_h / 2)
        ctx.arc(0, 0, 1, 0, 2 * math.pi)
        ctx.restore()
        ctx.stroke()

    # Q: a ring with a tail through its lower right.
    ring(x)
    qx = x + width / 2 + ring_w / 2
    ctx.move_to(qx + ring_w * 0.12, cy + ring_h * 0.22)
    ctx.line_to(qx + ring_w * 0.52, cy + ring_h * 0.56)
    ctx.stroke()
    x += ring_w + width + gap

    # O
    ring(x)
    x += ring_w + width + gap

    # V
    v_w = height * 0.9 - width
    ctx.move_to(x + width / 2, top)
    ctx.line_to(x + width / 2 + v_w / 2, baseline - width / 2)
    ctx.line_to(x + width / 2 + v_w, top)
    ctx.stroke()
    return x + v_w + width


def letters_width(height, width):
    ring = height * 0.86 - width + width
    v = height * 0.9 - width + width
    return 2 * ring + v + 2 * height * 0.22


def draw_logo(size):
    surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, size, size)
    ctx = cairo.Context(surface)
    ctx.set_antialias(cairo.ANTIALIAS_BEST)

    ctx.set_source_rgb(*TEAL)
    rounded_square(ctx, size, CORNER_RADIUS * size / UNIT)
    ctx.fill()

    ctx.scale(size / UNIT, size / UNIT)
    # Small icons get heavier strokes and larger letters so that they stay legible
    # at a handful of pixels.
    small = size <= 48
    mark_r, mark_shift = (44.0, 22.0) if small else (40.0, 20.0)
    mark_w = 17.0 if small else 11.0
    mark_cy = 88.0 if small else 92.0
    text_h = 52.0 if small else 36.0
    text_w = 13.0 if small else 8.0
    baseline = 204.0 if small else 196.0

    draw_mark(ctx, UNIT / 2, mark_cy, mark_r, mark_shift, mark_w)
    left = (UNIT - letters_width(text_h, text_w)) / 2
    draw_letters(ctx, left, baseline, text_h, text_w)
    surface.flush()
    return surface


def straight_rgba(surface):
    """Cairo keeps premultiplied native-endian ARGB; PNG wants straight RGBA."""
    width, height, stride = surface.get_width(), surface.get_height(), surface.get_stride()
    data = bytes(surface.get_data())
    little = sys.byteorder == "little"
    rows = []
    for y in range(height):
        row = bytearray(width * 4)
        base = y * stride
        for x in range(width):
            px = data[base + 4 * x: base + 4 * x + 4]
            b, g, r, a = px if little else px[::-1]
            if a == 0:
                r = g = b = 0
            elif a < 255:
                r = min(255, (r * 255 + a // 2) // a)
                g = min(255, (g * 255 + a // 2) // a)
                b = min(255, (b * 255 + a // 2) // a)
            row[4 * x: 4 * x + 4] = bytes((r, g, b, a))
        rows.append(bytes(row))
    return rows


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filtered_rows(rows, bpp=4):
    """Per row, the PNG filter with the smallest sum of absolute differences."""
    out = []
    prev = bytes(len(rows[0]))
    for row in rows:
        candidates = []
        n = len(row)
        left = bytes(bpp) + row[:-bpp]
        upleft = bytes(bpp) + prev[:-bpp]
        candidates.append((0, row))
        candidates.append((1, bytes((row[i] - left[i]) & 255 for i in range(n))))
        candidates.append((2, bytes((row[i] - prev[i]) & 255 for i in range(n))))
        candidates.append((3, bytes((row[i] - ((left[i] + prev[i]) >> 1)) & 255 for i in range(n))))
        candidates.append((4, bytes((row[i] - paeth(left[i], prev[i], upleft[i])) & 255 for i in range(n))))
        kind, data = min(candidates, key=lambda c: sum(v if v < 128 else 256 - v for v in c[1]))
        out.append(bytes((kind,)) + data)
        prev = row
    return b"".join(out)


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def encode_png(surface):
    rows = straight_rgba(surface)
    raw = filtered_rows(rows)
    best = None
    for level, mem in ((9, 9), (9, 8)):
        for strategy in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED):
            c = zlib.compressobj(level, zlib.DEFLATED, 15, mem, strategy)
            packed = c.compress(raw) + c.flush()
            if best is None or len(packed) < len(best):
                best = packed
    ihdr = struct.pack(">IIBBBBB", surface.get_width(), surface.get_height(), 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", best)
            + png_chunk(b"IEND", b""))


def encode_ico(pngs):
    """ICONDIR with one PNG-compressed entry per size."""
    header = struct.pack("<HHH", 0, 1, len(pngs))
    offset = len(header) + 16 * len(pngs)
    entries, blobs = b"", b""
    for size, data in pngs:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return header + entries + blobs


def encode_icns(entries):
    body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    print(f"{path}: {len(data)} bytes")


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    png = {size: encode_png(draw_logo(size)) for size in (16, 32, 48, 128, 240, 256)}

    write(os.path.join(root, "offline", "icon.png"), png[240])
    write(os.path.join(root, "icons", "32x32.png"), png[32])
    write(os.path.join(root, "icons", "128x128.png"), png[128])
    write(os.path.join(root, "icons", "128x128@2x.png"), png[256])
    write(os.path.join(root, "icons", "icon.ico"),
          encode_ico([(s, png[s]) for s in (16, 32, 48, 256)]))
    write(os.path.join(root, "icons", "icon.icns"),
          encode_icns([(b"icp4", png[16]), (b"icp5", png[32]), (b"ic07", png[128]), (b"ic08", png[256])]))


if __name__ == "__main__":
    main()
