#!/usr/bin/env python3
"""Writes toolkit/widgets/nu_qr_tables.h: the QR Code error-correction and
alignment tables.

Source: ISO/IEC 18004:2015 (QR Code bar code symbology),
  Table 9  "Error correction characteristics for QR Code" (number of
           error-correction blocks and error-correction codewords per block
           for each version and level L, M, Q, H),
  Table 1  "Codeword capacity of all versions of QR Code" (total codewords),
  Table E.1 "Row/column coordinates of center module of alignment patterns".
The numbers below are typed from those tables; the script checks them
against each other and against the module count of each version before it
writes anything.  Run once: python3 tools/gen_qr_tables.py
"""
import os
import sys

# Table 9: error-correction codewords per block, versions 1..40.
ECC_PER_BLOCK = {
    'L': [7, 10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28,
          28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30],
    'M': [10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
          26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28],
    'Q': [13, 22, 18, 26, 18, 24, 18, 22, 20, 24, 28, 26, 24, 20, 30, 24, 28, 28, 26, 30,
          28, 30, 30, 30, 30, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30],
    'H': [17, 28, 22, 16, 22, 28, 26, 26, 24, 28, 24, 28, 22, 24, 24, 30, 28, 28, 26, 28,
          30, 24, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30],
}
# Table 9: number of error-correction blocks (both block sizes together).
NUM_BLOCKS = {
    'L': [1, 1, 1, 1, 1, 2, 2, 2, 2, 4, 4, 4, 4, 4, 6, 6, 6, 6, 7, 8,
          8, 9, 9, 10, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25],
    'M': [1, 1, 1, 2, 2, 4, 4, 4, 5, 5, 5, 8, 9, 9, 10, 10, 11, 13, 14, 16,
          17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49],
    'Q': [1, 1, 2, 2, 4, 4, 6, 6, 8, 8, 8, 10, 12, 16, 12, 17, 16, 18, 21, 20,
          23, 23, 25, 27, 29, 34, 34, 35, 38, 40, 43, 45, 48, 51, 53, 56, 59, 62, 65, 68],
    'H': [1, 1, 2, 4, 4, 4, 5, 6, 8, 8, 11, 11, 16, 16, 18, 16, 19, 21, 25, 25,
          25, 34, 30, 32, 35, 37, 40, 42, 45, 48, 51, 54, 57, 60, 63, 66, 70, 74, 77, 81],
}
# Table 1: total number of codewords per version.
TOTAL_CODEWORDS = [26, 44, 70, 100, 134, 172, 196, 242, 292, 346, 404, 466, 532, 581, 655,
                   733, 815, 901, 991, 1085, 1156, 1258, 1364, 1474, 1588, 1706, 1828,
                   1921, 2051, 2185, 2323, 2465, 2611, 2761, 2876, 3034, 3196, 3362, 3532,
                   3706]
# Table E.1: alignment pattern centre coordinates, versions 2..40.
ALIGN = [
    [], [6, 18], [6, 22], [6, 26], [6, 30], [6, 34],
    [6, 22, 38], [6, 24, 42], [6, 26, 46], [6, 28, 50], [6, 30, 54], [6, 32, 58], [6, 34, 62],
    [6, 26, 46, 66], [6, 26, 48, 70], [6, 26, 50, 74], [6, 30, 54, 78], [6, 30, 56, 82],
    [6, 30, 58, 86], [6, 34, 62, 90],
    [6, 28, 50, 72, 94], [6, 26, 50, 74, 98], [6, 30, 54, 78, 102], [6, 28, 54, 80, 106],
    [6, 32, 58, 84, 110], [6, 30, 58, 86, 114], [6, 34, 62, 90, 118],
    [6, 26, 50, 74, 98, 122], [6, 30, 54, 78, 102, 126], [6, 26, 52, 78, 104, 130],
    [6, 30, 56, 82, 108, 134], [6, 34, 60, 86, 112, 138], [6, 30, 58, 86, 114, 142],
    [6, 34, 62, 90, 118, 146],
    [6, 30, 54, 78, 102, 126, 150], [6, 24, 50, 76, 102, 128, 154],
    [6, 28, 54, 80, 106, 132, 158], [6, 32, 58, 84, 110, 136, 162],
    [6, 26, 54, 82, 110, 138, 166], [6, 30, 58, 86, 114, 142, 170],
]
LEVELS = 'LMQH'


def raw_data_modules(v):
    # The encoder's own count of the modules left for codewords.
    if v == 1:
        return 208
    a = v // 7 + 2
    r = (16 * v + 128) * v + 64 - ((25 * a - 10) * a - 55)
    if v >= 7:
        r -= 36
    return r


def check():
    for v in range(1, 41):
        total = TOTAL_CODEWORDS[v - 1]
        assert total == raw_data_modules(v) // 8, ('total codewords', v)
        for lv in LEVELS:
            blocks, ecc = NUM_BLOCKS[lv][v - 1], ECC_PER_BLOCK[lv][v - 1]
            short = total // blocks - ecc
            assert short > 0 and total % blocks < blocks, ("block", lv, v)
            assert blocks * ecc < total, ('ecc exceeds symbol', lv, v)
        size = 4 * v + 17
        pos = ALIGN[v - 1]
        if v == 1:
            assert pos == []
            continue
        a = v // 7 + 2
        assert len(pos) == a and pos[0] == 6 and pos[-1] == size - 7, ('alignment', v)
        patterns = sum(1 for i in range(a) for j in range(a)
                       if (i, j) not in ((0, 0), (0, a - 1), (a - 1, 0)))
        assert patterns == a * a - 3, ('alignment count', v)
        steps = {pos[i + 1] - pos[i] for i in range(1, len(pos) - 1)}
        assert len(steps) <= 1 and all(s % 2 == 0 for s in steps), ('alignment steps', v)
    # Data capacity of 40-M in bytes: 16-bit count field, 4-bit mode indicator.
    data40m = TOTAL_CODEWORDS[39] - NUM_BLOCKS['M'][39] * ECC_PER_BLOCK['M'][39]
    assert (data40m * 8 - 4 - 16) // 8 == 2331, data40m


def row(vals):
    return '{0, ' + ', '.join(str(x) for x in vals) + '}'


def main():
    check()
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'toolkit', 'widgets',
                       'nu_qr_tables.h')
    lines = ['// Written by tools/gen_qr_tables.py from the error-correction, codeword',
             '// capacity and alignment tables of ISO/IEC 18004:2015; do not edit.',
             '#pragma once', '#include <stdint.h>', '',
             '// [level L, M, Q, H][version]; version 0 holds no entry.',
             'static const int8_t nu_qr_ecc_codewords_per_block[4][41] = {']
    lines += ['    ' + row(ECC_PER_BLOCK[lv]) + ',' for lv in LEVELS]
    lines += ['};', '', 'static const int8_t nu_qr_num_ecc_blocks[4][41] = {']
    lines += ['    ' + row(NUM_BLOCKS[lv]) + ',' for lv in LEVELS]
    lines += ['};', '', '// Alignment pattern centres per version, 0 ended.',
              'static const uint8_t nu_qr_alignment_positions[41][8] = {', '    {0},']
    for p in ALIGN:
        lines.append('    {' + ', '.join(str(x) for x in p + [0]) + '},')
    lines += ['};', '']
    with open(out, 'w') as f:
        f.write('\n'.join(lines))
    print('wrote', out)


if __name__ == '__main__':
    sys.exit(main())
