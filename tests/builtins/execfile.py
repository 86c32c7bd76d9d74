# execfile runs a file by name, in the current or the given context
name = '/tmp/kelbo_execfile_test.py'
f = open(name, 'w')
f.write('value = 6 * 7\ndef twice(x):\n    return 2 * x\n')
f.close()
execfile(name)
print(value, twice(4))
d = {}
execfile(name, d)
print(d['value'], sorted(k for k in d if not k.startswith('__')))
l = {}
execfile(name, {}, l)
print(sorted(l))
for bad in (1, b'name'):
    try:
        execfile(bad)
    except TypeError:
        print('TypeError')
try:
    execfile(name + '.missing')
except OSError:
    print('OSError')
try:
    import os
    os.remove(name)
except ImportError:
    pass  # no os module in this build: the file stays in /tmp
