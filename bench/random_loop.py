# random: a loop of random(), randint, choice and getrandbits. The values
# differ from python3's generator; the printed checks do not.
import random

random.seed(42)
seq = "abcdefghij"
acc = 0.0
ints = 0
bits = 0
chars = 0
for i in range(600000):
    acc += random.random()
    ints += random.randint(1, 6)
    chars += seq.index(random.choice(seq))
    bits += random.getrandbits(8)
print(abs(acc / 600000 - 0.5) < 0.01, abs(ints / 600000 - 3.5) < 0.02, abs(chars / 600000 - 4.5) < 0.03,
      abs(bits / 600000 - 127.5) < 0.5)
