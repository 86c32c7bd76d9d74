# isinstance and issubclass

class A: pass
class B(A): pass
class C: pass
class D(B, C): pass

d = D()
print(isinstance(d, D), isinstance(d, B), isinstance(d, A), isinstance(d, C), isinstance(d, object))
print(isinstance(A(), B), isinstance(1, (str, int)), isinstance("s", (int, float)), isinstance(None, object))
print(issubclass(D, A), issubclass(D, C), issubclass(A, D), issubclass(A, A), issubclass(B, (C, A)))
print(issubclass(int, object), issubclass(D, object))
print(isinstance([], list), isinstance({}, dict), isinstance(3, object), isinstance(A, type))
print(isinstance(ValueError("x"), Exception), issubclass(KeyError, LookupError))
class MyErr(KeyError): pass
print(issubclass(MyErr, LookupError), isinstance(MyErr(), Exception), issubclass(MyErr, (ValueError,)))
for bad in [(lambda: issubclass(1, int)), (lambda: isinstance(1, 2)), (lambda: issubclass(A, "x"))]:
    try:
        bad()
        print("no error")
    except TypeError:
        print("TypeError")
