# comparisons of lists and tuples, mixed types that must raise, equality across types
pairs = [([1, 2], [1, 2]), ([1, 2], [1, 3]), ([1, 2], [1]), ([], [0]), ([2], [1, 9]), ((1, 2), (1, 2, 0)),
         ((), ()), (("a", 1), ("a", 2)), ([[1, 2]], [[1, 3]]), ([1.5], [1]), ([True], [1])]
for a, b in pairs:
    print(a == b, a != b, a < b, a <= b, a > b, a >= b)
print([1, 2] == (1, 2), (1,) == [1], [] == (), [1] != (1,))
for a, b in (([1], (1,)), ((1,), [1]), ([1], "a"), ([1], 1), ((1, 2), (1, "a")), ([None], [None, 1])):
    for op in ("<", ">", "<=", ">="):
        try:
            print(op, eval("a %s b" % op))
        except TypeError:
            print(op, "TypeError")
