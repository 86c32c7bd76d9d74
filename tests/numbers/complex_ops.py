# complex numbers with exactly representable results: construction from
# numbers and text, arithmetic mixed with ints and floats, equality, hashing,
# attributes and the errors.
from _outcome import err

z = complex(1, 2)
print(z, 2j, 1 + 2j, complex(), complex(1.5), complex(-3), complex(True), complex(z) is z)
print(complex(1, 2j), complex(1j, 1), complex(1j, 1j), complex(2.5, -0.5))
print(complex("1+2j"), complex("j"), complex("-j"), complex(" 1.5-2.5j "), complex("3"), complex("-4.5j"))
print(err(lambda: complex("1+2")), err(lambda: complex("2j+1")), err(lambda: complex("")),
      err(lambda: complex("1+j+")), err(lambda: complex(None)), err(lambda: complex("1", 2)))

print(z + 1, 1 + z, z - 1.5, 1.5 - z, z * 2, 2 * z, z * 1j, 1j * 1j, z * z, -z, +z)
print(z / 2, z / 0.5, (4 + 2j) / 2j, 1 / 1j, (3 + 4j) / (3 + 4j), z == 1 + 2j, z != z, 2j == 2)
print(complex(3, 0) == 3, 3.0 == complex(3, 0), complex(3, 1) == 3, True == 1 + 0j)
x = 1j
x += 1
x *= 2
x -= 1j
print(x, abs(3 + 4j), abs(-5j), abs(0j), bool(0j), bool(1j), bool(complex(0, -0.0)))
print(z.real, z.imag, (2j).real, type(z.real).__name__, 1j ** 0, 0j ** 0, 0j ** 2)
print(hash(complex(5, 0)) == hash(5), hash(complex(2.0)) == hash(2.0), {3: 0, complex(3): 1})

print(err(lambda: z / 0), err(lambda: z / 0j), err(lambda: 1 / 0j), err(lambda: 0j ** 1j),
      err(lambda: 0j ** -1), err(lambda: z // 1), err(lambda: 1 // z), err(lambda: z < z),
      err(lambda: z % 2), err(lambda: z + "a"), err(lambda: z.foo))
print(type((-8.0) ** 0.5).__name__, type(2 ** 0.5j).__name__)

class C:
    def __complex__(self):
        return 3 - 4j

print(complex(C()), abs(complex(C())), complex(C(), 1))
