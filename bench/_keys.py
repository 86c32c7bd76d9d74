# The benchmark's 100,000 random 16-byte keys, the same under every interpreter.
N = 100000


def keys(n=N):
    s = 12345
    out = []
    for i in range(n):
        k = bytearray(16)
        for j in range(4):
            s = (s * 1103515245 + 12345) % 2147483648
            k[j * 4:j * 4 + 4] = s.to_bytes(4, "little")
        out.append(bytes(k))
    return out
