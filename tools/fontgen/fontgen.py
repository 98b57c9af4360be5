#!/usr/bin/env python3
"""Turns the kiosk's three BDF bitmap fonts into constant glyph tables.

Usage: fontgen.py BDF_DIR OUT_DIR

Reads 6x13-ISO8859-1.bdf, helvR12-ISO8859-1.bdf and helvB12-ISO8859-1.bdf
from BDF_DIR and writes font_6x13.cpp, font_helvR12.cpp and font_helvB12.cpp
into OUT_DIR. The BDF files come from the X bitmap fonts (pcf2bdf of the .pcf.gz
files); they are kept in the tree so that the build needs neither.

Where the kiosk's fonts differ from the X fonts the generator adjusts them:
- 6x13: the X font's code 0 is a dotted box, but the kiosk shows missing
  characters as a solid box; code 127 is absent from the X font and gets the
  same box; codes 128-159 stay missing.
- helvR12, helvB12: the X fonts carry codes 0 and 160 and name 0 as their
  default; the kiosk's tables start at 32, leave 127-160 missing and use a
  default character outside the range, so missing codes draw nothing.
The font-wide ascent, descent, smallest left bearing and largest advance are
computed from the glyphs, not taken from the BDF properties (helv's
FONT_ASCENT is 11 while its accented capitals reach 12 rows up).
"""

import os
import sys

# Row words of the solid box: blank top row, eleven rows of four columns of
# ink, blank bottom row; 6 columns, 11 above the baseline, 2 below.
SOLID_BOX = {
    "lbearing": 0,
    "rbearing": 6,
    "advance": 6,
    "ascent": 11,
    "descent": 2,
    "rows": [0x0000] + [0x7800] * 11 + [0x0000],
}

FONTS = [
    {
        "bdf": "6x13-ISO8859-1.bdf",
        "out": "font_6x13.cpp",
        "name": "6x13",
        "symbol": "font_6x13",
        "first": 0,
        "last": 255,
        "default": 0,
        "drop": set(range(128, 160)),
        "box": [0, 127],
    },
    {
        "bdf": "helvR12-ISO8859-1.bdf",
        "out": "font_helvR12.cpp",
        "name": "helvR12",
        "symbol": "font_helvR12",
        "first": 32,
        "last": 255,
        "default": 65470,
        "drop": {0, 160},
        "box": [],
    },
    {
        "bdf": "helvB12-ISO8859-1.bdf",
        "out": "font_helvB12.cpp",
        "name": "helvB12",
        "symbol": "font_helvB12",
        "first": 32,
        "last": 255,
        "default": 65470,
        "drop": {0, 160},
        "box": [],
    },
]


def fail(msg):
    sys.stderr.write("fontgen: " + msg + "\n")
    sys.exit(1)


def parse_bdf(path):
    """Returns {code: glyph dict} for every encoded character of a BDF file."""
    glyphs = {}
    with open(path, "r", encoding="latin-1") as f:
        lines = [line.rstrip("\n") for line in f]
    i = 0
    while i < len(lines):
        if not lines[i].startswith("STARTCHAR"):
            i += 1
            continue
        code = None
        advance = None
        bbx = None
        rows = []
        i += 1
        while i < len(lines) and lines[i] != "ENDCHAR":
            words = lines[i].split()
            if not words:
                i += 1
                continue
            if words[0] == "ENCODING":
                code = int(words[1])
            elif words[0] == "DWIDTH":
                advance = int(words[1])
            elif words[0] == "BBX":
                bbx = [int(w) for w in words[1:5]]
            elif words[0] == "BITMAP":
                i += 1
                while i < len(lines) and lines[i] != "ENDCHAR":
                    rows.append(lines[i].strip())
                    i += 1
                break
            i += 1
        if code is None or advance is None or bbx is None:
            fail("%s: incomplete character near line %d" % (path, i))
        width, height, xoff, yoff = bbx
        if width > 16:
            fail("%s: code %d is %d columns wide" % (path, code, width))
        if len(rows) != height:
            fail("%s: code %d has %d rows, BBX says %d" % (path, code, len(rows), height))
        words16 = []
        for hexrow in rows:
            # BDF rows are left-aligned and padded to whole bytes; bit 15 of
            # the word is the bitmap's column 0.
            value = int(hexrow, 16) if hexrow else 0
            nbits = 4 * len(hexrow)
            if nbits > 16:
                value >>= nbits - 16
            else:
                value <<= 16 - nbits
            words16.append(value & 0xFFFF)
        if code >= 0:
            glyphs[code] = {
                "lbearing": xoff,
                "rbearing": xoff + width,
                "advance": advance,
                "ascent": height + yoff,
                "descent": -yoff,
                "rows": words16,
            }
        i += 1
    return glyphs


def char_comment(code):
    if 33 <= code <= 126:
        ch = chr(code)
        if ch == "\\":
            return "backslash"
        return "'%s'" % ch
    if code == 32:
        return "space"
    return ""


def build(desc, bdf_dir):
    source = parse_bdf(os.path.join(bdf_dir, desc["bdf"]))
    table = {}
    for code in range(desc["first"], desc["last"] + 1):
        if code in desc["drop"]:
            continue
        if code in desc["box"]:
            table[code] = dict(SOLID_BOX)
        elif code in source:
            table[code] = source[code]
    present = list(table.values())
    if not present:
        fail("%s: no glyphs" % desc["name"])
    wide = {
        "min_lbearing": min(g["lbearing"] for g in present),
        "max_advance": max(g["advance"] for g in present),
        "ascent": max(g["ascent"] for g in present),
        "descent": max(g["descent"] for g in present),
    }
    for g in present:
        if g["advance"] == 0:
            fail("%s: a present glyph with advance 0 would read as missing" % desc["name"])
        for key in ("lbearing", "rbearing", "advance", "ascent", "descent"):
            if not -128 <= g[key] <= 127:
                fail("%s: %s out of range" % (desc["name"], key))
    return table, wide


def emit(desc, table, wide):
    out = []
    out.append("// The \"%s\" bitmap font as constant glyph tables. Generated by"
               % desc["name"])
    out.append("// tools/fontgen/fontgen.py from src/display/fonts/%s; do not edit."
               % desc["bdf"])
    out.append("// Copyright and permission notices: src/display/fonts/README.")
    out.append("// clang-format off")
    out.append("")
    out.append("#include \"display/font.h\"")
    out.append("")
    out.append("namespace {")
    out.append("")
    for code in sorted(table):
        g = table[code]
        if not g["rows"]:
            continue
        words = ", ".join("0x%04X" % w for w in g["rows"])
        comment = char_comment(code)
        out.append("const uint16_t r%03d[] = {%s};%s"
                   % (code, words, (" // " + comment) if comment else ""))
    out.append("")
    count = desc["last"] - desc["first"] + 1
    out.append("const glyph glyphs[%d] = {" % count)
    for code in range(desc["first"], desc["last"] + 1):
        g = table.get(code)
        if g is None:
            out.append("    {0, 0, 0, 0, 0, nullptr}, // %d missing" % code)
            continue
        rows = ("r%03d" % code) if g["rows"] else "nullptr"
        comment = char_comment(code)
        out.append("    {%d, %d, %d, %d, %d, %s}, // %d%s"
                   % (g["lbearing"], g["rbearing"], g["advance"], g["ascent"],
                      g["descent"], rows, code, (" " + comment) if comment else ""))
    out.append("};")
    out.append("")
    out.append("} // namespace")
    out.append("")
    out.append("const font %s = {" % desc["symbol"])
    out.append("    \"%s\", %d, %d, %d," % (desc["name"], desc["first"], desc["last"],
                                          desc["default"]))
    out.append("    %d, %d, %d, %d," % (wide["min_lbearing"], wide["max_advance"],
                                       wide["ascent"], wide["descent"]))
    out.append("    glyphs,")
    out.append("};")
    out.append("")
    return "\n".join(out)


def main():
    if len(sys.argv) != 3:
        sys.stderr.write("usage: fontgen.py BDF_DIR OUT_DIR\n")
        return 2
    bdf_dir, out_dir = sys.argv[1], sys.argv[2]
    for desc in FONTS:
        table, wide = build(desc, bdf_dir)
        text = emit(desc, table, wide)
        with open(os.path.join(out_dir, desc["out"]), "w", encoding="ascii") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
