# re against python3 on generated patterns: nested groups, alternation,
# classes and every loop form over short subjects of a two-letter alphabet.
# A fixed generator of its own makes the same cases under both.
import re

from _groups import groups

state = 12345


def rnd(n):
    global state
    state = (state * 1103515245 + 12345) & 0x7FFFFFFF
    return (state >> 8) % n


def atom(depth):
    k = rnd(9 if depth < 3 else 5)
    if k < 3:
        return "ab"[rnd(2)]
    if k == 3:
        return "."
    if k == 4:
        return ["[ab]", "[^a]", "[a-b]", "\\w", "[b]"][rnd(5)]
    inner = seq(depth + 1)
    if rnd(4) == 0:
        inner += "|" + seq(depth + 1)
    return ("(?:" if rnd(3) == 0 else "(") + inner + ")"


def piece(depth):
    a = atom(depth)
    q = rnd(10)
    if q < 5:
        return a
    return a + ["*", "+", "?", "*?", "+?", "??"][q - 4 if q < 10 else 0]


def seq(depth):
    return "".join(piece(depth) for _ in range(1 + rnd(3)))


SUBJECTS = ["", "a", "b", "ab", "ba", "aab", "abab", "bbaa", "aaaa", "abba", "babab"]
n = 0
while n < 700:
    p = seq(0)
    if rnd(5) == 0:
        p += "|" + seq(0)
    # Short patterns only: a loop or alternative spans at most 127 bytes of
    # code here.
    if len(p) > 28:
        continue
    n += 1
    c = re.compile(p)
    # The same pattern with four more (empty) groups: a matcher with many
    # slots keeps them by another way than one with few.
    wide = re.compile("(?:" + p + ")()()()()")
    for s in SUBJECTS[rnd(4)::3]:
        print(p, repr(s), groups(c.match(s)), groups(c.search(s)), groups(wide.search(s)))
