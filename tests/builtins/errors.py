# wrong argument types and counts of the builtins
def check(fn, *args, **kw):
    try:
        fn(*args, **kw)
        print('no error')
    except TypeError:
        print('TypeError')
    except ValueError:
        print('ValueError')
    except (OSError, AttributeError):
        print('OSError or AttributeError')

check(print, 1, file=1)
check(print, 1, sep=1)
check(sorted, [1], lambda v: v)
check(sorted, [1], bad=1)
check(max, [1], bad=1)
check(max)
check(min, 1)
check(setattr, 1, 2, 3)
check(getattr, 1, 2)
check(hasattr, 1, 2)
check(delattr, [], 'append')
check(setattr, [], 'x', 1)
check(chr, 'a')
check(ord, 1)
check(exec, 'x = 1', 1)
check(eval, '1', [])
check(compile, 1, 'f', 'exec')
check(abs, 'a')
check(len)
check(len, 1, 2)
check(iter, 1)
check(next, [])
check(divmod, 1, 'a')
check(round, 'a')
check(sum, [1, 'a'])
check(sum, 1)
check(all, 1)
