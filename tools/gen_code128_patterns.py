#!/usr/bin/env python3
"""Writes toolkit/widgets/nu_code128_patterns.h: the Code 128 symbol patterns.

Source: ISO/IEC 15417:2007 (Code 128 bar code symbology),
Table 1 "Code 128 character set" (element widths of the symbol characters of
values 0 .. 105, bar, space, bar, space, bar, space, in modules) and the
stop character's widths (2 3 3 1 1 1 2).  The widths are typed from that
table; the script checks them and writes each pattern as a number of 11
(stop: 13) bits, most significant bit first, 1 for a bar module.
Run once: python3 tools/gen_code128_patterns.py
"""
import os
import sys

WIDTHS = """
212222 222122 222221 121223 121322 131222 122213 122312 132212 221213
221312 231212 112232 122132 122231 113222 123122 123221 223211 221132
221231 213212 223112 312131 311222 321122 321221 312212 322112 322211
212123 212321 232121 111323 131123 131321 112313 132113 132311 211313
231113 231311 112133 112331 132131 113123 113321 133121 313121 211331
231131 213113 213311 213131 311123 311321 331121 312113 312311 332111
314111 221411 431111 111224 111422 121124 121421 141122 141221 112214
112412 122114 122411 142112 142211 241211 221114 413111 241112 134111
111242 121142 121241 114212 124112 124211 411212 421112 421211 212141
214121 412121 111143 111341 131141 114113 114311 411113 411311 113141
114131 311141 411131 211412 211214 211232
""".split()
STOP = '2331112'


def bits(widths):
    v = 0
    for i, w in enumerate(widths):
        for _ in range(int(w)):
            v = v << 1 | (1 - i % 2)
    return v


def check():
    assert len(WIDTHS) == 106
    for w in WIDTHS:
        assert len(w) == 6 and sum(map(int, w)) == 11, w
        assert sum(int(w[i]) for i in (0, 2, 4)) % 2 == 0, ('odd bar sum', w)
        assert all(1 <= int(c) <= 4 for c in w), w
    assert len(set(WIDTHS)) == 106, 'patterns not distinct'
    assert sum(map(int, STOP)) == 13
    assert bits(WIDTHS[0]) == 1740 and bits(STOP) == 6379


def main():
    check()
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'toolkit', 'widgets',
                       'nu_code128_patterns.h')
    vals = [bits(w) for w in WIDTHS]
    lines = ['// Written by tools/gen_code128_patterns.py from the character set table of',
             '// ISO/IEC 15417:2007; do not edit.', '#pragma once', '#include <stdint.h>', '',
             '// Values 0 .. 105: 11 modules, most significant bit first, 1 for a bar.',
             'static const uint16_t nu_code128_patterns[106] = {']
    for i in range(0, 106, 10):
        lines.append('    ' + ', '.join(str(v) for v in vals[i:i + 10]) + ',')
    lines += ['};', '', '// The stop character: 13 modules.',
              'static const uint16_t nu_code128_stop_pattern = %d;' % bits(STOP), '']
    with open(out, 'w') as f:
        f.write('\n'.join(lines))
    print('wrote', out)


if __name__ == '__main__':
    sys.exit(main())
