# Ellipses with radii far beyond 2**32 against a model in exact Python
# integers: arc 1 keeps x at row y while 2(b²x² + a²y² − a²b²) + b²(1 − 2x)
# <= 0 and runs while b²x >= a²y; arc 2 is the same with the axes swapped.
import framebuf

W, H = 12, 9


def last_kept(a, b, y):
    # The largest x in [0, a] kept at row y, or -1.
    def keep(x):
        return 2 * (b * b * x * x + a * a * y * y - a * a * b * b) + b * b * (1 - 2 * x) <= 0
    if y == 0:
        return a
    if not keep(0):
        return -1
    lo, hi = 0, a
    while lo < hi:
        m = (lo + hi + 1) // 2
        if keep(m):
            lo = m
        else:
            hi = m - 1
    return lo


def arc_points(a, b, rows):
    # Points (x, y) of arc 1 at the given rows.
    out = []
    for y in rows:
        if y < 0:
            continue
        x = last_kept(a, b, y)
        if x >= 0 and b * b * x >= a * a * y:
            out.append((x, y))
    return out


def model(cx, cy, a, b):
    pix = set()
    rows = set(range(cy - H, cy + 1)) | set(range(-cy, H - cy))
    cols = set(range(cx - W, cx + 1)) | set(range(-cx, W - cx))
    pts = arc_points(a, b, rows) + [(x, y) for y, x in arc_points(b, a, cols)]
    for x, y in pts:
        for px, py in ((cx + x, cy - y), (cx - x, cy - y), (cx - x, cy + y), (cx + x, cy + y)):
            if 0 <= px < W and 0 <= py < H:
                pix.add((px, py))
    return pix


fb = framebuf.FrameBuffer(bytearray(W * H), W, H, framebuf.GS8)
cases = []
for a, b in ((10 ** 12 + 7, 10 ** 9 + 3), (2 ** 62 + 11, 2 ** 61 - 5), (987654321987, 987654321987), (3 * 10 ** 15, 41)):
    cases += [(-a + 5, 4, a, b), (6, b + 3, a, b), (3, -b + 6, a, b)]
    # A point of the curve near 45 degrees: x = a·0.7071..., y from the
    # ellipse equation, placed in the middle of the buffer.
    x = a * 7071 // 10000
    y = last_kept(b, a, x)
    cases.append((6 - x, 4 + y, a, b))
for cx, cy, a, b in cases:
    fb.fill(0)
    fb.ellipse(cx, cy, a, b, 1)
    got = {(x, y) for y in range(H) for x in range(W) if fb.pixel(x, y)}
    want = model(cx, cy, a, b)
    print(len(got), got == want)
