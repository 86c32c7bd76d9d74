# Run by /usr/bin/python3 from touch_calibrate.py: the calibration map of
# three (target, touched) pairs solved exactly with fractions, each
# coefficient printed as its single-precision bit pattern.
import struct
import sys
from fractions import Fraction as F

v = [int(a) for a in sys.argv[1:]]
pairs = [((v[i], v[i + 1]), (v[i + 2], v[i + 3])) for i in range(0, 12, 4)]
(t0, t1, t2) = [t for _, t in pairs]
det = (t1[0] - t0[0]) * (t2[1] - t0[1]) - (t2[0] - t0[0]) * (t1[1] - t0[1])
out = []
for axis in (0, 1):
    p0, p1, p2 = [F(p[axis]) for p, _ in pairs]
    # p = a*tx + b*ty + c through the three pairs (Cramer's rule).
    a = ((p1 - p0) * (t2[1] - t0[1]) - (p2 - p0) * (t1[1] - t0[1])) / F(det)
    b = ((t1[0] - t0[0]) * (p2 - p0) - (t2[0] - t0[0]) * (p1 - p0)) / F(det)
    c = p0 - a * t0[0] - b * t0[1]
    out += [a, b, c]
print(" ".join("%08x" % struct.unpack("<I", struct.pack("<f", float(x)))[0] for x in out))
