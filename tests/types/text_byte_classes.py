# Whitespace and case at the edges of the ASCII classes, for str and bytes:
# split, strip, lower, upper and the class tests see the same bytes.
edge = "\x08\t\n\x0b\x0c\r\x0e\x1b !/09:@AZ[`az{~\x7f"
for ch in edge:
    t = "x" + ch + "y" + ch
    print(repr(ch), t.split(), t.strip(), t.lower(), t.upper(), ch.isspace(), ch.isupper(), ch.islower(), ch.isalpha())

# bytes take exactly the ASCII classes, so every byte can be compared.
every = bytes(range(256))
print(every.split())
print(every.lower() == bytes(c + 32 if 65 <= c <= 90 else c for c in every))
print(every.upper() == bytes(c - 32 if 97 <= c <= 122 else c for c in every))
print([c for c in every if bytes([c]).isspace()], every.strip()[:3], every.strip()[-3:])
print("Mixed Case words\tand\x0bmore\x0c".lower().split(), "Tail\r\n".upper().strip())
