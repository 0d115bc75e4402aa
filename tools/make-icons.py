#!/usr/bin/env python3
"""Draw Hushnet's icons and small images.

Writes the Windows icon files used by the resource script into
src/app/win/icons/ and the internal-gopher images into data/images/.
Everything is drawn here from simple shapes on a 16-unit design grid and
written with our own ICO and GIF encoders, so the output depends on
nothing but this file (standard library only).

    python3 tools/make-icons.py            # regenerate into the tree
    python3 tools/make-icons.py --out DIR  # write everything into DIR

The tray icons (idle, busy, stalled) differ in both colour and shape so
that they stay apart at 16 x 16: a blue globe, a green disc with an
up/down arrow pair, and a red "no entry" disc.
"""

import argparse
import math
import os
import struct
import sys

# The 16-colour VGA palette that 4-bit icons use.
BLACK, MAROON, GREEN, OLIVE, NAVY, PURPLE, TEAL, SILVER = range(8)
GRAY, RED, LIME, YELLOW, BLUE, FUCHSIA, AQUA, WHITE = range(8, 16)
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]


# ---------------------------------------------------------------------------
# Canvas: a square (or rectangular) grid of palette indices, None = clear.
# Shapes are given in design units (16 per side); each pixel is tested at
# its centre. Stroke widths never drop below one pixel, so thin lines
# survive the small sizes.
# ---------------------------------------------------------------------------
class Canvas:
    def __init__(self, width, height=None, grid=16.0):
        self.w = width
        self.h = height if height is not None else width
        self.k = self.w / grid          # pixels per design unit
        self.px = [[None] * self.w for _ in range(self.h)]

    def _centres(self):
        for y in range(self.h):
            for x in range(self.w):
                # the tiny offset settles ties for shapes that sit exactly on
                # a pixel border, so a one-pixel line stays one pixel wide
                yield x, y, (x + 0.5) / self.k + 1e-4, (y + 0.5) / self.k + 1e-4

    def stroke(self, w):
        """A stroke of w design units, in design units, at least 1 pixel."""
        return max(w, 1.0 / self.k)

    def fill(self, inside, colour, outline=None):
        """Paint where inside(u, v) holds; edge pixels get the outline colour."""
        mask = [[False] * self.w for _ in range(self.h)]
        for x, y, u, v in self._centres():
            mask[y][x] = bool(inside(u, v))
        for y in range(self.h):
            for x in range(self.w):
                if not mask[y][x]:
                    continue
                edge = False
                if outline is not None:
                    for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                        nx, ny = x + dx, y + dy
                        if not (0 <= nx < self.w and 0 <= ny < self.h) or not mask[ny][nx]:
                            edge = True
                            break
                self.px[y][x] = outline if edge else colour

    def set(self, x, y, colour):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = colour

    # Shapes ---------------------------------------------------------------
    def disc(self, cx, cy, r, colour, outline=None):
        self.fill(lambda u, v: (u - cx) ** 2 + (v - cy) ** 2 <= r * r, colour, outline)

    def ring(self, cx, cy, r, w, colour, where=lambda u, v: True):
        half = self.stroke(w) / 2
        self.fill(lambda u, v: abs(math.hypot(u - cx, v - cy) - r) <= half and where(u, v),
                  colour)

    def ellipse_ring(self, cx, cy, rx, ry, w, colour, clip=None):
        half = self.stroke(w) / 2

        def inside(u, v):
            if clip is not None and not clip(u, v):
                return False
            # distance to the ellipse, approximated through its normal scale
            dx, dy = (u - cx) / rx, (v - cy) / ry
            f = math.hypot(dx, dy)
            if f == 0:
                return False
            g = math.hypot(dx / rx, dy / ry)
            return abs(f - 1.0) / g <= half
        self.fill(inside, colour)

    def rect(self, x0, y0, x1, y1, colour, outline=None):
        self.fill(lambda u, v: x0 <= u <= x1 and y0 <= v <= y1, colour, outline)

    def line(self, x0, y0, x1, y1, w, colour):
        half = self.stroke(w) / 2
        dx, dy = x1 - x0, y1 - y0
        ll = dx * dx + dy * dy

        def inside(u, v):
            t = 0.0 if ll == 0 else max(0.0, min(1.0, ((u - x0) * dx + (v - y0) * dy) / ll))
            return math.hypot(u - (x0 + t * dx), v - (y0 + t * dy)) <= half
        self.fill(inside, colour)

    def polygon(self, pts, colour, outline=None):
        def inside(u, v):
            hit = False
            j = len(pts) - 1
            for i in range(len(pts)):
                (xi, yi), (xj, yj) = pts[i], pts[j]
                if (yi > v) != (yj > v) and u < (xj - xi) * (v - yi) / (yj - yi) + xi:
                    hit = not hit
                j = i
            return hit
        self.fill(inside, colour, outline)

    def glyph(self, rows, x, y, colour, scale=1):
        """Pixel art in canvas pixels: '#' marks set pixels."""
        for j, row in enumerate(rows):
            for i, ch in enumerate(row):
                if ch == '#':
                    for a in range(scale):
                        for b in range(scale):
                            self.set(x + i * scale + a, y + j * scale + b, colour)


# ---------------------------------------------------------------------------
# Icon artwork. Each function draws one picture on a canvas of any size.
# ---------------------------------------------------------------------------
def globe(c, fill, grid, edge):
    c.disc(8, 8, 7.4, fill, outline=edge)
    inside = lambda u, v: math.hypot(u - 8, v - 8) < 6.6
    c.line(1.5, 8, 14.5, 8, 0.9, grid)                           # equator
    if c.w >= 16:                        # too crowded below 16 pixels
        c.ellipse_ring(8, 8, 3.2, 6.4, 0.9, grid, clip=inside)   # meridians
    c.line(8, 1.5, 8, 14.5, 0.9, grid)


def draw_main(c):
    """Application icon: a blue globe behind a dark privacy mask."""
    globe(c, BLUE, AQUA, NAVY)
    # the mask: a band across the globe with two eye holes
    c.polygon([(0.6, 6.2), (15.4, 6.2), (15.0, 10.2), (9.2, 10.2), (8, 9.0),
               (6.8, 10.2), (1.0, 10.2)], BLACK)
    c.disc(5.0, 8.0, 1.25, WHITE)
    c.disc(11.0, 8.0, 1.25, WHITE)


def draw_idle(c):
    """Idle tray icon: the quiet blue globe."""
    globe(c, BLUE, AQUA, NAVY)


def draw_busy(c):
    """Busy tray icon: a green disc with an up and a down arrow."""
    c.disc(8, 8, 7.4, GREEN, outline=BLACK)
    c.polygon([(5.0, 1.6), (8.6, 6.4), (1.4, 6.4)], WHITE)      # up
    c.rect(4.0, 6.0, 6.0, 13.0, WHITE)
    c.polygon([(11.0, 14.4), (7.4, 9.6), (14.6, 9.6)], WHITE)   # down
    c.rect(10.0, 3.0, 12.0, 10.0, WHITE)


def draw_stall(c):
    """Stalled tray icon: a red 'no entry' disc, traffic stopped."""
    c.disc(8, 8, 7.4, RED, outline=MAROON)
    c.rect(2.8, 6.4, 13.2, 9.6, WHITE)


def draw_general(c):
    """General page: a grey gear."""
    def gear(u, v):
        r = math.hypot(u - 8, v - 8)
        a = math.atan2(v - 8, u - 8)
        tooth = math.cos(6 * a) > -0.1
        return 2.3 <= r and (r <= 5.0 or (r <= 7.4 and tooth))
    c.fill(gear, SILVER, outline=BLACK)


def draw_filters(c):
    """Filters page: a funnel under two drops."""
    c.polygon([(1.0, 4.0), (15.0, 4.0), (9.5, 10.0), (9.5, 15.0), (6.5, 15.0), (6.5, 10.0)],
              TEAL, outline=NAVY)
    c.rect(1.0, 4.0, 15.0, 6.0, AQUA, outline=NAVY)
    c.disc(5.5, 1.8, 1.2, BLUE)
    c.disc(10.5, 1.8, 1.2, BLUE)


def draw_debug(c):
    """Debug pages: a beetle."""
    c.line(1.2, 5.0, 14.8, 5.0, 0.9, BLACK)
    c.line(1.0, 9.5, 15.0, 9.5, 0.9, BLACK)
    c.line(1.2, 14.2, 14.8, 14.2, 0.9, BLACK)
    c.line(5.5, 0.8, 7.0, 3.5, 0.8, BLACK)
    c.line(10.5, 0.8, 9.0, 3.5, 0.8, BLACK)
    c.disc(8, 4.0, 2.3, BLACK)
    c.fill(lambda u, v: ((u - 8) / 4.6) ** 2 + ((v - 10) / 5.6) ** 2 <= 1, RED, outline=MAROON)
    c.line(8, 5.2, 8, 15.2, 0.7, MAROON)
    c.disc(6.0, 8.6, 0.9, BLACK)
    c.disc(10.0, 11.6, 0.9, BLACK)


def draw_privacy(c):
    """Privacy page: a padlock."""
    c.ring(8, 6.5, 4.0, 1.5, GRAY, where=lambda u, v: v <= 7.5)
    c.rect(3.6, 6.5, 5.0, 8.0, GRAY)
    c.rect(11.0, 6.5, 12.4, 8.0, GRAY)
    c.rect(2.2, 7.6, 13.8, 15.0, YELLOW, outline=OLIVE)
    c.disc(8, 10.5, 1.4, BLACK)
    c.rect(7.4, 10.5, 8.6, 13.4, BLACK)


def draw_advanced(c):
    """Advanced page: three sliders."""
    for y, knob, col in ((3.5, 10.5, BLUE), (8.0, 5.0, RED), (12.5, 9.0, GREEN)):
        c.line(1.5, y, 14.5, y, 1.0, GRAY)
        c.rect(knob - 1.6, y - 2.2, knob + 1.6, y + 2.2, col, outline=BLACK)


# ---------------------------------------------------------------------------
# Internal-gopher images (16 x 16, transparent background).
# ---------------------------------------------------------------------------
def page(c, lines=False):
    c.polygon([(3.0, 1.0), (10.5, 1.0), (13.5, 4.0), (13.5, 15.0), (3.0, 15.0)],
              WHITE, outline=BLACK)
    c.polygon([(10.0, 1.4), (13.1, 4.5), (10.0, 4.5)], SILVER, outline=BLACK)
    if lines:
        for y in (6.5, 8.5, 10.5, 12.5):
            c.line(5.0, y, 11.5 if y != 12.5 else 9.0, y, 0.9, GRAY)


def gopher_menu(c):
    c.polygon([(1.0, 3.5), (6.0, 3.5), (7.5, 5.0), (15.0, 5.0), (15.0, 14.0), (1.0, 14.0)],
              OLIVE, outline=BLACK)
    c.polygon([(1.0, 7.0), (15.0, 7.0), (15.0, 14.0), (1.0, 14.0)], YELLOW, outline=BLACK)


def gopher_text(c):
    page(c, lines=True)


DIGITS = {
    '0': ["###", "#.#", "#.#", "###"],
    '1': [".#.", "##.", ".#.", ".#."],
}


def gopher_binary(c):
    page(c)
    c.glyph(DIGITS['1'], 5, 5, NAVY)
    c.glyph(DIGITS['0'], 9, 5, NAVY)
    c.glyph(DIGITS['0'], 5, 10, NAVY)
    c.glyph(DIGITS['1'], 9, 10, NAVY)


def gopher_image(c):
    c.rect(0.5, 2.0, 15.5, 14.0, AQUA, outline=BLACK)
    c.disc(11.5, 5.5, 1.6, YELLOW)
    c.polygon([(1.0, 13.5), (6.0, 6.5), (9.5, 11.0), (11.5, 9.0), (15.0, 13.5)],
              GREEN, outline=None)


def gopher_sound(c):
    c.polygon([(1.5, 6.0), (4.5, 6.0), (8.5, 2.0), (8.5, 14.0), (4.5, 10.0), (1.5, 10.0)],
              GRAY, outline=BLACK)
    right = lambda u, v: u > 9.0 and abs(v - 8) < (u - 8.0) * 1.2
    c.ring(8.5, 8, 3.0, 1.0, BLACK, where=right)
    c.ring(8.5, 8, 5.6, 1.0, BLACK, where=right)


def gopher_movie(c):
    c.rect(1.0, 1.0, 15.0, 15.0, BLACK)
    for y in (2.0, 5.0, 8.0, 11.0, 14.0):
        c.rect(1.6, y - 0.6, 2.8, y + 0.6, WHITE)
        c.rect(13.2, y - 0.6, 14.4, y + 0.6, WHITE)
    c.rect(4.0, 2.0, 12.0, 7.2, BLUE)
    c.rect(4.0, 8.8, 12.0, 14.0, TEAL)


def gopher_telnet(c):
    c.rect(0.8, 1.0, 15.2, 12.0, SILVER, outline=BLACK)
    c.rect(2.5, 2.6, 13.5, 10.4, BLACK)
    c.glyph(["#..", ".#.", "#.."], int(round(3.5 * c.k)), int(round(4.5 * c.k)), LIME)
    c.line(7.5, 8.8, 10.5, 8.8, 0.9, LIME)
    c.rect(4.0, 12.0, 12.0, 13.0, GRAY)
    c.rect(2.0, 13.0, 14.0, 15.0, SILVER, outline=BLACK)


def gopher_index(c):
    c.line(9.8, 9.8, 14.8, 14.8, 2.2, MAROON)
    c.disc(6.5, 6.5, 5.2, AQUA, outline=BLACK)
    c.ring(6.5, 6.5, 4.6, 1.0, GRAY)


def gopher_unknown(c):
    page(c)
    c.ring(8.0, 6.2, 2.4, 1.4, RED, where=lambda u, v: v <= 6.2 or u >= 8.6)
    c.line(8.0, 8.6, 8.0, 10.4, 1.4, RED)
    c.rect(7.3, 11.8, 8.7, 13.2, RED)


GOPHER = {
    'menu': gopher_menu, 'text': gopher_text, 'binary': gopher_binary,
    'image': gopher_image, 'sound': gopher_sound, 'movie': gopher_movie,
    'telnet': gopher_telnet, 'index': gopher_index, 'unknown': gopher_unknown,
}


# ---------------------------------------------------------------------------
# Encoders
# ---------------------------------------------------------------------------
def dib(canvas, mono=False):
    """One icon image: BITMAPINFOHEADER, palette, XOR bits, AND mask."""
    w, h = canvas.w, canvas.h
    bpp = 1 if mono else 4
    palette = [(0, 0, 0), (255, 255, 255)] if mono else PALETTE
    header = struct.pack('<IiiHHIIiiII', 40, w, h * 2, 1, bpp, 0, 0, 0, 0, 0, 0)
    pal = b''.join(struct.pack('BBBB', b, g, r, 0) for r, g, b in palette)

    def rows(bits_of):
        stride = ((w * bits_of + 31) // 32) * 4
        return stride

    xor = bytearray()
    stride = rows(bpp)
    for y in range(h - 1, -1, -1):            # bottom-up
        row = bytearray(stride)
        for x in range(w):
            p = canvas.px[y][x]
            if mono:
                if p is not None and luminance(p) >= 128:
                    row[x // 8] |= 0x80 >> (x % 8)
            else:
                v = 0 if p is None else p
                row[x // 2] |= (v << 4) if x % 2 == 0 else v
        xor += row
    mask = bytearray()
    mstride = rows(1)
    for y in range(h - 1, -1, -1):
        row = bytearray(mstride)
        for x in range(w):
            if canvas.px[y][x] is None:
                row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    return header + pal + bytes(xor) + bytes(mask)


def luminance(index):
    r, g, b = PALETTE[index]
    return 0.299 * r + 0.587 * g + 0.114 * b


def ico(images):
    """images: list of (canvas, mono)."""
    blobs = [dib(cv, mono) for cv, mono in images]
    out = bytearray(struct.pack('<HHH', 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for (cv, mono), blob in zip(images, blobs):
        out += struct.pack('<BBBBHHII', cv.w % 256, cv.h % 256, 2 if mono else 16, 0,
                           1, 1 if mono else 4, len(blob), offset)
        offset += len(blob)
    for blob in blobs:
        out += blob
    return bytes(out)


def lzw(indices, min_code_size):
    """GIF LZW compression of a sequence of colour indices."""
    clear = 1 << min_code_size
    eoi = clear + 1
    out = bytearray()
    acc = 0
    nbits = 0

    def emit(code, size):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8

    def reset():
        return {(i,): i for i in range(clear)}, eoi + 1, min_code_size + 1

    table, next_code, size = reset()
    emit(clear, size)
    current = ()
    for i in indices:
        candidate = current + (i,)
        if candidate in table:
            current = candidate
            continue
        emit(table[current], size)
        if next_code < 4096:
            table[candidate] = next_code
            next_code += 1
            if next_code > (1 << size) and size < 12:
                size += 1
        else:
            emit(clear, size)
            table, next_code, size = reset()
        current = (i,)
    if current:
        emit(table[current], size)
    emit(eoi, size)
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def gif(canvas):
    """GIF89a with the VGA palette; clear pixels use index 16 (transparent)."""
    transparent = 16
    w, h = canvas.w, canvas.h
    table = PALETTE + [(0xFF, 0xFF, 0xFF)] + [(0, 0, 0)] * 15     # 32 entries
    data = bytearray(b'GIF89a')
    data += struct.pack('<HHBBB', w, h, 0x80 | (4 << 4) | 4, transparent, 0)
    data += b''.join(bytes(rgb) for rgb in table)
    data += b'\x21\xF9\x04' + struct.pack('<BHB', 0x01, 0, transparent) + b'\x00'
    data += b'\x2C' + struct.pack('<HHHHB', 0, 0, w, h, 0)
    pixels = [transparent if p is None else p for row in canvas.px for p in row]
    min_code_size = 5
    body = lzw(pixels, min_code_size)
    data.append(min_code_size)
    for i in range(0, len(body), 255):
        chunk = body[i:i + 255]
        data.append(len(chunk))
        data += chunk
    data += b'\x00\x3B'
    return bytes(data)


# ---------------------------------------------------------------------------
def render(draw, w, h=None):
    cv = Canvas(w, h)
    draw(cv)
    return cv


TRAY_SIZES = [16, 14, 12, 15]
PAGE_SIZES = [16, 32]
MAIN_SIZES = [32, 16, 48, 24, 14, 12, 15]

ICONS = {
    'hushnet.ico': [(render(draw_main, s), False) for s in MAIN_SIZES]
                   + [(render(draw_main, 32), True)],
    'idle.ico': [(render(draw_idle, s), False) for s in TRAY_SIZES],
    'busy.ico': [(render(draw_busy, s), False) for s in TRAY_SIZES],
    'stall.ico': [(render(draw_stall, s), False) for s in TRAY_SIZES],
    'general.ico': [(render(draw_general, s), False) for s in PAGE_SIZES],
    'filters.ico': [(render(draw_filters, s), False) for s in PAGE_SIZES],
    'debug.ico': [(render(draw_debug, s), False) for s in PAGE_SIZES],
    'privacy.ico': [(render(draw_privacy, s), False) for s in PAGE_SIZES],
    'advanced.ico': [(render(draw_advanced, s), False) for s in PAGE_SIZES],
}


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)


def main(argv):
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--out', help='write all files into this folder instead of the tree')
    args = ap.parse_args(argv)
    icon_dir = args.out or os.path.join(root, 'src', 'app', 'win', 'icons')
    image_dir = args.out or os.path.join(root, 'data', 'images')
    for name, images in ICONS.items():
        write(os.path.join(icon_dir, name), ico(images))
    for kind, draw in GOPHER.items():
        write(os.path.join(image_dir, 'internal-gopher-%s.gif' % kind), gif(render(draw, 16)))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
