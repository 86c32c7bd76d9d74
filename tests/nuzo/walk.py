# A walk over the whole nuzo module: every function record (module functions
# and the members of every widget and struct type) refuses a wrong argument
# count and keywords with TypeError before converting anything; every struct
# type constructs and prints; every constant reference is a reference of a
# struct type of the module; every widget type is created, deleted, and then
# refuses to reach its object. Only problems are printed.
import nuzo

nuzo.init()
nuzo.display_create(32, 32)
problems = []
FUNC = type(nuzo.tick_get)
METHOD = type(nuzo.screen_load)


def refuses(f, where):
    for args, kw in (((0,) * 11, {}), ((), {'x': 1})):
        try:
            f(*args, **kw)
            problems.append('%s took %d arguments %s' % (where, len(args), kw))
        except TypeError:
            pass
        except Exception as e:
            problems.append('%s: %s instead of TypeError' % (where, type(e).__name__))


struct_types = []
n_records = 0
for name in dir(nuzo):
    v = getattr(nuzo, name)
    if type(v) in (FUNC, METHOD):
        refuses(v, name)
        n_records += 1
    elif isinstance(v, type) and hasattr(v, '__cast__') and name != 'NuReferenceError':
        for m, rec in v.__dict__.items():
            if type(rec) in (FUNC, METHOD):
                refuses(rec, name + '.' + m)
                n_records += 1
        if not issubclass(v, nuzo.obj):
            struct_types.append((name, v))

for name, t in struct_types:
    try:
        text = str(t())
        if text != 'struct ' + t.__name__:
            problems.append('%s prints %r' % (name, text))
    except Exception as e:
        problems.append('%s() raised %s: %s' % (name, type(e).__name__, e))

types = set(t for n, t in struct_types)
n_refs = 0
for name in dir(nuzo):
    v = getattr(nuzo, name)
    if type(v) in types:
        n_refs += 1
        if str(v) != 'struct ' + type(v).__name__:
            problems.append('%s prints %r' % (name, str(v)))

scr = nuzo.screen_active()
widgets = [getattr(nuzo, n) for n in dir(nuzo) if isinstance(getattr(nuzo, n), type) and n != 'NuReferenceError'
           and issubclass(getattr(nuzo, n), nuzo.obj)]
def make(w):
    # A constructor may take more than the parent (a menu page its title).
    try:
        return w(scr)
    except TypeError as e:
        n = int(str(e).split('takes ')[1].split()[0])
        return w(scr, *([None] * (n - 1)))


for w in widgets:
    o = make(w)
    if type(o) is not w or o.get_parent() != scr:
        problems.append('%s made %s' % (w.__name__, o))
    o.delete()
    try:
        o.set_x(1)
        problems.append('%s reached its deleted object' % w.__name__)
    except nuzo.NuReferenceError:
        pass

for p in problems:
    print(p)
print('done', n_records > 1500, n_refs >= 60, len(struct_types) >= 100, len(widgets) >= 42)
