#!/usr/bin/env python3
"""Writes the toolkit's three built-in fonts: as C++ tables
(toolkit/core/nu_font_montserrat_data.cpp) and as font files in the toolkit's
binary font format (tests/unit/data/montserrat_<size>.font, also the seeds in
tests/fuzz/corpus_font/), and the fonts' unrounded advances and pair
kerning as read by fontTools (tests/unit/data/montserrat_metrics.txt).

Sources (fetched with `npm pack <name>@<version>` and unpacked):
  @expo-google-fonts/montserrat 0.4.2   400Regular/Montserrat_400Regular.ttf
  @fortawesome/fontawesome-free 5.15.4  webfonts/fa-solid-900.ttf, fa-brands-400.ttf
Usage: tools/gen_nu_fonts.py <montserrat package dir> <fontawesome package dir>
Needs the Debian packages python3-freetype and python3-fonttools.

Glyphs: ids 1..95 are U+0020..U+007E, 96 and 97 are U+00B0 and U+2022 (all
from Montserrat Regular), 98.. the sixty symbols in code-point order, from the
solid face except U+F287 and U+F293 (brands face); U+F8A2 is not in the set
and is drawn from its U+F3BE return arrow. Bitmaps are rendered by FreeType
at 12, 14 and 16 pixels, 8-bit coverage reduced to 4 bits per pixel
(rounded); advances come unhinted from the fonts' metrics in 1/16 pixel.
Line height 15, 16, 18 and base line 3 are forced.

Kerning: the GPOS pair adjustments of the 'kern' feature between the 97 text
glyphs, in 1/16 pixel at each size (kern_scale 16). Left classes are the
glyphs with equal non-zero rows of the pair matrix, right classes the glyphs
with equal non-zero columns. The font yields a class or so more per side than
the fixed 61 x 49; the two closest classes of a side (least largest absolute
difference between their rows or columns, then least summed difference) are
merged into one whose values are the member-weighted mean, rounded, until the
counts match; a side with fewer classes has its largest class split in two equal
ones. Each cell of the final table is then the rounded middle of the exact
values of the glyph pairs it stands for. Symbols take no kerning.
"""
import math
import os
import struct
import sys

import freetype
from fontTools.ttLib import TTFont

SIZES = {12: 15, 14: 16, 16: 18}
BASE_LINE = 3
LEFT_CLASSES, RIGHT_CLASSES = 61, 49
SYMBOLS = [0xF001, 0xF008, 0xF00B, 0xF00C, 0xF00D, 0xF011, 0xF013, 0xF015, 0xF019, 0xF01C, 0xF021, 0xF026,
           0xF027, 0xF028, 0xF03E, 0xF043, 0xF048, 0xF04B, 0xF04C, 0xF04D, 0xF051, 0xF052, 0xF053, 0xF054,
           0xF067, 0xF068, 0xF06E, 0xF070, 0xF071, 0xF074, 0xF077, 0xF078, 0xF079, 0xF07B, 0xF093, 0xF095,
           0xF0C4, 0xF0C5, 0xF0C7, 0xF0C9, 0xF0E0, 0xF0E7, 0xF0EA, 0xF0F3, 0xF11C, 0xF124, 0xF15B, 0xF1EB,
           0xF240, 0xF241, 0xF242, 0xF243, 0xF244, 0xF287, 0xF293, 0xF2ED, 0xF304, 0xF55A, 0xF7C2, 0xF8A2]
BRANDS = {0xF287, 0xF293}
SOURCE_OF = {0xF8A2: 0xF3BE}
TEXT = list(range(0x20, 0x7F)) + [0xB0, 0x2022]
assert len(SYMBOLS) == 60


class Face:
    def __init__(self, path):
        self.path = path
        self.tt = TTFont(path)
        self.ft = freetype.Face(path)
        self.cmap = self.tt.getBestCmap()
        self.upem = self.tt["head"].unitsPerEm

    def glyph(self, cp, px):
        """(adv16, box_w, box_h, ofs_x, ofs_y, 4-bit rows) of a code point."""
        name = self.cmap[cp]
        adv_units = self.tt["hmtx"][name][0]
        adv16 = int(math.floor(adv_units * px * 16 / self.upem + 0.5))
        self.ft.set_pixel_sizes(0, px)
        self.ft.load_char(cp, freetype.FT_LOAD_RENDER | freetype.FT_LOAD_TARGET_NORMAL)
        g = self.ft.glyph
        bm = g.bitmap
        w, h = bm.width, bm.rows
        # Tight box: empty rows and columns of the rendering are cut off.
        full = [[(v + 8) // 17 for v in bm.buffer[y * bm.pitch:y * bm.pitch + bm.width]] for y in range(h)]
        t = 0
        while t < h and not any(full[t]):
            t += 1
        b = h
        while b > t and not any(full[b - 1]):
            b -= 1
        l = 0
        while l < w and not any(full[y][l] for y in range(t, b)):
            l += 1
        r = w
        while r > l and not any(full[y][r - 1] for y in range(t, b)):
            r -= 1
        if t >= b or l >= r:
            return adv16, 0, 0, 0, 0, []
        rows = [full[y][l:r] for y in range(t, b)]
        box_w, box_h = r - l, b - t
        ofs_x = g.bitmap_left + l
        top_y = g.bitmap_top - t
        ofs_y = top_y - box_h
        return adv16, box_w, box_h, ofs_x, ofs_y, rows


def pair_values(tt):
    """The pair-adjustment subtables of the 'kern' feature, lookup by lookup."""
    gpos = tt["GPOS"].table
    lookups = set()
    for fr in gpos.FeatureList.FeatureRecord:
        if fr.FeatureTag == "kern":
            lookups.update(fr.Feature.LookupListIndex)
    subtables = []
    for li in sorted(lookups):
        lk = gpos.LookupList.Lookup[li]
        sts = []
        for st in lk.SubTable:
            if lk.LookupType == 9:
                st = st.ExtSubTable
            if type(st).__name__ == "PairPos":
                sts.append(st)
        subtables.append(sts)
    return subtables


def kern_units(subtables, left, right):
    total = 0
    for sts in subtables:
        for st in sts:
            cov = st.Coverage.glyphs
            if left not in cov:
                continue
            if st.Format == 1:
                ps = st.PairSet[cov.index(left)]
                hit = [r for r in ps.PairValueRecord if r.SecondGlyph == right]
                if not hit:
                    continue
                v = hit[0].Value1
                total += (getattr(v, "XAdvance", 0) or 0) if v is not None else 0
                break
            else:
                c1 = st.ClassDef1.classDefs.get(left, 0)
                c2 = st.ClassDef2.classDefs.get(right, 0)
                v = st.Class1Record[c1].Class2Record[c2].Value1
                total += (getattr(v, "XAdvance", 0) or 0) if v is not None else 0
                break
    return total


def make_classes(vectors, wanted):
    """Class (1-based, 0 = none) of each item from its value vector."""
    groups = {}
    order = []
    for i, v in enumerate(vectors):
        if not any(v):
            continue
        key = tuple(v)
        if key not in groups:
            groups[key] = []
            order.append(key)
        groups[key].append(i)
    classes = [[list(k), groups[k]] for k in order]
    merges = []
    while len(classes) > wanted:
        best = None
        for a in range(len(classes)):
            for b in range(a + 1, len(classes)):
                diffs = [abs(x - y) for x, y in zip(classes[a][0], classes[b][0])]
                key = (max(diffs), sum(diffs))
                if best is None or key < best[0]:
                    best = (key, a, b)
        key, a, b = best
        na, nb = len(classes[a][1]), len(classes[b][1])
        vals = [int(math.floor((x * na + y * nb) / (na + nb) + 0.5)) for x, y in zip(classes[a][0], classes[b][0])]
        classes[a] = [vals, classes[a][1] + classes[b][1]]
        del classes[b]
        merges.append(key)
    while len(classes) < wanted:
        big = max(range(len(classes)), key=lambda k: len(classes[k][1]))
        members = classes[big][1]
        if len(members) < 2:
            classes.append([classes[big][0], []])
            continue
        classes[big] = [classes[big][0], members[:len(members) // 2]]
        classes.append([classes[big][0], members[len(members) // 2:]])
    mapping = [0] * len(vectors)
    for ci, (vals, members) in enumerate(classes):
        for m in members:
            mapping[m] = ci + 1
    return mapping, [c[0] for c in classes], merges


def build(text_face, solid, brands, px, line_height):
    glyphs = [None]  # id 0 unused
    for cp in TEXT:
        glyphs.append(text_face.glyph(cp, px))
    for cp in SYMBOLS:
        face = brands if cp in BRANDS else solid
        glyphs.append(face.glyph(SOURCE_OF.get(cp, cp), px))
    G = len(glyphs)
    # Kerning matrix among the text glyphs (ids 1..97), 1/16 pixel.
    subtables = pair_values(text_face.tt)
    names = [text_face.cmap[cp] for cp in TEXT]
    n = len(names)
    scale = px * 16 / text_face.upem
    matrix = [[0] * n for _ in range(n)]
    exact = [[0.0] * n for _ in range(n)]
    for i, ln in enumerate(names):
        for j, rn in enumerate(names):
            u = kern_units(subtables, ln, rn)
            if u:
                exact[i][j] = u * scale
                matrix[i][j] = max(-128, min(127, int(math.floor(u * scale + 0.5))))
    # Right classes from columns first, then left classes from rows over the
    # right classes.
    cols = [[matrix[i][j] for i in range(n)] for j in range(n)]
    rmap, rvals, rmerges = make_classes(cols, RIGHT_CLASSES)
    rows = []
    for i in range(n):
        row = [0] * RIGHT_CLASSES
        for j in range(n):
            if rmap[j]:
                row[rmap[j] - 1] = rvals[rmap[j] - 1][i]
        rows.append(row)
    lmap, lvals, lmerges = make_classes(rows, LEFT_CLASSES)
    left_map = [0] + lmap + [0] * (G - 1 - n)
    right_map = [0] + rmap + [0] * (G - 1 - n)
    # Each cell takes the middle of the exact values of the pairs it stands
    # for, so merged classes spread their error evenly.
    cells = {}
    for i in range(n):
        for j in range(n):
            if lmap[i] and rmap[j]:
                cells.setdefault((lmap[i], rmap[j]), []).append(exact[i][j])
    for (lc, rc), vals in cells.items():
        mid = (min(vals) + max(vals)) / 2
        lvals[lc - 1][rc - 1] = max(-128, min(127, int(math.floor(mid + 0.5))))
    values = [v for row in lvals for v in row]
    # The unrounded metrics, in 1/16 pixel, for the tests to compare with.
    ref = ["adv %d %d %.4f" % (px, cp, text_face.tt["hmtx"][text_face.cmap[cp]][0] * scale) for cp in TEXT]
    for i, ln in enumerate(names):
        for j, rn in enumerate(names):
            u = kern_units(subtables, ln, rn)
            if u:
                ref.append("kern %d %d %d %.4f" % (px, TEXT[i], TEXT[j], u * scale))
    return {"glyphs": glyphs, "left": left_map, "right": right_map, "values": values,
            "line_height": line_height, "merges": (lmerges, rmerges), "reference": ref}


def pack_bits(rows, bpp=4):
    bits = []
    for row in rows:
        for v in row:
            for k in range(bpp - 1, -1, -1):
                bits.append((v >> k) & 1)
    out = bytearray()
    for i in range(0, len(bits), 8):
        chunk = bits[i:i + 8] + [0] * (8 - len(bits[i:i + 8]))
        out.append(sum(b << (7 - k) for k, b in enumerate(chunk)))
    return bytes(out)


def sparse_offsets():
    cps = [0xB0, 0x2022] + SYMBOLS
    return [cp - 0xB0 for cp in cps]


def cxx_font(f, px):
    name = "montserrat_%d" % px
    bitmap = bytearray()
    dscs = ["    {0, 0, 0, 0, 0, 0},"]
    for g in f["glyphs"][1:]:
        adv16, w, h, ox, oy, rows = g
        dscs.append("    {%d, %d, %d, %d, %d, %d}," % (len(bitmap), adv16, w, h, ox, oy))
        bitmap += pack_bits(rows)
    def arr(vals, per=24):
        lines = []
        for i in range(0, len(vals), per):
            lines.append("    " + ", ".join(str(v) for v in vals[i:i + per]) + ",")
        return "\n".join(lines)
    out = []
    out.append("static const uint8_t %s_bitmap[%d] = {\n%s\n};\n" % (name, len(bitmap), arr(list(bitmap))))
    out.append("static const nu_font_fmt_txt_glyph_dsc_t %s_glyphs[%d] = {\n%s\n};\n" % (name, len(dscs), "\n".join(dscs)))
    out.append("static const uint8_t %s_left[%d] = {\n%s\n};\n" % (name, len(f["left"]), arr(f["left"])))
    out.append("static const uint8_t %s_right[%d] = {\n%s\n};\n" % (name, len(f["right"]), arr(f["right"])))
    out.append("static const int8_t %s_kern_values[%d] = {\n%s\n};\n" % (name, len(f["values"]), arr(f["values"], 49)))
    out.append("static const nu_font_fmt_txt_kern_classes_t %s_kern = {%s_kern_values, %s_left, %s_right, %d, %d};\n"
               % (name, name, name, name, LEFT_CLASSES, RIGHT_CLASSES))
    out.append("static const nu_font_fmt_txt_cmap_t %s_cmaps[2] = {\n"
               "    {0x20, 95, 1, nullptr, nullptr, 0, NU_FONT_FMT_TXT_CMAP_FORMAT0_TINY},\n"
               "    {0xB0, %d, 96, sparse_unicode, nullptr, 62, NU_FONT_FMT_TXT_CMAP_SPARSE_TINY},\n};\n"
               % (name, 0xF8A2 - 0xB0 + 1))
    out.append("const nu_font_fmt_txt_dsc_t nu_font_%s_dsc = {%s_bitmap, %s_glyphs, %s_cmaps, &%s_kern, 16, 2, 4, 1, "
               "NU_FONT_FMT_TXT_PLAIN};\n" % (name, name, name, name, name))
    return "\n".join(out), len(bitmap)


def bits_for_unsigned(v):
    return max(1, v.bit_length())


def bits_for_signed(vals):
    b = 1
    while not all(-(1 << (b - 1)) <= v < (1 << (b - 1)) for v in vals):
        b += 1
    return b


class BitWriter:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        for k in range(n - 1, -1, -1):
            self.bits.append((value >> k) & 1)

    def data(self):
        out = bytearray()
        for i in range(0, len(self.bits), 8):
            chunk = self.bits[i:i + 8] + [0] * (8 - len(self.bits[i:i + 8]))
            out.append(sum(b << (7 - k) for k, b in enumerate(chunk)))
        return bytes(out)


def section(tag, payload):
    return struct.pack("<I4s", 8 + len(payload), tag) + payload


def font_file(f):
    glyphs = f["glyphs"]
    G = len(glyphs)
    adv_bits = bits_for_unsigned(max(g[0] for g in glyphs[1:]))
    xy_bits = bits_for_signed([v for g in glyphs[1:] for v in (g[3], g[4])])
    wh_bits = bits_for_unsigned(max(max(g[1], g[2]) for g in glyphs[1:]))
    lh = f["line_height"]
    descent = -BASE_LINE
    ascent = lh + descent
    head = struct.pack("<IHHHhhhhhhHHBBBBBBBBBBhH", 1, 4, 0, ascent, descent, 0, 0, 0, 0, 0, 0, 16,
                       1, 1, 1, 4, xy_bits, wh_bits, adv_bits, 0, 0, 0, -1, 1)
    assert len(head) == 40
    # cmap: two subtable headers, then the sparse list.
    offs = sparse_offsets()
    data_start = 8 + 4 + 2 * 16
    cmap = struct.pack("<I", 2)
    cmap += struct.pack("<IIHHHBB", data_start, 0x20, 95, 1, 0, 2, 0)
    cmap += struct.pack("<IIHHHBB", data_start, 0xB0, 0xF8A2 - 0xB0 + 1, 96, len(offs), 3, 0)
    cmap += struct.pack("<%dH" % len(offs), *offs)
    glyf = bytearray()
    loca_offsets = []
    for gi, g in enumerate(glyphs):
        loca_offsets.append(8 + len(glyf))
        if gi == 0:
            continue
        adv16, w, h, ox, oy, rows = g
        bw = BitWriter()
        bw.put(adv16, adv_bits)
        bw.put(ox & ((1 << xy_bits) - 1), xy_bits)
        bw.put(oy & ((1 << xy_bits) - 1), xy_bits)
        bw.put(w, wh_bits)
        bw.put(h, wh_bits)
        for row in rows:
            for v in row:
                bw.put(v, 4)
        glyf += bw.data()
    loca = struct.pack("<I", G) + struct.pack("<%dI" % G, *loca_offsets)
    kern = struct.pack("<B3xHBB", 3, G, LEFT_CLASSES, RIGHT_CLASSES)
    kern += bytes(f["left"]) + bytes(f["right"]) + struct.pack("<%db" % len(f["values"]), *f["values"])
    return (section(b"head", head) + section(b"cmap", cmap) + section(b"loca", loca) +
            section(b"glyf", bytes(glyf)) + section(b"kern", kern))


def main():
    mont_dir, fa_dir = sys.argv[1], sys.argv[2]
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    text_face = Face(os.path.join(mont_dir, "400Regular", "Montserrat_400Regular.ttf"))
    solid = Face(os.path.join(fa_dir, "webfonts", "fa-solid-900.ttf"))
    brands = Face(os.path.join(fa_dir, "webfonts", "fa-brands-400.ttf"))
    parts = []
    sizes = []
    reference = []
    for px, lh in SIZES.items():
        f = build(text_face, solid, brands, px, lh)
        code, nbytes = cxx_font(f, px)
        parts.append(code)
        sizes.append((px, nbytes, f["merges"]))
        reference += f["reference"]
        blob = font_file(f)
        for d in ("tests/unit/data", "tests/fuzz/corpus_font"):
            os.makedirs(os.path.join(root, d), exist_ok=True)
        with open(os.path.join(root, "tests/unit/data/montserrat_%d.font" % px), "wb") as fh:
            fh.write(blob)
        with open(os.path.join(root, "tests/fuzz/corpus_font/montserrat_%d.font" % px), "wb") as fh:
            fh.write(blob)
    header = ("// Generated by tools/gen_nu_fonts.py from Montserrat Regular (@expo-google-fonts/montserrat 0.4.2)\n"
              "// and the symbols of @fortawesome/fontawesome-free 5.15.4; do not edit.\n"
              "#include \"toolkit/core/nu_font.h\"\n\n"
              "static const uint16_t sparse_unicode[62] = {\n    " +
              ", ".join(str(v) for v in sparse_offsets()) + ",\n};\n\n")
    with open(os.path.join(root, "toolkit/core/nu_font_montserrat_data.cpp"), "w") as fh:
        fh.write(header + "\n".join(parts))
    with open(os.path.join(root, "tests/unit/data/montserrat_metrics.txt"), "w") as fh:
        fh.write("\n".join(reference) + "\n")
    for px, nbytes, merges in sizes:
        print("%d px: %d bitmap bytes; merged left distances %s, right %s" % (px, nbytes, merges[0], merges[1]))


if __name__ == "__main__":
    main()
