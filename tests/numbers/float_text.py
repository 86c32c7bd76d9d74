# Float text: repr and str give 16 significant digits in the g style (".0"
# added to integral values), and the %, format() and f-string conversions.
values = [1.0, 0.1, 0.5, 0.125, 100.0, -2.5, -0.0, 0.0, 1e15, 1e16, 1e22, 1e100, 1e-300,
          0.0001, 1e-5, 1e-7, 1.5e300, 0.1 + 0.2, 1 / 3, 2 / 3, 123456789.123,
          12345678901234567890.0, 2.0 ** 53, float("inf"), -float("inf"), float("nan")]
for v in values:
    print(repr(v), str(v))
print([0.5, -1.0], (2.5,), {1.5: -0.25})

print("%.2f|%e|%g|%10.3f|%+.1e|%.3g|%-8.2f|" % (3.14159, 12345.678, 0.00001234, -1.5, 9.99, 1234567, 2.5))
print("%g %e %g %.1f %.0f %.0f %f" % (0.0, 0.0, -0.0, 0.05, 2.5, 0.5, 1 / 3))
print("%5.1f|%-7.2e|%07.2f|% .3f|%G|%E" % (9.96, 0.000123, -2.5, 2.0, 1e-10, 1e300))
print("{:.2%} {:08.3f} {:+g} {:.3e} {:>9.2f}| {:<7g}| {:^9.1f}|".format(0.125, -3.14159, 2.0, 1e-3, 2.675, 0.5, 1.25))
x = 2.5
print(f"{x:.1f} {x * 2:.3f} {-x:e}")
print("%.15g %.17g %.20f" % (0.1, 0.1, 0.5))
