#!/usr/bin/env python3
"""Makes the image decoder fixtures and their expected pixels under
tests/unit/images/ with Debian tools (ImageMagick, netpbm, libjpeg-turbo-progs,
gifsicle). Run once; the output is committed. versions.txt records the tools.

Each fixture X comes with X.expect: the bytes the decoder must give, line
after line (the toolkit's format: B, G, R[, A] order, RGB565 little-endian).
"""
import os, struct, subprocess, sys

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'unit', 'images')
W, H = 13, 7  # odd sizes: line padding and sub-byte packing are exercised


def run(*args, data=None):
    return subprocess.run(args, input=data, capture_output=True, check=True).stdout


def source(opts=()):
    """The source picture: a colour plasma with a diagonal alpha ramp."""
    return ['-size', f'{W}x{H}', '-seed', '7', 'plasma:', '(', '-size', f'{W}x{H}', 'gradient:white-black',
            '-rotate', '0', ')', '-alpha', 'off', '-compose', 'copyopacity', '-composite', *opts]


def rgba(path_or_args):
    args = path_or_args if isinstance(path_or_args, list) else [path_or_args]
    return run('convert', *args, '-depth', '8', 'rgba:-')


def write(name, data):
    with open(os.path.join(OUT, name), 'wb') as f:
        f.write(data)


def header(cf, w, h, stride, flags=0):
    return struct.pack('<BBHHHHH', 0x19, cf, flags, w, h, stride, 0)


def px(raw):
    return [raw[i:i + 4] for i in range(0, len(raw), 4)]


def to565(r, g, b):
    return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3


def own_formats(raw):
    pix = px(raw)
    lines = [pix[y * W:(y + 1) * W] for y in range(H)]
    cases = {
        'RGB888': (15, lambda p: bytes((p[2], p[1], p[0]))),
        'ARGB8888': (16, lambda p: bytes((p[2], p[1], p[0], p[3]))),
        'XRGB8888': (17, lambda p: bytes((p[2], p[1], p[0], 0xFF))),
        'RGB565': (18, lambda p: struct.pack('<H', to565(*p[:3]))),
        'ARGB8565': (19, lambda p: struct.pack('<HB', to565(*p[:3]), p[3])),
    }
    for name, (cf, conv) in cases.items():
        body = b''.join(b''.join(conv(p) for p in ln) for ln in lines)
        stride = len(body) // H
        write(f'own_{name}.bin', header(cf, W, H, stride) + body)
        write(f'own_{name}.expect', body)
    # RGB565A8: colour lines, then the alpha plane
    col = b''.join(struct.pack('<H', to565(*p[:3])) for p in pix)
    alp = bytes(p[3] for p in pix)
    write('own_RGB565A8.bin', header(20, W, H, 2 * W) + col + alp)
    write('own_RGB565A8.expect', b''.join(col[y * 2 * W:(y + 1) * 2 * W] + alp[y * W:(y + 1) * W] for y in range(H)))
    # Alpha-only formats: packed from the most significant bits, expected as A8
    for bits, cf in ((1, 11), (2, 12), (4, 13), (8, 14)):
        levels = (1 << bits) - 1
        vals = [[round(p[3] * levels / 255) for p in ln] for ln in lines]
        stride = (W * bits + 7) // 8
        body = b''
        for ln in vals:
            row = bytearray(stride)
            for x, v in enumerate(ln):
                row[x * bits // 8] |= v << (8 - bits - x * bits % 8)
            body += bytes(row)
        write(f'own_A{bits}.bin', header(cf, W, H, stride) + body)
        out_stride = stride * 8 // bits
        exp = b''.join(bytes(v * 255 // levels for v in ln) + bytes(out_stride - W) for ln in vals)
        write(f'own_A{bits}.expect', exp)
    # Indexed formats: ImageMagick reduces the colours, the palette is built here
    for bits, cf in ((1, 7), (2, 8), (4, 9), (8, 10)):
        q = px(rgba(source(['-alpha', 'off', '-colors', str(1 << bits)])))
        pal = sorted(set(q))
        pal_bytes = b''.join(bytes((c[2], c[1], c[0], 0xFF)) for c in pal)
        pal_bytes += bytes(4 * (1 << bits) - len(pal_bytes))
        stride = (W * bits + 7) // 8
        body = b''
        for y in range(H):
            row = bytearray(stride)
            for x in range(W):
                row[x * bits // 8] |= pal.index(q[y * W + x]) << (8 - bits - x * bits % 8)
            body += bytes(row)
        write(f'own_I{bits}.bin', header(cf, W, H, stride) + pal_bytes + body)
        write(f'own_I{bits}.expect', b''.join(bytes((c[2], c[1], c[0], 0xFF)) for c in q))


def bmps():
    variants = {
        'bmp24': ['-alpha', 'off', '-type', 'TrueColor', 'BMP3:'],
        'bmp32': ['-define', 'bmp:format=bmp4', 'BMP:'],
        'bmp565': ['-alpha', 'off', '-define', 'bmp:subtype=RGB565', 'BMP:'],
        'bmp555': ['-alpha', 'off', '-define', 'bmp:subtype=RGB555', 'BMP3:'],
    }
    for name, opts in variants.items():
        out = opts[-1] + os.path.join(OUT, name + '.bmp')
        run('convert', *source(), *opts[:-1], out)
        if name == 'bmp555':
            # The writer marks its 5-5-5 file as bit fields without giving
            # masks; a plain uncompressed 16-bit file is what is wanted.
            path = os.path.join(OUT, name + '.bmp')
            data = bytearray(open(path, 'rb').read())
            struct.pack_into('<I', data, 30, 0)
            open(path, 'wb').write(bytes(data))
        raw = px(rgba(os.path.join(OUT, name + '.bmp')))
        if name == 'bmp24':
            exp = b''.join(bytes((p[2], p[1], p[0])) for p in raw)
        elif name == 'bmp32':
            exp = b''.join(bytes((p[2], p[1], p[0], p[3])) for p in raw)
        else:
            exp = b''.join(struct.pack('<H', to565(*p[:3])) for p in raw)
        write(name + '.expect', exp)
    # Top-down: the 24-bit file with its lines reversed and a negative height
    data = bytearray(open(os.path.join(OUT, 'bmp24.bmp'), 'rb').read())
    off = struct.unpack_from('<I', data, 10)[0]
    row = ((24 * W + 31) // 32) * 4
    lines = [data[off + y * row:off + (y + 1) * row] for y in range(H)]
    data[off:off + H * row] = b''.join(reversed(lines))
    struct.pack_into('<i', data, 22, -H)
    write('bmp24_topdown.bmp', bytes(data))
    write('bmp24_topdown.expect', open(os.path.join(OUT, 'bmp24.expect'), 'rb').read())


def pngs():
    """Every colour type and bit depth, palettes with tRNS, Adam7."""
    grey = ['-colorspace', 'gray']
    binary_alpha = ['-channel', 'A', '-threshold', '50%', '+channel']
    cases = {
        'png_g1': (grey + ['-alpha', 'off'], 0, 1), 'png_g2': (grey + ['-alpha', 'off'], 0, 2),
        'png_g4': (grey + ['-alpha', 'off'], 0, 4), 'png_g8': (grey + ['-alpha', 'off'], 0, 8),
        'png_g16': (grey + ['-alpha', 'off'], 0, 16),
        'png_rgb8': (['-alpha', 'off'], 2, 8), 'png_rgb16': (['-alpha', 'off'], 2, 16),
        'png_ga8': (grey, 4, 8), 'png_ga16': (grey, 4, 16),
        'png_rgba8': ([], 6, 8), 'png_rgba16': ([], 6, 16),
        'png_rgba8_adam7': (['-interlace', 'PNG'], 6, 8),
    }
    for name, (opts, ctype, depth) in cases.items():
        path = os.path.join(OUT, name + '.png')
        run('convert', *source(), *opts, '-define', f'png:color-type={ctype}', '-define', f'png:bit-depth={depth}',
            '-define', 'png:exclude-chunks=date,time', 'PNG:' + path)
        ihdr = open(path, 'rb').read()[16:26]
        got = (ihdr[9], ihdr[8])
        if got != (ctype, depth):
            sys.exit(f'{name}: wrote colour type {got[0]} depth {got[1]}')
        raw = px(rgba(path))
        write(name + '.expect', b''.join(bytes((p[2], p[1], p[0], p[3])) for p in raw))
    # Palettes through netpbm, which writes the smallest palette depth.
    for name, colours, depth, extra in (('png_p1', 2, 1, []), ('png_p2', 4, 2, []), ('png_p4', 16, 4, []),
                                        ('png_p8', 200, 8, []), ('png_p4_trns', 12, 4, ['trns']),
                                        ('png_p4_adam7', 16, 4, ['-interlace'])):
        ppm = run('convert', *source(['-alpha', 'off', '-colors', str(colours)]), '-depth', '8', 'ppm:-')
        args = [a for a in extra if a != 'trns']
        if 'trns' in extra:
            first = run('convert', 'ppm:-', '-format', '#%[hex:p{0,0}]', 'info:', data=ppm).decode()
            args += ['-transparent', first]
        png = run('pnmtopng', *args, data=ppm)
        if (png[25], png[24]) != (3, depth) or ('trns' in extra) != (b'tRNS' in png):
            sys.exit(f'{name}: wrote colour type {png[25]} depth {png[24]}')
        write(name + '.png', png)
        raw = px(rgba(os.path.join(OUT, name + '.png')))
        write(name + '.expect', b''.join(bytes((p[2], p[1], p[0], p[3])) for p in raw))
    run('convert', '-size', '1x1', 'xc:red', '-define', 'png:exclude-chunks=date,time', 'PNG24:' +
        os.path.join(OUT, 'png_red1.png'))
    write('png_red1.expect', bytes((0, 0, 0xFF, 0xFF)))


def gifs():
    """Animations assembled by gifsicle; expected frames from ImageMagick's
    coalescing. The first frame has so many colours that the later frames
    need local colour tables."""
    tmp = os.path.join(OUT, 'tmp_gif')
    os.makedirs(tmp, exist_ok=True)
    f = lambda n: os.path.join(tmp, n)
    # Exactly 256 distinct colours: no other frame's colour fits beside them
    ppm = b'P6 27 10 255\n' + bytes(v for i in range(270) for v in (i % 256, (i * 77) % 256, 255 - i % 256))
    run('convert', 'ppm:-', '+dither', '-colors', '256', f('f1.gif'), data=ppm)
    run('convert', '-size', '5x4', 'gradient:#ff0080-#0020ff', '-colors', '8', '-fill', '#00ff00', '-draw',
        'point 1,1', '-draw', 'point 2,2', f('f2.gif'))
    run('convert', '-size', '7x6', '-seed', '3', 'plasma:', '-colors', '64', f('f3.gif'))
    # Loop count 2 (three plays), transparency, local tables, an interlaced
    # frame, disposal none.
    anim = run('gifsicle', '--loopcount=2', '--disposal=none', f('f1.gif'), '--position', '3,2', '--transparent',
               '#00ff00', f('f2.gif'), '--interlace', '--position', '19,4', f('f3.gif'))
    write('gif_anim.gif', anim)
    # Disposal 2 on the transparent frame, no loop extension.
    disp = run('gifsicle', f('f1.gif'), '--disposal=background', '--position', '3,2', '--transparent', '#00ff00',
               f('f2.gif'), '--disposal=none', '--position', '19,4', f('f3.gif'))
    write('gif_dispose.gif', disp)
    for name in ('gif_anim', 'gif_dispose'):
        raw = px(rgba([os.path.join(OUT, name + '.gif'), '-coalesce']))
        write(name + '.expect', b''.join(bytes((p[2], p[1], p[0], p[3])) for p in raw))
    for n in os.listdir(tmp):
        os.remove(f(n))
    os.rmdir(tmp)


def ppm_pixels(ppm):
    """The pixels of a binary PPM or PGM (maxval 255) as blue, green, red."""
    parts, pos = [], 0
    while len(parts) < 4:
        while ppm[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not ppm[pos:pos + 1].isspace():
            pos += 1
        parts.append(ppm[start:pos])
    data = ppm[pos + 1:]
    if parts[0] == b'P5':
        return b''.join(bytes((v, v, v)) for v in data)
    return b''.join(bytes((data[i + 2], data[i + 1], data[i])) for i in range(0, len(data), 3))


def jpegs():
    """Baseline files of a size that is no multiple of 16, decoded by djpeg
    without fancy upsampling for the expected pixels."""
    ppm = run('convert', '-size', '37x21', '-seed', '5', 'plasma:', '-blur', '0x1', '-depth', '8', 'ppm:-')
    cases = {
        'jpeg_grey': ['-grayscale'], 'jpeg_444': ['-sample', '1x1'], 'jpeg_422': ['-sample', '2x1'],
        'jpeg_420': ['-sample', '2x2'], 'jpeg_420_rst': ['-sample', '2x2', '-restart', '3B'],
        'jpeg_444_rst': ['-sample', '1x1', '-restart', '1'],
        'jpeg_progressive': ['-progressive'], 'jpeg_arith': ['-arithmetic'],
    }
    # A flat picture: a few bits per block, so the data's last blocks and the
    # blocks before each restart marker sit in the final bytes before it.
    flat = run('convert', '-size', '40x24', 'xc:#a08040', '-depth', '8', 'ppm:-')
    for name, opts in (('jpeg_flat', ['-sample', '1x1']), ('jpeg_flat_rst', ['-sample', '2x2', '-restart', '1B'])):
        data = run('cjpeg', '-quality', '90', *opts, data=flat)
        write(name + '.jpg', data)
        write(name + '.expect', ppm_pixels(run('djpeg', '-nosmooth', '-dct', 'int', data=data)))
    for name, opts in cases.items():
        data = run('cjpeg', '-quality', '90', *opts, data=ppm)
        write(name + '.jpg', data)
        if name not in ('jpeg_progressive', 'jpeg_arith'):
            write(name + '.expect', ppm_pixels(run('djpeg', '-nosmooth', '-dct', 'int', data=data)))


def transforms():
    """An opaque picture and its exact quarter turn clockwise and doubling,
    as B, G, R, A bytes, for the image transformation without smoothing."""
    src = ['-size', '15x11', '-seed', '9', 'plasma:', '-alpha', 'off']
    for name, opts in (('xform_src', []), ('xform_rot90', ['-rotate', '90']), ('xform_scale2', ['-scale', '200%'])):
        raw = px(rgba(src + opts))
        write(name + '.bgra', b''.join(bytes((p[2], p[1], p[0], p[3])) for p in raw))


def versions():
    v = [run('convert', '-version').decode().splitlines()[0]]
    v.append(run('dpkg-query', '-W', '-f', '${Package} ${Version}\\n', 'imagemagick', 'netpbm',
                 'libjpeg-turbo-progs', 'gifsicle').decode().strip())
    write('versions.txt', ('\n'.join(v) + '\n').encode())


if __name__ == '__main__':
    os.makedirs(OUT, exist_ok=True)
    own_formats(rgba(source()))
    bmps()
    pngs()
    gifs()
    jpegs()
    transforms()
    versions()
