#!/usr/bin/env python3
"""Builds the interned-string pools from the names the sources use.

Sources name an interned string as KLQ_<name>, where characters that cannot
stand in an identifier are written _xHH_ (two lower-case hex digits), so
KLQ__x3c_module_x3e_ is "<module>". The static pool's order is fixed by
tools/qstr_static.txt (it is part of the compiled-bytecode format); every other
name goes into the main pool, sorted by byte value. tools/qstr_extra.txt lists
texts that must be interned although no source names them.

Messages written as KL_MSG("...") are compressed at compile time against a
table of 128 common words; the words are chosen here, from the messages the
sources contain, so that they save the most bytes.

Outputs (rewritten only when their text changes):
  qstrdefs.gen.h   the enum of ids
  qstrdata.gen.cpp the constant pools
  msgwords.gen.h   the common-word table of compressed messages
  msglist.gen.h    every message text found, as KL_MSG_LIST(X)
"""
import argparse
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
NAME_RE = re.compile(r"\bKLQ_([A-Za-z0-9_]*)")
# KL_MSG( followed by one or more adjacent string literals.
MSG_RE = re.compile(r'\bKL_MSG\(\s*((?:"(?:[^"\\\n]|\\.)*"\s*)+)\)')
LIT_RE = re.compile(r'"((?:[^"\\\n]|\\.)*)"')

MSG_WORD_COUNT = 128
MSG_TABLE_BYTES = 768
MSG_EXPAND_MAX = 73     # longer messages stay plain (core/msg.h)

# Words that fill the table when the sources' messages do not supply 128
# words worth storing (for instance before any message exists).
DEFAULT_WORDS = """
object is not a to of the must be argument arguments in can't an for int str
expected has no attribute %s %d %q type index out range too many invalid
unsupported value function takes positional given keyword required missing
name defined with syntax length empty sequence list tuple dict key assignment
support does doesn't only convert implicitly non string bytes format specifier
supported integer float division by zero overflow converting long large
negative shift count unexpected got multiple values or and at least most end
file iterable iterator subscriptable callable mismatch buffer size memory
allocate failed already exists wrong number import module found local variable
referenced before unknown code character encoding error mode operation operand
operands types keywords are this cannot was been class instance subclass base
exception generator running ignored self step slice unhashable read write
closed outside loop allowed identifier indentation""".split()
ESC_RE = re.compile(r"_x([0-9a-f]{2})_")


def decode(ident):
    return ESC_RE.sub(lambda m: chr(int(m.group(1), 16)), ident)


def encode(text):
    out = []
    for ch in text:
        if ch.isalnum() and ord(ch) < 128 or ch == "_":
            out.append(ch)
        else:
            out.append("_x%02x_" % ord(ch))
    return "".join(out)


def hash16(data):
    h = 5381
    for b in data:
        h = ((h * 33) ^ b) & 0xFFFFFFFFFFFFFFFF
    h &= 0xFFFF
    return h or 1


def c_string(text):
    return c_string_bytes(text.encode())


def c_string_bytes(data):
    out = ['"']
    for b in data:
        if b in (0x22, 0x5C):
            out.append("\\" + chr(b))
        elif 32 <= b < 127:
            out.append(chr(b))
        else:
            out.append("\\%03o" % b)
    out.append('"')
    return "".join(out)


def read_static():
    texts = []
    with open(os.path.join(HERE, "qstr_static.txt"), encoding="utf-8") as f:
        for line in f.read().split("\n"):
            if line == "":
                continue
            texts.append(line.replace("\\n", "\n"))
    assert len(texts) == 215, len(texts)
    return ["", ""] + texts


def read_extra():
    path = os.path.join(HERE, "qstr_extra.txt")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [l for l in f.read().split("\n") if l and not l.startswith("#")]


SIMPLE_ESC = {"n": 10, "t": 9, "r": 13, "a": 7, "b": 8, "f": 12, "v": 11,
              "\\": 92, "'": 39, '"': 34, "?": 63}


def unescape(body):
    """Bytes of the body of a C string literal (source read as latin-1)."""
    out = bytearray()
    i = 0
    n = len(body)
    while i < n:
        c = body[i]
        if c != "\\":
            out.append(ord(c) & 0xFF)
            i += 1
            continue
        i += 1
        c = body[i] if i < n else ""
        if c in SIMPLE_ESC:
            out.append(SIMPLE_ESC[c])
            i += 1
        elif c == "x":
            j = i + 1
            while j < n and body[j] in "0123456789abcdefABCDEF":
                j += 1
            out.append(int(body[i + 1:j] or "0", 16) & 0xFF)
            i = j
        elif c in "01234567":
            j = i
            while j < n and j < i + 3 and body[j] in "01234567":
                j += 1
            out.append(int(body[i:j], 8) & 0xFF)
            i = j
        else:
            out.append(ord(c) & 0xFF if c else 92)
            i += 1
    return bytes(out)


def find_messages(text):
    msgs = []
    for m in MSG_RE.finditer(text):
        msgs.append(b"".join(unescape(b) for b in LIT_RE.findall(m.group(1))))
    return msgs


def compressible(msg):
    return len(msg) <= MSG_EXPAND_MAX and all(0 < b < 0x80 for b in msg)


def word_slots(msg):
    """The space-separated pieces of a message that may stand as words.

    Expansion puts exactly one space around every word, so a piece can be a
    word only where the text really has one space and a non-empty neighbour
    on each side (or the text's start or end)."""
    segs = msg.split(b" ")
    last = len(segs) - 1
    for i, seg in enumerate(segs):
        if not seg:
            continue
        if i > 0 and not segs[i - 1]:
            continue
        if i < last and not segs[i + 1]:
            continue
        yield seg


def choose_words(messages):
    counts = {}
    for msg in messages:
        if not compressible(msg):
            continue
        for seg in word_slots(msg):
            if len(seg) >= 2:
                counts[seg] = counts.get(seg, 0) + 1
    # A word saves its length less one byte, plus about one separating space,
    # at each use.
    ranked = sorted(counts, key=lambda w: (-counts[w] * len(w), w))
    defaults = [w.encode() for w in DEFAULT_WORDS]
    fillers = [bytes([c]) for c in range(0x21, 0x7F)]
    words = []
    used = 0
    chosen = set()
    for group in (ranked, defaults, fillers):
        for w in group:
            if len(words) == MSG_WORD_COUNT:
                break
            if w in chosen:
                continue
            left = MSG_WORD_COUNT - len(words) - 1
            if used + len(w) + left > MSG_TABLE_BYTES:
                continue
            words.append(w)
            chosen.add(w)
            used += len(w)
    assert len(words) == MSG_WORD_COUNT and used <= MSG_TABLE_BYTES
    return words


def msgwords_header(words):
    table = b"".join(w[:-1] + bytes([w[-1] | 0x80]) for w in words)
    lines = ["// Generated by tools/gen_qstr.py: common words of compressed messages.",
             "// Each word ends with a byte whose bit 7 is set; a NUL follows the last.",
             "#pragma once", "",
             "constexpr unsigned KL_MSG_WORD_COUNT = %d;" % MSG_WORD_COUNT,
             "constexpr unsigned KL_MSG_TABLE_SIZE = %d;" % (MSG_TABLE_BYTES + 1),
             "inline constexpr unsigned char kl_msg_words[KL_MSG_TABLE_SIZE] ="]
    for i in range(0, len(table), 24):
        lines.append("    " + c_string_bytes(table[i:i + 24]))
    lines[-1] += ";"
    return "\n".join(lines) + "\n"


def msglist_header(messages):
    lines = ["// Generated by tools/gen_qstr.py: every KL_MSG text of the sources.",
             "#pragma once", "", "#define KL_MSG_LIST(X) \\"]
    for msg in messages:
        lines.append("    X(%s) \\" % c_string_bytes(msg))
    lines.append("")
    return "\n".join(lines) + "\n"


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def shape16(data):
    # The lookup's second quick-refusal index: a mix of the length and the
    # first, middle and last bytes (the same steps as kl_qstr_shape).
    n = len(data)
    x = data[0] | data[n - 1] << 8 | data[n >> 1] << 16 | n << 24
    return ((x * 0x9E3779B1) & 0xFFFFFFFF) >> 16


def seen_tables(texts):
    """The lookup's quick-refusal bit tables and longest length over the
    constant pools, so that start-up need not compute them."""
    hashes, shapes, longest = [0] * 1024, [0] * 1024, 0
    for t in texts:
        b = t.encode()
        h = hash16(b)
        hashes[h >> 6] |= 1 << (h & 63)
        if b:
            s = shape16(b)
            shapes[s >> 6] |= 1 << (s & 63)
        longest = max(longest, len(b))

    def table(name, words):
        rows = [", ".join("0x%x" % w for w in words[i:i + 8]) for i in range(0, len(words), 8)]
        return "__attribute__((weak)) uint64_t %s[1024] = {\n    %s};" % (name, ",\n    ".join(rows))
    return "\n".join([table("kl_qstr_hash_seen", hashes), table("kl_qstr_shape_seen", shapes),
                      "__attribute__((weak)) size_t kl_qstr_longest = %d;" % longest])


def pool(name, prev, first_id, texts, sorted_flag, weak=False):
    lines = []
    n = len(texts)
    if n:
        lines.append("static const uint16_t %s_hashes[] = {%s};" % (
            name, ", ".join(str(hash16(t.encode())) for t in texts)))
        lines.append("static const uint8_t %s_lengths[] = {%s};" % (
            name, ", ".join(str(len(t.encode())) for t in texts)))
        hashes, lengths = name + "_hashes", name + "_lengths"
    else:
        hashes = lengths = "nullptr"
    flag = " | ((size_t)1 << 63)" if sorted_flag else ""
    body = ",\n    ".join(c_string(t) for t in texts)
    lines.append("%sconstinit const kl_strpool_t %s = {%s, (size_t)%d%s, 10, %d, %s, %s, {\n    %s}};" % (
        "extern __attribute__((weak)) " if weak else "", name, prev, first_id, flag, n, hashes, lengths, body))
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("sources", nargs="*")
    args = ap.parse_args()

    static = read_static()
    static_set = set(static)
    names = set(read_extra())
    messages = set()
    for src in args.sources:
        try:
            with open(src, "rb") as f:
                raw = f.read()
        except OSError:
            continue
        messages.update(find_messages(raw.decode("latin-1")))
        text = raw.decode("utf-8", errors="replace")
        for m in NAME_RE.finditer(text):
            ident = m.group(1)
            if ident in ("NULL", "LAST_STATIC", "MAIN_END", "FROZEN_END"):
                continue
            names.add(decode(ident))
    for t in names:
        if len(t.encode()) > 255:
            sys.exit("gen_qstr: interned text longer than 255 bytes: %r" % t[:40])
    main_pool = sorted((t for t in names if t not in static_set), key=lambda t: t.encode())
    # The frozen pool is empty here: an executable with frozen modules links
    # the pool the build tool writes with their tables, which replaces it.
    frozen_pool = []

    os.makedirs(args.out, exist_ok=True)
    enum = ["// Generated by tools/gen_qstr.py: ids of the interned strings.",
            "#pragma once", "", "enum : kl_qstr_t {", "    KLQ_NULL = 0,", "    KLQ_ = 1,"]
    for i, t in enumerate(static[2:], 2):
        enum.append("    KLQ_%s = %d," % (encode(t), i))
    base = len(static)
    for i, t in enumerate(main_pool, base):
        enum.append("    KLQ_%s = %d," % (encode(t), i))
    enum.append("    KLQ_LAST_STATIC = %d," % (len(static) - 1))
    enum.append("    KLQ_MAIN_END = %d," % (base + len(main_pool)))
    # The end of the pools written here; an executable that links frozen
    # modules has the build tool's frozen pool after the main pool instead,
    # whose end is kl_qstr_frozen_pool's first id plus its length.
    enum.append("    KLQ_FROZEN_END = %d," % (base + len(main_pool) + len(frozen_pool)))
    enum.append("};")
    write_if_changed(os.path.join(args.out, "qstrdefs.gen.h"), "\n".join(enum) + "\n")

    data = ["// Generated by tools/gen_qstr.py: the constant interned-string pools.",
            '#include "qstr.h"', "",
            pool("kl_qstr_static_pool", "nullptr", 0, static, False), "",
            pool("kl_qstr_main_pool", "&kl_qstr_static_pool", base, main_pool, True), "",
            pool("kl_qstr_frozen_pool", "&kl_qstr_main_pool", base + len(main_pool), frozen_pool, True,
                 weak=True), "",
            "// The quick-refusal tables of the static and main pools; the build tool's",
            "// tables over these and a frozen pool replace them where it links one.",
            seen_tables(static + main_pool), ""]
    write_if_changed(os.path.join(args.out, "qstrdata.gen.cpp"), "\n".join(data))
    messages = sorted(messages)
    write_if_changed(os.path.join(args.out, "msgwords.gen.h"), msgwords_header(choose_words(messages)))
    write_if_changed(os.path.join(args.out, "msglist.gen.h"), msglist_header(messages))


if __name__ == "__main__":
    main()
