# Errors raised by the class machinery.

def check(f):
    try:
        f()
        print("no error")
    except Exception as e:
        print(type(e).__name__)

class BadInit:
    def __init__(self):
        return 1
check(lambda: BadInit())

class Plain:
    pass
check(lambda: Plain()())
check(lambda: Plain().missing)
check(lambda: Plain.missing)
check(lambda: Plain(1))

class EqOnly:
    def __eq__(self, o):
        return True
check(lambda: hash(EqOnly()))
check(lambda: {EqOnly(): 1})

check(lambda: type("X", (), {}, 1))
check(lambda: type("X", ()))
check(lambda: type("X", (1,), {}))
check(lambda: Plain() + 1)
check(lambda: 1 + Plain())
check(lambda: -Plain())
check(lambda: Plain()[0])
check(lambda: len(Plain()))
check(lambda: iter(Plain()))

class NI:
    def __iadd__(self, o):
        return NotImplemented
def iadd():
    x = NI()
    x += 1
check(iadd)

def two_builtins():
    class Both(list, dict):
        pass
check(two_builtins)

class Raiser:
    def __init__(self):
        raise ValueError("in init")
check(lambda: Raiser())

class NewOther:
    def __new__(cls):
        return 17
    def __init__(self):
        print("never")
print(NewOther())

# super() with an object that is not an instance of the class
class LBase(list):
    pass
class DBase(dict):
    pass
check(lambda: super(LBase, DBase()).append(1))
check(lambda: super(LBase, 5).append(1))
