# The generator's own sequence: fixed values for a seed, seeds that share
# their low 32 bits, and the refusals without messages.
import random

random.seed(1)
print([random.getrandbits(32) for i in range(4)], random.getrandbits(5), random.random())
random.seed(7)
print(random.randint(0, 10 ** 6), random.randrange(1000), random.randrange(5, 500, 5), random.choice("abcdefgh"))
print(random.randrange(2 ** 40), random.randint(-2 ** 63, 2 ** 63), random.uniform(10, 20))
for a, b in ((1, 2 ** 32 + 1), (5, 2 ** 64 + 5), (-1, 2 ** 32 - 1)):
    random.seed(a)
    x = random.random()
    random.seed(b)
    print(a, b, x == random.random())
for k in (33, 64, -1):
    try:
        random.getrandbits(k)
    except ValueError as e:
        print("ValueError", e)
for call in (lambda: random.randrange(0), lambda: random.randint(2, 1), lambda: random.choice([])):
    try:
        call()
    except (ValueError, IndexError) as e:
        print(type(e).__name__, e.args)
