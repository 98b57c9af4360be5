#!/usr/bin/env python3
"""Makes the kiosk's own pictures and sounds under assets/.

Run by hand from the repository root when the artwork changes, then commit
what it writes:

    python3 tools/assetgen/assetgen.py [--out assets]

It writes
  Images/background.tga  240 x 280, uncompressed true colour (type 2), 24 bits
  Images/banner.tga      240 x 40, run-length encoded true colour (type 10), 24 bits
  Windows/Infbeg.wav, Infend.wav, online.wav, Default.wav, Exclam.wav
  Sounds/cash.wav, wait.wav  16-bit mono PCM, each shorter than a second

The banner's lettering comes from the X bitmap font helvB24 (Debian's
xfonts-75dpi), converted with pcf2bdf. Only the standard library is used;
the output is the same on every run.
"""

import argparse
import gzip
import math
import os
import random
import struct
import subprocess
import sys
import tempfile
import wave

BANNER_FONT = "/usr/share/fonts/X11/75dpi/helvB24-ISO8859-1.pcf.gz"

# --- TGA -------------------------------------------------------------------


def tga_header(width, height, image_type):
    # No image ID, no colour map, origin 0, 24 bits, descriptor 0: rows run
    # from the bottom up, pixels left to right.
    return struct.pack("<BBBHHBHHHHBB", 0, 0, image_type, 0, 0, 0, 0, 0, width, height, 24, 0)


def tga_pixel(rgb):
    r, g, b = rgb
    return bytes((b, g, r))


def write_tga_plain(path, width, height, pixels):
    """pixels: rows top first, each a list of (r, g, b)."""
    out = bytearray(tga_header(width, height, 2))
    for row in reversed(pixels):
        for p in row:
            out += tga_pixel(p)
    with open(path, "wb") as f:
        f.write(out)


def write_tga_rle(path, width, height, pixels):
    """Run packets for repeats of two or more, raw packets between them;
    packets run on from one row into the next, as the format allows."""
    flat = [p for row in reversed(pixels) for p in row]
    out = bytearray(tga_header(width, height, 10))
    i = 0
    n = len(flat)
    while i < n:
        run = 1
        while i + run < n and run < 128 and flat[i + run] == flat[i]:
            run += 1
        if run >= 2:
            out.append(0x80 | (run - 1))
            out += tga_pixel(flat[i])
            i += run
            continue
        start = i
        while i < n and i - start < 128:
            if i + 1 < n and flat[i + 1] == flat[i]:
                break
            i += 1
        if i == start:  # a lone pixel before a run
            i += 1
        out.append(i - start - 1)
        for p in flat[start:i]:
            out += tga_pixel(p)
    with open(path, "wb") as f:
        f.write(out)


# --- Drawing helpers ----------------------------------------------------------


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(a[k] + (b[k] - a[k]) * t for k in range(3))


def to8(c):
    return tuple(max(0, min(255, int(round(v)))) for v in c)


def smooth(edge0, edge1, x):
    t = max(0.0, min(1.0, (x - edge0) / (edge1 - edge0)))
    return t * t * (3 - 2 * t)


# --- Background: a cup of coffee seen from above on a warm table ----------------

LATTE = (205, 170, 128)
MOCHA = (120, 82, 55)
SAUCER = (236, 228, 214)
SAUCER_SHADE = (204, 192, 176)
RIM = (248, 244, 238)
COFFEE = (86, 52, 32)
CREMA = (170, 118, 72)
FOAM = (238, 222, 196)
BEAN = (78, 46, 28)
BEAN_CREASE = (44, 24, 14)

CUP_X, CUP_Y = 120.0, 146.0


def heart(x, y):
    """Inside test of a heart of latte foam in the cup, point upwards."""
    u = (x - CUP_X) / 26.0
    v = -(y - (CUP_Y - 6)) / 26.0
    return (u * u + v * v - 1) ** 3 - u * u * v * v * v <= 0


def background_sample(x, y, beans):
    # The table: a diagonal gradient from light latte to mocha with a soft grain.
    t = (y / 280.0) * 0.8 + (x / 240.0) * 0.2
    c = mix(LATTE, MOCHA, t)
    grain = math.sin(x * 0.11 + math.sin(y * 0.045) * 2.2) * 4.0
    c = tuple(v + grain for v in c)

    for bx, by, angle in beans:
        ca, sa = math.cos(angle), math.sin(angle)
        dx, dy = x - bx, y - by
        u = dx * ca + dy * sa
        v = -dx * sa + dy * ca
        e = (u / 9.0) ** 2 + (v / 6.0) ** 2
        if e <= 1.0:
            c = mix(BEAN, (110, 70, 44), 1.0 - e)
            if abs(v + 1.2 * math.sin(u / 3.0)) < 0.9 and e < 0.8:
                c = BEAN_CREASE

    d = math.hypot(x - CUP_X, y - CUP_Y)
    # The cup's shadow on the table, down and right.
    sd = math.hypot(x - CUP_X - 6, y - CUP_Y - 8)
    if sd < 104:
        c = mix(c, (70, 45, 30), 0.35 * (1 - smooth(92, 104, sd)))
    if d < 98:
        c = mix(SAUCER, SAUCER_SHADE, smooth(60, 98, d))
        if 86 < d < 89:
            c = mix(c, SAUCER_SHADE, 0.6)
    if d < 66:
        c = RIM
    if d < 58:
        c = mix(COFFEE, CREMA, smooth(20, 58, d))
        if heart(x, y):
            c = FOAM
    return c


def make_background():
    rng = random.Random(2003)
    beans = []
    while len(beans) < 14:
        bx, by = rng.uniform(8, 232), rng.uniform(8, 272)
        if math.hypot(bx - CUP_X, by - CUP_Y) < 112:
            continue
        if any(math.hypot(bx - ox, by - oy) < 24 for ox, oy, _ in beans):
            continue
        beans.append((bx, by, rng.uniform(0, math.pi)))
    rows = []
    for y in range(280):
        row = []
        for x in range(240):
            acc = (0.0, 0.0, 0.0)
            for sy in (0.25, 0.75):  # 2 x 2 samples smooth the edges
                for sx in (0.25, 0.75):
                    s = background_sample(x + sx, y + sy, beans)
                    acc = tuple(acc[k] + s[k] for k in range(3))
            row.append(to8(tuple(v / 4 for v in acc)))
        rows.append(row)
    return rows


# --- Banner: the name on an espresso-dark strip -----------------------------------

ESPRESSO = (58, 36, 24)
CREAM = (242, 226, 198)
STRIPE = (176, 122, 74)


def read_bdf(font_path):
    with tempfile.TemporaryDirectory() as tmp:
        pcf = os.path.join(tmp, "font.pcf")
        with gzip.open(font_path, "rb") as src, open(pcf, "wb") as dst:
            dst.write(src.read())
        bdf = subprocess.run(["pcf2bdf", pcf], check=True, capture_output=True, text=True).stdout
    glyphs = {}
    ascent = 0
    lines = iter(bdf.splitlines())
    for line in lines:
        if line.startswith("FONT_ASCENT"):
            ascent = int(line.split()[1])
        if not line.startswith("STARTCHAR"):
            continue
        code = dwidth = None
        bbx = None
        bitmap = []
        for line in lines:
            if line.startswith("ENCODING"):
                code = int(line.split()[1])
            elif line.startswith("DWIDTH"):
                dwidth = int(line.split()[1])
            elif line.startswith("BBX"):
                bbx = tuple(int(v) for v in line.split()[1:5])
            elif line.startswith("BITMAP"):
                for line in lines:
                    if line.startswith("ENDCHAR"):
                        break
                    bitmap.append(int(line, 16) << (32 - 4 * len(line)))
                break
        glyphs[code] = (dwidth, bbx, bitmap)
    return ascent, glyphs


def make_banner():
    width, height = 240, 40
    rows = [[ESPRESSO] * width for _ in range(height)]
    for y in (35, 36):
        for x in range(width):
            rows[y][x] = STRIPE
    ascent, glyphs = read_bdf(BANNER_FONT)
    text = "Cuptally"
    advance = sum(glyphs[ord(ch)][0] for ch in text)
    pen = (width - advance) // 2
    baseline = 29
    for ch in text:
        dwidth, (w, h, xoff, yoff), bitmap = glyphs[ord(ch)]
        top = baseline - yoff - h
        for r, bits in enumerate(bitmap):
            for col in range(w):
                if bits & (1 << (31 - col)):
                    x, y = pen + xoff + col, top + r
                    if 0 <= x < width and 0 <= y < height:
                        rows[y][x] = CREAM
        pen += dwidth
    return rows


# --- Sounds -----------------------------------------------------------------------

RATE = 22050


def write_wav(path, samples):
    frames = bytearray()
    for s in samples:
        frames += struct.pack("<h", max(-32767, min(32767, int(round(s * 32767)))))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(bytes(frames))


def tone(freq, seconds, volume=0.5, attack=0.01, release=0.05, harmonics=(1.0, 0.25)):
    n = int(RATE * seconds)
    out = []
    for i in range(n):
        t = i / RATE
        env = min(1.0, t / attack, (seconds - t) / release)
        s = sum(a * math.sin(2 * math.pi * freq * (k + 1) * t) for k, a in enumerate(harmonics))
        out.append(volume * env * s / sum(harmonics))
    return out


def silence(seconds):
    return [0.0] * int(RATE * seconds)


def bell(seconds, partials, volume=0.5, decay=5.0):
    n = int(RATE * seconds)
    out = []
    for i in range(n):
        t = i / RATE
        env = math.exp(-decay * t) * min(1.0, t / 0.003) * min(1.0, (seconds - t) / 0.02)
        s = sum(a * math.sin(2 * math.pi * f * t) for f, a in partials)
        out.append(volume * env * s / sum(a for _, a in partials))
    return out


def cash():
    # The drawer's clack, then the bell.
    rng = random.Random(7)
    clack = []
    for i in range(int(RATE * 0.04)):
        t = i / RATE
        clack.append(0.6 * math.exp(-90 * t) * rng.uniform(-1, 1))
    ring = bell(0.6, [(1568, 1.0), (2093, 0.6), (3136, 0.35), (4186, 0.2)], volume=0.55, decay=6.0)
    return clack + silence(0.02) + ring


def sounds():
    return {
        # Connected: up a fifth.
        "Windows/Infbeg.wav": tone(523.25, 0.14) + tone(783.99, 0.2),
        # Connection lost: down a fifth.
        "Windows/Infend.wav": tone(783.99, 0.14) + tone(523.25, 0.2),
        # Still trying: one soft blip.
        "Windows/online.wav": tone(659.25, 0.12, volume=0.35),
        "Windows/Default.wav": tone(880.0, 0.25, volume=0.45),
        # Attention: two short high beeps.
        "Windows/Exclam.wav": tone(1046.5, 0.1, harmonics=(1.0, 0.4, 0.2))
        + silence(0.06)
        + tone(1046.5, 0.1, harmonics=(1.0, 0.4, 0.2)),
        "Sounds/cash.wav": cash(),
        # Not now, wait: two soft low blips (a touch while the last sale is
        # still on its way).
        "Sounds/wait.wav": tone(392.0, 0.08, volume=0.35) + silence(0.05) + tone(392.0, 0.08, volume=0.35),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default="assets", help="the kiosk's root (default: assets)")
    args = parser.parse_args()
    for sub in ("Images", "Windows", "Sounds"):
        os.makedirs(os.path.join(args.out, sub), exist_ok=True)

    write_tga_plain(os.path.join(args.out, "Images/background.tga"), 240, 280, make_background())
    write_tga_rle(os.path.join(args.out, "Images/banner.tga"), 240, 40, make_banner())
    for name, samples in sounds().items():
        assert len(samples) < RATE, name + " must stay under a second"
        write_wav(os.path.join(args.out, name), samples)
    return 0


if __name__ == "__main__":
    sys.exit(main())
