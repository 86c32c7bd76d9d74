# print into stream objects: StringIO collects text, BytesIO the same bytes;
# an object without the stream protocol is refused with OSError
import io
s = io.StringIO()
print('a', 1, [2], sep=', ', end='.\n', file=s)
print(file=s)
print('é', file=s)
print(s.getvalue() == 'a, 1, [2].\n\n\xe9\n', len(s.getvalue()))
b = io.BytesIO()
print('x', 2, file=b)
print('é', end='', file=b)
print(b.getvalue())
for bad in (1, 'text', [], io):
    try:
        print('never', file=bad)
    except OSError:
        print('OSError')
print('stdout', file=None)
