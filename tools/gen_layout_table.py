#!/usr/bin/env python3
"""Writes the flex and grid layout cases as one HTML page, lets Debian's
headless chromium lay it out (each box's getBoundingClientRect() is written
into the page by its script), and commits the boxes as a C table for the unit
tests (tests/unit/nu_layout_browser_table.h).

The cases are ones where the toolkit's integer rules and the browser's
fractional ones agree: free space that divides exactly, grow children with a
zero basis and no margins, border-box sizing, every flex container wrapping
(so a line is as tall as its tallest child), no content-sized tracks, and no
distributed spacing together with gaps in the grid.

Run: python3 tools/gen_layout_table.py   (as root: chromium needs --no-sandbox)
"""
import json
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "tests", "unit", "nu_layout_browser_table.h")

JUSTIFY = {0: "flex-start", 1: "flex-end", 2: "center", 3: "space-evenly", 4: "space-around", 5: "space-between"}
ALIGN = {0: "flex-start", 1: "flex-end", 2: "center"}
GRID_ALIGN = {0: "start", 1: "center", 2: "end", 3: "stretch", 4: "space-evenly", 5: "space-around",
              6: "space-between"}
FR_BASE = 0x1FFFFF9B


def flex_case(name, flow, main, cross, w, h, pad, gap, kids):
    return {"kind": 0, "name": name, "flow": flow, "main": main, "cross": cross, "w": w, "h": h, "pad": pad,
            "gap": gap, "kids": kids}


def grid_case(name, w, h, pad, gap, cols, rows, col_align, row_align, kids):
    return {"kind": 1, "name": name, "w": w, "h": h, "pad": pad, "gap": gap, "cols": cols, "rows": rows,
            "col_align": col_align, "row_align": row_align, "kids": kids}


def kid(w, h, grow=0):
    return {"w": w, "h": h, "grow": grow}


def cell(col, row, cspan=1, rspan=1, xa=0, ya=0, w=20, h=10):
    return {"w": w, "h": h, "col": col, "row": row, "cspan": cspan, "rspan": rspan, "xa": xa, "ya": ya}


def cases():
    out = []
    three = [kid(50, 10), kid(60, 20), kid(70, 30)]
    # Free space 300 - 180 = 120 divides by 2, 3 (around: 2 x 3), 4 and 2.
    for main in range(6):
        out.append(flex_case("row main %s" % JUSTIFY[main], 0, main, 0, 300, 100, 0, 0, three))
    for cross in range(3):
        out.append(flex_case("row cross %s" % ALIGN[cross], 0, 0, cross, 300, 100, 0, 10, three))
    out.append(flex_case("row padded gap", 0, 2, 2, 320, 100, 10, 20, [kid(40, 10), kid(40, 30)]))
    out.append(flex_case("column main end", 1, 1, 0, 100, 200, 0, 10, [kid(10, 40), kid(20, 60)]))
    out.append(flex_case("column centre both", 1, 2, 2, 100, 200, 0, 0, [kid(10, 40), kid(30, 60)]))
    out.append(flex_case("column evenly", 1, 3, 0, 100, 200, 0, 0, [kid(10, 30), kid(10, 30), kid(10, 40)]))
    out.append(flex_case("row wrap", 4, 0, 0, 250, 200, 0, 10, [kid(120, 10), kid(120, 20), kid(120, 10), kid(200, 30)]))
    out.append(flex_case("row wrap centre", 4, 2, 2, 250, 200, 0, 10, [kid(100, 10), kid(100, 20), kid(80, 30)]))
    out.append(flex_case("column wrap", 5, 0, 0, 200, 100, 0, 10, [kid(20, 40), kid(30, 40), kid(40, 40)]))
    out.append(flex_case("grow 1 2", 0, 0, 0, 400, 50, 0, 0, [kid(0, 10, 1), kid(0, 20, 2), kid(100, 10)]))
    out.append(flex_case("grow with gap", 0, 0, 2, 340, 50, 0, 10, [kid(0, 10, 1), kid(100, 20), kid(0, 10, 3)]))
    out.append(flex_case("column grow", 1, 0, 0, 80, 300, 0, 0, [kid(10, 0, 1), kid(10, 0, 1), kid(20, 100)]))
    out.append(flex_case("grow padded", 0, 0, 0, 420, 60, 10, 0, [kid(0, 10, 2), kid(0, 10, 2)]))

    fr = lambda n: FR_BASE + n
    out.append(grid_case("fixed and shares", 390, 100, 0, 10, [100, fr(1), fr(2)], [30, 40], 0, 0,
                         [cell(0, 0), cell(1, 0, xa=3, ya=3), cell(2, 1, xa=2, ya=2), cell(1, 1, xa=1, ya=1)]))
    out.append(grid_case("spans", 330, 120, 0, 10, [100, 100, 100], [50, 50], 0, 0,
                         [cell(0, 0, 2, 1, 3, 3), cell(2, 0, 1, 2, 2, 2), cell(0, 1, xa=1, ya=1)]))
    for ca in (1, 2, 4, 5, 6):
        out.append(grid_case("columns %s" % GRID_ALIGN[ca], 300, 100, 0, 0, [40, 60, 80], [20], ca, 0,
                             [cell(0, 0), cell(1, 0), cell(2, 0)]))
    out.append(grid_case("rows between", 100, 100, 0, 0, [50], [20, 20, 20], 0, 6,
                         [cell(0, 0), cell(0, 1), cell(0, 2)]))
    out.append(grid_case("padded shares", 340, 140, 20, 20, [fr(1), fr(1), fr(2)], [fr(1), fr(3)], 0, 0,
                         [cell(0, 0, xa=3, ya=3), cell(2, 1, xa=3, ya=3), cell(1, 0, 2, 2, 2, 2)]))
    return out


def css_track(v):
    return "%dfr" % (v - FR_BASE) if v >= FR_BASE else "%dpx" % v


def html(all_cases):
    parts = ["<!DOCTYPE html><html><head><style>*{margin:0;box-sizing:border-box}"
             ".c{position:relative;margin:10px}</style></head><body>"]
    for i, c in enumerate(all_cases):
        st = "width:%dpx;height:%dpx;padding:%dpx;" % (c["w"], c["h"], c["pad"])
        if c["kind"] == 0:
            col = c["flow"] & 1
            st += "display:flex;flex-wrap:wrap;align-content:flex-start;flex-direction:%s;" % (
                "column" if col else "row")
            st += "justify-content:%s;align-items:%s;gap:%dpx;" % (JUSTIFY[c["main"]], ALIGN[c["cross"]], c["gap"])
        else:
            st += "display:grid;gap:%dpx;grid-template-columns:%s;grid-template-rows:%s;" % (
                c["gap"], " ".join(map(css_track, c["cols"])), " ".join(map(css_track, c["rows"])))
            st += "justify-content:%s;align-content:%s;" % (GRID_ALIGN[c["col_align"]], GRID_ALIGN[c["row_align"]])
        parts.append('<div class="c" id="c%d" style="%s">' % (i, st))
        for k in c["kids"]:
            if c["kind"] == 0:
                col = c["flow"] & 1
                ks = "flex-shrink:0;"
                if k["grow"]:
                    ks += "flex:%d 0 0;" % k["grow"]
                    ks += "width:%dpx;" % k["w"] if col else "height:%dpx;" % k["h"]
                else:
                    ks += "width:%dpx;height:%dpx;" % (k["w"], k["h"])
            else:
                ks = "grid-column:%d / span %d;grid-row:%d / span %d;" % (k["col"] + 1, k["cspan"], k["row"] + 1,
                                                                      k["rspan"])
                ks += "justify-self:%s;align-self:%s;" % (GRID_ALIGN[k["xa"]], GRID_ALIGN[k["ya"]])
                if k["xa"] != 3:
                    ks += "width:%dpx;" % k["w"]
                if k["ya"] != 3:
                    ks += "height:%dpx;" % k["h"]
            parts.append('<div style="%s"></div>' % ks)
        parts.append("</div>")
    parts.append('<pre id="out"></pre><script>var r=[];document.querySelectorAll(".c").forEach(function(c){'
                 'var b=c.getBoundingClientRect();var k=[];for(var i=0;i<c.children.length;i++){'
                 'var e=c.children[i].getBoundingClientRect();k.push([e.left-b.left,e.top-b.top,e.width,e.height]);}'
                 'r.push(k);});document.getElementById("out").textContent=JSON.stringify(r);</script>'
                 "</body></html>")
    return "".join(parts)


def main():
    all_cases = cases()
    version = subprocess.run(["chromium", "--version"], capture_output=True, text=True).stdout.strip()
    with tempfile.NamedTemporaryFile("w", suffix=".html", delete=False) as f:
        f.write(html(all_cases))
        page = f.name
    dom = subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--dump-dom", "file://" + page],
                         capture_output=True, text=True, timeout=120).stdout
    os.unlink(page)
    m = re.search(r'<pre id="out">(.*?)</pre>', dom, re.S)
    if not m:
        sys.exit("no layout output in the dumped page")
    boxes = json.loads(m.group(1))
    for bs in boxes:
        for b in bs:
            if any(v != int(v) for v in b):
                sys.exit("a box is not on whole pixels: %r" % b)
    lines = ["// Generated by tools/gen_layout_table.py from %s; do not edit." % version,
             "// Flex and grid cases with the boxes the browser engine computed, relative",
             "// to the container's border box.",
             "#pragma once", "", "#include <cstdint>", "",
             "struct browser_kid_t { int32_t w, h, grow, col, row, cspan, rspan, xa, ya; };",
             "struct browser_box_t { int32_t x, y, w, h; };",
             "struct browser_case_t {",
             "    const char *name;",
             "    int32_t kind, flow, main, cross, w, h, pad, gap;",
             "    int32_t cols[4], rows[4];",
             "    int32_t col_align, row_align, n;",
             "    browser_kid_t kids[4];",
             "    browser_box_t boxes[4];",
             "};", "",
             "static const browser_case_t browser_cases[] = {"]
    for c, bs in zip(all_cases, boxes):
        def arr(v):
            v = list(v) + [0x1FFFFFFF] * (4 - len(v))
            return "{" + ", ".join("%d" % x for x in v) + "}"
        kids = ", ".join("{%d, %d, %d, %d, %d, %d, %d, %d, %d}" % (
            k["w"], k["h"], k.get("grow", 0), k.get("col", 0), k.get("row", 0), k.get("cspan", 0),
            k.get("rspan", 0), k.get("xa", 0), k.get("ya", 0)) for k in c["kids"])
        bx = ", ".join("{%d, %d, %d, %d}" % tuple(int(v) for v in b) for b in bs)
        lines.append('    {"%s", %d, %d, %d, %d, %d, %d, %d, %d, %s, %s, %d, %d, %d, {%s}, {%s}},' % (
            c["name"], c["kind"], c.get("flow", 0), c.get("main", 0), c.get("cross", 0), c["w"], c["h"], c["pad"],
            c["gap"], arr(c.get("cols", [])), arr(c.get("rows", [])), c.get("col_align", 0), c.get("row_align", 0),
            len(c["kids"]), kids, bx))
    lines.append("};")
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("wrote %d cases to %s (%s)" % (len(all_cases), OUT, version))


if __name__ == "__main__":
    main()
