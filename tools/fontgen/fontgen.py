#!/usr/bin/env python3
"""Turns the kiosk's three BDF bitmap fonts into constant glyph tables.

Usage: fontgen.py BDF_DIR OUT_DIR
       fontgen.py subset ISO10646_BDF OUT_BDF

Reads each font's ISO 8859-1 file (6x13-ISO8859-1.bdf, helvR12-ISO8859-1.bdf,
helvB12-ISO8859-1.bdf) for the codes up to 255 and its ISO 10646-1 file
(6x13-ISO10646-1.bdf, ...) for Latin Extended-A (U+0100 to U+017F) and the
euro sign from BDF_DIR, and writes font_6x13.cpp, font_helvR12.cpp and
font_helvB12.cpp into OUT_DIR. The BDF files come from the X bitmap fonts
(pcf2bdf of the .pcf.gz files); they are kept in the tree so that the build
needs neither. The ISO 10646-1 files in the tree hold only the characters
taken from them: "subset" cuts them from the whole X font that way.

Where the kiosk's fonts differ from the X fonts the generator adjusts them:
- 6x13: the X font's code 0 is a dotted box, but the kiosk shows missing
  characters as a solid box; code 127 is absent from the X font and gets the
  same box; codes 128-159 stay missing, and so draw the box.
- helvR12, helvB12: the X fonts carry codes 0 and 160 and name 0 as their
  default; the kiosk's tables start at 32, leave 127-160 missing and draw
  every missing character as a hollow box of a capital's height, generated
  here as U+FFFD (which the X fonts lack), so that a letter the font does not
  have is seen and takes its room.
The font-wide ascent and descent are those of the line: computed from the
codes up to 255, on which the screen's rows are laid out, not taken from the
BDF properties (helv's FONT_ASCENT is 11 while its accented capitals reach 12
rows up). A few letters of Latin Extended-A reach a row or two beyond them
(the ring of U+016E, the commas below U+0122 and its kin); the ink ascent and
descent, over every glyph, say how far. The smallest left bearing and the
largest advance are over every glyph too.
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

# The replacement of the proportional fonts: a hollow box as tall as a
# capital, one column of room on either side.
HOLLOW_BOX = {
    "lbearing": 1,
    "rbearing": 7,
    "advance": 8,
    "ascent": 9,
    "descent": 0,
    "rows": [0xFC00] + [0x8400] * 7 + [0xFC00],
}

REPLACEMENT = 0xFFFD
EURO = 0x20AC
# What the ISO 10646-1 files give: Latin Extended-A and the euro sign.
WIDE_CODES = list(range(0x100, 0x180)) + [EURO]

FONTS = [
    {
        "bdf": "6x13-ISO8859-1.bdf",
        "wide_bdf": "6x13-ISO10646-1.bdf",
        "out": "font_6x13.cpp",
        "name": "6x13",
        "symbol": "font_6x13",
        "first": 0,
        "last": 0x17F,
        "default": 0,
        "drop": set(range(128, 160)),
        "box": [0, 127],
        "extra": [EURO],
        "replacement": None,
    },
    {
        "bdf": "helvR12-ISO8859-1.bdf",
        "wide_bdf": "helvR12-ISO10646-1.bdf",
        "out": "font_helvR12.cpp",
        "name": "helvR12",
        "symbol": "font_helvR12",
        "first": 32,
        "last": 0x17F,
        "default": REPLACEMENT,
        "drop": {0, 160},
        "box": [],
        "extra": [EURO],
        "replacement": HOLLOW_BOX,
    },
    {
        "bdf": "helvB12-ISO8859-1.bdf",
        "wide_bdf": "helvB12-ISO10646-1.bdf",
        "out": "font_helvB12.cpp",
        "name": "helvB12",
        "symbol": "font_helvB12",
        "first": 32,
        "last": 0x17F,
        "default": REPLACEMENT,
        "drop": {0, 160},
        "box": [],
        "extra": [EURO],
        "replacement": HOLLOW_BOX,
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


def check_glyph(desc, code, g):
    if g["advance"] == 0:
        fail("%s: code %d is present with advance 0, which reads as missing"
             % (desc["name"], code))
    for key in ("lbearing", "rbearing", "advance", "ascent", "descent"):
        if not -128 <= g[key] <= 127:
            fail("%s: code %d: %s out of range" % (desc["name"], code, key))


def build(desc, bdf_dir):
    """The table (first..last), the extra glyphs beyond it, the font-wide values."""
    latin1 = parse_bdf(os.path.join(bdf_dir, desc["bdf"]))
    wide = parse_bdf(os.path.join(bdf_dir, desc["wide_bdf"]))
    # Up to 255 from the ISO 8859-1 file, whose glyphs the screen has always
    # shown; beyond it from the ISO 10646-1 one.
    source = {c: g for c, g in latin1.items() if c <= 255}
    source.update({c: g for c, g in wide.items() if c in WIDE_CODES})
    table = {}
    for code in range(desc["first"], desc["last"] + 1):
        if code in desc["drop"]:
            continue
        if code in desc["box"]:
            table[code] = dict(SOLID_BOX)
        elif code in source:
            table[code] = source[code]
    extra = {}
    for code in desc["extra"]:
        if code not in source:
            fail("%s: no glyph for U+%04X" % (desc["name"], code))
        extra[code] = source[code]
    if desc["replacement"] is not None:
        extra[REPLACEMENT] = dict(desc["replacement"])
    if desc["default"] not in table and desc["default"] not in extra:
        fail("%s: the default character %d has no glyph" % (desc["name"], desc["default"]))
    everything = list(table.items()) + list(extra.items())
    for code, g in everything:
        check_glyph(desc, code, g)
    line = [g for c, g in table.items() if c <= 255]
    glyphs = [g for _, g in everything]
    metrics = {
        "min_lbearing": min(g["lbearing"] for g in glyphs),
        "max_advance": max(g["advance"] for g in glyphs),
        "ascent": max(g["ascent"] for g in line),
        "descent": max(g["descent"] for g in line),
        "ink_ascent": max(g["ascent"] for g in glyphs),
        "ink_descent": max(g["descent"] for g in glyphs),
    }
    return table, extra, metrics


def glyph_entry(g, rows):
    return "{%d, %d, %d, %d, %d, %s}" % (g["lbearing"], g["rbearing"], g["advance"],
                                         g["ascent"], g["descent"], rows)


def emit(desc, table, extra, metrics):
    out = []
    out.append("// The \"%s\" bitmap font as constant glyph tables. Generated by"
               % desc["name"])
    out.append("// tools/fontgen/fontgen.py from src/display/fonts/%s and" % desc["bdf"])
    out.append("// %s; do not edit." % desc["wide_bdf"])
    out.append("// Copyright and permission notices: src/display/fonts/README.")
    out.append("// clang-format off")
    out.append("")
    out.append("#include \"display/font.h\"")
    out.append("")
    out.append("namespace {")
    out.append("")
    for code, g in sorted(list(table.items()) + list(extra.items())):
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
        out.append("    %s, // %d%s" % (glyph_entry(g, rows), code,
                                        (" " + comment) if comment else ""))
    out.append("};")
    out.append("")
    out.append("const font_extra extras[%d] = {" % len(extra))
    for code in sorted(extra):
        g = extra[code]
        rows = ("r%03d" % code) if g["rows"] else "nullptr"
        out.append("    {0x%04X, %s}," % (code, glyph_entry(g, rows)))
    out.append("};")
    out.append("")
    out.append("} // namespace")
    out.append("")
    out.append("const font %s = {" % desc["symbol"])
    out.append("    \"%s\", %d, %d, glyphs, extras, %d, %d," % (
        desc["name"], desc["first"], desc["last"], len(extra), desc["default"]))
    out.append("    %d, %d, %d, %d, %d, %d," % (
        metrics["min_lbearing"], metrics["max_advance"], metrics["ascent"],
        metrics["descent"], metrics["ink_ascent"], metrics["ink_descent"]))
    out.append("};")
    out.append("")
    return "\n".join(out)


def subset(source_path, out_path):
    """Writes the BDF with only the characters taken from ISO 10646-1 files."""
    with open(source_path, "r", encoding="latin-1") as f:
        lines = [line.rstrip("\n") for line in f]
    head = []
    chars = []
    i = 0
    while i < len(lines) and not lines[i].startswith("STARTCHAR"):
        if not lines[i].startswith("CHARS "):
            head.append(lines[i])
        i += 1
    while i < len(lines):
        if not lines[i].startswith("STARTCHAR"):
            i += 1
            continue
        j = i
        while j < len(lines) and lines[j] != "ENDCHAR":
            j += 1
        block = lines[i:j + 1]
        code = next(int(w.split()[1]) for w in block if w.startswith("ENCODING"))
        if code in WIDE_CODES:
            chars.append(block)
        i = j + 1
    while head and head[-1] == "":
        head.pop()
    head.insert(1, "COMMENT Only Latin Extended-A and the euro sign of the X font, cut by")
    head.insert(2, "COMMENT tools/fontgen/fontgen.py subset from the pcf2bdf output.")
    with open(out_path, "w", encoding="latin-1") as f:
        f.write("\n".join(head) + "\n\nCHARS %d\n" % len(chars))
        for block in chars:
            f.write("\n".join(block) + "\n")
        f.write("ENDFONT\n")


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "subset":
        subset(sys.argv[2], sys.argv[3])
        return 0
    if len(sys.argv) != 3:
        sys.stderr.write("usage: fontgen.py BDF_DIR OUT_DIR\n"
                         "       fontgen.py subset ISO10646_BDF OUT_BDF\n")
        return 2
    bdf_dir, out_dir = sys.argv[1], sys.argv[2]
    for desc in FONTS:
        table, extra, metrics = build(desc, bdf_dir)
        text = emit(desc, table, extra, metrics)
        with open(os.path.join(out_dir, desc["out"]), "w", encoding="ascii") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
