# RGBA PNG files for the script tests' goldens: written with stored
# (uncompressed) deflate blocks, read back through the deflate module.
import binascii
import deflate
import io
import struct


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", binascii.crc32(kind + data))


def _adler32(data):
    a, b = 1, 0
    for c in data:
        a = (a + c) % 65521
        b = (b + a) % 65521
    return (b << 16) | a


def write(path, w, h, rgba):
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        raw += rgba[y * w * 4:(y + 1) * w * 4]
    z = bytearray(b"\x78\x01")
    for i in range(0, len(raw), 65535):
        block = raw[i:i + 65535]
        z.append(1 if i + 65535 >= len(raw) else 0)
        z += struct.pack("<HH", len(block), len(block) ^ 0xFFFF)
        z += block
    z += struct.pack(">I", _adler32(raw))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)))
        f.write(_chunk(b"IDAT", bytes(z)))
        f.write(_chunk(b"IEND", b""))


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    pos = 8
    idat = bytearray()
    w = h = 0
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            w, h = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw = deflate.DeflateIO(io.BytesIO(bytes(idat)), deflate.ZLIB).read()
    out = bytearray()
    for y in range(h):
        row = raw[y * (w * 4 + 1):(y + 1) * (w * 4 + 1)]
        if row[0] != 0:
            raise ValueError("unsupported PNG row filter")
        out += row[1:]
    return w, h, out


def from_argb8888(buf, w, h, stride=None, opaque=False):
    # The toolkit's ARGB8888 pixels (B, G, R, A in memory) as RGBA; opaque
    # for XRGB8888.
    stride = stride or w * 4
    out = bytearray(w * h * 4)
    o = 0
    for y in range(h):
        i = y * stride
        for _ in range(w):
            out[o] = buf[i + 2]
            out[o + 1] = buf[i + 1]
            out[o + 2] = buf[i]
            out[o + 3] = 255 if opaque else buf[i + 3]
            i += 4
            o += 4
    return out


def compare(golden, w, h, rgba, tolerance=0):
    # True when every channel is within the tolerance; otherwise the actual
    # image and a difference image are written beside the golden's name in
    # /tmp and False is answered.
    try:
        gw, gh, want = read(golden)
    except OSError:
        gw = gh = 0
        want = b""
    ok = (gw, gh) == (w, h) and all(abs(a - b) <= tolerance for a, b in zip(want, rgba))
    if not ok:
        name = golden.rsplit("/", 1)[-1][:-4]
        write("/tmp/%s.actual.png" % name, w, h, rgba)
        if (gw, gh) == (w, h):
            diff = bytearray(len(rgba))
            for i in range(0, len(rgba), 4):
                d = max(abs(want[i + k] - rgba[i + k]) for k in range(4))
                diff[i:i + 4] = bytes((255, 0, 0, 255)) if d > tolerance else bytes((0, 0, 0, 255))
            write("/tmp/%s.diff.png" % name, w, h, diff)
    return ok
