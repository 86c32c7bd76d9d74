# New blocks of every small size, filled with a pattern, after a collection:
# a record left freed under a script's reference would be handed out again
# among them, and a write through that reference would show in one.
import gc

PATTERN = b"\xee" * 200


def crowd():
    gc.collect()
    return [bytearray(PATTERN[:n]) for n in range(8, 200, 4) for _ in range(12)]


def intact(blocks):
    return all(b == PATTERN[:len(b)] for b in blocks)
