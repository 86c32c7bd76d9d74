# Properties: decorator forms, read-only and deletable ones, inheritance,
# and turning on accessors after a class exists.

class Temp:
    def __init__(self):
        self._c = 0
    @property
    def celsius(self):
        return self._c
    @celsius.setter
    def celsius(self, v):
        self._c = v
    @celsius.deleter
    def celsius(self):
        self._c = None
    @property
    def fahrenheit(self):
        return self._c * 9 // 5 + 32

t = Temp()
t.celsius = 100
print(t.celsius, t.fahrenheit)
del t.celsius
print(t.celsius)
try:
    t.fahrenheit = 5
except AttributeError:
    print("read-only")
try:
    del t.fahrenheit
except AttributeError:
    print("not deletable")

class Hot(Temp):
    @property
    def fahrenheit(self):
        return "hot"
h = Hot()
h.celsius = 5
print(h.celsius, h.fahrenheit)

def get_x(self):
    return self.__dict__.get("x_store", "unset")
class Plain:
    pass
p = Plain()
Plain.x = property(get_x)
print(p.x)
