# exec, eval, compile, globals, locals
print(eval('1+1'), eval('x * 2', {'x': 21}), eval('a + b', {'a': 1}, {'b': 2}))
d = {}
exec('x = 1', d)
print(d['x'])
exec('y = x + 1\nz = [y] * 2', d)
print(d['y'], d['z'])
g, l = {'k': 5}, {}
exec('m = k + 1', g, l)
print(l, 'm' in g)
print(eval(b'3 * 3'))
top = 10
print(eval('top + 1'))
exec('top = 11')
print(top)
print(exec('1'))
c = compile('q = 40 + 2', 'f', 'exec')
exec(c, d)
print(d['q'])
e = compile('7 * 6', 'f', 'eval')
print(eval(e), eval(e, {}))
s = compile('w = 3', '<s>', 'single')
ns = {}
exec(s, ns)
print(ns['w'])
try:
    compile('1', 'f', 'bad')
except ValueError as err:
    print('ValueError')
print(globals() is globals(), 'top' in globals())
print(locals() is globals())
ctx = {}
try:
    exec('raise KeyError(1)', ctx)
except KeyError:
    print('KeyError')
print(top)
try:
    eval('1 +')
except SyntaxError:
    print('SyntaxError')
try:
    exec(compile('1/0', 'f', 'exec'), {})
except ZeroDivisionError:
    print('ZeroDivisionError')
print(eval('top'))
def inner():
    return eval('top * 2')
print(inner())
exec('def made(): return 5', d)
print(d['made']())
