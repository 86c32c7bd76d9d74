#!/usr/bin/env python3
"""Makes the small pictures the widget gallery (examples/gallery.py) loads
through its drive letter, with ImageMagick (Debian package imagemagick-6.q16,
6.9.11.60+dfsg-1.6+deb12u16). Run once; the output in examples/assets/ is
committed.

- logo.png: 64x64 RGBA, a blue disc with a white ring on a clear ground.
- dot_N.png (N = 0..3): 32x32 RGBA, an orange dot at four places on a circle,
  the animated image's frames.
- orbit.gif: 48x48, eight frames of a red dot going round, 100 ms each,
  looping for ever.
"""
import math
import os
import subprocess

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'examples', 'assets')


def convert(*args):
    subprocess.run(['convert', *args], check=True)


def main():
    os.makedirs(OUT, exist_ok=True)
    convert('-size', '64x64', 'xc:none', '-fill', '#2a6fdb', '-draw', 'circle 32,32 32,2',
            '-fill', 'none', '-stroke', 'white', '-strokewidth', '4', '-draw', 'circle 32,32 32,14',
            '-strip', 'PNG32:' + os.path.join(OUT, 'logo.png'))
    for n in range(4):
        a = n * math.pi / 2
        x, y = 16 + 9 * math.cos(a), 16 + 9 * math.sin(a)
        convert('-size', '32x32', 'xc:none', '-fill', '#f08c00', '-draw',
                'circle %d,%d %d,%d' % (x, y, x + 6, y), '-strip', 'PNG32:' + os.path.join(OUT, 'dot_%d.png' % n))
    frames = []
    for n in range(8):
        a = n * math.pi / 4
        x, y = 24 + 14 * math.cos(a), 24 + 14 * math.sin(a)
        frames += ['(', '-size', '48x48', 'xc:white', '-fill', '#d6336c', '-draw',
                   'circle %d,%d %d,%d' % (x, y, x + 6, y), ')']
    convert('-delay', '10', *frames, '-loop', '0', '-colors', '8', os.path.join(OUT, 'orbit.gif'))


if __name__ == '__main__':
    main()
