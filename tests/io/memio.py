# In-memory streams: StringIO and BytesIO.
import io

s = io.StringIO()
print(s.write("abc"), s.write("def"))
print(s.getvalue())
s.seek(0)
print(repr(s.read()), repr(s.read()))

s = io.StringIO("h\u00e9llo")
print(s.read(2), s.read(1), s.read())

s = io.StringIO("one\ntwo\nthree")
print(repr(s.readline()), repr(s.readline()), repr(s.readline()), repr(s.readline()))
s.seek(0)
print(list(s))
s = io.StringIO("a\nb\n")
for line in s:
    print(repr(line))

b = io.BytesIO(b"abc")
print(b.read(2), b.read(), b.read())
print(b.seek(0), b.readline(), b.tell())

# Writing over existing data, and past the end.
b = io.BytesIO(b"abcdef")
b.seek(2)
print(b.write(b"XY"), b.getvalue(), b.tell())
b.seek(0, 2)
print(b.tell())
b.seek(8)
b.write(b"!")
print(b.getvalue())
e = io.BytesIO()
e.seek(5)
e.write(b"x")
print(e.getvalue())

# The source of a stream is never changed by writes to the stream.
src = b"shared"
b = io.BytesIO(src)
b.write(b"S")
print(src, b.getvalue())
text = "unchanged"
s = io.StringIO(text)
s.write("U")
print(text, s.getvalue())

# From any buffer; a bytearray is copied.
ba = bytearray(b"xyz")
b = io.BytesIO(ba)
ba[0] = 65
print(b.getvalue(), b.read())

# readinto.
b = io.BytesIO(b"0123456789")
buf = bytearray(4)
print(b.readinto(buf), buf, b.readinto(buf), buf, b.readinto(buf), buf[:2], b.readinto(buf))

# with-blocks close the stream.
with io.BytesIO(b"q") as b:
    print(b.read())
try:
    b.getvalue()
except ValueError:
    print("closed")
for op in (lambda: b.read(), lambda: b.write(b"x"), lambda: b.seek(0)):
    try:
        op()
    except ValueError:
        print("ValueError")
b.close()

# print to a StringIO.
s = io.StringIO()
print("x", 1, [2], sep="-", end="|", file=s)
print(file=s)
print(repr(s.getvalue()))

# Streams written piece by piece (their buffers grow many times), with a
# seek back, an overwrite and a seek past the end along the way.
import io
s = io.StringIO()
bs = io.BytesIO()
for i in range(4000):
    s.write("line %d é\n" % i)
    bs.write(b"%d;" % i)
    if i == 3000:
        bs.seek(2)
        bs.write(b"AB")
        bs.seek(0, 2)
v = s.getvalue()
print(len(v), v[:12], v[-12:], v.count("\n"))
bs.seek(bs.tell() + 3)
bs.write(b"end")
w = bs.getvalue()
print(len(w), w[:10], w[-10:])
