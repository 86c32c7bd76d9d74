# join over lists, tuples and other iterables, of str and bytes, with the
# error for items of the wrong kind.
print("-".join(["a", "bb", "é"]), "".join(("x",)), ",".join([]), "|".join(("",)), "ab".join(("1", "2", "3")))
print(b"-".join([b"a", bytearray(b"b")]), bytearray(b"+").join((b"1", b"2")), "".join(c for c in "gen"), "/".join({"k": 1}))
print("".join(["solo"]) is not None, type(b"".join([bytearray(b"z")])).__name__)
for bad in (["a", 1], ("a", b"b"), [b"a", "b"]):
    sep = b"," if isinstance(bad[0], bytes) else ","
    try:
        sep.join(bad)
    except TypeError as e:
        print("TypeError")

# A list and a tuple that hold the same pieces, joined again after a change.
parts = ["p%d" % i for i in range(12)]
frozen = tuple(parts)
print(".".join(parts) == ".".join(frozen), ".".join(parts[3:5]))
parts[4] = "changed"
del parts[0]
print(".".join(parts), ".".join(frozen[-2:]))

# More items than the joiner keeps read, mixing interned words, heap texts,
# non-ASCII text and (for bytes) bytearrays, which are read again.
mixed = ["join", "p" * 30, "é日", "", "x"] * 5
print(len("/".join(mixed)), "/".join(mixed)[-40:], "".join(tuple(mixed)) == "".join(list(mixed)))
bmixed = [b"a", bytearray(b"bc"), b"", bytearray(b"\xff")] * 6
print(b"|".join(bmixed)[-12:], bytearray(b"").join(bmixed) == b"".join(bmixed))
