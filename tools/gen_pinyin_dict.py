#!/usr/bin/env python3
"""Writes toolkit/widgets/nu_pinyin_dict.cpp: the pinyin input method's
built-in dictionary (syllable -> candidate characters, most frequent first).

Source: Debian package unicode-data 15.0.0-1 (the Unicode 15.0.0 Unihan
database), /usr/share/unicode/Unihan_Readings.txt.bz2 (kHanyuPinlu,
kMandarin, kXHC1983) and Unihan_DictionaryLikeData.txt.bz2 (kFrequency).

How the candidates are chosen:
  * A character is a candidate of a syllable when one of its kHanyuPinlu
    readings, tone marks removed (u with diaeresis written v), is that
    syllable; candidates are ranked by that reading's frequency count (then
    by code point). Only characters of three UTF-8 bytes are taken.
  * A syllable without kHanyuPinlu readings takes the characters whose
    kMandarin or kXHC1983 reading it is, ranked by kFrequency (1 first).
  * Cut to 1168 characters: a keeps 1, an 3, zhong 6, xiang 14; i, u and v
    keep none; every other syllable keeps the readings counted at least T
    times (at least one, at most 30), T the smallest threshold giving no more
    than 1168; the shortfall is filled with the most frequent readings left
    out, one at a time, never past 30 or into a fixed syllable.
Run once: python3 tools/gen_pinyin_dict.py
"""
import bz2
import os
import re
import sys
import unicodedata

SYLLABLES = """a ai an ba bai ban bang bao bei ben bi bian biao bie bing bo bu ca cai can ce ceng cha
chai chan chang chao che cheng chi chong chu chuan chuang chun ci cong cu cun cuo da dai dan dang
dao de dei deng di dian diao ding dong du duan dui duo e en er fa fan fang fei fen feng fou fu gai
gan gang gao ge gei gen geng gong gou gu guai guan guang gui guo hai han hang hao he hei hen heng
hou hu hua huai huan huang hui hun huo i ji jia jian jiang jiao jie jin jing jiu ju jue jun kai kan
kang kao ke ken kong kou ku kuai kuang kun kuo la lai lao le lei leng li lian liang liao lie lin
ling liu lu lv lun luo ma mai man mang mao me mei men mi mian miao min ming mo mou mu na nan nao ne
nei neng ni nian niang nin ning niu nong nu nuan o ou pa pai pan pang pei peng pi pian pin ping po
pu qi qian qiang qiao qie qin qing qiu qu quan que ran rang re ren reng ri rong rou ru ruan sai san
sao se sen sha shan shang shao she shei shen sheng shi shou shu shuang shui shuo si song su suan
sui sun suo ta tai tan tang tao te ti tian tiao tie ting tong tou tu tuan tui tuo u v wai wan wang
wei wen wo wu xi xia xian xiang xiao xie xin xing xiong xiu xu xuan xue xun ya yan yang yao ye yi
yin ying yong you yu yuan yue yun za zai zang zao ze zen zeng zha zhai zhan zhang zhao zhe zhen
zheng zhi zhong zhou zhu zhuan zhuang zhui zhun zhuo zi zong zu zuo zui zou""".split()
TOTAL = 1168
MAX_PER = 30
FIXED = {'a': 1, 'an': 3, 'zhong': 6, 'xiang': 14, 'i': 0, 'u': 0, 'v': 0}
UNICODE = '/usr/share/unicode'


def plain(reading):
    s = unicodedata.normalize('NFD', reading.lower())
    s = s.replace('u\u0308', 'v')
    return ''.join(c for c in s if not unicodedata.combining(c))


def load(name):
    with bz2.open(os.path.join(UNICODE, name), 'rt', encoding='utf-8') as f:
        for line in f:
            if line.startswith('U+'):
                cp, field, value = line.rstrip('\n').split('\t')
                yield int(cp[2:], 16), field, value


def three_bytes(cp):
    return 0x800 <= cp <= 0xFFFF and not 0xD800 <= cp <= 0xDFFF


def main():
    assert len(SYLLABLES) == 321 and len(set(SYLLABLES)) == 321
    # A syllable that is a prefix of another comes first, so a prefix search
    # for it finds it rather than the longer one.
    for i, s in enumerate(SYLLABLES):
        for t in SYLLABLES[:i]:
            assert not (t != s and t.startswith(s)), (s, 'after', t)
    letters = [s[0] for s in SYLLABLES]
    assert letters == sorted(letters) and set(letters) == set('abcdefghijklmnopqrstuvwxyz')

    pinlu, other, freq = {}, {}, {}
    for cp, field, value in load('Unihan_Readings.txt.bz2'):
        if not three_bytes(cp):
            continue
        if field == 'kHanyuPinlu':
            for m in re.finditer(r'([^\s(]+)\((\d+)\)', value):
                pinlu.setdefault(plain(m.group(1)), {})
                d = pinlu[plain(m.group(1))]
                d[cp] = max(d.get(cp, 0), int(m.group(2)))
        elif field == 'kMandarin':
            for r in value.split():
                other.setdefault(plain(r), set()).add(cp)
        elif field == 'kXHC1983':
            for r in value.split():
                other.setdefault(plain(r.split(':')[1]), set()).add(cp)
    for cp, field, value in load('Unihan_DictionaryLikeData.txt.bz2'):
        if field == 'kFrequency':
            freq[cp] = int(value)

    ranked = {}  # syllable -> [(weight, cp)], best first; weight comparable within pinlu
    for s in SYLLABLES:
        if s in pinlu:
            ranked[s] = sorted(((n, cp) for cp, n in pinlu[s].items()), key=lambda t: (-t[0], t[1]))
        else:
            cands = sorted((freq[cp], cp) for cp in other.get(s, ()) if cp in freq)
            ranked[s] = [(-f, cp) for f, cp in cands]  # no counts: below every pinlu reading
        if FIXED.get(s, 1) > 0:
            assert len(ranked[s]) >= FIXED.get(s, 1), ('too few readings', s, len(ranked[s]))

    def counts(t):
        c = {}
        for s in SYLLABLES:
            if s in FIXED:
                c[s] = FIXED[s]
            else:
                c[s] = max(1, min(MAX_PER, sum(1 for w, _ in ranked[s] if w >= t)))
        return c

    t = 1
    while sum(counts(t).values()) > TOTAL:
        t += 1
    c = counts(t)
    while sum(c.values()) < TOTAL:
        best = None
        for s in SYLLABLES:
            if s in FIXED or c[s] >= min(MAX_PER, len(ranked[s])):
                continue
            w = ranked[s][c[s]][0]
            if best is None or w > best[0]:
                best = (w, s)
        assert best, 'cannot reach the total'
        c[best[1]] += 1

    chosen = {s: [cp for _, cp in ranked[s][:c[s]]] for s in SYLLABLES}
    assert sum(len(v) for v in chosen.values()) == TOTAL
    assert all(len(v) <= MAX_PER for v in chosen.values())
    assert all(len(chosen[s]) >= 1 for s in SYLLABLES if s not in ('i', 'u', 'v'))
    assert [len(chosen[s]) for s in ('a', 'an', 'zhong', 'xiang')] == [1, 3, 6, 14]
    assert not chosen['i'] and not chosen['u'] and not chosen['v']

    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'toolkit', 'widgets',
                       'nu_pinyin_dict.cpp')
    lines = ['// Written by tools/gen_pinyin_dict.py from the Unihan readings of Debian',
             '// unicode-data 15.0.0-1 (threshold %d, %d characters); do not edit.' % (t, TOTAL),
             '#include "toolkit/widgets/nu_pinyin.h"', '',
             'const nu_pinyin_dict_t nu_ime_pinyin_def_dict[] = {']
    for s in SYLLABLES:
        text = ''.join(chr(cp) for cp in chosen[s])
        lines.append('    {"%s", "%s"},  // %d' % (s, text, len(chosen[s])))
    lines += ['    {NULL, NULL},', '};', '']
    with open(out, 'w', encoding='utf-8') as f:
        f.write('\n'.join(lines))
    print('wrote', out, 'threshold', t)


if __name__ == '__main__':
    sys.exit(main())
