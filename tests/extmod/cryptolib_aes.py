# AES-128/256 in ECB and CBC; the expected cipher texts are those of
# `openssl enc -nopad -K <key> -iv <iv>` over the same 64 bytes.
import cryptolib

key16 = bytes(range(16))
key32 = bytes(range(32))
iv = bytes(range(100, 116))
data = bytes((i * 7 + 3) & 255 for i in range(64))

for key, mode in ((key16, 1), (key32, 1), (key16, 2), (key32, 2)):
    enc = cryptolib.aes(key, mode, iv).encrypt(data)
    print(len(key) * 8, mode, enc.hex())
    assert cryptolib.aes(key, mode, iv).decrypt(enc) == data
    # Chained calls continue one chain; in-place output into the input.
    e = cryptolib.aes(key, mode, iv)
    buf = bytearray(data)
    parts = [e.encrypt(data[:16]), e.encrypt(data[16:48], bytearray(40))[:32]]
    mv = memoryview(buf)[48:]
    assert e.encrypt(mv, mv) is mv
    assert parts[0] + parts[1] + bytes(buf[48:]) == enc
    d = cryptolib.aes(key, mode, iv)
    out = bytearray(enc)
    d.decrypt(out, out)
    assert out == data

# ECB ignores a given IV; the IV and key are copied at construction.
k = bytearray(key16)
a = cryptolib.aes(k, 1)
k[0] ^= 1
print(a.encrypt(bytes(16)).hex() == cryptolib.aes(key16, 1, bytes(16)).encrypt(bytes(16)).hex())

def err(f):
    try:
        f()
    except (ValueError, TypeError) as e:
        print(type(e).__name__, e)

err(lambda: cryptolib.aes(key32, 2))
err(lambda: cryptolib.aes(key32, 2, None))
err(lambda: cryptolib.aes(key32, 2, bytes(15)))
err(lambda: cryptolib.aes(key16, 1, bytes(17)))
err(lambda: cryptolib.aes(bytes(24), 1))
err(lambda: cryptolib.aes(key16, 3))
err(lambda: cryptolib.aes(key16, 0))
err(lambda: cryptolib.aes(key16))
a = cryptolib.aes(key16, 1)
err(lambda: a.encrypt(bytes(15)))
err(lambda: a.encrypt(bytes(32), bytearray(31)))
err(lambda: a.encrypt(bytes(16), b"x" * 16))
print(a.encrypt(b"").hex() == "")
err(lambda: a.decrypt(bytes(16)))
b = cryptolib.aes(key16, 2, iv)
b.decrypt(bytes(16))
err(lambda: b.encrypt(bytes(16)))
