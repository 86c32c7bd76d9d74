# complex printing: each part in the g style with 16 digits and no ".0"; a
# zero real part (either sign) prints the imaginary part alone.
for z in [-2j, complex(-0.0, 1), complex("1-0j"), complex(2, 0), complex(float("nan"), float("inf")),
          complex(-float("inf"), float("nan")), complex(0.1, 1 / 3), complex(1e16, -1e-7),
          complex("1e-7+1e16j"), 1j ** 2, complex(0, 0), complex(-1.5, -2.5)]:
    print(repr(z), str(z))
print([1j, 0.5 + 0j], {"k": -1j})
