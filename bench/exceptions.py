# Exceptions raised and caught in a function with try/except/finally, driven
# from a generator expression, plus nested handlers that raise a new exception.
def f(i):
    try:
        return 10 // (i % 3)
    except ZeroDivisionError:
        return -1
    finally:
        i += 1


def g(i):
    try:
        try:
            if i & 1:
                raise KeyError(i)
            raise ValueError("even %d" % i)
        except ValueError as e:
            raise RuntimeError("wrapped")
    except (KeyError, RuntimeError) as e:
        return type(e).__name__ == "KeyError"


total = sum(f(i) for i in range(1700000))
odd = sum(1 for i in range(420000) if g(i))
print(total, odd)
